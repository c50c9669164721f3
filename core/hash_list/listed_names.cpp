#include "core/hash_list/listed_names.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

const std::set<std::string>& ListedNames::names_in(const std::string& folder) {
    auto [found, added] = folders_.try_emplace(folder);
    if (added) {
        auto names = platform::file_io().list_directory(folder.empty() ? root_ : root_ / folder);
        if (names) found->second.insert(names->begin(), names->end());
    }
    return found->second;
}

std::string ListedNames::name_text(const fs::path& folder, std::string_view name) {
    return hash_list_name_text(
        name, [&](std::string_view text) { return names_in(folder.native()).contains(std::string(text)); });
}

void ListedNames::append_name(std::string& out, std::string& folder, std::string_view name) {
    if (name.empty() || name == ".") return;
    if (!out.empty()) out += '/';
    append_hash_list_name_text(out, name,
                               [&](std::string_view text) { return names_in(folder).contains(std::string(text)); });
    // The folder's text as a path joined name by name gives it: the names hold no "/".
    if (!folder.empty()) folder += '/';
    folder += name;
}

std::string ListedNames::path_text(std::string_view relative) {
    std::string out;
    std::string folder;
    std::size_t pos = 0;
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
