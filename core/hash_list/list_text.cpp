// The pieces of a hash list that do not depend on its format (classic MHL or ASC MHL): XML text, checksum and time
// texts, file-name parts and the paths of catalog rows.
#include "core/hash_list/list_text.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/base/text.hpp"
#include "core/platform/host_name.hpp"

namespace quivane {

std::optional<std::string> utf8_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::string current_hostname() {
    if (auto env = utf8_env("HOSTNAME")) {
        if (!trim_unicode_white_space(*env).empty()) return *env;
    }
    if (auto system = platform::Facility<platform::HostName>::get().system_host_name()) {
        if (is_valid_utf8(*system)) {
            const std::string_view trimmed = trim_unicode_white_space(*system);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return "unknown-host";
}

void append_xml_escaped(std::string& out, std::string_view text) {
    // Every character replaced is ASCII, so it never occurs inside a multi-byte UTF-8 sequence and a byte scan is
    // the same as a character scan. The tab, line feed and carriage return are written as character references:
    // a reader normalises the line breaks of plain text, and a name holding them must come back exactly.
    // The run of bytes before the next one replaced goes in at once: most texts have none.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view replacement;
        switch (text[i]) {
            case '"':
                replacement = "&quot;";
                break;
            case '&':
                replacement = "&amp;";
                break;
            case '\'':
                replacement = "&apos;";
                break;
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                replacement = "&gt;";
                break;
            case '\t':
                replacement = "&#9;";
                break;
            case '\n':
                replacement = "&#10;";
                break;
            case '\r':
                replacement = "&#13;";
                break;
            default:
                continue;
        }
        out.append(text, plain, i - plain);
        out += replacement;
        plain = i + 1;
    }
    out.append(text, plain);
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_xml_escaped(out, text);
    return out;
}

namespace {

// A UTC time of whole Unix seconds on the proleptic Gregorian calendar.
struct CivilTime {
    std::int64_t year, month, day, hour, minute, second;
};

CivilTime civil_time(std::int64_t unix_seconds) {
    // Floor division so that times before 1970 fall on the previous day.
    std::int64_t days = unix_seconds / 86400;
    std::int64_t second_of_day = unix_seconds % 86400;
    if (second_of_day < 0) {
        second_of_day += 86400;
        days -= 1;
    }
    // Days since 1970-01-01 to a proleptic Gregorian date, counting 400-year eras from 0000-03-01.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11], March first
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day, second_of_day / 3600, (second_of_day % 3600) / 60, second_of_day % 60};
}

void put_digits(char* at, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// The ISO form "2026-06-20T14:03:09Z" appended to `out`. Years 0 to 9999, nearly every time a list meets, are
// written digit by digit; the others keep the formatted text of their sign and every digit.
void append_iso_time(std::string& out, const CivilTime& t) {
    if (t.year < 0 || t.year > 9999) {
        char iso[64];
        const int n = std::snprintf(
            iso, sizeof(iso), "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64 ":%02" PRId64 "Z",
            t.year, t.month, t.day, t.hour, t.minute, t.second);
        out.append(iso, static_cast<std::size_t>(n));
        return;
    }
    char iso[] = "0000-00-00T00:00:00Z";
    put_digits(iso, t.year, 4);
    put_digits(iso + 5, t.month, 2);
    put_digits(iso + 8, t.day, 2);
    put_digits(iso + 11, t.hour, 2);
    put_digits(iso + 14, t.minute, 2);
    put_digits(iso + 17, t.second, 2);
    out.append(iso, sizeof(iso) - 1);
}

}  // namespace

std::pair<std::string, std::string> mhl_time_strings(std::int64_t unix_seconds) {
    const CivilTime t = civil_time(unix_seconds);
    std::string iso;
    append_iso_time(iso, t);
    char file[64];
    std::snprintf(file, sizeof(file), "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "_%02" PRId64 "%02" PRId64 "%02" PRId64,
                  t.year, t.month, t.day, t.hour, t.minute, t.second);
    return {std::move(iso), file};
}

void append_mhl_datetime(std::string& out, std::int64_t unix_seconds) {
    append_iso_time(out, civil_time(unix_seconds));
}

std::string format_mhl_datetime(std::int64_t unix_seconds) {
    std::string out;
    append_mhl_datetime(out, unix_seconds);
    return out;
}

std::expected<std::string, std::string> normalize_xxh64_hex(std::string_view text) {
    const auto invalid = [&] { return std::unexpected("invalid xxh64 hex value: " + lossy_utf8(text)); };
    // The catalog's own form, as nearly every value comes: sixteen lower-case digits, kept as they are.
    const auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (text.size() == 16 && std::ranges::all_of(text, lower_hex)) return std::string(text);
    if (!is_valid_utf8(text)) return invalid();
    std::string value(trim_unicode_white_space(text));
    if (value.size() != 16) return invalid();
    for (char& c : value) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return invalid();
    }
    return value;
}

QuivaneError mhl_invalid_data(const std::filesystem::path& path, std::string message) {
    return QuivaneError::io_message(path, std::move(message));
}

std::string sanitize_mhl_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) len = 1;  // not UTF-8: each stray byte counts as one character
        const char c = text[i];
        const bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                       c == '-' || c == '.' || c == '_');
        out += keep ? c : '_';
        i += len;
    }
    return out;
}

bool plain_catalog_path_views(std::string_view text, std::vector<std::string_view>& parts) {
    parts.clear();
    if (text.empty() || text.front() == '/') return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (part == "..") return false;
        if (part.find('\0') != std::string_view::npos) return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return true;
}

std::optional<std::vector<std::string>> plain_catalog_path_components(std::string_view text) {
    std::vector<std::string_view> views;
    if (!plain_catalog_path_views(text, views)) return std::nullopt;
    return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace quivane
