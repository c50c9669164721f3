/*
 * Checks how a source folder is scanned into a ScanReport, and the helpers that go with it.
 * Covered are which entries become candidates and how they are counted, skipped, hidden, filtered
 * or noted as unread, and the byte order of the candidates. Also covered are filter presets and
 * their parsing, typing a name by its normalised extension, and adding camera sidecar XML files
 * after a scan. FaultyFileIo objects inject listing failures and vanished entries, and the tests
 * expect those faults to end when the object goes out of scope. Most tests compare relative_paths
 * output, so both the set of candidates and their order are checked.
 */
#include "core/ingest/scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/text.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::TempDir;
using quivane::test::write_file;

namespace {

// Gives each candidate's relative path as its native string, in report order, so one comparison
// checks both which files were kept and their order.
std::vector<std::string> relative_paths(const ScanReport& report) {
    std::vector<std::string> out;
    for (const auto& c : report.candidates)
        out.push_back(c.relative_path.native());
    return out;
}

// A failed scan is recorded as a non-fatal failure showing the error's display text. An empty
// report is then returned, so the test goes on and fails its later expectations instead of
// dereferencing an empty result.
ScanReport scan_ok(const fs::path& source, const FilterPreset& filter, bool ignore_filter = false) {
    auto report = scan_source_report(source, filter, ignore_filter);
    EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().display());
    return report ? *report : ScanReport{};
}

const FilterPreset kAll = FilterPreset::preset(FilterPreset::Kind::All);
const FilterPreset kVideo = FilterPreset::preset(FilterPreset::Kind::Video);

}  // namespace

TEST(Scan, SkipsHiddenSystemAndTemporaryEntriesWithoutCountingThem) {
    TempDir src;
    // Every one of these is expected to be absent from both candidates and counts. Entries inside
    // a skipped folder go with it. The upper-case SYSTEM VOLUME INFORMATION shows the folder match
    // ignores case, and Thumbs.TMP and .tmp show the same for the temporary extension.
    for (const char* skipped : {".DS_Store", "._C0001.MP4", ".hidden.mov", "Thumbs.TMP", "x.tmp", ".tmp",
                                "System Volume Information", "SYSTEM VOLUME INFORMATION/inside.mov", ".Trashes/a.mov",
                                ".fseventsd/b", ".Spotlight-V100/c", ".private/CLIP/C0001.MP4"}) {
        write_file(src / skipped, "x");
    }
    // Names that are not UTF-8 are never taken for a system's own or for hidden ones.
    for (const char* kept : {"notes.tmp.txt", "System Volume Information2/d.mov", "ab.mov", "._\xFF.MP4",
                             ".\xFFhidden.mov", "x\xFF.tmp"}) {
        write_file(src / kept, "x");
    }
    const ScanReport report = scan_ok(src.path(), kAll);
    // Byte order: '_' (0x5F) sorts before 0xFF in the two dotted names, and every name starting
    // with '.' (0x2E) sorts ahead of 'S', 'a', 'n' and 'x'.
    EXPECT_EQ(relative_paths(report),
              (std::vector<std::string>{"._\xFF.MP4", ".\xFFhidden.mov", "System Volume Information2/d.mov", "ab.mov",
                                        "notes.tmp.txt", "x\xFF.tmp"}));
    // Six scanned is exactly the six kept names, so the skipped entries never reach files_scanned.
    // Nothing is filtered because kAll keeps every extension.
    EXPECT_EQ(report.files_scanned, 6u);
    EXPECT_EQ(report.files_filtered, 0u);
}

