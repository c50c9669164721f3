/*
 * Turns relative paths into hash-list name text, using the spelling each name has in its folder's
 * listing under root_. Each folder is listed once, on first use, and cached in folders_. A
 * case-folded index of a listing is built only when an exact lookup first misses. path_text splits
 * a path into names, or takes them already split. append_name then walks them folder by folder,
 * growing the folder key with each held spelling so that the next lookup lists the real directory.
 */
#include "core/hash_list/listed_names.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

// Only a new entry is listed; if listing fails, its empty name set stays cached and the folder is
// not listed again. The empty key stands for root_ itself.
ListedNames::Folder& ListedNames::folder_at(const std::string& folder) {
    auto [found, added] = folders_.try_emplace(folder);
    if (added) {
        auto names = platform::file_io().list_directory(folder.empty() ? root_ : root_ / folder);
        if (names) found->second.names.insert(names->begin(), names->end());
    }
    return found->second;
}

std::string_view ListedNames::held_spelling(Folder& folder, std::string_view name) {
    if (folder.names.contains(name)) return name;
    if (!folder.folded) {
        folder.folded.emplace();
        for (const std::string& entry : folder.names) {
            auto [at, added] = folder.folded->try_emplace(case_folded_path_key(entry), entry);
            // Example: "A.mov" and "a.MOV" fold to the same key, so that key holds no spelling and
            // the name is kept as given.
            if (!added) at->second.reset();  // two entries fold alike: the drive does not fold them
        }
    }
    const auto found = folder.folded->find(case_folded_path_key(std::string(name)));
    // With no match, or an ambiguous one, the caller's own spelling is used.
    if (found == folder.folded->end() || !found->second) return name;
    return *found->second;
}

std::string ListedNames::name_text(const fs::path& folder, std::string_view name) {
    Folder& entries = folder_at(folder.native());
    return hash_list_name_text(held_spelling(entries, name),
                               [&](std::string_view text) { return entries.names.contains(text); });
}

void ListedNames::append_name(std::string& out, std::string& folder, std::string_view name) {
    // Empty and "." components are skipped, so "a//./b" gives the same text as "a/b"; "/" goes
    // only between written names.
    if (name.empty() || name == ".") return;
    if (!out.empty()) out += '/';
    Folder& entries = folder_at(folder);
    const std::string_view held = held_spelling(entries, name);
    append_hash_list_name_text(out, held, [&](std::string_view text) { return entries.names.contains(text); });
    // The folder's text as a path joined name by name gives it: the names hold no "/".
    if (!folder.empty()) folder += '/';
    folder += held;
}

std::string ListedNames::path_text(std::string_view relative) {
    std::string out;
    std::string folder;
    std::size_t pos = 0;
    // The `<=` lets the last component be handled. For "a/b": pos 0 takes "a", pos 2 takes "b",
    // and pos 4 ends the loop.
    while (pos <= relative.size()) {
        const std::size_t slash = std::min(relative.find('/', pos), relative.size());
        append_name(out, folder, relative.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return out;
}

std::string ListedNames::path_text(std::span<const std::string_view> names) {
    std::string out;
    std::string folder;
    for (const std::string_view name : names)
        append_name(out, folder, name);
    return out;
}

}  // namespace quivane
