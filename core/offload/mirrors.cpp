#include "core/offload/mirrors.hpp"

#include <sys/stat.h>
#include <xxhash.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <span>

#include "core/base/file_issues.hpp"
#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;
using platform::file_io;

namespace {

// A file that could not be mirrored now is due for another try this much later.
constexpr std::int64_t kMirrorRetryDelaySeconds = 300;
constexpr std::string_view kStateUpsertStatement = "INSERT INTO destination_file_states(...) ON CONFLICT";

// An optional "+" and hexadecimal digits of either case, as stored checksums are read back.
std::expected<std::uint64_t, std::string> parse_checksum_text(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse a checksum from empty text");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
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
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            return std::unexpected("checksum text is too large for 64 bits");
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Whether `path` (links followed) is a regular file of exactly `size` bytes; nothing there is false, another
// metadata failure is Io naming the path.
Result<bool> regular_file_of_size(const fs::path& path, std::uint64_t size) {
    auto st = file_io().stat(path);
    if (!st) {
        if (st.error() == ENOENT) return false;
        return std::unexpected(QuivaneError::io_errno(path, st.error()));
    }
    return S_ISREG(st->st_mode) && static_cast<std::uint64_t>(st->st_size) == size;
}

// Whether the whole source still hashes to the verified tier-0 checksum. A read failure is Io naming the source and
// carrying the hashing error's text.
Result<bool> source_still_matches(const fs::path& source, std::uint64_t xxh64) {
    auto hash = hash_file(source);
    if (!hash) return std::unexpected(QuivaneError::io_message(source, hash.error().message));
    return *hash == xxh64;
}

// Whether nothing can be found at `path` any more.
bool source_vanished(const fs::path& path) {
    auto st = file_io().stat(path);
    return !st && st.error() == ENOENT;
}

CatalogWriteContext state_context(CatalogDb& catalog, std::string_view operation) {
    return CatalogWriteContext{catalog.conn.number(), std::nullopt, operation, kStateUpsertStatement};
}

Status ensure_mirror_destination(CatalogDb& catalog, const DestinationSpec& spec, const std::string& id) {
    auto guard = acquire_catalog_write_guard(catalog.catalog_path);
    if (!guard) return std::unexpected(guard.error());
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
    return insert_or_update_destination_locked_with_context(
        catalog.conn.connection(), catalog.catalog_path, record,
        CatalogWriteContext{catalog.conn.number(), std::nullopt, "ensure_mirror_destination.upsert_destination",
                            "INSERT INTO destinations(...) ON CONFLICT"});
}

Status record_mirror_verified(CatalogDb& catalog, IngestResult& result, const DestinationSpec& spec,
                              const std::string& destination_id, const VerifiedTier0File& file,
                              const fs::path& relative_path, std::int64_t attempts, MirrorCopySource source) {
    const DestinationFileStateRecord state{
        .verified_at = now_unix_seconds(),
        .next_retry_at = std::nullopt,
        .project_id = catalog.project_id,
        .destination_id = destination_id,
        .dest_path = relative_path,
        .xxh64 = xxh64_hex(file.xxh64),
        .file_id = file.entry.id,
        .size = file.candidate.size,
        .attempts = attempts,
        .last_error = std::nullopt,
        .status = DestinationFileStatus::Verified,
    };
    if (auto r = upsert_destination_file_state_with_context(
            catalog.conn.connection(), catalog.catalog_path, state,
            state_context(catalog, "record_destination_state.upsert_destination_file_state"));
        !r) {
        return r;
    }
    result.destination_results.push_back(DestinationFileResult{destination_id, spec.root, relative_path, std::nullopt,
                                                               spec.tier, spec.is_volume, source,
                                                               DestinationFileStatus::Verified});
    return {};
}

struct MirrorPlan {
    fs::path path;
    bool identical = false;  // the identical file is already there
};

MirrorPlan identical_at(const fs::path& path) { return MirrorPlan{path, true}; }

Result<MirrorPlan> plan_mirror_destination(const fs::path& mirrored_path, const fs::path& planned,
                                           std::uint64_t xxh64, std::uint64_t size, const fs::path& relative_path,
                                           IngestResult& result) {
    auto same = destination_has_verified_file(planned, size, xxh64);
    if (!same) return std::unexpected(same.error());
    if (*same) return identical_at(planned);
    if (!file_io().stat(planned)) return MirrorPlan{planned};

    const std::string suffix = collision_suffix(xxh64);
    fs::path candidate = suffixed_collision_path(planned, suffix);
    for (std::uint64_t counter = 1;; ++counter) {
        if (!file_io().stat(candidate)) {
            result.warnings.push_back(FileWarning{relative_path,
                                                  "mirror destination existed with different content for " +
                                                      path_display(mirrored_path) + "; writing " +
                                                      path_display(candidate),
                                                  FileIssueReason::NameCollisionResolved});
            return MirrorPlan{candidate};
        }
        auto identical = destination_has_verified_file(candidate, size, xxh64);
        if (!identical) return std::unexpected(identical.error());
        if (*identical) return identical_at(candidate);
        candidate = suffixed_collision_path(planned, suffix + "_" + std::to_string(counter));
    }
}

struct MirrorTarget {
    const DestinationSpec& spec;
    const std::string& id;
};

// Mirrors one verified file to one mirror. Per-file problems become a queued or failed state; only the failures
// that end the pass come back as errors.
Status mirror_file(const fs::path& source_root, const CopySettings& settings, CatalogDb& catalog,
                   const MirrorTarget& target, const VerifiedTier0File& file, IngestResult& result,
                   SessionRuntime& runtime) {
    const std::uint64_t size = file.candidate.size;
    const std::uint64_t xxh64 = file.xxh64;
    // The tier-0 relative path comes from the layout; joined unchecked, an absolute one would point the mirror
    // copy at the tier-0 copy itself.
    auto mirror_path = checked_join(target.spec.root, file.relative_destination_path);
    if (!mirror_path) return std::unexpected(mirror_path.error());
    const fs::path relative = path_relative_to_root(*mirror_path, target.spec.root);
    const std::string shown = path_display(file.relative_destination_path);
    auto incomplete = [&](DestinationFileStatus status, MirrorCopySource source, const std::string& message) {
        return record_mirror_incomplete(catalog, result,
                                        MirrorIncomplete{target.id, relative, message, target.spec, file, status,
                                                         source});
    };

    auto existing = destination_has_verified_file(*mirror_path, size, xxh64);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) {
        return record_mirror_verified(catalog, result, target.spec, target.id, file, relative, 0,
                                      MirrorCopySource::ExistingMirrorCopy);
    }

    // The tier-0 copy is the source while it is there at its size; else the card file under the same test.
    const fs::path* source = nullptr;
    const fs::path* copy_root = nullptr;
    MirrorCopySource from = MirrorCopySource::Unavailable;
    auto primary_usable = regular_file_of_size(file.destination_path, size);
    if (!primary_usable) return std::unexpected(primary_usable.error());
    if (*primary_usable) {
        source = &file.destination_path;
        copy_root = &file.destination_root;
        from = MirrorCopySource::Primary;
    } else {
        auto card_usable = regular_file_of_size(file.source_path, size);
        if (!card_usable) return std::unexpected(card_usable.error());
        if (*card_usable) {
            source = &file.source_path;
            copy_root = &source_root;
            from = MirrorCopySource::SourceCard;
        }
    }
    if (source == nullptr) {
        return incomplete(DestinationFileStatus::Queued, MirrorCopySource::Unavailable,
                          "mirror source unavailable for " + shown + "; queued until Tier 0 returns");
    }
    const std::string source_changed = "mirror source checksum no longer matches verified Tier 0 state for " + shown;

    // The source must be proven against the tier-0 checksum before anything of it reaches the mirror. Rather than
    // hash it in a read of its own and read it again to copy it, the copy is told the checksum and proves the bytes
    // it reads before it places them. The outcome is settled as if the proof had come first: planning warnings only
    // count once the source is known to be right, and when the copy fails (other than by a cancel) the source is
    // hashed on its own to tell a changed or unreadable source from a failed copy.
    IngestResult planning;
    auto planned = plan_mirror_destination(*source, *mirror_path, xxh64, size, file.candidate.relative_path,
                                           planning);
    if (!planned) {
        auto intact = source_still_matches(*source, xxh64);
        if (!intact) return std::unexpected(intact.error());
        if (!*intact) return incomplete(DestinationFileStatus::Failed, from, source_changed);
        return std::unexpected(planned.error());
    }
    if (planned->identical) {
        // An earlier pass already put the identical file under a collision name. Copying onto it would fail
        // (copies never replace a file), so it is confirmed like a copy found at the mirror path itself.
        return record_mirror_verified(catalog, result, target.spec, target.id, file,
                                      path_relative_to_root(planned->path, target.spec.root), 0,
                                      MirrorCopySource::ExistingMirrorCopy);
    }
    const auto keep_planning_warnings = [&] {
        result.warnings.insert(result.warnings.end(), planning.warnings.begin(), planning.warnings.end());
    };

    auto copied = copy_with_retry(*copy_root, *source, planned->path, file.candidate, settings, runtime, xxh64);
    if (!copied) {
        const FileIssueReason reason = copied.error().reason;
        // After a cancel every remaining file fails at once; reading each source in full to word its failure
        // would keep the user waiting for the whole card.
        if (reason != FileIssueReason::CancelledByUser) {
            auto intact = source_still_matches(*source, xxh64);
            if (!intact) {
                // A source that vanished since the copy began reading it (its drive was unmounted) was readable
                // when the copy started, as a separate proof before the copy would have found it: the file is left
                // to the copy's own failure, and the next files find it gone and turn to the card.
                if (!source_vanished(*source)) return std::unexpected(intact.error());
            } else if (!*intact) {
                return incomplete(DestinationFileStatus::Failed, from, source_changed);
            }
        }
        keep_planning_warnings();
        const bool source_unreadable =
            reason == FileIssueReason::SourceReadError || reason == FileIssueReason::SourceDisconnected;
        return incomplete(source_unreadable ? DestinationFileStatus::Queued : DestinationFileStatus::Failed, from,
                          copied.error().message);
    }
    keep_planning_warnings();
    if (copied->hash != xxh64) {
        cleanup_failed_outputs(planned->path);
        return incomplete(DestinationFileStatus::Failed, from,
                          "mirror copy hash did not match verified Tier 0 state for " + shown);
    }
    const std::int64_t attempts =
        static_cast<std::int64_t>(std::min<std::uint64_t>(saturating_add(copied->retries, 1),
                                                          std::numeric_limits<std::int64_t>::max()));
    return record_mirror_verified(catalog, result, target.spec, target.id, file,
                                  path_relative_to_root(planned->path, target.spec.root), attempts, from);
}

}  // namespace