// A source's own ASC MHL history at its root is left out when asked, counted apart and nothing of it a candidate or a
// scanned file, also when it cannot be read; one deeper in the source, and any when not asked, is content.
TEST(Scan, ASourcesOwnHistoryAtItsRootIsLeftOutWhenAsked) {
    TempDir src;
    // The two history files hold 100 and 20 bytes, which gives the 120 bytes expected in
    // own_history below.
    write_file(src / "ascmhl/0001_A001_2026-01-01_000000Z.mhl", std::string(100, 'm'));
    write_file(src / "ascmhl/ascmhl_chain.xml", std::string(20, 'c'));
    // A history folder below the root is not the source's own, so this file stays a candidate even
    // under LeftOut.
    write_file(src / "CLIP/ascmhl/0001_CLIP.mhl", "m");
    write_file(src / "CLIP/C0001.MP4", "v");
    const fs::path root = fs::canonical(src.path());

    // The arguments are ignore_filter false, no stop callback, and the root history left out.
    auto left_out = scan_source_report(src.path(), kAll, false, {}, SourceHistory::LeftOut);
    ASSERT_TRUE(left_out.has_value()) << left_out.error().display();
    EXPECT_EQ(relative_paths(*left_out), (std::vector<std::string>{"CLIP/C0001.MP4", "CLIP/ascmhl/0001_CLIP.mhl"}));
    // The two scanned files are CLIP/C0001.MP4 and the nested .mhl; the root history's two files
    // are counted only in own_history.
    EXPECT_EQ(left_out->files_scanned, 2u);
    ASSERT_TRUE(left_out->own_history.has_value());
    EXPECT_EQ(left_out->own_history->relative_path, "ascmhl");
    EXPECT_EQ(left_out->own_history->files, 2u);
    EXPECT_EQ(left_out->own_history->bytes, 120u);
    {
        test::FaultyFileIo io;
        // Even with the root history's listing failing, no unread entry is added, and own_history
        // is still reported.
        io.fail_listings(root / "ascmhl", EIO);
        auto unreadable = scan_source_report(src.path(), kAll, false, {}, SourceHistory::LeftOut);
        ASSERT_TRUE(unreadable.has_value()) << unreadable.error().display();
        EXPECT_TRUE(unreadable->unread.empty());
        EXPECT_EQ(unreadable->files_scanned, 2u);
        EXPECT_TRUE(unreadable->own_history.has_value());
    }

    // Without LeftOut, the root ascmhl folder is plain content, giving 2 + 2 = 4 scanned files and
    // no own_history.
    const ScanReport content = scan_ok(src.path(), kAll);
    EXPECT_EQ(content.files_scanned, 4u);
    EXPECT_FALSE(content.own_history.has_value());
    fs::remove_all(src / "ascmhl");
    // A plain file at the history's name is still left out, counted as a history of one file.
    write_file(src / "ascmhl", "a file by that name");
    auto file = scan_source_report(src.path(), kAll, false, {}, SourceHistory::LeftOut);
    ASSERT_TRUE(file.has_value()) << file.error().display();
    EXPECT_EQ(file->files_scanned, 2u);
    ASSERT_TRUE(file->own_history.has_value());
    EXPECT_EQ(file->own_history->files, 1u);
}

TEST(Scan, FindsFilesAtEveryDepth) {
    TempDir src;
    fs::path deep;
    // Each pass adds one "d" level. At i == 31 the path has 32 levels, so at32.mov sits 33
    // components deep; after the loop at40.mov is at 41.
    for (int i = 0; i < 40; ++i) {
        deep /= "d";
        if (i == 31) write_file(src / deep / "at32.mov", "x");
        if (i == 32) write_file(src / deep / "at33.mov", "x");
    }
    write_file(src / deep / "at40.mov", "x");
    const ScanReport report = scan_ok(src.path(), kAll);
    ASSERT_EQ(report.candidates.size(), 3u);
    std::vector<std::pair<std::string, std::ptrdiff_t>> found;
    for (const CandidateFile& c : report.candidates) {
        const fs::path path = c.relative_path;
        // The path's component count is its depth, counting the file name, e.g. 32 "d" levels plus
        // at32.mov make 33.
        found.emplace_back(path.filename().native(), std::distance(path.begin(), path.end()));
    }
    // Only which names were found at which depth matters here, so the pairs are sorted before
    // comparing.
    std::ranges::sort(found);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::ptrdiff_t>>{
                         {"at32.mov", 33}, {"at33.mov", 34}, {"at40.mov", 41}}));
    EXPECT_EQ(report.files_scanned, 3u);
}

