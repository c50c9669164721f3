#include "core/base/text.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <optional>

namespace quivane {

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
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    }
    return len;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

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
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

}  // namespace

// Every encoding above starts with a byte that cannot continue a sequence, so a match at either end of valid
// UTF-8 text is always a whole character.
std::string_view trim_unicode_white_space(std::string_view text) {
    // Most texts (a file's extension, a volume's name) have nothing to trim: a first byte that begins none of the
    // encodings and a last byte that is ASCII and no space end the work at once.
    if (!text.empty()) {
        const auto first = static_cast<unsigned char>(text.front());
        const auto last = static_cast<unsigned char>(text.back());
        const auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        const bool may_start = ascii_space(first) || first == 0xC2 || (first >= 0xE1 && first <= 0xE3);
        if (!may_start && last < 0x80 && !ascii_space(last)) return text;
    }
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

namespace {

// The C library's UTF-8 character type, made once; none when the system lacks it.
locale_t utf8_ctype() {
    static const locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return made;
}

}  // namespace

void append_case_folded(std::string& out, std::string_view bytes) {
    // The character type is loaded only for a name that needs it: most names are ASCII, and loading it costs a
    // run's first case-folded name more than the rest of its planning.
    std::optional<locale_t> utf8;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, i);
        if (n > 1 && !utf8) utf8 = utf8_ctype();
        if (n <= 1 || *utf8 == locale_t{}) {
            // ASCII, or a byte that is not UTF-8 (kept as it is).
            const char c = bytes[i];
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            ++i;
            continue;
        }
        const auto lead = static_cast<unsigned char>(bytes[i]);
        char32_t c = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        const wint_t upper = ::towupper_l(static_cast<wint_t>(c), *utf8);
        append_utf8(out, static_cast<char32_t>(::towlower_l(upper, *utf8)));
        i += n;
    }
}

std::string case_folded(std::string_view bytes) {
    std::string folded;
    folded.reserve(bytes.size());
    append_case_folded(folded, bytes);
    return folded;
}

std::string xxh64_hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

namespace {

// bytes / divisor rounded half up; never overflows since the remainder is below the divisor.
std::uint64_t rounded_quotient(std::uint64_t bytes, std::uint64_t divisor) {
    const std::uint64_t remainder = bytes % divisor;
    return bytes / divisor + (remainder >= divisor - remainder ? 1 : 0);
}

// `scaled` holds the value times 10^decimals.
std::string with_decimals(std::uint64_t scaled, int decimals, std::string_view unit) {
    std::uint64_t power = 1;
    for (int i = 0; i < decimals; ++i)
        power *= 10;
    std::string text = std::to_string(scaled / power);
    if (decimals == 0) return text + " " + std::string(unit);
    std::string fraction = std::to_string(scaled % power);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text + " " + std::string(unit);
}

}  // namespace

