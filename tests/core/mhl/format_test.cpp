/*
 * Tests the MHL hash list writer and its helpers: rendering against golden files, XML escaping,
 * time strings, xxh64 hex cleanup, the invalid-data error, and how creator info picks user and
 * host names. The rendered text is compared byte for byte with a golden file and then parsed again
 * with pugixml, to show that escaping restores each original text. User and host lookups run under
 * scoped environment variables and a fake host name facility, so each case sees only the values it
 * sets.
 */
#include "core/mhl/format.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>

#include "core/base/text.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/fake_host_name.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::FakeHostName;
using quivane::test::ScopedEnv;

namespace {

// Golden files are found through __FILE__, the path at compile time, so they must sit in a
// "golden" folder beside this source file.
fs::path golden(const char* name) { return fs::path(__FILE__).parent_path() / "golden" / name; }

// Counts line feeds only; with 25 lines for two entries and 11 for none, each entry takes 7 lines.
std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

}  // namespace

TEST(RenderMhlList, TwoEntriesMatchTheHandWrittenGoldenFile) {
    // The fields are name, username, hostname, tool, start and finish date. The name joins
    // username and hostname with "@", and quotes, apostrophes, ampersands and angle brackets are
    // placed in them to exercise escaping.
    MhlCreatorInfo creator{"o'neil&co@<studio \"A\">", "o'neil&co",           "<studio \"A\">", "Quivane 1.3.2",
                           "2026-06-20T14:03:09Z",     "2026-06-20T14:03:09Z"};
    const std::string tricky = "A001/Tom & Jerry's <take> \"1\".mov";
    std::vector<MhlEntry> entries(2);
    entries[0].relative_path = tricky;
    entries[0].xxh64be = "0123456789abcdef";
    entries[0].size = 1;
    entries[0].mtime_unix = 0;
    entries[1].relative_path = "A002/Caf\xC3\xA9_clip.mov";
    entries[1].xxh64be = "ef46db3751d8e999";
    // UINT64_MAX checks that the full size range is written, and mtime 0 checks the epoch.
    entries[1].size = UINT64_MAX;
    entries[1].mtime_unix = 1'700'000'000;

    const std::string rendered = render_mhl_list(entries, creator, "2026-06-20T14:03:09Z");
    const std::string expected = test::read_file(golden("two_entries.mhl"));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(rendered, expected);
    EXPECT_EQ(line_count(rendered), 25u);
    EXPECT_EQ(rendered.find('\r'), std::string::npos);

    // An XML reader gets the original texts back, so the escaping is complete.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(rendered.c_str()));
    const auto list = doc.child("hashlist");
    EXPECT_STREQ(list.attribute("version").value(), "1.1");
    EXPECT_EQ(list.child("creatorinfo").child("name").text().get(), creator.name);
    EXPECT_EQ(list.child("hash").child("file").text().get(), tricky);
    EXPECT_EQ(list.child("hash").next_sibling("hash").child("file").text().get(), entries[1].relative_path);
}

TEST(RenderMhlList, NoEntriesIsTheCreatorBlockAndTheClosingLine) {
    const MhlCreatorInfo creator{"dit@cart-2",          "dit", "cart-2", "Quivane 1.3.2", "1970-01-01T00:00:00Z",
                                 "1970-01-01T00:00:00Z"};
    const std::string rendered = render_mhl_list({}, creator, "unused");
    EXPECT_EQ(rendered, test::read_file(golden("no_entries.mhl")));
    EXPECT_EQ(line_count(rendered), 11u);
}

TEST(XmlEscape, ReplacesThePredefinedCharactersAndLineBreaks) {
    EXPECT_EQ(xml_escape("\"&'<>"), "&quot;&amp;&apos;&lt;&gt;");
    // Escaping is not idempotent: an existing "&amp;" gets its ampersand escaped again.
    EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
    EXPECT_EQ(xml_escape("A001/a<b>c.mov"), "A001/a&lt;b&gt;c.mov");
    // Tab, line feed and carriage return as character references, so a reader gets them back exactly; non-ASCII
    // letters and other characters pass unchanged (names reach the list in the form XML holds).
    EXPECT_EQ(xml_escape("\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9\t\n\r\x01"),
              "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9&#9;&#10;&#13;\x01");
    // Control characters other than tab, line feed and carriage return pass through raw, as the
    // \x01 above shows.
    EXPECT_EQ(xml_escape(""), "");
}

