/*
 * Lays out text with QTextLayout, wrapping at word boundaries or anywhere, to count the lines it
 * takes. A binary search then finds how many characters, kept from both ends around "…", still fit
 * the allowed lines. TwoLineLabel applies this with its contents width on each paint and sizes
 * itself by height for width. It refreshes its tooltip when the text, the font or the size
 * changes.
 */
#include "app/base/ui/two_line_label.hpp"

#include "app/base/ui/elided_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace quivane::app {

namespace {

constexpr int kMaxLines = 2;

QTextOption wrapping() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The start and end of `text` keeping `kept` characters in all, with "…" between.
QString keepEnds(const QString& text, qsizetype kept) {
    // The extra character goes to the start: 5 keeps 3 and 2. A split that would cut a surrogate
    // pair drops that half, so the result may hold one character fewer.
    qsizetype head = (kept + 1) / 2;
    qsizetype tail = kept / 2;
    if (head > 0 && text.at(head - 1).isHighSurrogate()) --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate()) --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

}  // namespace

int wrappedLineCount(const QString& text, const QFont& font, int width) {
    if (text.isEmpty()) return 0;
    QTextLayout layout(text, font);
    layout.setTextOption(wrapping());
    layout.beginLayout();
    int lines = 0;
    // Each line gets the full width, and the loop ends when the text runs out.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QString middleElidedToLines(const QString& text, const QFont& font, int width, int maxLines) {
    if (width <= 0 || wrappedLineCount(text, font, width) <= maxLines) return text;
    // The most characters kept whose shortened text still fits.
    qsizetype low = 0;
    qsizetype high = text.size() - 1;
    // Assumes that keeping fewer characters never takes more lines. With 10 characters the first
    // try keeps (0 + 9 + 1) / 2 = 5; rounding up lets low move when high is low + 1. If nothing
    // fits, the result is "…" alone.
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (wrappedLineCount(keepEnds(text, middle), font, width) <= maxLines) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return keepEnds(text, low);
}

TwoLineLabel::TwoLineLabel(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TwoLineLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    refreshToolTip();
    updateGeometry();
    update();
}

QString TwoLineLabel::shownText() const {
    return middleElidedToLines(text_, font(), contentsRect().width(), kMaxLines);
}

int TwoLineLabel::heightForWidth(int width) const {
    // An empty text still gets one line's height, and a text longer than two lines asks for two,
    // because it is shortened to fit them.
    const int lines = std::clamp(wrappedLineCount(text_, font(), width), 1, kMaxLines);
    return fontMetrics().lineSpacing() * lines + 1;
}

QSize TwoLineLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // The natural width, capped at 60 average characters so that a long path wraps instead of
    // widening the layout.
    const int width = std::min(metrics.horizontalAdvance(text_) + 1, metrics.averageCharWidth() * 60);
    return {width, heightForWidth(width)};
}

QSize TwoLineLabel::minimumSizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.averageCharWidth() * 8, metrics.lineSpacing() + 1};
}

void TwoLineLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    QTextLayout layout(shownText(), font());
    layout.setTextOption(wrapping());
    layout.beginLayout();
    const QRect area = contentsRect();
    qreal y = 0;
    // Lines stack by their own height from the top of the contents; shownText has already kept
    // them to two at this width.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    layout.draw(&painter, area.topLeft());
}

void TwoLineLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        refreshToolTip();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void TwoLineLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshToolTip();
}

void TwoLineLabel::refreshToolTip() {
    // The tooltip holds the whole text only while it is shortened; the accessible name is always
    // the whole text.
    const bool shortened = shownText() != text_;
    setToolTip(shortened ? plainToolTip(text_) : QString());
    setAccessibleName(text_);
}

}  // namespace quivane::app
