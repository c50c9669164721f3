/*
 * Tests the rules that decide where ingested files land. It covers parsing and rendering
 * date-folder patterns, flattened versus media-typed file names, how DitLayout joins the date, cam
 * and card folders, and the ASC MHL card scope prefix. It also covers the checks that refuse a
 * destination inside the source or a relative path that would leave its root. Most tests loop over
 * a table of cases and compare the exact user-facing message, so any wording change in the library
 * breaks them. Many errors display as "failed to access <path>: " followed by the specific reason.
 */
#include "core/ingest/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::TempDir;

namespace {

// Each constant is the verbatim text that validate() returns for one class of grammar error;
// GrammarMessages maps each bad pattern to one of them.
constexpr const char* kEmpty = "Date format cannot be empty.";
constexpr const char* kBetween = "Date format separators must appear between tokens.";
constexpr const char* kEnds = "Date format cannot start or end with a separator.";
constexpr const char* kAllowed = "Only YYYY, YY, MM, DD and separators - _ . / are allowed.";
constexpr const char* kExactlyOne = "Date format must contain exactly one year token, one MM token, and one DD token.";

// Builds a run with the date folder switched on for a fixed date and returns its folder text. A
// failed run is reported as a non-fatal failure that shows the error's display text. It then
// yields "<error>", so the caller's EXPECT_EQ still fails with a readable value instead of
// dereferencing an empty result.
std::string render(const DateFolderFormat& format, CalendarDate date) {
    auto run = DateFolderRun::from_options(DateFolderConfig{true, format}, date, "/dest");
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().display());
    return run ? run->text() : std::string("<error>");
}

// Only the card-relative path is set. Passing sidecar_of marks the file as a sidecar of that clip
// path, which destination_relative_path uses to place it with its clip's media type.
CandidateFile file(const char* relative, std::optional<const char*> sidecar_of = std::nullopt) {
    CandidateFile c;
    c.relative_path = relative;
    if (sidecar_of) c.sidecar_of = fs::path(*sidecar_of);
    return c;
}

}  // namespace

TEST(DatePattern, GrammarMessages) {
    struct Case {
        const char* pattern;
        const char* message;  // nullptr: valid
    };
    // A leading separator gets the between-tokens message and a trailing one gets the ends
    // message; a lone "-" counts as leading. Tokens are case-sensitive and scanned greedily, so
    // five Ys read as YYYY plus a stray Y. Separators are optional, as MMDDYY shows. A pattern
    // made only of allowed tokens but with a missing or repeated year, month or day fails with
    // kExactlyOne. YY counts as a year token, so YYYY-YY is a repeat.
    const Case cases[] = {
        {"", kEmpty},
        {"-YYYY-MM-DD", kBetween},
        {"YYYY--MM-DD", kBetween},
        {"-", kBetween},
        {"YYYY-MM-DD-", kEnds},
        {"yyyy-MM-DD", kAllowed},
        {"YYYY-MM-DDx", kAllowed},
        {"YYYY MM DD", kAllowed},
        {"YYYYY-MM-DD", kAllowed},  // greedy: YYYY then a lone Y
        {"YYYY\xE2\x80\x94MM-DD", kAllowed},
        {"YYYYMM", kExactlyOne},
        {"YYYY-YY-MM-DD", kExactlyOne},
        {"YYYY-MM-DD-DD", kExactlyOne},
        {"YYYY-MM-DD", nullptr},
        {"YY.MM.DD", nullptr},
        {"DD_MM/YYYY", nullptr},
        {"MMDDYY", nullptr},
    };
    // For invalid cases, ASSERT_FALSE ends the test before result.error() could be read from a
    // successful result.
    for (const auto& c : cases) {
        auto result = DateFolderFormat::custom(c.pattern).validate();
        if (c.message == nullptr) {
            EXPECT_TRUE(result.has_value()) << c.pattern << ": " << result.error();
        } else {
            ASSERT_FALSE(result.has_value()) << c.pattern;
            EXPECT_EQ(result.error(), c.message) << c.pattern;
        }
    }
    // Every preset pattern must itself pass the same grammar check.
    for (std::size_t i = 0; i < DateFolderFormat::kPresetPatterns.size(); ++i) {
        EXPECT_TRUE(DateFolderFormat::preset(i)->validate().has_value());
    }
}

