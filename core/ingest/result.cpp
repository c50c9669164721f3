/*
 * Accounts an ingest's outcome: per-file failures and run stops are appended to an IngestResult as
 * they happen. As the run ends, note_run_stop turns the first stop into a warning that carries the
 * count of files never attempted. files_not_copied_in_warnings_json reads that count back from
 * stored JSON by matching the same message text. The preflight helpers compute the room a run
 * needs with a share kept free, and update_result_status ranks failures, cancels and warnings into
 * one status. Both note_run_stop and update_result_status only read what was recorded before them.
 */
#include "core/ingest/result.hpp"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"

namespace quivane {

BackupSpec BackupSpec::local_backup(const std::filesystem::path& root, std::uint32_t index) {
    BackupSpec spec;
    spec.root = root;
    // An index already at UINT32_MAX keeps the tier at UINT32_MAX rather than letting index + 1
    // wrap to 0, which a backup tier never is.
    spec.tier = index == UINT32_MAX ? UINT32_MAX : index + 1;
    spec.priority = index;
    spec.is_volume = false;
    spec.display_name = "Local mirror " + std::to_string(spec.tier);
    return spec;
}

void record_failure(IngestResult& result, const std::filesystem::path& path, const CopyError& error) {
    result.files_failed = saturating_add(result.files_failed, 1);
    // Kept with the run's issues, so its receipt, report and exports name every failed file with its reason.
    result.integrity_issues.push_back(FileIntegrityIssue{path, error.message, error.reason, error.refused_character});
    result.failures.push_back(FileFailure{path, error.message, error.reason, error.room});
}

// No integrity issue and no files_failed count are added, but update_result_status and run_stop
// still read this entry's reason.
void record_stop(IngestResult& result, const std::filesystem::path& path, const CopyError& error) {
    result.failures.push_back(FileFailure{path, error.message, error.reason, error.room});
}

void account_not_copied(IngestResult& result, std::uint64_t count) {
    result.files_not_copied = saturating_add(result.files_not_copied, count);
}

const FileFailure* run_stop(const IngestResult& result) {
    // Scans in insertion order, so the earliest cancel or fatal failure is returned; ordinary file
    // failures before it are passed over.
    for (const FileFailure& failure : result.failures) {
        if (failure.reason == FileIssueReason::CancelledByUser || is_fatal_reason(failure.reason)) return &failure;
    }
    return nullptr;
}

namespace {

constexpr std::string_view kNotCopied = " file(s) not copied: ";

}  // namespace

FileWarning run_stop_warning(std::uint64_t not_copied, const std::string& why, FileIssueReason reason,
                             const std::optional<DriveRoom>& room) {
    // With nothing left uncopied the message carries no count, so files_not_copied_in_stop_message
    // reads nothing from it.
    if (not_copied == 0) return FileWarning{{}, why, reason, room};
    return FileWarning{{}, std::to_string(not_copied) + std::string(kNotCopied) + why, reason, room};
}

void note_run_stop(IngestResult& result) {
    if (const FileFailure* stop = run_stop(result)) {
        result.warnings.push_back(run_stop_warning(result.files_not_copied, stop->message, stop->reason, stop->room));
    }
}

std::optional<std::uint64_t> files_not_copied_in_stop_message(std::string_view text) {
    // `digits` is the length of the leading digit run: it must be nonzero, stop before the end,
    // and be followed exactly by kNotCopied. "3 file(s) not copied: card removed" gives 1 digit
    // and a count of 3, while "file(s) not copied: ..." gives 0 and is refused.
    const std::size_t digits = text.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || text.compare(digits, kNotCopied.size(), kNotCopied) != 0) {
        return std::nullopt;
    }
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Saturates instead of wrapping: a digit that would carry the count past UINT64_MAX
        // returns UINT64_MAX.
        if (count > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        count = count * 10 + digit;
    }
    return count;
}

bool is_run_stop_warning(std::string_view rel_path, std::string_view reason, std::string_view message) {
    if (!rel_path.empty()) return false;
    // A counted message marks a stop warning whatever its reason text says; without a count, the
    // reason alone must be one that ends a run.
    if (files_not_copied_in_stop_message(message)) return true;
    FileIssueReason parsed{};
    if (!parse_reason(reason, parsed)) return false;
    return parsed == FileIssueReason::CancelledByUser || parsed == FileIssueReason::RunInterrupted ||
           parsed == FileIssueReason::EngineError || is_fatal_reason(parsed);
}

