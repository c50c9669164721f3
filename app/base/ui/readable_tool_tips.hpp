// Tooltips with long texts wrapped at a readable width. Qt shows a plain-text tooltip on one line however long it
// is (wider than the screen for a long path or message); as rich text it wraps, at about 80 average characters.
#pragma once

#include <QObject>

namespace quivane::app {

// A tooltip text longer than this many characters is shown wrapped.
inline constexpr int kToolTipWrapLength = 80;

// The text a tooltip shows: `text` itself when it is short or already rich text, else the same characters escaped
// into rich text that wraps (line breaks and runs of spaces kept).
QString readableToolTip(const QString& text);

// Installed on the application, shows every widget's tooltip through readableToolTip.
class ReadableToolTips final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quivane::app
