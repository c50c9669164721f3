#include "core/offload/identity.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>
#include <sys/stat.h>
#include <xxhash.h>

#include "core/base/text.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/offload/marker.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFingerprintTag = "quivane-fallback-card-identity-v1";

void append_le64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The last name of `root`, ignoring trailing separators and "." components; none for "/", "..", or a root made
// only of such components.
std::optional<std::string> last_component(const fs::path& root) {
    std::optional<std::string> last;
    for (const auto& part : root) {
        const std::string& name = part.native();
        if (name.empty() || name == ".") continue;
        last = name;
    }
    if (!last || *last == "/" || *last == "..") return std::nullopt;
    return last;
}

}  // namespace

std::string card_fingerprint(std::span<const CandidateFile> candidates) {
    struct Keyed {
        std::int64_t key;
        const CandidateFile* file;
    };
    std::vector<Keyed> order;
    order.reserve(candidates.size());
    for (const auto& c : candidates) order.push_back({mtime_key(c.modified), &c});
    // std::string's comparison is by unsigned bytes (char_traits<char>::compare is memcmp-like).
    std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.file->relative_path.native() < b.file->relative_path.native();
    });

    std::string bytes(kFingerprintTag);
    const std::size_t count = std::min(order.size(), kFingerprintFileCount);
    for (std::size_t i = 0; i < count; ++i) {
        bytes += order[i].file->relative_path.native();
        append_le64(bytes, order[i].file->size);
        append_le64(bytes, static_cast<std::uint64_t>(order[i].key));
    }
    return xxh64_hex(XXH64(bytes.data(), bytes.size(), 0));
}

CardIdentity identify_card(const fs::path& root, std::span<const CandidateFile> candidates) {
    CardIdentity identity;
    auto name = last_component(root);
    identity.volume_name = (name && is_valid_utf8(*name)) ? *name : "source";
    identity.fingerprint = card_fingerprint(candidates);
    return identity;
}

Result<CardIdentity> identify_card_source(const fs::path& mount_path, const FilterPreset& filter) {
    auto report = scan_source_report(mount_path, filter, false);
    if (!report) return std::unexpected(report.error());
    return identify_card(mount_path, report->candidates);
}

Result<std::optional<CardResolution>> resolve_card_source(const fs::path& catalog_path, std::string_view project_id,
                                                          const fs::path& mount_path, const FilterPreset& filter) {
    // A card is never recognised without a catalog, and looking must not create one.
    struct stat st {};
    if (::stat(catalog_path.c_str(), &st) != 0) return std::nullopt;

    auto conn = open_ready_catalog_connection(catalog_path);
    if (!conn) return std::unexpected(conn.error());
    sqlite::Connection& db = conn->connection();

    auto marker = read_card_marker(mount_path);
    if (!marker) return std::unexpected(marker.error());
    if (*marker && (*marker)->project_id == project_id) {
        auto found = resolve_card_marker(db, catalog_path, project_id, (*marker)->marker_uuid);
        if (!found || *found) return found;
    }

    auto identity = identify_card_source(mount_path, filter);
    if (!identity) return std::unexpected(identity.error());
    return resolve_card_identity_with_conn(db, catalog_path, project_id, *identity);
}

Result<std::optional<CardResolution>> resolve_card_source_in_project_path(const fs::path& catalog_path,
                                                                          const fs::path& destination_root,
                                                                          const fs::path& mount_path,
                                                                          const FilterPreset& filter) {
    auto project_id = catalog_project_id_for_master_path(destination_root);
    if (!project_id) return std::unexpected(project_id.error());
    return resolve_card_source(catalog_path, *project_id, mount_path, filter);
}

}  // namespace quivane