TEST(MhlTimeStrings, ProlepticGregorianUtcInBothForms) {
    struct Case {
        std::int64_t seconds;
        const char* iso;
        const char* file;
    };
    // Years 0 and below are counted astronomically, and 2000 is a leap year because it divides by
    // 400. Past 9999 the year gets a fifth digit. The file form uses the same date and time with
    // "_" and no separators.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z", "1970-01-01_000000"},
        {1'700'000'000, "2023-11-14T22:13:20Z", "2023-11-14_221320"},
        {1'781'964'189, "2026-06-20T14:03:09Z", "2026-06-20_140309"},
        {-1, "1969-12-31T23:59:59Z", "1969-12-31_235959"},
        {1'709'164'800, "2024-02-29T00:00:00Z", "2024-02-29_000000"},
        {951'868'799, "2000-02-29T23:59:59Z", "2000-02-29_235959"},
        {-62'135'596'800, "0001-01-01T00:00:00Z", "0001-01-01_000000"},
        {253'402'300'800, "10000-01-01T00:00:00Z", "10000-01-01_000000"},
        // Either side of the years written digit by digit: the last second of 9999, the first of year 0 and the
        // last of year -1 (its sign takes a place of the four).
        {253'402'300'799, "9999-12-31T23:59:59Z", "9999-12-31_235959"},
        {-62'167'219'200, "0000-01-01T00:00:00Z", "0000-01-01_000000"},
        {-62'167'219'201, "-001-12-31T23:59:59Z", "-001-12-31_235959"},
    };
    for (const auto& c : cases) {
        const auto [iso, file] = mhl_time_strings(c.seconds);
        EXPECT_EQ(iso, c.iso) << c.seconds;
        EXPECT_EQ(file, c.file) << c.seconds;
        EXPECT_EQ(format_mhl_datetime(c.seconds), c.iso);
    }
}

// Surrounding whitespace, including Unicode spaces and newlines, is trimmed and hex is lowercased.
// The result must be exactly 16 hex digits, so 15 or 17 digits, a 0x prefix, an inner space, a
// non-hex letter or an empty string are rejected, each echoed verbatim in the error.
TEST(NormalizeXxh64Hex, TrimsAndLowersOrRepeatsTheInputInItsMessage) {
    EXPECT_EQ(normalize_xxh64_hex(" 0123456789ABCDEF ").value(), "0123456789abcdef");
    EXPECT_EQ(normalize_xxh64_hex("\xE2\x80\x83"
                                  "0123456789abcdef\n")
                  .value(),
              "0123456789abcdef");  // em space
    for (const std::string bad :
         {"0123456789abcde", "0123456789abcdef0", "0x0123456789abcd", "01234567 9abcdef", " 0123456789abcdeg ", ""}) {
        auto r = normalize_xxh64_hex(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error(), "invalid xxh64 hex value: " + bad);
    }
}

TEST(MhlInvalidData, DisplaysAsAFailedAccessOfThePath) {
    EXPECT_EQ(mhl_invalid_data("/cat/catalog.sqlite3", "invalid xxh64 hex value: zz").display(),
              "failed to access /cat/catalog.sqlite3: invalid xxh64 hex value: zz");
}

// HOSTNAME is cleared so the host name comes from the fake. A set USER wins even when empty; a
// value that is not UTF-8 falls through to LOGNAME, then to "unknown".
TEST(MhlCreatorInfo, UserFallsBackFromUserToLognameToUnknown) {
    FakeHostName host("cart-2");
    ScopedEnv hostname("HOSTNAME", std::nullopt);
    struct Case {
        std::optional<std::string> user;
        std::optional<std::string> logname;
        std::string expected;
    };
    const Case cases[] = {
        {"dit", "other", "dit"},
        {"", "other", ""},  // set but empty still wins
        {std::nullopt, "loader", "loader"},
        {std::string("bad\xFF"), "loader", "loader"},  // not UTF-8: next fallback
        {std::nullopt, std::string("bad\xFF"), "unknown"},
        {std::nullopt, std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        ScopedEnv user("USER", c.user);
        ScopedEnv logname("LOGNAME", c.logname);
        const MhlCreatorInfo info = mhl_creator_info("2026-06-20T14:03:09Z");
        EXPECT_EQ(info.username, c.expected);
        EXPECT_EQ(info.name, c.expected + "@cart-2");
        EXPECT_EQ(info.hostname, "cart-2");
        EXPECT_EQ(info.tool, "Quivane 1.3.2");
        EXPECT_EQ(info.startdate, "2026-06-20T14:03:09Z");
        EXPECT_EQ(info.finishdate, "2026-06-20T14:03:09Z");
    }
}

// A usable HOSTNAME is kept exactly as set. A blank one, or one that is not UTF-8, falls back to
// the system name, which is trimmed. If that too is missing, blank or not UTF-8, the result is
// "unknown-host".
TEST(CurrentHostname, EnvironmentThenSystemNameThenUnknownHost) {
    struct Case {
        std::optional<std::string> env;
        std::optional<std::string> system;
        std::string expected;
    };
    const Case cases[] = {
        {" studio ", "sys", " studio "},   // kept untrimmed
        {"  \t", "  cart-2\n", "cart-2"},  // blank variable: system name, trimmed
        {std::nullopt, "cart-2", "cart-2"},
        {std::string("bad\xFF"), "cart-2", "cart-2"},
        {std::nullopt, std::nullopt, "unknown-host"},
        {"\xE2\x80\x83", " \n", "unknown-host"},
        {std::nullopt, std::string("cart\xFF"), "unknown-host"},
    };
    for (const auto& c : cases) {
        FakeHostName host(c.system);
        ScopedEnv hostname("HOSTNAME", c.env);
        EXPECT_EQ(current_hostname(), c.expected);
    }
}

// With no fake and HOSTNAME cleared, the name comes from the system, so the test expects it to
// match uname's nodename exactly.
TEST(CurrentHostname, LinuxFacilityReportsTheKernelNodeName) {
    ScopedEnv hostname("HOSTNAME", std::nullopt);
    struct utsname uts {};
    ASSERT_EQ(::uname(&uts), 0);
    EXPECT_EQ(current_hostname(), std::string(uts.nodename));
}
