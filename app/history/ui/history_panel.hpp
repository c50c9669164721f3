// The history panel's windows: a frameless tool window kept as a transient of the main window, docked under its
// bottom edge, holding a fresh history list at every opening (760 wide, centred, on the panel's colour with rounded
// corners and a soft shadow along the top), and the link that reports the main window's moves, resizes,
// minimising, restoring and closing (closing only hides the main window, so its hide is the close) to the
// controller.
#pragma once

#include "app/history/history_panel_controller.hpp"
#include "app/history/ui/history_list_view.hpp"

#include <QPointer>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QWidget>

namespace quivane::app {

class HistoryPanelWindow final : public QWidget, public HistoryPanelSurface {
    Q_OBJECT

public:
    using ContentFactory = std::function<HistoryListView*(const HistoryActions&, QWidget* parent)>;

    HistoryPanelWindow(QWidget* mainWindow, ContentFactory makeContent);
    ~HistoryPanelWindow() override;

    HistoryListView* list() const { return list_; }
    QPropertyAnimation* animation() const { return animation_; }

    void installContent(const HistoryActions& actions) override;
    void setFrame(const QRect& frame) override;
    void setShown(bool shown) override;
    bool isAttached() const override;
    void attach() override;
    void detach() override;
    void animate(const QRect& frame, Curve curve, std::function<void()> done) override;
    void stopAnimation() override;
    void close() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeContent();

    QPointer<QWidget> mainWindow_;
    ContentFactory makeContent_;
    HistoryListView* list_ = nullptr;
    QWidget* shadow_ = nullptr;
    QPropertyAnimation* animation_ = nullptr;
    QMetaObject::Connection animationDone_;
};

// Where a platform cannot place windows (Wayland), the panel is an area at the bottom of the main window's content
// instead, inset the same 14 on each side, and the window grows by the panel's height below its content.
struct HistoryPanelArea {
    QWidget* container = nullptr;             // the main window's content; the area's parent; outlives the panel
    std::function<int()> contentHeight;       // the height of what lies above the panel
    std::function<void(int)> setExtraHeight;  // the window grows this much below its content (0 when closed)
};

// Whether the platform (QGuiApplication::platformName()) cannot place windows, so the panel goes inline.
bool historyPanelNeedsInlineArea(const QString& platformName);

class HistoryPanelInlineArea final : public QWidget, public HistoryPanelSurface {
    Q_OBJECT

public:
    HistoryPanelInlineArea(HistoryPanelArea area, HistoryPanelWindow::ContentFactory makeContent);

    HistoryListView* list() const { return list_; }

    void installContent(const HistoryActions& actions) override;
    // Only the frame's height counts here: the area lies under the content, as wide as the window allows.
    void setFrame(const QRect& frame) override;
    void setShown(bool shown) override;
    bool isAttached() const override { return true; }
    void attach() override {}
    void detach() override {}
    void animate(const QRect& frame, Curve curve, std::function<void()> done) override;
    void stopAnimation() override;
    void close() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyHeight(int height);

    HistoryPanelArea area_;
    HistoryPanelWindow::ContentFactory makeContent_;
    HistoryListView* list_ = nullptr;
    QWidget* shadow_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
    QMetaObject::Connection animationDone_;
};

// The main window as the controller sees it, and the filter that reports its changes.
class HistoryPanel final : public QObject, public HistoryPanelHost {
    Q_OBJECT

public:
    // The exports may be null (not offered) and set later. Everything given must outlive the panel.
    // With `inlineArea`, the panel is that area of the main window rather than a window of its own.
    HistoryPanel(QWidget* mainWindow, platform::DefaultsStore& defaults,
                 const platform::DestinationBookmarks& bookmarks, QObject* parent = nullptr,
                 std::optional<HistoryPanelArea> inlineArea = std::nullopt);
    ~HistoryPanel() override;

    void setDataExport(HistoryDataExportStarter* dataExport) { dataExport_ = dataExport; }
    void setReportExport(HistoryReportExport* reportExport) { reportExport_ = reportExport; }

    HistoryPanelController& controller() { return *controller_; }
    // The panel window; none while there is no panel or when the panel is inline.
    HistoryPanelWindow* window() const;
    // The inline area; none while there is no panel or when the panel is a window.
    HistoryPanelInlineArea* inlineArea() const;
    HistoryListView* list() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    bool exists() const override { return mainWindow_ != nullptr; }
    QRect frame() const override;
    std::optional<QRect> availableArea() const override;
    void moveFrameTo(const QPoint& topLeft) override;

private:
    QPointer<QWidget> mainWindow_;
    platform::DefaultsStore& defaults_;
    const platform::DestinationBookmarks& bookmarks_;
    HistoryDataExportStarter* dataExport_ = nullptr;
    HistoryReportExport* reportExport_ = nullptr;
    std::unique_ptr<HistoryPanelController> controller_;
    std::optional<HistoryPanelArea> inlineArea_;
    bool minimised_ = false;
};

}  // namespace quivane::app
