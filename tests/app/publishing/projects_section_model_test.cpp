// The Projects section's model over a real store in a temporary folder, with recording stand-ins for the export,
// the publishing operations and the blocking questions.
#include "app/base/localization.hpp"
#include "app/projects/current_project_snapshot.hpp"
#include "tests/app/publishing/projects_section_support.hpp"
#include "tests/app/support/fake_destination_bookmarks.hpp"
#include "tests/app/support/publish_values.hpp"

#include <QTest>

namespace quivane::app {
namespace {

using testing::kLink;

using test::project;
using test::ProjectsSectionHarness;
using LinkChoice = ProjectsSectionPrompts::LinkChoice;

// A second, different link, so a republish that replaces the stored link can be told apart from
// one that keeps it.
const QString kOtherLink = QStringLiteral("https://publish.example/r/ZZCdEfGhIjKlMnOpQr_-09");

TEST(ProjectsSection, SummariesCountBookmarksAndSayTheDitMode) {
    struct Case {
        int bookmarks;
        bool dit;
        const char* summary;
    };
    // "destination" is singular only for a count of 1; 0 and 2 take the plural. The DIT flag only
    // switches "on"/"off" after the " · " separator.
    for (const Case& c : {Case{0, false, "0 destinations · DIT off"}, Case{0, true, "0 destinations · DIT on"},
                          Case{1, false, "1 destination · DIT off"}, Case{1, true, "1 destination · DIT on"},
                          Case{2, false, "2 destinations · DIT off"}, Case{2, true, "2 destinations · DIT on"}}) {
        EXPECT_EQ(ProjectsSectionModel::projectSummary(project(QStringLiteral("P"), c.bookmarks, c.dit)),
                  QString::fromUtf8(c.summary));
    }
}

TEST(ProjectsSection, PublishedShowsOnlyWithTheSwitchOnAndAStoredLink) {
    // Only A has a stored link, so B never shows as published whatever the switch says.
    ProjectsSectionHarness h({project(QStringLiteral("A"), 0, false, kLink), project(QStringLiteral("B"))});
    ProjectsSectionModel& model = h.model();
    EXPECT_TRUE(model.showsPublished(h.at(0)));
    EXPECT_FALSE(model.showsPublished(h.at(1)));
    // With the switch off, A is hidden as published even though its link stays stored.
    h.defaults.setValue(settings::keys::CloudPublishEnabled, false);
    EXPECT_FALSE(model.showsPublished(h.at(0)));
}

TEST(ProjectsSection, TheManagedProjectStartsAtTheCurrentOneAndFollowsDeletes) {
    const QuivaneProject a = project(QStringLiteral("A"));
    const QuivaneProject b = project(QStringLiteral("B"));
    const QuivaneProject c = project(QStringLiteral("C"));
    {
        ProjectsSectionHarness h({a, b, c});
        h.model().viewAppeared();
        EXPECT_EQ(h.model().managedProjectID(), a.id) << "no current project: the first";
    }
    ProjectsSectionHarness h({a, b, c});
    // Selected before the model is created, so `viewAppeared` starts the page at B instead of the
    // first project.
    h.projects->selectProject(b.id);
    ProjectsSectionModel& model = h.model();
    model.viewAppeared();
    EXPECT_EQ(model.managedProjectID(), b.id);

    // A project saved from the current setup becomes the current one, and the page's: Rename and Export name it.
    ProjectSnapshot setup;
    // One primary destination with empty bookmark data is enough for `createProject` to succeed
    // here.
    setup.destinationBookmarks.push_back(ProjectDestinationBookmark{ProjectDestinationRole::primary, {}});
    const auto saved = h.projects->createProject(QStringLiteral("D"), setup);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(model.managedProjectID(), saved->id);
    // Deletes D; the next two lines put both the current project and the page back at B.
    model.deleteManagedProject();
    h.projects->selectProject(b.id);
    model.setManagedProjectID(b.id);
    // Choosing another current project from the menu leaves the page's alone.
    h.projects->selectProject(a.id);
    EXPECT_EQ(model.managedProjectID(), b.id);
    h.projects->selectProject(b.id);

    // Picking a row leaves the application's current project alone; deleting it goes back to the current one.
    model.setManagedProjectID(c.id);
    EXPECT_EQ(h.projects->selectedProjectID(), b.id);
    model.requestDelete();
    EXPECT_EQ(model.deleteConfirmationMessage(), QStringLiteral("Delete \"C\"? This cannot be undone."));
    model.deleteManagedProject();
    // Deleting closes the delete confirmation.
    EXPECT_FALSE(model.deleteConfirmationPresented());
    EXPECT_EQ(model.managedProjectID(), b.id);

    // Deleting the current project itself: the first.
    model.deleteManagedProject();
    EXPECT_EQ(model.managedProjectID(), a.id);
    // Deleting the last project leaves nothing managed, disables the management and report rows,
    // and empties the file on disk.
    model.deleteManagedProject();
    EXPECT_TRUE(model.projects().isEmpty());
    EXPECT_FALSE(model.managedProjectID().has_value());
    EXPECT_FALSE(model.managementEnabled());
    EXPECT_FALSE(model.reportActionsEnabled());
    EXPECT_TRUE(h.onDisk().isEmpty());
}

TEST(ProjectsSection, RenameTakesTheDraftAndShowsTheModelsErrors) {
    ProjectsSectionHarness h({project(QStringLiteral("Old"))});
    ProjectsSectionModel& model = h.model();
    model.viewAppeared();
    model.beginRename();
    EXPECT_TRUE(model.renamePromptPresented());
    EXPECT_EQ(model.renameDraft(), QStringLiteral("Old"));

    // A draft of only whitespace is refused both by `canRename` and when the rename is tried
    // anyway, and it produces the empty-name error.
    model.setRenameDraft(QStringLiteral(" \t\n "));
    EXPECT_FALSE(model.canRename());
    model.renameManagedProject();
    EXPECT_EQ(model.projectOperationError(), QStringLiteral("Project name cannot be empty."));
    model.dismissProjectOperationError();
    EXPECT_FALSE(model.projectOperationError().has_value());

    // A failed write keeps the old name in the loaded project and reports the store's message.
    h.failWrites = true;
    model.setRenameDraft(QStringLiteral("New"));
    model.renameManagedProject();
    ASSERT_TRUE(model.projectOperationError().has_value());
    EXPECT_TRUE(model.projectOperationError()->contains(QStringLiteral("no space")))
        << model.projectOperationError()->toStdString();
    EXPECT_EQ(h.at(0).name, QStringLiteral("Old"));

    h.failWrites = false;
    // Retried with no new draft set, so the draft survives a failed rename.
    model.renameManagedProject();
    EXPECT_EQ(h.onDisk().at(0).name, QStringLiteral("New"));
}

TEST(ProjectsSection, ReplaceSavesTheSnapshotThenWarnsOfEachDestinationThatCouldNotBeBookmarked) {
    ProjectsSectionHarness h({project(QStringLiteral("Shoot"), 1)});
    auto bookmarks = std::make_shared<test::FakeDestinationBookmarks>();
    // The fake refuses to bookmark both backup paths, while the primary path succeeds.
    bookmarks->failing = {QStringLiteral("/media/u/B1/Shoot"), QStringLiteral("/media/u/B2/Shoot")};
    CurrentProjectSnapshotProvider provider(bookmarks);
    provider.setDestinationURLsProvider([](const std::vector<VolumeCandidate>&) {
        return std::vector<ProjectDestinationURL>{
            {ProjectDestinationRole::primary, QUrl::fromLocalFile(QStringLiteral("/media/u/A/Shoot"))},
            {ProjectDestinationRole::backup, QUrl::fromLocalFile(QStringLiteral("/media/u/B1/Shoot"))},
            {ProjectDestinationRole::backup, QUrl::fromLocalFile(QStringLiteral("/media/u/B2/Shoot"))}};
    });
    // Stored before the replace, so the snapshot picks it up and the saved project has DIT mode
    // on.
    h.defaults.stored.insert(settings::keys::AscMhlDitModeEnabled, true);
    // Routes the model's snapshot request through the real provider, with no volume candidates.
    h.snapshot = [&](std::function<void(SnapshotForSaveResult)> done) {
        provider.snapshotForSave(
            h.defaults, [] { return BridgeResult<std::vector<VolumeCandidate>>(std::vector<VolumeCandidate>{}); },
            std::move(done));
    };
    ProjectsSectionModel& model = h.model();
    model.viewAppeared();
    model.requestReplace();
    EXPECT_EQ(model.replaceConfirmationMessage(),
              QStringLiteral("Replace \"Shoot\" with the current destinations and settings?"));
    model.replaceManagedProject();
    EXPECT_FALSE(model.replaceConfirmationPresented());
    // The snapshot finishes asynchronously; the warning lists each destination that failed, one
    // per line, with its error text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.bookmarkWarningPresented(); }, 10000));
    EXPECT_EQ(model.bookmarkWarningMessage(), QStringLiteral("Could not create destination bookmarks:\n"
                                                             "/media/u/B1/Shoot: No such file or directory\n"
                                                             "/media/u/B2/Shoot: No such file or directory"));
    const QuivaneProject saved = h.onDisk().at(0);
    // Destinations that could not be bookmarked are left out of the saved project rather than
    // saved without data.
    ASSERT_EQ(saved.destinationBookmarks.size(), 1);
    EXPECT_EQ(saved.destinationBookmarks[0].bookmarkData, QByteArray("bookmark:/media/u/A/Shoot"));
    EXPECT_TRUE(saved.ascMhlDitModeEnabled);
    EXPECT_FALSE(model.projectOperationError().has_value());

    // A snapshot that cannot be made: its error in the project alert, the project as it was.
    provider.setDestinationURLsProvider({});
    model.replaceManagedProject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.projectOperationError().has_value(); }, 10000));
    EXPECT_EQ(*model.projectOperationError(), QStringLiteral("Choose a destination before saving a Project."));
    EXPECT_EQ(h.onDisk().at(0), saved);
}

