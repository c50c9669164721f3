/*
 * Tests the ASC MHL manifest path from disk to XML. prepare_manifest walks a scope root and checks
 * each requested file against the disk, giving a PreparedManifest with normalised path text,
 * optional dates and directory hashes. render_prepared_manifest turns that into XML and chooses
 * each file hash's action from the previous generation's hashes. Rendered text is compared with a
 * golden file, checked against the schema through a test helper, and read back through
 * parse_previous_hashes to build a second generation. Every error message is pinned, and helper
 * tests cover path normalisation against names held on disk, xxh64 normalisation, date formatting
 * and escaping.
 */
#include "core/asc_mhl/manifest.hpp"
#include "core/asc_mhl/previous.hpp"
#include "core/base/errors.hpp"
#include "tests/support/fake_file_times.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xml_schema.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace quivane;
using namespace quivane::asc_mhl;
using namespace quivane::asc_mhl::manifest;
using std::chrono::system_clock;

namespace {

// Builds a UTC time point from calendar fields. ms defaults to zero so tests can set sub-second
// values and show that output drops them: 14:03:09.999 renders as 14:03:09Z.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

// Fixes host, tool and times so rendered text is the same on every run and only the file list and
// root vary between tests.
ManifestRenderRequest request_for(const fs::path& root, std::vector<ManifestFile> files) {
    ManifestRenderRequest r;
    r.root = root;
    r.hostname = "dit-cart";
    r.tool_name = "Quivane";
    r.tool_version = "1.3.2";
    r.creation_time = utc(2026, 6, 20, 14, 3, 9, 999);
    // hash_time equals creation_time, so every hashdate in these tests reads 2026-06-20T14:03:09Z.
    r.hash_time = r.creation_time;
    r.files = std::move(files);
    return r;
}

// Finds the golden folder beside this source file through __FILE__, so the source tree must be
// present when the tests run.
std::string golden(const std::string& name) {
    return test::read_file(fs::path(__FILE__).parent_path() / "golden" / name);
}

}  // namespace

TEST(ManifestRender, MatchesTheHandWrittenGoldenFileByteForByte) {
    PreparedManifest m;
    m.root = "/Volumes/Shuttle/2026-06-20/CamA/A001";
    // The hostname, tool name and version hold &, <, >, and both quote kinds, so the byte-for-byte
    // compare also covers escaping in text and attributes.
    m.hostname = "a&b<c";
    m.tool_name = "Quivane 'DIT' >";
    m.tool_version = "1.3.2\"beta\"";
    m.creation_time = utc(2026, 6, 20, 14, 3, 9, 750);
    m.hash_time = utc(2026, 6, 20, 14, 3, 10, 1);
    // This is the same root pair that prepare_manifest computes in the worked example below.
    m.directory_hashes.root = {"2fceb276f8670bbc", "3d960634200dc36b"};
    // Inserted out of order: the listing follows component order, not insertion or plain byte order.
    m.directory_hashes.directories["A-B"] = {"5555555555555555", "6666666666666666"};
    m.directory_hashes.directories["A/B"] = {"3333333333333333", "4444444444444444"};
    m.directory_hashes.directories["A"] = {"1111111111111111", "2222222222222222"};
    // The entries cover an empty set of dates, a size of UINT64_MAX, a modification date one
    // second before 1970, and quotes and ampersands inside a name.
    m.files = {
        {"A-B/x.MOV", "A-B/x.MOV", "00000000000000ff", "2026-06-19T08:00:00Z", "2026-06-19T08:30:59Z", 1000},
        {"A/clip \"1\" & '2'.MOV", "A/clip \"1\" & '2'.MOV", "fedcba9876543210", std::nullopt, std::nullopt, 5},
        {"./A/x.MOV", "A/x.MOV", "0123456789abcdef", std::nullopt, "1969-12-31T23:59:59Z", UINT64_MAX},
    };
    // Once trimmed, lowercased and stripped of the doubled slash, the first entry is A/x.MOV with
    // 0123456789abcdef, which matches the third file, so that file is rendered as verified.
    // old/gone.MOV matches no file and does not make rendering fail.
    const std::vector<PreviousHash> previous{{"A//x.MOV", " 0123456789ABCDEF\n"}, {"old/gone.MOV", "aaaaaaaaaaaaaaaa"}};

    auto text = render_prepared_manifest(m, previous);
    // gtest evaluates the streamed message only when the assertion fails, so error() is called
    // only when there is an error to read.
    ASSERT_TRUE(text.has_value()) << text.error().display();
    EXPECT_EQ(*text, golden("manifest_sorted_escaped.mhl"));
    EXPECT_TRUE(test::asc_mhl_schema_valid_text(*text));
}

