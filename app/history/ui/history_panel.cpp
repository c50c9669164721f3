/*
 * Hosts the history list in one of two surfaces, both painted as a dark rounded panel with a
 * shadow strip along the top: a frameless tool window of its own, or an area inside a container of
 * the main window. HistoryPanel gives its controller a factory that picks the inline area when a
 * HistoryPanelArea was given and the window otherwise, and it forwards the main window's moves,
 * resizes, minimise, restore and hide to the controller as queued calls. Each surface makes a new
 * list through its content factory in installContent and centres it. The window animates its whole
 * geometry; the inline area animates only its height and reports it through the area's callback.
 */
#include "app/history/ui/history_panel.hpp"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

namespace quivane::app {

namespace {

const QColor kPanelColour = QColor::fromRgbF(0.075f, 0.082f, 0.095f);
constexpr int kCornerRadius = 10;
// Shared by both surfaces; the shadow strip spans their full width at the top.
constexpr int kShadowHeight = 10;

// The shadow where the panel meets the main window; clicks pass through it.
class TopShadow final : public QWidget {
public:
    explicit TopShadow(QWidget* parent) : QWidget(parent) {
        // The shadow lies over the top of the list, so clicks must reach the list below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedHeight(kShadowHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        // From 32% black at the top edge down to clear.
        gradient.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.32f));
        gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0));
        painter.fillRect(rect(), gradient);
    }
};

}  // namespace

// Without a parent it is a separate top-level window; attach ties it to the main window through
// the transient parent.
HistoryPanelWindow::HistoryPanelWindow(QWidget* mainWindow, ContentFactory makeContent)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint),
      mainWindow_(mainWindow),
      makeContent_(std::move(makeContent)) {
    setWindowTitle(QStringLiteral("History"));
    // Translucent so the corners outside the rounded shape show what lies beneath.
    setAttribute(Qt::WA_TranslucentBackground);
    // Showing the panel leaves focus where it was.
    setAttribute(Qt::WA_ShowWithoutActivating);
    shadow_ = new TopShadow(this);
    animation_ = new QPropertyAnimation(this, "geometry", this);
    animation_->setDuration(kHistoryPanelAnimationMillis);
}

HistoryPanelWindow::~HistoryPanelWindow() = default;

void HistoryPanelWindow::installContent(const HistoryActions& actions) {
    // The old list is deleted before the new one is made with this panel as its parent.
    delete list_;
    list_ = makeContent_(actions, this);
    list_->show();
    // Raised after the list is shown so the shadow draws over the list's top.
    shadow_->raise();
    placeContent();
}

void HistoryPanelWindow::placeContent() {
    if (list_ != nullptr) {
        // The list keeps its width, centred in a wider panel, top-aligned.
        list_->move(std::max(0, (width() - list_->width()) / 2), 0);
    }
    shadow_->setGeometry(0, 0, width(), kShadowHeight);
}

void HistoryPanelWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeContent();
}

void HistoryPanelWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, kPanelColour);
}

void HistoryPanelWindow::setFrame(const QRect& frame) { setGeometry(frame); }

void HistoryPanelWindow::setShown(bool shown) {
    if (shown) {
        show();
    } else {
        hide();
    }
}

bool HistoryPanelWindow::isAttached() const {
    // Attached only when this panel's native window has the main window's native window as its
    // transient parent.
    return windowHandle() != nullptr && mainWindow_ != nullptr &&
           windowHandle()->transientParent() == mainWindow_->windowHandle();
}

void HistoryPanelWindow::attach() {
    if (mainWindow_ == nullptr) return;
    // winId creates the native windows, so both windowHandle() calls below return non-null.
    mainWindow_->winId();
    winId();
    windowHandle()->setTransientParent(mainWindow_->windowHandle());
}

void HistoryPanelWindow::detach() {
    if (windowHandle() != nullptr) windowHandle()->setTransientParent(nullptr);
}

