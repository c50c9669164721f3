// Strict reading of JSON requests into records.
//
// A request is exactly one JSON value, with only space, tab, line feed and carriage return around it. Records are
// read key by key: keys are compared exactly, a key the record does not have is skipped with its value (which must
// still be well-formed JSON), a repeated known key, a value of the wrong type or a missing required key ends the
// reading with a fault. Every fault reads "<description> at line L column C", where L counts from 1 and C is the
// number of bytes of that line read when the fault was found (0 before the first).
//
// Nesting is capped at 128 levels so that a request cannot drive the reader into unbounded work on its stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/src/errors.hpp"

namespace quivane::bridge {

// Thrown inside the reader only; decode() turns it into an "invalid_json" BridgeError.
struct DecodeFault {
    std::string message;  // with " at line L column C"
};

class JsonReader {
public:
    static constexpr int kMaxDepth = 128;

    explicit JsonReader(std::string_view bytes) : bytes_(bytes) {}

    // Typed values. Each reports "invalid type: <found>, expected <what>" for a value of another JSON type.
    std::string read_string();                          // expected "a string"
    std::optional<std::string> read_optional_string();  // null gives no value
    bool read_bool();                                   // expected "a boolean"; null is refused
    std::uint64_t read_u64();                           // expected "u64"
    std::optional<std::uint64_t> read_optional_u64();
    std::vector<std::string> read_string_array();  // expected "a sequence", elements "a string"
    // Consumes a null and returns true when the next value is null; otherwise consumes nothing.
    bool take_null();

    // Record framing, used by read_record below.
    void begin_record(std::string_view record_name);  // '{' or "invalid type: ..., expected struct <name>"
    // Reads the next key of the open record into `key` and returns true, or consumes '}' and returns false.
    bool next_key(bool& first, std::string& key);
    void expect_colon();
    void end_record() { --depth_; }
    // Arrays: begin_array() then, per element, next_element(first) until it returns false.
    void begin_array(std::string_view expected);
    bool next_element(bool& first);

    void skip_value();
    // Only white space may follow the top-level value.
    void finish();

    [[noreturn]] void fail(std::string_view description) const;       // at the bytes read so far
    [[noreturn]] void fail_peek(std::string_view description) const;  // also counting the next byte

private:
    int peek_byte();  // next byte after white space, or -1 at the end
    void skip_ws();
    void enter();
    [[noreturn]] void invalid_type(std::string_view expected);
    void read_string_body(std::string* out);   // after the opening quote; out may be null to only check
    void read_literal(std::string_view rest);  // the letters after the first of true, false, null
    struct Number {
        enum Kind { Unsigned, Negative, Float } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double d = 0;
    };
    Number read_number();
    void skip_digits();

    std::string_view bytes_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// How a record key behaves when it is absent.
enum class Presence { Required, Optional, DefaultTrue, DefaultFalse };

template <class T>
struct FieldSpec {
    std::string_view key;
    Presence presence;
    void (*read)(JsonReader&, T&);
};

// Reads one record: its keys in any order, unknown keys skipped, the first missing required key (in `fields`
// order) reported as "missing field `<key>`". Fields that default keep T's own initial values.
template <class T, std::size_t N>
T read_record(JsonReader& r, std::string_view record_name, const std::array<FieldSpec<T>, N>& fields) {
    static_assert(N <= 64);
    T out{};
    std::uint64_t seen = 0;
    r.begin_record(record_name);
    bool first = true;
    std::string key;
    while (r.next_key(first, key)) {
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].key == key) {
                index = i;
                break;
            }
        }
        if (index == N) {
            r.expect_colon();
            r.skip_value();
            continue;
        }
        if (seen & (std::uint64_t{1} << index)) r.fail("duplicate field `" + key + "`");
        seen |= std::uint64_t{1} << index;
        r.expect_colon();
        fields[index].read(r, out);
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].presence == Presence::Required && !(seen & (std::uint64_t{1} << i))) {
            r.fail("missing field `" + std::string(fields[i].key) + "`");
        }
    }
    r.end_record();
    return out;
}

// Reads a whole request with `read` (a callable taking the reader and returning the record) and checks that
// nothing but white space follows it.
template <class F>
auto decode(std::string_view bytes, F read) -> std::expected<decltype(read(std::declval<JsonReader&>())), BridgeError> {
    try {
        JsonReader r(bytes);
        auto value = read(r);
        r.finish();
        return value;
    } catch (const DecodeFault& fault) {
        return std::unexpected(BridgeError::invalid_json(fault.message));
    }
}

}  // namespace quivane::bridge