TEST(Scan, FollowsALinkedRootButIgnoresLinksInside) {
    TempDir tmp;
    write_file(tmp / "card/A.MOV", "clip");
    write_file(tmp / "elsewhere/B.MOV", "clip");
    // The scan starts at a link to the card. Inside the card, B.MOV links to a file and DIR links
    // to a folder.
    fs::create_directory_symlink(tmp / "card", tmp / "card-link");
    fs::create_symlink(tmp / "elsewhere/B.MOV", tmp / "card/B.MOV");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "card/DIR");

    const ScanReport report = scan_ok(tmp / "card-link", kAll);
    // The linked root is followed, while the file link and the folder link inside it are neither
    // candidates nor counted as scanned.
    EXPECT_EQ(relative_paths(report), std::vector<std::string>{"A.MOV"});
    EXPECT_EQ(report.files_scanned, 1u);
    // The size is that of the four bytes of "clip", read through the followed root link.
    EXPECT_EQ(report.candidates[0].size, 4u);
}

TEST(Scan, SortsByRawBytes) {
    TempDir src;
    for (const char* name : {"a.mov", "A/B.MOV", "B.MOV", "A.MOV", "\xC3\xA9.mov", "Z.MOV"})
        write_file(src / name, "x");
    // Upper case comes before lower case, and "A.MOV" before "A/B.MOV" because '.' (0x2E) is below
    // '/' (0x2F). The é name's lead byte 0xC3 sorts after all ASCII.
    EXPECT_EQ(relative_paths(scan_ok(src.path(), kAll)),
              (std::vector<std::string>{"A.MOV", "A/B.MOV", "B.MOV", "Z.MOV", "a.mov", "\xC3\xA9.mov"}));
}

// Candidates in any order (several cycles of moves, some in place, equal paths) come out in byte order, equal
// paths in the order they came.
TEST(Scan, SortingCandidatesIsStableByteOrder) {
    const std::vector<std::string> paths = {"d", "b", "a/x", "c", "a", "b", "\xC3\xA9", "a.b", "e", "Z", "b"};
    std::vector<CandidateFile> candidates;
    for (std::size_t i = 0; i < paths.size(); ++i)
        candidates.push_back(CandidateFile{paths[i], std::nullopt, {}, i});
    sort_candidates(candidates);
    std::vector<std::pair<std::string, std::uint64_t>> sorted;
    for (const CandidateFile& c : candidates)
        sorted.emplace_back(c.relative_path.native(), c.size);
    // The three "b" entries keep indexes 1, 5 and 10, proving stability. "a.b" comes before "a/x"
    // since '.' is below '/'.
    EXPECT_EQ(sorted, (std::vector<std::pair<std::string, std::uint64_t>>{{"Z", 9},
                                                                          {"a", 4},
                                                                          {"a.b", 7},
                                                                          {"a/x", 2},
                                                                          {"b", 1},
                                                                          {"b", 5},
                                                                          {"b", 10},
                                                                          {"c", 3},
                                                                          {"d", 0},
                                                                          {"e", 8},
                                                                          {"\xC3\xA9", 6}}));
}

// Each file's own size and time, whether its folder is looked up in turn or ahead on other threads.
TEST(Scan, RecordsSizeAndModificationTime) {
    // One file takes the in-turn lookup; 1001 files reach the thousand-entry threshold at which
    // lookups run ahead on other threads.
    for (const int files : {1, 1001}) {
        TempDir src;
        std::vector<fs::file_time_type> times;
        for (int i = 0; i < files; ++i) {
            // Five-digit numbers from 10000 keep byte order equal to creation order, so
            // candidates[i] lines up with times[i].
            const fs::path file = src / ("C" + std::to_string(10000 + i) + ".MP4");
            write_file(file, std::string(static_cast<std::size_t>(5 + i), 'x'));
            // Each file is set back by a different number of hours plus i nanoseconds, so swapped
            // entries or a lost sub-second part would show.
            times.push_back(std::chrono::file_clock::now() - std::chrono::hours(30 + i) - std::chrono::nanoseconds(i));
            fs::last_write_time(file, times.back());
        }
        const ScanReport report = scan_ok(src.path(), kAll);
        ASSERT_EQ(report.candidates.size(), static_cast<std::size_t>(files));
        for (int i = 0; i < files; ++i) {
            const CandidateFile& c = report.candidates[static_cast<std::size_t>(i)];
            // The recorded time is compared as a system-clock time. modified_seconds must be that
            // time floored to whole seconds.
            const auto expected = std::chrono::file_clock::to_sys(times[static_cast<std::size_t>(i)]);
            EXPECT_EQ(c.size, static_cast<std::uint64_t>(5 + i)) << c.relative_path;
            EXPECT_EQ(c.modified.time_since_epoch(), expected.time_since_epoch()) << c.relative_path;
            EXPECT_EQ(c.modified_seconds, std::chrono::floor<std::chrono::seconds>(expected).time_since_epoch().count())
                << c.relative_path;
        }
    }
}