std::string mirror_destination_id(std::string_view project_id, const DestinationSpec& spec,
                                  std::string_view canonical_root_text) {
    const std::string tier = std::to_string(spec.tier);
    std::string key(project_id);
    key += '|';
    key += tier;
    key += '|';
    key += std::to_string(spec.priority);
    key += '|';
    key += canonical_root_text;
    return std::string(spec.is_volume ? "local_volume" : "local_folder") + "-" + tier + "-" +
           xxh64_hex(XXH64(key.data(), key.size(), 0));
}

Status record_verified_tier0_file(CatalogDb* catalog, const CandidateFile& candidate, const fs::path& source_file,
                                  const fs::path& destination_root, const fs::path& destination_path,
                                  std::vector<VerifiedTier0File>& verified, bool multi_destination_enabled) {
    if (!multi_destination_enabled) return {};
    if (catalog == nullptr) {
        return std::unexpected(
            QuivaneError::io_message(destination_path, "multi-destination ingest requires a catalog entry"));
    }
    auto entry = catalog->lookup_file(candidate);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) {
        return std::unexpected(
            QuivaneError::io_message(destination_path, "verified Tier 0 file was not recorded in the catalog"));
    }
    const DestinationFileStateRecord state{
        .verified_at = now_unix_seconds(),
        .next_retry_at = std::nullopt,
        .project_id = catalog->project_id,
        .destination_id = catalog->tier0_destination_id,
        .dest_path = fs::path((*entry)->dest_rel_path),
        .xxh64 = (*entry)->xxh64,
        .file_id = (*entry)->id,
        .size = candidate.size,
        .attempts = 0,
        .last_error = std::nullopt,
        .status = DestinationFileStatus::Verified,
    };
    if (auto r = upsert_destination_file_state_with_context(
            catalog->conn.connection(), catalog->catalog_path, state,
            state_context(*catalog, "record_primary_verified_for_entry.upsert_destination_file_state"));
        !r) {
        return r;
    }
    auto xxh64 = parse_checksum_text((*entry)->xxh64);
    if (!xxh64) return std::unexpected(QuivaneError::io_message(destination_path, xxh64.error()));

    verified.push_back(VerifiedTier0File{
        .candidate = candidate,
        .source_path = source_file,
        .destination_root = destination_root,
        .destination_path = destination_path,
        .relative_destination_path = path_relative_to_root(destination_path, destination_root),
        .entry = std::move(**entry),
        .xxh64 = *xxh64,
    });
    return {};
}

