/*
 * Checks the marker file on a card, from its text form to how it is placed on disk. The parser
 * reads key=value lines exactly as found, and rendering produces three lines that parse back.
 * UUIDs are lower-case version 4. read_card_marker gives no marker for anything missing,
 * oversized, linked or special, and an error for content it cannot read. place_card_marker writes
 * through a temporary file, reuses a marker of the same project, and warns rather than fails
 * whenever something already occupies the marker path.
 */
#include "core/offload/marker.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::read_file;
using quivane::test::TempDir;
using quivane::test::write_file;

namespace {

// The same project id with a space used elsewhere, compared byte for byte against markers.
const std::string kProject = "/Volumes/Backup A";

// Fails the test on an error and turns it into "no marker", so callers compare optionals only.
std::optional<CardMarker> read_ok(const fs::path& root) {
    auto marker = read_card_marker(root);
    EXPECT_TRUE(marker.has_value()) << (marker ? "" : marker.error().display());
    return marker ? *marker : std::nullopt;
}

void expect_uuid_v4(const std::string& uuid) {
    // The third group starts with the version digit 4 and the fourth with a variant digit from 8
    // to b; only lower-case hex is accepted.
    static const std::regex kV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(uuid, kV4)) << uuid;
}

}  // namespace

TEST(CardMarker, ParsesLinesAsFound) {
    struct Case {
        std::string text;
        std::optional<CardMarker> expected;
    };
    const Case cases[] = {
        {"quivane_marker_v1\nproject_id=/p\nmarker_uuid=u\n", CardMarker{"/p", "u"}},
        {"quivane_marker_v1\r\nproject_id=/p\r\nmarker_uuid=u\r\n", CardMarker{"/p", "u"}},  // CR LF
        {"project_id=/p\nmarker_uuid=u", CardMarker{"/p", "u"}},  // no version line, no final line feed
        {"project_id=\nmarker_uuid=\n", CardMarker{"", ""}},      // empty values still count
        {"project_id=/p\nmarker_uuid=a\nmarker_uuid=b\n", CardMarker{"/p", "b"}},  // the last one counts
        {"marker_uuid=u\nproject_id= /p \n", CardMarker{" /p ", "u"}},             // values are not trimmed
        {"quivane_marker_v1\nproject_id=/p\n", std::nullopt},                      // no UUID
        {"Project_ID=/p\nmarker_uuid=u\n", std::nullopt},                          // key case matters
        {" project_id=/p\nmarker_uuid=u\n", std::nullopt},                         // so does a leading space
        {"project_id =/p\nmarker_uuid=u\n", std::nullopt},
        {"project_id=/p\rmarker_uuid=u\n", std::nullopt},  // a lone CR does not end a line
        {"", std::nullopt},
    };
    // Keys must match exactly at the start of a line. Only LF or CR LF ends a line. Both keys are
    // needed, the version line is not, and a repeated key keeps its last value.
    for (const auto& c : cases)
        EXPECT_EQ(parse_card_marker(c.text), c.expected) << c.text;
}

TEST(CardMarker, RenderedMarkerIsThreeLinesAndReadsBack) {
    EXPECT_EQ(render_card_marker("/p", "u"), "quivane_marker_v1\nproject_id=/p\nmarker_uuid=u\n");
    EXPECT_EQ(parse_card_marker(render_card_marker(kProject, "x")), (CardMarker{kProject, "x"}));
}