// Lookup by name is exact, with no case folding and no trimming of spaces. Index 4 is the
// slash-separated preset, and index 6 yields nullopt.
TEST(DatePattern, PresetsAreNamedExactly) {
    EXPECT_EQ(DateFolderFormat::preset_named("YYYY/MM/DD"), DateFolderFormat::preset(4));
    EXPECT_EQ(DateFolderFormat::preset_named("yyyy-mm-dd"), std::nullopt);
    EXPECT_EQ(DateFolderFormat::preset_named(" YYYY-MM-DD"), std::nullopt);
    EXPECT_EQ(DateFolderFormat::preset(6), std::nullopt);
}

// For 20 June 2026, presets 0 to 3 and 5 render as dashed ISO, compact, US month-first, day-first
// and underscored forms.
TEST(DateFolderRun, RendersTheRunDate) {
    const CalendarDate june20{2026, 6, 20};
    EXPECT_EQ(render(*DateFolderFormat::preset(0), june20), "2026-06-20");
    EXPECT_EQ(render(*DateFolderFormat::preset(1), june20), "20260620");
    EXPECT_EQ(render(*DateFolderFormat::preset(2), june20), "06-20-2026");
    EXPECT_EQ(render(*DateFolderFormat::preset(3), june20), "20-06-2026");
    EXPECT_EQ(render(*DateFolderFormat::preset(5), june20), "2026_06_20");
    EXPECT_EQ(render(DateFolderFormat::custom("YY.MM.DD"), june20), "26.06.20");

    // A slash pattern yields nested folders: the run's folder path has three components, 2026, 06
    // and 20, not one name containing slashes.
    auto nested = DateFolderRun::from_options(DateFolderConfig{true, *DateFolderFormat::preset(4)}, june20, "/d");
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(std::vector<fs::path>(nested->folder.begin(), nested->folder.end()),
              (std::vector<fs::path>{"2026", "06", "20"}));

    // YY keeps the last two digits with a leading zero (2005 gives 05), and YYYY pads to four
    // digits (987 gives 0987). A year of -5 renders YY as 95, so the value is taken into 0..99
    // rather than printed with a sign.
    EXPECT_EQ(render(DateFolderFormat::custom("YY-MM-DD"), CalendarDate{2005, 1, 2}), "05-01-02");
    EXPECT_EQ(render(DateFolderFormat::custom("YYYY-MM-DD"), CalendarDate{987, 11, 30}), "0987-11-30");
    EXPECT_EQ(render(DateFolderFormat::custom("YY-MM-DD"), CalendarDate{-5, 1, 2}), "95-01-02");
}

TEST(DateFolderRun, OffIgnoresThePatternAndABadPatternNamesTheRoot) {
    // With the date folder off, the run succeeds and is empty even for an invalid pattern, so the
    // pattern is only validated when the folder is on.
    const DateFolderConfig off{false, DateFolderFormat::custom("nonsense")};
    auto run = DateFolderRun::from_options(off, CalendarDate{2026, 6, 20}, "/dest");
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->empty());

    // An invalid pattern is reported as an access failure on the destination root, carrying the
    // grammar message as the reason.
    auto bad = DateFolderRun::from_options(DateFolderConfig{true, DateFolderFormat::custom("")}, std::nullopt, "/dest");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().display(), "failed to access /dest: Date format cannot be empty.");
}

TEST(DateFolderRun, WithoutAFixedDateUsesTodaysLocalDate) {
    auto local_text = [] {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        // Sixteen bytes hold a four-digit-year YYYY-MM-DD plus the terminator.
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
        return std::string(buf);
    };
    // The local date is read before and after the run, and either value is accepted, so the test
    // still passes if local midnight falls between the two reads.
    const std::string before = local_text();
    auto run = DateFolderRun::from_options(DateFolderConfig{true, *DateFolderFormat::preset(0)}, std::nullopt, "/d");
    const std::string after = local_text();
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->text() == before || run->text() == after) << run->text();
}