std::string byte_size_text(std::uint64_t bytes) {
    if (bytes == 1) return "1 byte";
    if (bytes < 1'000) return std::to_string(bytes) + " bytes";
    const std::uint64_t kilobytes = rounded_quotient(bytes, 1'000);
    if (kilobytes < 1'000) return with_decimals(kilobytes, 0, "KB");
    const std::uint64_t megabyte_tenths = rounded_quotient(bytes, 100'000);
    if (megabyte_tenths < 10'000) return with_decimals(megabyte_tenths, 1, "MB");
    const std::uint64_t gigabyte_hundredths = rounded_quotient(bytes, 10'000'000);
    if (gigabyte_hundredths < 100'000) return with_decimals(gigabyte_hundredths, 2, "GB");
    return with_decimals(rounded_quotient(bytes, 10'000'000'000), 2, "TB");
}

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

namespace {

// Which text form a name or a read value takes.
enum class NameForm : std::uint8_t { Text, HashList, Metadata };

// The digits of an escape are lower-case, as every reader of the escaped form decodes them.
bool is_escape_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A backslash at bytes[i] followed by "x" and two lower-case hexadecimal digits would read as an escape.
bool backslash_reads_as_escape(std::string_view bytes, std::size_t i) {
    return i + 3 < bytes.size() && bytes[i + 1] == 'x' && is_escape_digit(bytes[i + 2]) &&
           is_escape_digit(bytes[i + 3]);
}

// The invisible characters that reorder the text around them (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) and the invisible format characters that show nothing at all (U+00AD, U+200B..U+200D, U+2060,
// U+FEFF): their UTF-8 sequences at bytes[i], `n` bytes long.
bool is_invisible_mark(std::string_view bytes, std::size_t i, std::size_t n) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    if (n == 2) return (b(0) == 0xD8 && b(1) == 0x9C) || (b(0) == 0xC2 && b(1) == 0xAD);
    if (n != 3) return false;
    if (b(0) == 0xEF) return b(1) == 0xBB && b(2) == 0xBF;
    if (b(0) != 0xE2) return false;
    if (b(1) == 0x80) return (b(2) >= 0x8B && b(2) <= 0x8F) || (b(2) >= 0xAA && b(2) <= 0xAE);
    return b(1) == 0x81 && (b(2) == 0xA0 || (b(2) >= 0xA6 && b(2) <= 0xA9));
}

// The width of the character at bytes[i] when `form` keeps it as it is; 0 when it takes the escaped form.
std::size_t kept_character_length(std::string_view bytes, std::size_t i, NameForm form) {
    const std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return 0;
    const auto c = static_cast<unsigned char>(bytes[i]);
    const bool hash_list = form == NameForm::HashList;
    if (n == 1) {
        if (c == '\\') return backslash_reads_as_escape(bytes, i) ? 0 : 1;
        // XML holds the tab, the line feed and the carriage return (as character references) and DEL.
        if (c == '\t' || c == '\n' || c == '\r' || c == 0x7F) return hash_list ? 1 : 0;
        return c < 0x20 ? 0 : 1;
    }
    const auto next = static_cast<unsigned char>(bytes[i + 1]);
    if (n == 2 && c == 0xC2 && next <= 0x9F) return hash_list ? n : 0;  // U+0080..U+009F
    // U+FFFE and U+FFFF are no XML characters.
    if (n == 3 && c == 0xEF && next == 0xBF && static_cast<unsigned char>(bytes[i + 2]) >= 0xBE) return 0;
    // Shown as text, a mark that reorders the text around it, or one that shows nothing, would make a name read as
    // another one.
    if (form != NameForm::HashList && is_invisible_mark(bytes, i, n)) return 0;
    return n;
}

// Appends the bytes of the unit at bytes[i] that `form` escapes (a whole control character, a stray byte alone)
// and returns its width.
std::size_t append_escaped_unit(std::string& out, std::string_view bytes, std::size_t i) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t n = std::max<std::size_t>(utf8_sequence_length(bytes, i), 1);
    for (std::size_t k = 0; k < n; ++k) {
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return n;
}

bool needs_escaping(std::string_view bytes, NameForm form) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = kept_character_length(bytes, i, form);
        if (n == 0) return true;
        i += n;
    }
    return false;
}

std::string escaped_in_form(std::string_view bytes, NameForm form) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = kept_character_length(bytes, i, form);
        if (n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            i += append_escaped_unit(out, bytes, i);
        }
    }
    return out;
}

int lower_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool name_needs_escaping(std::string_view bytes) { return needs_escaping(bytes, NameForm::Text); }

std::string escaped_name_text(std::string_view bytes) { return escaped_in_form(bytes, NameForm::Text); }

namespace {

// Whether hash lists can hold the name as it is: valid UTF-8 of characters XML holds (backslashes included).
bool hash_list_holds_as_it_is(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Every ASCII character from the space on is kept (the backslash and DEL too): nearly every name is
        // made of them alone.
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = kept_character_length(bytes, i, NameForm::HashList);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The escaped form of a name hash lists cannot hold as it is, with its first `extra` characters that would be kept
// escaped as well (each escape reads back as the same bytes, so every such form names the same file).
std::string hash_list_escaped(std::string_view bytes, std::size_t extra) {
    std::string out;
    out.reserve(bytes.size() + 4 * extra);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = kept_character_length(bytes, i, NameForm::HashList);
        if (n != 0 && extra == 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            if (n != 0) --extra;
            i += append_escaped_unit(out, bytes, i);
        }
    }
    return out;
}

}  // namespace

std::string hash_list_name_text(std::string_view bytes, const std::function<bool(std::string_view)>& taken) {
    if (hash_list_holds_as_it_is(bytes)) return std::string(bytes);
    // A form that is another entry's real name would lead a reader that takes names literally to that entry: one
    // more character is escaped until the form is no entry's name.
    std::string text = hash_list_escaped(bytes, 0);
    for (std::size_t extra = 1; taken && taken(text) && extra <= bytes.size(); ++extra)
        text = hash_list_escaped(bytes, extra);
    return text;
}

void append_hash_list_name_text(std::string& out, std::string_view bytes,
                                const std::function<bool(std::string_view)>& taken) {
    if (hash_list_holds_as_it_is(bytes)) {
        out += bytes;
        return;
    }
    out += hash_list_name_text(bytes, taken);
}

std::string name_bytes_from_escaped_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int hi = lower_hex_value(text[i + 2]);
            const int lo = lower_hex_value(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string bounded_metadata_text(std::string_view text, std::size_t max_characters) {
    constexpr std::string_view kEllipsis = "\u2026";
    std::string out;
    out.reserve(std::min(text.size(), max_characters * 4));
    std::size_t characters = 0;
    std::size_t fits_with_ellipsis = 0;  // the length of `out` that still leaves room for the ellipsis
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = kept_character_length(text, i, NameForm::Metadata);
        std::size_t added = 1;
        if (n != 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            const std::size_t width = append_escaped_unit(out, text, i);
            i += width;
            added = 4 * width;
        }
        if (characters + added > max_characters) {
            out.resize(fits_with_ellipsis);
            if (max_characters > 0) out += kEllipsis;
            return out;
        }
        characters += added;
        if (characters + 1 <= max_characters) fits_with_ellipsis = out.size();
    }
    return out;
}

std::string path_display(const std::filesystem::path& path) {
    // A message is read as one line and a name is bytes: a line feed, a byte that is no UTF-8 or a mark that
    // reorders the text after it would show another path (or none), so each is written escaped.
    return escaped_name_text(path.native());
}

namespace {

constexpr char kJsonHex[] = "0123456789abcdef";

void push_json_required_escapes(std::string& out, std::string_view text) {
    std::size_t run = 0;  // start of the pending run of bytes copied unchanged
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += "\\u00";
                out += kJsonHex[c >> 4];
                out += kJsonHex[c & 0xF];
        }
    }
    out.append(text.substr(run));
}

}  // namespace

void push_json_string_content(std::string& out, std::string_view text, JsonEscapes escapes) {
    if (escapes == JsonEscapes::Required) {
        push_json_required_escapes(out, text);
        return;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            default:
                break;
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
            out += kJsonHex[(code >> 4) & 0xF];
            out += kJsonHex[code & 0xF];
            i += width - 1;
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace quivane
