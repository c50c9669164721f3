/*
 * Tests base helpers of the ingest core: error display text, canonicalising paths with missing
 * tails, catalog path text and its display form, time keys, run status rules, failure and stop
 * accounting, preflight results, JSON escaping and local backup specs. Most tests are tables of
 * cases checked in a loop. The local TempDir makes a unique directory with mkdtemp and removes it
 * recursively on destruction.
 */
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/ingest/result.hpp"
#include "core/platform/clock.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace quivane;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/quivane-errors-XXXXXX";
        // mkdtemp replaces the XXXXXX in the writable array in place, which is why the template is
        // a local array and not a literal.
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(QuivaneErrorDisplay, EveryVariantRendersItsFixedText) {
    struct Case {
        QuivaneError error;
        std::string expected;
    };
    // Each variant has a fixed template; io_errno appends strerror's text and "(os error N)", and
    // a non-UTF-8 path byte is shown as a lowercase \x escape.
    const Case cases[] = {
        {error::SourceNotDirectory{"/Volumes/A"}, "source path is not a directory: /Volumes/A"},
        {error::DestinationInsideSource{"/src", "/src/dst"},
         "destination path is inside the source path: source=/src, dest=/src/dst"},
        {error::DestinationRootNotFound{"/gone"}, "destination root not found: /gone"},
        {QuivaneError::io_errno("/missing", ENOENT),
         std::string("failed to access /missing: ") + std::strerror(ENOENT) + " (os error 2)"},
        {QuivaneError::io_message("/d", "multi-destination ingest requires --catalog"),
         "failed to access /d: multi-destination ingest requires --catalog"},
        {error::Catalog{"/c.sqlite3", SqliteError{5, "database is locked"}},
         "catalog operation failed at /c.sqlite3: database is locked"},
        {error::CatalogDetailed{"/c.sqlite3", "op", "rw", "deferred", "INSERT", "ctx", SqliteError{19, "boom"}},
         "catalog operation failed at /c.sqlite3: operation=op; connection=rw; transaction=deferred; "
         "statement=INSERT; context=ctx; source=boom"},
        {error::SourceNotDirectory{fs::path(std::string("/a\xFF"))}, "source path is not a directory: /a\\xff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.display(), c.expected);
}

TEST(CanonicalizeWithMissing, ResolvesExistingPartAndAppendsMissingNames) {
    TempDir tmp;
    // Expected values are built from the canonical form, so they match even if the temporary
    // directory is reached through a link.
    const fs::path real = fs::canonical(tmp.path);
    fs::create_directories(real / "vol" / "sub");
    fs::create_directory_symlink(real / "vol", real / "link");

    EXPECT_EQ(*canonicalize_with_missing(real / "vol" / "sub" / ".."), real / "vol");
    EXPECT_EQ(*canonicalize_with_missing(real / "link"), real / "vol");
    // Names past the deepest existing folder are appended as given.
    EXPECT_EQ(*canonicalize_with_missing(real / "vol" / "a" / "b" / "c"), real / "vol" / "a" / "b" / "c");
    // A trailing empty component is dropped.
    EXPECT_EQ(*canonicalize_with_missing(real / "vol" / "new" / ""), real / "vol" / "new");
    // Two spellings of one missing folder give one canonical form.
    EXPECT_EQ(*canonicalize_with_missing(real / "vol" / "new" / "."), real / "vol" / "new");
    // Inside the missing part, ".." is resolved by text: "x/.." cancels out.
    EXPECT_EQ(*canonicalize_with_missing(real / "vol" / "new" / "x" / ".." / "y"), real / "vol" / "new" / "y");
    // ".." can climb out of the missing part back into existing folders.
    EXPECT_EQ(*canonicalize_with_missing(real / "vol" / "new" / ".." / ".." / "vol"), real / "vol");

    // A relative path is rejected with an Io error whose path is empty.
    auto relative = canonicalize_with_missing("missing-first/x");
    ASSERT_FALSE(relative.has_value());
    ASSERT_NE(relative.error().as<error::Io>(), nullptr);
    EXPECT_EQ(relative.error().as<error::Io>()->path, fs::path());
}

// UTF-8 paths are stored as they are. An absolute path that is not UTF-8 is stored escaped, in a form no path's own
// text takes (a folder literally named with a backslash and "x" among them), and read back to its bytes; a relative
// one cannot be stored. Each is shown in the one form the engine lists paths in, so a folder literally named with an
// escape's text and one named with that byte are never shown alike.
TEST(PathToCatalogText, KeepsUtf8AndStoresOtherBytesEscaped) {
    struct Case {
        std::string path;
        std::string stored;
        std::string shown;
    };
    const Case cases[] = {
        {"/a/caf\xC3\xA9.mov", "/a/caf\xC3\xA9.mov", "/a/caf\xC3\xA9.mov"},
        {"/a/soft\xC2\xADhy", "/a/soft\xC2\xADhy", "/a/soft\\xc2\\xadhy"},
        {"/a/BK\\xff", "/a/BK\\xff", "/a/BK\\x5cxff"},
        {"/a/T\tab\nLF", "/a/T\tab\nLF", "/a/T\\x09ab\\x0aLF"},
        {"/a/BK\xFF", "\\x2fa/BK\\xff", "/a/BK\\xff"},
        {"/a/BK\xFF\\xff", "\\x2fa/BK\\xff\\x5cxff", "/a/BK\\xff\\x5cxff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case must round-trip: the stored text reads back to the original bytes, and the
        // displayed form is checked separately.
        const auto stored = path_to_catalog_text(fs::path(c.path));
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, c.stored);
        EXPECT_EQ(path_from_catalog_text(*stored).native(), c.path);
        EXPECT_EQ(catalog_path_display(*stored), c.shown);
    }
    auto bad = path_to_catalog_text(fs::path(std::string("a/\xFF.mov")));
    ASSERT_FALSE(bad.has_value());
    // A path that cannot be stored reports PathTooLong, and the message shows the bad byte
    // escaped.
    EXPECT_EQ(bad.error().reason, FileIssueReason::PathTooLong);
    EXPECT_EQ(bad.error().message, "path is not valid UTF-8 for catalog storage: a/\\xff.mov");
    // The result-returning form wraps the issue as an Io error, hence the "failed to access"
    // prefix.
    auto as_result = path_to_catalog_text_result(fs::path(std::string("a/\xFF.mov")));
    ASSERT_FALSE(as_result.has_value());
    EXPECT_EQ(as_result.error().display(),
              "failed to access a/\\xff.mov: path is not valid UTF-8 for catalog storage: a/\\xff.mov");
}

TEST(TimeHelpers, KeysAreEvenAndClampedAtTheEpoch) {
    using namespace std::chrono;
    const auto epoch = system_clock::time_point{};
    // 3900 ms floors to 3 s and then to the even 2.
    EXPECT_EQ(mtime_key(epoch + milliseconds(3900)), 2);
    // Times before the epoch clamp to 0.
    EXPECT_EQ(mtime_key(epoch - seconds(10)), 0);
    EXPECT_EQ(mtime_key_from_seconds(1'700'000'001), 1'700'000'000);
    EXPECT_EQ(system_time_to_unix_seconds(epoch - seconds(1)), 0);
    EXPECT_GT(now_unix_seconds(), 0);
}

TEST(RunStatusRule, FirstMatchingRuleWins) {
    const auto failure = [](FileIssueReason r) { return FileFailure{"f", "m", r}; };
    const auto warning = FileWarning{"w", "m", FileIssueReason::NameCollisionResolved};
    struct Case {
        std::vector<FileFailure> failures;
        std::size_t warnings;
        RunStatus expected;
    };
    // With no failures, warnings decide between Completed and CompletedWithWarnings; a lone cancel
    // gives Cancelled, while a cancel with DestFull, or any other failure, gives Failed.
    const Case cases[] = {
        {{}, 0, RunStatus::Completed},
        {{}, 2, RunStatus::CompletedWithWarnings},
        {{failure(FileIssueReason::ChecksumMismatch)}, 2, RunStatus::Failed},
        {{failure(FileIssueReason::CancelledByUser)}, 0, RunStatus::Cancelled},
        {{failure(FileIssueReason::CancelledByUser), failure(FileIssueReason::DestFull)}, 0, RunStatus::Failed},
        {{failure(FileIssueReason::SourceDisconnected)}, 0, RunStatus::Failed},
    };
    for (const auto& c : cases) {
        IngestResult r;
        r.failures = c.failures;
        r.files_failed = c.failures.size();
        r.warnings.assign(c.warnings, warning);
        update_result_status(r);
        EXPECT_EQ(r.status, c.expected);
    }
}

TEST(FailureAccounting, FailedFilesAreIssuesWithTheirReasonAndFilesNeverAttemptedAreNotCopiedNotFailed) {
    IngestResult r;
    record_failure(r, "a.mov", CopyError{"read failed", FileIssueReason::SourceReadError});
    record_failure(r, "b.mov", CopyError{"card gone", FileIssueReason::SourceDisconnected});
    // The two files never attempted go to files_not_copied; files_failed counts only the two
    // recorded failures.
    account_not_copied(r, 2);
    EXPECT_EQ(r.files_failed, 2u);
    EXPECT_EQ(r.files_not_copied, 2u);
    ASSERT_EQ(r.failures.size(), 2u);
    // Every failed file is kept, with its reason, where the run's receipt and report read its files' problems.
    EXPECT_EQ(r.integrity_issues,
              (std::vector<FileIntegrityIssue>{{"a.mov", "read failed", FileIssueReason::SourceReadError},
                                               {"b.mov", "card gone", FileIssueReason::SourceDisconnected}}));
    // The stop is the first failure with a fatal (or cancel) reason; it is kept as the run's reason, with the count.
    ASSERT_EQ(run_stop(r), &r.failures[1]);
    // Adds one warning with no path that carries the not-copied count and the stop's message and
    // reason.
    note_run_stop(r);
    EXPECT_EQ(r.warnings,
              (std::vector<FileWarning>{{{}, "2 file(s) not copied: card gone", FileIssueReason::SourceDisconnected}}));

    // A cancel is recorded as what stopped the run without failing a file.
    IngestResult cancelled;
    // record_stop stores the stop without counting a failed file.
    record_stop(cancelled, "c.mov", CopyError{"session cancelled by user", FileIssueReason::CancelledByUser});
    EXPECT_EQ(cancelled.files_failed, 0u);
    note_run_stop(cancelled);
    EXPECT_EQ(cancelled.warnings,
              (std::vector<FileWarning>{{{}, "session cancelled by user", FileIssueReason::CancelledByUser}}));
    update_result_status(cancelled);
    EXPECT_EQ(cancelled.status, RunStatus::Cancelled);
}

TEST(FailureAccounting, TheNotCopiedCountIsReadBackFromTheStoredWarnings) {
    const struct {
        std::string json;
        std::uint64_t expected;
    } cases[] = {
        {file_warnings_json({run_stop_warning(14354, "session cancelled by user", FileIssueReason::CancelledByUser)}),
         14354},
        {file_warnings_json(
             {FileWarning{"a.mov", "renamed", FileIssueReason::NameCollisionResolved},
              run_stop_warning(7, "failed to write /d: No such device", FileIssueReason::DestDisconnected)}),
         7},
        // Only the run's own stop warning (no path) counts; a backup's warning about its files does not.
        {file_warnings_json({FileWarning{"/m", "12 file(s) not copied: gone", FileIssueReason::DestDisconnected}}), 0},
        {file_warnings_json({run_stop_warning(0, "session cancelled by user", FileIssueReason::CancelledByUser)}), 0},
        {"", 0},
        {"not json 3 file(s) not copied: x", 0},
        {R"([{"relPath":"","reason":"cancelled_by_user","message":"99999999999999999999999 file(s) not copied: x"}])",
         UINT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files_not_copied_in_warnings_json(c.json), c.expected) << c.json;
}

TEST(PreflightResult, AttemptsNothingAndStopsTheRunWithPlannedAndAvailableBytes) {
    std::vector<CandidateFile> c(2);
    c[0].relative_path = "A/1.mov";
    c[1].relative_path = "A/2.mov";
    // The needed figure is the planned 98,304,000 bytes plus 2 %: 98,304,000 × 102 / 100 =
    // 100,270,080, shown as 100.3 MB, while the free 1,044,480 is shown as 1 MB.
    auto r = preflight_dest_full_result("/dest", c, 3, 1, 4, 1'044'480, 98'304'000, "2026-12-12");
    EXPECT_EQ(r.status, RunStatus::Failed);
    EXPECT_EQ(r.files_failed, 0u);
    EXPECT_EQ(r.files_not_copied, 2u);
    EXPECT_EQ(r.files_scanned, 3u);
    EXPECT_EQ(r.orphan_partials_removed, 4u);
    // The sizes read as sizes: the room the card needs with the share kept free, and what the drive has free.
    EXPECT_EQ(r.failures,
              (std::vector<FileFailure>{
                  {"/dest", "destination preflight failed: 100.3 MB needed with the 2 % kept free, 1 MB free",
                   FileIssueReason::DestFull, DriveRoom{100'270'080, 1'044'480, 2}}}));
    EXPECT_TRUE(r.warnings.empty());
    // A failed preflight never marks the source as safe to remove.
    EXPECT_FALSE(r.source_safe_to_remove);
}

TEST(IntegrityIssuesJson, CompactArrayWithEscapedValues) {
    // An empty list gives "[]".
    EXPECT_EQ(integrity_issues_json({}), "[]");
    const std::string one =
        integrity_issues_json({FileIntegrityIssue{"a/b.jpg", "x", FileIssueReason::IntegritySuspect}});
    EXPECT_EQ(one, R"([{"path":"a/b.jpg","reason":"integrity_suspect","message":"x"}])");
    // 63 bytes: the array is written with no whitespace between its tokens.
    EXPECT_EQ(one.size(), 63u);

    std::string out;
    push_json_string_content(out, "q\"t\tb\\n\nr\r\x1b\b\f/\xC2\x85\xC2\xA0 caf\xC3\xA9\x7f");
    EXPECT_EQ(out, "q\\\"t\\tb\\\\n\\nr\\r\\u001b\\u0008\\u000c/\\u0085\xC2\xA0 caf\xC3\xA9\\u007f");
}

TEST(LocalBackupSpec, TierFollowsIndex) {
    // The tier is the index plus one, the priority is 0, and the display name is numbered from 1.
    auto spec = BackupSpec::local_backup("/m", 0);
    EXPECT_EQ(spec.tier, 1u);
    EXPECT_EQ(spec.priority, 0u);
    EXPECT_EQ(spec.display_name, "Local mirror 1");
    // An index of UINT32_MAX keeps the tier at UINT32_MAX instead of wrapping to 0.
    EXPECT_EQ(BackupSpec::local_backup("/m", UINT32_MAX).tier, UINT32_MAX);
}
