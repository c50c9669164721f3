#include "core/base/paths.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

#include "core/base/text.hpp"

namespace quivane {

namespace fs = std::filesystem;

bool path_at_or_beneath(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (const auto& part : folder) {
        if (part.empty()) continue;
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

Result<fs::path> canonicalize_with_missing(const fs::path& path) {
    struct stat st {};
    std::error_code ec;
    if (::stat(path.c_str(), &st) == 0) {
        fs::path canonical = fs::canonical(path, ec);
        if (ec) return std::unexpected(QuivaneError::io_errno(path, ec.value()));
        return canonical;
    }
    std::vector<fs::path> missing;
    fs::path current = path;
    while (true) {
        if (::stat(current.c_str(), &st) == 0) break;
        fs::path name = current.filename();
        if (name.empty() && current.has_relative_path()) {
            // "dest/new/": the trailing separator names no component; without this the walk stops at once.
            current = current.parent_path();
            continue;
        }
        if (name.empty()) break;
        missing.push_back(name);
        if (!current.has_parent_path()) {
            current.clear();
            break;
        }
        fs::path parent = current.parent_path();
        if (parent == current) break;
        current = parent;
    }
    fs::path canonical;
    if (current.empty()) {
        // The walk left the path altogether: canonicalising "" fails the way the system fails it.
        return std::unexpected(QuivaneError::io_errno(current, ENOENT));
    }
    canonical = fs::canonical(current, ec);
    if (ec) return std::unexpected(QuivaneError::io_errno(current, ec.value()));
    // The missing names hold no links, so "." and ".." among them resolve by name; kept as written, two spellings
    // of one folder that does not exist yet ("dest" and "dest/.") would not compare equal.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (*it == ".") continue;
        if (*it == "..") {
            canonical = canonical.parent_path();
            continue;
        }
        canonical /= *it;
    }
    return canonical;
}

std::string relative_path_catalog_text(const fs::path& relative) { return relative.native(); }

namespace {

// How the escaped form of a path that is not UTF-8 begins: its leading "/" as an escape.
constexpr std::string_view kEscapedRootPrefix = "\\x2f";

bool is_escaped_catalog_path(std::string_view text) { return text.starts_with(kEscapedRootPrefix); }

}  // namespace

std::expected<std::string, CopyError> path_to_catalog_text(const fs::path& path) {
    const std::string& bytes = path.native();
    if (is_valid_utf8(bytes)) return bytes;
    if (bytes.starts_with('/')) return std::string(kEscapedRootPrefix) + escaped_name_text(bytes).substr(1);
    return std::unexpected(
        CopyError{"path is not valid UTF-8 for catalog storage: " + path_display(path), FileIssueReason::PathTooLong});
}

fs::path path_from_catalog_text(std::string_view text) {
    if (is_escaped_catalog_path(text)) return fs::path(name_bytes_from_escaped_text(text));
    return fs::path(std::string(text));
}

std::string catalog_path_display(std::string_view text) {
    if (is_escaped_catalog_path(text)) return "/" + std::string(text.substr(kEscapedRootPrefix.size()));
    // A UTF-8 path in the same form: a backslash in a name that would read as an escape, a control character and an
    // invisible mark are escaped too, so a reply never names two folders by one text.
    return escaped_name_text(text);
}

Result<std::string> path_to_catalog_text_result(const fs::path& path) {
    auto text = path_to_catalog_text(path);
    if (!text) return std::unexpected(QuivaneError::io_message(path, text.error().message));
    return *text;
}

}  // namespace quivane
