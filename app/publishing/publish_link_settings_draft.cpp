/*
 * Turns a link's settings into an editable draft and turns the draft back into a partial update
 * that carries only changed fields. It also builds the localized summary text of a link's state.
 */
#include "app/publishing/publish_link_settings_draft.hpp"

#include "app/base/localization.hpp"

#include <QLocale>
#include <QRegularExpression>

namespace quivane::app {

PublishLinkSettingsDraft PublishLinkSettingsDraft::fromSettings(const PublishLinkSettings& settings,
                                                                const QDateTime& now) {
    PublishLinkSettingsDraft draft;
    draft.original = settings;
    draft.expires = settings.expiresAt.has_value();
    // With no expiry, the date starts at now so an editor has a date to show; expires stays false.
    draft.expiryDate = settings.expiresAt ? QDateTime::fromSecsSinceEpoch(*settings.expiresAt, QTimeZone::utc()) : now;
    draft.allowComments = settings.allowComments;
    return draft;
}

std::expected<PublishLinkSettingsUpdate, ProjectPublishError> PublishLinkSettingsDraft::update(
    const QTimeZone& zone) const {
    PublishLinkSettingsUpdate update;
    // Removing the passphrase wins over a typed one. It is sent as an empty optional only if a
    // passphrase was set, and an empty typed passphrase leaves the field out.
    if (removePassphrase) {
        if (original.hasPassphrase) update.passphrase = std::optional<QString>();
    } else if (!passphrase.isEmpty()) {
        update.passphrase = std::optional<QString>(passphrase);
    }

    if (expires) {
        const QDate chosen = expiryDate.toTimeZone(zone).date();
        // Picking the same calendar day as the stored expiry, in zone, sends no change.
        const bool sameDay =
            original.expiresAt && QDateTime::fromSecsSinceEpoch(*original.expiresAt, zone).date() == chosen;
        if (!sameDay) {
            const QDateTime nextDay = chosen.isValid() ? chosen.addDays(1).startOfDay(zone) : QDateTime();
            if (!nextDay.isValid())
                return std::unexpected(ProjectPublishError::failed(QStringLiteral("invalid_expiry")));
            // Expiry is the last second of the chosen day: if the next day starts at second S, S−1
            // is sent. An invalid date gives invalid_expiry.
            update.expiresAt = std::optional<qint64>(nextDay.toSecsSinceEpoch() - 1);
        }
    } else if (original.expiresAt) {
        update.expiresAt = std::optional<qint64>();
    }

    // Sent only when changed, so an untouched draft produces an empty update.
    if (allowComments != original.allowComments) update.allowComments = allowComments;
    return update;
}

QString mediumDateText(const QDate& date, const QLocale& locale) {
    // Qt has no medium date style: the long format without its weekday and with the month's short name.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Removes the weekday token with any adjacent ASCII or fullwidth comma and spaces; the trim
    // below drops a leftover edge space.
    static const QRegularExpression weekday(QStringLiteral("[,，]?\\s*dddd\\s*[,，]?\\s*"));
    format.replace(weekday, QStringLiteral(" "));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

PublishLinkStateSummary publishLinkState(const PublishLinkSettings& settings, const QTimeZone& zone,
                                         const QLocale& locale) {
    PublishLinkStateSummary summary;
    summary.passphraseSet = settings.hasPassphrase;
    summary.passphrase = localizedText(settings.hasPassphrase ? "Passphrase: set" : "Passphrase: none");
    summary.expiry =
        settings.expiresAt
            ? formatText(localizedText("Expires: %1$@"),
                         {mediumDateText(QDateTime::fromSecsSinceEpoch(*settings.expiresAt, zone).date(), locale)})
            : localizedText("Expires: never");
    return summary;
}

}  // namespace quivane::app