// The .DS_Store file and the ascmhl history folder are in the tree, so the pinned directory hashes
// reflect how the walk treats them.
TEST(ManifestPrepare, WorkedExampleRendersValidatesAndReadsBack) {
    test::TempDir dir;
    test::write_file(dir / "A001" / "a.txt", "abc");
    test::write_file(dir / "A001" / ".DS_Store", "finder");
    test::write_file(dir / "ascmhl" / "0001_A001_2026-06-19_080000Z.mhl", "earlier generation");

    test::FakeFileTimes times;
    // The birth time 08:00:00.500 and the modification time 08:30:59.999 appear below as 08:00:00Z
    // and 08:30:59Z: milliseconds are cut off, never rounded up.
    times.set_birth(dir / "A001" / "a.txt", utc(2026, 6, 19, 8, 0, 0, 500));
    times.set_modified(dir / "A001" / "a.txt", utc(2026, 6, 19, 8, 30, 59, 999));

    // The given hash is uppercase with a trailing newline; the output must show it lowercased and
    // trimmed as 44bc2cf5ad770999.
    auto prepared =
        prepare_manifest(request_for(dir.path(), {{"./A001/a.txt", dir / "A001" / "a.txt", "44BC2CF5AD770999\n", 3}}));
    ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
    EXPECT_EQ(prepared->directory_hashes.root, (dirhash::DirectoryHashes{"2fceb276f8670bbc", "3d960634200dc36b"}));
    ASSERT_EQ(prepared->files.size(), 1u);
    // path_text is the normalised name written into the manifest, while relative_path keeps the
    // caller's "./A001/a.txt" unchanged.
    EXPECT_EQ(prepared->files[0].path_text, "A001/a.txt");
    EXPECT_EQ(prepared->files[0].relative_path, "./A001/a.txt");

    auto first = render_prepared_manifest(*prepared, {});
    ASSERT_TRUE(first.has_value());
    const std::string expected_hashes =
        "  <hashes>\n"
        "    <hash>\n"
        "      <path size=\"3\" creationdate=\"2026-06-19T08:00:00Z\" "
        "lastmodificationdate=\"2026-06-19T08:30:59Z\">A001/a.txt</path>\n"
        "      <xxh64 action=\"original\" hashdate=\"2026-06-20T14:03:09Z\">44bc2cf5ad770999</xxh64>\n"
        "    </hash>\n"
        "    <directoryhash>\n"
        "      <path>A001</path>\n"
        "      <content><xxh64>f755aa496c52f6df</xxh64></content>\n"
        "      <structure><xxh64>31f6c3b009d2bb40</xxh64></structure>\n"
        "    </directoryhash>\n"
        "  </hashes>\n"
        "</hashlist>\n";
    // File hashes come first, then directory hashes, with action "original" because the previous
    // list is empty.
    EXPECT_TRUE(first->ends_with(expected_hashes)) << *first;
    // The root content and structure pair must appear somewhere in the text, apart from the
    // per-directory entries.
    EXPECT_NE(first->find("      <content><xxh64>2fceb276f8670bbc</xxh64></content>\n"
                          "      <structure><xxh64>3d960634200dc36b</xxh64></structure>\n"),
              std::string::npos);
    EXPECT_TRUE(test::asc_mhl_schema_valid_text(*first));

    // Reading the generation back gives the same hashes; the next generation marks the file verified.
    auto previous = parse_previous_hashes(*first, dir / "ascmhl" / "0002.mhl");
    ASSERT_TRUE(previous.has_value()) << previous.error().display();
    // Reading back yields the normalised path and lowercase hash exactly as rendered.
    EXPECT_EQ(*previous, (std::vector<PreviousHash>{{"A001/a.txt", "44bc2cf5ad770999"}}));
    // The same prepared manifest with its own earlier hashes turns the action into "verified" and
    // keeps the hashdate unchanged.
    auto second = render_prepared_manifest(*prepared, *previous);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->find("<xxh64 action=\"verified\" hashdate=\"2026-06-20T14:03:09Z\">44bc2cf5ad770999</xxh64>"),
              std::string::npos);
    EXPECT_TRUE(test::asc_mhl_schema_valid_text(*second));
}