TEST(Scan, EmptyFolderAndNonFolderSources) {
    TempDir src;
    // An empty folder is a successful scan with no candidates, not an error.
    const ScanReport empty = scan_ok(src.path(), kAll);
    EXPECT_TRUE(empty.candidates.empty());
    EXPECT_EQ(empty.files_scanned, 0u);

    write_file(src / "file.mov", "x");
    auto not_dir = scan_source_report(src / "file.mov", kAll, false);
    ASSERT_FALSE(not_dir.has_value());
    // A regular file given as the source fails the scan with a message naming that path.
    EXPECT_EQ(not_dir.error().display(), "source path is not a directory: " + (src / "file.mov").string());

    auto missing = scan_source_report(src / "nope", kAll, false);
    ASSERT_FALSE(missing.has_value());
    ASSERT_NE(missing.error().as<error::Io>(), nullptr);
    // A source that does not exist fails with an Io error that carries the path as it was given.
    EXPECT_EQ(missing.error().as<error::Io>()->path, src / "nope");
}

// A folder of the card that cannot be read costs only itself: it is noted with why, and the rest of the card is
// scanned. Only the card's root failing fails the scan, naming it.
TEST(Scan, ACardFolderThatCannotBeListedIsNotedAndTheRestIsScanned) {
    TempDir src;
    write_file(src / "DCIM/100/A.JPG", "x");
    write_file(src / "DCIM/101/C.JPG", "x");
    write_file(src / "B.MOV", "x");
    const fs::path root = fs::canonical(src.path());
    {
        test::FaultyFileIo io;
        // Only the listing of DCIM/100 fails; its sibling DCIM/101 and the root file are still
        // scanned.
        io.fail_listings(root / "DCIM" / "100", EIO);
        auto scanned = scan_source_report(src.path(), kAll, false);
        ASSERT_TRUE(scanned.has_value()) << scanned.error().display();
        EXPECT_EQ(relative_paths(*scanned), (std::vector<std::string>{"B.MOV", "DCIM/101/C.JPG"}));
        ASSERT_EQ(scanned->unread.size(), 1u);
        EXPECT_EQ(scanned->unread[0].relative_path, "DCIM/100");
        // An unreadable folder is noted once by its path relative to the root, with
        // SourceReadError and the OS error text in its message.
        EXPECT_EQ(scanned->unread[0].why.reason, FileIssueReason::SourceReadError);
        EXPECT_EQ(scanned->unread[0].why.message,
                  "could not be read: Input/output error (os error 5); what it holds is not known, and none of it is "
                  "copied");
    }
    test::FaultyFileIo io;
    // Failing the root's own listing fails the whole scan, with an Io error on the resolved root
    // that carries the OS code.
    io.fail_listings(root, EIO);
    auto scanned = scan_source_report(src.path(), kAll, false);
    ASSERT_FALSE(scanned.has_value());
    const auto* failed = scanned.error().as<error::Io>();
    ASSERT_NE(failed, nullptr) << scanned.error().display();
    EXPECT_EQ(failed->path, root);
    EXPECT_EQ(failed->error.os_code, EIO);
}