TEST(Layout, MediaTypeFoldersOnlyForTwoOrMoreTypes) {
    // Media-type folders appear only when the manifest holds two or more kinds; all-video files
    // plus an XML sidecar give none. Repeated kinds such as a.JPG and c.jpg add one folder. The
    // folder order differs from manifest order, as both multi-kind cases show.
    EXPECT_TRUE(layout_directories_for_manifest({file("A.MP4"), file("CLIP/B.MOV"), file("A.XML", "A.MP4")}).empty());
    EXPECT_EQ(layout_directories_for_manifest({file("a.JPG"), file("b.ARW"), file("c.jpg")}),
              (std::vector<std::string>{"RAW", "JPEG"}));
    EXPECT_EQ(layout_directories_for_manifest({file("z.wav"), file("x.txt"), file("y.MP4")}),
              (std::vector<std::string>{"Video", "Audio", "Other"}));
}

TEST(Layout, RelativeDestinationFlattensOrSortsByMediaType) {
    struct Case {
        CandidateFile candidate;
        bool media_folders;
        const char* expected;
    };
    // Without media folders, every file is flattened to its bare name; with them, it goes under
    // its kind's folder.
    const Case cases[] = {
        {file("PRIVATE/M4ROOT/CLIP/C0001.MP4"), false, "C0001.MP4"},
        {file("PRIVATE/M4ROOT/CLIP/C0001.MP4"), true, "Video/C0001.MP4"},
        {file("DCIM/100/IMG_1.CR3"), true, "RAW/IMG_1.CR3"},
        {file("DCIM/100/notes"), true, "Other/notes"},
        // A sidecar goes beside its clip, not into Other.
        {file("CLIP/C0001M01.XML", "CLIP/C0001.MP4"), true, "Video/C0001M01.XML"},
        {file("CLIP/C0001M01.XML", "CLIP/C0001.MP4"), false, "C0001M01.XML"},
    };
    for (const auto& c : cases) {
        auto rel = destination_relative_path(c.candidate, c.media_folders);
        ASSERT_TRUE(rel.has_value()) << c.candidate.relative_path;
        EXPECT_EQ(rel->native(), c.expected);
    }
    // A path ending in ".." has no file name, so it is refused with a message naming the
    // card-relative path as given.
    auto none = destination_relative_path(file("CLIP/.."), true);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "source file has no file name: CLIP/..");
    EXPECT_EQ(none.error().reason, FileIssueReason::PathTooLong);
}

