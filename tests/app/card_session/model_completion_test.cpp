// The end of a run as the user hears and sees it: which sound plays, the notification's title and body, when a
// notification is posted and how often the centre is asked, and the run recorded in its project.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

#include "app/settings/defaults_keys.hpp"
#include "app/card_session/completion_notifier.hpp"
#include "app/base/localization.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/card_session/session_bookkeeping.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app {
namespace {

using testing::ModelHarness;
using testing::sourceCard;

// Builds a finished-session event with the fixed session id "session-1". The status word goes
// through runStatusFromWord and warnings default to 0. Tests that post a notification also set
// slotId so the event reaches a row.
SessionFinishedEvent finished(std::string status, std::int64_t copied, std::int64_t skipped, std::int64_t failed,
                              std::int64_t warnings = 0) {
    SessionFinishedEvent event;
    event.sessionId = "session-1";
    event.status = runStatusFromWord(status);
    event.filesCopied = copied;
    event.filesSkipped = skipped;
    event.filesFailed = failed;
    event.warnings = warnings;
    return event;
}

// Each body is worked out while the array is built, and the case name follows a failure. Ingest
// counts copied plus skipped as verified, so 10 + 2 gives "12 files verified". A warnings status,
// a warning count or one integrity issue each give "with warnings". A failed file or a failed or
// cancelled status gives "needs attention", even when the status word is with-warnings.
TEST(CompletionBodies, IngestAndVerificationTable) {
    SessionFinishedEvent integrity = finished("completed", 3, 0, 0);
    // One default-built issue is enough: with status "completed" and zero warnings, this alone
    // moves the body to "with warnings".
    integrity.integrityIssues.push_back(FileIntegrityIssue{});
    SessionFinishedEvent verifiedNone = finished("completed", 0, 0, 0);
    // A copy of verifiedNone, so the two verification cases differ only in filesVerified (7
    // against unset, which reads as 0).
    SessionFinishedEvent verifiedSeven = verifiedNone;
    verifiedSeven.filesVerified = 7;
    // "negative count" calls the counting helper directly with -4 and expects 0, so a count below
    // zero is shown as 0.
    const struct {
        const char* name;
        QString body;
        const char* expected;
    } cases[] = {
        {"clean run", ingestNotificationBody(finished("completed", 10, 2, 0)),
         "Offload complete \u2014 12 files verified"},
        {"one file", ingestNotificationBody(finished("completed", 1, 0, 0)), "Offload complete \u2014 1 file verified"},
        {"with warnings status", ingestNotificationBody(finished("completed_with_warnings", 5, 0, 0)),
         "Offload completed with warnings"},
        {"warnings counted", ingestNotificationBody(finished("completed", 5, 0, 0, 2)),
         "Offload completed with warnings"},
        {"integrity issue", ingestNotificationBody(integrity), "Offload completed with warnings"},
        {"failed run", ingestNotificationBody(finished("failed", 9, 0, 1)), "Offload needs attention"},
        {"warnings with a failed file", ingestNotificationBody(finished("completed_with_warnings", 9, 0, 1)),
         "Offload needs attention"},
        {"cancelled", ingestNotificationBody(finished("cancelled", 0, 0, 0)), "Offload needs attention"},
        {"verified", verificationNotificationBody(verifiedSeven), "Verification complete \u2014 7 files verified"},
        {"verified count absent", verificationNotificationBody(verifiedNone),
         "Verification complete \u2014 0 files verified"},
        {"verification failed files", verificationNotificationBody(finished("completed_with_warnings", 0, 0, 2)),
         "Verification needs attention \u2014 2 failed"},
        {"verification failed", verificationNotificationBody(finished("failed", 0, 0, 0)),
         "Verification needs attention \u2014 0 failed"},
        {"negative count", localizedNotificationCount("Verification needs attention \u2014 %1$lld failed", -4),
         "Verification needs attention \u2014 0 failed"},
    };
    // The name is streamed after the check so a failing case in the table can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(c.body, QString::fromUtf8(c.expected)) << c.name;
}

// A cam label of spaces only is shown as "-". The title joins cam and card with " · " (U+00B7).
TEST(CompletionBodies, TitleShowsADashForABlankLabel) {
    CardRow row;
    row.camDisplayName = "  ";
    row.cardDisplayName = "Card 4";
    EXPECT_EQ(completionNotificationTitle(row), QString::fromUtf8("- \u00B7 Card 4"));
}

// Every test below gets one mounted card row. Its cam name holds markup characters, and its event
// has 10 copied and 2 skipped files, routed to that row through slotId.
class Completion : public ::testing::Test {
protected:
    Completion() {
        model = &h.make();
        model->upsertMountedDevice(sourceCard("/m/A", "UA"));
        // The upsert made the only row, so front() is it.
        rowId = h.model->rows().front().id;
        model->updateRow(rowId, [](CardRow& row) {
            // "<b>&" checks that names reach the notification centre exactly as typed, not
            // escaped.
            row.camDisplayName = "Cam <b>&";
            row.cardDisplayName = "Card 1";
        });
        event = finished("completed", 10, 2, 0);
        // The row is found by this id. NotificationsOffOrRowGonePostNothing shows that an unknown
        // id posts nothing.
        event.slotId = rowId;
    }
    // The expected title: the cam and card display names as typed, joined by the middle dot.
    QString title() const { return QString::fromUtf8("Cam <b>& \u00B7 Card 1"); }