// If no birth time is known, creation_date stays empty and the attribute is missing altogether,
// not written empty.
TEST(ManifestPrepare, WithoutBirthTimeTheCreationDateAttributeIsLeftOut) {
    test::TempDir dir;
    test::write_file(dir / "a.mov", "12345");
    test::FakeFileTimes times;  // reports no birth time, like a file system without one
    times.set_modified(dir / "a.mov", utc(2026, 1, 2, 3, 4, 5));

    auto prepared = prepare_manifest(request_for(dir.path(), {{"a.mov", dir / "a.mov", "0123456789abcdef", 5}}));
    ASSERT_TRUE(prepared.has_value());
    EXPECT_FALSE(prepared->files[0].creation_date.has_value());
    auto text = render_prepared_manifest(*prepared, {});
    ASSERT_TRUE(text.has_value());
    // The attribute order is size, then lastmodificationdate. A default of zero milliseconds gives
    // a whole-second time.
    EXPECT_NE(text->find("      <path size=\"5\" lastmodificationdate=\"2026-01-02T03:04:05Z\">a.mov</path>\n"),
              std::string::npos);
    EXPECT_EQ(text->find("creationdate=\""), std::string::npos);
}

// Files sort by path bytes. '-' (0x2D) is lower than '/' (0x2F), so A-B/x.MOV comes first. Folders
// sort by component: "A" is a prefix of "A-B", so A and A/B come before A-B.
TEST(ManifestPrepare, FilesSortByBytesAndFoldersByComponents) {
    test::TempDir dir;
    test::write_file(dir / "A" / "x.MOV", "1");
    test::write_file(dir / "A-B" / "x.MOV", "22");
    test::write_file(dir / "A" / "B" / "y.MOV", "333");
    // A link to a regular file of the right size is listed like the file.
    fs::create_symlink(dir / "A" / "B" / "y.MOV", dir / "A" / "link.MOV");

    // The link's declared size 3 matches its target, so it passes the file check and is listed
    // under the link's own name.
    auto prepared =
        prepare_manifest(request_for(dir.path(), {
                                                     {"A/x.MOV", dir / "A" / "x.MOV", "1111111111111111", 1},
                                                     {"A/link.MOV", dir / "A" / "link.MOV", "3333333333333333", 3},
                                                     {"A-B/x.MOV", dir / "A-B" / "x.MOV", "2222222222222222", 2},
                                                 }));
    ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
    std::vector<std::string> order;
    for (const auto& f : prepared->files)
        order.push_back(f.path_text);
    EXPECT_EQ(order, (std::vector<std::string>{"A-B/x.MOV", "A/link.MOV", "A/x.MOV"}));

    auto text = render_prepared_manifest(*prepared, {});
    ASSERT_TRUE(text.has_value());
    const auto a = text->find("<path>A</path>");
    const auto ab = text->find("<path>A/B</path>");
    const auto a_b = text->find("<path>A-B</path>");
    const auto last_hash = text->rfind("</hash>\n");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(last_hash, a);  // every file hash before every directory hash
    // By component order A/B comes before A-B, even though a plain byte compare of "A/B" and "A-B"
    // would reverse them.
    EXPECT_LT(a, ab);
    EXPECT_LT(ab, a_b);
    EXPECT_TRUE(test::asc_mhl_schema_valid_text(*text));
}