TEST(ProjectsSection, ExportRunsOnceAtATimeAndReportsOnlyAFailure) {
    ProjectsSectionHarness h({project(QStringLiteral("Shoot"), 0, false, kLink)});
    ProjectsSectionModel& model = h.model();
    model.viewAppeared();
    EXPECT_EQ(model.exportButtonTitle(), QStringLiteral("Export Project Report…"));
    // The export stays in flight until `exportDone` is called. Meanwhile the button title changes
    // and the report, manage and unpublish actions are disabled. The management row and the link
    // actions stay enabled.
    model.exportManagedProjectReport();
    ASSERT_EQ(h.exported.size(), 1);
    EXPECT_EQ(h.exported[0].name, QStringLiteral("Shoot"));
    EXPECT_TRUE(model.exportInFlight());
    EXPECT_EQ(model.exportButtonTitle(), QStringLiteral("Exporting..."));
    EXPECT_FALSE(model.reportActionsEnabled());
    EXPECT_FALSE(model.manageAndUnpublishEnabled());
    EXPECT_TRUE(model.managementEnabled()) << "an export leaves the management row alone";
    EXPECT_TRUE(model.linkActionsEnabled());

    // Guards: nothing else starts while it runs.
    model.exportManagedProjectReport();
    model.publishManagedProjectReport();
    model.manageLink();
    model.requestUnpublish();
    // Each of these calls is ignored while the export runs: no second export, no question, no
    // publishing call, and no link or unpublish sheet.
    model.unpublish(h.at(0), false);
    EXPECT_EQ(h.exported.size(), 1);
    EXPECT_TRUE(h.prompts.confirmations.isEmpty());
    EXPECT_TRUE(h.publishing.calls.isEmpty());
    EXPECT_FALSE(model.managedLinkProject().has_value());
    EXPECT_FALSE(model.unpublishProject().has_value());

    // An empty result ends the export without an alert.
    h.exportDone(std::optional<QString>());  // the save chooser was cancelled
    EXPECT_FALSE(model.exportInFlight());
    EXPECT_FALSE(model.reportAlert().has_value());

    model.exportManagedProjectReport();
    // A failure message is wrapped in the export-failed alert text.
    h.exportDone(std::unexpected(QStringLiteral("Could not write the PDF file.")));
    EXPECT_FALSE(model.exportInFlight());
    ASSERT_TRUE(model.reportAlert().has_value());
    EXPECT_EQ(model.reportAlert()->title, QStringLiteral("Project report export failed"));
    EXPECT_EQ(model.reportAlert()->message,
              QStringLiteral("Could not export the project report: Could not write the PDF file."));
    // Each failure gets a new alert id, even when an alert is already showing.
    const QUuid first = model.reportAlert()->id;
    model.exportManagedProjectReport();
    h.exportDone(std::unexpected(QStringLiteral("again")));
    EXPECT_NE(model.reportAlert()->id, first) << "each failure is a new alert";
}

