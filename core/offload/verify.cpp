#include "core/offload/verify.hpp"

#include <fcntl.h>

#include <cerrno>
#include <map>

#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/catalog/columns.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/report.hpp"
#include "core/catalog/run_id.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

bool root_present(const fs::path& root) { return platform::file_io().stat(root).has_value(); }

// The copy left the file's pages in the cache; a verification must prove what the medium holds, so the clean
// cached pages are dropped before the file is hashed.
std::expected<std::uint64_t, IoError> hash_from_medium(const fs::path& path) {
    auto& io = platform::file_io();
    auto fd = io.open(path, O_RDONLY);
    if (!fd) return std::unexpected(IoError::from_errno(fd.error()));
    {
        platform::UniqueFd owned(*fd);
        io.advise(owned.get(), platform::Advice::DontNeed);
    }
    return hash_file_xxh64(path);
}

// Verifies one file; nullopt when it matched, else the reason and message of its failure.
std::optional<CopyError> verify_one(const fs::path& root, const VerifyRunFile& file) {
    auto full = checked_join(root, file.dest_rel_path);
    if (!full) {
        return CopyError{"unsafe destination-relative catalog path: " + file.dest_rel_path,
                         FileIssueReason::IntegritySuspect};
    }
    const std::string shown = path_display(*full);
    auto digest = hash_from_medium(*full);
    if (!digest) {
        const IoError& e = digest.error();
        if (e.os_code == ENOENT) {
            return CopyError{"destination file missing: " + shown, root_present(root)
                                                                       ? FileIssueReason::MissingDestinationFile
                                                                       : FileIssueReason::DestDisconnected};
        }
        const bool denied = e.os_code == EACCES || e.os_code == EPERM;
        return CopyError{"failed to read destination file " + shown + ": " + e.text(),
                         denied ? FileIssueReason::PermissionDenied : FileIssueReason::DestWriteError};
    }
    const std::string actual = xxh64_hex(*digest);
    if (ascii_iequals(actual, file.xxh64)) return std::nullopt;
    return CopyError{"checksum mismatch for " + shown + ": expected " + file.xxh64 + ", got " + actual,
                     FileIssueReason::ChecksumMismatch};
}

}  // namespace

Result<VerifyRunResult> verify_run_destination(const fs::path& catalog_path, std::string_view run_id,
                                               const fs::path& destination_root,
                                               std::optional<SessionControl> control, EventSink sink) {
    if (auto r = reject_path_with_nul(destination_root); !r) return std::unexpected(r.error());
    const PowerAssertion power = PowerAssertion::acquire();
    const std::int64_t started_at = now_unix_seconds();
    SessionRuntime runtime = SessionRuntime::with_events(std::move(control), std::move(sink));
    runtime.transition(SessionState::Scanning);

    auto conn = open_ready_catalog_connection(catalog_path);
    if (!conn) return std::unexpected(conn.error());
    sqlite::Connection& db = conn->connection();

    auto original = verify_original_run_row(db, catalog_path, run_id);
    if (!original) return std::unexpected(original.error());
    auto root = canonicalize_with_missing(destination_root);
    if (!root) return std::unexpected(root.error());
    if (!root_present(*root)) return std::unexpected(QuivaneError(error::DestinationRootNotFound{*root}));
    auto destination = verify_destination_row(db, catalog_path, original->project_id, *root);
    if (!destination) return std::unexpected(destination.error());
    auto files = verify_run_files(db, catalog_path, original->project_id, original->card_id, destination->id);
    if (!files) return std::unexpected(files.error());

    std::uint64_t total_bytes = 0;
    for (const auto& f : *files) total_bytes = saturating_add(total_bytes, f.size);
    runtime.set_totals(files->size(), total_bytes);
    runtime.transition(SessionState::Verifying);

    VerifyRunResult result;
    result.run_id = next_ingest_run_id();
    result.camera_serial = original->camera_serial;
    result.camera_model = original->camera_model;
    result.camera_lens = original->camera_lens;

    for (const VerifyRunFile& file : *files) {
        if (auto ok = runtime.cooperate(); !ok) {
            FileFailure cancelled{file.rel_path, ok.error().message, ok.error().reason};
            runtime.emit_failure(cancelled);
            result.failures.push_back(std::move(cancelled));
            result.status = RunStatus::Cancelled;
            break;
        }
        runtime.start_file(file.rel_path);
        if (auto failed = verify_one(*root, file)) {
            result.files_failed = saturating_add(result.files_failed, 1);
            FileFailure failure{file.rel_path, std::move(failed->message), failed->reason};
            result.integrity_issues.push_back(FileIntegrityIssue{failure.path, failure.message, failure.reason});
            runtime.emit_failure(failure);
            result.failures.push_back(std::move(failure));
        } else {
            result.files_verified = saturating_add(result.files_verified, 1);
            result.bytes_verified = saturating_add(result.bytes_verified, file.size);
        }
        runtime.advance_bytes(file.size);
        runtime.finish_file();
    }

    runtime.transition(SessionState::Finalizing);
    if (result.status != RunStatus::Cancelled) {
        result.status = result.files_failed > 0 ? RunStatus::Failed : RunStatus::Completed;
    }
    if (auto r = insert_verify_run(db, catalog_path, *original, *destination, *root, started_at, result); !r) {
        return std::unexpected(r.error());
    }
    runtime.transition(end_state_for(result.status));
    return result;
}

}  // namespace quivane
