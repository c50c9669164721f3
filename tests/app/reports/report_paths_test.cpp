/*
 * Tests the report path helpers with tables of cases: reading a file's extension, joining a
 * relative path below a root, picking the primary destination's root, and choosing the relative
 * path a file was copied to. The helpers in the unnamed namespace build report records that set
 * only the fields a case needs. Each table row carries its own label or input, so a failing row is
 * named in the output.
 */
#include "app/reports/report_paths.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace quivane::app;

namespace {

// Either value may be nullopt, so a summary can lack a role or a root, as the fallback cases need.
ReportDestinationSummary summary(std::optional<std::string> role, std::optional<std::string> root) {
    ReportDestinationSummary s;
    s.role = std::move(role);
    s.rootPath = std::move(root);
    return s;
}

// Status is always "verified", so cases differ only in root and relative path.
ReportFileDestination destination(std::optional<std::string> root, std::optional<std::string> rel) {
    ReportFileDestination d;
    d.rootPath = std::move(root);
    d.destRelPath = std::move(rel);
    d.status = "verified";
    return d;
}

ReportFile pathFile(std::string relPath, std::vector<ReportFileDestination> destinations) {
    ReportFile f;
    f.relPath = std::move(relPath);
    f.destinations = std::move(destinations);
    return f;
}

}  // namespace

// The extension comes from the last path part, even with a trailing slash ("clip.mov/" gives
// "mov"). A name that only begins with a dot has no extension. "CLIP.ÄB" gives "Äb", so only ASCII
// letters are lowered.
TEST(ReportPaths, LowercasedExtension) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"A/clip.MOV", "mov"},     {"a.b/clip", std::nullopt},  {"clip.Wav", "wav"},    {"a/b.tar.GZ", "gz"},
        {".hidden", std::nullopt}, {"a/.hidden", std::nullopt}, {".hidden.wav", "wav"}, {"clip.", std::nullopt},
        {"clip.mov/", "mov"},      {"", std::nullopt},          {"/", std::nullopt},    {"..", std::nullopt},
        {"CLIP.ÄB", "Äb"},
    };
    for (const auto& [path, extension] : cases)
        EXPECT_EQ(lowercasedExtension(path), extension) << path;
}

// Only a whole ".." part counts as climbing ("a..b" passes). "A001/.." and "." both fail because
// the result must lie strictly below the root. Roots that are not absolute fail. A "\xNN" escape
// is decoded in one pass: "\x5cxe9" gives a backslash then literal "xe9", a malformed "\xZZ" stays
// as written, and escapes that decode to "/", ".." or NUL are refused.
TEST(ReportPaths, CheckedJoinStaysBelowAnAbsoluteRoot) {
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases{
        {"/Volumes/Backup", "A001/C001.wav", "/Volumes/Backup/A001/C001.wav"},
        {"/Volumes/Backup/", "A001//./C001.wav", "/Volumes/Backup/A001/C001.wav"},
        {"/", "C001.wav", "/C001.wav"},
        {"/Volumes/Backup", "-ee.wav", "/Volumes/Backup/-ee.wav"},
        {"/Volumes/Backup", "a..b/..c.wav", "/Volumes/Backup/a..b/..c.wav"},
        {"/Volumes/Backup", "../Other/C001.wav", std::nullopt},
        {"/Volumes/Backup", "A001/../../C001.wav", std::nullopt},
        {"/Volumes/Backup", "A001/..", std::nullopt},
        {"/Volumes/Backup", "/etc/passwd", std::nullopt},
        {"/Volumes/Backup", "", std::nullopt},
        {"/Volumes/Backup", ".", std::nullopt},
        {"/Volumes/Backup", "./", std::nullopt},
        {"/Volumes/Backup", std::string("a\0b.wav", 7), std::nullopt},
        {"Backup", "C001.wav", std::nullopt},
        {"", "C001.wav", std::nullopt},
        // Names as the engine's text writes them: the file is found by its real bytes.
        {"/B", "A/line\\x0abreak.mov", "/B/A/line\nbreak.mov"},
        {"/B", "caf\\xe9.MOV", "/B/caf\xE9.MOV"},
        {"/B", "caf\\x5cxe9.MOV", "/B/caf\\xe9.MOV"},
        {"/B", "back\\slash\\xZZ.MOV", "/B/back\\slash\\xZZ.MOV"},
        {"/B", "a\\x2fb.MOV", std::nullopt},
        {"/B", "\\x2e\\x2e/x.MOV", std::nullopt},
        {"/B", "a\\x00b.MOV", std::nullopt},
    };
    // EXPECT keeps the loop going, so every failing pair is reported with its root and relative
    // path.
    for (const auto& [root, relative, joined] : cases) {
        EXPECT_EQ(checkedJoin(root, relative), joined) << root << " + " << relative;
    }
}

