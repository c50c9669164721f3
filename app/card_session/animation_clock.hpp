// The one clock every moving element of the main window (flow arrows, the pulsing drive icon) redraws on, so they
// all move in step. It ticks at display rate only while at least one visible, active element has subscribed, and
// stops as soon as the last one leaves: nothing is redrawn while nothing moves. Main thread only.
#pragma once

#include <QObject>
#include <QTimer>

#include <set>

namespace quivane::app {

class AnimationClock final : public QObject {
    Q_OBJECT

public:
    // The application's clock, created on first use on the main thread.
    static AnimationClock& shared();

    explicit AnimationClock(QObject* parent = nullptr);

    // An element starts or stops moving; the same subscriber twice counts once.
    void subscribe(const QObject* subscriber);
    void unsubscribe(const QObject* subscriber);
    bool isRunning() const { return timer_.isActive(); }
    int subscriberCount() const { return static_cast<int>(subscribers_.size()); }

    // Wall-clock seconds since 1970: every phase is taken from this, never from a count of ticks.
    static double nowSeconds();

signals:
    void tick();

private:
    QTimer timer_;
    std::set<const QObject*> subscribers_;
};

}  // namespace quivane::app