// Preparation stops at the first bad file and returns its message. Each case builds a new request
// over the same tree.
TEST(ManifestPrepare, FirstFailingFileEndsPreparationWithItsMessage) {
    test::TempDir dir;
    test::write_file(dir / "A001" / "a.txt", "abc");
    test::write_file(dir / "A001" / "k.mov", std::string(1000, 'k'));
    fs::create_directory_symlink(dir / "A001", dir / "dir-link");
    const fs::path a = dir / "A001" / "a.txt";
    const fs::path k = dir / "A001" / "k.mov";
    const std::string ok_hash = "44bc2cf5ad770999";

    struct Case {
        std::vector<ManifestFile> files;
        std::string message;
    };
    // The duplicate case fails because A001/./a.txt normalises to A001/a.txt. A hash needs exactly
    // 16 hex digits without a 0x prefix. A directory, and a link to one, are both rejected as not
    // a file. A size mismatch reports the expected and actual sizes, and a missing file reports
    // the operating system's message.
    const Case cases[] = {
        {{{"A001/../a.txt", a, ok_hash, 3}}, "invalid ASC MHL relative path: A001/../a.txt"},
        {{{"/A001/a.txt", a, ok_hash, 3}}, "invalid ASC MHL relative path: /A001/a.txt"},
        {{{"", a, ok_hash, 3}}, "invalid ASC MHL relative path: "},
        {{{".", a, ok_hash, 3}}, "invalid ASC MHL relative path: ."},
        {{{"A001/a.txt", a, ok_hash, 3}, {"A001/./a.txt", a, ok_hash, 3}}, "duplicate ASC MHL path: A001/./a.txt"},
        {{{"A001/a.txt", a, "0123456789abcde", 3}}, "invalid xxh64 for A001/a.txt: 0123456789abcde"},
        {{{"A001/a.txt", a, "0123456789abcdef0", 3}}, "invalid xxh64 for A001/a.txt: 0123456789abcdef0"},
        {{{"A001/a.txt", a, "0x0123456789abcd", 3}}, "invalid xxh64 for A001/a.txt: 0x0123456789abcd"},
        {{{"A001", dir / "A001", ok_hash, 3}}, "ASC MHL path is not a file: " + (dir / "A001").string()},
        {{{"dir-link", dir / "dir-link", ok_hash, 3}}, "ASC MHL path is not a file: " + (dir / "dir-link").string()},
        {{{"A001/k.mov", k, ok_hash, 1001}},
         "ASC MHL file size mismatch for " + k.string() + ": expected=1001 actual=1000"},
        {{{"A001/gone.mov", dir / "A001" / "gone.mov", ok_hash, 1}},
         (dir / "A001" / "gone.mov").string() + ": No such file or directory (os error 2)"},
        // The first failure wins even when a later file has another fault.
        {{{"A001/a.txt", a, "nothex", 3}, {"../x", a, ok_hash, 3}}, "invalid xxh64 for A001/a.txt: nothex"},
    };
    for (const Case& c : cases) {
        auto prepared = prepare_manifest(request_for(dir.path(), c.files));
        ASSERT_FALSE(prepared.has_value()) << c.message;
        // The whole display text is compared, so any change of wording in these messages breaks
        // the test.
        EXPECT_EQ(prepared.error().display(), c.message);
    }
}