void HistoryPanelWindow::animate(const QRect& frame, Curve curve, std::function<void()> done) {
    // Stopping first also disconnects any earlier done callback, so an interrupted animation never
    // runs its own.
    stopAnimation();
    animation_->setStartValue(geometry());
    animation_->setEndValue(frame);
    // easeOut starts fast and slows at the end; the other curve does the reverse.
    animation_->setEasingCurve(curve == Curve::easeOut ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    if (done) {
        animationDone_ = connect(animation_, &QPropertyAnimation::finished, this, [this, done = std::move(done)] {
            // The connection removes itself before running done, so each callback runs at most
            // once.
            disconnect(animationDone_);
            done();
        });
    }
    animation_->start();
}

void HistoryPanelWindow::stopAnimation() {
    disconnect(animationDone_);
    animation_->stop();
}

void HistoryPanelWindow::close() {
    stopAnimation();
    QWidget::close();
}

// The inline form is for platform names beginning with "wayland".
bool historyPanelNeedsInlineArea(const QString& platformName) {
    return platformName.startsWith(QLatin1String("wayland"));
}

HistoryPanelInlineArea::HistoryPanelInlineArea(HistoryPanelArea area, HistoryPanelWindow::ContentFactory makeContent)
    : QWidget(area.container), area_(std::move(area)), makeContent_(std::move(makeContent)) {
    // Starts hidden inside the container; setShown and the animation reveal it.
    hide();
    shadow_ = new TopShadow(this);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(kHistoryPanelAnimationMillis);
    // Each animation step becomes a new height through applyHeight.
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyHeight(value.toInt()); });
}

void HistoryPanelInlineArea::installContent(const HistoryActions& actions) {
    delete list_;
    list_ = makeContent_(actions, this);
    list_->show();
    shadow_->raise();
    list_->move(std::max(0, (width() - list_->width()) / 2), 0);
}

// Sits below the container's content, inset on each side and at least one pixel wide; the extra
// height is reported only while visible.
void HistoryPanelInlineArea::applyHeight(int height) {
    const int width = area_.container != nullptr ? area_.container->width() : 0;
    const int top = area_.contentHeight ? area_.contentHeight() : 0;
    setGeometry(kHistoryPanelInset, top, std::max(width - 2 * kHistoryPanelInset, 1), height);
    if (isVisible() && area_.setExtraHeight) area_.setExtraHeight(height);
}

// Only the frame's height is used; a height of 1 or less counts as collapsed, 0.
void HistoryPanelInlineArea::setFrame(const QRect& frame) { applyHeight(frame.height() <= 1 ? 0 : frame.height()); }

void HistoryPanelInlineArea::setShown(bool shown) {
    setVisible(shown);
    if (shown) raise();
    // Reports the current height when shown and 0 when hidden, so the container grows or shrinks
    // with it.
    if (area_.setExtraHeight) area_.setExtraHeight(shown ? height() : 0);
}

void HistoryPanelInlineArea::animate(const QRect& frame, Curve curve, std::function<void()> done) {
    stopAnimation();
    animation_->setStartValue(height());
    animation_->setEndValue(frame.height() <= 1 ? 0 : frame.height());
    animation_->setEasingCurve(curve == Curve::easeOut ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    if (done) {
        animationDone_ = connect(animation_, &QVariantAnimation::finished, this, [this, done = std::move(done)] {
            disconnect(animationDone_);
            done();
        });
    }
    animation_->start();
}

void HistoryPanelInlineArea::stopAnimation() {
    disconnect(animationDone_);
    animation_->stop();
}

void HistoryPanelInlineArea::close() {
    stopAnimation();
    hide();
    // A closed area adds no height to the container.
    if (area_.setExtraHeight) area_.setExtraHeight(0);
}

void HistoryPanelInlineArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (list_ != nullptr) list_->move(std::max(0, (width() - list_->width()) / 2), 0);
    shadow_->setGeometry(0, 0, width(), kShadowHeight);
}

void HistoryPanelInlineArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, kPanelColour);
}

