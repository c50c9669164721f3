// How a card file is found in the catalog and what its catalogued copy on the destination looks like now: the
// one rule shared by an ingest's per-file planning, its free-space preflight and the plan preview, so the preview
// and the ingest always agree on what is new.
//
// A file's catalog identity is (project, card, relative path, size, modification key); the key is the file's Unix
// seconds with the lowest bit cleared, and a stored key within 2 of it still matches. Among several matches the
// newest copy wins. A catalogued copy whose metadata shows the expected length counts as offloaded without being
// read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/candidate.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

// One catalogued copy of a file.
struct CatalogEntry {
    std::int64_t id = 0;  // files row id
    std::string dest_rel_path;
    std::string xxh64;
    std::int64_t size = 0;
    bool operator==(const CatalogEntry&) const = default;
};

// A candidate's catalog identity values: relative path as catalog text, size and modification key. Io naming the
// relative path when the path is not UTF-8 or the size exceeds the signed 64-bit range.
struct CatalogFileKey {
    std::string src_rel_path;
    std::int64_t size = 0;
    std::int64_t mtime_unix = 0;
};
Result<CatalogFileKey> catalog_file_key(const CandidateFile& candidate);

// The newest row of `files` for this project, card and candidate (key within 2 s). Catalog error on a failed
// query; Io for a key that cannot be formed.
Result<std::optional<CatalogEntry>> lookup_catalog_file(sqlite::Connection& connection,
                                                        const std::filesystem::path& catalog_path,
                                                        std::string_view project_id, std::string_view card_id,
                                                        const CandidateFile& candidate);

// What is at a candidate's catalogued copy.
struct CatalogFileCheck {
    enum class Kind : std::uint8_t {
        NotCatalogued,       // no catalog row: a new file
        Present,             // the recorded copy is there with the candidate's size
        Missing,             // nothing at the recorded copy
        SizeChanged,         // something of another size at the recorded copy
        Unreadable,          // the recorded copy's metadata could not be read (`error`)
        FailedVerification,  // the recorded copy is there, but a verification found it damaged or missing
    };
    Kind kind = Kind::NotCatalogued;
    std::optional<CatalogEntry> entry;
    std::filesystem::path recorded_copy;  // destination root joined with the entry's dest_rel_path
    std::uint64_t recorded_copy_size = 0;  // Present and SizeChanged
    int error = 0;                         // errno, for Unreadable
    std::int64_t recorded_at = 0;          // when the copy was recorded (files.copied_at)

    // Whether an ingest copies the file (new, or its catalogued copy is gone, changed or proven bad).
    bool will_copy() const {
        return kind == Kind::NotCatalogued || kind == Kind::Missing || kind == Kind::SizeChanged ||
               kind == Kind::FailedVerification;
    }
    // The dest_missing_recopied warning of a Missing, SizeChanged or FailedVerification copy.
    std::optional<FileWarning> recopy_warning(const CandidateFile& candidate) const;
};

// Looks the candidate up and reads its recorded copy's own metadata (through the file I/O seam), the folders from the
// destination root down to it reached without following a symbolic link: a link in the way is Unreadable (ELOOP),
// a link at the copy's name is no copy (Missing). A recorded path that is absolute or climbs out of the destination
// root cannot be a copy on this destination and counts as Missing, without being looked at. A copy of the expected size
// whose state on the project's tier-0 destination is "failed" (a verification found it damaged or missing) is
// FailedVerification.
Result<CatalogFileCheck> check_catalog_file(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                            std::string_view project_id, std::string_view card_id,
                                            const std::filesystem::path& destination_root,
                                            const CandidateFile& candidate);

}  // namespace quivane
