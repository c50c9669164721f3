// Compact JSON text as the bridge writes it: no white space, non-ASCII written as UTF-8, keys in the order the
// caller gives (replies) or in ascending byte order (event payloads, through SortedObject).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quivane::bridge {

// Appends `text` as a JSON string literal, quotes included. Only what JSON requires is escaped: the quote, the
// backslash and the controls below U+0020. Bytes that are not UTF-8 are replaced by U+FFFD, so every text the
// bridge writes is valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

// Appends the shortest text that reads back as the same double ("2.5", "100.0", "1e20"); null when not finite.
void append_json_double(std::string& out, double value);

// The same digits without the null rule, for fault descriptions ("floating point `2.5`").
std::string format_double(double value);

// A writer of one compact JSON document; commas are placed by the writer.
class JsonWriter {
public:
    JsonWriter();

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& string(const std::string& text) { return string(std::string_view(text)); }
    JsonWriter& string(const char* text) { return string(std::string_view(text)); }
    JsonWriter& string(const std::optional<std::string>& text);  // null when absent
    JsonWriter& u64(std::uint64_t value);
    JsonWriter& u64(const std::optional<std::uint64_t>& value);
    JsonWriter& i64(std::int64_t value);
    JsonWriter& i64(const std::optional<std::int64_t>& value);
    JsonWriter& boolean(bool value);
    JsonWriter& number(double value);
    JsonWriter& number(const std::optional<double>& value);
    JsonWriter& null();
    // Appends text that is already one JSON value.
    JsonWriter& raw(std::string_view json);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();

    std::string out_;
    std::vector<bool> first_;  // one entry per open container: no member written yet
    bool after_key_ = false;
};

// One JSON object whose members are written in ascending byte order of their keys, whatever order they are
// added in. Values are JSON texts; use the helpers below or a nested SortedObject's text().
class SortedObject {
public:
    SortedObject& add(std::string_view key, std::string json_value);
    SortedObject& add_string(std::string_view key, std::string_view text);
    SortedObject& add_string(std::string_view key, const std::string& text) {
        return add_string(key, std::string_view(text));
    }
    SortedObject& add_string(std::string_view key, const char* text) { return add_string(key, std::string_view(text)); }
    SortedObject& add_string(std::string_view key, const std::optional<std::string>& text);
    SortedObject& add_u64(std::string_view key, std::uint64_t value);
    SortedObject& add_u64(std::string_view key, const std::optional<std::uint64_t>& value);
    SortedObject& add_bool(std::string_view key, bool value);
    SortedObject& add_number(std::string_view key, const std::optional<double>& value);
    std::string text() const;

private:
    std::vector<std::pair<std::string, std::string>> members_;
};

}  // namespace quivane::bridge
