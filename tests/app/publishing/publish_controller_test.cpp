// The publishing operations with stand-ins that count what they were asked for: bridge contexts, probes and requests.
#include "app/publishing/publish_controller.hpp"

#include "app/settings/defaults_keys.hpp"
#include "tests/app/support/fake_bridge.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_owner_credential.hpp"
#include "tests/app/support/fake_publish_client.hpp"
#include "tests/app/support/pool_work.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/app/support/publish_values.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace quivane::app {
namespace {

using testing::kLink;
using testing::kToken;

using Kind = ProjectPublishError::Kind;

// Service address handed to the controller; the link-form test expects a stored link on another
// host, or one whose token is too short, to fail with invalid_url before any request.
const PublishServiceAddress kAddress{QStringLiteral("https"), QStringLiteral("publish.example"), -1,
                                     QStringLiteral("/v1/publish")};

// Builds one run's report JSON with a single three-byte clip named after the run, so the probe can
// key its metadata by "<runId>.MOV"; startedAt is 100 for run-early and 200 otherwise, which the
// publish test relies on when it finds run-early first in the document although it was listed
// last.
std::string reportDocument(const std::string& runId, std::int64_t startedAt) {
    ReportData r;
    r.run.id = runId;
    r.run.startedAt = startedAt;
    r.run.status = "completed";
    ReportFile f;
    f.relPath = runId + ".MOV";
    f.size = 3;
    f.xxh64 = "0123456789abcdef";
    r.files = {f};
    return r.toJson().dump();
}

// Pumps the Qt event loop for up to ten seconds until the completion fills the slot, because the
// controller's callbacks arrive through that loop; it aborts on timeout since continuing would
// dereference an empty optional.
template <class T>
T waitFor(std::optional<T>& slot) {
    if (!QTest::qWaitFor([&] { return slot.has_value(); }, 10000)) {
        ADD_FAILURE() << "no completion";
        std::abort();
    }
    return std::move(*slot);
}

class PublishController : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-publish-controller"};
    test::FakeDefaultsStore defaults;
    test::FakeOwnerCredential credential;
    test::FakePublishClient client;
    // The bridge factory and probe run on a worker thread, so these counters are atomic.
    std::atomic<int> contexts = 0;
    std::atomic<int> probes = 0;
    std::vector<std::string> probed;  // written on the worker, read after its result arrived
    // Runs inside the bridge factory before the bridge exists; a test can replace it to hold the
    // worker in the middle of assembly.
    std::function<void()> beforeAssembly = [] {};
    std::unique_ptr<ProjectPublishController> controller;

    // An empty catalog file is written and publishing is switched on, so each test starts from a
    // working setup and switches off only what it checks.
    void SetUp() override {
        quivane::test::write_file(temp / "catalog.sqlite3", "");
        defaults.setValue(QString(settings::keys::CloudPublishEnabled), true);
        ProjectPublishController::PublishServices services;
        // Each call counts one context and answers report lookups by run id: run-gone fails as an
        // engine error with no rows, run-broken fails as an invalid payload, and every other id
        // yields a report.
        services.bridgeFactory = [this]() -> BridgeResult<std::shared_ptr<BridgeOperations>> {
            ++contexts;
            beforeAssembly();
            auto bridge = std::make_shared<quivane::test::FakeBridge>();
            bridge->on.reportDataDocument.answers([](const std::string& runId) -> BridgeResult<std::string> {
                if (runId == "run-gone") {
                    return std::unexpected(BridgeClientError::bridgeFailure("engine_error", "Query returned no rows"));
                }
                if (runId == "run-broken") return std::unexpected(BridgeClientError::invalidPayload("bad report"));
                return reportDocument(runId, runId == "run-early" ? 100 : 200);
            });
            return std::shared_ptr<BridgeOperations>(bridge);
        };
        services.catalogFile = QString::fromStdString((temp / "catalog.sqlite3").string());
        // Records each probed run id in order; only run-early gets a codec, so every other run's
        // clip metadata comes back empty and appears as null in the published document.
        services.probe = [this](const ReportData& report) -> std::optional<ReportVideoFormatSummary> {
            ++probes;
            probed.push_back(report.run.id);
            if (report.run.id != "run-early") return std::nullopt;
            ReportVideoFormatSummary summary;
            summary.fileMetadataByRelPath["run-early.MOV"].codec = "ProRes";
            return summary;
        };
        services.companyName = [] { return std::optional<QString>(QStringLiteral("Acme")); };
        services.zone = [] { return QTimeZone::utc(); };
        controller = std::make_unique<ProjectPublishController>(defaults, credential, client, kAddress, services);
    }

    // By default the project carries kLink, the stored link the link operations need; pass
    // std::nullopt for a project with no link.
    QuivaneProject project(QStringList runIds = {}, std::optional<QString> link = kLink) {
        QuivaneProject p;
        p.id = QUuid::createUuid();
        p.name = QStringLiteral("Shoot");
        p.runIds = std::move(runIds);
        p.publishedURL = std::move(link);
        return p;
    }