// A folder of a thousand entries or more is looked up ahead of the walk, on several threads: the report is the one a
// walk that looks each entry up in turn makes, each file with its own size, what cannot be looked up noted in order.
TEST(Scan, AFolderOfManyEntriesIsReportedEntryByEntry) {
    TempDir src;
    const fs::path root = fs::canonical(src.path());
    std::vector<std::string> expected;
    std::vector<std::size_t> sizes;
    std::uint64_t scanned = 0;
    for (int i = 0; i < 1100; ++i) {
        char name[32];
        // f0000 to f1099 with every fifth one .txt, 220 .txt files in all, which kVideo filters
        // out.
        std::snprintf(name, sizeof name, "f%04d.%s", i, i % 5 == 0 ? "txt" : "mov");
        write_file(src / "BIG" / name, std::string(static_cast<std::size_t>(i), 'x'));
        if (i == 10 || i == 1001) continue;  // vanished below
        ++scanned;
        // Every surviving file counts as scanned, but only the .mov ones are expected as
        // candidates.
        if (i % 5 == 0) continue;
        expected.push_back(std::string("BIG/") + name);
        sizes.push_back(static_cast<std::size_t>(i));
    }
    for (const char* skipped : {".DS_Store", "._f001.mov", "x.tmp", ".Trashes/t.mov"})
        write_file(src / "BIG" / skipped, "x");
    write_file(src / "BIG/.h2.mov", "x");
    write_file(src / "BIG/.hid/h1.mov", "x");
    write_file(src / "BIG/sub/in.mov", "xy");
    write_file(src / "BIG/gone/lost.mov", "x");
    // BIG/sub/in.mov sorts after every BIG/f name, so it is expected last, with its two bytes.
    expected.push_back("BIG/sub/in.mov");
    sizes.push_back(2);
    ++scanned;

    test::FaultyFileIo io;
    for (const char* gone : {"BIG/f0010.txt", "BIG/f1001.mov", "BIG/gone"})
        io.detach(root / gone, test::FaultyFileIo::Detach::Vanish);
    const ScanReport report = scan_ok(src.path(), kVideo);
    EXPECT_EQ(relative_paths(report), expected);
    // Bounded by both lengths, so a length mismatch already reported above does not read past
    // either vector.
    for (std::size_t i = 0; i < report.candidates.size() && i < sizes.size(); ++i)
        EXPECT_EQ(report.candidates[i].size, sizes[i]) << expected[i];
    // 1098 surviving f files plus sub/in.mov make 1099; vanished entries are not scanned.
    EXPECT_EQ(report.files_scanned, scanned);
    // The 220 .txt files minus the vanished f0010.txt leave 219 filtered.
    EXPECT_EQ(report.files_filtered, 219u);
    // Hidden names (.h2.mov and everything under .hid) are counted and sampled, while the skipped
    // system and temporary entries are not.
    EXPECT_EQ(report.files_hidden, 2u);
    EXPECT_EQ(report.hidden_examples, (std::vector<fs::path>{"BIG/.h2.mov", "BIG/.hid/h1.mov"}));
    std::vector<std::string> unread;
    for (const UnreadEntry& entry : report.unread) {
        unread.push_back(entry.relative_path.native());
        EXPECT_EQ(entry.why.message,
                  "could not be read: No such file or directory (os error 2); what it holds is not known, and none "
                  "of it is copied");
    }
    // All three vanished entries are noted in byte order, the folder among the files, each with
    // the not-found message.
    EXPECT_EQ(unread, (std::vector<std::string>{"BIG/f0010.txt", "BIG/f1001.mov", "BIG/gone"}));

    // A stop asked for part way through the folder ends the scan there, its lookups given up.
    int asked = 0;
    // The callback asks to stop on its third call; the scan must end with an Io error saying it
    // stopped.
    auto stopped = scan_source_report(src.path(), kVideo, false, [&] { return ++asked == 3; });
    ASSERT_FALSE(stopped.has_value());
    ASSERT_NE(stopped.error().as<error::Io>(), nullptr) << stopped.error().display();
    EXPECT_NE(stopped.error().display().find("scan stopped"), std::string::npos) << stopped.error().display();
    // Exactly three calls show that the scan asks no more once told to stop.
    EXPECT_EQ(asked, 3);
}

