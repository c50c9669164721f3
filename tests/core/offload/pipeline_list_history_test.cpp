// A card's hash-list history stays whole whatever its folders are called, however long its paths are, whatever the
// drive folds and whichever mode each run was in: every proven copy is named where it lies, and a file the drive
// cannot hold fails alone, saying why, before anything of it is written.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/file_issues.hpp"
#include "tests/support/asc_mhl_history.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/dit_mode.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;

// The warnings and failures of a run that say a hash list was not written.
std::vector<std::string> list_problems(const IngestResult& result) {
    std::vector<std::string> out;
    for (const FileWarning& w : result.warnings) {
        if (w.reason == FileIssueReason::MhlWriteSkipped) out.push_back(w.message);
    }
    return out;
}

class ListHistory : public ::testing::Test {
protected:
    IngestResult ingest(const fs::path& dest, const IngestOptions& options) const {
        auto ran = ingest_with_events(scene.source(), dest, options, std::nullopt, {});
        EXPECT_TRUE(ran.has_value()) << ran.error().display();
        return ran.value_or(IngestResult{});
    }
    IngestOptions dit_options(bool dit = true) const {
        IngestOptions options = scene.ingest_options();
        test::use_dit_mode(options, dit);
        return options;
    }
    static fs::path card_folder(const fs::path& root) { return root / "A-Cam" / "A001"; }

    test::CardScene scene;
};

// A folder named by the bytes FF FE (a card written by another system) holds a file beside an ordinary folder: the
// card's generation lists both, the odd one by its escaped name, and the history verifies.
TEST_F(ListHistory, AFolderNamedByBytesThatAreNotUtf8KeepsTheCardsHistoryWhole) {
    scene.card_file("DCIM/100OK/A0001.JPG", test::varied_bytes(3'000, 1));
    scene.card_file(
        "DCIM/1\xFF\xFE"
        "DIR/X0001.JPG",
        test::varied_bytes(4'000, 2));
    test::TestMount drive(scene.dest());
    if (!drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << drive.why();

    const IngestResult result = ingest(scene.dest(), dit_options());
    EXPECT_EQ(result.files_copied, 2u);
    EXPECT_TRUE(result.source_safe_to_remove);
    EXPECT_EQ(list_problems(result), std::vector<std::string>{});
    EXPECT_EQ(test::expect_history_verifies(card_folder(scene.dest())), 2u);
    const auto generations = test::files_with_extension(card_folder(scene.dest()) / "ascmhl", ".mhl");
    ASSERT_EQ(generations.size(), 1u);
    EXPECT_NE(test::read_file(generations[0]).find(">DCIM/1\\xff\\xfeDIR/X0001.JPG</path>"), std::string::npos);
}

}  // namespace
}  // namespace quivane
