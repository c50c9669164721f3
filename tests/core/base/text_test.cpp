// The text forms of a file's name (reports and exports, hash lists) and of text read from a card's files.
#include "core/base/text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quivane {
namespace {

struct NameForms {
    std::string raw;
    std::string text;       // escaped_name_text
    std::string hash_list;  // hash_list_name_text
};

TEST(NameText, EachFormKeepsWhatItsReadersHoldAndEscapesTheRestOneToOne) {
    const std::vector<NameForms> names = {
        {"C0001.MP4", "C0001.MP4", "C0001.MP4"},
        {"caf\xC3\xA9 & <b>.mov", "caf\xC3\xA9 & <b>.mov", "caf\xC3\xA9 & <b>.mov"},
        {"caf\xE9.JPG", "caf\\xe9.JPG", "caf\\xe9.JPG"},
        {"caf\\xe9.JPG", "caf\\x5cxe9.JPG", "caf\\x5cxe9.JPG"},
        {"caf\\XE9.JPG", "caf\\XE9.JPG", "caf\\XE9.JPG"},  // not an escape: only "\x" and two digits read as one
        {"caf\\x5cxe9.JPG", "caf\\x5cx5cxe9.JPG", "caf\\x5cx5cxe9.JPG"},
        {"back\\slash\\x", "back\\slash\\x", "back\\slash\\x"},
        {"tab\t.WAV", "tab\\x09.WAV", "tab\t.WAV"},
        {"lf\n.WAV", "lf\\x0a.WAV", "lf\n.WAV"},
        {"cr\r.WAV", "cr\\x0d.WAV", "cr\r.WAV"},
        {"del\x7F.WAV", "del\\x7f.WAV", "del\x7F.WAV"},
        {"nel\xC2\x85.WAV", "nel\\xc2\\x85.WAV", "nel\xC2\x85.WAV"},
        {"bell\x07.WAV", "bell\\x07.WAV", "bell\\x07.WAV"},
        {"fffe\xEF\xBF\xBE.WAV", "fffe\\xef\\xbf\\xbe.WAV", "fffe\\xef\\xbf\\xbe.WAV"},
        {"ffff\xEF\xBF\xBF.WAV", "ffff\\xef\\xbf\\xbf.WAV", "ffff\\xef\\xbf\\xbf.WAV"},
        {"\xE2\x80\xAEmov.exe", "\xE2\x80\xAEmov.exe", "\xE2\x80\xAEmov.exe"},  // names keep what they are
    };
    std::set<std::string> texts;
    std::set<std::string> hash_lists;
    for (const NameForms& name : names) {
        EXPECT_EQ(escaped_name_text(name.raw), name.text) << name.text;
        EXPECT_EQ(hash_list_name_text(name.raw), name.hash_list) << name.text;
        EXPECT_EQ(name_needs_escaping(name.raw), name.text != name.raw) << name.text;
        EXPECT_EQ(name_bytes_from_escaped_text(name.text), name.raw) << name.text;
        EXPECT_EQ(name_bytes_from_escaped_text(name.hash_list), name.raw) << name.text;
        EXPECT_TRUE(texts.insert(name.text).second) << name.text;
        EXPECT_TRUE(hash_lists.insert(name.hash_list).second) << name.text;
    }
}

TEST(MetadataText, BoundedEscapedAndNeverCutInsideAnEscape) {
    EXPECT_EQ(bounded_metadata_text("ILCE-7M4"), "ILCE-7M4");
    EXPECT_EQ(bounded_metadata_text(std::string("a\0b\x1b\xE2\x80\xAE\xE2\x81\xA6z", 11)),
              "a\\x00b\\x1b\\xe2\\x80\\xae\\xe2\\x81\\xa6z");
    EXPECT_EQ(bounded_metadata_text(std::string(300, 'x')), std::string(255, 'x') + "\u2026");
    EXPECT_EQ(bounded_metadata_text(std::string(256, 'x')), std::string(256, 'x'));
    // Seven characters, then an escape of four that does not fit before the ellipsis: cut before it.
    EXPECT_EQ(bounded_metadata_text("abcdefg\x01hij", 10), "abcdefg\u2026");
    EXPECT_EQ(bounded_metadata_text("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 2), "\xE6\x97\xA5\u2026");
}

// Sizes in the engine's messages, at each unit's edges: whole kilobytes included (they have no decimals to pad).
TEST(ByteSizeText, EachUnitAtItsEdges) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1'000, "1 KB"},
        {1'044'480, "1 MB"},
        {999'499, "999 KB"},
        {999'600, "1 MB"},
        {98'304'000, "98.3 MB"},
        {1'250'000'000, "1.25 GB"},
        {999'999'999'999, "1 TB"},
        {3'450'000'000'000, "3.45 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(byte_size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace quivane
