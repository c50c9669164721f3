// What can go wrong with one file (FileIssueReason, CopyError), the warnings, failures and integrity issues a run
// collects, and the status a run ends with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quivane {

enum class FileIssueReason : std::uint8_t {
    SourceReadError = 0,
    SourceDisconnected = 1,
    DestWriteError = 2,
    DestDisconnected = 3,
    MissingDestinationFile = 4,
    DestFull = 5,
    ChecksumMismatch = 6,
    PermissionDenied = 7,
    PathTooLong = 8,
    NameCollisionResolved = 9,
    DestMissingRecopied = 10,
    IntegritySuspect = 11,
    MarkerWriteSkipped = 12,
    MhlWriteSkipped = 13,
    MhlZeroByteOmitted = 14,
    SkippedFiltered = 15,
    SkippedAlreadyCopied = 16,
    CancelledByUser = 17,
    // Later additions: stored records keep the codes above.
    NameEscaped = 18,
    SkippedHidden = 19,
    RunInterrupted = 20,  // the application ended while the run was under way
    EngineError = 21,     // the run stopped on an error of its own (its catalog could not be written, say)
    // The copies on a drive served by a user-space driver (FUSE) were read back through its driver's cache: the
    // read-back did not prove the medium.
    ReadBackThroughCache = 22,
    // The destination's file system does not allow the file's name (a character exFAT, FAT or NTFS refuse).
    NameNotAllowed = 23,
    // A copy read back from its drive differed from what was written; written again, it read back whole. The copy
    // is proven, but a drive or cable that returns other bytes than it was given is the first sign of a failing one.
    ReadBackRetried = 24,
    // The source's own ASC MHL history, left on it by a run that writes its own: never taken for card files.
    SkippedCardHistory = 25,
    // The safety backup's folder lies on the destination's own drive (or inside or around its root): one physical
    // copy would count as two, so the run copies without it.
    BackupOnDestinationDrive = 26,
    // The drive (the destination's or the safety backup's) is mounted read-only: nothing can be written there.
    DestReadOnly = 27,
    // Another run (in this process or another) is writing into the folder this run would file the card into, on
    // the destination or on the safety backup: the run did not start there, so two cards never lie in one folder.
    FolderInUse = 28,
    // A file in a hash-list history folder named like one of its generations that is not one it can read (a stray
    // copy, a damaged file) was renamed aside so that the history goes on.
    HistoryFileSetAside = 29,
    // A copy on a drive could not be read back (a verification's read failed): the drive's, not the card's.
    DestReadError = 30,
    // The camera the card's files name was not read (ExifTool missing, or silent past the run's end): the copies
    // and their proof are whole; the run's record of the card lacks its camera facts.
    CameraFactsUnread = 31,
    // Files whose verified copy the run later found missing or damaged on a drive, and could not copy again, are left
    // out of that drive's hash lists (no list format can hold a file without its bytes): said once, naming them.
    LeftOutOfHashLists = 32,
    // A verified copy on the primary was found damaged or missing and could not be copied again: the card that holds
    // the good bytes is gone. The copy is the drive's fault, not the card's; the card is needed.
    PrimaryCopyDamaged = 33,
};

std::string_view reason_name(FileIssueReason reason);
// Parses a reason name; false when the text names no reason.
bool parse_reason(std::string_view name, FileIssueReason& out);

// The room a drive lacked when it filled: the bytes still to be written there and the bytes it had free (none when
// its free space could not be read). Carried beside the message so no reader has to parse it out of the words.
// A refusal before anything was written also says the share of the drive it keeps free beyond the bytes needed.
struct DriveRoom {
    std::uint64_t needed = 0;
    std::optional<std::uint64_t> free;
    std::optional<std::uint32_t> kept_free_percent{};
    bool operator==(const DriveRoom&) const = default;
};

// The failure of one step on one file.
struct CopyError {
    std::string message;
    FileIssueReason reason;
    std::optional<DriveRoom> room{};  // dest_full only
    // name_not_allowed only: the character of the name the drive refused (a control character too); empty when it
    // refused the name for its encoding or the character is not known. Kept beside the message for the same reason
    // as `room`.
    std::string refused_character{};
};

