/*
 * Builds the text of an ASC MHL v2.0 generation in two steps. prepare_manifest hashes the
 * directory tree under the root with the default ignore list, then checks each requested file
 * against the disk (listed path, duplicate, checksum, regular file, size). It records the file's
 * own dates and sorts the files by listed path. render_prepared_manifest then takes the previous
 * generation's hashes and writes the XML: creator info, process info with the root hash and ignore
 * patterns, one hash entry per file marked original or verified, and the directory hashes.
 * prepare_manifest must run first; its output is all that render reads besides the previous
 * hashes.
 */
#include "core/asc_mhl/manifest.hpp"

#include "core/base/text.hpp"
#include "core/hash_list/list_text.hpp"
#include "core/platform/file_times.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace quivane::asc_mhl::manifest {

namespace fs = std::filesystem;

namespace {

// The manifest names the ignore patterns it was hashed with; both come from the one default list.
const dirhash::IgnoreSpec& default_ignore() {
    // Built once on first use and shared, so the patterns the tree is hashed with are exactly the
    // ones the rendered ignore element lists.
    static const dirhash::IgnoreSpec spec = dirhash::IgnoreSpec::default_spec();
    return spec;
}

// Appends `indent` spaces, the text and a newline; line(out, 4, "<hashes>") appends "
// <hashes>\n".
void line(std::string& out, int indent, std::string_view text) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out.append(text);
    out.push_back('\n');
}

}  // namespace

// One message per error alternative; any alternative not tested before the final else gets the
// not-a-file text.
std::string ManifestRenderError::display() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            namespace re = render_error;
            if constexpr (std::is_same_v<T, re::Io>) {
                return path_display(e.path) + ": " + e.error.text();
            } else if constexpr (std::is_same_v<T, re::InvalidRelativePath>) {
                return "invalid ASC MHL relative path: " + path_display(e.path);
            } else if constexpr (std::is_same_v<T, re::InvalidXxh64>) {
                return "invalid xxh64 for " + path_display(e.path) + ": " + e.value;
            } else if constexpr (std::is_same_v<T, re::DuplicatePath>) {
                return "duplicate ASC MHL path: " + path_display(e.path);
            } else if constexpr (std::is_same_v<T, re::ConflictingPreviousHash>) {
                return "conflicting previous ASC MHL hash for " + path_display(e.path);
            } else if constexpr (std::is_same_v<T, re::PreviousHashMismatch>) {
                return "same ASC MHL path has different previous hash for " + path_display(e.path) +
                       ": previous=" + e.previous + " current=" + e.current;
            } else if constexpr (std::is_same_v<T, re::SizeMismatch>) {
                return "ASC MHL file size mismatch for " + path_display(e.path) +
                       ": expected=" + std::to_string(e.expected) + " actual=" + std::to_string(e.actual);
            } else {
                return "ASC MHL path is not a file: " + path_display(e.path);
            }
        },
        value_);
}

namespace {

// The components of a "/"-separated path, "." and empty ones dropped, each taken through `component_text`; an
// empty or absolute path, a ".." or nothing left is InvalidRelativePath.
template <class ComponentText>
std::expected<std::string, ManifestRenderError> joined_relative_path(const fs::path& path,
                                                                     ComponentText component_text) {
    // Splits on '/' and not on the platform's separator. The loop runs while pos <= size so the
    // last component is reached; "a/./b//" yields "a/b", its trailing empty component skipped.
    const std::string& raw = path.native();
    auto invalid = [&] { return std::unexpected(ManifestRenderError(render_error::InvalidRelativePath{path})); };
    // An empty path or one starting with '/' is refused before any splitting.
    if (raw.empty() || raw.front() == '/') return invalid();
    std::string out;
    std::size_t pos = 0;
    while (pos <= raw.size()) {
        std::size_t slash = raw.find('/', pos);
        if (slash == std::string::npos) slash = raw.size();
        const std::string_view component(raw.data() + pos, slash - pos);
        pos = slash + 1;
        if (component.empty() || component == ".") continue;
        // A ".." is refused rather than resolved, so a joined path never names anything above the
        // root.
        if (component == "..") return invalid();
        if (!out.empty()) out.push_back('/');
        out.append(component_text(component));
    }
    // A path of only "." and empty components, such as "./.", joins to nothing and is refused.
    if (out.empty()) return invalid();
    return out;
}

}  // namespace

// The path is first joined plainly, then handed to `names` for its listed form. In
// prepare_manifest one ListedNames for the root serves every file of the manifest.
std::expected<std::string, ManifestRenderError> relative_path_text(const fs::path& path, ListedNames& names) {
    // Each name as XML can hold it, the directory hashes naming it the same way; only what XML cannot hold is
    // written escaped, in a form that is no other entry's name.
    auto plain = joined_relative_path(path, [](std::string_view component) { return std::string(component); });
    if (!plain) return plain;
    return names.path_text(*plain);
}

