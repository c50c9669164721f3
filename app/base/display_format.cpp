#include "app/base/display_format.hpp"

#include <algorithm>
#include <limits>

namespace quivane::app {

namespace {

// bytes / divisor rounded half up; never overflows since the remainder is below the divisor.
std::uint64_t roundedQuotient(std::uint64_t bytes, std::uint64_t divisor) {
    const std::uint64_t remainder = bytes % divisor;
    return bytes / divisor + (remainder >= divisor - remainder ? 1 : 0);
}

// `scaled` holds the value times 10^decimals.
QString withDecimals(std::uint64_t scaled, int decimals, const char* unit) {
    std::uint64_t power = 1;
    for (int i = 0; i < decimals; ++i)
        power *= 10;
    QString text = QString::number(scaled / power);
    QString fraction = QString::number(scaled % power).rightJustified(decimals, u'0');
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    if (!fraction.isEmpty()) text += u'.' + fraction;
    return text + u' ' + QLatin1String(unit);
}

// Seconds over a unit, rounded up.
std::uint64_t roundedUp(std::uint64_t seconds, std::uint64_t unit) { return seconds / unit + (seconds % unit != 0); }

}  // namespace

QString formatByteCount(std::uint64_t bytes) { return formatByteCount(bytes, interfaceLanguage()); }

QString formatByteCount(std::uint64_t bytes, Language) {
    // Zero reads as the reports write it, in every place and language.
    if (bytes == 0) return QStringLiteral("0 KB");
    const std::uint64_t kilobytes = std::max<std::uint64_t>(roundedQuotient(bytes, 1'000), 1);
    if (kilobytes < 1'000) return withDecimals(kilobytes, 0, "KB");
    const std::uint64_t megabyteTenths = roundedQuotient(bytes, 100'000);
    if (megabyteTenths < 10'000) return withDecimals(megabyteTenths, 1, "MB");
    const std::uint64_t gigabyteHundredths = roundedQuotient(bytes, 10'000'000);
    if (gigabyteHundredths < 100'000) return withDecimals(gigabyteHundredths, 2, "GB");
    return withDecimals(roundedQuotient(bytes, 10'000'000'000), 2, "TB");
}

QString finderEstimatedTimeRemainingText(std::uint64_t seconds, Language language) {
    if (seconds <= 59) return localizedText("Less than a minute remaining", language);
    if (seconds <= 3599) {
        return localizedCount("About %1$lld minutes remaining", static_cast<qint64>(roundedUp(seconds, 60)), language);
    }
    // Beyond any real estimate the count saturates rather than wrapping.
    const std::uint64_t hours = roundedUp(seconds, 3600);
    return localizedCount("About %1$lld hours remaining",
                          static_cast<qint64>(std::min<std::uint64_t>(hours, std::numeric_limits<qint64>::max())),
                          language);
}

}  // namespace quivane::app
