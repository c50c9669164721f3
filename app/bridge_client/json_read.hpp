// Checked readers for the JSON the bridge sends back.
//
// The JSON library on its own turns 3.5 or -1 into an integer when asked for one; these readers do not. An integer
// field accepts only a JSON number whose value is a whole number that fits the field's type (3.0 reads as 3, 3.5,
// -1 in an unsigned field and 2^63 in a signed one fail); a Double field any JSON number; a text field only a
// string; a Bool field only true or false. A required field must be present and not null; an optional field that
// is absent or null gives nothing. Keys a record does not read are ignored.
//
// Every fault throws JsonDecodeError naming the key or element and what was found. Callers decode a whole reply
// inside one try block, so the first fault ends the decoding of the whole reply and no partial record escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quivane::app {

using Json = nlohmann::ordered_json;

class JsonDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses exactly one JSON document. A syntax fault or invalid UTF-8 throws JsonDecodeError carrying the library's
// own description.
Json parseJsonDocument(std::string_view bytes);

// Readers of one value; `what` names it in the fault text (for example `key "filesTotal"`).
const Json& objectValue(const Json& value, std::string_view what);
const Json& arrayValue(const Json& value, std::string_view what);
std::string textValue(const Json& value, std::string_view what);
bool boolValue(const Json& value, std::string_view what);
std::int64_t intValue(const Json& value, std::string_view what);
std::uint64_t uint64Value(const Json& value, std::string_view what);
std::uint32_t uint32Value(const Json& value, std::string_view what);
double doubleValue(const Json& value, std::string_view what);

// The value under `key` of `object` (which must be an object), or nullptr when the key is absent or null.
const Json* fieldValue(const Json& object, std::string_view key);
// The value under `key`, which must be present and not null.
const Json& requiredValue(const Json& object, std::string_view key);

std::string requiredText(const Json& object, std::string_view key);
std::optional<std::string> optionalText(const Json& object, std::string_view key);
bool requiredBool(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
std::int64_t requiredInt(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key);
std::uint64_t requiredUInt64(const Json& object, std::string_view key);
std::optional<std::uint64_t> optionalUInt64(const Json& object, std::string_view key);
std::uint32_t requiredUInt32(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
const Json& requiredObject(const Json& object, std::string_view key);

// A list whose every element decodes with `read` (a callable taking `const Json&`); one failing element fails
// the whole list, naming its index.
template <class Read>
auto listValue(const Json& value, std::string_view what, Read read) {
    const Json& array = arrayValue(value, what);
    std::vector<decltype(read(array.front()))> out;
    out.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        try {
            out.push_back(read(array[i]));
        } catch (const JsonDecodeError& e) {
            throw JsonDecodeError("element " + std::to_string(i) + " of " + std::string(what) + ": " + e.what());
        }
    }
    return out;
}

template <class Read>
auto requiredList(const Json& object, std::string_view key, Read read) {
    return listValue(requiredValue(object, key), "key \"" + std::string(key) + "\"", read);
}

// The same list, or nothing when the key is absent or null.
template <class Read>
auto optionalList(const Json& object, std::string_view key, Read read)
    -> std::optional<decltype(requiredList(object, key, read))> {
    if (fieldValue(object, key) == nullptr) return std::nullopt;
    return requiredList(object, key, read);
}

// A nested record under `key`, read with `read` (a callable taking the object); its faults name the key.
template <class Read>
auto requiredRecord(const Json& object, std::string_view key, Read read) {
    const Json& nested = requiredObject(object, key);
    try {
        return read(nested);
    } catch (const JsonDecodeError& e) {
        throw JsonDecodeError("key \"" + std::string(key) + "\": " + e.what());
    }
}

template <class Read>
auto optionalRecord(const Json& object, std::string_view key, Read read) -> std::optional<decltype(read(object))> {
    if (fieldValue(object, key) == nullptr) return std::nullopt;
    return requiredRecord(object, key, read);
}

// A list of texts under `key`, required.
std::vector<std::string> requiredTextList(const Json& object, std::string_view key);

// True when `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace quivane::app
