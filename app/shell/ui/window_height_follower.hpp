// Keeps the main window exactly as high as its content: one line per card row, the folder-source line and the
// status bar. A wanted height is taken up one event-loop turn later (never inside a layout pass), and only when it
// moved by more than half a point from the last one taken; the window then gets that height in whole pixels (never
// below 32) as its content height and as its minimum, 860 wide. The user's width stays.
#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

namespace quivane::app {

class MainWindow;

class WindowHeightFollower final : public QObject {
    Q_OBJECT

public:
    // `window` may go away; updates for a window that is gone do nothing.
    explicit WindowHeightFollower(MainWindow* window, QObject* parent = nullptr);

    // The content needs `height` points.
    void setContentHeight(double height);
    const std::optional<double>& scheduledContentHeight() const { return scheduled_; }

private:
    void update(double height);

    QPointer<MainWindow> window_;
    std::optional<double> scheduled_;
};

}  // namespace quivane::app
