#include "app/base/ui/elided_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <optional>

namespace quivane::app {

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void ElidedLabel::setWholePrefixLength(qsizetype length) {
    if (wholePrefix_ == length) return;
    wholePrefix_ = length;
    update();
}

void ElidedLabel::setWholeTail(const QString& tail) {
    if (tail == wholeTail_) return;
    wholeTail_ = tail;
    updateGeometry();
    update();
}

void ElidedLabel::setWholeSuffixLength(qsizetype length) {
    if (length == wholeSuffix_) return;
    wholeSuffix_ = length;
    update();
}

void ElidedLabel::setShorterText(const QString& text) {
    if (text == shorter_) return;
    shorter_ = text;
    updateGeometry();
    update();
}

void ElidedLabel::setMaximumLines(int lines) {
    lines = std::max(lines, 1);
    if (maximumLines_ == lines) return;
    maximumLines_ = lines;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(lines > 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

namespace {

// The lines `text` takes `width` wide, at most `maximum`, laid out as `laidOut` (the text itself, or the text with
// some spaces made unbreakable, of the same length), the last one shortened with `mode` where the rest does not
// fit; `shortened` says whether it had to be.
QStringList wrappedLines(const QString& text, const QString& laidOut, const QFont& font, int width, int maximum,
                         Qt::TextElideMode mode, bool& shortened) {
    const QFontMetrics metrics(font);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    shortened = false;
    layout.beginLayout();
    for (int i = 0; i < maximum - 1; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    QTextLine last = layout.createLine();
    if (last.isValid()) {
        last.setLineWidth(width);
        const QString rest = text.mid(last.textStart()).trimmed();
        const QString shown = metrics.elidedText(rest, mode, width);
        shortened = shown != rest;
        lines << shown;
    }
    layout.endLayout();
    lines.removeAll(QString());
    if (lines.isEmpty()) lines << QString();
    return lines;
}

// The lines of a text in `parts` joined by `join`, each line as many whole parts as fit `width` (a line that goes on
// ends with the join's dot); nothing when a part does not fit a line or the parts need more than `maximum` lines.
// Measured rather than left to the line breaker, which breaks between any two ideographs.
std::optional<QStringList> wholePartLines(const QStringList& parts, const QString& join, const QFontMetrics& metrics,
                                          int width, int maximum) {
    const QString goesOn = join.trimmed().prepend(u' ');
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (metrics.horizontalAdvance(part) > width) return std::nullopt;
        // A part that is not the last leaves room for the dot that says the line goes on.
        const QString end = i + 1 < parts.size() ? goesOn : QString();
        if (line.isEmpty()) {
            line = part;
        } else if (metrics.horizontalAdvance(line + join + part + end) <= width) {
            line += join + part;
        } else {
            if (metrics.horizontalAdvance(line + goesOn) > width) return std::nullopt;
            lines << line + goesOn;
            line = part;
        }
    }
    lines << line;
    if (lines.size() > maximum) return std::nullopt;
    return lines;
}

}  // namespace

QStringList ElidedLabel::linesOf(const QString& text, int width, bool& whole) const {
    const QFontMetrics metrics = fontMetrics();
    whole = metrics.horizontalAdvance(text) <= width;
    if (maximumLines_ <= 1 || whole) return {singleLine(text, width)};
    bool shortened = false;
    // A text in parts joined by " · " breaks between its parts: each part that fits a line is laid out with its
    // spaces unbreakable, so a count does not end one line with its words on the next; unless only breaking
    // within a part lets the whole text be read.
    static const QString kJoin = QStringLiteral(" \u00b7 ");
    if (text.contains(kJoin)) {
        QStringList parts = text.split(kJoin);
        if (!wholeTail_.isEmpty() && text.endsWith(kJoin + wholeTail_)) {
            parts.erase(parts.end() - (wholeTail_.count(kJoin) + 1), parts.end());
            parts << wholeTail_;
        }
        if (auto lines = wholePartLines(parts, kJoin, metrics, width, maximumLines_)) {
            whole = true;
            return *lines;
        }
        QString laidOut = text;
        for (qsizetype start = 0; start <= laidOut.size();) {
            qsizetype end = laidOut.indexOf(kJoin, start);
            if (end < 0) end = laidOut.size();
            if (metrics.horizontalAdvance(text.mid(start, end - start)) <= width) {
                for (qsizetype i = start; i < end; ++i) {
                    if (laidOut[i] == u' ') laidOut[i] = QChar(0x00a0);
                }
            }
            start = end + kJoin.size();
        }
        QStringList byParts = wrappedLines(text, laidOut, font(), width, maximumLines_, mode_, shortened);
        if (!shortened) return byParts;
        bool freeShortened = false;
        QStringList free = wrappedLines(text, text, font(), width, maximumLines_, mode_, freeShortened);
        return freeShortened ? byParts : free;
    }
    QStringList lines = wrappedLines(text, text, font(), width, maximumLines_, mode_, shortened);
    whole = !shortened;
    return lines;
}

const QString& ElidedLabel::textAt(int width) const {
    if (shorter_.isEmpty()) return text_;
    bool whole = false;
    (void)linesOf(text_, width, whole);
    return whole ? text_ : shorter_;
}

QStringList ElidedLabel::shownLines(int width) const {
    bool whole = false;
    return linesOf(textAt(width), width, whole);
}

int ElidedLabel::heightForWidth(int width) const {
    return std::max(static_cast<int>(shownLines(width).size()) * fontMetrics().height(), minimumHeight());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    // The lines the text takes follow the width: the layout asks again.
    if (maximumLines_ > 1) updateGeometry();
    QWidget::resizeEvent(event);
}

QString ElidedLabel::shownText() const {
    if (maximumLines_ > 1) return shownLines(width()).join(u'\n');
    return singleLine(textAt(width()), width());
}

QString ElidedLabel::singleLine(const QString& text, int width) const {
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(text) <= width) return text;
    if (wholePrefix_ > 0 && wholePrefix_ < text.size()) {
        const QString prefix = text.left(wholePrefix_);
        const int rest = width - metrics.horizontalAdvance(prefix);
        // Room for more than the ellipsis after the prefix: only the tail is shortened.
        if (rest > metrics.horizontalAdvance(QStringLiteral("\u2026W"))) {
            return prefix + metrics.elidedText(text.mid(wholePrefix_), mode_, rest);
        }
    }
    return elidedKeepingTail(text, wholeSuffix_, metrics, width, mode_);
}

QString elidedKeepingTail(const QString& text, qsizetype tailLength, const QFontMetrics& metrics, int width,
                          Qt::TextElideMode mode) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    if (tailLength > 0 && tailLength < text.size()) {
        const QString tail = text.right(tailLength);
        const int rest = width - metrics.horizontalAdvance(tail);
        if (rest > metrics.horizontalAdvance(QStringLiteral("\u2026W"))) {
            return metrics.elidedText(text.left(text.size() - tailLength), mode, rest) + tail;
        }
    }
    return metrics.elidedText(text, mode, width);
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    if (maximumLines_ > 1) {
        const QStringList lines = shownLines(width());
        const int lineHeight = fontMetrics().height();
        const int top = (height() - lineHeight * static_cast<int>(lines.size())) / 2;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRect band(0, top + lineHeight * static_cast<int>(i), width(), lineHeight);
            painter.drawText(band, static_cast<int>(alignment_ | Qt::TextSingleLine), lines[i]);
        }
        return;
    }
    painter.drawText(rect(), static_cast<int>(alignment_ | Qt::TextSingleLine), shownText());
}

void ElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace quivane::app
