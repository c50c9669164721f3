// Qt's own texts in the interface language, from the translations Qt ships.
#include "app/base/qt_translations.hpp"

#include <QCoreApplication>
#include <QTranslator>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

// Removes what the test installed, so the rest of the run speaks English.
struct RemoveTranslators {
    // Removes and deletes each QTranslator that is a direct child of the application object, so
    // Chinese texts installed by one test do not reach tests that expect English.
    ~RemoveTranslators() {
        for (QTranslator* translator : qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly)) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

// The first check shows Qt starts untranslated. The English call installs nothing and returns
// false. The Chinese install must succeed and turn both QFileDialog and QPlatformTheme texts away
// from their English source, without leaving them empty.
TEST(QtTranslations, TraditionalChineseTranslatesQtsOwnDialogTexts) {
    RemoveTranslators cleanup;
    ASSERT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    EXPECT_FALSE(installQtTranslations(*qApp, Language::English));
    ASSERT_TRUE(installQtTranslations(*qApp, Language::TraditionalChinese))
        << "qtbase_zh_TW.qm missing: scripts/setup.sh installs qt6-translations-l10n";
    for (const auto& [context, text] : {std::pair{"QFileDialog", "Look in:"}, std::pair{"QFileDialog", "Directory:"},
                                        std::pair{"QPlatformTheme", "Cancel"}}) {
        const QString translated = QCoreApplication::translate(context, text);
        EXPECT_NE(translated, QString::fromUtf8(text)) << context << " " << text;
        EXPECT_FALSE(translated.isEmpty());
    }
}

// Given a folder without the translation file, the install returns false, and Qt texts stay in
// English.
TEST(QtTranslations, AFolderWithoutTheFileLeavesQtInEnglish) {
    RemoveTranslators cleanup;
    EXPECT_FALSE(installQtTranslations(*qApp, Language::TraditionalChinese, QStringLiteral("/nonexistent/folder")));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
}

}  // namespace
}  // namespace quivane::app
