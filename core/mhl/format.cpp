#include "core/mhl/format.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/base/version.hpp"
#include "core/platform/host_name.hpp"

namespace quivane {

namespace {

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> utf8_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

void push_element(std::string& out, std::string_view indent, std::string_view tag, std::string_view escaped) {
    out += indent;
    out += '<';
    out += tag;
    out += '>';
    out += escaped;
    out += "</";
    out += tag;
    out += ">\n";
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Every character replaced is ASCII, so it never occurs inside a multi-byte UTF-8 sequence and a byte scan is
    // the same as a character scan. The tab, line feed and carriage return are written as character references:
    // a reader normalises the line breaks of plain text, and a name holding them must come back exactly.
    for (const char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default: out += c; break;
        }
    }
    return out;
}

std::string render_mhl_sidecar(const std::vector<MhlEntry>& entries, const MhlCreatorInfo& creator,
                               std::string_view hash_date) {
    constexpr std::string_view kChild = "  ";
    constexpr std::string_view kGrandchild = "    ";
    const std::string escaped_hash_date = xml_escape(hash_date);

    std::string out;
    out.reserve(512 + entries.size() * (256 + escaped_hash_date.size()));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<hashlist version=\"1.1\">\n";
    out += "  <creatorinfo>\n";
    push_element(out, kGrandchild, "name", xml_escape(creator.name));
    push_element(out, kGrandchild, "username", xml_escape(creator.username));
    push_element(out, kGrandchild, "hostname", xml_escape(creator.hostname));
    push_element(out, kGrandchild, "tool", xml_escape(creator.tool));
    push_element(out, kGrandchild, "startdate", xml_escape(creator.startdate));
    push_element(out, kGrandchild, "finishdate", xml_escape(creator.finishdate));
    out += "  </creatorinfo>\n";
    for (const MhlEntry& entry : entries) {
        out += kChild;
        out += "<hash>\n";
        push_element(out, kGrandchild, "file", xml_escape(entry.relative_path));
        push_element(out, kGrandchild, "size", std::to_string(entry.size));
        push_element(out, kGrandchild, "lastmodificationdate", format_mhl_datetime(entry.mtime_unix));
        push_element(out, kGrandchild, "xxhash64be", xml_escape(entry.xxh64be));
        push_element(out, kGrandchild, "hashdate", escaped_hash_date);
        out += kChild;
        out += "</hash>\n";
    }
    out += "</hashlist>\n";
    return out;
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

MhlCreatorInfo mhl_creator_info(std::string_view generation_time) {
    MhlCreatorInfo info;
    if (auto user = utf8_env("USER")) {
        info.username = std::move(*user);
    } else if (auto logname = utf8_env("LOGNAME")) {
        info.username = std::move(*logname);
    } else {
        info.username = "unknown";
    }
    info.hostname = current_hostname();
    info.name = info.username + "@" + info.hostname;
    info.tool = std::string(kProductName) + " " + std::string(kEngineVersion);
    info.startdate = std::string(generation_time);
    info.finishdate = info.startdate;
    return info;
}

std::pair<std::string, std::string> mhl_time_strings(std::int64_t unix_seconds) {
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
    const std::int64_t doe = z - era * 146097;                                   // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11], March first
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    const std::int64_t hour = second_of_day / 3600;
    const std::int64_t minute = (second_of_day % 3600) / 60;
    const std::int64_t second = second_of_day % 60;

    char iso[64];
    char file[64];
    std::snprintf(iso, sizeof(iso), "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64
                  ":%02" PRId64 "Z", year, month, day, hour, minute, second);
    std::snprintf(file, sizeof(file), "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "_%02" PRId64 "%02" PRId64
                  "%02" PRId64, year, month, day, hour, minute, second);
    return {iso, file};
}

std::string format_mhl_datetime(std::int64_t unix_seconds) { return mhl_time_strings(unix_seconds).first; }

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

}  // namespace quivane
