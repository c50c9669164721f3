// The delegate, which owns the destination bookmarks, destroyed while work it handed to the thread pool waits for a
// thread: a project's folders still to resolve, a saved setup's folders still to bookmark. The work runs after the
// delegate went, against the real bridge, and must read nothing that went with it; its answer is dropped.
#include "app/base/thread_handoff.hpp"
#include "app/platform/destination_bookmarks.hpp"
#include "app/projects/project_store.hpp"
#include "app/shell/project_application.hpp"
#include "app/shell/ui/app_delegate.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/idle_updater.hpp"
#include "tests/app/support/fake_project_target.hpp"
#include "tests/app/support/fake_volume_facts.hpp"
#include "tests/app/support/pool_work.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;

QString pathText(const fs::path& p) { return QString::fromStdString(p.string()); }

// A launched delegate with its project operations, over a volumes folder holding one drive folder.
class DelegateTeardown : public ::testing::Test {
protected:
    DelegateTeardown() {
        fs::create_directories(folder);
        fs::create_directories(temp / "projects");
        delegate->setProjectApplicationTarget(&target, &facts);
        delegate->openMainWindow();
    }
    ~DelegateTeardown() override {
        hold.release();
        EXPECT_TRUE(test::awaitPoolWorkHandedBack());
        QThreadPool::globalInstance()->waitForDone();
        handoffPoolWorkWaitedFor();
    }

    quivane::test::TempDir temp{"quivane-delegate-teardown"};
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    const fs::path folder = temp / "volumes" / "DRIVE" / "Shoot";
    test::FakeDefaultsStore defaults{{{"QuivaneVolumesRoot", pathText(temp / "volumes")}}};
    test::IdleUpdater updater;
    test::FakeProjectTarget target;
    test::FakeVolumeFacts facts;
    test::GlobalPoolHold hold;
    std::unique_ptr<AppDelegate> delegate =
        std::make_unique<AppDelegate>(updater, defaults, ProjectStore(pathText(temp / "projects")));
};

TEST_F(DelegateTeardown, AProjectsFoldersAreResolvedAfterTheDelegateWent) {
    QuivaneProject feature;
    feature.id = QUuid::createUuid();
    feature.name = "Feature";
    feature.destinationBookmarks = {
        {ProjectDestinationRole::primary, platform::encodeDestinationBookmark({pathText(folder), {}, "Shoot"})}};

    hold.hold();
    ASSERT_TRUE(hold.everyThreadHeld());
    delegate->projectApplication()->applyProject(feature);
    delegate.reset();
    hold.release();

    EXPECT_TRUE(test::awaitPoolWorkHandedBack());
    EXPECT_EQ(target.calls, std::vector<std::string>{"settings Feature"});
}

TEST_F(DelegateTeardown, ASavedSetupsFoldersAreBookmarkedAfterTheDelegateWent) {
    CurrentProjectSnapshotProvider& provider = delegate->projectSnapshotProvider();
    bool folderAsked = false;
    provider.setDestinationURLsProvider([&](const std::vector<VolumeCandidate>&) {
        folderAsked = true;
        return std::vector<ProjectDestinationURL>{
            {ProjectDestinationRole::primary, QUrl::fromLocalFile(pathText(folder))}};
    });
    auto saved = std::make_shared<std::optional<SnapshotForSaveResult>>();
    // The candidates are listed on a pool thread, which holds the pool as it goes: the bookmarks are made only once
    // the hold is released.
    provider.snapshotForSave(
        defaults,
        [this] {
            hold.hold();
            return BridgeResult<std::vector<VolumeCandidate>>(std::vector<VolumeCandidate>{});
        },
        [saved](SnapshotForSaveResult result) { *saved = std::move(result); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return folderAsked; }, 10000));
    ASSERT_TRUE(hold.everyThreadHeld());
    delegate.reset();
    hold.release();

    EXPECT_TRUE(test::awaitPoolWorkHandedBack());
    EXPECT_FALSE(saved->has_value());
}

}  // namespace
}  // namespace quivane::app