TEST(ProjectsSection, PublishAsksFirstAndStoresTheLinkBeforeShowingIt) {
    ProjectsSectionHarness h({project(QStringLiteral("Shoot"), 0, false, kOtherLink)});
    ProjectsSectionModel& model = h.model();
    model.viewAppeared();

    // A refused confirmation makes no publishing call and leaves nothing in flight; the question
    // names the host it will upload to.
    h.prompts.confirmAnswer = false;
    model.publishManagedProjectReport();
    ASSERT_EQ(h.prompts.confirmations.size(), 1);
    EXPECT_TRUE(h.prompts.confirmations[0].contains(QStringLiteral(" to publish.example and creates a read-only link")))
        << h.prompts.confirmations[0].toStdString();
    EXPECT_TRUE(h.publishing.calls.isEmpty());
    EXPECT_FALSE(model.publishInFlight());

    h.prompts.confirmAnswer = true;
    model.publishManagedProjectReport();
    // Once confirmed, exactly one publish call is recorded, and further publish or export requests
    // are ignored until it finishes.
    ASSERT_EQ(h.publishing.calls.size(), 1);
    EXPECT_TRUE(model.publishInFlight());
    EXPECT_EQ(model.publishButtonTitle(), QStringLiteral("Publishing…"));
    EXPECT_FALSE(model.managementEnabled());
    EXPECT_FALSE(model.reportActionsEnabled());
    model.publishManagedProjectReport();
    model.exportManagedProjectReport();
    EXPECT_EQ(h.publishing.calls.size(), 1);
    EXPECT_TRUE(h.exported.isEmpty());

    std::optional<QString> storedWhileShown;
    bool inFlightWhileShown = false;
    // Runs while the link dialog shows: the new link is already on disk and the publish is still
    // in flight, so the in-flight flag is cleared only after the dialog closes.
    h.prompts.whileLinkShows = [&] {
        storedWhileShown = h.onDisk().at(0).publishedURL;
        inFlightWhileShown = model.publishInFlight();
    };
    h.prompts.linkChoice = LinkChoice::copyLink;
    // `true` in the result adds the note about clip details to the dialog text; the `copyLink`
    // choice puts the link on the clipboard.
    h.publishing.publishDone(PublishedProjectLink{QUrl(kLink), true});
    EXPECT_EQ(storedWhileShown, kLink) << "republishing replaces the stored link before the dialog shows";
    EXPECT_TRUE(inFlightWhileShown);
    EXPECT_FALSE(model.publishInFlight());
    ASSERT_EQ(h.prompts.linkDialogs.size(), 1);
    EXPECT_EQ(h.prompts.linkDialogs[0],
              kLink + QStringLiteral("\n\nPublished without clip details (report too large)."));
    EXPECT_EQ(h.prompts.copied, QStringList{kLink});
    EXPECT_TRUE(model.showsPublished(h.at(0)));

    // "Open" opens the link; without omitted clips the dialog shows the link alone.
    h.prompts.linkChoice = LinkChoice::open;
    model.publishManagedProjectReport();
    // With `false`, the dialog shows only the link, and the `open` choice opens it.
    h.publishing.publishDone(PublishedProjectLink{QUrl(kOtherLink), false});
    EXPECT_EQ(h.prompts.linkDialogs.last(), kOtherLink);
    EXPECT_EQ(h.reveal.opened, QList<QUrl>{QUrl(kOtherLink)});
}

