// The safety backup's entry points: the verified primary files collected while the ingest copies (and their primary
// state recorded), each backup drive's destination row made sure of, and one pass per backup drive run in turn. The
// pass itself is in backup_pass.hpp and the backup_*.cpp files beside it; its records go through
// core/catalog/backup_records.hpp.
#include "core/offload/backups.hpp"

#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <variant>

#include "core/base/file_issues.hpp"
#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/backup_records.hpp"
#include "core/catalog/report.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/volumes.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/offload/copy_loop.hpp"
#include "core/offload/drive_record.hpp"
#include "core/offload/backup_pass.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;
using namespace backup_detail;

namespace {

// An optional "+" and hexadecimal digits of either case, as stored checksums are read back.
std::expected<std::uint64_t, std::string> parse_checksum_text(std::string_view text) {
    // Digits are read one at a time, each shifting the running value left by four bits; empty text
    // fails before the sign is looked at.
    if (text.empty()) return std::unexpected("cannot parse a checksum from empty text");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    // A lone "+" leaves no digits and is refused with the same message as a bad digit.
    if (digits.empty()) return std::unexpected("invalid digit found in checksum text");
    std::uint64_t value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::unexpected("invalid digit found in checksum text");
        }
        // Checked before the shift, because shifting would drop the top four bits. The limit is on
        // the value, not the digit count: "+0000000000000000001" (19 digits) parses to 1, while
        // after "1000000000000000" the value is 2^60, above max >> 4, so any seventeenth digit is
        // refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            return std::unexpected("checksum text is too large for 64 bits");
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

Status ensure_backup_destination(CatalogDb& catalog, const BackupSpec& spec, const std::string& id) {
    // One clock reading serves as both created_at and last_seen_at.
    const std::int64_t now = now_unix_seconds();
    const DestinationRecord record{
        .last_seen_at = now,
        .id = id,
        .project_id = catalog.project_id,
        .display_name = spec.display_name,
        .root = spec.root,
        .created_at = now,
        .tier = spec.tier,
        .priority = spec.priority,
        .is_volume = spec.is_volume,
    };
    return record_run_destination(catalog, record);
}

}  // namespace

std::string backup_destination_id(std::string_view project_id, const BackupSpec& spec,
                                  std::string_view canonical_root_text) {
    // The tier text appears twice: once inside the hashed key and once in the readable prefix.
    const std::string tier = std::to_string(spec.tier);
    std::string key(project_id);
    key += '|';
    key += tier;
    key += '|';
    key += std::to_string(spec.priority);
    key += '|';
    // For project "p", tier 1, priority 2 and root "/Volumes/B", the key is "p|1|2|/Volumes/B".
    // The id's display name plays no part, so renaming a backup keeps its id.
    key += canonical_root_text;
    // Only is_volume picks the prefix. A folder spec and a volume spec with the same tier,
    // priority and root share the hashed part and differ only in that word.
    return std::string(spec.is_volume ? "local_volume" : "local_folder") + "-" + tier + "-" +
           xxh64_hex(XXH64(key.data(), key.size(), 0));
}

namespace {

QuivaneError not_recorded(const fs::path& destination_path) {
    // The same message serves a failed lookup here and a missing row in add_verified_primary_file.
    return QuivaneError::io_message(destination_path, "verified Tier 0 file was not recorded in the catalog");
}

// Appends the verified file with its catalog row.
Status append_verified_primary_file(CatalogEntry entry, const CandidateFile& candidate, const fs::path& source_file,
                                    const fs::path& destination_root, const fs::path& destination_path,
                                    std::vector<VerifiedPrimaryFile>& verified) {
    // The catalog keeps the checksum as text. Text that cannot be read fails the file as Io naming
    // the primary copy, and nothing is appended.
    auto xxh64 = parse_checksum_text(entry.xxh64);
    if (!xxh64) return std::unexpected(QuivaneError::io_message(destination_path, xxh64.error()));

    // The relative path is derived here from the two paths, and the catalog row is moved in, not
    // copied.
    verified.push_back(VerifiedPrimaryFile{
        .candidate = candidate,
        .source_path = source_file,
        .destination_root = destination_root,
        .destination_path = destination_path,
        .relative_destination_path = path_relative_to_root(destination_path, destination_root),
        .entry = std::move(entry),
        .xxh64 = *xxh64,
    });
    return {};
}

// Looks the verified file up in the catalog and, with `write_state`, records its primary state (verified now,
// attempts 0) before it is appended to `verified`.
Status note_verified_primary_file(CatalogDb* catalog, const CandidateFile& candidate, const fs::path& source_file,
                                  const fs::path& destination_root, const fs::path& destination_path,
                                  std::vector<VerifiedPrimaryFile>& verified, bool safety_backups_enabled,
                                  bool write_state) {
    // With backups off, nothing is looked up or appended and success is returned. This holds even
    // without a catalog.
    if (!safety_backups_enabled) return {};
    if (catalog == nullptr) {
        return std::unexpected(
            QuivaneError::io_message(destination_path, "multi-destination ingest requires a catalog entry"));
    }
    // The lookup tells a catalog error (passed on as it came) apart from a missing row (refused as
    // not recorded).
    auto entry = catalog->lookup_file(candidate);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return std::unexpected(not_recorded(destination_path));
    if (write_state) {
        // The row is for the primary destination, with no retry time and no last error.
        const DestinationFileStateRecord state{
            .verified_at = now_unix_seconds(),
            .next_retry_at = std::nullopt,
            .project_id = catalog->project_id,
            .destination_id = catalog->primary_destination_id,
            .dest_path = fs::path((*entry)->dest_rel_path),
            .xxh64 = (*entry)->xxh64,
            .file_id = (*entry)->id,
            .size = candidate.size,
            .attempts = 0,
            .last_error = std::nullopt,
            .status = DestinationFileStatus::Verified,
        };
        // The state is written before the append. A failed write leaves `verified` without the
        // file.
        if (auto r = record_primary_copy_state(*catalog, state); !r) return r;
    }
    return append_verified_primary_file(std::move(**entry), candidate, source_file, destination_root, destination_path,
                                        verified);
}

}  // namespace