    // Starts a publish and blocks on the event loop until its completion arrives.
    std::expected<PublishOutcome, PublishFailure> publish(const QuivaneProject& p) {
        std::optional<std::expected<PublishOutcome, PublishFailure>> result;
        controller->publish(p, [&](auto r) { result = std::move(r); });
        return waitFor(result);
    }
    // Generic form of publish for operations whose completion carries std::expected of T; start
    // receives the completion to pass on.
    template <class T, class Start>
    std::expected<T, ProjectPublishError> run(Start start) {
        std::optional<std::expected<T, ProjectPublishError>> result;
        start([&](std::expected<T, ProjectPublishError> r) { result = std::move(r); });
        return waitFor(result);
    }
    // Every link operation on `p`, each with its outcome.
    std::vector<std::expected<void, ProjectPublishError>> linkOperations(const QuivaneProject& p) {
        // Always runs revoke, fetchSettings and updateSettings in that order; the two settings
        // results are reduced to void so all three outcomes can be checked alike.
        std::vector<std::expected<void, ProjectPublishError>> outcomes;
        const auto asVoid = [](auto r) -> std::expected<void, ProjectPublishError> {
            if (r) return {};
            return std::unexpected(r.error());
        };
        outcomes.push_back(run<void>([&](auto done) { controller->revoke(p, false, done); }));
        outcomes.push_back(asVoid(run<PublishLinkSettings>([&](auto done) { controller->fetchSettings(p, done); })));
        outcomes.push_back(asVoid(run<PublishLinkSettings>(
            [&](auto done) { controller->updateSettings(p, PublishLinkSettingsUpdate{}, done); })));
        return outcomes;
    }
    // Yields nullptr both on success and when the failure holds some other alternative, such as a
    // BridgeClientError.
    static const ProjectPublishError* publishError(const std::expected<PublishOutcome, PublishFailure>& r) {
        return r ? nullptr : std::get_if<ProjectPublishError>(&r.error().error);
    }
};

// run-gone's lookup fails as missing from the catalog and is dropped, while run-late and run-early
// are each assembled and probed once; a single context serves all three lookups.
TEST_F(PublishController, PublishesTheAssembledRunsWithTheirMediaFacts) {
    client.standing = QUrl(kLink);
    auto outcome = publish(project({"run-late", "run-gone", "run-early"}));
    ASSERT_TRUE(outcome) << outcome.error().description().toStdString();
    EXPECT_EQ(outcome->url, QUrl(kLink));
    EXPECT_FALSE(outcome->omittedClipDetails);
    EXPECT_EQ(contexts, 1);
    EXPECT_EQ(probed, (std::vector<std::string>{"run-late", "run-early"})) << "each assembled run once, in order";

    ASSERT_EQ(client.exchanges.size(), 1);
    EXPECT_EQ(client.exchanges[0].key, *credential.key);
    const Json document = Json::parse(client.exchanges[0].document.toStdString());
    ASSERT_EQ(document.at("runs").size(), 2u) << "the run the catalog no longer holds is left out";
    EXPECT_EQ(document.at("runs")[0].at("id"), "run-early");
    EXPECT_EQ(document.at("runs")[0].at("clips")[0].at("meta").at("codec"), "ProRes");
    EXPECT_TRUE(document.at("runs")[1].at("clips")[0].at("meta").is_null());
    EXPECT_EQ(document.at("project").at("info").at("companyName"), "Acme");
}

// With publishing off, publish, the three link operations and revokeLink must all fail as
// unavailable without creating a context, reading the credential or sending anything.
TEST_F(PublishController, SwitchedOffEveryOperationFailsBeforeAnyContextOrRequest) {
    defaults.setValue(QString(settings::keys::CloudPublishEnabled), false);
    auto outcome = publish(project({"run-late"}));
    ASSERT_NE(publishError(outcome), nullptr);
    EXPECT_EQ(*publishError(outcome), ProjectPublishError::of(Kind::unavailable));
    for (const auto& r : linkOperations(project())) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ProjectPublishError::of(Kind::unavailable));
    }
    auto revoked = run<void>([&](auto done) { controller->revokeLink(kLink, true, done); });
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error(), ProjectPublishError::of(Kind::unavailable));
    EXPECT_EQ(contexts, 0);
    EXPECT_EQ(credential.reads, 0);
    EXPECT_TRUE(client.exchanges.isEmpty());
}

