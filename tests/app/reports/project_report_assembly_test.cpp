// The project's report data, one run after another: which failures leave a run out and count it, which end the whole
// assembly; the client of its own (released on every path); and the real bridge over a folder copied into a temporary
// destination.
#include "app/reports/project_report_assembly.hpp"

#include "app/settings/application_bridge.hpp"
#include "app/platform/application_folders.hpp"
#include "app/settings/defaults_keys.hpp"
#include "tests/app/support/fake_bridge.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/folder_ingest.hpp"
#include "tests/app/support/pool_work.hpp"
#include "tests/app/support/jpeg_image.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;

// Builds a report that holds only a run id. Expected and loaded reports are both built this way,
// so comparing them compares run ids and order.
ReportData reportOf(const std::string& runId) {
    ReportData report;
    report.run.id = runId;
    return report;
}

// Uses the code "engine_error", which, together with a message saying "returned no rows", is the
// one pairing the case table below shows being skipped.
BridgeClientError engineError(std::string message) {
    return BridgeClientError::bridgeFailure("engine_error", std::move(message));
}

// A loader answering from a table by run id (an id it does not know loads as a report of that id), recording every
// call.
struct TableLoader {
    // Run ids whose load fails, each mapped to the error handed back unchanged.
    std::map<std::string, BridgeClientError> failures;
    // Every id asked for, in call order, duplicates and failing ids included.
    std::vector<std::string> calls;

    // The returned loader captures this table, so the table must outlive every call to it. It
    // records the id before looking for a failure, so failed loads also appear in calls.
    ReportDataLoader loader() {
        return [this](const std::string& runId) -> BridgeResult<ReportData> {
            calls.push_back(runId);
            if (auto failure = failures.find(runId); failure != failures.end()) return std::unexpected(failure->second);
            return reportOf(runId);
        };
    }
};

// An empty id list gives a default assembly (no reports, zero unavailable) and never calls the
// loader.
TEST(ProjectReportAssembly, NoRunIdsCallsNothing) {
    TableLoader table;
    auto assembly = assembleProjectReport({}, table.loader());
    ASSERT_TRUE(assembly);
    EXPECT_EQ(*assembly, ProjectReportAssembly{});
    EXPECT_TRUE(table.calls.empty());
}

TEST(ProjectReportAssembly, ARunTheCatalogNoLongerHoldsIsCountedAndLeftOut) {
    TableLoader table;
    table.failures.emplace("run-cleared", engineError("catalog operation failed at /c/catalog.sqlite3: Query "
                                                      "returned no rows"));
    // "run-a" is asked for twice and comes back twice. Repeated ids are not merged, and the
    // survivors keep their order around the skipped run.
    auto assembly = assembleProjectReport({"run-a", "run-cleared", "run-a"}, table.loader());
    ASSERT_TRUE(assembly) << assembly.error().description();
    EXPECT_EQ(assembly->reports, (std::vector<ReportData>{reportOf("run-a"), reportOf("run-a")}));
    EXPECT_EQ(assembly->unavailableRunCount, 1);
    EXPECT_EQ(table.calls, (std::vector<std::string>{"run-a", "run-cleared", "run-a"}));
}

// A run is skipped only when the code is exactly "engine_error" (case matters) and the message
// contains "returned no rows" in any case. Every other pairing ends the assembly at that run.
TEST(ProjectReportAssembly, WhichFailuresSkipARunAndWhichEndTheAssembly) {
    struct Case {
        const char* what;
        BridgeClientError error;
        bool skipped;
    };
    const Case cases[] = {
        {"no rows, lower case", engineError("query returned no rows"), true},
        {"no rows, any case", engineError("catalog operation failed at /x: QUERY Returned No Rows"), true},
        {"no rows under another code", BridgeClientError::bridgeFailure("invalid_json", "Query Returned No Rows"),
         false},
        {"the code in another case", BridgeClientError::bridgeFailure("Engine_Error", "query returned no rows"), false},
        {"catalog that cannot be opened",
         engineError("catalog operation failed at /x/catalog.sqlite3: unable to open database file"), false},
        {"catalog without its tables", engineError("catalog operation failed at /x: no such table: ingest_runs"),
         false},
        {"another engine error", engineError("disk I/O error"), false},
        {"undecodable report", BridgeClientError::invalidPayload("Report data was not valid UTF-8"), false},
        {"no context", BridgeClientError::contextCreateFailed(), false},
    };
    // Each case gets a fresh table where only the middle run fails. A skip keeps "run-a" and
    // "run-c", while an ending failure leaves "run-c" never asked for.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableLoader table;
        table.failures.emplace("run-b", c.error);
        auto assembly = assembleProjectReport({"run-a", "run-b", "run-c"}, table.loader());
        if (c.skipped) {
            ASSERT_TRUE(assembly);
            EXPECT_EQ(assembly->reports, (std::vector<ReportData>{reportOf("run-a"), reportOf("run-c")}));
            EXPECT_EQ(assembly->unavailableRunCount, 1);
        } else {
            ASSERT_FALSE(assembly);
            EXPECT_EQ(assembly.error(), c.error) << "the error comes back as the loader gave it";
            EXPECT_EQ(table.calls, (std::vector<std::string>{"run-a", "run-b"})) << "nothing is loaded after it";
        }
    }
}