TEST(ReportPaths, PrimaryDestinationRoot) {
    ReportData report;
    EXPECT_EQ(primaryDestinationRoot(report), std::nullopt);
    // Two roles are "primary" here; the first one listed decides, so "/q" is never chosen.
    report.destinations = {summary("mirror", "/m"), summary("primary", "/p"), summary("primary", "/q")};
    EXPECT_EQ(primaryDestinationRoot(report), "/p");
    // No role "primary" (letter case counts): the first with a root.
    report.destinations = {summary("Primary", std::nullopt), summary("mirror", "/m"), summary(std::nullopt, "/x")};
    EXPECT_EQ(primaryDestinationRoot(report), "/m");
    // The first primary without a root falls back, even when a later one has a root.
    report.destinations = {summary("mirror", std::nullopt), summary("primary", std::nullopt), summary("mirror", "/m"),
                           summary("primary", "/q")};
    EXPECT_EQ(primaryDestinationRoot(report), "/m");
    report.destinations = {summary("primary", std::nullopt)};
    EXPECT_EQ(primaryDestinationRoot(report), std::nullopt);
    // A root as the engine lists it (a drive at a folder named with the byte E9; a folder literally named "a\x41"):
    // the folder's own bytes, which the probes look in.
    report.destinations = {summary("primary", "/media/BK\\xe9/Job")};
    EXPECT_EQ(primaryDestinationRoot(report), "/media/BK\xe9/Job");
    report.destinations = {summary("primary", "/media/a\\x5cx41")};
    EXPECT_EQ(primaryDestinationRoot(report), "/media/a\\x41");
}

// The destination whose cleaned root equals the primary root supplies the path, with whitespace
// trimmed. If that path is blank or absent, the file's own relPath is used only when no other
// destination records a path; otherwise there is no answer.
TEST(ReportPaths, DestinationRelativePath) {
    const std::string root = "/Volumes/Backup";
    const std::vector<std::tuple<const char*, ReportFile, std::optional<std::string>>> cases{
        {"no destinations", pathFile("A/C1.wav", {}), "A/C1.wav"},
        {"at the primary root, trimmed", pathFile("A/C1.wav", {destination(root, "  Day1/A/C1.wav\n")}),
         "Day1/A/C1.wav"},
        {"roots equal after cleaning", pathFile("A/C1.wav", {destination("/Volumes/x/../Backup/./", "D/C1.wav")}),
         "D/C1.wav"},
        {"another destination records a path", pathFile("A/C1.wav", {destination("/Volumes/Mirror", "D/C1.wav")}),
         std::nullopt},
        {"primary blank, another records one",
         pathFile("A/C1.wav", {destination(root, "   "), destination("/Volumes/Mirror", "D/C1.wav")}), std::nullopt},
        {"no relative paths recorded at all",
         pathFile("A/C1.wav", {destination(root, std::nullopt), destination("/Volumes/Mirror", " ")}), "A/C1.wav"},
        {"the first matching destination decides",
         pathFile("A/C1.wav", {destination(root, ""), destination(root, "Second/C1.wav")}), std::nullopt},
    };
    for (const auto& [name, f, expected] : cases)
        EXPECT_EQ(destinationRelativePath(f, root), expected) << name;
}

// Roots are compared as cleaned text and never resolved, so a link to the primary folder does not
// match it. The link's own path does match, with its trailing slash cleaned away.
TEST(ReportPaths, RootsMatchByTheirTextNeverThroughALink) {
    // A destination recorded through a link to the primary folder names another place: the copy is not looked for.
    quivane::test::TempDir dir("quivane-report-paths");
    const auto real = dir / "Backup";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, dir / "Link");
    const auto linked = pathFile("A/C1.wav", {destination((dir / "Link").string(), "D/C1.wav")});
    EXPECT_EQ(destinationRelativePath(linked, real.string()), std::nullopt);
    EXPECT_EQ(destinationRelativePath(linked, (dir / "Link/").string()), "D/C1.wav");
}
