// The editable copy of a link's settings in the "Manage Link…" sheet, and the smallest change it asks for.
//
// update() decides each key on its own, always against the settings as loaded:
//   passphrase   "Remove passphrase" on: null when the link has one, else left out (typed text ignored); off: the typed
//                text exactly as typed when not empty (spaces count), else left out
//   expiresAt    on, on the same day (in `zone`) as the stored expiry: left out, the stored instant stays; on
//   otherwise:
//                the last second of the chosen day in `zone` (the next day's start minus one second), failed
//                ("invalid_expiry") when that day has no start; off: null when the link expires, else left out
//   allowComments the new value when it differs, else left out
// Nothing changed gives an update with every key left out ("{}").
#pragma once

#include "app/publishing/publish_protocol.hpp"

#include <QDateTime>
#include <QTimeZone>

#include <expected>

namespace quivane::app {

struct PublishLinkSettingsDraft {
    PublishLinkSettings original;
    QString passphrase;  // never stored or logged; cleared when the sheet closes
    bool removePassphrase = false;
    bool expires = false;
    QDateTime expiryDate;  // any instant of the chosen day
    bool allowComments = false;

    // The draft of freshly loaded settings: no passphrase typed, the stored expiry (or `now`) as the chosen day.
    static PublishLinkSettingsDraft fromSettings(const PublishLinkSettings& settings, const QDateTime& now);

    std::expected<PublishLinkSettingsUpdate, ProjectPublishError> update(const QTimeZone& zone) const;
};

// The one-line summary of loaded settings: "Passphrase: set" or "Passphrase: none", then "Expires: never" or
// "Expires: <date>" (the locale's date with a short month name, in `zone`).
struct PublishLinkStateSummary {
    QString passphrase;
    bool passphraseSet = false;
    QString expiry;
};
PublishLinkStateSummary publishLinkState(const PublishLinkSettings& settings, const QTimeZone& zone,
                                         const QLocale& locale);

// The locale's date with a short month name ("Mar 12, 2026" in American English).
QString mediumDateText(const QDate& date, const QLocale& locale);

}  // namespace quivane::app