TEST(Scan, FilterPresetsKeepTheirExtensions) {
    TempDir src;
    const std::vector<std::string> files = {"a.ARW", "b.dng", "c.JPG",  "d.heif", "e.mov", "f.BRAW",
                                            "g.wav", "h.txt", "README", "i.XML",  "j.MP3"};
    for (const auto& f : files)
        write_file(src / f, "x");
    struct Case {
        FilterPreset filter;
        bool ignore_filter;
        std::vector<std::string> kept;
    };
    // README has no extension, so only kAll or an ignored filter keeps it.
    const Case cases[] = {
        {FilterPreset::preset(FilterPreset::Kind::RecognizedMedia),
         false,
         {"a.ARW", "b.dng", "c.JPG", "d.heif", "e.mov", "f.BRAW", "g.wav", "j.MP3"}},
        {FilterPreset::preset(FilterPreset::Kind::Raw), false, {"a.ARW", "b.dng"}},
        {FilterPreset::preset(FilterPreset::Kind::RawJpeg), false, {"a.ARW", "b.dng", "c.JPG", "d.heif"}},
        {kVideo, false, {"e.mov", "f.BRAW"}},
        {FilterPreset::preset(FilterPreset::Kind::Audio), false, {"g.wav", "j.MP3"}},
        {kAll, false, files},
        {kVideo, true, files},
        // A list straight from a request: entries normalised at use, blanks never match.
        {FilterPreset::custom({" .TXT", "xml", "", " "}), false, {"h.txt", "i.XML"}},
    };
    for (const auto& c : cases) {
        const ScanReport report = scan_ok(src.path(), c.filter, c.ignore_filter);
        std::vector<std::string> expected = c.kept;
        // The scan reports candidates in byte order, so the expected names are sorted to match.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(relative_paths(report), expected) << static_cast<int>(c.filter.kind);
        // files_scanned counts every file whatever the filter, and files_filtered is exactly the
        // files the filter dropped.
        EXPECT_EQ(report.files_scanned, files.size());
        EXPECT_EQ(report.files_filtered, files.size() - c.kept.size());
    }
}