TEST(ProjectsSection, AFailedPublishOrUnpublishKeepsTheStoredLink) {
    ProjectsSectionHarness h({project(QStringLiteral("Shoot"), 0, false, kLink)});
    ProjectsSectionModel& model = h.model();
    model.viewAppeared();
    model.publishManagedProjectReport();
    // The rate-limit kind has its own message. Since no link was created, the alert carries no
    // unrecorded link and no dialog shows.
    h.publishing.publishDone(std::unexpected(ProjectPublishError::of(ProjectPublishError::Kind::rateLimited)));
    EXPECT_FALSE(model.publishInFlight());
    ASSERT_TRUE(model.reportAlert().has_value());
    EXPECT_EQ(model.reportAlert()->title, QStringLiteral("Publish failed"));
    EXPECT_EQ(model.reportAlert()->message, QStringLiteral("Too many publishes — try again in a minute"));
    EXPECT_FALSE(model.reportAlert()->unrecordedLink.has_value());
    EXPECT_TRUE(h.prompts.linkDialogs.isEmpty());
    model.dismissReportAlert();

    model.requestUnpublish();
    model.answerUnpublish(UnpublishChoice::unpublish);
    EXPECT_TRUE(model.linkOperationInFlight());
    // A failed revoke keeps the stored link, the published state and the manage/unpublish actions.
    h.publishing.revokeDone(std::unexpected(ProjectPublishError::of(ProjectPublishError::Kind::linkNotFound)));
    EXPECT_FALSE(model.linkOperationInFlight());
    EXPECT_EQ(model.reportAlert()->title, QStringLiteral("Unpublish failed"));
    EXPECT_EQ(model.reportAlert()->message, QStringLiteral("Link not found on the server"));
    EXPECT_EQ(h.onDisk().at(0).publishedURL, kLink);
    EXPECT_TRUE(model.showsPublished(h.at(0)));
    EXPECT_TRUE(model.manageAndUnpublishEnabled());

    // Revoked, but the cleared link cannot be saved: the project keeps it.
    model.requestUnpublish();
    model.answerUnpublish(UnpublishChoice::deleteFromCloud);
    // Write failure is switched on after the revoke starts, because the cleared link is only saved
    // when the revoke completes. An empty result means success.
    h.failWrites = true;
    h.publishing.revokeDone({});
    EXPECT_EQ(model.reportAlert()->title, QStringLiteral("Unpublish failed"));
    EXPECT_TRUE(model.reportAlert()->message.contains(QStringLiteral("no space")));
    EXPECT_EQ(h.at(0).publishedURL, kLink);
}

