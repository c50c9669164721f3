/*
 * Runs the shared redraw clock. A 16 ms precise QTimer emits tick. The first subscribe starts it,
 * and it stops once unsubscribe leaves the set empty. Phases come from wall-clock time, so a late
 * tick never slows an animation.
 */
#include "app/card_session/animation_clock.hpp"

#include <QDateTime>

namespace quivane::app {

namespace {
// About 62 ticks a second.
constexpr int kFrameMilliseconds = 16;
}  // namespace

AnimationClock& AnimationClock::shared() {
    // Never deleted, so an element that unsubscribes late in shutdown still reaches a live clock.
    static AnimationClock* clock = new AnimationClock();  // lives as long as the process
    return *clock;
}

AnimationClock::AnimationClock(QObject* parent) : QObject(parent) {
    timer_.setInterval(kFrameMilliseconds);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &AnimationClock::tick);
}

void AnimationClock::subscribe(const QObject* subscriber) {
    subscribers_.insert(subscriber);
    if (!timer_.isActive()) timer_.start();
}

void AnimationClock::unsubscribe(const QObject* subscriber) {
    subscribers_.erase(subscriber);
    if (subscribers_.empty()) timer_.stop();
}

double AnimationClock::nowSeconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

}  // namespace quivane::app
