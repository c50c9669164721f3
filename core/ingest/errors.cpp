/*
 * Turns engine errors into the one text shown to the user and supplies the text, path, time and
 * JSON helpers the engine modules share. utf8_sequence_length is the single decoder behind
 * is_valid_utf8 and lossy_utf8, and so behind path_display, every error's display text and every
 * path written into JSON. The reason and run-status name tables are indexed by the enums' numeric
 * values, so their order must follow the values declared in the header. Paths bound for the
 * catalog must be valid UTF-8; display text is repaired instead.
 */
#include "core/ingest/errors.hpp"

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace quivane {

namespace fs = std::filesystem;

std::string IoError::text() const {
    // With an OS code the engine's own message is ignored: code 13 gives the system's text
    // followed by " (os error 13)".
    if (os_code == 0) return message;
    return std::string(std::strerror(os_code)) + " (os error " + std::to_string(os_code) + ")";
}

std::string QuivaneError::display() const {
    // Each alternative picks its branch at compile time; the final else is reached only by
    // CatalogDetailed, so a new variant alternative would land there and compile only if it had
    // those same fields.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, error::SourceNotDirectory>) {
                return "source path is not a directory: " + path_display(e.path);
            } else if constexpr (std::is_same_v<T, error::DestinationInsideSource>) {
                return "destination path is inside the source path: source=" + path_display(e.source) +
                       ", dest=" + path_display(e.destination);
            } else if constexpr (std::is_same_v<T, error::DestinationRootNotFound>) {
                return "destination root not found: " + path_display(e.path);
            } else if constexpr (std::is_same_v<T, error::Io>) {
                return "failed to access " + path_display(e.path) + ": " + e.error.text();
            } else if constexpr (std::is_same_v<T, error::Catalog>) {
                return "catalog operation failed at " + path_display(e.path) + ": " + e.error.text();
            } else {
                return "catalog operation failed at " + path_display(e.path) + ": operation=" + e.operation +
                       "; connection=" + e.connection + "; transaction=" + e.transaction +
                       "; statement=" + e.statement + "; context=" + e.context + "; source=" + e.error.text();
            }
        },
        value_);
}

// Expects i < s.size(). Rejects C0/C1 (overlong two-byte forms), requires A0..BF after E0 and
// 90..BF after F0 (overlong), caps ED at 9F (surrogates) and F4 at 8F (above U+10FFFF). Example:
// ED A0 80 fails because A0 > 9F.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid instead of being read past the
    // end.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    }
    return len;
}

// Empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

namespace {

// UTF-8 encodings of every Unicode White_Space code point.
constexpr std::array<std::string_view, 25> kUnicodeWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

}  // namespace

// Every encoding above starts with a byte that cannot continue a sequence, so a match at either end of valid
// UTF-8 text is always a whole character.
std::string_view trim_unicode_white_space(std::string_view text) {
    // Repeats until a whole pass removes nothing, because the table's order can hide a match: for
    // NBSP then a space, " " is tried before NBSP, so the space is only removed on the second
    // pass.
    bool changed = true;
    while (changed && !text.empty()) {
        changed = false;
        for (std::string_view ws : kUnicodeWhiteSpace) {
            if (text.starts_with(ws)) {
                text.remove_prefix(ws.size());
                changed = true;
            }
            if (text.ends_with(ws)) {
                text.remove_suffix(ws.size());
                changed = true;
            }
        }
    }
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Seventeen bytes hold the sixteen digits and the terminator; 255 gives "00000000000000ff".
std::string xxh64_hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// Differing byte counts never match, and non-ASCII bytes must be identical.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, i);
        if (n == 0) {
            // One replacement character per maximal invalid prefix: skip continuation bytes of a broken sequence.
            out += "\xEF\xBF\xBD";
            ++i;
            while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80 &&
                   utf8_sequence_length(bytes, i) == 0) {
                ++i;
            }
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Works on the path's native bytes, so undecodable names still show, with replacement characters.
std::string path_display(const fs::path& path) { return lossy_utf8(path.native()); }

namespace {
// Position i names FileIssueReason value i; reason_name uses at(), so a value outside 0..17 throws
// std::out_of_range.
constexpr std::array<std::string_view, 18> kReasonNames = {
    "source_read_error",   "source_disconnected",   "dest_write_error",      "dest_disconnected",
    "missing_destination_file", "dest_full",        "checksum_mismatch",     "permission_denied",
    "path_too_long",       "name_collision_resolved", "dest_missing_recopied", "integrity_suspect",
    "marker_write_skipped", "mhl_write_skipped",    "mhl_zero_byte_omitted", "skipped_filtered",
    "skipped_already_copied", "cancelled_by_user",
};
constexpr std::array<std::string_view, 4> kRunStatusNames = {"completed", "completed_with_warnings", "failed",
                                                             "cancelled"};
}  // namespace

std::string_view reason_name(FileIssueReason reason) { return kReasonNames.at(static_cast<std::size_t>(reason)); }

// Exact, case-sensitive match; `out` is left unchanged when false is returned.
bool parse_reason(std::string_view name, FileIssueReason& out) {
    for (std::size_t i = 0; i < kReasonNames.size(); ++i) {
        if (kReasonNames[i] == name) {
            out = static_cast<FileIssueReason>(i);
            return true;
        }
    }
    return false;
}

std::string_view run_status_name(RunStatus status) {
    return kRunStatusNames.at(static_cast<std::size_t>(status));
}

bool parse_run_status(std::string_view name, RunStatus& out) {
    for (std::size_t i = 0; i < kRunStatusNames.size(); ++i) {
        if (kRunStatusNames[i] == name) {
            out = static_cast<RunStatus>(i);
            return true;
        }
    }
    return false;
}

// Every other reason, CancelledByUser included, leaves the loop running as far as this test goes.
bool is_fatal_reason(FileIssueReason reason) {
    return reason == FileIssueReason::SourceDisconnected || reason == FileIssueReason::DestDisconnected ||
           reason == FileIssueReason::DestFull;
}

// An existing path is resolved fully, links included. Otherwise names are collected upward until
// an ancestor exists: for "/data/dest/new/sub" with only "/data/dest" present, missing holds
// "sub","new" and the result is the canonical "/data/dest" plus "new/sub".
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
        // A relative single name such as "new" that does not exist has no parent, so the walk ends
        // with nothing to canonicalise.
        if (!current.has_parent_path()) {
            current.clear();
            break;
        }
        fs::path parent = current.parent_path();
        // Guards against a root whose parent is itself, which would otherwise loop forever.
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
            // At "/" the parent is "/" again, so extra ".." names stop at the root.
            canonical = canonical.parent_path();
            continue;
        }
        canonical /= *it;
    }
    return canonical;
}

