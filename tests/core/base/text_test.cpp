// The text forms of a file's name (reports and exports, hash lists) and of text read from a card's files.
#include "core/base/text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <string>
#include <vector>

namespace quivane {
namespace {

struct NameForms {
    std::string raw;
    std::string text;       // escaped_name_text
    std::string hash_list;  // hash_list_name_text, in a folder of no other entry
};

TEST(NameText, EachFormKeepsWhatItsReadersHoldAndEscapesTheRestOneToOne) {
    const std::vector<NameForms> names = {
        {"C0001.MP4", "C0001.MP4", "C0001.MP4"},
        {"caf\xC3\xA9 & <b>.mov", "caf\xC3\xA9 & <b>.mov", "caf\xC3\xA9 & <b>.mov"},
        {"caf\xE9.JPG", "caf\\xe9.JPG", "caf\\xe9.JPG"},
        // A name that spells an escape is shown with its backslash escaped, and listed as it is.
        {"caf\\xe9.JPG", "caf\\x5cxe9.JPG", "caf\\xe9.JPG"},
        {"caf\\XE9.JPG", "caf\\XE9.JPG", "caf\\XE9.JPG"},  // not an escape: only "\x" and two digits read as one
        {"caf\\xE9.JPG", "caf\\xE9.JPG", "caf\\xE9.JPG"},  // nor are upper-case digits, which no reader decodes
        {"caf\\x5cxe9.JPG", "caf\\x5cx5cxe9.JPG", "caf\\x5cxe9.JPG"},
        {"back\\slash\\x", "back\\slash\\x", "back\\slash\\x"},
        {"tab\t.WAV", "tab\\x09.WAV", "tab\t.WAV"},
        {"lf\n.WAV", "lf\\x0a.WAV", "lf\n.WAV"},
        {"cr\r.WAV", "cr\\x0d.WAV", "cr\r.WAV"},
        {"del\x7F.WAV", "del\\x7f.WAV", "del\x7F.WAV"},
        {"nel\xC2\x85.WAV", "nel\\xc2\\x85.WAV", "nel\xC2\x85.WAV"},
        {"bell\x07.WAV", "bell\\x07.WAV", "bell\\x07.WAV"},
        {"fffe\xEF\xBF\xBE.WAV", "fffe\\xef\\xbf\\xbe.WAV", "fffe\\xef\\xbf\\xbe.WAV"},
        {"ffff\xEF\xBF\xBF.WAV", "ffff\\xef\\xbf\\xbf.WAV", "ffff\\xef\\xbf\\xbf.WAV"},
        // A mark that reverses the text after it is shown escaped, as it is in values read from cards; a hash list,
        // read by tools that find files by name, keeps it.
        {"\xE2\x80\xAEvom.exe", "\\xe2\\x80\\xaevom.exe", "\xE2\x80\xAEvom.exe"},
        {"a\xE2\x81\xA6z\xD8\x9C.WAV", "a\\xe2\\x81\\xa6z\\xd8\\x9c.WAV", "a\xE2\x81\xA6z\xD8\x9C.WAV"},
        {"\xE2\x80\xAD\\xe9", "\\xe2\\x80\\xad\\x5cxe9", "\xE2\x80\xAD\\xe9"},
        // So is a character that shows nothing at all: "zw" U+200B "sp.JPG" would read as "zwsp.JPG".
        {"zw\xE2\x80\x8Bsp.JPG", "zw\\xe2\\x80\\x8bsp.JPG", "zw\xE2\x80\x8Bsp.JPG"},
        {"j\xE2\x80\x8Cn\xE2\x80\x8D.JPG", "j\\xe2\\x80\\x8cn\\xe2\\x80\\x8d.JPG", "j\xE2\x80\x8Cn\xE2\x80\x8D.JPG"},
        {"wj\xE2\x81\xA0.JPG", "wj\\xe2\\x81\\xa0.JPG", "wj\xE2\x81\xA0.JPG"},
        {"\xEF\xBB\xBF_bom.JPG", "\\xef\\xbb\\xbf_bom.JPG", "\xEF\xBB\xBF_bom.JPG"},
        {"soft\xC2\xADhy.JPG", "soft\\xc2\\xadhy.JPG", "soft\xC2\xADhy.JPG"},
        // Their neighbours show themselves and stay.
        {"\xE2\x80\x8A\xE2\x81\xB0\xC2\xAE\xEF\xBB\xBE.JPG", "\xE2\x80\x8A\xE2\x81\xB0\xC2\xAE\xEF\xBB\xBE.JPG",
         "\xE2\x80\x8A\xE2\x81\xB0\xC2\xAE\xEF\xBB\xBE.JPG"},
    };
    std::set<std::string> texts;
    for (const NameForms& name : names) {
        EXPECT_EQ(escaped_name_text(name.raw), name.text) << name.text;
        EXPECT_EQ(hash_list_name_text(name.raw), name.hash_list) << name.text;
        EXPECT_EQ(name_needs_escaping(name.raw), name.text != name.raw) << name.text;
        EXPECT_EQ(name_bytes_from_escaped_text(name.text), name.raw) << name.text;
        EXPECT_TRUE(texts.insert(name.text).second) << name.text;
        // A name a hash list cannot hold is escaped there so that its escapes give its bytes back.
        if (name.hash_list != name.raw) {
            EXPECT_EQ(name_bytes_from_escaped_text(name.hash_list), name.raw) << name.text;
        }
    }
}

// In one folder, a name listed in the escaped form never reads as another entry's real name: a reader that takes
// names literally would take that entry for it. One more of its characters is escaped until it is no entry's name,
// and its escapes still give its own bytes.
TEST(NameText, AHashListsEscapedFormIsNoOtherEntrysName) {
    const std::set<std::string> folder = {"caf\xE9.JPG", "caf\\xe9.JPG", "\\x63af\\xe9.JPG", "b\x01", "b\\x01"};
    const auto taken = [&](std::string_view text) { return folder.contains(std::string(text)); };
    EXPECT_EQ(hash_list_name_text("caf\xE9.JPG", taken), "\\x63\\x61f\\xe9.JPG");
    EXPECT_EQ(hash_list_name_text("b\x01", taken), "\\x62\\x01");
    std::set<std::string> listed;
    for (const std::string& name : folder) {
        const std::string text = hash_list_name_text(name, taken);
        EXPECT_TRUE(listed.insert(text).second) << text;
        if (text != name) {
            EXPECT_FALSE(folder.contains(text)) << text;
            EXPECT_EQ(name_bytes_from_escaped_text(text), name) << text;
        }
    }
}

TEST(MetadataText, BoundedEscapedAndNeverCutInsideAnEscape) {
    EXPECT_EQ(bounded_metadata_text("ILCE-7M4"), "ILCE-7M4");
    EXPECT_EQ(bounded_metadata_text(std::string("a\0b\x1b\xE2\x80\xAE\xE2\x81\xA6z", 11)),
              "a\\x00b\\x1b\\xe2\\x80\\xae\\xe2\\x81\\xa6z");
    EXPECT_EQ(bounded_metadata_text("A\xE2\x80\x8B-7"), "A\\xe2\\x80\\x8b-7");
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

TEST(WhiteSpaceText, EveryUnicodeSpaceIsTrimmedAtEitherEndAndNothingElse) {
    const struct Case {
        std::string_view text;
        std::string_view trimmed;
    } cases[] = {
        {"MOV", "MOV"},
        {"", ""},
        {" \t\r\n\v\fMOV", "MOV"},
        {"MOV \t", "MOV"},
        {"\xC2\xA0MOV\xE3\x80\x80", "MOV"},  // no-break and ideographic spaces
        {"\xE2\x80\xAF"
         "A B\xE1\x9A\x80",
         "A B"},                         // narrow no-break, Ogham space mark
        {"\xC2\x85x\xE2\x81\x9F", "x"},  // next line, medium mathematical space
        {"caf\xC3\xA9", "caf\xC3\xA9"},  // a letter beyond ASCII at the end stays
        {"\xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // a sign that begins as the spaces do
        {" \xE2\x80\x83 ", ""},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(trim_unicode_white_space(text), trimmed) << text;
}

}  // namespace
}  // namespace quivane
