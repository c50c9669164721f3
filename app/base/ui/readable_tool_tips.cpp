/*
 * Wraps long plain tooltips: readableToolTip turns a long plain text into rich text that wraps,
 * and the filter, seeing each tool-tip event, shows that form in place of Qt's own.
 */
#include "app/base/ui/readable_tool_tips.hpp"

#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace quivane::app {

QString readableToolTip(const QString& text) {
    if (text.size() <= kToolTipWrapLength || Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// Returns true only when it showed the wrapped form itself, so Qt does not also show the one-line
// text; an empty, short or rich tooltip passes through.
bool ReadableToolTips::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    const QString text = widget->toolTip();
    const QString shown = readableToolTip(text);
    if (shown == text) return false;  // Qt shows it as it is
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), shown, widget, QRect(), widget->toolTipDuration());
    return true;
}

}  // namespace quivane::app