TEST(ProjectsSection, TheUnpublishQuestionsAnswersAndTheLinkRowDuringAnUnpublish) {
    ProjectsSectionHarness h({project(QStringLiteral("Shoot"), 0, false, kLink)});
    ProjectsSectionModel& model = h.model();
    model.viewAppeared();

    model.requestUnpublish();
    ASSERT_TRUE(model.unpublishProject().has_value());
    // Cancelling closes the question and sends nothing.
    model.answerUnpublish(UnpublishChoice::cancel);
    EXPECT_FALSE(model.unpublishProject().has_value());
    EXPECT_TRUE(h.publishing.calls.isEmpty());

    model.requestUnpublish();
    model.answerUnpublish(UnpublishChoice::deleteFromCloud);
    ASSERT_EQ(h.publishing.calls.size(), 1);
    EXPECT_EQ(h.publishing.calls[0].kind, QStringLiteral("revoke"));
    // `deleteFromCloud` asks for a purge; plain `unpublish` below does not.
    EXPECT_TRUE(h.publishing.calls[0].purge);
    h.publishing.revokeDone(std::unexpected(ProjectPublishError::failed(QStringLiteral("4"))));
    // Dismissed so the later checks show that a successful unpublish raises no alert.
    model.dismissReportAlert();

    model.requestUnpublish();
    model.answerUnpublish(UnpublishChoice::unpublish);
    ASSERT_EQ(h.publishing.calls.size(), 2);
    EXPECT_FALSE(h.publishing.calls[1].purge);
    // The revoke carries the project as stored, with its link.
    EXPECT_EQ(h.publishing.calls[1].project.publishedURL, kLink);
    // While it runs: "Copy Link" still copies the stored link; nothing else starts.
    EXPECT_TRUE(model.linkActionsEnabled());
    EXPECT_FALSE(model.manageAndUnpublishEnabled());
    EXPECT_FALSE(model.managementEnabled());
    // Copying reads the stored link and works while the revoke runs; publish, export and a direct
    // unpublish are ignored.
    model.copyManagedLink();
    EXPECT_EQ(h.prompts.copied, QStringList{kLink});
    model.publishManagedProjectReport();
    model.exportManagedProjectReport();
    model.unpublish(h.at(0), true);
    EXPECT_EQ(h.publishing.calls.size(), 2);
    EXPECT_TRUE(h.exported.isEmpty());
    // Success clears the stored link, which also disables the link actions and the published
    // state.
    h.publishing.revokeDone({});
    EXPECT_FALSE(model.linkOperationInFlight());
    EXPECT_FALSE(h.onDisk().at(0).publishedURL.has_value());
    EXPECT_FALSE(model.linkActionsEnabled());
    EXPECT_FALSE(model.showsPublished(h.at(0)));
    EXPECT_FALSE(model.reportAlert().has_value());
}