std::string primary_drive_name(const IngestOptions& options, const fs::path& destination_root) {
    // The first snapshot whose role is "primary" and whose volume name is non-empty wins. Unnamed
    // primary snapshots are skipped.
    if (options.destination_volumes_json) {
        for (const ReportDestinationVolumeSnapshot& volume :
             report_destination_snapshots_of_text(*options.destination_volumes_json)) {
            if (volume.role == "primary" && volume.volume_name && !volume.volume_name->empty()) {
                return *volume.volume_name;
            }
        }
    }
    // A mount point with no final name component, such as the filesystem root, falls through to
    // the root's own text.
    if (auto mount_point = drive_mount_point(destination_root); mount_point && mount_point->has_filename()) {
        return path_display(mount_point->filename());
    }
    return path_display(destination_root);
}

Status record_verified_primary_file(CatalogDb* catalog, const CandidateFile& candidate, const fs::path& source_file,
                                    const fs::path& destination_root, const fs::path& destination_path,
                                    std::vector<VerifiedPrimaryFile>& verified, bool safety_backups_enabled) {
    // This differs from collect_verified_primary_file only in the final flag, which writes the
    // primary state.
    return note_verified_primary_file(catalog, candidate, source_file, destination_root, destination_path, verified,
                                      safety_backups_enabled, true);
}

Status collect_verified_primary_file(CatalogDb* catalog, const CandidateFile& candidate, const fs::path& source_file,
                                     const fs::path& destination_root, const fs::path& destination_path,
                                     std::vector<VerifiedPrimaryFile>& verified, bool safety_backups_enabled) {
    return note_verified_primary_file(catalog, candidate, source_file, destination_root, destination_path, verified,
                                      safety_backups_enabled, false);
}

Status add_verified_primary_file(std::optional<CatalogEntry> row, const CandidateFile& candidate,
                                 const fs::path& source_file, const fs::path& destination_root,
                                 const fs::path& destination_path, std::vector<VerifiedPrimaryFile>& verified,
                                 bool safety_backups_enabled) {
    // No catalog is needed here: the caller has already done the lookup. An absent row still fails
    // as not recorded.
    if (!safety_backups_enabled) return {};
    if (!row) return std::unexpected(not_recorded(destination_path));
    return append_verified_primary_file(std::move(*row), candidate, source_file, destination_root, destination_path,
                                        verified);
}

Status run_local_backups(const fs::path& source_root, const IngestOptions& options, CatalogDb& catalog,
                         const std::vector<VerifiedPrimaryFile>& verified, const DriveRecord& primary_drive,
                         std::span<const DriveRecord> drives, IngestResult& result, SessionRuntime& runtime) {
    // The settings are worked out once and shared by every backup pass.
    const CopySettings settings = copy_settings(options);
    const auto& backups = options.safety_backups.destinations;
    // Drives and roots are paired by index, so a count mismatch ends the call before any
    // destination is touched. The error names the first root, or an empty path when there are no
    // roots.
    if (drives.size() != backups.size()) {
        return std::unexpected(QuivaneError::io_message(backups.empty() ? fs::path() : backups.front().root,
                                                        "the mirror drives do not match the mirror roots"));
    }
    // The name comes from the first verified file's root. With no verified files it stays empty
    // and the options are not consulted.
    const std::string primary_name =
        verified.empty() ? std::string() : primary_drive_name(options, verified.front().destination_root);
    for (std::size_t m = 0; m < backups.size(); ++m) {
        const BackupSpec& spec = backups[m];
        // The root is canonicalised even when parts of it do not exist yet. The id is built from
        // the canonical text, so two spellings of the same root give the same id.
        auto canonical_root = canonicalize_with_missing(spec.root);
        if (!canonical_root) return std::unexpected(canonical_root.error());
        auto root_text = path_to_catalog_text_result(*canonical_root);
        if (!root_text) return std::unexpected(root_text.error());
        const std::string id = backup_destination_id(catalog.project_id, spec, *root_text);
        // The destination row must exist before its pass records any file state against its id.
        if (auto r = ensure_backup_destination(catalog, spec, id); !r) return r;

        const BackupTarget target{spec, id, primary_name, RunDrive::Backup, primary_drive};
        // Each backup pass counts against its own total: the verified copies it backs up.
        std::uint64_t pass_bytes = 0;
        // The sum saturates at the largest 64-bit value instead of wrapping, so a huge total still
        // counts as huge.
        for (const VerifiedPrimaryFile& file : verified)
            pass_bytes = saturating_add(pass_bytes, file.candidate.size);
        // Progress starts again for each backup drive: every pass counts all verified files
        // against its own total.
        runtime.begin_pass(verified.size(), pass_bytes);
        BackupPass pass(source_root, settings, catalog, target, verified, drives[m], result, runtime);
        // A pass error ends the whole call, and later backup drives are not begun.
        if (auto r = pass.run(); !r) return r;
        // A cancel stops the loop but still returns success: the cancel is carried by the pass's
        // own records, not by this status.
        if (pass.cancelled()) break;
    }
    return {};
}

}  // namespace quivane
