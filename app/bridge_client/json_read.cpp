/*
 * Implements the checked JSON readers: value readers test the JSON type and range before
 * converting. Key readers look the key up, then hand the value to a value reader together with the
 * key's name for the fault text. Required readers go through requiredValue, which rejects an
 * absent or null key; optional ones go through fieldValue, which turns either into nothing. Every
 * type or range fault is a JsonDecodeError built by wrongType, naming what was read, what it had
 * to be and what was found. isValidUtf8 stands apart and checks bytes without parsing.
 */
#include "app/bridge_client/json_read.hpp"

#include <cmath>
#include <limits>

namespace quivane::app {

namespace {

std::string keyName(std::string_view key) { return "key \"" + std::string(key) + "\""; }

// A short description of a value for fault texts: its JSON type, and the value itself for numbers.
std::string found(const Json& value) {
    // Numbers show their value, so a range fault reads for example "expected ..., found number
    // -1". Other types give only the library's type name, such as string or object, never their
    // content.
    if (value.is_number()) return "number " + value.dump();
    return std::string(value.type_name());
}

[[noreturn]] void wrongType(const Json& value, std::string_view what, std::string_view expected) {
    throw JsonDecodeError(std::string(what) + ": expected " + std::string(expected) + ", found " + found(value));
}

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// Infinity and NaN fail; 3.0 passes and 3.5 fails.
bool isWhole(double d) { return std::isfinite(d) && std::trunc(d) == d; }

}  // namespace

Json parseJsonDocument(std::string_view bytes) {
    try {
        // Library parse faults, invalid UTF-8 included, become JsonDecodeError carrying the
        // library's text, so callers catch one type.
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& e) {
        throw JsonDecodeError(e.what());
    }
}

const Json& objectValue(const Json& value, std::string_view what) {
    if (!value.is_object()) wrongType(value, what, "an object");
    return value;
}

const Json& arrayValue(const Json& value, std::string_view what) {
    if (!value.is_array()) wrongType(value, what, "a list");
    return value;
}

std::string textValue(const Json& value, std::string_view what) {
    if (!value.is_string()) wrongType(value, what, "a text");
    return value.get<std::string>();
}

bool boolValue(const Json& value, std::string_view what) {
    if (!value.is_boolean()) wrongType(value, what, "true or false");
    return value.get<bool>();
}

std::int64_t intValue(const Json& value, std::string_view what) {
    constexpr std::string_view expected = "a whole number that fits a signed 64-bit integer";
    // The library counts unsigned numbers as integers too, so this branch takes only values parsed
    // as signed. A value parsed as unsigned goes below and fails past 2^63 - 1, for example
    // 9223372036854775808.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) wrongType(value, what, expected);
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The upper bound is strict because 2^63 itself does not fit while -2^63 does. For
        // example, 1e19 fails and -5.0 reads as -5.
        if (isWhole(d) && d >= -kTwoTo63 && d < kTwoTo63) return static_cast<std::int64_t>(d);
    }
    wrongType(value, what, expected);
}

std::uint64_t uint64Value(const Json& value, std::string_view what) {
    constexpr std::string_view expected = "a whole number that fits an unsigned 64-bit integer";
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // After the unsigned case only signed integers remain, so a negative one like -1 fails.
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if (i < 0) wrongType(value, what, expected);
        return static_cast<std::uint64_t>(i);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^64 itself is out, since the largest value that fits is 2^64 - 1.
        if (isWhole(d) && d >= 0 && d < kTwoTo64) return static_cast<std::uint64_t>(d);
    }
    wrongType(value, what, expected);
}

std::uint32_t uint32Value(const Json& value, std::string_view what) {
    constexpr std::string_view expected = "a whole number that fits an unsigned 32-bit integer";
    // Checked first so a non-number fails with the 32-bit wording. The catch below rewrites the
    // 64-bit fault the same way, so every fault names the 32-bit range: 4294967296 and -1 both
    // fail, 4294967295 passes.
    if (!value.is_number()) wrongType(value, what, expected);
    std::uint64_t u = 0;
    try {
        u = uint64Value(value, what);
    } catch (const JsonDecodeError&) {
        wrongType(value, what, expected);
    }
    if (u > std::numeric_limits<std::uint32_t>::max()) wrongType(value, what, expected);
    return static_cast<std::uint32_t>(u);
}

double doubleValue(const Json& value, std::string_view what) {
    if (!value.is_number()) wrongType(value, what, "a number");
    // Integers are accepted too and converted to double.
    return value.get<double>();
}

const Json* fieldValue(const Json& object, std::string_view key) {
    objectValue(object, "the record");
    const auto it = object.find(std::string(key));
    // A null value counts as absent, so the optional readers give nothing for both.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& requiredValue(const Json& object, std::string_view key) {
    objectValue(object, "the record");
    const auto it = object.find(std::string(key));
    // Absent and null fail with different texts, so the fault shows which one it was.
    if (it == object.end()) throw JsonDecodeError("missing " + keyName(key));
    if (it->is_null()) throw JsonDecodeError(keyName(key) + ": expected a value, found null");
    return *it;
}

std::string requiredText(const Json& object, std::string_view key) {
    return textValue(requiredValue(object, key), keyName(key));
}

std::optional<std::string> optionalText(const Json& object, std::string_view key) {
    const Json* v = fieldValue(object, key);
    if (v == nullptr) return std::nullopt;
    return textValue(*v, keyName(key));
}

bool requiredBool(const Json& object, std::string_view key) {
    return boolValue(requiredValue(object, key), keyName(key));
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    const Json* v = fieldValue(object, key);
    if (v == nullptr) return std::nullopt;
    return boolValue(*v, keyName(key));
}

std::int64_t requiredInt(const Json& object, std::string_view key) {
    return intValue(requiredValue(object, key), keyName(key));
}

std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key) {
    const Json* v = fieldValue(object, key);
    if (v == nullptr) return std::nullopt;
    return intValue(*v, keyName(key));
}

std::uint64_t requiredUInt64(const Json& object, std::string_view key) {
    return uint64Value(requiredValue(object, key), keyName(key));
}

std::optional<std::uint64_t> optionalUInt64(const Json& object, std::string_view key) {
    const Json* v = fieldValue(object, key);
    if (v == nullptr) return std::nullopt;
    return uint64Value(*v, keyName(key));
}

std::uint32_t requiredUInt32(const Json& object, std::string_view key) {
    return uint32Value(requiredValue(object, key), keyName(key));
}

std::optional<double> optionalDouble(const Json& object, std::string_view key) {
    const Json* v = fieldValue(object, key);
    if (v == nullptr) return std::nullopt;
    return doubleValue(*v, keyName(key));
}

const Json& requiredObject(const Json& object, std::string_view key) {
    return objectValue(requiredValue(object, key), keyName(key));
}

std::vector<std::string> requiredTextList(const Json& object, std::string_view key) {
    return requiredList(object, key, [](const Json& v) { return textValue(v, "the element"); });
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        // ASCII is one byte, with nothing more to check.
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead needs `extra` continuation bytes after it; n - i <= extra means the text ends
        // inside the sequence.
        if (n - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Builds the code point six bits at a time. E2 82 AC gives 0x2, then 0x82, then
            // 0x20AC, a valid three-byte form; E0 80 80 builds 0 and fails below as overlong.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace quivane::app
