#include "core/hash_list/listed_names.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

const std::set<std::string>& ListedNames::names_in(const fs::path& folder) {
    auto [found, added] = folders_.try_emplace(folder.native());
    if (added) {
        auto names = platform::file_io().list_directory(folder.empty() ? root_ : root_ / folder);
        if (names) found->second.insert(names->begin(), names->end());
    }
    return found->second;
}

std::string ListedNames::name_text(const fs::path& folder, std::string_view name) {
    return hash_list_name_text(name,
                               [&](std::string_view text) { return names_in(folder).contains(std::string(text)); });
}

std::string ListedNames::path_text(std::string_view relative) {
    std::string out;
    fs::path folder;
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        const std::size_t slash = std::min(relative.find('/', pos), relative.size());
        const std::string_view name = relative.substr(pos, slash - pos);
        pos = slash + 1;
        if (name.empty() || name == ".") continue;
        if (!out.empty()) out += '/';
        out += name_text(folder, name);
        folder /= std::string(name);
    }
    return out;
}

}  // namespace quivane
