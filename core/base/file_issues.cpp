/*
 * Names the file issue reasons and run statuses by their position in fixed tables, and sorts
 * reasons into those about the drive and those that are fatal. Builds the wording of each warning
 * kind. Renders issue lists as compact JSON. Each warning builder returns a FileWarning of one
 * reason, with names passed through escaped_name_text so reports never carry raw bytes.
 */
#include "core/base/file_issues.hpp"

#include <array>

#include "core/base/text.hpp"

namespace quivane {

namespace {
// Position is the mapping: reason_name reads the entry at the reason's numeric value, and
// parse_reason casts the found index back. Inserting a name anywhere but the end shifts every
// later reason's name.
constexpr std::array<std::string_view, 34> kReasonNames = {
    "source_read_error",
    "source_disconnected",
    "dest_write_error",
    "dest_disconnected",
    "missing_destination_file",
    "dest_full",
    "checksum_mismatch",
    "permission_denied",
    "path_too_long",
    "name_collision_resolved",
    "dest_missing_recopied",
    "integrity_suspect",
    "marker_write_skipped",
    "mhl_write_skipped",
    "mhl_zero_byte_omitted",
    "skipped_filtered",
    "skipped_already_copied",
    "cancelled_by_user",
    "name_escaped",
    "skipped_hidden",
    "run_interrupted",
    "engine_error",
    "read_back_through_cache",
    "name_not_allowed",
    "read_back_retried",
    "skipped_card_history",
    "backup_on_destination_drive",
    "dest_read_only",
    "folder_in_use",
    "history_file_set_aside",
    "dest_read_error",
    "camera_facts_unread",
    "left_out_of_hash_lists",
    "primary_copy_damaged",
};
// Uses the same positional scheme for RunStatus.
constexpr std::array<std::string_view, 4> kRunStatusNames = {"completed", "completed_with_warnings", "failed",
                                                             "cancelled"};
}  // namespace

// The .at call throws std::out_of_range for a value past the 34 entries rather than reading beyond
// the table.
std::string_view reason_name(FileIssueReason reason) { return kReasonNames.at(static_cast<std::size_t>(reason)); }

// A linear, exact, case-sensitive search. On false, `out` is left unchanged.
bool parse_reason(std::string_view name, FileIssueReason& out) {
    for (std::size_t i = 0; i < kReasonNames.size(); ++i) {
        if (kReasonNames[i] == name) {
            out = static_cast<FileIssueReason>(i);
            return true;
        }
    }
    return false;
}

std::string_view run_status_name(RunStatus status) { return kRunStatusNames.at(static_cast<std::size_t>(status)); }

// Any value other than Backup reads as "destination".
std::string_view run_drive_name(RunDrive drive) { return drive == RunDrive::Backup ? "backup" : "destination"; }

// Lists the reasons about the drive being written: writing, reading back, room, read-only, refused
// names, folders in use. Every other reason, including those about the source, returns false.
bool concerns_the_drive(FileIssueReason reason) {
    switch (reason) {
        case FileIssueReason::DestWriteError:
        case FileIssueReason::DestDisconnected:
        case FileIssueReason::DestFull:
        case FileIssueReason::MissingDestinationFile:
        case FileIssueReason::NameNotAllowed:
        case FileIssueReason::ReadBackThroughCache:
        case FileIssueReason::ReadBackRetried:
        case FileIssueReason::BackupOnDestinationDrive:
        case FileIssueReason::DestReadOnly:
        case FileIssueReason::FolderInUse:
        case FileIssueReason::DestReadError:
            return true;
        default:
            return false;
    }
}

// Exactly four reasons count as fatal: a source or destination disconnected, a full destination,
// and a read-only destination.
bool is_fatal_reason(FileIssueReason reason) {
    return reason == FileIssueReason::SourceDisconnected || reason == FileIssueReason::DestDisconnected ||
           reason == FileIssueReason::DestFull || reason == FileIssueReason::DestReadOnly;
}

// Keeps the warning's path, message and reason and nothing else.
FileIntegrityIssue integrity_issue_from_warning(const FileWarning& warning) {
    return FileIntegrityIssue{warning.path, warning.message, warning.reason};
}

namespace {

// A compact JSON array of {"<path_key>","reason","message"} objects, one per issue, in order; an issue of a name
// a drive refused for one of its characters adds that character ("refusedCharacter").
template <class Issue>
std::string file_issue_list_json(const std::vector<Issue>& issues, std::string_view path_key) {
    // An empty list gives "[]". Two issues give "[{...},{...}]", with commas only between objects.
    std::string out = "[";
    bool first = true;
    for (const auto& issue : issues) {
        if (!first) out += ',';
        first = false;
        out += "{\"";
        out += path_key;
        out += "\":\"";
        // The path is first escaped for display, then escaped again for a JSON string.
        push_json_string_content(out, escaped_name_text(issue.path.native()));
        out += "\",\"reason\":\"";
        out += reason_name(issue.reason);
        out += "\",\"message\":\"";
        push_json_string_content(out, issue.message);
        // Only issue types that have a refused_character member can add it, and only when it is
        // non-empty. The quote appended after this block closes whichever string was opened last.
        if constexpr (requires { issue.refused_character; }) {
            if (!issue.refused_character.empty()) {
                out += "\",\"refusedCharacter\":\"";
                push_json_string_content(out, issue.refused_character);
            }
        }
        out += '"';
        if constexpr (requires { issue.room; }) {
            // A full drive's figures as numbers, so a reader says them in its own words and units.
            if (issue.room) {
                out += ",\"neededBytes\":";
                out += std::to_string(issue.room->needed);
                // Free space and kept-free percent are each left out when unset. For example,
                // needed 500 and free 120 append ,"neededBytes":500,"freeBytes":120.
                if (issue.room->free) {
                    out += ",\"freeBytes\":";
                    out += std::to_string(*issue.room->free);
                }
                if (issue.room->kept_free_percent) {
                    out += ",\"keptFreePercent\":";
                    out += std::to_string(*issue.room->kept_free_percent);
                }
            }
        }
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace

// Integrity issues key their path as "path", while warnings use "relPath".
std::string integrity_issues_json(const std::vector<FileIntegrityIssue>& issues) {
    return file_issue_list_json(issues, "path");
}

std::string file_warnings_json(const std::vector<FileWarning>& warnings) {
    return file_issue_list_json(warnings, "relPath");
}

// Returns nothing for a name that needs no escaping. Otherwise it compares the hash-list spelling
// with the raw name to choose the message's ending.
std::optional<FileWarning> escaped_name_warning(const std::filesystem::path& relative_path) {
    const std::string& name = relative_path.native();
    if (!name_needs_escaping(name)) return std::nullopt;
    const bool listed_as_is = hash_list_name_text(name) == name;
    return FileWarning{relative_path,
                       "shown as \"" + escaped_name_text(name) +
                           "\" in reports and exports; the copy keeps its exact name" +
                           (listed_as_is ? ", and hash lists hold it as it is"
                                         : ", and hash lists escape what XML cannot hold the same way"),
                       FileIssueReason::NameEscaped};
}

// Returns nothing for a zero count. An ellipsis marks names beyond those given: a count of 5 with
// names a and b gives "a, b, …". A count of 3 with no names gives "…" alone and an empty path.
std::optional<FileWarning> hidden_files_warning(std::uint64_t count,
                                                const std::vector<std::filesystem::path>& first_paths) {
    if (count == 0) return std::nullopt;
    std::string names;
    for (const auto& path : first_paths) {
        if (!names.empty()) names += ", ";
        names += escaped_name_text(path.native());
    }
    if (count > first_paths.size()) names += first_paths.empty() ? "\u2026" : ", \u2026";
    const std::string counted = std::to_string(count) + (count == 1 ? " hidden file" : " hidden files");
    return FileWarning{first_paths.empty() ? std::filesystem::path() : first_paths.front(),
                       counted + " not copied (names beginning with \".\", left where they are): " + names,
                       FileIssueReason::SkippedHidden};
}

FileWarning card_history_warning(const std::filesystem::path& relative_path, std::optional<std::uint64_t> files,
                                 std::uint64_t bytes) {
    std::string held = "what it holds could not be read";
    // With the file count unknown, the unread wording stays. Otherwise 1 gives "1 file, " and any
    // other count gives "N files, ", followed by byte_size_text of the bytes.
    if (files) held = std::to_string(*files) + (*files == 1 ? " file, " : " files, ") + byte_size_text(bytes);
    return FileWarning{relative_path,
                       "the card's own ASC MHL history (" + held +
                           ") not copied: it stays on the card, and the run's ASC MHL history in the card's folder is "
                           "its own",
                       FileIssueReason::SkippedCardHistory};
}

// The wording depends only on whether ExifTool is installed: no answer in time, or not installed
// at all.
FileWarning camera_facts_unread_warning(const std::filesystem::path& source, bool exiftool_installed) {
    return FileWarning{source,
                       exiftool_installed
                           ? "camera not identified: ExifTool gave no answer for the card's sampled files by the "
                             "run's end, so the camera, serial and lens they name are left out of this run's record"
                           : "camera not identified: ExifTool is not installed, so the camera, serial and lens the "
                             "card's files name are left out of this run's record",
                       FileIssueReason::CameraFactsUnread};
}

// Counts and names every path given, with no cap on the list. The warning's path is the
// destination root.
FileWarning left_out_of_hash_lists_warning(const std::filesystem::path& root, std::string_view drive,
                                           const std::vector<std::filesystem::path>& paths) {
    std::string names;
    for (const auto& path : paths) {
        if (!names.empty()) names += ", ";
        names += escaped_name_text(path.native());
    }
    const std::string counted = std::to_string(paths.size()) + (paths.size() == 1 ? " file" : " files");
    return FileWarning{root,
                       counted + " left out of the hash lists on " + std::string(drive) +
                           ": the copies there were found missing or damaged after they were verified, and were not "
                           "copied again: " +
                           names,
                       FileIssueReason::LeftOutOfHashLists};
}

// The warning's path is the history folder joined with the entry's name. Both the old and new
// names are escaped for display.
FileWarning history_entry_set_aside_warning(const std::filesystem::path& history, std::string_view name,
                                            std::string_view new_name, std::string_view why) {
    return FileWarning{history / std::string(name),
                       escaped_name_text(name) + " in the ASC MHL history is not a generation it can read (" +
                           std::string(why) + "): renamed to " + escaped_name_text(new_name) +
                           ", and the history goes on without it",
                       FileIssueReason::HistoryFileSetAside};
}

}  // namespace quivane
