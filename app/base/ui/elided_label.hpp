// A label of one line (or of a few, setMaximumLines) that shortens its text to its width (in the middle or at the
// tail), recomputed on every resize. The text is drawn as plain text: names and paths from cards are never
// interpreted.
#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QWidget>

namespace quivane::app {

// A tooltip that shows `text` as it is: a text Qt would take for markup is escaped first.
QString plainToolTip(const QString& text);

// `text` shortened to `width` with `mode`, its last `tailLength` characters kept whole while more than an ellipsis
// fits before them (a count, a negation: only what comes before gives way); the text whole when it fits.
QString elidedKeepingTail(const QString& text, qsizetype tailLength, const QFontMetrics& metrics, int width,
                          Qt::TextElideMode mode);

class ElidedLabel final : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    // Each setter repaints only when the value changes.
    void setText(const QString& text);
    void setColor(const QColor& color);
    void setAlignment(Qt::Alignment alignment);
    // The first `length` characters are drawn whole while they fit and only the rest is shortened: a line that ends
    // in a file name keeps its figures and words and gives up part of the name. 0 shortens the whole text.
    void setWholePrefixLength(qsizetype length);
    // The last `length` characters are drawn whole while they fit and only what comes before them is shortened: a
    // name followed by what is said of it (" · not connected") gives up part of the name, never the words. 0 shortens
    // the whole text.
    void setWholeSuffixLength(qsizetype length);
    // A text that ends in " · " and `tail` keeps `tail` on one line where the text breaks between its parts, though
    // it holds " · " itself: a phrase and its count ("Backup incomplete · 5988 of 20000") are read together. Empty
    // for none.
    void setWholeTail(const QString& tail);
    // At most `lines` lines (1, the default, is one line): a text wider than the label breaks between words onto the
    // next line, each line drawn whole, and only what the last line cannot hold is shortened. The label's height
    // follows its width: one line's height for each line the text takes.
    void setMaximumLines(int lines);
    // A shorter form of the text, drawn instead where the text does not fit its lines whole (parts joined by " · "
    // each on one line); empty for none.
    void setShorterText(const QString& text);
    const QString& text() const { return text_; }
    // The text drawn `width` wide: the text, or its shorter form where the text does not fit whole.
    const QString& textAt(int width) const;
    const QColor& color() const { return color_; }
    // The text as it is drawn at the current width (its lines joined by a line feed).
    QString shownText() const;
    // The lines of the text as drawn `width` wide.
    QStringList shownLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maximumLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The lines `text` takes `width` wide; `whole` says whether every part of it is drawn whole.
    QStringList linesOf(const QString& text, int width, bool& whole) const;
    QString singleLine(const QString& text, int width) const;

    Qt::TextElideMode mode_;
    QString text_;
    QString shorter_;
    qsizetype wholePrefix_ = 0;
    qsizetype wholeSuffix_ = 0;
    QString wholeTail_;
    int maximumLines_ = 1;
    QColor color_ = Qt::white;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace quivane::app
