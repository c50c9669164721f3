// The middle of a card row: the status column (title, time remaining, percentage, rail, detail) and the moving
// parts beside it, the flow arrows and the pulsing drive icon. Each view is updated in place from its inputs and
// repaints only what changed; the moving parts redraw on the shared animation clock while active and visible.
#pragma once

#include "app/card_session/card_row.hpp"

#include <QElapsedTimer>
#include <QWidget>

#include <optional>
#include <string>

namespace quivane::app {

class ElidedLabel;

// A capsule track with a fill scaled from its leading edge. While shown, a change of the fraction glides to the new
// value (0.18 s, easing out) on the shared animation clock, so it is drawn in the same frames as the arrows; a
// hidden rail, and the first value, are drawn at once.
class ProgressRail final : public QWidget {
    Q_OBJECT

public:
    explicit ProgressRail(QWidget* parent = nullptr);
    ~ProgressRail() override;
    // `fraction` is clamped to 0…1. A change glides there only when `glide` is set (while a copy or a verification
    // runs); otherwise the fill is placed at once, so a finished row never shows its final text beside a fill still
    // on its way.
    void setProgress(double fraction, const QColor& fill, bool glide = true);
    // The fraction asked for, and the one drawn now (they differ while the fill glides).
    double fraction() const { return target_; }
    double shownFraction() const { return shown_; }
    bool animating() const { return gliding_; }
    const QColor& fillColor() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void advance();

    bool placed_ = false;
    bool gliding_ = false;
    double target_ = 0;
    double shown_ = 0;
    double glideFrom_ = 0;
    QElapsedTimer glideClock_;
    QColor fill_;
};

// Shared by the arrow and the drive icon: follows the animation clock while active and shown.
class AnimatedWidget : public QWidget {
    Q_OBJECT

public:
    explicit AnimatedWidget(QWidget* parent = nullptr);
    ~AnimatedWidget() override;
    void setActive(bool active);
    bool active() const { return active_; }
    bool subscribed() const { return subscribed_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void follow();

    bool active_ = false;
    bool subscribed_ = false;
};

// "→" drifting left to right on the row's sweep while active; still at 0.62 otherwise.
class FlowArrowView final : public AnimatedWidget {
    Q_OBJECT

public:
    explicit FlowArrowView(QWidget* parent = nullptr);
    // The opacity and horizontal offset the arrow is drawn with at `seconds`.
    std::pair<double, double> appearanceAt(double seconds) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The "externaldrive" symbol, pulsing between 0.52 and 1 while the safety backup copies.
class PulsingDriveIcon final : public AnimatedWidget {
    Q_OBJECT

public:
    explicit PulsingDriveIcon(QWidget* parent = nullptr);
    double opacityAt(double seconds) const;
    void setTint(const QColor& tint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
};

class CenterStatusView final : public QWidget {
    Q_OBJECT

public:
    explicit CenterStatusView(QWidget* parent = nullptr);
    void setRow(const CardRow& row, const std::optional<std::string>& destinationRoot);

    ElidedLabel* titleLabel() const { return title_; }
    ElidedLabel* timeLabel() const { return time_; }
    ElidedLabel* noteLabel() const { return note_; }
    ElidedLabel* percentLabel() const { return percent_; }
    ElidedLabel* detailLabel() const { return detail_; }
    ProgressRail* rail() const { return rail_; }

private:
    ElidedLabel* title_ = nullptr;
    ElidedLabel* time_ = nullptr;
    ElidedLabel* note_ = nullptr;  // a done row's note, beside its title
    QWidget* spacer_ = nullptr;
    ElidedLabel* percent_ = nullptr;
    ProgressRail* rail_ = nullptr;
    ElidedLabel* detail_ = nullptr;
};

}  // namespace quivane::app
