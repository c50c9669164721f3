// A one-line label that shortens its text to its width (in the middle or at the tail), recomputed on every
// resize. The text is drawn as plain text: names and paths from cards are never interpreted.
#pragma once

#include <QColor>
#include <QWidget>

namespace quivane::app {

// A tooltip that shows `text` as it is: a text Qt would take for markup is escaped first.
QString plainToolTip(const QString& text);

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
    const QString& text() const { return text_; }
    const QColor& color() const { return color_; }
    // The text as it is drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Qt::TextElideMode mode_;
    QString text_;
    qsizetype wholePrefix_ = 0;
    QColor color_ = Qt::white;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace quivane::app
