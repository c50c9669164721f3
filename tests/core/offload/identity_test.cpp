/*
 * Checks how a card is identified from its scanned files and its mount path. card_fingerprint
 * takes the five oldest candidate files, ordered by modification key and then by raw path bytes.
 * It feeds a fixed tag plus each file's path, size and time key into XXH64 and yields 16 hex
 * digits. expected_fingerprint rebuilds that byte stream by hand, so any change to the layout
 * fails here. identify_card derives the volume name from the root path alone, and
 * identify_card_source fingerprints the same filtered list that scan_source_report returns.
 */
#include "core/offload/identity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>
#include <xxhash.h>

#include "core/base/time.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::TempDir;
using quivane::test::write_file;

namespace {

// Builds a candidate whose modification time is `seconds` after the Unix epoch; negative values
// give times before it.
CandidateFile file(std::string rel, std::int64_t seconds, std::uint64_t size) {
    CandidateFile c;
    c.relative_path = std::move(rel);
    c.modified = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    c.size = size;
    return c;
}

// Zero-padded lower-case hex of the whole 64-bit value, e.g. 0x1f gives "000000000000001f"; 17
// chars leave room for the terminator.
std::string hex(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Appends the eight bytes least significant first, e.g. 0x0102 gives 02 01 00 00 00 00 00 00.
void append_le(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// The byte layout written out by hand: the tag, then path, size and two-second time of each file.
std::string expected_fingerprint(const std::vector<CandidateFile>& in_order) {
    // Paths follow the tag and each other with no separator or length prefix; only the fixed-width
    // size and key fields split them.
    std::string bytes = "quivane-fallback-card-identity-v1";
    for (const auto& c : in_order) {
        bytes += c.relative_path.native();
        append_le(bytes, c.size);
        append_le(bytes, static_cast<std::uint64_t>(mtime_key(c.modified)));
    }
    // Seed 0, formatted with the same hex helper the fingerprint is compared against.
    return hex(XXH64(bytes.data(), bytes.size(), 0));
}

}  // namespace

TEST(CardIdentity, FingerprintCoversTheFiveOldestFiles) {
    const std::vector<CandidateFile> files = {
        file("DCIM/C0007.MP4", 1'700'000'100, 7), file("DCIM/C0001.MP4", 1'700'000'001, 1),
        file("DCIM/C0003.MP4", 1'700'000'050, 3), file("B.MP4", 1'700'000'000, 2),  // same key as C0001
        file("A/B.MP4", 1'700'000'000, 4),        file("DCIM/C0009.MP4", 1'700'000'200, 9),
        file("DCIM/C0005.MP4", 1'700'000'060, 5), file("old.wav", -50, 11),  // before the epoch: key 0
    };
    // Key order, then raw path bytes: "A/B.MP4" < "B.MP4" < "DCIM/..." for the shared key 1'700'000'000.
    const std::vector<CandidateFile> oldest = {files[7], files[4], files[3], files[1], files[2]};
    // Sorted by key, old.wav (key 0) comes first; the two shared-key files follow in path order,
    // then C0001 and C0003, leaving C0005, C0007 and C0009 out.
    EXPECT_EQ(card_fingerprint(files), expected_fingerprint(oldest));

    // The oldest file leaving changes it; newer files and the input order do not.
    std::vector<CandidateFile> fewer(files.begin(), files.end() - 1);  // without old.wav
    // Without old.wav, C0005 moves into the five, so the hashed bytes differ.
    EXPECT_NE(card_fingerprint(fewer), card_fingerprint(files));
    std::vector<CandidateFile> reordered(files.rbegin(), files.rend());
    EXPECT_EQ(card_fingerprint(reordered), card_fingerprint(files));
    std::vector<CandidateFile> more = files;
    // A file newer than all the others never reaches the five oldest.
    more.push_back(file("DCIM/C0099.MP4", 1'800'000'000, 99));
    EXPECT_EQ(card_fingerprint(more), card_fingerprint(files));

    // A one-second change may cross a two-second boundary.
    std::vector<CandidateFile> touched = files;
    touched[1].modified += std::chrono::seconds(1);  // 1'700'000'001 -> 1'700'000'002
    EXPECT_NE(card_fingerprint(touched), card_fingerprint(files));
    touched = files;
    touched[4].modified += std::chrono::seconds(1);  // 1'700'000'000 -> 1'700'000'001, same key
    EXPECT_EQ(card_fingerprint(touched), card_fingerprint(files));
}

TEST(CardIdentity, EmptyCardHashesTheTagAlone) {
    // 33 is the byte length of the tag, so a card with no files hashes exactly the tag.
    EXPECT_EQ(card_fingerprint({}), hex(XXH64("quivane-fallback-card-identity-v1", 33, 0)));
    const std::vector<CandidateFile> one = {file("a.mov", 10, 1)};
    EXPECT_EQ(card_fingerprint(one), expected_fingerprint(one));
}

TEST(CardIdentity, VolumeNameIsTheLastComponentOrSource) {
    const struct {
        fs::path root;
        std::string name;
    } cases[] = {
        {"/media/u/A7S_CARD", "A7S_CARD"},
        {"/media/u/A7S_CARD/", "A7S_CARD"},
        {"/media/u/CARD/.", "CARD"},
        {"/", "source"},
        {"", "source"},
        {"/media/u/..", "source"},
        {"/media/u/\xff\xfe", "source"},
    };
    // With no files, only the path decides the result: a trailing slash or "." is passed over, and
    // the root, an empty path, ".." or a non-UTF-8 name all fall back to "source".
    for (const auto& c : cases) {
        const CardIdentity id = identify_card(c.root, {});
        EXPECT_EQ(id.volume_name, c.name) << c.root;
        EXPECT_EQ(id.fingerprint, card_fingerprint({}));
        // A path alone yields no UUID, serial or filesystem.
        EXPECT_FALSE(id.volume_uuid || id.volume_serial || id.filesystem);
    }
}

TEST(CardIdentity, SourceIdentityUsesTheFilteredScan) {
    TempDir tmp;
    const fs::path card = tmp / "CARD";
    write_file(card / "DCIM/C0001.MP4", "video");
    write_file(card / "DCIM/C0001.JPG", "photo");
    write_file(card / ".hidden.mp4", "skipped");

    // The JPG counts under the All preset but not under Video, so the two fingerprints must
    // differ.
    auto all = identify_card_source(card, FilterPreset::preset(FilterPreset::Kind::All));
    auto video = identify_card_source(card, FilterPreset::preset(FilterPreset::Kind::Video));
    ASSERT_TRUE(all && video);
    EXPECT_EQ(all->volume_name, "CARD");
    auto scan = scan_source_report(card, FilterPreset::preset(FilterPreset::Kind::Video), false);
    ASSERT_TRUE(scan);
    // The Video fingerprint equals one computed from the Video scan's candidates, tying
    // identification to that filtered scan.
    EXPECT_EQ(video->fingerprint, card_fingerprint(scan->candidates));
    EXPECT_NE(all->fingerprint, video->fingerprint);

    // A root that does not exist yields no identity at all rather than an empty one.
    auto missing = identify_card_source(tmp / "gone", FilterPreset::preset(FilterPreset::Kind::All));
    EXPECT_FALSE(missing.has_value());
}