// Invalid UTF-8 is refused up front; valid text is split and joined with its components unchanged.
std::expected<std::string, ManifestRenderError> listed_path_text(std::string_view listed) {
    // Already in its listed form: escaping it again would change a backslash that the first escape wrote.
    if (!is_valid_utf8(listed)) {
        return std::unexpected(ManifestRenderError(render_error::InvalidRelativePath{fs::path(std::string(listed))}));
    }
    return joined_relative_path(fs::path(std::string(listed)),
                                [](std::string_view component) { return std::string(component); });
}

// The same rules as the classic list's checksum texts; only the error differs (here: nothing).
std::optional<std::string> normalize_xxh64(std::string_view text) {
    // The classic list's normalization with its error reason dropped; callers build their own
    // error from the input.
    auto normalized = normalize_xxh64_hex(text);
    if (!normalized) return std::nullopt;
    return std::move(*normalized);
}

std::string format_asc_datetime(TimePoint time) {
    // Floors to whole seconds, so sub-second parts are dropped and a time half a second before the
    // epoch becomes -1.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    return format_mhl_datetime(static_cast<std::int64_t>(seconds));
}

// Writes one line at a fixed indent of 6, such as "      <content><xxh64>…</xxh64></content>".
// Only the hash is escaped; the element name is written as given.
void render_directory_hash_container(std::string& out, std::string_view element, std::string_view hash) {
    out.append(6, ' ');
    out += '<';
    out += element;
    out += "><xxh64>";
    out += xml_escape(hash);
    out += "</xxh64></";
    out += element;
    out += ">\n";
}

std::expected<PreparedManifest, ManifestRenderError> prepare_manifest(const ManifestRenderRequest& request) {
    // The whole tree is hashed before any file is checked; a failure there is an Io error naming
    // the root.
    auto tree = dirhash::hash_directory_tree_with_ignore(request.root, dirhash::HashFormat::Xxh64, default_ignore());
    if (!tree) return std::unexpected(ManifestRenderError(render_error::Io{request.root, tree.error()}));

    auto& file_times = platform::Facility<platform::FileTimes>::get();
    std::vector<PreparedFile> files;
    files.reserve(request.files.size());
    // Duplicates are caught on the listed text, not on the given path, so "a/b" and "a/./b"
    // collide as one path.
    std::set<std::string> seen;
    ListedNames names(request.root);
    for (const ManifestFile& file : request.files) {
        auto path_text = relative_path_text(file.relative_path, names);
        if (!path_text) return std::unexpected(path_text.error());
        if (!seen.insert(*path_text).second) {
            return std::unexpected(ManifestRenderError(render_error::DuplicatePath{file.relative_path}));
        }
        auto xxh64 = normalize_xxh64(file.xxh64);
        if (!xxh64) {
            return std::unexpected(ManifestRenderError(render_error::InvalidXxh64{file.relative_path, file.xxh64}));
        }
        // The file is stat'ed afresh. A file gone, not regular, or with a size other than the
        // catalog's fails the whole manifest rather than being skipped.
        auto info = file_times.stat(file.absolute_path);
        if (!info) {
            return std::unexpected(
                ManifestRenderError(render_error::Io{file.absolute_path, IoError::from_errno(info.error())}));
        }
        if (!info->is_regular) return std::unexpected(ManifestRenderError(render_error::NotAFile{file.absolute_path}));
        if (info->size != file.size) {
            return std::unexpected(
                ManifestRenderError(render_error::SizeMismatch{file.absolute_path, file.size, info->size}));
        }
        PreparedFile prepared;
        prepared.relative_path = file.relative_path;
        prepared.path_text = std::move(*path_text);
        prepared.xxh64 = std::move(*xxh64);
        // The file's own dates, whatever year they name: the clock's nanosecond count would wrap outside
        // 1677-2262.
        if (info->birth) prepared.creation_date = format_mhl_datetime(info->birth->seconds);
        if (info->modified) prepared.modification_date = format_mhl_datetime(info->modified->seconds);
        prepared.size = info->size;
        files.push_back(std::move(prepared));
    }
    // The listed order is the byte order of the listed text, whatever order the request gave.
    std::stable_sort(files.begin(), files.end(),
                     [](const PreparedFile& a, const PreparedFile& b) { return a.path_text < b.path_text; });

    PreparedManifest manifest;
    manifest.root = request.root;
    manifest.hostname = request.hostname;
    manifest.tool_name = request.tool_name;
    manifest.tool_version = request.tool_version;
    manifest.creation_time = request.creation_time;
    manifest.hash_time = request.hash_time;
    manifest.directory_hashes = std::move(*tree);
    manifest.files = std::move(files);
    return manifest;
}

