/*
 * Tests parse_previous_hashes, which scans an earlier manifest's text for file <hash> elements and
 * returns path and xxh64 pairs that are normalised, merged when equal and sorted by path. It also
 * tests parse_unsigned_integer, whose reasons appear in entity error messages. manifestXml wraps a
 * body in a fixed creatorinfo and processinfo header and one directoryhash, so only the file
 * entries change between cases. hash builds one entry whose value and xxh64 attributes can be
 * overridden. The tests cover checks on the root, entity decoding, how the scanner treats
 * comments, CDATA and trailing text, each error message, the display text and very deep nesting.
 */
#include "core/asc_mhl/previous.hpp"

#include <gtest/gtest.h>

using namespace quivane;
using namespace quivane::asc_mhl::manifest;

namespace {

// The exact root the reader accepts. Double quotes matter, because the same attributes in single
// quotes are rejected below.
constexpr std::string_view kRoot = R"(<hashlist xmlns="urn:ASC:MHL:v2.0" version="2.0">)";

// The file entries go before the single directoryhash. Tests append text after the closing root
// tag to show that scanning goes on past it.
std::string manifestXml(const std::string& hashes, std::string_view root = kRoot) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") + "\n" + std::string(root) +
           "\n  <creatorinfo><creationdate>2026-06-20T14:03:09Z</creationdate><hostname>h</hostname>"
           "<tool version=\"1\">t</tool></creatorinfo>\n"
           "  <processinfo><process>transfer</process><roothash>"
           "<content><xxh64>2fceb276f8670bbc</xxh64></content>"
           "<structure><xxh64>3d960634200dc36b</xxh64></structure></roothash></processinfo>\n"
           "  <hashes>\n" +
           hashes +
           "    <directoryhash><path>A001</path><content><xxh64>f755aa496c52f6df</xxh64></content>"
           "<structure><xxh64>31f6c3b009d2bb40</xxh64></structure></directoryhash>\n"
           "  </hashes>\n</hashlist>\n";
}

// Passing an empty attribute string drops the action, which is how the "missing xxh64 action"
// cases are built.
std::string hash(const std::string& path_text, const std::string& value = "0123456789abcdef",
                 const std::string& xxh64_attributes = R"( action="original" hashdate="2026-06-20T14:03:09Z")") {
    return "    <hash>\n      <path size=\"3\">" + path_text + "</path>\n      <xxh64" + xxh64_attributes + ">" +
           value + "</xxh64>\n    </hash>\n";
}

// A failure is recorded as non-fatal and an empty vector is returned, so the caller's comparison
// fails too instead of dereferencing an error.
std::vector<PreviousHash> parse_ok(const std::string& text) {
    auto parsed = parse_previous_hashes(text, "/card/ascmhl/0001_A001.mhl");
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().display());
    return parsed ? *parsed : std::vector<PreviousHash>{};
}

}  // namespace

// The two B/b.mov entries agree once trimmed and lowercased, so they merge into one. An entry with
// action "failed" is still read. The result sorts by bytes: A001, then B, then c.
TEST(PreviousHashes, ReadsEveryFileHashSortedAndNormalised) {
    const auto hashes =
        parse_ok(manifestXml(hash("B/b.mov", " 0123456789ABCDEF\n") + hash("./A001//a.mov", "fedcba9876543210") +
                             hash("B/b.mov", "0123456789abcdef", R"( action="verified")") +
                             hash("c.mov", "1111111111111111", R"( action="failed")")));
    EXPECT_EQ(hashes,
              (std::vector<PreviousHash>{
                  {"A001/a.mov", "fedcba9876543210"}, {"B/b.mov", "0123456789abcdef"}, {"c.mov", "1111111111111111"}}));
}

