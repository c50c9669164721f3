/*
 * Reads JSON from a byte buffer by hand. The caller drives it with typed reads (strings, u64,
 * booleans, records by key, arrays by element, or a skipped value), then calls finish. Each read
 * starts at peek_byte, which skips whitespace and leaves the byte unconsumed until the read
 * accepts it. Every fault goes through fail, which throws DecodeFault with a description and a
 * line and column found by rescanning the bytes read so far. depth_ counts the open containers
 * against kMaxDepth: enter raises it, next_element lowers it on `]`, and records are left through
 * end_record.
 */
#include "bridge/src/dto/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "bridge/src/dto/json_writer.hpp"
#include "core/base/text.hpp"

namespace quivane::bridge {

namespace {

// Only JSON's four whitespace bytes are skipped; a form feed or vertical tab stops the skip and
// later fails as an unexpected byte.
bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Takes an int so that peek_byte's -1 for end of input can be passed and yields false.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for any byte that is not a hex digit; read_hex4 turns that into "invalid escape".
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes a code point as UTF-8 in one to four bytes. For example, 0xE9 is below 0x800, so it
// becomes 0xC0|(0xE9>>6)=0xC3 followed by 0x80|(0xE9&0x3F)=0xA9. Callers never pass a surrogate,
// because read_string_body rejects lone ones and combines pairs first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A found string as fault descriptions show it: quoted, with quote, backslash and controls escaped.
std::string quoted_for_message(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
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
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

void JsonReader::fail(std::string_view description) const {
    // Line and column of the last byte read: the column counts the bytes of its line read so far.
    std::size_t line = 1;
    std::size_t line_start = 0;
    const std::size_t end = pos_ <= bytes_.size() ? pos_ : bytes_.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (bytes_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    throw DecodeFault{std::string(description) + " at line " + std::to_string(line) + " column " +
                      std::to_string(end - line_start)};
}

// Reports a fault at the byte peek_byte stopped on but did not consume, by failing on a copy
// advanced past it. At end of input it reports at the current position. Both paths throw.
void JsonReader::fail_peek(std::string_view description) const {
    if (pos_ < bytes_.size()) {
        JsonReader at_next = *this;
        ++at_next.pos_;
        at_next.fail(description);
    }
    fail(description);
}

void JsonReader::skip_ws() {
    while (pos_ < bytes_.size() && is_ws(static_cast<unsigned char>(bytes_[pos_])))
        ++pos_;
}

int JsonReader::peek_byte() {
    skip_ws();
    return pos_ < bytes_.size() ? static_cast<unsigned char>(bytes_[pos_]) : -1;
}

// Fails as soon as opening one more container would pass kMaxDepth, before any of its contents are
// read.
void JsonReader::enter() {
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
}

// Call after the top-level value: any byte other than whitespace after it is a fault.
void JsonReader::finish() {
    if (peek_byte() != -1) fail_peek("trailing characters");
}

// The caller has already consumed the first letter. The rest is compared byte by byte, so `tru` at
// end of input fails as EOF, while `trux` fails as "expected ident" at the mismatched byte.
void JsonReader::read_literal(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= bytes_.size()) fail("EOF while parsing a value");
        if (bytes_[pos_++] != expected) fail("expected ident");
    }
}

// Starts after the opening quote and consumes the closing one. Unescaped bytes are gathered as the
// run [run, pos_), then checked as UTF-8 and appended in one piece when an escape or the closing
// quote is reached. Escapes are decoded one at a time. With out null, the string is only
// validated.
void JsonReader::read_string_body(std::string* out) {
    std::size_t run = pos_;  // start of the bytes not yet checked and copied
    auto flush_run = [&] {
        const std::string_view raw = bytes_.substr(run, pos_ - run);
        if (!is_valid_utf8(raw)) fail("invalid unicode code point");
        if (out) out->append(raw);
    };
    // Reads four hex digits of either case, most significant first; for example, `00e9` gives
    // 0xE9.
    auto read_hex4 = [&]() -> std::uint32_t {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= bytes_.size()) fail("EOF while parsing a string");
            const int h = hex_value(static_cast<unsigned char>(bytes_[pos_++]));
            if (h < 0) fail("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        return v;
    };
    for (;;) {
        if (pos_ >= bytes_.size()) fail("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(bytes_[pos_]);
        if (c == '"') {
            flush_run();
            ++pos_;
            return;
        }
        // Raw control bytes must be escaped; pos_ moves past the byte so the reported column
        // points at it.
        if (c < 0x20) {
            ++pos_;
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c != '\\') {
            ++pos_;
            continue;
        }
        // The pending run is flushed before the escape's text is appended, so the output keeps the
        // input's order.
        flush_run();
        ++pos_;
        if (pos_ >= bytes_.size()) fail("EOF while parsing a string");
        const char e = bytes_[pos_++];
        char plain = 0;
        switch (e) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                std::uint32_t cp = read_hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 1 >= bytes_.size() || bytes_[pos_] != '\\' || bytes_[pos_ + 1] != 'u') {
                        if (pos_ >= bytes_.size()) fail("EOF while parsing a string");
                        fail("unexpected end of hex escape");
                    }
                    pos_ += 2;
                    const std::uint32_t low = read_hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out) append_utf8(*out, cp);
                break;
            }
            default:
                fail("invalid escape");
        }
        if (plain != 0 && out) *out += plain;
        // The next unescaped run starts just after the escape.
        run = pos_;
    }
}

