/*
 * Answers two catalog questions about destination paths. catalog_records_copy_at walks up from a
 * file's canonical folder, trying each ancestor as a destination root or a project folder, with
 * the rest of the path as the recorded relative path. RecordedNames collects the names a primary
 * destination's rows hold, read folder by folder into claims_, and the names the current run hands
 * out, packed into given_ and text_ and found through the slots_ hash table. others() merges both
 * sources, while give() keeps each name and card pair in only one of them. name_below_root yields
 * the relative text those names are compared as.
 */
#include "core/catalog/recorded_copies.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <string_view>
#include <system_error>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/paths.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// Matches a destination state whose destination's stored root is ?1 and whose relative path is ?2,
// in any project.
constexpr std::string_view kStateAtSql =
    "SELECT 1\n"
    "FROM destination_file_states s\n"
    "JOIN destinations d ON d.project_id = s.project_id AND d.id = s.destination_id\n"
    "WHERE d.root_path = ?1\n"
    "AND s.dest_rel_path = ?2\n"
    "LIMIT 1";

// Matches a file row whose project's folder is ?1, so a copy recorded under a project folder also
// counts.
constexpr std::string_view kFileAtSql =
    "SELECT 1\n"
    "FROM files f\n"
    "JOIN projects p ON p.id = f.project_id\n"
    "WHERE p.project_path = ?1\n"
    "AND f.dest_rel_path = ?2\n"
    "LIMIT 1";

// The primary destination's rows in a folder and below it (?3 the folder's text and "/", ?4 the first text after
// every such path), or all of them when ?3 is empty.
constexpr std::string_view kNamesInFolderSql =
    "SELECT dest_rel_path, file_id, xxh64, status\n"
    "FROM destination_file_states\n"
    "WHERE project_id = ?1\n"
    "AND destination_id = ?2\n"
    "AND (?3 = '' OR (dest_rel_path >= ?3 AND dest_rel_path < ?4))";