TEST(CardMarker, UuidIsVersion4LowerCase) {
    std::array<std::uint8_t, 16> ones{};
    ones.fill(0xff);
    // All-ones and all-zero bytes come out with version digit 4 and variant digits b and 8, so
    // those bits are forced whatever the input.
    EXPECT_EQ(card_marker_uuid_from_bytes(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(card_marker_uuid_from_bytes({}), "00000000-0000-4000-8000-000000000000");
    std::set<std::string> seen;
    // Sixty-four fresh UUIDs, each version 4 and all distinct.
    for (int i = 0; i < 64; ++i) {
        auto uuid = new_card_marker_uuid();
        ASSERT_TRUE(uuid.has_value());
        expect_uuid_v4(*uuid);
        seen.insert(*uuid);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(CardMarker, ReadTellsMissingOddAndBrokenMarkersApart) {
    TempDir card;
    EXPECT_EQ(read_ok(card.path()), std::nullopt);  // nothing there
    // A card folder that does not exist is treated like one with no marker, not as an error.
    EXPECT_EQ(read_ok(card / "no-such-card"), std::nullopt);

    const fs::path marker = card_marker_path(card.path());
    write_file(marker, "quivane_marker_v1\nproject_id=/p\n");
    EXPECT_EQ(read_ok(card.path()), std::nullopt);  // a key missing
    write_file(marker, "project_id=/p\nmarker_uuid=u\n");
    EXPECT_EQ(read_ok(card.path()), (CardMarker{"/p", "u"}));

    // Larger than any marker we write: not ours, whatever it holds.
    write_file(marker, "project_id=/p\nmarker_uuid=u\n" + std::string(kCardMarkerMaxBytes, '#'));
    EXPECT_EQ(read_ok(card.path()), std::nullopt);

    // A link is not followed, even to a good marker.
    fs::remove(marker);
    write_file(card / "elsewhere", "project_id=/p\nmarker_uuid=u\n");
    fs::create_symlink(card / "elsewhere", marker);
    EXPECT_EQ(read_ok(card.path()), std::nullopt);
    fs::remove(marker);
    // A named pipe where the marker belongs reads as no marker, without hanging the read.
    ASSERT_EQ(::mkfifo(marker.c_str(), 0666), 0);  // a pipe would block a plain read forever
    EXPECT_EQ(read_ok(card.path()), std::nullopt);
    fs::remove(marker);

    // Something there that cannot be read as text is an error naming the marker.
    write_file(marker, "project_id=/p\nmarker_uuid=\xff\xfe\n");
    auto not_utf8 = read_card_marker(card.path());
    ASSERT_FALSE(not_utf8.has_value());
    // The message names the marker path and the UTF-8 failure.
    EXPECT_EQ(not_utf8.error().display(),
              "failed to access " + marker.string() + ": stream did not contain valid UTF-8");
    fs::remove(marker);
    fs::create_directory(marker);
    auto folder = read_card_marker(card.path());
    ASSERT_FALSE(folder.has_value());
    // A directory gives an Io error whose path is the marker path.
    ASSERT_NE(folder.error().as<error::Io>(), nullptr);
    EXPECT_EQ(folder.error().as<error::Io>()->path, marker);
}

TEST(CardMarker, PlaceWritesExactlyThreeLinesOnce) {
    TempDir card;
    // A fresh card: no warning, and a new UUID is returned to record in the catalog.
    const auto first = place_card_marker(card.path(), kProject);
    ASSERT_FALSE(first.warning) << first.warning->message;
    ASSERT_TRUE(first.uuid_to_record);
    expect_uuid_v4(*first.uuid_to_record);
    const fs::path marker = card_marker_path(card.path());
    EXPECT_EQ(read_file(marker),
              "quivane_marker_v1\nproject_id=" + kProject + "\nmarker_uuid=" + *first.uuid_to_record + "\n");
    // The temporary file used for the write does not survive it.
    EXPECT_FALSE(fs::exists(card / ".quivane-card-marker.tmp"));

    // Back again into the same project: the same UUID to record, the file untouched.
    const auto before = fs::last_write_time(marker);
    const auto again = place_card_marker(card.path(), kProject);
    EXPECT_FALSE(again.warning);
    EXPECT_EQ(again.uuid_to_record, first.uuid_to_record);
    // The unchanged write time shows the file was not rewritten.
    EXPECT_EQ(fs::last_write_time(marker), before);
}

TEST(CardMarker, PlaceLeavesWhatIsThereAndWarns) {
    // Each skipped placement returns no UUID and a MarkerWriteSkipped warning whose path is the
    // bare marker name, not its full path.
    const auto expect_warning = [](const CardMarkerFileOutcome& outcome, const std::string& message) {
        EXPECT_FALSE(outcome.uuid_to_record);
        ASSERT_TRUE(outcome.warning);
        EXPECT_EQ(outcome.warning->path, fs::path(".quivane-card-marker"));
        EXPECT_EQ(outcome.warning->reason, FileIssueReason::MarkerWriteSkipped);
        EXPECT_EQ(outcome.warning->message, message);
    };

    TempDir card;
    const fs::path marker = card_marker_path(card.path());
    const std::string other = "quivane_marker_v1\nproject_id=/Volumes/Other\nmarker_uuid=abc\n";
    write_file(marker, other);
    expect_warning(place_card_marker(card.path(), kProject),
                   "marker_write_skipped: existing marker belongs to project /Volumes/Other");
    EXPECT_EQ(read_file(marker), other);

    // Project ids compare byte for byte.
    write_file(marker, "project_id=" + kProject + "/\nmarker_uuid=abc\n");
    expect_warning(place_card_marker(card.path(), kProject),
                   "marker_write_skipped: existing marker belongs to project " + kProject + "/");

    // This project's id but no UUID: an incomplete marker is kept and reported as already present.
    const std::string incomplete = "quivane_marker_v1\nproject_id=" + kProject + "\n";
    write_file(marker, incomplete);
    expect_warning(place_card_marker(card.path(), kProject),
                   "marker_write_skipped: existing marker already present at " + marker.string());
    EXPECT_EQ(read_file(marker), incomplete);

    // A dangling link counts as something there; it is not written through.
    fs::remove(marker);
    // The link points nowhere, so writing through it would create the target.
    fs::create_symlink(card / "target", marker);
    expect_warning(place_card_marker(card.path(), kProject),
                   "marker_write_skipped: existing marker already present at " + marker.string());
    EXPECT_FALSE(fs::exists(card / "target"));

    // A marker that cannot be read is a warning too, never a failed run.
    fs::remove(marker);
    fs::create_directory(marker);
    expect_warning(place_card_marker(card.path(), kProject),
                   "marker_write_skipped: failed to access " + marker.string() + ": Is a directory (os error 21)");
    fs::remove(marker);
    // Content that is not valid UTF-8 gives the same access warning as the read error.
    write_file(marker, "\xc3\x28");
    expect_warning(
        place_card_marker(card.path(), kProject),
        "marker_write_skipped: failed to access " + marker.string() + ": stream did not contain valid UTF-8");
}

TEST(CardMarker, StaleTemporaryFileIsRemovedAndTheNextRunWrites) {
    TempDir card;
    const fs::path temp = card / ".quivane-card-marker.tmp";
    // A leftover temporary file stands in for a write that never finished.
    write_file(temp, "half a mark");
    const auto first = place_card_marker(card.path(), kProject);
    ASSERT_TRUE(first.warning);
    EXPECT_EQ(first.warning->message, "marker_write_skipped: failed to write " +
                                          card_marker_path(card.path()).string() + ": File exists (os error 17)");
    EXPECT_FALSE(first.uuid_to_record);
    // The first call fails with EEXIST but removes the stale file and writes no marker.
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(card_marker_path(card.path())));

    // With the temporary path free, the next call writes a marker that reads back.
    const auto second = place_card_marker(card.path(), kProject);
    EXPECT_FALSE(second.warning);
    ASSERT_TRUE(second.uuid_to_record);
    EXPECT_EQ(read_card_marker(card.path()).value(), (CardMarker{kProject, *second.uuid_to_record}));
}

TEST(CardMarker, MissingCardFolderGivesAWriteWarning) {
    TempDir tmp;
    const fs::path gone = tmp / "pulled";
    // A vanished card folder fails at the write step with ENOENT, reported as a warning.
    const auto outcome = place_card_marker(gone, kProject);
    ASSERT_TRUE(outcome.warning);
    EXPECT_EQ(outcome.warning->message, "marker_write_skipped: failed to write " + card_marker_path(gone).string() +
                                            ": No such file or directory (os error 2)");
}