HistoryPanel::HistoryPanel(QWidget* mainWindow, platform::DefaultsStore& defaults,
                           const platform::DestinationBookmarks& bookmarks, QObject* parent,
                           std::optional<HistoryPanelArea> inlineArea)
    : QObject(parent),
      mainWindow_(mainWindow),
      defaults_(defaults),
      bookmarks_(bookmarks),
      inlineArea_(std::move(inlineArea)) {
    // The controller calls this factory for each surface; makeList reads dataExport_ and
    // reportExport_ when the list is made.
    controller_ = std::make_unique<HistoryPanelController>(*this, [this]() -> std::unique_ptr<HistoryPanelSurface> {
        auto makeList = [this](const HistoryActions& actions, QWidget* parent) {
            return new HistoryListView(actions, defaults_, bookmarks_, dataExport_, reportExport_, parent);
        };
        if (inlineArea_) return std::make_unique<HistoryPanelInlineArea>(*inlineArea_, makeList);
        return std::make_unique<HistoryPanelWindow>(mainWindow_, makeList);
    });
    if (mainWindow_ != nullptr) {
        mainWindow_->installEventFilter(this);
        // Seeded from the current state so the first state change is compared against the truth.
        minimised_ = mainWindow_->isMinimized();
    }
}

HistoryPanel::~HistoryPanel() {
    // The filter is removed before the surface closes, so no new queued calls are made during
    // teardown.
    if (mainWindow_ != nullptr) mainWindow_->removeEventFilter(this);
    controller_->closeAndRelease();
}

HistoryPanelWindow* HistoryPanel::window() const {
    // The cast follows the factory's choice: a window exactly when no inline area was given.
    return inlineArea_ ? nullptr : static_cast<HistoryPanelWindow*>(controller_->surface());
}

HistoryPanelInlineArea* HistoryPanel::inlineArea() const {
    return inlineArea_ ? static_cast<HistoryPanelInlineArea*>(controller_->surface()) : nullptr;
}

HistoryListView* HistoryPanel::list() const {
    if (window() != nullptr) return window()->list();
    if (inlineArea() != nullptr) return inlineArea()->list();
    return nullptr;
}

QRect HistoryPanel::frame() const { return mainWindow_ != nullptr ? mainWindow_->frameGeometry() : QRect(); }

std::optional<QRect> HistoryPanel::availableArea() const {
    // An inline panel grows the window itself, which the platform places: nothing to lift.
    if (inlineArea_) return std::nullopt;
    if (mainWindow_ == nullptr || mainWindow_->screen() == nullptr) return std::nullopt;
    return mainWindow_->screen()->availableGeometry();
}

void HistoryPanel::moveFrameTo(const QPoint& topLeft) {
    // An inline panel never moves the main window.
    if (mainWindow_ != nullptr && !inlineArea_) mainWindow_->move(topLeft);
}

bool HistoryPanel::eventFilter(QObject* watched, QEvent* event) {
    // Always returns false, so the main window still receives every event.
    if (watched != mainWindow_) return false;
    // Each change is handled after the event that caused it has been delivered.
    const auto later = [this](void (HistoryPanelController::*handler)()) {
        QPointer<HistoryPanel> self(this);
        // Queued, so the controller sees the main window's state after the event is done; the
        // QPointer skips the call if the panel is gone by then.
        QMetaObject::invokeMethod(
            this,
            [self, handler] {
                if (self != nullptr) (self->controller_.get()->*handler)();
            },
            Qt::QueuedConnection);
    };
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            later(&HistoryPanelController::mainWindowMovedOrResized);
            break;
        case QEvent::WindowStateChange: {
            const bool minimised = mainWindow_->isMinimized();
            // Only real transitions are forwarded; repeated state events with no change in
            // minimising are ignored.
            if (minimised && !minimised_) later(&HistoryPanelController::mainWindowWillMinimize);
            if (!minimised && minimised_) later(&HistoryPanelController::mainWindowDidRestore);
            minimised_ = minimised;
            break;
        }
        case QEvent::Hide:
            // A hide that is not a minimise is treated as the main window closing.
            if (!mainWindow_->isMinimized()) later(&HistoryPanelController::mainWindowWillClose);
            break;
        default:
            break;
    }
    return false;
}

}  // namespace quivane::app