TEST(ManifestPrepare, DirectoryWalkFailureNamesTheScopeRoot) {
    test::TempDir dir;
    // The file list is empty, so this failure can only come from walking the missing root, and the
    // message names that root.
    auto missing = prepare_manifest(request_for(dir / "missing", {}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(), (dir / "missing").string() + ": No such file or directory (os error 2)");

    // A name that is not UTF-8 is no walk failure: it is hashed and listed under its escaped name.
    test::write_file(dir / "card" / "\xE9t\xE9.mov", "x");
    EXPECT_TRUE(prepare_manifest(request_for(dir / "card", {})).has_value());
}

// A previous entry matching a file after normalisation decides "verified" when the hash is equal
// and ends rendering when it differs. A file with no match gets "original". Bad previous entries
// stop rendering as well.
TEST(ManifestRender, PreviousHashesDecideTheActionOrStopTheGeneration) {
    PreparedManifest m;
    // Only the root hashes and one file are set. Every other field is left at its default, and
    // rendering still succeeds.
    m.directory_hashes.root = {"ef46db3751d8e999", "ef46db3751d8e999"};
    m.files = {{"./A/x.MOV", "A/x.MOV", "0123456789abcdef", std::nullopt, std::nullopt, 1}};

    struct Case {
        std::vector<PreviousHash> previous;
        std::string action_or_error;
    };
    // Two previous entries that normalise to one path are accepted if their hashes agree, as in
    // the "verified" case. If they disagree, the error names the raw text of the later entry. A
    // hash mismatch names the file's relative_path, not its path_text.
    const Case cases[] = {
        {{}, "original"},
        {{{"B/other.MOV", "1111111111111111"}}, "original"},
        {{{"A/x.MOV", "0123456789ABCDEF"}, {"./A/x.MOV", "0123456789abcdef"}}, "verified"},
        {{{"A/x.MOV", "1111111111111111"}},
         "same ASC MHL path has different previous hash for ./A/x.MOV: previous=1111111111111111 "
         "current=0123456789abcdef"},
        {{{"A/x.MOV", "1111111111111111"}, {"A//x.MOV", "2222222222222222"}},
         "conflicting previous ASC MHL hash for A//x.MOV"},
        {{{"A/x.MOV", "zz"}}, "invalid xxh64 for A/x.MOV: zz"},
        {{{"../x.MOV", "1111111111111111"}}, "invalid ASC MHL relative path: ../x.MOV"},
    };
    for (const Case& c : cases) {
        auto text = render_prepared_manifest(m, c.previous);
        // The expected text doubles as both the action to find and the error to match, so only
        // these two words mean success.
        if (c.action_or_error == "original" || c.action_or_error == "verified") {
            ASSERT_TRUE(text.has_value()) << text.error().display();
            EXPECT_NE(text->find("<xxh64 action=\"" + c.action_or_error + "\""), std::string::npos);
        } else {
            ASSERT_FALSE(text.has_value()) << c.action_or_error;
            EXPECT_EQ(text.error().display(), c.action_or_error);
        }
    }
}

// An empty file list still walks the tree, so directory hashes for A001 are written while no
// <hash> element is.
TEST(ManifestRender, EmptyFileListStillCarriesDirectoryHashes) {
    test::TempDir dir;
    test::write_file(dir / "A001" / "a.txt", "abc");
    auto prepared = prepare_manifest(request_for(dir.path(), {}));
    ASSERT_TRUE(prepared.has_value());
    auto text = render_prepared_manifest(*prepared, {});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("<hash>"), std::string::npos);
    EXPECT_NE(text->find("<directoryhash>\n      <path>A001</path>"), std::string::npos);
    EXPECT_TRUE(test::asc_mhl_schema_valid_text(*text));

    // Such a generation cannot be used as a previous one. message is compared instead of display,
    // so the made-up file name does not enter the check.
    auto previous = parse_previous_hashes(*text, "/x/0001.mhl");
    ASSERT_FALSE(previous.has_value());
    EXPECT_EQ(previous.error().message, "prior manifest contains no file hash entries");
}

