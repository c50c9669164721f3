// Publishing over the real bridge and the real HTTP client, against a loopback server standing in for the service:
// one small card copied into a temporary destination, a project of that run and an unknown one, and a link that
// cannot be stored in its project but can still be revoked.
#include "app/publishing/publish_controller.hpp"

#include "app/platform/application_folders.hpp"
#include "app/publishing/published_link_recording.hpp"
#include "app/settings/defaults_keys.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_owner_credential.hpp"
#include "tests/app/support/folder_ingest.hpp"
#include "tests/app/support/jpeg_image.hpp"
#include "tests/app/support/loopback_http_server.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/app/support/publish_values.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace quivane::app {
namespace {

using testing::kToken;

namespace fs = std::filesystem;
using test::LoopbackHttpServer;
using test::ScriptedReply;

// Each test gets its own temporary tree, and members are built in declaration order, so `temp` has
// to come first because every path and setting below is derived from it.
class PublishEndToEnd : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-publish-e2e"};
    // The data and config homes point inside the temporary tree, so paths resolved from these
    // variables stay inside this test's own folder.
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    quivane::test::ScopedEnv config{"XDG_CONFIG_HOME", (temp / "config").string()};
    fs::path source = temp / "shoot" / "A001";
    fs::path destination = temp / "backup" / "Shoot";
    // The volumes root is set to a folder under the temporary tree; SetUp creates that folder
    // before any test runs.
    test::FakeDefaultsStore defaults{
        {{settings::keys::VolumesRoot, QString::fromStdString((temp / "volumes").string())}}};
    test::FakeOwnerCredential credential;
    LoopbackHttpServer server;
    // The client and controller are built in SetUp rather than here, once the server is known to
    // be listening and publishing has been enabled in the defaults.
    std::unique_ptr<NetworkPublishClient> client;
    std::unique_ptr<ProjectPublishController> controller;

    // Plain HTTP to the loopback server on its own port; the first test checks that the POST goes
    // to this path, and the revoke test checks that DELETE goes to this path plus "/" and the
    // token.
    PublishServiceAddress address() const {
        return {QStringLiteral("http"), QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/v1/publish")};
    }
    // The URL the scripted reply hands back: the server's own address at /r/ followed by kToken. A
    // revoke derives `/v1/publish/<kToken>` from this link, as the third test checks.
    QString link() const { return server.url(QStringLiteral("/r/") + kToken).toString(); }

    void SetUp() override {
        ASSERT_TRUE(server.ready());
        // Two cards, named from i: i=1 gives IMG_0001.JPG from jpegBytes(60) and i=2 gives
        // IMG_0002.JPG from jpegBytes(120). The "000" prefix only yields four digits while i stays
        // below 10.
        for (int i = 1; i <= 2; ++i) {
            quivane::test::write_file(source / "DCIM" / ("IMG_000" + std::to_string(i) + ".JPG"),
                                      app::test::jpegBytes(60 * i));
        }
        fs::create_directories(temp / "volumes");
        fs::create_directories(destination);
        // Publishing is switched on before the controller is made from these defaults.
        defaults.setValue(QString(settings::keys::CloudPublishEnabled), true);
        client = std::make_unique<NetworkPublishClient>(address());
        controller = std::make_unique<ProjectPublishController>(defaults, credential, *client, address());
    }

    // Turns the controller's callback into a return value by running the Qt event loop through
    // qWaitFor for up to 60 s.
    std::expected<PublishOutcome, PublishFailure> publish(const QuivaneProject& project) {
        std::optional<std::expected<PublishOutcome, PublishFailure>> result;
        controller->publish(project, [&](auto r) { result = std::move(r); });
        // On a timeout the test aborts instead of returning. The callback captures `result` by
        // reference, and leaving the function would let a late answer write into a dead local.
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 60000)) {
            ADD_FAILURE() << "the publish did not end";
            std::abort();
        }
        return std::move(*result);
    }
};