TEST(ProjectsSection, SwitchingPublishingOffClosesTheLinkSheetAndTheUnpublishQuestion) {
    ProjectsSectionHarness h({project(QStringLiteral("Shoot"), 0, false, kLink)});
    ProjectsSectionModel& model = h.model();
    model.viewAppeared();
    model.manageLink();
    model.requestUnpublish();
    ASSERT_TRUE(model.managedLinkProject().has_value());
    ASSERT_TRUE(model.unpublishProject().has_value());
    // Setting the switch to on while it is already on leaves the open link sheet as it is.
    h.defaults.setValue(settings::keys::CloudPublishEnabled, true);
    EXPECT_TRUE(model.managedLinkProject().has_value()) << "turning it on changes nothing";
    // Switching off closes both the link sheet and the unpublish question.
    h.defaults.setValue(settings::keys::CloudPublishEnabled, false);
    EXPECT_FALSE(model.managedLinkProject().has_value());
    EXPECT_FALSE(model.unpublishProject().has_value());
    // Switched off, nothing publishes or unpublishes.
    model.publishManagedProjectReport();
    model.unpublish(h.at(0), false);
    EXPECT_TRUE(h.prompts.confirmations.isEmpty());
    EXPECT_TRUE(h.publishing.calls.isEmpty());
}