std::expected<std::string, CopyError> path_to_catalog_text(const fs::path& path) {
    const std::string& bytes = path.native();
    // The bytes are returned unchanged; the failure is tagged PathTooLong so the file is reported
    // under that reason.
    if (is_valid_utf8(bytes)) return bytes;
    return std::unexpected(CopyError{"path is not valid UTF-8 for catalog storage: " + path_display(path),
                                     FileIssueReason::PathTooLong});
}

Result<std::string> path_to_catalog_text_result(const fs::path& path) {
    auto text = path_to_catalog_text(path);
    // Turns the per-file CopyError into an error that ends the whole operation, keeping only its
    // message.
    if (!text) return std::unexpected(QuivaneError::io_message(path, text.error().message));
    return *text;
}

namespace {
constexpr std::int64_t kMaxSeconds = INT64_MAX;

std::int64_t clamp_seconds(std::chrono::nanoseconds since_epoch) {
    // Times before the epoch become 0; duration_cast truncates, so 1.9 s gives 1.
    if (since_epoch.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}
}  // namespace

std::int64_t system_time_to_unix_seconds(std::chrono::system_clock::time_point time) {
    return clamp_seconds(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()));
}

std::int64_t system_time_to_unix_seconds(fs::file_time_type time) {
    // The file clock is mapped to the system clock first, so file times and wall times share one
    // scale.
    return system_time_to_unix_seconds(std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(time)));
}

std::int64_t now_unix_seconds() { return system_time_to_unix_seconds(std::chrono::system_clock::now()); }

std::int64_t mtime_key_from_seconds(std::int64_t seconds) {
    // Clearing the low bit puts 1000 and 1001 in one key (1000) while 1002 keeps its own;
    // negatives map to 0.
    if (seconds < 0) return 0;
    if (seconds >= kMaxSeconds) return kMaxSeconds & ~std::int64_t{1};
    return seconds & ~std::int64_t{1};
}

std::int64_t mtime_key(std::chrono::system_clock::time_point time) {
    return mtime_key_from_seconds(system_time_to_unix_seconds(time));
}

std::int64_t mtime_key(fs::file_time_type time) { return mtime_key_from_seconds(system_time_to_unix_seconds(time)); }

// Copies path, message and reason as they stand.
FileIntegrityIssue integrity_issue_from_warning(const FileWarning& warning) {
    return FileIntegrityIssue{warning.path, warning.message, warning.reason};
}

void push_json_string_content(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            default: break;
        }
        unsigned code = 0;
        std::size_t width = 1;
        if (c < 0x20 || c == 0x7F) {
            code = c;
        } else if (c == 0xC2 && i + 1 < text.size()) {
            // U+0080..U+009F are encoded as C2 80..C2 9F.
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                code = next;
                width = 2;
            }
        }
        if (code != 0 || c == 0) {
            out += "\\u00";
            out += kHex[(code >> 4) & 0xF];
            out += kHex[code & 0xF];
            i += width - 1;
        } else {
            out += static_cast<char>(c);
        }
    }
}

namespace {

// A compact JSON array of {"<path_key>","reason","message"} objects, one per issue, in order.
template <class Issue>
std::string file_issue_list_json(const std::vector<Issue>& issues, std::string_view path_key) {
    // Keys come in a fixed order; the reason name goes in without escaping because each table
    // entry is lower-case letters and underscores.
    std::string out = "[";
    bool first = true;
    for (const auto& issue : issues) {
        if (!first) out += ',';
        first = false;
        out += "{\"";
        out += path_key;
        out += "\":\"";
        // Paths pass through path_display first, so the JSON holds replacement characters rather
        // than raw invalid bytes.
        push_json_string_content(out, path_display(issue.path));
        out += "\",\"reason\":\"";
        out += reason_name(issue.reason);
        out += "\",\"message\":\"";
        push_json_string_content(out, issue.message);
        out += "\"}";
    }
    out += ']';
    return out;
}

}  // namespace

std::string integrity_issues_json(const std::vector<FileIntegrityIssue>& issues) {
    // Same array shape as warnings; only the path key differs ("path" here, "relPath" there).
    return file_issue_list_json(issues, "path");
}

std::string file_warnings_json(const std::vector<FileWarning>& warnings) {
    return file_issue_list_json(warnings, "relPath");
}

}  // namespace quivane
