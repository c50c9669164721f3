/*
 * Turns values into compact JSON text in two ways. JsonWriter appends to one growing string as
 * calls arrive and tracks, for each open container, whether a comma is due. SortedObject collects
 * finished member texts and sorts them by key only when text() is called. Both send strings
 * through append_json_string and doubles through append_json_double, so escaping and number layout
 * are shared. JsonWriter needs its calls in document order, with each key followed by exactly one
 * value and each end matching the last open begin.
 */
#include "bridge/src/dto/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/text.hpp"

namespace quivane::bridge {

// Text that fails is_valid_utf8 goes through lossy_utf8 before escaping; text that passes is
// escaped as given.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    if (is_valid_utf8(text)) {
        push_json_string_content(out, text, JsonEscapes::Required);
    } else {
        push_json_string_content(out, lossy_utf8(text), JsonEscapes::Required);
    }
    out += '"';
}

// NaN and the infinities get these words rather than JSON; append_json_double catches them first
// and writes null instead.
std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    // The sign is taken off first so the layout below only handles positive values; -0.0 keeps its
    // sign and comes out as "-0.0".
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) return out + "0.0";
    // Shortest round-trip digits in scientific form "d.ddde±x", then laid out like a decimal where that stays short.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    // Collects the significant digits without the point, e.g. "2.5e+00" gives "25".
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exp10 = 0;
    // from_chars does not accept a leading '+', so it is stepped over; a '-' is left for
    // from_chars to read.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int point = exp10 + 1;  // digits[0..point) stand before the decimal point
    // 100.0 is "1e+02": digits "1", point 3, so "1" plus two zeros and ".0" gives "100.0"; the 16
    // caps how many places before the point are written out in full.
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(exp10);
    }
    return out;
}

void append_json_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    out += format_double(value);
}

JsonWriter::JsonWriter() { out_.reserve(128); }

// No comma directly after a key, because the comma went before the key. There is also none for the
// first member of the open container, and none at top level, where first_ is empty.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

// Pushes a fresh first-member flag so the object's first member gets no comma; each end_object
// must follow a matching begin_object, which pops it.
JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

// Does not call before_value, because the closing brace belongs to a container already counted.
JsonWriter& JsonWriter::end_object() {
    out_ += '}';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

// Trace for {"a":1,"b":2}: key("a") finds the flag true, writes no comma and clears it. u64(1)
// sees after_key_ and adds nothing. key("b") then finds the flag false and writes the comma.
JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::string(const std::optional<std::string>& text) {
    return text ? string(std::string_view(*text)) : null();
}

JsonWriter& JsonWriter::u64(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::u64(const std::optional<std::uint64_t>& value) { return value ? u64(*value) : null(); }

JsonWriter& JsonWriter::i64(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::i64(const std::optional<std::int64_t>& value) { return value ? i64(*value) : null(); }

JsonWriter& JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    before_value();
    append_json_double(out_, value);
    return *this;
}

JsonWriter& JsonWriter::number(const std::optional<double>& value) { return value ? number(*value) : null(); }

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

// The text is appended unchecked, so the caller must pass exactly one well-formed JSON value.
JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

// Values are stored as finished JSON text and keys are not checked for repeats, so adding one key
// twice writes it twice.
SortedObject& SortedObject::add(std::string_view key, std::string json_value) {
    members_.emplace_back(std::string(key), std::move(json_value));
    return *this;
}

SortedObject& SortedObject::add_string(std::string_view key, std::string_view text) {
    std::string v;
    append_json_string(v, text);
    return add(key, std::move(v));
}

SortedObject& SortedObject::add_string(std::string_view key, const std::optional<std::string>& text) {
    return text ? add_string(key, std::string_view(*text)) : add(key, "null");
}

SortedObject& SortedObject::add_u64(std::string_view key, std::uint64_t value) {
    return add(key, std::to_string(value));
}

SortedObject& SortedObject::add_u64(std::string_view key, const std::optional<std::uint64_t>& value) {
    return value ? add_u64(key, *value) : add(key, "null");
}

SortedObject& SortedObject::add_bool(std::string_view key, bool value) { return add(key, value ? "true" : "false"); }

SortedObject& SortedObject::add_number(std::string_view key, const std::optional<double>& value) {
    std::string v;
    if (value) {
        append_json_double(v, *value);
    } else {
        v = "null";
    }
    return add(key, std::move(v));
}

std::string SortedObject::text() const {
    // Sorting a copy keeps text() const and leaves members_ in add order; stable_sort keeps
    // repeated keys in the order they were added.
    auto sorted = members_;
    // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp semantics), which is the
    // byte order of the keys' UTF-8 text.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : sorted) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        out += value;
    }
    out += '}';
    return out;
}

}  // namespace quivane::bridge