std::expected<std::string, ManifestRenderError> render_prepared_manifest(const PreparedManifest& manifest,
                                                                         std::span<const PreviousHash> previous) {
    // Previous hashes are keyed by their listed form, with no second escaping. A path listed twice
    // is accepted only with the same normalized hash; two different hashes fail the render.
    std::map<std::string, std::string> previous_by_path;
    for (const PreviousHash& entry : previous) {
        auto path = listed_path_text(entry.path);
        if (!path) return std::unexpected(path.error());
        auto hash = normalize_xxh64(entry.xxh64);
        if (!hash) return std::unexpected(ManifestRenderError(render_error::InvalidXxh64{entry.path, entry.xxh64}));
        auto [it, inserted] = previous_by_path.emplace(std::move(*path), *hash);
        if (!inserted && it->second != *hash) {
            return std::unexpected(ManifestRenderError(render_error::ConflictingPreviousHash{entry.path}));
        }
    }

    // Both dates are formatted once; every file entry carries the same hashdate.
    const std::string creation_date = format_asc_datetime(manifest.creation_time);
    const std::string hash_date = format_asc_datetime(manifest.hash_time);

    std::string out;
    out.reserve(1024 + manifest.files.size() * 256 + manifest.directory_hashes.directories.size() * 256);
    line(out, 0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
    line(out, 0, R"(<hashlist xmlns="urn:ASC:MHL:v2.0" version="2.0">)");
    line(out, 2, "<creatorinfo>");
    line(out, 4, "<creationdate>" + creation_date + "</creationdate>");
    line(out, 4, "<hostname>" + xml_escape(manifest.hostname) + "</hostname>");
    line(out, 4,
         "<tool version=\"" + xml_escape(manifest.tool_version) + "\">" + xml_escape(manifest.tool_name) + "</tool>");
    line(out, 2, "</creatorinfo>");
    line(out, 2, "<processinfo>");
    line(out, 4, "<process>transfer</process>");
    line(out, 4, "<roothash>");
    // The root element holds the content and structure hashes of the root directory itself.
    render_directory_hash_container(out, "content", manifest.directory_hashes.root.content);
    render_directory_hash_container(out, "structure", manifest.directory_hashes.root.structure);
    line(out, 4, "</roothash>");
    line(out, 4, "<ignore>");
    // The patterns come from the same spec the tree was hashed with.
    for (const std::string& pattern : default_ignore().patterns) {
        line(out, 6, "<pattern>" + xml_escape(pattern) + "</pattern>");
    }
    line(out, 4, "</ignore>");
    line(out, 2, "</processinfo>");
    line(out, 2, "<hashes>");

    // A file the previous generation listed with the same hash is "verified", and one it did not
    // list is "original". A listed file whose hash differs fails the render, so no text is
    // returned. For example, previous a.mov=1f and current a.mov=1f gives verified; current 2e
    // gives PreviousHashMismatch.
    for (const PreparedFile& file : manifest.files) {
        std::string_view action = "original";
        if (auto it = previous_by_path.find(file.path_text); it != previous_by_path.end()) {
            if (it->second != file.xxh64) {
                return std::unexpected(ManifestRenderError(
                    render_error::PreviousHashMismatch{file.relative_path, it->second, file.xxh64}));
            }
            action = "verified";
        }
        // Each date attribute is left out when stat gave no such time.
        std::string dates;
        if (file.creation_date) dates += " creationdate=\"" + xml_escape(*file.creation_date) + "\"";
        if (file.modification_date) dates += " lastmodificationdate=\"" + xml_escape(*file.modification_date) + "\"";
        line(out, 4, "<hash>");
        line(out, 6,
             "<path size=\"" + std::to_string(file.size) + "\"" + dates + ">" + xml_escape(file.path_text) + "</path>");
        line(out, 6,
             "<xxh64 action=\"" + std::string(action) + "\" hashdate=\"" + hash_date + "\">" + file.xxh64 + "</xxh64>");
        line(out, 4, "</hash>");
    }

    // Directory entries follow the tree's map key order, after all file entries. Each key is
    // checked as an already listed path, and an invalid one fails the render.
    for (const auto& [key, hashes] : manifest.directory_hashes.directories) {
        auto path = listed_path_text(key);
        if (!path) return std::unexpected(path.error());
        line(out, 4, "<directoryhash>");
        line(out, 6, "<path>" + xml_escape(*path) + "</path>");
        render_directory_hash_container(out, "content", hashes.content);
        render_directory_hash_container(out, "structure", hashes.structure);
        line(out, 4, "</directoryhash>");
    }
    line(out, 2, "</hashes>");
    line(out, 0, "</hashlist>");
    return out;
}

}  // namespace quivane::asc_mhl::manifest
