// The Projects section's publishing actions over the real publish controller and HTTP client, against a loopback
// server standing in for the service, with the real project store in a temporary folder.
#include "app/publishing/publish_client.hpp"
#include "app/publishing/controller_publishing.hpp"
#include "app/publishing/publish_controller.hpp"
#include "tests/app/publishing/projects_section_support.hpp"
#include "tests/app/support/fake_owner_credential.hpp"
#include "tests/app/support/loopback_http_server.hpp"
#include "tests/support/env_var.hpp"
#include "tests/app/support/publish_values.hpp"

#include <QTest>

#include <filesystem>

namespace quivane::app {
namespace {

using testing::kToken;

using test::LoopbackHttpServer;
using test::ScriptedReply;
using LinkChoice = ProjectsSectionPrompts::LinkChoice;

// Token of the link the project starts with when `start(true)` is used; each unpublish of that
// stored link must put this token in the DELETE path "/v1/publish/<token>".
const QString kOldToken = QStringLiteral("OldOldGhIjKlMnOpQr_-09");

// Members are destroyed in reverse order, so `model` goes first, then `publishing`, `controller`
// and `client`. That order matters because the model holds a raw pointer to `publishing` and each
// later object refers to the one built before it.
class ProjectsSectionPublishing : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-projects-section-e2e"};
    // Both XDG folders point inside the temporary folder, so the real project store and settings
    // write there.
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    quivane::test::ScopedEnv config{"XDG_CONFIG_HOME", (temp / "config").string()};
    LoopbackHttpServer server;
    test::FakeOwnerCredential credential;
    std::unique_ptr<test::ProjectsSectionHarness> h;
    std::unique_ptr<NetworkPublishClient> client;
    std::unique_ptr<ProjectPublishController> controller;
    std::unique_ptr<ControllerPublishing> publishing;
    std::unique_ptr<ProjectsSectionModel> model;

    PublishServiceAddress address() const {
        return {QStringLiteral("http"), QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/v1/publish")};
    }
    // Builds "<server url>/r/<token>". The scripted replies and the stored links both come from
    // it, so a stored link compares equal to the one the server returned.
    QString link(const QString& token) const { return server.url(QStringLiteral("/r/") + token).toString(); }

    // One saved project, published at the old link when `published`.
    void start(bool published) {
        // An ASSERT in a void helper only returns from `start`, so a test continues with `model`
        // still null if the server is not ready.
        ASSERT_TRUE(server.ready());
        // The folder must exist before its path is stored as the VolumesRoot setting below.
        std::filesystem::create_directories(temp / "volumes");
        const QuivaneProject shoot =
            test::project(QStringLiteral("Shoot"), 1, false, published ? link(kOldToken) : QString());
        h = std::make_unique<test::ProjectsSectionHarness>(QList<QuivaneProject>{shoot});
        h->defaults.stored.insert(settings::keys::VolumesRoot, QString::fromStdString((temp / "volumes").string()));
        client = std::make_unique<NetworkPublishClient>(address());
        // Created after `client` and before `publishing`, because each takes a reference to the
        // object built just before it.
        controller = std::make_unique<ProjectPublishController>(h->defaults, credential, *client, address());
        publishing = std::make_unique<ControllerPublishing>(*controller, address());
        ProjectsSectionServices services = h->services();
        services.publishing = publishing.get();
        model = std::make_unique<ProjectsSectionModel>(std::move(services));
        // Picks the managed project, which is the one every publish and unpublish action below
        // works on.
        model->viewAppeared();
    }

    // Replies arrive asynchronously, so request counts and disk state are only checked after this
    // has run the event loop until neither a publish nor a link operation is in flight, or 60 s
    // have passed.
    void waitUntilIdle() {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !model->publishInFlight() && !model->linkOperationInFlight(); }, 60000));
    }
};

TEST_F(ProjectsSectionPublishing, PublishPostsOnceAndStoresTheLinkBeforeTheDialogShows) {
    start(true);
    // A single 200 reply whose JSON "url" is the new link; a second request would find no scripted
    // reply.
    server.script(ScriptedReply::answer(200, QByteArray(R"({"url":")") + link(kToken).toUtf8() + "\"}"));
    std::optional<QString> storedWhileShown;
    // Runs while the link dialog is open and reads the file on disk, showing that the link was
    // stored before the dialog appeared.
    h->prompts.whileLinkShows = [&] { storedWhileShown = h->onDisk().at(0).publishedURL; };
    model->publishManagedProjectReport();
    // The confirmation is asked synchronously, before any request is sent.
    ASSERT_EQ(h->prompts.confirmations.size(), 1);
    EXPECT_TRUE(h->prompts.confirmations[0].contains(QStringLiteral(" to 127.0.0.1 and ")));
    waitUntilIdle();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].path, "/v1/publish");
    ASSERT_EQ(h->prompts.linkDialogs, QStringList{link(kToken)});
    EXPECT_EQ(storedWhileShown, link(kToken));
    EXPECT_FALSE(model->reportAlert().has_value());
}

