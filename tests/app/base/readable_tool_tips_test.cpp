// Long tooltips wrapped at a readable width, offscreen.
#include "app/base/ui/readable_tool_tips.hpp"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

// Short texts, and texts already rich, stay as given. A long plain one becomes rich text holding
// the HTML-escaped original, so a character such as & in a path is shown rather than read as
// markup.
TEST(ReadableToolTips, LongPlainTextsWrapAndShortOrRichOnesStayAsTheyAre) {
    EXPECT_EQ(readableToolTip("Destination selected"), "Destination selected");
    const QString rich = "<b>bold</b> " + QString(100, u'x');
    EXPECT_EQ(readableToolTip(rich), rich);
    const QString path = "/media/u/RAID/" + QString(90, u'a') + " & more";
    const QString shown = readableToolTip(path);
    EXPECT_TRUE(Qt::mightBeRichText(shown));
    EXPECT_TRUE(shown.contains(path.toHtmlEscaped()));
}

// The filter is installed on the application so that it sees the tooltip event sent to the widget.
// Qt's tooltip window is found as the visible top-level QTipLabel, polled for up to two seconds.
// Once wrapped, it is less than half as wide as the text on one line and taller than three lines.
TEST(ReadableToolTips, ALongTooltipIsShownWrappedNarrowerThanOneLine) {
    ReadableToolTips wrap;
    qApp->installEventFilter(&wrap);
    QWidget widget;
    widget.resize(200, 40);
    QString words;
    for (int i = 0; i < 60; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    widget.setToolTip(words);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), widget.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&widget, &help);
    QLabel* tip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->inherits("QTipLabel") && top->isVisible()) tip = qobject_cast<QLabel*>(top);
            }
            return tip != nullptr;
        },
        2000));
    const int oneLine = tip->fontMetrics().horizontalAdvance(words);
    EXPECT_TRUE(tip->wordWrap());
    EXPECT_LT(tip->width(), oneLine / 2);
    EXPECT_GT(tip->height(), 3 * tip->fontMetrics().height());
    QToolTip::hideText();
    qApp->removeEventFilter(&wrap);
}

}  // namespace
}  // namespace quivane::app