// A recorded checksum's value, read as the catalog's comparisons read it (white space around it ignored).
std::optional<std::uint64_t> parse_xxh64(std::string_view text) {
    // Trimming lets " 00ff\n" read as 255; from_chars takes no "0x" prefix, so "0x10" stops at 'x'
    // and is rejected by the end check.
    text = trim_unicode_white_space(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

Result<bool> catalog_records_copy_at(sqlite::Connection& connection, const fs::path& catalog_path,
                                     const fs::path& file) {
    std::error_code ec;
    const fs::path folder = fs::canonical(file.parent_path(), ec);
    // A folder that does not exist or cannot be resolved gives false, not an error.
    if (ec) return false;
    // Every folder above the file may be the root of a destination; the rest of the path is then the copy's
    // relative path.
    fs::path relative = file.filename();
    // For /a/b/c.mov this tries root /a/b with "c.mov", then /a with "b/c.mov", then / with
    // "a/b/c.mov".
    for (fs::path root = folder;; root = root.parent_path()) {
        const std::string root_text = root.native();
        const std::string relative_text = relative_path_catalog_text(relative);
        // Both statements are prepared again at each level; the state query runs first, and a row
        // from either one ends the walk.
        for (std::string_view sql : {kStateAtSql, kFileAtSql}) {
            auto stmt = connection.prepare(sql);
            if (!stmt) return std::unexpected(catalog_error(catalog_path, stmt.error()));
            if (auto bound = stmt->bind({root_text, relative_text}); !bound) {
                return std::unexpected(catalog_error(catalog_path, bound.error()));
            }
            auto row = stmt->step();
            if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
            if (*row) return true;
        }
        // The filesystem root has no relative path, so the walk ends after it has been tried.
        if (!root.has_relative_path()) return false;
        relative = root.filename() / relative;
    }
}

bool RecordedNames::holds(std::string_view folder) const {
    return std::ranges::any_of(folders_, [&](const std::string& read) {
        // An empty entry means the root, and so every row, was read. The index is in range because
        // folder starts with read and differs from it, so it is longer.
        return read.empty() || folder == read || (folder.starts_with(read) && folder[read.size()] == '/');
    });
}

Status RecordedNames::read(sqlite::Connection& connection, const fs::path& catalog_path, std::string_view project_id,
                           std::string_view destination_id, std::string folder) {
    if (holds(folder)) return {};
    std::string from = folder.empty() ? std::string() : folder + "/";
    // For folder "Day1" the range is ["Day1/", "Day10"): every "Day1/..." name falls inside
    // because '/' sorts just before '0', while "Day10/x" falls outside.
    std::string to = folder.empty() ? std::string() : folder + "0";  // "0" follows "/"
    const sqlite::Param params[] = {project_id, destination_id, from, to};
    auto read = connection.query_each(kNamesInFolderSql, params, [&](const sqlite::Statement& row) {
        // A row whose checksum cannot be read claims its name for any bytes.
        claims_[row.column_text(0)].push_back(Claim{
            row.column_int64(1), {}, parse_xxh64(row.column_text(2)).value_or(0), row.column_text(3) == "verified"});
    });
    if (!read) return std::unexpected(catalog_error(catalog_path, read.error()));
    // The folder is noted only after a successful query, so holds() skips it from then on.
    folders_.push_back(std::move(folder));
    return {};
}

std::vector<RecordedNames::Claim> RecordedNames::others(const std::string& name, std::optional<std::int64_t> file_id,
                                                        std::string_view card_path) const {
    std::vector<Claim> out;
    if (const auto found = claims_.find(name); found != claims_.end()) {
        for (const Claim& claim : found->second) {
            // A row read from the catalog has no card path, so it is the asker's own only by a
            // matching file id; a name this run gave is the asker's own by its card path.
            const bool own =
                claim.card_path.empty() ? file_id && claim.file_id == *file_id : claim.card_path == card_path;
            if (!own) out.push_back(claim);
        }
    }
    if (slots_.empty()) return out;
    const std::uint64_t hash = std::hash<std::string_view>{}(name);
    const std::size_t mask = slots_.size() - 1;
    // Linear probing from the hash's low bits stops at the first free slot, which always exists
    // because index_given keeps the table at most half full.
    for (std::size_t at = hash & mask; slots_[at] != 0; at = (at + 1) & mask) {
        const Given& given = given_[slots_[at] - 1];
        // The stored 32-bit hash filters cheaply; names() then compares the full text, so a hash
        // collision never produces a false match.
        if (given.name_hash != static_cast<std::uint32_t>(hash) || !names(given, name)) continue;
        const std::string_view given_card = text(given.card_at, given.card_size);
        if (given_card == card_path) continue;
        out.push_back(
            Claim{0, std::string(given_card), given.known ? std::optional(given.xxh64) : std::nullopt, false});
    }
    return out;
}

bool RecordedNames::names(const Given& given, std::string_view name) const {
    // An own-name entry stores the name's text right after the card path in text_.
    if (given.folder == kOwnName) return text(given.card_at + given.card_size, given.name_size) == name;
    const std::string& folder = folders_given_[given.folder];
    // The tail is the last name_size bytes of the card path. The name must be exactly folder + "/"
    // + tail.
    const std::string_view tail = text(given.card_at + given.card_size - given.name_size, given.name_size);
    return name.size() == folder.size() + 1 + tail.size() && name.starts_with(folder) && name[folder.size()] == '/' &&
           name.ends_with(tail);
}

RecordedNames::Given* RecordedNames::find_given(std::uint64_t hash, std::string_view name, std::string_view card_path) {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask; slots_[at] != 0; at = (at + 1) & mask) {
        Given& given = given_[slots_[at] - 1];
        if (given.name_hash == static_cast<std::uint32_t>(hash) && names(given, name) &&
            text(given.card_at, given.card_size) == card_path) {
            return &given;
        }
    }
    return nullptr;
}

bool RecordedNames::keep_given(std::uint64_t hash, std::string_view name, std::string_view card_path,
                               std::optional<std::uint64_t> xxh64) {
    // Keeps entry counts and text_ offsets well inside uint32_t, the width of Given's fields.
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max() / 2;
    // Most names are a folder of the run's followed by the card path (the card's folders kept) or by its file name
    // (the file laid out in a folder of its kind): the folder is kept once.
    const auto ends_with_last = [&](std::size_t size) {
        return size > 0 && name.size() > size && name.ends_with(card_path.substr(card_path.size() - size)) &&
               name[name.size() - size - 1] == '/';
    };
    std::size_t tail = 0;
    // Card "DCIM/100/A.MOV" given "Day1/DCIM/100/A.MOV" keeps the whole card path as the tail,
    // with folder "Day1".
    if (ends_with_last(card_path.size())) {
        tail = card_path.size();
    } else if (const std::size_t slash = card_path.rfind('/');
               slash != std::string_view::npos && ends_with_last(card_path.size() - slash - 1)) {
        // Card "DCIM/100/A.MOV" given "Video/A.MOV" keeps only "A.MOV" as the tail, with folder
        // "Video".
        tail = card_path.size() - slash - 1;
    }
    std::uint32_t folder = kOwnName;
    if (tail != 0) {
        const std::string_view folder_text = name.substr(0, name.size() - tail - 1);
        // Consecutive files usually share a folder, so the last folder id is checked before the
        // map lookup.
        if (last_folder_ < folders_given_.size() && folders_given_[last_folder_] == folder_text) {
            folder = last_folder_;
        } else if (folders_given_.size() < kMax) {
            auto [found, made] =
                folder_ids_.try_emplace(std::string(folder_text), static_cast<std::uint32_t>(folders_given_.size()));
            if (made) folders_given_.push_back(found->first);
            // Once kMax folders exist, a new folder is not registered and the name is stored in
            // full as its own text.
            folder = last_folder_ = found->second;
        }
    }
    const std::size_t texts = card_path.size() + (folder == kOwnName ? name.size() : 0);
    // On false, give() stores the name in claims_ instead, so no name is lost.
    if (given_.size() >= kMax || text_.size() + texts > kMax) return false;
    given_.push_back(Given{.xxh64 = xxh64.value_or(0),
                           .name_hash = static_cast<std::uint32_t>(hash),
                           .card_at = static_cast<std::uint32_t>(text_.size()),
                           .card_size = static_cast<std::uint32_t>(card_path.size()),
                           .folder = folder,
                           .name_size = static_cast<std::uint32_t>(folder == kOwnName ? name.size() : tail),
                           .known = xxh64.has_value()});
    text_.append(card_path);
    if (folder == kOwnName) text_.append(name);
    index_given(static_cast<std::uint32_t>(given_.size() - 1));
    return true;
}

void RecordedNames::place(std::uint32_t entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = given_[entry].name_hash & mask;
    while (slots_[at] != 0)
        at = (at + 1) & mask;
    slots_[at] = entry + 1;
}

void RecordedNames::index_given(std::uint32_t entry) {
    // Adding this entry must leave the table at most half full. Otherwise the table doubles (at
    // least 64 slots) and every entry, this one included, is placed again.
    if (given_.size() * 2 <= slots_.size()) {
        place(entry);
        return;
    }
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
    for (std::uint32_t i = 0; i < given_.size(); ++i)
        place(i);
}

void RecordedNames::expect(std::size_t files) {
    given_.reserve(given_.size() + files);
    // Sizes the table to a power of two of at least twice the expected entries; 100,000 files from
    // empty give 262,144 slots.
    std::size_t slots = std::max<std::size_t>(64, slots_.size());
    while (slots < (given_.size() + files) * 2)
        slots *= 2;
    if (slots == slots_.size()) return;
    slots_.assign(slots, 0);
    for (std::uint32_t i = 0; i < given_.size(); ++i)
        place(i);
}

void RecordedNames::give(const std::string& name, std::string card_path, std::optional<std::uint64_t> xxh64) {
    const auto in_claims = [&] {
        std::vector<Claim>& claims = claims_[name];
        for (Claim& claim : claims) {
            if (claim.card_path == card_path) {
                claim.xxh64 = xxh64;
                return;
            }
        }
        given_outside_ = true;
        claims.push_back(Claim{0, std::move(card_path), xxh64, false});
    };
    // A name given with no card path is matched against the rows read, as those have none.
    if (card_path.empty()) {
        in_claims();
        return;
    }
    const std::uint64_t hash = std::hash<std::string_view>{}(name);
    // Giving the same name to the same card file again only updates its checksum.
    if (Given* given = find_given(hash, name, card_path)) {
        given->xxh64 = xxh64.value_or(0);
        given->known = xxh64.has_value();
        return;
    }
    // Entries that earlier fell back to claims_ are looked up there too, so a repeated give
    // updates them instead of adding a second entry.
    if (given_outside_) {
        if (const auto found = claims_.find(name); found != claims_.end()) {
            for (Claim& claim : found->second) {
                if (claim.card_path == card_path) {
                    claim.xxh64 = xxh64;
                    return;
                }
            }
        }
    }
    // Only names whose texts the compact buffer cannot hold go to claims_, which also sets
    // given_outside_.
    if (!keep_given(hash, name, card_path, xxh64)) in_claims();
}

std::string name_below_root(const fs::path& path, const fs::path& root) {
    const std::string& spelled = path.native();
    const std::string& base = root.native();
    // Root "/Volumes/X" and path "/Volumes/X/Day1/A.MOV" give "Day1/A.MOV". A path such as
    // "/Volumes/XY/A" matches the prefix but fails the '/' test and takes the component-wise
    // route.
    if (!base.empty() && spelled.size() > base.size() + 1 && spelled.starts_with(base)) {
        if (base.back() == '/') return spelled.substr(base.size());
        if (spelled[base.size()] == '/') return spelled.substr(base.size() + 1);
    }
    return path_relative_to_root(path, root).native();
}

}  // namespace quivane