TEST_F(PublishEndToEnd, TheDocumentHoldsTheCopiedRunAndItsFiles) {
    // Copies `source` into `destination` and returns the new run's id. An empty id means no run
    // exists, so there is nothing to publish.
    const std::string runId = testing::ingestFolder(defaults, {"a", "Cam A", "A001", source, destination});
    ASSERT_FALSE(runId.empty());
    // The service's single 200 answer carries link(), and the publish must hand that link back as
    // `outcome->url`.
    server.script(ScriptedReply::answer(200, QByteArray(R"({"url":")") + link().toUtf8() + "\"}"));
    QuivaneProject project;
    project.id = QUuid::createUuid();
    project.name = QStringLiteral("Shoot");
    // One run that the catalog knows and one id it does not know; the sent document should hold
    // only the first.
    project.runIds = {QString::fromStdString(runId), QStringLiteral("run-unknown")};
    // A credit naming a folder under no well-known top folder still goes out by its last component only.
    project.projectInfo.insert(QString(settings::keys::ReportProjectInfoDIT),
                               QStringLiteral("DIT /data/clients/ACME Secret/Day 1"));

    auto outcome = publish(project);
    ASSERT_TRUE(outcome) << outcome.error().description().toStdString();
    EXPECT_EQ(outcome->url.toString(), link());
    EXPECT_FALSE(outcome->omittedClipDetails);

    // One publish makes exactly one POST, carrying the owner credential's key in X-Quivane-Key.
    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/publish");
    EXPECT_EQ(request.header("X-Quivane-Key"), credential.key->toUtf8());
    const Json document = Json::parse(request.body.toStdString());
    ASSERT_EQ(document.at("runs").size(), 1u) << "the unknown run is left out";
    const Json& run = document.at("runs")[0];
    EXPECT_EQ(run.at("id"), runId);
    EXPECT_EQ(run.at("status"), "completed");
    // Both copied files count as verified.
    EXPECT_EQ(run.at("summary").at("verified"), 2);
    std::vector<std::string> paths;
    for (const Json& clip : run.at("clips"))
        paths.push_back(clip.at("relPath"));
    // The clips are sorted because the test does not assert their order, only which paths are
    // present.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG"}));
    // This checks the raw body, not the parsed document, because parsing would turn "\/" back into
    // "/".
    EXPECT_TRUE(request.body.contains(R"(DCIM\/IMG_0001.JPG)")) << "slashes are written escaped";
    // The credit's path is cut to its last component: "DIT /data/…/Day 1" is sent as "DIT …/Day
    // 1", using U+2026 as the ellipsis.
    EXPECT_EQ(QString::fromStdString(document.at("project").at("info").at("dit").get<std::string>()),
              QStringLiteral("DIT \u2026/Day 1"));
    // None of the dropped folder names may appear anywhere in the raw body.
    EXPECT_FALSE(request.body.contains("ACME")) << request.body.toStdString();
}

TEST_F(PublishEndToEnd, ACatalogReplacedByAFolderFailsWithTheBridgesErrorAndSendsNothing) {
    // Makes a directory at the catalog file's own path, so the catalog can no longer be read as a
    // file.
    const fs::path catalog = platform::engineCatalogFile().toStdString();
    fs::create_directories(catalog);
    QuivaneProject project;
    project.id = QUuid::createUuid();
    project.name = QStringLiteral("Shoot");
    // This run id is never created; the failure has to come before any run is looked up.
    project.runIds = {QStringLiteral("run-a")};
    auto outcome = publish(project);
    ASSERT_FALSE(outcome);
    // The failure must be the bridge's own error, carrying its code, rather than a publishing
    // error.
    const auto* bridge = std::get_if<BridgeClientError>(&outcome.error().error);
    ASSERT_NE(bridge, nullptr) << outcome.error().description().toStdString();
    EXPECT_EQ(bridge->code(), "catalog_unreadable");
    // The failure happens before any HTTP request, so the server saw nothing.
    EXPECT_TRUE(server.requests().isEmpty());
}