TEST(ManifestHelpers, PathsHashesDatesAndEscaping) {
    // A leading "./", doubled slashes, "." components and a trailing slash are all dropped.
    // Backslash escaping is used only when a name holds bytes XML cannot carry. Inside such a
    // name, a literal "\x" is escaped as \x5c so it cannot be read back as an escape.
    const std::pair<std::string, std::string> paths[] = {
        {"./A001/C0001.MP4", "A001/C0001.MP4"},
        {"A001//C0001.MP4/", "A001/C0001.MP4"},
        {"A001/./C0001.MP4", "A001/C0001.MP4"},
        {"A/\xFF", "A/\\xff"},               // what XML cannot hold is written escaped
        {"A/x\ty.wav", "A/x\ty.wav"},        // a tab XML holds (the writer makes it a character reference)
        {"A/\\xff", "A/\\xff"},              // a name XML holds is listed as it is, backslashes and all
        {"A/\\x\xFF", "A/\\x\\xff"},         // a name that is escaped keeps a lone backslash
        {"A/\\xff\xFF", "A/\\x5cxff\\xff"},  // and writes one that would read as an escape as an escape itself
    };
    // Names of a folder that does not exist: none is another entry's name.
    ListedNames names("/nonexistent-root");
    for (const auto& [in, out] : paths)
        EXPECT_EQ(*relative_path_text(in, names), out);
    // Every rejected form yields the InvalidRelativePath error type, checked through as<>
    // returning non-null.
    for (const std::string bad : {"A001/../C0001.MP4", "/A001/C0001.MP4", "", ".", "./"}) {
        auto r = relative_path_text(bad, names);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_NE(r.error().as<render_error::InvalidRelativePath>(), nullptr);
    }

    // Normalising trims surrounding whitespace, Unicode spaces included, and lowercases. A length
    // other than 16, non-hex characters, inner spaces and empty input all give no value.
    EXPECT_EQ(normalize_xxh64("0123456789ABCDEF\n"), "0123456789abcdef");
    EXPECT_EQ(normalize_xxh64("\xE2\x80\x83 00000000000000Ff\t\xC2\xA0"), "00000000000000ff");  // Unicode spaces
    for (std::string_view bad :
         {"0123456789abcde", "0123456789abcdef0", "0x0123456789abcd", "0123456789abcdeg", "0123 456789abcde", ""}) {
        EXPECT_FALSE(normalize_xxh64(bad).has_value()) << bad;
    }

    // Seconds are cut off. One millisecond before the epoch gives 1969-12-31T23:59:59Z, so times
    // before 1970 floor to the earlier second instead of truncating toward zero.
    EXPECT_EQ(format_asc_datetime(utc(2026, 6, 20, 14, 3, 9, 999)), "2026-06-20T14:03:09Z");
    EXPECT_EQ(format_asc_datetime(utc(1999, 12, 31, 23, 59, 59)), "1999-12-31T23:59:59Z");
    EXPECT_EQ(format_asc_datetime(system_clock::time_point{} - std::chrono::milliseconds(1)), "1969-12-31T23:59:59Z");

    // Besides the five XML special characters, tab, line feed and carriage return become numeric
    // references, which keeps them intact through XML reading. UTF-8 bytes pass through unchanged.
    EXPECT_EQ(manifest::xml_escape("a&b<c>d\"e'f\xC3\xA9\t\n\r"),
              "a&amp;b&lt;c&gt;d&quot;e&apos;f\xC3\xA9&#9;&#10;&#13;");
    std::string out;
    // A container line has a six-space indent and ends with a newline, matching the directoryhash
    // layout in the worked example.
    render_directory_hash_container(out, "structure", "3d960634200dc36b");
    EXPECT_EQ(out, "      <structure><xxh64>3d960634200dc36b</xxh64></structure>\n");
}

// A copy a drive that folds letter case put in a folder spelled otherwise than the card's ("DCIM/É" made first,
// "DCIM/é/B.JPG" found there) is listed under the folder's spelling on the drive; where a folder holds the card's
// spelling itself, or two entries that fold alike (the drive does not fold), the card's spelling stays.
TEST(ManifestHelpers, NamesAreListedInTheSpellingTheDriveHolds) {
    test::TempDir dir;
    // Twins holds two folders whose names fold alike. Because the drive does not fold them
    // together, a card name matching either keeps the card's spelling.
    test::write_file(dir / "DCIM" / "\xC3\x89" / "B.JPG", "b");
    test::write_file(dir / "Twins" / "\xC3\x89" / "1.JPG", "1");
    test::write_file(dir / "Twins" / "\xC3\xA9" / "1.JPG", "1");
    // Card and drive spellings of this folder differ only in letter case. The file inside has a
    // name that is not UTF-8, so listing takes the drive's spelling and still escapes that byte.
    test::write_file(dir /
                         "\xCE\xA3"
                         "D" /
                         "\xFF.JPG",
                     "odd");
    ListedNames names(dir.path());
    // The second case shows that folder and file names are each resolved to the drive's spelling.
    // GONE.JPG is not on the drive, so its card spelling is kept.
    const std::pair<std::string, std::string> paths[] = {
        {"DCIM/\xC3\xA9/B.JPG", "DCIM/\xC3\x89/B.JPG"},
        {"dcim/\xC3\x89/b.jpg", "DCIM/\xC3\x89/B.JPG"},
        {"Twins/\xC3\xA9/1.JPG", "Twins/\xC3\xA9/1.JPG"},
        {"\xCF\x82"
         "d/\xFF.jpg",
         "\xCE\xA3"
         "D/\\xff.JPG"},
        {"DCIM/GONE.JPG", "DCIM/GONE.JPG"},
    };
    for (const auto& [card, listed] : paths)
        EXPECT_EQ(*relative_path_text(card, names), listed) << card;
}
