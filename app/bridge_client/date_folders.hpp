// Shoot-date folder patterns: whether the user's settings are valid, the message when they are not, the record
// that goes into preview and start requests, and the folder names of a sample date for the settings preview.
//
// Pattern language: the tokens "YYYY", "YY", "MM" and "DD" (capitals only) and the separators "-", "_", "." and
// "/" ("/" starts a new folder level). A valid pattern holds exactly one year token, one "MM" and one "DD", and
// every separator stands between two tokens. The six presets are fixed; the selector "custom" uses the custom
// pattern, which is never trimmed (a leading blank is a fault).
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/bridge_client/requests.hpp"

namespace quivane::app {

inline constexpr std::array<std::string_view, 6> dateFolderFormatPresets = {"YYYY-MM-DD", "YYYYMMDD",   "MM-DD-YYYY",
                                                                            "DD-MM-YYYY", "YYYY/MM/DD", "YYYY_MM_DD"};
inline constexpr std::string_view dateFolderCustomSelector = "custom";

namespace date_part {
struct Separator {
    char character;
    bool operator==(const Separator&) const = default;
};
struct Year4 {
    bool operator==(const Year4&) const = default;
};
struct Year2 {
    bool operator==(const Year2&) const = default;
};
struct Month {
    bool operator==(const Month&) const = default;
};
struct Day {
    bool operator==(const Day&) const = default;
};
}  // namespace date_part

using DateFolderPatternPart =
    std::variant<date_part::Separator, date_part::Year4, date_part::Year2, date_part::Month, date_part::Day>;

// A fault of a pattern. messageKey is the English message, which is also its translation key.
struct DateFolderFormatError {
    std::string messageKey;
    bool operator==(const DateFolderFormatError&) const = default;
};

// The parts of a pattern, scanned from the start; the first fault met decides the message.
std::expected<std::vector<DateFolderPatternPart>, DateFolderFormatError> parseDateFolderPattern(
    std::string_view pattern);

// The parts of the selected pattern: the trimmed selector names a preset, or "custom" for the untrimmed custom
// pattern; anything else is "Unsupported date folder preset.".
std::expected<std::vector<DateFolderPatternPart>, DateFolderFormatError> dateFolderPatternParts(
    std::string_view selectedFormatPreset, std::string_view customFormat);

// Nothing when the settings are valid, else the message in the interface language (the English message is the
// text lookup's key; without a translation it is shown as it is).
std::optional<std::string> dateFolderValidationMessage(std::string_view selectedFormatPreset,
                                                       std::string_view customFormat);

// Disabled: enabled false with "YYYY-MM-DD" as preset and custom pattern, whatever was given. Enabled and valid:
// the trimmed selector, and the custom pattern as typed for "custom", else empty. Enabled and invalid: nothing.
std::optional<DateFolderOrganization> validatedDateFolderOrganization(bool enabled,
                                                                      std::string_view selectedFormatPreset,
                                                                      std::string_view customFormat);

// The folder names of 20 June 2026 under the selected pattern, one per folder level.
std::expected<std::vector<std::string>, DateFolderFormatError> dateFolderRenderedSegments(
    std::string_view selectedFormatPreset, std::string_view customFormat);

}  // namespace quivane::app
