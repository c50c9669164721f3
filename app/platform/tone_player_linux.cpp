#include "app/platform/tone_player.hpp"

#include "app/base/thread_handoff.hpp"

#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QSaveFile>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>
#include <QtEndian>
#include <cmath>
#include <numbers>
#include <vector>

namespace quivane::app::platform {

namespace {

constexpr int kSampleRate = 44100;

// One partial of a tone: a sine sweeping from `hz` to `toHz`, starting at `startMs`, lasting `lengthMs`, fading
// exponentially at `decay` per second, optionally pulsed at `tremoloHz`.
struct Partial {
    double hz;
    double toHz;
    int startMs;
    int lengthMs;
    double decay;
    double level;
    double tremoloHz = 0;
};

// Recipes loosely suggested by each name: bells for success, low buzzes for failure, a few beeps and chirps.
const QHash<QString, std::vector<Partial>>& recipes() {
    static const QHash<QString, std::vector<Partial>> table = {
        {"Glass", {{1760, 1760, 0, 700, 6, 0.6}, {4858, 4858, 0, 400, 12, 0.2}}},
        {"Ping", {{1319, 1319, 0, 450, 9, 0.7}}},
        {"Pop", {{620, 180, 0, 70, 30, 0.8}}},
        {"Blow", {{247, 262, 0, 500, 4, 0.5, 6}, {494, 523, 0, 500, 6, 0.2, 6}}},
        {"Bottle", {{392, 392, 0, 260, 10, 0.7}, {784, 784, 0, 160, 18, 0.15}}},
        {"Frog", {{190, 160, 0, 110, 12, 0.7, 40}, {200, 170, 160, 130, 12, 0.7, 40}}},
        {"Funk", {{330, 330, 0, 160, 8, 0.6}, {247, 240, 170, 260, 8, 0.6}}},
        {"Hero",
         {{523, 523, 0, 120, 6, 0.5},
          {659, 659, 110, 120, 6, 0.5},
          {784, 784, 220, 120, 6, 0.5},
          {1047, 1047, 330, 420, 5, 0.55}}},
        {"Morse", {{880, 880, 0, 70, 2, 0.6}, {880, 880, 130, 70, 2, 0.6}, {880, 880, 260, 200, 2, 0.6}}},
        {"Purr", {{110, 110, 0, 600, 3, 0.7, 24}}},
        {"Sosumi", {{784, 784, 0, 140, 7, 0.6}, {988, 988, 150, 330, 7, 0.6}}},
        {"Submarine", {{330, 330, 0, 900, 3, 0.7}, {660, 660, 0, 500, 7, 0.15}}},
        {"Tink", {{2093, 2093, 0, 140, 25, 0.6}}},
        {"Basso", {{98, 98, 0, 450, 5, 0.6}, {196, 196, 0, 450, 6, 0.35}, {294, 290, 0, 300, 9, 0.15}}},
    };
    return table;
}

QByteArray wavFile(const std::vector<qint16>& samples) {
    const quint32 dataBytes = static_cast<quint32>(samples.size() * 2);
    QByteArray out;
    out.reserve(44 + static_cast<qsizetype>(dataBytes));
    const auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    const auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    out.append("RIFF");
    u32(36 + dataBytes);
    out.append("WAVEfmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kSampleRate);
    u32(kSampleRate * 2);  // bytes per second
    u16(2);                // bytes per frame
    u16(16);               // bits per sample
    out.append("data");
    u32(dataBytes);
    for (qint16 s : samples)
        u16(static_cast<quint16>(s));
    return out;
}

}  // namespace

QByteArray toneWav(const QString& name) {
    const auto it = recipes().constFind(name);
    if (it == recipes().constEnd()) return {};
    int totalMs = 0;
    for (const Partial& p : *it)
        totalMs = std::max(totalMs, p.startMs + p.lengthMs);
    std::vector<double> mix(static_cast<std::size_t>(totalMs) * kSampleRate / 1000, 0.0);
    for (const Partial& p : *it) {
        const std::size_t first = static_cast<std::size_t>(p.startMs) * kSampleRate / 1000;
        const std::size_t count = static_cast<std::size_t>(p.lengthMs) * kSampleRate / 1000;
        double phase = 0;
        for (std::size_t i = 0; i < count && first + i < mix.size(); ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            const double progress = static_cast<double>(i) / static_cast<double>(count);
            const double hz = p.hz + (p.toHz - p.hz) * progress;
            phase += 2 * std::numbers::pi * hz / kSampleRate;
            // A 5 ms attack and a 20 ms release keep the edges from clicking.
            const double attack = std::min(1.0, t / 0.005);
            const double release = std::min(1.0, (static_cast<double>(count - i) / kSampleRate) / 0.02);
            double amplitude = p.level * attack * release * std::exp(-p.decay * t);
            if (p.tremoloHz > 0) amplitude *= 0.55 + 0.45 * std::sin(2 * std::numbers::pi * p.tremoloHz * t);
            mix[first + i] += amplitude * std::sin(phase);
        }
    }
    std::vector<qint16> samples(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i) {
        samples[i] = static_cast<qint16>(std::lround(std::clamp(mix[i], -1.0, 1.0) * 0.8 * 32767));
    }
    return wavFile(samples);
}

TonePlayer::TonePlayer(QObject* parent, QString tempRoot) : QObject(parent), tempRoot_(std::move(tempRoot)) {}

TonePlayer::~TonePlayer() {
    // The effects let go of their files before the folder holding them is removed.
    qDeleteAll(effects_);
    effects_.clear();
}

QString TonePlayer::toneFile(const QString& name) const { return files_.value(name); }

QString TonePlayer::toneFolder() const { return folder_ ? folder_->path() : QString(); }

QString TonePlayer::writeTone(const QString& name) {
    if (const QString written = files_.value(name); !written.isEmpty()) return written;
    const QByteArray wav = toneWav(name);
    if (wav.isEmpty()) return {};
    if (!folder_) {
        const QString root = tempRoot_.isEmpty() ? QDir::tempPath() : tempRoot_;
        auto folder = std::make_unique<QTemporaryDir>(QDir(root).filePath(QStringLiteral("Quivane-XXXXXX")));
        if (!folder->isValid()) return {};
        folder_ = std::move(folder);
    }
    // Tone names are fixed words of our own list, so they are safe as file names.
    const QString path = folder_->filePath(name + QStringLiteral(".wav"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size() || !file.commit()) return {};
    files_.insert(name, path);
    return path;
}

QSoundEffect* TonePlayer::effectFor(const QString& name, const QString& path) {
    if (QSoundEffect* effect = effects_.value(name)) return effect;
    auto* effect = new QSoundEffect(this);
    effect->setSource(QUrl::fromLocalFile(path));
    effect->setVolume(0.8f);
    effects_.insert(name, effect);
    return effect;
}

void TonePlayer::play(const QString& name) {
    if (QThread::currentThread() != thread()) {
        // The name is handed to this object's thread with the call.
        handOverToThread(
            this, [this, name] { play(name); }, Qt::QueuedConnection);
        return;
    }
    if (!recipes().contains(name)) return;
    const QString path = writeTone(name);
    if (path.isEmpty()) return;
    // No output device: stay silent, and load no effect. An effect's sample is loaded on Qt's own thread, and
    // without an output device that load has been seen never to finish, which would leave the effect, and the
    // player that must outlive its load, waiting for ever.
    if (QMediaDevices::defaultAudioOutput().isNull()) return;
    effectFor(name, path)->play();
}

}  // namespace quivane::app::platform