// ---- the client of its own ----

class ProjectReportAssemblyOwnClient : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-assembly"};
    // Handed out once by factory(), which leaves this pointer null.
    std::shared_ptr<quivane::test::FakeBridge> fake = std::make_shared<quivane::test::FakeBridge>();
    // Expires only when every owner of the fake has let go, which shows the assembly released its
    // client.
    std::weak_ptr<quivane::test::FakeBridge> watch = fake;
    int clientsMade = 0;
    // The catalog file exists because of SetUp; without it the assembly counts every run
    // unavailable and never calls the client (see WithoutACatalogFile…).
    QString catalog = QString::fromStdString((temp / "catalog.sqlite3").string());

    // std::exchange moves the fake out, so the assembly holds the only owner unless a test kept a
    // copy. A second call would hand out null, so tests make a new fake before reusing the
    // factory.
    BridgeClientFactory factory() {
        return [this]() -> BridgeResult<std::shared_ptr<BridgeOperations>> {
            ++clientsMade;
            return std::shared_ptr<BridgeOperations>(std::exchange(fake, nullptr));
        };
    }
    void SetUp() override { quivane::test::write_file(temp / "catalog.sqlite3", ""); }
};

TEST_F(ProjectReportAssemblyOwnClient, LoadsThroughTheClientAndReleasesItOnEveryPath) {
    // The client's failure ends the assembly, and its message comes back as the engine gave it.
    fake->on.reportDataDocument.fails(engineError("unable to open database file"));
    auto failed = assembleProjectReportWithOwnClient({"run-a", "run-b"}, factory(), catalog);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "unable to open database file");
    EXPECT_EQ(clientsMade, 1);
    EXPECT_TRUE(watch.expired()) << "the client is released when the assembly fails";

    // A new fake for the second round, since the first was taken by the factory.
    fake = std::make_shared<quivane::test::FakeBridge>();
    watch = fake;
    // This extra owner keeps the fake alive, so watch can expire only after the reset below.
    auto calls = fake;  // kept to read the calls after the release
    fake->on.reportDataDocument.returns(reportOf("run-a").toJson().dump());
    auto loaded = assembleProjectReportWithOwnClient({"run-a"}, factory(), catalog);
    ASSERT_TRUE(loaded) << loaded.error().description();
    ASSERT_EQ(loaded->reports.size(), 1u);
    EXPECT_EQ(loaded->reports[0].run.id, "run-a");
    EXPECT_EQ(calls->calls("reportDataDocument").size(), 1u);
    calls.reset();
    EXPECT_TRUE(watch.expired()) << "the client is released when the assembly succeeds";
}

// The factory's own error is the assembly's error; no run is loaded.
TEST_F(ProjectReportAssemblyOwnClient, AClientThatCannotBeMadeLoadsNothing) {
    const BridgeClientFactory refusing = [this]() -> BridgeResult<std::shared_ptr<BridgeOperations>> {
        ++clientsMade;
        return std::unexpected(BridgeClientError::contextCreateFailed());
    };
    auto assembly = assembleProjectReportWithOwnClient({"run-a"}, refusing, catalog);
    ASSERT_FALSE(assembly);
    EXPECT_EQ(assembly.error().kind(), BridgeClientError::Kind::contextCreateFailed);
}

TEST_F(ProjectReportAssemblyOwnClient, WithoutACatalogFileEveryRunIsUnavailable) {
    auto calls = fake;
    const QString missing = QString::fromStdString((temp / "gone" / "catalog.sqlite3").string());
    // The catalog's folder does not exist. Each of the three ids is counted, the repeated one
    // twice, and the client gets no call at all.
    auto assembly = assembleProjectReportWithOwnClient({"run-a", "run-b", "run-a"}, factory(), missing);
    ASSERT_TRUE(assembly) << assembly.error().description();
    EXPECT_TRUE(assembly->reports.empty());
    EXPECT_EQ(assembly->unavailableRunCount, 3);
    EXPECT_TRUE(calls->calls().empty());
}

