/*
 * Checks the text by hand first: only an optional sign, digits with an optional fraction, and an
 * optional exponent, making up the whole text. Only then does std::from_chars convert it, and a
 * result beyond a double's range is either dropped or saturated, as the caller chose.
 */
#include "app/reports/report_numbers.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace quivane::app {

std::optional<double> decimalNumber(std::string_view text, OutOfRange outOfRange) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digitsFrom = [&](std::size_t& at) {
        const std::size_t start = at;
        while (at < n && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at - start;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digitsFrom(i);
    if (i < n && text[i] == '.') {
        ++i;
        mantissa += digitsFrom(i);
    }
    // At least one digit is needed around the point: "." and "-" fail, while ".5" and "5." pass.
    if (mantissa == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digitsFrom(i) == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    std::string_view number = text;
    // from_chars accepts a leading "-" but not "+".
    if (number.front() == '+') number.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range && outOfRange == OutOfRange::saturated) {
        // from_chars leaves the value alone on overflow or underflow; the number is still a number.
        const bool negative = number.front() == '-';
        const auto e = number.find_first_of("eE");
        // The scan left a sign or digit after the e, so e + 1 is in range. "1e-400" gives 0.0 and
        // "-1e400" gives minus infinity.
        const bool tiny = e != std::string_view::npos && number[e + 1] == '-';
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace quivane::app
