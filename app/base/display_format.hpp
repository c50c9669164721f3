// Byte counts and durations as every view and the status bar show them.
#pragma once

#include "app/base/localization.hpp"

#include <QString>
#include <cstdint>

namespace quivane::app {

// Decimal units KB, MB, GB and TB (1 KB = 1000 bytes): the smallest unit whose rounded value stays under 1000,
// KB as a whole number, MB with one decimal, GB and TB with two, trailing zeros and a bare point dropped, a point
// as the decimal separator, no grouping. Rounding is half up. Zero reads "0 KB", as the reports write it, in every
// language; anything under 1 KB reads "1 KB"; values past 999.99 TB stay in TB. The figures and units are the same
// in every language (the language is taken for callers that pass one).
QString formatByteCount(std::uint64_t bytes);
QString formatByteCount(std::uint64_t bytes, Language language);

// "Less than a minute remaining" up to 59 s, then minutes rounded up to 3599 s, then hours rounded up.
QString finderEstimatedTimeRemainingText(std::uint64_t seconds, Language language = interfaceLanguage());

}  // namespace quivane::app
