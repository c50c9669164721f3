// A label of at most two lines: the text wraps at word boundaries (anywhere inside a word too long for a line, as a
// path is), and a text that would take more lines is shortened in the middle ("…") until two lines hold it, so both
// ends of a path or a name stay readable. Drawn as plain text in the palette's text colour; the whole text is its
// tooltip while shortened.
#pragma once

#include <QFont>
#include <QWidget>

namespace quivane::app {

// `text` as laid out `width` pixels wide in `font` on at most `maxLines` lines: the text itself when it fits, else
// its start, "…" and its end, as long as fits (never splitting a surrogate pair). A width of 0 or less gives the
// text unchanged.
QString middleElidedToLines(const QString& text, const QFont& font, int width, int maxLines);

// The number of lines `text` takes `width` pixels wide in `font` (0 for an empty text).
int wrappedLineCount(const QString& text, const QFont& font, int width);

class TwoLineLabel final : public QWidget {
    Q_OBJECT

public:
    explicit TwoLineLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The text as drawn at the current width.
    QString shownText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshToolTip();

    QString text_;
};

}  // namespace quivane::app