Status run_local_mirrors(const fs::path& source_root, const IngestOptions& options, CatalogDb& catalog,
                         const std::vector<VerifiedTier0File>& verified, IngestResult& result,
                         SessionRuntime& runtime) {
    const CopySettings settings = copy_settings(options);
    for (const DestinationSpec& spec : options.multi_destination.destinations) {
        auto canonical_root = canonicalize_with_missing(spec.root);
        if (!canonical_root) return std::unexpected(canonical_root.error());
        auto root_text = path_to_catalog_text_result(*canonical_root);
        if (!root_text) return std::unexpected(root_text.error());
        const std::string id = mirror_destination_id(catalog.project_id, spec, *root_text);
        if (auto r = ensure_mirror_destination(catalog, spec, id); !r) return r;

        const MirrorTarget target{spec, id};
        for (const VerifiedTier0File& file : verified) {
            const std::size_t warnings_before = result.warnings.size();
            if (auto r = mirror_file(source_root, settings, catalog, target, file, result, runtime); !r) return r;
            if (runtime.sink()) {
                runtime.emit_new_warnings(std::span<const FileWarning>(result.warnings).subspan(warnings_before));
            }
        }
    }
    return {};
}

Status record_mirror_incomplete(CatalogDb& catalog, IngestResult& result, const MirrorIncomplete& outcome) {
    const std::int64_t now = now_unix_seconds();
    const std::int64_t next_retry_at = now > std::numeric_limits<std::int64_t>::max() - kMirrorRetryDelaySeconds
                                           ? std::numeric_limits<std::int64_t>::max()
                                           : now + kMirrorRetryDelaySeconds;
    const DestinationFileStateRecord state{
        .verified_at = std::nullopt,
        .next_retry_at = next_retry_at,
        .project_id = catalog.project_id,
        .destination_id = outcome.destination_id,
        .dest_path = outcome.relative_path,
        .xxh64 = xxh64_hex(outcome.file.xxh64),
        .file_id = outcome.file.entry.id,
        .size = outcome.file.candidate.size,
        .attempts = 1,
        .last_error = outcome.message,
        .status = outcome.status,
    };
    if (auto r = upsert_destination_file_state_with_context(
            catalog.conn.connection(), catalog.catalog_path, state,
            state_context(catalog, "record_destination_state.upsert_destination_file_state"));
        !r) {
        return r;
    }
    result.warnings.push_back(
        FileWarning{outcome.file.candidate.relative_path, outcome.message, FileIssueReason::DestDisconnected});
    result.destination_results.push_back(DestinationFileResult{outcome.destination_id, outcome.spec.root,
                                                               outcome.relative_path, outcome.message,
                                                               outcome.spec.tier, outcome.spec.is_volume,
                                                               outcome.source, outcome.status});
    return {};
}

Result<bool> destination_has_verified_file(const fs::path& path, std::uint64_t size, std::uint64_t xxh64) {
    auto present = regular_file_of_size(path, size);
    if (!present || !*present) return present;
    auto hash = hash_file_xxh64(path);
    if (!hash) return std::unexpected(QuivaneError::io(path, hash.error()));
    return *hash == xxh64;
}

Result<fs::path> plan_mirror_destination_path(const fs::path& mirrored_path, const fs::path& planned,
                                              std::uint64_t xxh64, std::uint64_t size, const fs::path& relative_path,
                                              IngestResult& result) {
    auto plan = plan_mirror_destination(mirrored_path, planned, xxh64, size, relative_path, result);
    if (!plan) return std::unexpected(plan.error());
    return std::move(plan->path);
}

}  // namespace quivane