TEST_F(ProjectReportAssemblyOwnClient, InTheBackgroundTheResultArrivesOnTheMainThreadWhileItsReceiverLives) {
    fake->on.reportDataDocument.returns(reportOf("run-a").toJson().dump());
    QObject receiver;
    std::optional<BridgeResult<ProjectReportAssembly>> result;
    assembleProjectReportInBackground({"run-a"}, factory(), catalog, &receiver,
                                      [&](BridgeResult<ProjectReportAssembly> r) { result = std::move(r); });
    // qWaitFor spins the event loop for up to 10 s, which is how the result can be delivered on
    // this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->reports.size(), 1u);

    // The first fake was taken by the first round's factory call.
    fake = std::make_shared<quivane::test::FakeBridge>();
    bool called = false;
    auto gone = std::make_unique<QObject>();
    assembleProjectReportInBackground({"run-a"}, factory(), catalog, gone.get(),
                                      [&](BridgeResult<ProjectReportAssembly>) { called = true; });
    // The receiver is destroyed right after the work starts. Once the pool work has been handed
    // back, the callback must not have run.
    gone.reset();
    ASSERT_TRUE(quivane::app::test::awaitPoolWorkHandedBack());
    EXPECT_FALSE(called) << "a receiver that went away gets nothing";
}

// ---- the real bridge ----

class ProjectReportAssemblyRealBridge : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-assembly-e2e"};
    // Points XDG_DATA_HOME into the temporary folder for this test's life. That is what lets
    // NoCatalogAtAll… assert that no catalog exists yet.
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    fs::path source = temp / "shoot" / "A001";
    fs::path destination = temp / "backup" / "Shoot";
    // The volumes root the bridge is given; SetUp creates it.
    app::test::FakeDefaultsStore defaults{
        {{settings::keys::VolumesRoot, QString::fromStdString((temp / "volumes").string())}}};

    void SetUp() override {
        // Two photos with shades 60 and 120, so the files differ. AnUnknownRun… expects both in
        // its report.
        for (int i = 1; i <= 2; ++i) {
            quivane::test::write_file(source / "DCIM" / ("IMG_000" + std::to_string(i) + ".JPG"),
                                      app::test::jpegBytes(60 * i));
        }
        fs::create_directories(temp / "volumes");
        fs::create_directories(destination);
    }

    // Runs through the real bridge factory over the application's catalog file under the
    // redirected data folder.
    BridgeResult<ProjectReportAssembly> assemble(const std::vector<std::string>& runIDs) {
        return assembleProjectReportWithOwnClient(runIDs, applicationBridgeFactory(defaults),
                                                  platform::engineCatalogFile());
    }
};

TEST_F(ProjectReportAssemblyRealBridge, AnUnknownRunIsCountedBesideTheRealOne) {
    const std::string runId = testing::ingestFolder(defaults, {"a", "Cam A", "A001", source, destination});
    ASSERT_FALSE(runId.empty());
    // "run-unknown" is not in the catalog, so it is counted as unavailable rather than ending the
    // assembly.
    auto assembly = assemble({runId, "run-unknown"});
    ASSERT_TRUE(assembly) << assembly.error().description();
    ASSERT_EQ(assembly->reports.size(), 1u);
    EXPECT_EQ(assembly->reports[0].run.id, runId);
    EXPECT_EQ(assembly->reports[0].files.size(), 2u);
    EXPECT_TRUE(assembly->reports[0].originalPayload.has_value());
    EXPECT_EQ(assembly->unavailableRunCount, 1);
}

TEST_F(ProjectReportAssemblyRealBridge, NoCatalogAtAllMakesEveryRunUnavailable) {
    // A catalog left over here would turn this into the unknown-run case.
    ASSERT_FALSE(fs::exists(platform::engineCatalogFile().toStdString()));
    auto assembly = assemble({"run-a", "run-b"});
    ASSERT_TRUE(assembly) << assembly.error().description();
    EXPECT_TRUE(assembly->reports.empty());
    EXPECT_EQ(assembly->unavailableRunCount, 2);
}

TEST_F(ProjectReportAssemblyRealBridge, ACatalogThatCannotBeReadEndsTheAssemblyWithTheEnginesError) {
    const fs::path catalog = platform::engineCatalogFile().toStdString();
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* code;
    };
    const Case cases[] = {
        // Damage the run history's set-aside mends.
        {"a folder in the catalog's place", [&] { fs::create_directories(catalog); }, "catalog_unreadable"},
        {"a file without the catalog's tables", [&] { quivane::test::write_file(catalog, ""); }, "engine_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty catalog folder, so the previous case's folder or file is
        // gone.
        fs::remove_all(catalog.parent_path());
        fs::create_directories(catalog.parent_path());
        c.make();
        auto assembly = assemble({"run-a"});
        ASSERT_FALSE(assembly);
        // Both cases fail as bridge failures. A folder in the catalog's place gives
        // "catalog_unreadable", and an empty file gives "engine_error" (not the "no rows" message
        // that would skip the run).
        EXPECT_EQ(assembly.error().kind(), BridgeClientError::Kind::bridgeFailure);
        EXPECT_EQ(assembly.error().code(), c.code) << assembly.error().description();
    }
}

}  // namespace
}  // namespace quivane::app