    ModelHarness h;
    CardSessionModel* model = nullptr;
    std::string rowId;
    SessionFinishedEvent event;
};

// By default a success plays "Glass" and a failure "Basso".
TEST_F(Completion, SoundsFollowTheOutcomeAndTheSettings) {
    model->playCompletionSound(true);
    model->playCompletionSound(false);
    EXPECT_EQ(h.sounds.played, (QStringList{"Glass", "Basso"}));

    // The sound name "None" silences the success sound.
    h.defaults.setValue(settings::keys::CompletionSoundName, QStringLiteral("None"));
    model->playCompletionSound(true);
    h.defaults.setValue(settings::keys::CompletionSoundName, QStringLiteral("Ping"));
    // With sounds turned off, neither outcome plays, even with a real sound name set. The count
    // therefore stays at the first two.
    h.defaults.setValue(settings::keys::CompletionSounds, false);
    model->playCompletionSound(true);
    model->playCompletionSound(false);
    EXPECT_EQ(h.sounds.played.size(), 2);
}

// While the window is frontmost, no post goes out and authorization is never asked for.
TEST_F(Completion, NothingIsPostedOrAskedWhileFrontmost) {
    h.focus.frontmost = true;
    model->postCompletionNotification(event, true);
    model->postFailureNotification(rowId, "Ingest failed");
    // Runs queued events so that a post deferred to the event loop would show up before the
    // checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.notifications.requestCount, 0);
    EXPECT_TRUE(h.notifications.posted.isEmpty());
}

// Two posts made before authorization is known wait on a single request. Nothing goes out until it
// is answered; then both go out in the order they were posted.
TEST_F(Completion, OneRequestServesEveryPostWaitingOnItAndNamesArriveAsTyped) {
    h.focus.frontmost = false;
    model->postCompletionNotification(event, true);
    SessionFinishedEvent verification = finished("completed", 0, 0, 0);
    verification.slotId = rowId;
    verification.filesVerified = 3;
    model->postVerificationNotification(verification, true);
    EXPECT_EQ(h.notifications.requestCount, 1);
    EXPECT_TRUE(h.notifications.posted.isEmpty());

    h.notifications.answerRequests(true);
    using Posted = app::test::FakeNotificationService::Posted;
    // The centre gets plain text; escaping for servers that read markup is the centre's own work.
    EXPECT_EQ(h.notifications.posted,
              (QList<Posted>{{title(), QString::fromUtf8("Offload complete \u2014 12 files verified")},
                             {title(), QString::fromUtf8("Verification complete \u2014 3 files verified")}}));

    // Answered once: later posts go out at once, without asking again.
    model->postFailureNotification(rowId, "Ingest failed");
    // After the grant, the failure post goes straight out: still one request, and a third post.
    EXPECT_EQ(h.notifications.requestCount, 1);
    EXPECT_EQ(h.notifications.posted.size(), 3);
}

// A grant that arrives after the window came to the front drops the waiting post. A second
// harness, already denied, neither asks nor posts.
TEST_F(Completion, ComingToTheFrontBeforeTheAnswerOrADenialPostsNothing) {
    h.focus.frontmost = false;
    model->postCompletionNotification(event, true);
    h.focus.frontmost = true;
    h.notifications.answerRequests(true);
    EXPECT_TRUE(h.notifications.posted.isEmpty());

    // A separate harness, so the denied status is in place before its model is made.
    ModelHarness denied;
    denied.focus.frontmost = false;
    denied.notifications.status = platform::NotificationAuthorization::Denied;
    CardSessionModel& other = denied.make();
    other.upsertMountedDevice(sourceCard("/m/A", "UA"));
    // The event is pointed at the other model's row, so only the denial can stop the post.
    event.slotId = other.rows().front().id;
    other.postCompletionNotification(event, true);
    EXPECT_EQ(denied.notifications.requestCount, 0);
    EXPECT_TRUE(denied.notifications.posted.isEmpty());
}

// Notifications and sounds are separate settings: with notifications off, the success sound still
// plays "Glass".
TEST_F(Completion, NotificationsOffOrRowGonePostNothing) {
    h.focus.frontmost = false;
    h.notifications.status = platform::NotificationAuthorization::Authorized;
    h.defaults.setValue(settings::keys::CompletionNotifications, false);
    model->postCompletionNotification(event, true);
    model->playCompletionSound(true);
    EXPECT_TRUE(h.notifications.posted.isEmpty());
    EXPECT_EQ(h.sounds.played, QStringList{"Glass"});

    h.defaults.setValue(settings::keys::CompletionNotifications, true);
    // With notifications back on and authorized, an event for a row that is not there still posts
    // nothing.
    event.slotId = "no-such-row";
    model->postCompletionNotification(event, true);
    EXPECT_TRUE(h.notifications.posted.isEmpty());
}

// A real ProjectStore in a temporary folder holding two projects, with a writer that counts saves.
// The selection model is set on the harness before the model is made.
class RunInProject : public ::testing::Test {
protected:
    // The store is built in the initializer list. folder and saves are declared before store, so
    // the folder path exists and the counter is zeroed before the store can use them.
    RunInProject() : store(QString::fromStdString(folder.path().string()), countingWriter()) {
        project.id = QUuid::createUuid();
        project.name = "Feature";
        other.id = QUuid::createUuid();
        other.name = "Other";
        store.setProjects({project, other});
        selection = std::make_unique<ProjectSelectionModel>(store, store.projects(), h.defaults);
        h.projectSelection = selection.get();
        model = &h.make();
    }
    // Each call adds one to saves, then writes the bytes to the given descriptor. If the open
    // fails or fewer bytes are written, it returns "write failed".
    ProjectStore::WriteProjectData countingWriter() {
        return [this](const QByteArray& data, int fd) -> std::expected<void, ProjectStoreError> {
            ++saves;
            QFile file;
            if (!file.open(fd, QIODevice::WriteOnly) || file.write(data) != data.size()) {
                return std::unexpected(ProjectStoreError{"write failed"});
            }
            return {};
        };
    }
    // A second store reads the folder again, so this checks what reached the disk rather than
    // memory. An absent project gives {"<missing>"}, which never equals an empty list.
    QStringList runIdsOf(const QUuid& id) const {
        ProjectStore reread(QString::fromStdString(folder.path().string()));
        for (const QuivaneProject& p : reread.load()) {
            if (p.id == id) return p.runIds;
        }
        return {"<missing>"};
    }

    quivane::test::TempDir folder{"quivane-projects"};
    ModelHarness h;
    QuivaneProject project;
    QuivaneProject other;
    int saves = 0;
    ProjectStore store;
    std::unique_ptr<ProjectSelectionModel> selection;
    CardSessionModel* model = nullptr;
};

// One record appends run-1 to the chosen project only, with one save.
TEST_F(RunInProject, TheRunIsAppendedToTheProjectOfItsStartAndSavedOnce) {
    model->recordRunInProject(project.id, "run-1");
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(runIdsOf(project.id), QStringList{"run-1"});
    EXPECT_TRUE(runIdsOf(other.id).isEmpty());

    // Already listed, an unknown project, no run id or no project: nothing saved.
    model->recordRunInProject(project.id, "run-1");
    // Four calls change nothing: a repeated run, an unknown project, no run id and no project.
    // Each leaves saves at 1 and the list at {"run-1"}.
    model->recordRunInProject(QUuid::createUuid(), "run-2");
    model->recordRunInProject(project.id, std::nullopt);
    model->recordRunInProject(std::nullopt, "run-3");
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(runIdsOf(project.id), QStringList{"run-1"});
}

}  // namespace
}  // namespace quivane::app
