// Numbers read from the text that ExifTool, MediaInfo and camera metadata give the reports.
#pragma once

#include <optional>
#include <string_view>

namespace quivane::app {

// What a number beyond a double's range reads as.
enum class OutOfRange {
    absent,     // not a number
    saturated,  // infinity of its sign, or a zero of its sign when it is too small
};

// Ordinary decimal notation: an optional sign, digits with an optional fraction, an optional exponent. The whole
// text must be the number; words such as "inf" and "nan" are not numbers here.
std::optional<double> decimalNumber(std::string_view text, OutOfRange outOfRange);

}  // namespace quivane::app