// The link of a publish whose project cannot be saved comes back with the error, and can still be revoked.
TEST_F(PublishEndToEnd, ALinkThatCannotBeStoredIsHandedBackAndCanBeRevoked) {
    // The writer lambda reads `failWrites` by reference, so flipping it later changes how the
    // store that the model now owns behaves.
    bool failWrites = false;
    ProjectStore store(QString::fromStdString((temp / "projects").string()),
                       [&](const QByteArray& data, int fd) -> std::expected<void, ProjectStoreError> {
                           if (failWrites) return std::unexpected(ProjectStoreError{QStringLiteral("no space"), 28});
                           // A partial write is reported as an error too, so only a full write of
                           // the data counts as saved.
                           if (::write(fd, data.constData(), static_cast<size_t>(data.size())) != data.size()) {
                               return std::unexpected(ProjectStoreError{QStringLiteral("short write"), 0});
                           }
                           return {};
                       });
    QuivaneProject project;
    project.id = QUuid::createUuid();
    project.name = QStringLiteral("Shoot");
    store.setProjects({project});
    ProjectSelectionModel model(std::move(store), {project}, defaults);
    // The first save succeeds while writes are allowed, which gives a stored baseline to fall back
    // to.
    ASSERT_TRUE(model.saveMutation(model.store().projects()));

    failWrites = true;
    const QUrl published(link());
    // The write fails, yet the recording still carries the link, with a saveFailed error whose
    // description includes the writer's message. Both the model's list and the store's list keep
    // the earlier project, with no link.
    const PublishedLinkRecording recording = recordPublishedLink(model, project.id, published);
    EXPECT_EQ(recording.link, published);
    ASSERT_FALSE(recording.recorded());
    EXPECT_EQ(recording.error->kind, PublishedLinkRecordError::Kind::saveFailed);
    EXPECT_TRUE(recording.error->description().contains(QStringLiteral("no space")));
    EXPECT_FALSE(model.projects()[0].publishedURL.has_value()) << "the earlier list is back";
    EXPECT_FALSE(model.store().projects()[0].publishedURL.has_value());

    // For an id that matches no project, the link is still handed back, this time with
    // projectNotFound.
    const PublishedLinkRecording gone = recordPublishedLink(model, QUuid::createUuid(), published);
    EXPECT_EQ(gone.link, published);
    ASSERT_TRUE(gone.error.has_value());
    EXPECT_EQ(gone.error->kind, PublishedLinkRecordError::Kind::projectNotFound);

    // Two scripted 204 answers, one for each revoke in the loop below.
    server.script({ScriptedReply::answer(204), ScriptedReply::answer(204)});
    for (const bool purge : {false, true}) {
        std::optional<std::expected<void, ProjectPublishError>> revoked;
        // The revoke uses the link from the failed recording: first without purge, which gives an
        // empty query, then with purge, which gives "purge=1".
        controller->revokeLink(recording.link.toString(), purge, [&](auto r) { revoked = r; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return revoked.has_value(); }, 10000));
        EXPECT_TRUE(*revoked) << revoked->error().errorDescription().toStdString();
    }
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].method, "DELETE");
    EXPECT_EQ(server.requests()[0].path, "/v1/publish/" + kToken.toUtf8());
    EXPECT_EQ(server.requests()[0].query, "");
    EXPECT_EQ(server.requests()[1].query, "purge=1");

    // Once writes work again, recording the same link succeeds. The failed attempt left nothing in
    // the way.
    failWrites = false;
    const PublishedLinkRecording stored = recordPublishedLink(model, project.id, published);
    EXPECT_TRUE(stored.recorded());
    EXPECT_EQ(model.projects()[0].publishedURL, link());
}

}  // namespace
}  // namespace quivane::app
