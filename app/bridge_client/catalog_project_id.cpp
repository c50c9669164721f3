#include "app/bridge_client/catalog_project_id.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quivane::app {

namespace {

namespace fs = std::filesystem;

bool pathExists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<fs::path> resolvedLinks(const fs::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return fs::path(resolved.get());
}

}  // namespace

std::string catalogProjectIDForDestinationRoot(const std::string& root) {
    const fs::path path(root);
    if (pathExists(path)) return resolvedLinks(path).value_or(path).native();

    // Walk up to the deepest ancestor that exists, keeping the names passed on the way (deepest first). Anything
    // that makes a path unreachable counts as missing, as it does for the engine (a name below a file, say).
    std::vector<fs::path> missing;
    fs::path current = path;
    while (!pathExists(current)) {
        const fs::path name = current.filename();
        if (name.empty() && current.has_relative_path()) {
            current = current.parent_path();  // "dest/new/": the trailing separator names nothing
            continue;
        }
        if (name.empty()) break;
        missing.push_back(name);
        if (!current.has_parent_path()) return root;
        const fs::path parent = current.parent_path();
        if (parent == current) break;
        current = parent;
    }
    if (current.empty()) return root;
    std::optional<fs::path> canonical = resolvedLinks(current);
    if (!canonical) return root;
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        if (*name == ".") continue;
        if (*name == "..") {
            *canonical = canonical->parent_path();
            continue;
        }
        *canonical /= *name;
    }
    return canonical->native();
}

}  // namespace quivane::app