void JsonReader::skip_digits() {
    while (pos_ < bytes_.size() && is_digit(bytes_[pos_]))
        ++pos_;
}

// Callers call this only when pos_ is on `-` or a digit. Follows the JSON number grammar: no
// leading zeros, no `+` before the integer part, and digits required after `.` and after the
// exponent mark. Integers are kept exact as Unsigned or Negative; anything else is parsed as a
// double from the whole text.
JsonReader::Number JsonReader::read_number() {
    const std::size_t start = pos_;
    const bool negative = bytes_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= bytes_.size() || !is_digit(bytes_[pos_])) {
        if (pos_ < bytes_.size()) ++pos_;
        fail("invalid number");
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (bytes_[pos_] == '0') {
        ++pos_;
        // `01` is rejected, with the fault reported at the second digit.
        if (pos_ < bytes_.size() && is_digit(bytes_[pos_])) fail_peek("invalid number");
    } else {
        while (pos_ < bytes_.size() && is_digit(bytes_[pos_])) {
            const auto digit = static_cast<std::uint64_t>(bytes_[pos_] - '0');
            // Detects that magnitude*10+digit would pass the u64 maximum. For example,
            // 18446744073709551615 fits, but a final 6 instead of 5 sets overflow. Later digits
            // are still consumed, and the number becomes a double.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
            if (!overflow) magnitude = magnitude * 10 + digit;
            ++pos_;
        }
    }
    bool is_float = overflow;
    auto require_digits = [&] {
        if (pos_ >= bytes_.size()) fail("EOF while parsing a value");
        if (!is_digit(bytes_[pos_])) fail_peek("invalid number");
        skip_digits();
    };
    if (pos_ < bytes_.size() && bytes_[pos_] == '.') {
        ++pos_;
        require_digits();
        is_float = true;
    }
    bool negative_exponent = false;
    if (pos_ < bytes_.size() && (bytes_[pos_] == 'e' || bytes_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < bytes_.size() && (bytes_[pos_] == '+' || bytes_[pos_] == '-')) {
            negative_exponent = bytes_[pos_] == '-';
            ++pos_;
        }
        require_digits();
        is_float = true;
    }
    Number n{Number::Unsigned};
    if (!is_float && !negative) {
        n.u = magnitude;
        return n;
    }
    constexpr auto kMinMagnitude = std::uint64_t{1} << 63;
    // -9223372036854775808 maps straight to the int64 minimum because +2^63 cannot be negated as
    // an int64; -9223372036854775809 becomes a double.
    if (!is_float && magnitude != 0 && magnitude <= kMinMagnitude) {
        n.kind = Number::Negative;
        n.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        return n;
    }
    // A fraction, an exponent, "-0" or an integer beyond 64 bits reads as a double.
    n.kind = Number::Float;
    const char* first = bytes_.data() + start;
    // from_chars parses the same span, sign included, and that span has already been checked
    // against the grammar, so its end pointer is not needed.
    const auto [ptr, ec] = std::from_chars(first, bytes_.data() + pos_, n.d);
    (void)ptr;
    // A magnitude too large fails. One too small with a negative exponent, such as `-1e-400`,
    // becomes a zero with the number's sign.
    if (ec == std::errc::result_out_of_range) {
        if (!negative_exponent) fail("number out of range");
        n.d = negative ? -0.0 : 0.0;
    }
    return n;
}