TEST(FilterPresetParse, NamesAndCustomLists) {
    using K = FilterPreset::Kind;
    struct Case {
        const char* text;
        std::optional<FilterPreset> expected;
    };
    // Preset names match regardless of case and after trimming Unicode white space. A custom list
    // drops its blank entries, keeps duplicates, and normalises each entry. A custom list with
    // nothing left, a bare "custom", blank text and an unknown name all give nullopt.
    const Case cases[] = {
        {"auto", FilterPreset::preset(K::RecognizedMedia)},
        {"Recognized-Media", FilterPreset::preset(K::RecognizedMedia)},
        {"photo-raw", FilterPreset::preset(K::Raw)},
        {"  RAW+JPG \t", FilterPreset::preset(K::RawJpeg)},
        {"raw+jpg+heif", FilterPreset::preset(K::RawJpeg)},
        {"\xE2\x80\x83video\xC2\xA0", FilterPreset::preset(K::Video)},
        {"audio", FilterPreset::preset(K::Audio)},
        {"EVERYTHING", FilterPreset::preset(K::All)},
        {"custom:.MOV, mp4,,", FilterPreset::custom({"mov", "mp4"})},
        {"custom:custom:mov,mov", FilterPreset::custom({"mov", "mov"})},
        {"custom:,", std::nullopt},
        {"custom", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"photos", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FilterPreset::parse(c.text), c.expected) << c.text;
}

TEST(MediaType, ByExtension) {
    struct Case {
        const char* path;
        MediaType type;
    };
    // HEIC counts as JPEG. ".mov" is taken as a name with no extension while "..mov" has the
    // extension mov, and an extension that is not UTF-8 is Other.
    const Case cases[] = {
        {"A.HEIC", MediaType::JPEG}, {"clip.BRAW", MediaType::Video}, {"DCIM/x.cr3", MediaType::RAW},
        {"s.Wav", MediaType::Audio}, {"a.tar.gz", MediaType::Other},  {"README", MediaType::Other},
        {".mov", MediaType::Other},  {"x.", MediaType::Other},        {"bad.\xFFmov", MediaType::Other},
        {"..mov", MediaType::Video},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media_type_for_path(c.path), c.type) << c.path;
    EXPECT_EQ(media_type_folder_name(MediaType::Video), "Video");
    EXPECT_EQ(media_type_catalog_word(MediaType::RAW), "raw");
    // The ideographic space and the dots are dropped and the ASCII letters lowered, but É keeps
    // its case.
    EXPECT_EQ(normalize_extension(" \u3000..Mp4\u00C9 "), "mp4\u00C9");
    EXPECT_EQ(normalize_extension("..."), "");
}

// A name's type and a preset's choice are read off its extension as normalize_extension spells it: trimmed of
// Unicode white space, leading dots dropped, ASCII lower-cased, nothing for text that is not UTF-8.
TEST(MediaType, TrickyNamesAreTypedAsTheirNormalisedExtension) {
    using K = FilterPreset::Kind;
    struct Case {
        std::string name;
        MediaType type;
    };
    const Case cases[] = {
        {"a.\xE3\x80\x80MOV", MediaType::Video},     // ideographic space before
        {"a.Mp4\xC2\xA0", MediaType::Video},         // no-break space after
        {"a. \tWaV\xE2\x80\x83", MediaType::Audio},  // several kinds around
        {"a.\xE2\x80\x8Bmov", MediaType::Other},     // a zero-width space is no white space
        {"a.mov\xC3\x89", MediaType::Other},         // a letter beyond ASCII stays
        {"a.\xC3\x89", MediaType::Other},
        {"a.\xC2\xA0", MediaType::Other},     // only white space
        {"a.m\xFFv", MediaType::Other},       // not UTF-8
        {"a.\xE3\x80mov", MediaType::Other},  // a cut sequence before
        {"a.mov\xC2", MediaType::Other},      // a cut sequence after
        {"a.jPeG", MediaType::JPEG},
        {"a.jpegs", MediaType::Other},
        {"a.jpe", MediaType::Other},
        {"a.brawbrawbraw", MediaType::Other},
        {"a.ArW", MediaType::RAW},
        {"a.INSP", MediaType::JPEG},
        {"a.insv", MediaType::Video},
        {"a.m p4", MediaType::Other},
        {"a.mo", MediaType::Other},
        {"a.", MediaType::Other},
        {"mov", MediaType::Other},
        {"a.mov.txt", MediaType::Other},
        {"a.txt.mOv", MediaType::Video},
    };
    // What a preset's list says of the normalised extension, asked the slow way.
    const auto typed_by_presets = [](const std::string& name) {
        const auto ext = path_extension(name);
        if (!ext || !is_valid_utf8(*ext)) return MediaType::Other;
        const std::string normalized = normalize_extension(*ext);
        // Raw, Video and Audio are asked before RawJpeg because RawJpeg also keeps raw extensions,
        // which would otherwise be typed JPEG.
        for (auto [kind, type] : {std::pair{K::Raw, MediaType::RAW}, std::pair{K::Video, MediaType::Video},
                                  std::pair{K::Audio, MediaType::Audio}}) {
            if (FilterPreset::preset(kind).keeps_extension(normalized)) return type;
        }
        return FilterPreset::preset(K::RawJpeg).keeps_extension(normalized) ? MediaType::JPEG : MediaType::Other;
    };
    TempDir src;
    for (const auto& c : cases) {
        EXPECT_EQ(media_type_for_path(c.name), c.type) << c.name;
        // A folder before the name does not change its type.
        EXPECT_EQ(media_type_for_path(fs::path("DCIM") / c.name), c.type) << c.name;
        EXPECT_EQ(typed_by_presets(c.name), c.type) << c.name;
        // Each case name also becomes a file, for the filter check below.
        write_file(src / c.name, "x");
    }

    // The scan's filter keeps the same names.
    const std::pair<K, std::vector<MediaType>> presets[] = {
        {K::RecognizedMedia, {MediaType::RAW, MediaType::JPEG, MediaType::Video, MediaType::Audio}},
        {K::Raw, {MediaType::RAW}},
        {K::RawJpeg, {MediaType::RAW, MediaType::JPEG}},
        {K::Video, {MediaType::Video}},
        {K::Audio, {MediaType::Audio}},
    };
    // For each preset, the expected names are those whose type that preset keeps; kAll is left out
    // since it keeps every name.
    for (const auto& [kind, types] : presets) {
        std::vector<std::string> expected;
        for (const auto& c : cases) {
            if (std::ranges::find(types, c.type) != types.end()) expected.push_back(c.name);
        }
        std::ranges::sort(expected);
        EXPECT_EQ(relative_paths(scan_ok(src.path(), FilterPreset::preset(kind))), expected) << static_cast<int>(kind);
    }
}

TEST(CameraSidecars, AddedBesideTheirClipWithTheFilteredCountLowered) {
    TempDir src;
    write_file(src / "CLIP/C0001.MP4", "clip");
    write_file(src / "CLIP/C0001M01.XML", "<xml/>");
    // Under kVideo the XML is filtered, so the clip alone is a candidate.
    ScanReport report = scan_ok(src.path(), kVideo);
    EXPECT_EQ(relative_paths(report), std::vector<std::string>{"CLIP/C0001.MP4"});
    EXPECT_EQ(report.files_filtered, 1u);

    // The sidecar beside its clip is added as a candidate with its own size, files_filtered drops
    // by one, and files_scanned is unchanged.
    ASSERT_TRUE(append_camera_sidecar_files(src.path(), report.candidates, report.files_filtered));
    EXPECT_EQ(relative_paths(report), (std::vector<std::string>{"CLIP/C0001.MP4", "CLIP/C0001M01.XML"}));
    EXPECT_EQ(report.candidates[1].sidecar_of, fs::path("CLIP/C0001.MP4"));
    EXPECT_EQ(report.candidates[1].size, 6u);
    EXPECT_EQ(report.files_filtered, 0u);
    EXPECT_EQ(report.files_scanned, 2u);
    // The added sidecar brings no type of its own; only the clip's Video is listed.
    EXPECT_EQ(candidate_media_types(report.candidates), std::vector<MediaType>{MediaType::Video});
}

TEST(CameraSidecars, SharedSidecarGoesToTheFirstClipAndBothFormsAreTried) {
    TempDir src;
    write_file(src / "C0001.MP4", "a");
    write_file(src / "C0001.MXF", "b");
    write_file(src / "C0001M01.XML", "shared");
    write_file(src / "C0001.xml", "plain form, lower case");
    write_file(src / "C0002.MOV", "c");
    // A folder at the sidecar's name is not a regular file, so C0002.MOV gets no sidecar.
    fs::create_directory(src / "C0002M01.XML");  // not a regular file: absent
    ScanReport report = scan_ok(src.path(), kVideo);
    // The two XML files are filtered by kVideo.
    ASSERT_EQ(report.files_filtered, 2u);
    ASSERT_TRUE(append_camera_sidecar_files(src.path(), report.candidates, report.files_filtered));
    // Both the M01 form and the plain form, in lower case, are found. The results land in byte
    // order: "C0001.MXF" before "C0001.xml" ('M' is below 'x'), and that before "C0001M01.XML"
    // ('.' is below 'M').
    EXPECT_EQ(relative_paths(report),
              (std::vector<std::string>{"C0001.MP4", "C0001.MXF", "C0001.xml", "C0001M01.XML", "C0002.MOV"}));
    // The sidecars shared by the MP4 and the MXF go to C0001.MP4, the first of the two clips in
    // byte order.
    EXPECT_EQ(report.candidates[2].sidecar_of, fs::path("C0001.MP4"));
    EXPECT_EQ(report.candidates[3].sidecar_of, fs::path("C0001.MP4"));
    EXPECT_EQ(report.files_filtered, 0u);
}

TEST(CameraSidecars, WithAllAnXmlAlreadyListedOnlyGetsItsClip) {
    TempDir src;
    write_file(src / "C0001.MP4", "a");
    write_file(src / "C0001M01.XML", "x");
    write_file(src / "photo.JPG", "j");
    ScanReport report = scan_ok(src.path(), kAll);
    // With kAll the XML is already a candidate; it only gains sidecar_of, with no duplicate and no
    // change to the counts.
    ASSERT_TRUE(append_camera_sidecar_files(src.path(), report.candidates, report.files_filtered));
    EXPECT_EQ(relative_paths(report), (std::vector<std::string>{"C0001.MP4", "C0001M01.XML", "photo.JPG"}));
    EXPECT_EQ(report.candidates[1].sidecar_of, fs::path("C0001.MP4"));
    EXPECT_EQ(report.files_filtered, 0u);
    EXPECT_EQ(report.files_scanned, 3u);
    // The sidecar is not counted as an Other file of its own.
    EXPECT_EQ(candidate_media_types(report.candidates), (std::vector<MediaType>{MediaType::JPEG, MediaType::Video}));
}