struct FileWarning {
    std::filesystem::path path;
    std::string message;
    FileIssueReason reason;
    std::optional<DriveRoom> room{};  // dest_full only
    bool operator==(const FileWarning&) const = default;
};
struct FileFailure {
    std::filesystem::path path;
    std::string message;
    FileIssueReason reason;
    std::optional<DriveRoom> room{};  // dest_full only
    bool operator==(const FileFailure&) const = default;
};

// Which of a run's drives an issue arose on: the destination (the run's own copies) or the safety backup.
enum class RunDrive : std::uint8_t { Destination = 0, Backup = 1 };
std::string_view run_drive_name(RunDrive drive);  // "destination", "backup"
// Whether an issue of `reason` concerns the drive it arose on (it filled, left, refused a write or a name, returned
// other bytes) rather than the card or the run.
bool concerns_the_drive(FileIssueReason reason);
struct FileIntegrityIssue {
    std::filesystem::path path;
    std::string message;
    FileIssueReason reason;
    std::string refused_character{};  // as in CopyError; stored as "refusedCharacter" when there is one
    bool operator==(const FileIntegrityIssue&) const = default;
};

enum class RunStatus : std::uint8_t { Completed = 0, CompletedWithWarnings = 1, Failed = 2, Cancelled = 3 };
std::string_view run_status_name(RunStatus status);

// True for the reasons that stop an ingest's file loop: the card or the destination went away, or it is full or
// turned read-only (every later write there fails alike).
bool is_fatal_reason(FileIssueReason reason);

// Integrity issues as stored in ingest_runs.integrity_issues_json and in verification runs.
FileIntegrityIssue integrity_issue_from_warning(const FileWarning& warning);
std::string integrity_issues_json(const std::vector<FileIntegrityIssue>& issues);
// Warnings as stored in ingest_runs.warnings_json: the same compact array, with the path under "relPath".
std::string file_warnings_json(const std::vector<FileWarning>& warnings);

// The one warning of a copied file whose name text shows escaped (name_needs_escaping, core/base/text.hpp): the copy
// keeps its exact bytes; reports and exports show the escaped form, hash lists the name itself wherever XML can
// hold it. Reason name_escaped. Nothing for any other name.
std::optional<FileWarning> escaped_name_warning(const std::filesystem::path& relative_path);

// The one warning of a run that left hidden files on the card (names beginning with "." that are no system's own):
// how many, and the first few of them by name. Reason skipped_hidden. Nothing when `count` is 0.
std::optional<FileWarning> hidden_files_warning(std::uint64_t count,
                                                const std::vector<std::filesystem::path>& first_paths);

// The one warning of a run that left the source's own ASC MHL history (its "ascmhl" entry at `relative_path`) on
// the source: how many files it holds and their bytes (`files` none when that could not be told), and that the run's
// history is its own. Reason skipped_card_history.
FileWarning card_history_warning(const std::filesystem::path& relative_path, std::optional<std::uint64_t> files,
                                 std::uint64_t bytes);

// The one warning of an entry of the ASC MHL history folder `history` named like a generation that could not be read
// as one (`why`), renamed from `name` to `new_name` so that the history goes on: its bytes stay there. Reason
// history_file_set_aside.
// The one warning of a run whose card's camera facts were left unread (CameraFactsUnread), naming the card at
// `source`: no ExifTool installed, or one that did not answer for every sampled file by the run's end.
FileWarning camera_facts_unread_warning(const std::filesystem::path& source, bool exiftool_installed);

// The one warning naming the files (`paths`, on the card) that the hash lists on the drive at `root` leave out because
// their copies there were found missing or damaged after their proof (LeftOutOfHashLists). `drive` names the drive.
FileWarning left_out_of_hash_lists_warning(const std::filesystem::path& root, std::string_view drive,
                                           const std::vector<std::filesystem::path>& paths);

FileWarning history_entry_set_aside_warning(const std::filesystem::path& history, std::string_view name,
                                            std::string_view new_name, std::string_view why);

}  // namespace quivane