// Always throws. It first reads the offending value (in full for scalars, only the opening bracket
// for containers) so the reported position follows it. For example, read_u64 on `"a"` gives:
// invalid type: string "a", expected u64.
void JsonReader::invalid_type(std::string_view expected) {
    const int c = peek_byte();
    std::string found;
    switch (c) {
        // fail throws, so this case never falls through into the next one.
        case -1:
            fail("EOF while parsing a value");
        case '"': {
            ++pos_;
            std::string s;
            read_string_body(&s);
            found = "string " + quoted_for_message(s);
            break;
        }
        case 't':
            ++pos_;
            read_literal("rue");
            found = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            read_literal("alse");
            found = "boolean `false`";
            break;
        case 'n':
            ++pos_;
            read_literal("ull");
            found = "null";
            break;
        case '[':
            ++pos_;
            found = "sequence";
            break;
        case '{':
            ++pos_;
            found = "map";
            break;
        default:
            if (c == '-' || is_digit(c)) {
                const Number n = read_number();
                if (n.kind == Number::Unsigned) {
                    found = "integer `" + std::to_string(n.u) + "`";
                } else if (n.kind == Number::Negative) {
                    found = "integer `" + std::to_string(n.i) + "`";
                } else {
                    found = "floating point `" + format_double(n.d) + "`";
                }
            } else {
                fail_peek("expected value");
            }
    }
    fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Any value other than a string, null included, fails through invalid_type; read_optional_string
// accepts null first.
std::string JsonReader::read_string() {
    if (peek_byte() != '"') invalid_type("a string");
    ++pos_;
    std::string s;
    read_string_body(&s);
    return s;
}

// Once an `n` is seen, the rest must spell null; `nx` throws rather than returning false.
bool JsonReader::take_null() {
    if (peek_byte() != 'n') return false;
    ++pos_;
    read_literal("ull");
    return true;
}

std::optional<std::string> JsonReader::read_optional_string() {
    if (take_null()) return std::nullopt;
    return read_string();
}

bool JsonReader::read_bool() {
    const int c = peek_byte();
    if (c == 't') {
        ++pos_;
        read_literal("rue");
        return true;
    }
    if (c == 'f') {
        ++pos_;
        read_literal("alse");
        return false;
    }
    invalid_type("a boolean");
}

// Negative integers fail as "invalid value". Fractions, exponents and integers beyond 2^64 fail as
// floating point, even `1.0`.
std::uint64_t JsonReader::read_u64() {
    const int c = peek_byte();
    if (c != '-' && !is_digit(c)) invalid_type("u64");
    const Number n = read_number();
    if (n.kind == Number::Unsigned) return n.u;
    if (n.kind == Number::Negative) fail("invalid value: integer `" + std::to_string(n.i) + "`, expected u64");
    fail("invalid type: floating point `" + format_double(n.d) + "`, expected u64");
}

std::optional<std::uint64_t> JsonReader::read_optional_u64() {
    if (take_null()) return std::nullopt;
    return read_u64();
}

// The closing `]` is consumed by next_element, which also lowers the depth again.
std::vector<std::string> JsonReader::read_string_array() {
    std::vector<std::string> out;
    begin_array("a sequence");
    bool first = true;
    while (next_element(first))
        out.push_back(read_string());
    return out;
}

// The caller then loops over next_key, expect_colon and one value read each, and closes with
// end_record.
void JsonReader::begin_record(std::string_view record_name) {
    if (peek_byte() != '{') invalid_type("struct " + std::string(record_name));
    ++pos_;
    enter();
}

// first is the caller's flag for this container; after the first key, every further key needs a
// comma before it. Returns false once `}` is consumed. Unlike next_element, it leaves depth_ for
// end_record.
bool JsonReader::next_key(bool& first, std::string& key) {
    int c = peek_byte();
    if (c == '}') {
        ++pos_;
        return false;
    }
    if (c == -1) fail("EOF while parsing an object");
    if (!first) {
        if (c != ',') fail_peek("expected `,` or `}`");
        ++pos_;
        c = peek_byte();
        if (c == '}') fail_peek("trailing comma");
        if (c == -1) fail("EOF while parsing a value");
    }
    first = false;
    if (c != '"') fail_peek("key must be a string");
    ++pos_;
    key.clear();
    read_string_body(&key);
    return true;
}

void JsonReader::expect_colon() {
    const int c = peek_byte();
    if (c == -1) fail("EOF while parsing an object");
    if (c != ':') fail_peek("expected `:`");
    ++pos_;
}

void JsonReader::begin_array(std::string_view expected) {
    if (peek_byte() != '[') invalid_type(expected);
    ++pos_;
    enter();
}

bool JsonReader::next_element(bool& first) {
    int c = peek_byte();
    if (c == ']') {
        ++pos_;
        // The array's level is left here; for records, end_record does this instead.
        --depth_;
        return false;
    }
    if (c == -1) fail("EOF while parsing a list");
    if (!first) {
        if (c != ',') fail_peek("expected `,` or `]`");
        ++pos_;
        c = peek_byte();
        if (c == ']') fail_peek("trailing comma");
        if (c == -1) fail("EOF while parsing a value");
    }
    first = false;
    return true;
}

// Validates and discards one complete value of any shape, with the same faults and depth limit as
// the typed reads.
void JsonReader::skip_value() {
    // Iterative, so that the nesting of a skipped value costs heap, not stack; the depth cap still applies.
    struct Open {
        bool object;
        bool first;
    };
    std::vector<Open> open;
    std::string scratch;
    for (;;) {
        // One value starts here.
        const int c = peek_byte();
        switch (c) {
            case -1:
                fail("EOF while parsing a value");
            case '"':
                ++pos_;
                read_string_body(nullptr);
                break;
            case 't':
                ++pos_;
                read_literal("rue");
                break;
            case 'f':
                ++pos_;
                read_literal("alse");
                break;
            case 'n':
                ++pos_;
                read_literal("ull");
                break;
            case '[':
            case '{':
                ++pos_;
                enter();
                // first starts true so the container's first key or element needs no comma.
                open.push_back({c == '{', true});
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    read_number();
                } else {
                    fail_peek("expected value");
                }
        }
        // Close every container that ends here; stop at the next value to read.
        for (;;) {
            if (open.empty()) return;
            Open& top = open.back();
            // After each value, asks the innermost open container for its next key or element.
            // Keys go to scratch and are discarded.
            const bool more = top.object ? next_key(top.first, scratch) : next_element(top.first);
            if (!more) {
                if (top.object) end_record();  // next_element already left the array's level
                open.pop_back();
                continue;
            }
            // A key must be followed by `:`; the value after it is read by the next turn of the
            // outer loop.
            if (top.object) expect_colon();
            break;
        }
    }
}

}  // namespace quivane::bridge