TEST(Layout, DestinationPathsWithAndWithoutCatalog) {
    // A positional aggregate with root, date folder text, cam and card names, then flags. The
    // later assignments show that include_cam_folder and keep_card_layout are among those flags.
    DitLayout layout{"/dest", "2026-06-20", std::string("A"), std::string("A001"), true, true, false};
    const CandidateFile clip = file("PRIVATE/CLIP/C0001.MP4");

    // Outside DIT mode with a catalog: cam and card folders, then the flattened or media-typed name.
    EXPECT_EQ(layout.catalog_destination_path(clip, false)->native(), "/dest/2026-06-20/A/A001/C0001.MP4");
    EXPECT_EQ(layout.catalog_destination_path(clip, true)->native(), "/dest/2026-06-20/A/A001/Video/C0001.MP4");
    // Without a catalog and outside DIT mode the names are not used and the card's path is kept.
    EXPECT_EQ(layout.no_catalog_destination_path(clip.relative_path)->native(),
              "/dest/2026-06-20/PRIVATE/CLIP/C0001.MP4");

    // Keeping the card layout puts the card's relative path under the card folder, even with the
    // media-type flag set. It also makes the no-catalog path use the cam and card folders.
    layout.keep_card_layout = true;
    EXPECT_EQ(layout.catalog_destination_path(clip, true)->native(), "/dest/2026-06-20/A/A001/PRIVATE/CLIP/C0001.MP4");
    EXPECT_EQ(layout.no_catalog_destination_path(clip.relative_path)->native(),
              "/dest/2026-06-20/A/A001/PRIVATE/CLIP/C0001.MP4");
    layout.include_cam_folder = false;
    // Switching off the cam flag and clearing the date text removes both of those levels, leaving
    // root, card folder, then the card path.
    layout.date_folder.clear();
    EXPECT_EQ(layout.no_catalog_destination_path(clip.relative_path)->native(), "/dest/A001/PRIVATE/CLIP/C0001.MP4");
    // The cam flag is already off here, yet resetting the cam name also drops the card level.
    layout.cam_folder.reset();  // both names are needed
    EXPECT_EQ(layout.no_catalog_destination_path(clip.relative_path)->native(), "/dest/PRIVATE/CLIP/C0001.MP4");

    // A relative path that would leave the root is refused instead of joined.
    EXPECT_FALSE(layout.no_catalog_destination_path("../escape.MOV").has_value());
    // An absolute relative path is refused just like a climbing one.
    EXPECT_FALSE(layout.no_catalog_destination_path("/etc/passwd").has_value());
}

TEST(Layout, CardScopePrefix) {
    // The prefix is relative to the root. The date text may itself contain slashes, and an empty
    // date drops that level.
    auto ok = DitLayout::asc_mhl_card_scope_prefix("/dest", "2026/06/20", "A", "A001");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->native(), "2026/06/20/A/A001");
    EXPECT_EQ(DitLayout::asc_mhl_card_scope_prefix("/dest", "", "A", "A001")->native(), "A/A001");

    struct Case {
        const char* date;
        const char* cam;
        const char* card;
        const char* message;
    };
    // Each part is checked on its own: a date prefix climbing with "..", an empty or absolute cam
    // name, and a ".." card name. Each fails as an access error on the root that names the failing
    // part and its value.
    const Case cases[] = {
        {"../x", "A", "B", "failed to access /dest: invalid ASC MHL date-folder prefix: ../x"},
        {"", "", "B", "failed to access /dest: invalid ASC MHL cam folder: "},
        {"", "/abs", "B", "failed to access /dest: invalid ASC MHL cam folder: /abs"},
        {"", "A", "..", "failed to access /dest: invalid ASC MHL card folder: .."},
    };
    for (const auto& c : cases) {
        auto r = DitLayout::asc_mhl_card_scope_prefix("/dest", c.date, c.cam, c.card);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().display(), c.message);
    }
}

TEST(Layout, CardScopePrefixFollowsTheIncludeFlags) {
    struct Case {
        const char* date;
        bool cam;
        bool card;
        const char* prefix;  // nullptr: the empty-scope error
    };
    // The six-argument form takes include flags for the cam and card folders, and a folder that is
    // off is left out of the prefix. No date with both folders off is an error rather than an
    // empty prefix.
    const Case cases[] = {
        {"2026-06-20", true, true, "2026-06-20/A/A001"},
        {"2026-06-20", true, false, "2026-06-20/A"},
        {"2026-06-20", false, true, "2026-06-20/A001"},
        {"2026-06-20", false, false, "2026-06-20"},
        {"", false, true, "A001"},
        {"", false, false, nullptr},
    };
    for (const auto& c : cases) {
        auto r = DitLayout::asc_mhl_card_scope_prefix("/dest", c.date, "A", "A001", c.cam, c.card);
        if (c.prefix == nullptr) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().display(),
                      "failed to access /dest: empty ASC MHL card scope: no date folder and both "
                      "the cam and the card folder are off");
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.prefix;
        EXPECT_EQ(r->native(), c.prefix);
    }
    // A folder that is off is not laid out, so its name is not checked either.
    EXPECT_EQ(DitLayout::asc_mhl_card_scope_prefix("/dest", "", "", "A001", false, true)->native(), "A001");
    // With the cam folder on, the same empty cam name is refused.
    EXPECT_FALSE(DitLayout::asc_mhl_card_scope_prefix("/dest", "", "", "A001", true, true).has_value());
}