// A publish whose link cannot be stored: the alert keeps the publishing error's text, shows the link, and the link
// can still be copied or revoked.
TEST(ProjectsSection, ALinkThatCouldNotBeStoredIsShownAndCanBeRevoked) {
    ProjectsSectionHarness h({project(QStringLiteral("Shoot"))});
    ProjectsSectionModel& model = h.model();
    model.viewAppeared();
    model.publishManagedProjectReport();
    // Writes fail only once the publish result arrives, since the link is saved at completion.
    h.failWrites = true;
    h.publishing.publishDone(PublishedProjectLink{QUrl(kLink), false});
    EXPECT_FALSE(model.publishInFlight());
    EXPECT_TRUE(h.prompts.linkDialogs.isEmpty());
    ASSERT_TRUE(model.reportAlert().has_value());
    EXPECT_EQ(model.reportAlert()->title, QStringLiteral("Publish failed"));
    // The alert keeps the store's error number and adds the link, which is kept as
    // `unrecordedLink` for copy and revoke.
    EXPECT_EQ(model.reportAlert()->message, QStringLiteral("Publish failed (28)\n") + kLink);
    EXPECT_EQ(model.reportAlert()->unrecordedLink, kLink);
    EXPECT_FALSE(h.at(0).publishedURL.has_value());

    // Copying the alert's link also dismisses the alert.
    model.copyAlertLink();
    EXPECT_EQ(h.prompts.copied, QStringList{kLink});
    EXPECT_FALSE(model.reportAlert().has_value());

    // The project deleted meanwhile.
    h.failWrites = false;
    model.publishManagedProjectReport();
    const QUuid id = h.at(0).id;
    // The project is removed while the publish is in flight, so storing the link fails with
    // `project_not_found` and the link again goes to the alert.
    ASSERT_TRUE(h.projects->remove(id));
    h.publishing.publishDone(PublishedProjectLink{QUrl(kLink), false});
    EXPECT_EQ(model.reportAlert()->message, QStringLiteral("Publish failed (project_not_found)\n") + kLink);
    // Revokes by the alert's link (call kind "revokeLink") without purge, and counts as a link
    // operation in flight.
    model.revokeAlertLink();
    ASSERT_EQ(h.publishing.calls.last().kind, QStringLiteral("revokeLink"));
    EXPECT_EQ(h.publishing.calls.last().link, kLink);
    EXPECT_FALSE(h.publishing.calls.last().purge);
    EXPECT_TRUE(model.linkOperationInFlight());
    // A failed revoke replaces the alert with an unpublish alert that no longer carries the link.
    h.publishing.revokeDone(std::unexpected(ProjectPublishError::failed(QStringLiteral("7"))));
    EXPECT_FALSE(model.linkOperationInFlight());
    EXPECT_EQ(model.reportAlert()->title, QStringLiteral("Unpublish failed"));
    EXPECT_FALSE(model.reportAlert()->unrecordedLink.has_value());
}

TEST(ProjectsSection, ALinkTheProjectStillRecordsLosesNothingAndTheAlertStaysPlain) {
    ProjectsSectionHarness h({project(QStringLiteral("Shoot"), 0, false, kLink)});
    ProjectsSectionModel& model = h.model();
    model.viewAppeared();
    model.publishManagedProjectReport();
    h.failWrites = true;
    // The project already stores the same link, so nothing is lost when the write fails, and the
    // alert adds no link.
    h.publishing.publishDone(PublishedProjectLink{QUrl(kLink), false});
    ASSERT_TRUE(model.reportAlert().has_value());
    EXPECT_EQ(model.reportAlert()->message, QStringLiteral("Publish failed (28)"));
    EXPECT_FALSE(model.reportAlert()->unrecordedLink.has_value());
}

TEST(ProjectsSection, ErrorsThatAreNoPublishingErrorsBecomeNumberedFailures) {
    // A store error becomes a failure named by its number. The three bridge errors shown map to
    // "0", "1" and "2", and an empty-name selection error maps to "0".
    EXPECT_EQ(publishErrorOf(ProjectStoreError{QStringLiteral("x"), 28}), ProjectPublishError::failed("28"));
    EXPECT_EQ(publishErrorOf(BridgeClientError::bridgeFailure("engine_error", "m")), ProjectPublishError::failed("0"));
    EXPECT_EQ(publishErrorOf(BridgeClientError::invalidPayload("t")), ProjectPublishError::failed("1"));
    EXPECT_EQ(publishErrorOf(BridgeClientError::contextCreateFailed()), ProjectPublishError::failed("2"));
    EXPECT_EQ(publishErrorOf(ProjectSelectionError::emptyName()), ProjectPublishError::failed("0"));
}

}  // namespace
}  // namespace quivane::app