// The hook blocks the worker until the setting has been switched off, so the controller must check
// the setting again after assembly; contexts equal to 1 shows assembly really began before the
// request was refused.
TEST_F(PublishController, SwitchedOffWhileAssemblingSendsNothing) {
    std::promise<void> switchedOff;
    std::shared_future<void> released = switchedOff.get_future().share();
    std::atomic<bool> assembling = false;
    beforeAssembly = [&, released] {
        assembling = true;
        released.wait();
    };
    std::optional<std::expected<PublishOutcome, PublishFailure>> result;
    controller->publish(project({"run-late"}), [&](auto r) { result = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return assembling.load(); }, 10000));
    defaults.setValue(QString(settings::keys::CloudPublishEnabled), false);
    switchedOff.set_value();
    auto outcome = waitFor(result);
    ASSERT_NE(publishError(outcome), nullptr);
    EXPECT_EQ(*publishError(outcome), ProjectPublishError::of(Kind::unavailable));
    EXPECT_EQ(contexts, 1);
    EXPECT_TRUE(client.exchanges.isEmpty());
}

// With the credential's key reset, every operation fails with the full explanatory message and no
// context is ever opened.
TEST_F(PublishController, WithoutAKeyNothingStarts) {
    credential.key.reset();
    auto outcome = publish(project({"run-late"}));
    ASSERT_NE(publishError(outcome), nullptr);
    const QString explained = QStringLiteral(
        "The publishing key file /nonexistent/Quivane/publish-key was not found. Put your key on its first line and "
        "make it readable only by you (chmod 600).");
    EXPECT_EQ(*publishError(outcome), ProjectPublishError::noCredential(explained));
    EXPECT_EQ(publishError(outcome)->code, QStringLiteral("no_credential"));
    // The alert says which file, what is wrong and what to do, not only a code.
    EXPECT_EQ(outcome.error().description(), explained);
    for (const auto& r : linkOperations(project())) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ProjectPublishError::noCredential(explained));
    }
    EXPECT_EQ(contexts, 0);
    EXPECT_TRUE(client.exchanges.isEmpty());
}

// No stored link gives linkNotFound; a link on another host or with too short a token gives
// invalid_url; none of the cases reaches the client.
TEST_F(PublishController, ALinkOperationNeedsAStoredLinkOfTheServicesForm) {
    const std::pair<std::optional<QString>, ProjectPublishError> cases[] = {
        {std::nullopt, ProjectPublishError::of(Kind::linkNotFound)},
        {QStringLiteral("https://elsewhere.example/r/") + kToken, ProjectPublishError::failed("invalid_url")},
        {QStringLiteral("https://publish.example/r/short"), ProjectPublishError::failed("invalid_url")},
    };
    for (const auto& [link, error] : cases) {
        for (const auto& r : linkOperations(project({}, link))) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), error) << link.value_or("no link").toStdString();
        }
    }
    EXPECT_EQ(linkOperations(project({}, std::nullopt))[0].error().errorDescription(),
              QStringLiteral("Link not found on the server"));
    EXPECT_TRUE(client.exchanges.isEmpty());
}

// With the client's standing answer set to std::monostate both revokes succeed; the exchanges show
// the token taken from the stored link, the credential's key and each purge flag in call order.
TEST_F(PublishController, LinkOperationsCarryTheTokenAndKey) {
    client.standing = std::monostate{};
    ASSERT_TRUE(run<void>([&](auto done) { controller->revoke(project(), true, done); }));
    ASSERT_TRUE(run<void>([&](auto done) { controller->revoke(project(), false, done); }));
    ASSERT_EQ(client.exchanges.size(), 2);
    EXPECT_EQ(client.exchanges[0].token, kToken);
    EXPECT_EQ(client.exchanges[0].key, *credential.key);
    EXPECT_TRUE(client.exchanges[0].purge);
    EXPECT_FALSE(client.exchanges[1].purge);

    // A standing error from the client comes back to the caller unchanged.
    client.standing = ProjectPublishError::of(Kind::rateLimited);
    auto failed = run<PublishLinkSettings>([&](auto done) { controller->fetchSettings(project(), done); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ProjectPublishError::of(Kind::rateLimited));
}

// run-broken's invalid payload ends the publish with that bridge error as is; probing happens only
// after every run was assembled, so nothing is probed and nothing is sent.
TEST_F(PublishController, AnAssemblyErrorEndsThePublishUnchanged) {
    auto outcome = publish(project({"run-late", "run-broken"}));
    ASSERT_FALSE(outcome);
    const auto* bridge = std::get_if<BridgeClientError>(&outcome.error().error);
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(*bridge, BridgeClientError::invalidPayload("bad report"));
    EXPECT_TRUE(client.exchanges.isEmpty());
    EXPECT_EQ(probes, 0) << "nothing is probed once the assembly failed";
}

// Both operations are started and the controller is destroyed at once; after the pool work has
// been handed back, neither completion may have run.
TEST_F(PublishController, NoCompletionReachesAControllerThatIsGone) {
    client.standing = QUrl(kLink);
    bool called = false;
    controller->publish(project({"run-late"}), [&](auto) { called = true; });
    controller->revoke(project(), false, [&](auto) { called = true; });
    controller.reset();
    ASSERT_TRUE(quivane::app::test::awaitPoolWorkHandedBack());
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quivane::app