TEST(PreviousHashes, RootAttributesInAnyOrderWithExtrasAreAccepted) {
    const std::string body = hash("a.mov");
    EXPECT_EQ(parse_ok(manifestXml(body, R"(<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">)")).size(), 1u);
    // The raw string puts a newline inside the tag, so whitespace between attributes is accepted
    // too.
    EXPECT_EQ(parse_ok(manifestXml(body, R"(<hashlist extra="1" xmlns="urn:ASC:MHL:v2.0"
        version="2.0">)"))
                  .size(),
              1u);
}

TEST(PreviousHashes, PathEntitiesDecodeToTheirCharacters) {
    // Named, decimal and hex entities all decode, including one above U+FFFF into four UTF-8
    // bytes. The leading space sorts first (0x20 is below 'a'), which puts " spaced.mov" at index
    // 0.
    const auto hashes = parse_ok(manifestXml(hash("a&amp;b&#38;c&#x26;d&lt;&gt;&quot;&apos;&#233;&#x1F600;.mov") +
                                             hash(" spaced.mov", "2222222222222222")));
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0].path, " spaced.mov");  // path text is not trimmed
    EXPECT_EQ(hashes[1].path, "a&b&c&d<>\"'\xC3\xA9\xF0\x9F\x98\x80.mov");
}

// The reader is a text scanner, not an XML parser: comments and CDATA are text like any other, directory
// hashes and look-alike names are never taken for file hashes, and text after the root's end is still read.
TEST(PreviousHashes, ScannerReadsEveryHashElementItFindsInTheText) {
    // The commented hash is still returned. CDATA markers stay literal while the entity inside
    // them still decodes. '<' (0x3C) sorts before 'a', so the CDATA entry comes first.
    const auto hashes = parse_ok(manifestXml("<!--" + hash("commented.mov", "1111111111111111") + "-->" +
                                             hash("<![CDATA[raw&amp;.mov]]>", "2222222222222222") +
                                             "<hashes-extra><hashlist-x/><hash/></hashes-extra>\n" + hash("a.mov")) +
                                 hash("after.mov", "3333333333333333"));
    EXPECT_EQ(hashes, (std::vector<PreviousHash>{{"<![CDATA[raw&.mov]]>", "2222222222222222"},
                                                 {"a.mov", "0123456789abcdef"},
                                                 {"after.mov", "3333333333333333"},
                                                 {"commented.mov", "1111111111111111"}}));

    // Tab, line feed, form feed and carriage return end a name like a space does; a file ending in "<hash" ends
    // the scan quietly.
    const auto spaced = parse_ok(manifestXml("<hash\t>\n<path\r>x.mov</path><xxh64\faction=\"original\">"
                                             "0123456789abcdef</xxh64></hash>") +
                                 "<hash");
    EXPECT_EQ(spaced, (std::vector<PreviousHash>{{"x.mov", "0123456789abcdef"}}));
}

TEST(PreviousHashes, EveryFaultHasItsMessage) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Root checks come first: exactly xmlns urn:ASC:MHL:v2.0 and version 2.0, both double-quoted.
    // Entity errors carry parse_unsigned_integer's reason, where 4294967296 is one past
    // UINT32_MAX. ".." is refused even when spelled with entities. Unlike rendering, the
    // invalid-hash message leaves out the value. A conflict names the raw text of the later path.
    const Case cases[] = {
        {"", "missing <hashlist> root"},
        {R"(<?xml version="1.0"?><ascmhldirectory xmlns="urn:ASC:MHL:DIRECTORY:v2.0"/>)", "missing <hashlist> root"},
        {manifestXml(hash("a.mov"), R"(<hashlist xmlns="urn:ASC:MHL:v2.0" version="2.1">)"),
         "hashlist root is not Quivane ASC MHL v2.0"},
        {manifestXml(hash("a.mov"), R"(<hashlist xmlns="urn:ASC:MHL:v1.0" version="2.0">)"),
         "hashlist root is not Quivane ASC MHL v2.0"},
        {manifestXml(hash("a.mov"), R"(<hashlist version="2.0">)"), "hashlist root is not Quivane ASC MHL v2.0"},
        {manifestXml(hash("a.mov"), R"(<hashlist xmlns='urn:ASC:MHL:v2.0' version='2.0'>)"),
         "hashlist root is not Quivane ASC MHL v2.0"},
        {R"(<hashlist xmlns="urn:ASC:MHL:v2.0" version="2.0")", "unterminated <hashlist> start tag"},
        {std::string(kRoot) + "<hash ", "unterminated <hash> start tag"},
        {std::string(kRoot) + hash("a.mov").substr(0, 60), "unterminated <hash> element"},
        {manifestXml("<hash><path>a.mov<xxh64 action=\"original\">0123456789abcdef</xxh64></hash>"),
         "missing ASC MHL element </path>"},
        {manifestXml("<hash><path>a.mov</path><xxh64 action=\"original\">0123456789abcdef</hash>"),
         "missing ASC MHL element </xxh64>"},
        {manifestXml("<hash><path>a.mov</path><xxh64</hash>"), "unterminated ASC MHL element <xxh64>"},
        {manifestXml("<hash><path>a.mov</path><xxh64 action=\"original\"</hash>"),
         "unterminated ASC MHL element <xxh64>"},
        {manifestXml("<hash><path/><path-x>a.mov</path-x></hash>"), "missing ASC MHL element <path>"},
        {manifestXml("<hash><xxh64 action=\"original\">0123456789abcdef</xxh64></hash>"),
         "missing ASC MHL element <path>"},
        {manifestXml("<hash><path>a.mov</path><md5 action=\"original\">00</md5></hash>"),
         "missing ASC MHL element <xxh64>"},
        {manifestXml(hash("a&amp")), "unterminated XML entity"},
        {manifestXml(hash("a&nbsp;b")), "unsupported XML entity &nbsp;"},
        {manifestXml(hash("&#xZZ;")), "invalid XML hex entity &#xZZ;: invalid digit found in string"},
        {manifestXml(hash("&#x;")), "invalid XML hex entity &#x;: cannot parse integer from empty string"},
        {manifestXml(hash("&#;")), "invalid XML decimal entity &#;: cannot parse integer from empty string"},
        {manifestXml(hash("&#X41;")), "invalid XML decimal entity &#X41;: invalid digit found in string"},
        {manifestXml(hash("&#-1;")), "invalid XML decimal entity &#-1;: invalid digit found in string"},
        {manifestXml(hash("&#4294967296;")),
         "invalid XML decimal entity &#4294967296;: number too large to fit in target type"},
        {manifestXml(hash("&#xD800;")), "invalid XML codepoint"},
        {manifestXml(hash("&#x110000;")), "invalid XML codepoint"},
        {manifestXml(hash("../x.mov")), "unsafe ASC MHL path: ../x.mov"},
        {manifestXml(hash("A/&#46;&#46;/x.mov")), "unsafe ASC MHL path: A/../x.mov"},
        {manifestXml(hash("/etc/passwd")), "unsafe ASC MHL path: /etc/passwd"},
        {manifestXml(hash("")), "empty ASC MHL path"},
        {manifestXml(hash("./")), "empty ASC MHL path"},
        {manifestXml(hash("a.mov", "0123456789abcdef", "")), "missing xxh64 action for a.mov"},
        {manifestXml(hash("a&amp;.mov", "0123456789abcdef", " hashdate=\"2026-06-20T14:03:09Z\"")),
         "missing xxh64 action for a&.mov"},
        {manifestXml(hash("a&amp;b.mov", "0123456789abcde")), "invalid xxh64 for a&b.mov"},
        {manifestXml(hash("\xFF.mov")), "invalid prior ASC MHL path"},
        {manifestXml(hash("a.mov") + hash("./a.mov", "1111111111111111")),
         "conflicting xxh64 values for prior path ./a.mov"},
        {manifestXml(""), "prior manifest contains no file hash entries"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_previous_hashes(c.text, "/card/ascmhl/0001_A001.mhl");
        ASSERT_FALSE(parsed.has_value()) << c.message;
        // message is compared without the file-path prefix that display adds.
        EXPECT_EQ(parsed.error().message, c.message) << c.text;
    }
}

TEST(PreviousHashes, TruncatedManifestAndTheDisplayText) {
    const std::string whole = manifestXml(hash("a.mov"));
    // Cutting the text at the first </hash> leaves the element open, and the file name carries a
    // byte that is not UTF-8.
    auto parsed = parse_previous_hashes(whole.substr(0, whole.find("</hash>")), "/card/ascmhl/0001_\xE9.mhl");
    ASSERT_FALSE(parsed.has_value());
    // A byte that is not UTF-8 is shown as its escape, so the name can still be told from others.
    EXPECT_EQ(parsed.error().display(),
              "ASC MHL prior-manifest parse failure at /card/ascmhl/0001_\\xe9.mhl: unterminated <hash> element");
}

TEST(PreviousHashes, IntegerParserReasons) {
    // Arguments are text, radix and maximum. A lone '+' is allowed only before digits, hex digits
    // may be in either case, the maximum itself parses while one more overflows, and a leading
    // space is an invalid digit.
    EXPECT_EQ(*parse_unsigned_integer("+42", 10, UINT64_MAX), 42u);
    EXPECT_EQ(*parse_unsigned_integer("fF", 16, UINT32_MAX), 255u);
    EXPECT_EQ(*parse_unsigned_integer("18446744073709551615", 10, UINT64_MAX), UINT64_MAX);
    EXPECT_EQ(parse_unsigned_integer("18446744073709551616", 10, UINT64_MAX).error(),
              "number too large to fit in target type");
    EXPECT_EQ(parse_unsigned_integer("+", 10, UINT64_MAX).error(), "invalid digit found in string");
    EXPECT_EQ(parse_unsigned_integer(" 1", 10, UINT64_MAX).error(), "invalid digit found in string");
    EXPECT_EQ(parse_unsigned_integer("", 16, UINT64_MAX).error(), "cannot parse integer from empty string");
}

// Two hundred thousand nested <m> elements surround one hash. Parsing must finish, and the result
// sorts a.mov before deep.mov.
TEST(PreviousHashes, DeeplyNestedElementsAreReadWithoutRecursion) {
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<m>";
    deep += hash("deep.mov");
    for (int i = 0; i < 200000; ++i)
        deep += "</m>";
    EXPECT_EQ(parse_ok(manifestXml(deep + hash("a.mov", "1111111111111111"))),
              (std::vector<PreviousHash>{{"a.mov", "1111111111111111"}, {"deep.mov", "0123456789abcdef"}}));
}