TEST_F(ProjectsSectionPublishing, CancelSendsNothing) {
    start(false);
    // Refused here while the server has no reply scripted, so any request would show up in the
    // count below.
    h->prompts.confirmAnswer = false;
    model->publishManagedProjectReport();
    EXPECT_FALSE(model->publishInFlight());
    EXPECT_FALSE(h->onDisk().at(0).publishedURL.has_value());

    // A publish confirmed after it: the one request the server sees is that one's.
    server.script(ScriptedReply::answer(200, QByteArray(R"({"url":")") + link(kToken).toUtf8() + "\"}"));
    h->prompts.confirmAnswer = true;
    model->publishManagedProjectReport();
    waitUntilIdle();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(h->onDisk().at(0).publishedURL, link(kToken));
}

TEST_F(ProjectsSectionPublishing, UnpublishRevokesWithOrWithoutPurgeAndCancelSendsNothing) {
    start(true);
    // Two 204 replies are scripted, but the cancelled unpublish uses none, so the first one
    // answers the purge request.
    server.script({ScriptedReply::answer(204), ScriptedReply::answer(204)});
    model->requestUnpublish();
    model->answerUnpublish(UnpublishChoice::cancel);
    EXPECT_FALSE(model->linkOperationInFlight());
    // The later unpublish below is the one request the server sees: the cancelled one sent nothing.

    model->requestUnpublish();
    model->answerUnpublish(UnpublishChoice::deleteFromCloud);
    waitUntilIdle();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, "DELETE");
    EXPECT_EQ(server.requests()[0].path, "/v1/publish/" + kOldToken.toUtf8());
    // `deleteFromCloud` adds "purge=1"; the plain unpublish at the end sends no query.
    EXPECT_EQ(server.requests()[0].query, "purge=1");
    EXPECT_FALSE(h->onDisk().at(0).publishedURL.has_value());

    // Published again by hand, then unpublished keeping the data.
    ASSERT_TRUE(h->projects->store().updatePublishedURL(h->at(0).id, link(kOldToken)));
    // The direct call skips the question; `false` gives a revoke without purge.
    model->unpublish(h->projects->store().projects().at(0), false);
    waitUntilIdle();
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].method, "DELETE");
    EXPECT_EQ(server.requests()[1].query, "");
    EXPECT_FALSE(model->reportAlert().has_value());
}

TEST_F(ProjectsSectionPublishing, FailuresLeaveTheProjectPublished) {
    start(true);
    // The first 500 has a JSON error body, which appears after the status as "500: boom". The
    // second has no body, so the unpublish alert shows only "500", still under "Publish failed".
    server.script({ScriptedReply::answer(500, R"({"error":"boom"})"), ScriptedReply::answer(500)});
    model->publishManagedProjectReport();
    waitUntilIdle();
    ASSERT_TRUE(model->reportAlert().has_value());
    EXPECT_EQ(model->reportAlert()->title, QStringLiteral("Publish failed"));
    EXPECT_EQ(model->reportAlert()->message, QStringLiteral("Publish failed (500: boom)"));
    EXPECT_TRUE(h->prompts.linkDialogs.isEmpty());

    model->requestUnpublish();
    model->answerUnpublish(UnpublishChoice::unpublish);
    waitUntilIdle();
    EXPECT_EQ(model->reportAlert()->title, QStringLiteral("Unpublish failed"));
    EXPECT_EQ(model->reportAlert()->message, QStringLiteral("Publish failed (500)"));
    EXPECT_EQ(server.requests().size(), 2);
    // Neither failure touches the stored link, so the project still shows as published.
    EXPECT_EQ(h->onDisk().at(0).publishedURL, link(kOldToken));
    EXPECT_TRUE(model->showsPublished(h->at(0)));
}

// projects.json cannot be written after the service has made the link: the alert shows it, and "Revoke Link"
// revokes exactly that link.
TEST_F(ProjectsSectionPublishing, ALinkThatCannotBeStoredIsRevokedByItsToken) {
    start(false);
    server.script({ScriptedReply::answer(200, QByteArray(R"({"url":")") + link(kToken).toUtf8() + "\"}"),
                   ScriptedReply::answer(204)});
    // The server creates the link, but saving it to projects.json then fails.
    h->failWrites = true;
    model->publishManagedProjectReport();
    waitUntilIdle();
    ASSERT_TRUE(model->reportAlert().has_value());
    // The store's error number in parentheses, then the unsaved link on its own line, so the user
    // can still see it.
    EXPECT_EQ(model->reportAlert()->message, QStringLiteral("Publish failed (28)\n") + link(kToken));
    EXPECT_FALSE(h->onDisk().at(0).publishedURL.has_value());

    // Revokes the link held in the alert, not a stored one: the DELETE uses `kToken`, the project
    // has no stored link, and no purge query is sent.
    model->revokeAlertLink();
    waitUntilIdle();
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].method, "DELETE");
    EXPECT_EQ(server.requests()[1].path, "/v1/publish/" + kToken.toUtf8());
    EXPECT_EQ(server.requests()[1].query, "");
    EXPECT_FALSE(model->reportAlert().has_value()) << "a revoke that succeeded shows nothing";
}

}  // namespace
}  // namespace quivane::app
