// The two-line label: a text that fits is drawn whole; a longer one keeps its start and its end around "…" in
// exactly two lines, also a path without spaces; its height is that of the lines it draws.
#include "app/base/fonts.hpp"
#include "app/base/ui/two_line_label.hpp"

#include <QFontMetrics>
#include <QTest>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

TEST(TwoLineLabel, LongTextsKeepBothEndsInTwoLines) {
    const QFont font = interfaceFont(13);
    const int width = 260;
    const QString shortText = QStringLiteral("Backup - /media/alex/Backup");
    EXPECT_EQ(middleElidedToLines(shortText, font, width, 2), shortText);
    EXPECT_EQ(middleElidedToLines(shortText, font, 0, 2), shortText);

    const QString path =
        QStringLiteral("/media/alex/") + QString(200, u'x') + QStringLiteral("/2026-06-20/Cam A/ZZ_0001.ARW");
    const QString words = QStringLiteral("Backup Drive - ") +
                          QString(40, u'y').append(QStringLiteral(" word")).repeated(6) + QStringLiteral(" the end");
    for (const QString& text : {path, words, QString(300, QChar(0x8CC7))}) {
        SCOPED_TRACE(text.left(20).toStdString());
        ASSERT_GT(wrappedLineCount(text, font, width), 2);
        const QString shown = middleElidedToLines(text, font, width, 2);
        EXPECT_EQ(wrappedLineCount(shown, font, width), 2) << shown.toStdString();
        const qsizetype cut = shown.indexOf(QChar(0x2026));
        ASSERT_GT(cut, 0) << shown.toStdString();
        EXPECT_TRUE(text.startsWith(shown.left(cut)));
        EXPECT_TRUE(text.endsWith(shown.mid(cut + 1)));
        // As much as fits: one more character each side would need a third line.
        EXPECT_GT(shown.size(), text.size() / 8);
    }
}

TEST(TwoLineLabel, ItsHeightIsThatOfTheLinesItDraws) {
    QWidget window;
    auto* label = new TwoLineLabel(&window);
    label->setFont(interfaceFont(13));
    label->setGeometry(0, 0, 200, 60);
    window.resize(220, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int line = QFontMetrics(label->font()).lineSpacing();
    label->setText(QStringLiteral("short"));
    EXPECT_EQ(label->heightForWidth(200), line + 1);
    EXPECT_EQ(label->shownText(), QStringLiteral("short"));
    EXPECT_TRUE(label->toolTip().isEmpty());
    const QString longPath = QStringLiteral("/media/alex/") + QString(300, u'z') + QStringLiteral("/A.ARW");
    label->setText(longPath);
    EXPECT_EQ(label->heightForWidth(200), 2 * line + 1);
    EXPECT_NE(label->shownText(), longPath);
    EXPECT_EQ(label->toolTip(), longPath) << "the whole text while shortened";
    EXPECT_EQ(label->text(), longPath);
}

}  // namespace
}  // namespace quivane::app
