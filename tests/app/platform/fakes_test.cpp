// The fakes model tests lean on behave as their headers say.
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/app/support/fake_file_reveal.hpp"
#include "tests/app/support/fake_folder_chooser.hpp"
#include "tests/app/support/fake_notification_service.hpp"
#include "tests/app/support/fake_sound_player.hpp"
#include "tests/app/support/fake_unmount_watcher.hpp"
#include "tests/app/support/fake_volume_facts.hpp"

namespace quivane::app::platform {
namespace {

TEST(Fakes, NotificationServiceHoldsRequestsUntilAnswered) {
    quivane::app::test::FakeNotificationService service;
    QList<bool> answers;
    // Requests are held until answered; a request with no context is always answered when the test
    // answers.
    service.requestAuthorization(nullptr, [&](bool granted) { answers.append(granted); });
    service.requestAuthorization(nullptr, [&](bool granted) { answers.append(granted); });
    {
        QObject context;
        service.requestAuthorization(&context, [&](bool granted) { answers.append(granted); });
    }
    // requestCount counts every request, including the one whose context was destroyed.
    EXPECT_EQ(service.requestCount, 3);
    EXPECT_EQ(service.heldRequests(), 3);
    EXPECT_TRUE(answers.isEmpty());
    // Answers all held requests with true; the request whose context went away gets no callback.
    service.answerRequests(true);
    EXPECT_EQ(answers, (QList<bool>{true, true}));  // not the caller whose context went away
    EXPECT_EQ(service.authorization(), NotificationAuthorization::Authorized);

    // With autoAnswer off, a request is not answered at once. It is answered later from the event
    // loop with false, which QTRY waits for.
    service.autoAnswer = false;
    service.requestAuthorization(nullptr, [&](bool granted) { answers.append(granted); });
    EXPECT_EQ(answers.size(), 2);
    QTRY_COMPARE(answers.size(), 3);
    EXPECT_FALSE(answers.last());
}

TEST(Fakes, ChooserAndWatcherFollowTheirScripts) {
    quivane::app::test::FakeFolderChooser chooser;
    // The script gives one chosen folder, then one cancel.
    chooser.choose("/media/u/DRIVE/Shoot");
    chooser.cancel();
    const FolderChoice ask{"Choose Quivane Destination", "Use Folder", true, "/media/u"};
    EXPECT_EQ(chooser.chooseFolder(ask), "/media/u/DRIVE/Shoot");
    EXPECT_EQ(chooser.chooseFolder(ask), std::nullopt);
    EXPECT_EQ(chooser.chooseFolder(ask), std::nullopt);  // script used up: cancel
    // Every question is recorded, including the one asked after the script ran out.
    EXPECT_EQ(chooser.asked.size(), 3);
    EXPECT_EQ(chooser.asked.first(), ask);

    quivane::app::test::FakeUnmountWatcher watcher;
    // The spy catches volumeUnmounted, which announce emits with the given mount path.
    QSignalSpy spy(&watcher, &UnmountWatcher::volumeUnmounted);
    watcher.announce("/media/u/CARD");
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.first().first().toString(), "/media/u/CARD");

    quivane::app::test::FakeVolumeFacts facts;
    facts.addVolume("/media/u/CARD", "1234-ABCD", "EOS_DIGITAL");
    EXPECT_EQ(facts.volumeDisplayName("/media/u/CARD/DCIM"), "EOS_DIGITAL");
    // "/media/u/CARDS" starts with the volume's path text but is not inside it, so no name is
    // found.
    EXPECT_EQ(facts.volumeDisplayName("/media/u/CARDS"), "");
}

}  // namespace
}  // namespace quivane::app::platform
