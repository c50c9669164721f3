/*
 * Checks the one-shot listing of destination candidates. The first test builds a volumes folder
 * holding a card folder, a leftover folder and a tmpfs-mounted drive, then expects only the drive
 * back through a real bridge client. The second test checks that a failing factory and a failing
 * bridge call pass their error descriptions on unchanged, and that the client is let go
 * afterwards.
 */
#include "app/card_session/destination_candidates.hpp"
#include "tests/app/support/fake_bridge.hpp"
#include "tests/app/support/tmpfs_mount.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;

// A drive mounted in the volumes folder is listed; a plain folder there (the one an unmounted drive leaves behind)
// is no drive, although the engine lists every folder there, and a card is no destination.
TEST(DestinationCandidates, ListsTheDrivesOfTheVolumesFolderThroughTheRealBridge) {
    quivane::test::TempDir tmp{"quivane-candidates"};
    // Points XDG_DATA_HOME into the temporary folder so nothing under the data home lands outside
    // it.
    quivane::test::ScopedEnv dataHome{"XDG_DATA_HOME", (tmp / "data").string()};
    const fs::path volumes = tmp / "volumes";
    fs::create_directories(volumes / "CARD" / "DCIM");
    fs::create_directories(volumes / "LEFTOVER");
    app::test::ScopedTmpfs drive(volumes / "DRIVE");
    // Mounting a tmpfs can need privileges this machine may lack, so the test skips instead of
    // failing.
    if (!drive.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << drive.failure;

    const auto candidates = listDestinationCandidatesOnce(bridgeClientFactory(std::nullopt, 500, volumes.string()));
    ASSERT_TRUE(candidates) << candidates.error().description();
    ASSERT_EQ(candidates->size(), 1u);
    EXPECT_EQ(candidates->front().volumeName, "DRIVE");
    EXPECT_EQ(fs::path(candidates->front().mountPath), volumes / "DRIVE");
}

TEST(DestinationCandidates, PassesErrorsOnAndReleasesTheClientOnEveryPath) {
    const auto failingFactory = [] {
        return BridgeResult<std::shared_ptr<BridgeOperations>>(
            std::unexpected(BridgeClientError::contextCreateFailed()));
    };
    const auto noClient = listDestinationCandidatesOnce(failingFactory);
    ASSERT_FALSE(noClient);
    EXPECT_EQ(noClient.error().description(), "qv_context_create returned null");

    auto fake = std::make_shared<quivane::test::FakeBridge>();
    fake->on.listDestinationCandidates.fails(BridgeClientError::bridgeFailure("io", "no volumes"));
    const auto failed = listDestinationCandidatesOnce(
        [&] { return BridgeResult<std::shared_ptr<BridgeOperations>>(std::shared_ptr<BridgeOperations>(fake)); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "io: no volumes");
    // A count of one means only this test's pointer is left: the function kept no copy of the
    // client after the failed call.
    EXPECT_EQ(fake.use_count(), 1);
}

}  // namespace
}  // namespace quivane::app
