#include <QAudioDevice>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTest>
#include <QThreadPool>
#include <QtEndian>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/platform/sound_player.hpp"
#include "app/platform/tone_player.hpp"
#include "app/base/thread_handoff.hpp"
#include "tests/app/support/fake_sound_player.hpp"
#include "tests/app/support/sanitizer_probe.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::platform {
namespace {

quint32 u32At(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 u16At(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

TEST(Tones, EveryListedNameButNoneHasItsOwnShortPcmTone) {
    ASSERT_EQ(soundNames().size(), 15);
    EXPECT_EQ(soundNames().first(), "None");
    EXPECT_EQ(soundNames().last(), "Basso");
    QSet<QByteArray> distinct;
    for (const QString& name : soundNames()) {
        const QByteArray wav = toneWav(name);
        if (name == "None") {
            EXPECT_TRUE(wav.isEmpty());
            continue;
        }
        SCOPED_TRACE(name.toStdString());
        ASSERT_GT(wav.size(), 44);
        EXPECT_EQ(wav.first(4), "RIFF");
        EXPECT_EQ(u32At(wav, 4), static_cast<quint32>(wav.size() - 8));
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(u16At(wav, 20), 1);  // PCM
        EXPECT_EQ(u16At(wav, 22), 1);  // mono
        EXPECT_EQ(u32At(wav, 24), 44100u);
        EXPECT_EQ(u16At(wav, 34), 16);
        EXPECT_EQ(wav.mid(36, 4), "data");
        const quint32 dataBytes = u32At(wav, 40);
        EXPECT_EQ(dataBytes, static_cast<quint32>(wav.size() - 44));
        EXPECT_LT(dataBytes, 44100u * 2);  // under a second
        // Audible: some sample reaches a fair share of full scale, and none clips.
        int peak = 0;
        for (int i = 44; i + 1 < wav.size(); i += 2)
            peak = std::max(peak, std::abs(int(qint16(u16At(wav, i)))));
        EXPECT_GT(peak, 8000);
        EXPECT_LT(peak, 32767);
        EXPECT_EQ(toneWav(name), wav);  // the same bytes every time
        distinct.insert(wav);
    }
    EXPECT_EQ(distinct.size(), 14);
    EXPECT_TRUE(toneWav("Sosumi2").isEmpty());
    EXPECT_TRUE(toneWav("glass").isEmpty());
}

TEST(TonePlayer, PlaysWithoutAnAudioDeviceAndStaysSilentForUnknownNames) {
    TonePlayer player;
    player.play("Glass");  // the offscreen test machine has no audio output: silence, no failure
    player.play("Glass");
    player.play("Nonexistent");
    player.play("None");
    QCoreApplication::processEvents();
    const QString file = player.toneFile("Glass");
    ASSERT_FALSE(file.isEmpty());
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), toneWav("Glass"));
    EXPECT_EQ(player.toneFile("Nonexistent"), "");
    EXPECT_EQ(player.toneFile("None"), "");
}

// Every start of the application makes a player; its temporary folder is there only once a tone is played, and not
// after the player is gone. (The application's run without a sound is tested with the program itself.)
TEST(TonePlayer, MakesItsFolderForTheFirstToneAndRemovesItWhenItGoes) {
    quivane::test::TempDir temp("quivane-tones");
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
            names.push_back(entry.path().filename().string());
        return names;
    };
    {
        TonePlayer player(nullptr, QString::fromStdString(temp.path().string()));
        EXPECT_EQ(entries(), std::vector<std::string>{});
        EXPECT_EQ(player.toneFolder(), "");
        player.play("None");
        player.play("Nonexistent");
        EXPECT_EQ(entries(), std::vector<std::string>{}) << "no tone, no folder";

        player.play("Glass");
        player.play("Basso");
        ASSERT_EQ(entries().size(), 1u);
        EXPECT_EQ(QFileInfo(player.toneFolder()).canonicalPath(), QString::fromStdString(temp.path().string()));
        EXPECT_EQ(QFileInfo(player.toneFile("Basso")).absolutePath(), player.toneFolder());
        // Without an output device nothing is loaded: Qt's load of a sample may then never end.
        if (QMediaDevices::defaultAudioOutput().isNull()) {
            EXPECT_TRUE(player.findChildren<QSoundEffect*>().isEmpty());
        }
        // Qt Multimedia loads each effect's file on a thread of its own; an effect deleted in the middle of that
        // load leaks its sample inside the library, so the player goes only once the loads are over.
        for (const QSoundEffect* effect : player.findChildren<QSoundEffect*>())
            EXPECT_TRUE(QTest::qWaitFor([&] { return effect->status() != QSoundEffect::Loading; }, 10'000));
    }
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST(PlayNamedSound, AsksThePlayerOnlyWhenSoundsAreOnAndANameIsChosen) {
    const struct {
        const char* name;
        bool enabled;
        bool asked;
    } cases[] = {
        {"Glass", true, true},   {"Basso", true, true}, {"Unknown", true, true},  // the player decides on silence
        {"Glass", false, false}, {"None", true, false}, {"", true, false},
    };
    for (const auto& c : cases) {
        quivane::app::test::FakeSoundPlayer player;
        playNamedSound(player, c.name, c.enabled);
        EXPECT_EQ(player.played, c.asked ? QStringList{c.name} : QStringList{}) << c.name << " " << c.enabled;
    }
}

#if defined(QUIVANE_THREAD_SANITIZER)
// A name asked for on a pool thread is played on the player's thread; the call goes through the event queue, and
// the probe runs it once the pool's work is done. Disabled: only runSanitizerProbe runs it.
TEST(TonePlayerThreadProbe, DISABLED_PlayAskedForOnAPoolThread) {
    TonePlayer player;
    QThreadPool::globalInstance()->start([&player] { player.play(QStringLiteral("Unknown ") + QString::number(7)); });
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(player.toneFile(QStringLiteral("Unknown 7")).isEmpty());
}

TEST(TonePlayerUnderThreadSanitizer, APlayAskedForOnAnotherThreadIsHandedOver) {
    const auto run = testing::runSanitizerProbe("TonePlayerThreadProbe.DISABLED_PlayAskedForOnAPoolThread", __FILE__);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.output.contains("WARNING: ThreadSanitizer")) << run.output;
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output;
}
#endif

}  // namespace
}  // namespace quivane::app::platform
