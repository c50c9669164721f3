// Qt's own texts (the file dialog's "Look in:", "Cancel" and the like) in the interface language, from the
// translations Qt ships (on Debian, the qt6-translations-l10n package).
#pragma once

#include "app/base/localization.hpp"

#include <QString>

class QCoreApplication;

namespace quivane::app {

// Loads Qt's translations of `language` into `application` (nothing for English, which Qt's texts already are).
// Returns whether a translation was installed; a missing translation file leaves Qt's texts in English.
// `folder` is where the ".qm" files are; empty means Qt's own translations folder.
bool installQtTranslations(QCoreApplication& application, Language language, const QString& folder = QString());

}  // namespace quivane::app