std::optional<std::uint64_t> files_not_copied_in_stored_warning(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto path = entry.find("relPath");
    const auto message = entry.find("message");
    if (path == entry.end() || message == entry.end() || !path->is_string() || !message->is_string()) {
        return std::nullopt;
    }
    // Only an entry with an empty relPath can be a stop warning, matching the empty path
    // run_stop_warning stores.
    if (!path->get_ref<const std::string&>().empty()) return std::nullopt;
    return files_not_copied_in_stop_message(message->get_ref<const std::string&>());
}

std::uint64_t files_not_copied_in_warnings_json(std::string_view warnings_json) {
    // Most runs have no stop warning: only text that may hold one is parsed.
    if (warnings_json.find(kNotCopied) == std::string_view::npos) return 0;
    // Parsing without exceptions turns malformed text into a value that is not an array, so it
    // yields 0 instead of throwing.
    const nlohmann::json list = nlohmann::json::parse(warnings_json, nullptr, false);
    if (!list.is_array()) return 0;
    for (const nlohmann::json& entry : list) {
        if (auto count = files_not_copied_in_stored_warning(entry)) return *count;
    }
    return 0;
}

std::uint64_t room_needed_with_kept_free(std::uint64_t planned_bytes, std::uint64_t written_first) {
    // The percentage is taken per whole hundred plus the remainder, so planned_bytes * percent
    // cannot overflow, and the remainder rounds up. For 120 bytes: 1*2 + (20*2+99)/100 = 2 + 1 =
    // 3, so 2.4 becomes 3 and 123 bytes plus written_first are needed.
    const std::uint64_t kept =
        planned_bytes / 100 * kPreflightKeptFreePercent + (planned_bytes % 100 * kPreflightKeptFreePercent + 99) / 100;
    return saturating_add(saturating_add(planned_bytes, kept), written_first);
}

bool fits_with_kept_free(std::uint64_t planned_bytes, std::uint64_t free_bytes, std::uint64_t written_first) {
    return room_needed_with_kept_free(planned_bytes, written_first) <= free_bytes;
}

IngestResult preflight_dest_full_result(const std::filesystem::path& destination_root,
                                        const std::vector<CandidateFile>& candidates, std::uint64_t files_scanned,
                                        std::uint64_t files_filtered, std::uint64_t orphan_partials_removed,
                                        std::uint64_t available_bytes, std::uint64_t planned_bytes,
                                        const std::string& date_folder, std::uint64_t written_first) {
    IngestResult result;
    result.status = RunStatus::Failed;
    const std::uint64_t needed = room_needed_with_kept_free(planned_bytes, written_first);
    // The message quotes the same `needed` figure the DriveRoom stores, so the text and the stored
    // room agree.
    const std::string message = "destination preflight failed: " + byte_size_text(needed) + " needed with the " +
                                std::to_string(kPreflightKeptFreePercent) + " % kept free, " +
                                byte_size_text(available_bytes) + " free";
    record_stop(
        result, destination_root,
        CopyError{message, FileIssueReason::DestFull, DriveRoom{needed, available_bytes, kPreflightKeptFreePercent}});
    // Every candidate counts as not copied, while files_failed stays 0 because no file was
    // attempted.
    account_not_copied(result, candidates.size());
    result.files_scanned = files_scanned;
    result.files_filtered = files_filtered;
    result.orphan_partials_removed = orphan_partials_removed;
    result.date_folder = date_folder;
    return result;
}

void update_result_status(IngestResult& result) {
    const auto any = [&](auto pred) { return std::any_of(result.failures.begin(), result.failures.end(), pred); };
    // Fatal reasons are checked across all failures first, so a fatal entry recorded after a
    // cancel still makes the run Failed.
    if (any([](const FileFailure& f) { return is_fatal_reason(f.reason); })) {
        result.status = RunStatus::Failed;
    } else if (any([](const FileFailure& f) { return f.reason == FileIssueReason::CancelledByUser; })) {
        result.status = RunStatus::Cancelled;
    } else if (result.files_failed > 0) {
        result.status = RunStatus::Failed;
    } else if (!result.warnings.empty()) {
        result.status = RunStatus::CompletedWithWarnings;
    } else {
        result.status = RunStatus::Completed;
    }
}

}  // namespace quivane
