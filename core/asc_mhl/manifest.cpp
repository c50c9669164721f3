#include "core/asc_mhl/manifest.hpp"

#include "core/platform/file_times.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace quivane::asc_mhl::manifest {

namespace fs = std::filesystem;

namespace {

// The manifest names the ignore patterns it was hashed with; both come from the one default list.
const dirhash::IgnoreSpec& default_ignore() {
    static const dirhash::IgnoreSpec spec = dirhash::IgnoreSpec::default_spec();
    return spec;
}

// Decodes the UTF-8 character at s[i]; returns its length (0 when the bytes are not valid UTF-8).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) return 0;
    if (len == 1) {
        out = c;
    } else {
        char32_t v = c & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out = v;
    }
    return len;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view s) {
    // Leading: decode forward.
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t c = 0;
        const std::size_t len = decode_utf8(s, begin, c);
        if (len == 0 || !is_unicode_white_space(c)) break;
        begin += len;
    }
    // Trailing: step back over continuation bytes to the start of the last character.
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        char32_t c = 0;
        const std::size_t len = decode_utf8(s, start, c);
        if (len != end - start || !is_unicode_white_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

void line(std::string& out, int indent, std::string_view text) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out.append(text);
    out.push_back('\n');
}

}  // namespace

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

std::expected<std::string, ManifestRenderError> relative_path_text(const fs::path& path) {
    const std::string& raw = path.native();
    auto invalid = [&] { return std::unexpected(ManifestRenderError(render_error::InvalidRelativePath{path})); };
    if (raw.empty() || raw.front() == '/') return invalid();
    std::string out;
    std::size_t pos = 0;
    while (pos <= raw.size()) {
        std::size_t slash = raw.find('/', pos);
        if (slash == std::string::npos) slash = raw.size();
        const std::string_view component(raw.data() + pos, slash - pos);
        pos = slash + 1;
        if (component.empty() || component == ".") continue;
        if (component == ".." || !is_valid_utf8(component)) return invalid();
        if (!out.empty()) out.push_back('/');
        out.append(component);
    }
    if (out.empty()) return invalid();
    return out;
}

std::optional<std::string> normalize_xxh64(std::string_view text) {
    const std::string_view trimmed = trim_unicode_white_space(text);
    if (trimmed.size() != 16) return std::nullopt;
    std::string out(trimmed);
    for (char& c : out) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex) return std::nullopt;
    }
    return out;
}

std::string format_asc_datetime(TimePoint time) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(time);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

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
    auto tree = dirhash::hash_directory_tree_with_ignore(request.root, dirhash::HashFormat::Xxh64, default_ignore());
    if (!tree) return std::unexpected(ManifestRenderError(render_error::Io{request.root, tree.error()}));

    auto& file_times = platform::Facility<platform::FileTimes>::get();
    std::vector<PreparedFile> files;
    files.reserve(request.files.size());
    std::set<std::string> seen;
    for (const ManifestFile& file : request.files) {
        auto path_text = relative_path_text(file.relative_path);
        if (!path_text) return std::unexpected(path_text.error());
        if (!seen.insert(*path_text).second) {
            return std::unexpected(ManifestRenderError(render_error::DuplicatePath{file.relative_path}));
        }
        auto xxh64 = normalize_xxh64(file.xxh64);
        if (!xxh64) {
            return std::unexpected(ManifestRenderError(render_error::InvalidXxh64{file.relative_path, file.xxh64}));
        }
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
        if (info->birth) prepared.creation_date = format_asc_datetime(*info->birth);
        if (info->modified) prepared.modification_date = format_asc_datetime(*info->modified);
        prepared.size = info->size;
        files.push_back(std::move(prepared));
    }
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
    std::map<std::string, std::string> previous_by_path;
    for (const PreviousHash& entry : previous) {
        auto path = relative_path_text(entry.path);
        if (!path) return std::unexpected(path.error());
        auto hash = normalize_xxh64(entry.xxh64);
        if (!hash) return std::unexpected(ManifestRenderError(render_error::InvalidXxh64{entry.path, entry.xxh64}));
        auto [it, inserted] = previous_by_path.emplace(std::move(*path), *hash);
        if (!inserted && it->second != *hash) {
            return std::unexpected(ManifestRenderError(render_error::ConflictingPreviousHash{entry.path}));
        }
    }

    const std::string creation_date = format_asc_datetime(manifest.creation_time);
    const std::string hash_date = format_asc_datetime(manifest.hash_time);

    std::string out;
    out.reserve(1024 + manifest.files.size() * 256 + manifest.directory_hashes.directories.size() * 256);
    line(out, 0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
    line(out, 0, R"(<hashlist xmlns="urn:ASC:MHL:v2.0" version="2.0">)");
    line(out, 2, "<creatorinfo>");
    line(out, 4, "<creationdate>" + creation_date + "</creationdate>");
    line(out, 4, "<hostname>" + xml_escape(manifest.hostname) + "</hostname>");
    line(out, 4, "<tool version=\"" + xml_escape(manifest.tool_version) + "\">" + xml_escape(manifest.tool_name) +
                     "</tool>");
    line(out, 2, "</creatorinfo>");
    line(out, 2, "<processinfo>");
    line(out, 4, "<process>transfer</process>");
    line(out, 4, "<roothash>");
    render_directory_hash_container(out, "content", manifest.directory_hashes.root.content);
    render_directory_hash_container(out, "structure", manifest.directory_hashes.root.structure);
    line(out, 4, "</roothash>");
    line(out, 4, "<ignore>");
    for (const std::string& pattern : default_ignore().patterns) {
        line(out, 6, "<pattern>" + xml_escape(pattern) + "</pattern>");
    }
    line(out, 4, "</ignore>");
    line(out, 2, "</processinfo>");
    line(out, 2, "<hashes>");

    for (const PreparedFile& file : manifest.files) {
        std::string_view action = "original";
        if (auto it = previous_by_path.find(file.path_text); it != previous_by_path.end()) {
            if (it->second != file.xxh64) {
                return std::unexpected(ManifestRenderError(
                    render_error::PreviousHashMismatch{file.relative_path, it->second, file.xxh64}));
            }
            action = "verified";
        }
        std::string dates;
        if (file.creation_date) dates += " creationdate=\"" + xml_escape(*file.creation_date) + "\"";
        if (file.modification_date) dates += " lastmodificationdate=\"" + xml_escape(*file.modification_date) + "\"";
        line(out, 4, "<hash>");
        line(out, 6, "<path size=\"" + std::to_string(file.size) + "\"" + dates + ">" + xml_escape(file.path_text) +
                         "</path>");
        line(out, 6, "<xxh64 action=\"" + std::string(action) + "\" hashdate=\"" + hash_date + "\">" + file.xxh64 +
                         "</xxh64>");
        line(out, 4, "</hash>");
    }

    for (const auto& [key, hashes] : manifest.directory_hashes.directories) {
        auto path = relative_path_text(key);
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
