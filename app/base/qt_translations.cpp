/*
 * Installs Qt's own shipped translations (qtbase) for the interface language into an application,
 * so texts Qt draws itself follow that language.
 */
#include "app/base/qt_translations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace quivane::app {

bool installQtTranslations(QCoreApplication& application, Language language, const QString& folder) {
    if (language == Language::English) return false;
    const QLocale locale = interfaceLocale(language);
    // Reads from the library's installed translations folder unless a folder is given.
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // The translator lives as long as the application that uses it.
    auto* translator = new QTranslator(&application);
    // Searches `from` for qtbase_ followed by the locale's language names and ".qm"; a translator
    // that failed to load is deleted, not left parented.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), from)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace quivane::app