TEST(DestinationInsideSource, WholeComponentsAreCompared) {
    TempDir tmp;
    // CARD2 shares CARD as a string prefix, and sneaky is a symlink into the card, so both
    // text-prefix and symlink mistakes would show.
    fs::create_directories(tmp / "CARD/DCIM");
    fs::create_directories(tmp / "CARD2");
    fs::create_directory_symlink(tmp / "CARD/DCIM", tmp / "sneaky");

    // Containment compares whole components. CARD2 and a path not yet made under it pass, and a
    // source nested inside the destination also passes.
    EXPECT_TRUE(reject_destination_inside_source(tmp / "CARD", tmp / "CARD2").has_value());
    EXPECT_TRUE(reject_destination_inside_source(tmp / "CARD", tmp / "CARD2/not-yet/made").has_value());
    EXPECT_TRUE(reject_destination_inside_source(tmp / "CARD/DCIM", tmp / "CARD").has_value());

    // Each of these resolves into the card: the card itself, a trailing slash, existing and
    // not-yet-made subfolders, a path through the symlink, and a ".." that climbs back in. Each
    // yields the DestinationInsideSource error type.
    for (const fs::path& inside : {tmp / "CARD", tmp / "CARD/", tmp / "CARD/DCIM", tmp / "CARD/new/folder",
                                   tmp / "sneaky/x", tmp / "CARD2/../CARD/DCIM"}) {
        auto r = reject_destination_inside_source(tmp / "CARD", inside);
        ASSERT_FALSE(r.has_value()) << inside;
        ASSERT_NE(r.error().as<error::DestinationInsideSource>(), nullptr);
    }
    auto r = reject_destination_inside_source(tmp / "CARD", tmp / "CARD/new");
    EXPECT_EQ(r.error().display(), "destination path is inside the source path: source=" + (tmp / "CARD").string() +
                                       ", dest=" + (tmp / "CARD/new").string());

    // A relative destination is refused naming it, before it could land wherever the process runs.
    auto relative = reject_destination_inside_source(tmp / "CARD", "Shoot/Day 1");
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().display(),
              "failed to access Shoot/Day 1: the destination folder is not an absolute path");

    // Leaving the card through a folder that does not exist yet would create that folder on the card.
    auto detour = reject_destination_inside_source(tmp / "CARD", tmp / "CARD/new/../../elsewhere");
    ASSERT_FALSE(detour.has_value());
    // The dest reported is CARD/new, the first folder that does not exist, not the full spelling
    // that was passed in.
    EXPECT_EQ(detour.error().display(), "destination path is inside the source path: source=" +
                                            (tmp / "CARD").string() + ", dest=" + (tmp / "CARD/new").string());
    // Through folders that exist, nothing is created on the way.
    EXPECT_TRUE(reject_destination_inside_source(tmp / "CARD", tmp / "CARD/DCIM/../../elsewhere").has_value());
    EXPECT_TRUE(reject_destination_inside_source(tmp / "CARD", tmp / "CARD2/new/../more").has_value());
}

