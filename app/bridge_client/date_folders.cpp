/*
 * Turns the user's date-folder settings into pattern parts and what is derived from them.
 * dateFolderPatternParts picks the pattern text (a preset's own text, or the custom text for
 * "custom") and passes it to parseDateFolderPattern, one left-to-right scan that stops at the
 * first fault. The validation message, the organization record and the sample folder names all go
 * through that one call, so they accept and refuse the same settings.
 */
#include "app/bridge_client/date_folders.hpp"

#include <algorithm>

#include "app/base/localization.hpp"

namespace quivane::app {

namespace {

// Each text is both the fault's messageKey and the key dateFolderValidationMessage looks up, so
// editing a text changes the key its translation is found under.
constexpr const char* kEmpty = "Date format cannot be empty.";
constexpr const char* kCharacters = "Only YYYY, YY, MM, DD and separators - _ . / are allowed.";
constexpr const char* kSeparatorPlace = "Date format separators must appear between tokens.";
constexpr const char* kSeparatorEnd = "Date format cannot start or end with a separator.";
constexpr const char* kTokenCount = "Date format must contain exactly one year token, one MM token, and one DD token.";
constexpr const char* kUnsupportedPreset = "Unsupported date folder preset.";
constexpr const char* kEmptySegment = "date folder format produced an empty path segment";

std::unexpected<DateFolderFormatError> fault(const char* message) {
    return std::unexpected(DateFolderFormatError{message});
}

// The six ASCII whitespace characters, as std::isspace sees them in the C locale, without a locale
// lookup.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::expected<std::vector<DateFolderPatternPart>, DateFolderFormatError> parseDateFolderPattern(
    std::string_view pattern) {
    if (pattern.empty()) return fault(kEmpty);
    std::vector<DateFolderPatternPart> parts;
    int years = 0;
    int months = 0;
    int days = 0;
    // Starting true makes a leading separator fail the separator test as kSeparatorPlace; the same
    // flag then catches two separators in a row, and a trailing one after the loop.
    bool afterSeparator = true;  // the start of the pattern counts as a separator
    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::string_view rest = pattern.substr(i);
        // YYYY is tried before YY so "YYYYMMDD" reads Year4, Month, Day; the other order would
        // read two YY tokens and fail the token count.
        if (rest.starts_with("YYYY")) {
            parts.emplace_back(date_part::Year4{});
            ++years;
            i += 4;
        } else if (rest.starts_with("YY")) {
            parts.emplace_back(date_part::Year2{});
            ++years;
            i += 2;
        } else if (rest.starts_with("MM")) {
            parts.emplace_back(date_part::Month{});
            ++months;
            i += 2;
        } else if (rest.starts_with("DD")) {
            parts.emplace_back(date_part::Day{});
            ++days;
            i += 2;
        } else {
            const char c = rest.front();
            // The character test comes first, so a lowercase or unknown character gives
            // kCharacters even where a separator would also be misplaced; "yyyy-MM-DD" fails at
            // its first y.
            if (c != '-' && c != '_' && c != '.' && c != '/') return fault(kCharacters);
            if (afterSeparator) return fault(kSeparatorPlace);
            parts.emplace_back(date_part::Separator{c});
            afterSeparator = true;
            ++i;
            continue;
        }
        afterSeparator = false;
    }
    if (afterSeparator) return fault(kSeparatorEnd);
    // Counted only after the scan: "YYYY-MM" passes every step and fails here with days 0, and
    // "YYYYYY-MM-DD" (YYYY then YY) with years 2.
    if (years != 1 || months != 1 || days != 1) return fault(kTokenCount);
    return parts;
}

std::expected<std::vector<DateFolderPatternPart>, DateFolderFormatError> dateFolderPatternParts(
    std::string_view selectedFormatPreset, std::string_view customFormat) {
    // Only the selector is trimmed; the custom text reaches the parser as typed, so a custom "
    // YYYY-MM-DD" fails with kCharacters on its blank.
    const std::string_view selector = trimmed(selectedFormatPreset);
    if (selector == dateFolderCustomSelector) return parseDateFolderPattern(customFormat);
    if (std::ranges::find(dateFolderFormatPresets, selector) != dateFolderFormatPresets.end()) {
        return parseDateFolderPattern(selector);
    }
    return fault(kUnsupportedPreset);
}

std::optional<std::string> dateFolderValidationMessage(std::string_view selectedFormatPreset,
                                                       std::string_view customFormat) {
    const auto parts = dateFolderPatternParts(selectedFormatPreset, customFormat);
    if (parts) return std::nullopt;
    return localizedText(parts.error().messageKey).toStdString();
}

std::optional<DateFolderOrganization> validatedDateFolderOrganization(bool enabled,
                                                                      std::string_view selectedFormatPreset,
                                                                      std::string_view customFormat) {
    // A disabled setting skips validation, so invalid text never stops a disabled organization
    // from being returned.
    if (!enabled) return DateFolderOrganization{false, "YYYY-MM-DD", "YYYY-MM-DD"};
    const std::string_view selector = trimmed(selectedFormatPreset);
    if (dateFolderValidationMessage(selector, customFormat)) return std::nullopt;
    return DateFolderOrganization{true, std::string(selector),
                                  selector == dateFolderCustomSelector ? std::string(customFormat) : std::string()};
}

std::expected<std::vector<std::string>, DateFolderFormatError> dateFolderRenderedSegments(
    std::string_view selectedFormatPreset, std::string_view customFormat) {
    const auto parts = dateFolderPatternParts(selectedFormatPreset, customFormat);
    if (!parts) return std::unexpected(parts.error());
    // One empty segment to start, and each '/' opens the next: "YYYY/MM/DD" gives "2026", "06",
    // "20", while "YYYY_MM_DD" gives the single "2026_06_20".
    std::vector<std::string> segments(1);
    for (const auto& part : *parts) {
        if (std::holds_alternative<date_part::Year4>(part)) {
            segments.back() += "2026";
        } else if (std::holds_alternative<date_part::Year2>(part)) {
            segments.back() += "26";
        } else if (std::holds_alternative<date_part::Month>(part)) {
            segments.back() += "06";
        } else if (std::holds_alternative<date_part::Day>(part)) {
            segments.back() += "20";
        } else if (const auto* sep = std::get_if<date_part::Separator>(&part); sep->character == '/') {
            segments.emplace_back();
        } else {
            segments.back() += sep->character;
        }
    }
    if (std::ranges::any_of(segments, [](const std::string& s) { return s.empty(); })) return fault(kEmptySegment);
    return segments;
}

}  // namespace quivane::app