TEST(PathSafety, RelativePathsAndCheckedJoin) {
    struct Case {
        std::string path;
        bool safe;
    };
    // Only non-empty relative paths without any ".." component or NUL byte are safe. A ".."
    // refuses even where collapsing would stay inside, as in a/.. and a//../b. Names that merely
    // contain or start with dots, "." components and trailing slashes are allowed.
    const Case cases[] = {
        {"", false},         {"..", false},
        {"a/../b", false},   {"/etc/passwd", false},
        {"//x", false},      {std::string("a\0b", 3), false},
        {"a", true},         {"./a/b", true},
        {".hidden/x", true}, {"a/./b", true},
        {"a/b/", true},      {"a/..", false},
        {"a//../b", false},  {"...", true},
        {"a/..b", true},     {"..a/b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
        // A safe path joins as operator/ joins it, whatever the base's spelling.
        for (const fs::path base : {"/dest", "/dest/", "/", "", "dest", "/dest//x"}) {
            auto joined = checked_join(base, c.path);
            EXPECT_EQ(joined.has_value(), c.safe) << c.path;
            if (joined) {
                const fs::path expected = base / c.path;
                EXPECT_EQ(joined->native(), expected.native()) << base << " " << c.path;
                EXPECT_TRUE(std::equal(joined->begin(), joined->end(), expected.begin(), expected.end()))
                    << base << " " << c.path;
            }
        }
    }
    // The refusal names the base as the accessed path and quotes the rejected relative path.
    EXPECT_EQ(checked_join("/dest", "/etc").error().display(),
              "failed to access /dest: refusing a path that is not a plain relative path: /etc");
}

TEST(PathSafety, CameraAndCardNamesMustBeOneFolderName) {
    CatalogConfig catalog;
    catalog.cam_name = "A";
    catalog.card_subfolder = "A001";
    EXPECT_TRUE(validate_destination_names("/dest", catalog, std::nullopt, std::nullopt, false).has_value());
    // Display names are only run-record text when a catalog places the files.
    EXPECT_TRUE(validate_destination_names("/dest", catalog, std::string("A / B"), std::string(".."), true));

    // Each bad value is refused as a cam name and as a card subfolder. Without a catalog and with
    // the last flag set, it is refused as either display name too: "..", ".", a slash-containing
    // name, an absolute path, an empty name, and one holding a NUL byte.
    for (const std::string& bad : std::vector<std::string>{"..", ".", "a/b", "/abs", "", std::string("a\0b", 3)}) {
        CatalogConfig cam = catalog;
        cam.cam_name = bad;
        auto r = validate_destination_names("/dest", cam, std::nullopt, std::nullopt, false);
        ASSERT_FALSE(r.has_value()) << bad;
        CatalogConfig card = catalog;
        card.card_subfolder = bad;
        EXPECT_FALSE(validate_destination_names("/dest", card, std::nullopt, std::nullopt, false).has_value());
        EXPECT_FALSE(validate_destination_names("/dest", std::nullopt, bad, std::string("ok"), true).has_value());
        EXPECT_FALSE(validate_destination_names("/dest", std::nullopt, std::string("ok"), bad, true).has_value());
    }
    CatalogConfig cam = catalog;
    cam.cam_name = "a/b";
    EXPECT_EQ(validate_destination_names("/dest", cam, std::nullopt, std::nullopt, false).error().display(),
              "failed to access /dest: camName must be a single folder name: \"a/b\"");
    // Even unvalidated, the run folder refuses a name that would leave the root.
    for (const char* escaping : {"/etc", ".."}) {
        cam.cam_name = escaping;
        // orphan_partial_cleanup_root is given these cam names with no prior validation, yet still
        // returns an error for each.
        EXPECT_FALSE(orphan_partial_cleanup_root("/dest", cam, "", true, false).has_value()) << escaping;
    }
}

TEST(PathSafety, OrphanCleanupRoot) {
    CatalogConfig catalog;
    catalog.cam_name = "A";
    catalog.card_subfolder = "A001";
    // Without a catalog, the cleanup root is the destination root whatever the date text and flags
    // are. With one, it descends through the date, cam and card folders that are laid out, so an
    // empty date with the cam flag off gives /dest/A001.
    EXPECT_EQ(*orphan_partial_cleanup_root("/dest", std::nullopt, "2026-06-20", true, true), fs::path("/dest"));
    EXPECT_EQ(*orphan_partial_cleanup_root("/dest", catalog, "2026/06/20", true, true),
              fs::path("/dest/2026/06/20/A/A001"));
    EXPECT_EQ(*orphan_partial_cleanup_root("/dest", catalog, "", false, true), fs::path("/dest/A001"));
}
