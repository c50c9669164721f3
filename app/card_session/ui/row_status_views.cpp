/*
 * Draws the middle of a card row: a status column with a title line, a progress rail and a detail
 * line, plus the flow arrow and pulsing drive icon beside it. CenterStatusView::setRow pushes one
 * CardRow into its parts, choosing between time remaining, a note or a blank spacer, and passing
 * the progress on to the rail. ProgressRail and the AnimatedWidget subclasses repaint on
 * AnimationClock ticks. The rail subscribes only while a glide is under way. The animated widgets
 * subscribe only while active and visible, and compute their look from the clock's current time on
 * each paint.
 */
#include "app/card_session/ui/row_status_views.hpp"

#include "app/card_session/animation_clock.hpp"
#include "app/base/fonts.hpp"
#include "app/base/palette.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/base/ui/accessibility_hidden.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/base/ui/symbols.hpp"
#include "app/base/display_format.hpp"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace quivane::app {

namespace {

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour) {
    // Zero or negative width draws nothing, which covers an empty fill.
    if (rect.width() <= 0) return;
    QPainterPath path;
    // Half the shorter side as radius turns the rectangle into a capsule; a 5 high track has 2.5
    // round ends.
    const double radius = std::min(rect.height(), rect.width()) / 2.0;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

}  // namespace

// ---- rail -----------------------------------------------------------------------------------------------------------

namespace {

constexpr double kGlideSeconds = 0.18;

// Ease-out: the cubic curve through (0.58, 1).
const QEasingCurve& easeOut() {
    // Built once on first use and shared by every rail.
    static const QEasingCurve curve = [] {
        QEasingCurve easing(QEasingCurve::BezierSpline);
        easing.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return easing;
    }();
    return curve;
}

}  // namespace

ProgressRail::ProgressRail(QWidget* parent) : QWidget(parent) {
    setFixedHeight(5);
    // The tick connection lasts the widget's lifetime; advance runs only while a glide is on.
    connect(&AnimationClock::shared(), &AnimationClock::tick, this, [this] {
        if (gliding_) advance();
    });
}

// Unsubscribes on destruction whether or not a glide was running.
ProgressRail::~ProgressRail() { AnimationClock::shared().unsubscribe(this); }

void ProgressRail::setProgress(double fraction, const QColor& fill, bool glide) {
    // fraction is scaled to a percentage for railFraction, which gives back the fraction to draw.
    const double target = railFraction(fraction * 100.0);
    // A colour change repaints even when the fraction stays the same.
    if (fill != fill_) {
        fill_ = fill;
        update();
    }
    // A glide still on its way to this very value is cut short when the row stops running.
    if (placed_ && target == target_ && (glide || !gliding_)) return;
    target_ = target;
    // The first value, a hidden rail and any call without glide are all drawn at the target with
    // no animation.
    if (!placed_ || !isVisible() || !glide) {
        placed_ = true;
        // Stops a glide in progress so its later ticks cannot move the fill off the value just
        // placed.
        if (gliding_) AnimationClock::shared().unsubscribe(this);
        gliding_ = false;
        shown_ = target;
        update();
        return;
    }
    // A new value while gliding starts from where the fill is drawn now.
    glideFrom_ = shown_;
    // Each new target restarts the 0.18 s timing from the fill's current position.
    glideClock_.start();
    // Subscribes only once per glide; later targets during the same glide reuse the subscription.
    if (!gliding_) {
        gliding_ = true;
        AnimationClock::shared().subscribe(this);
    }
}

void ProgressRail::advance() {
    // Elapsed time as a share of the glide: after 90 ms, t = 0.09 / 0.18 = 0.5.
    const double t = static_cast<double>(glideClock_.nsecsElapsed()) / 1e9 / kGlideSeconds;
    // At or past the end the fill lands exactly on the target and the glide stops.
    if (t >= 1) {
        shown_ = target_;
        gliding_ = false;
        AnimationClock::shared().unsubscribe(this);
    } else {
        // Eased progress of t interpolates from the glide's start to its target.
        shown_ = glideFrom_ + (target_ - glideFrom_) * easeOut().valueForProgress(t);
    }
    update();
}

void ProgressRail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    fillCapsule(painter, track, railTrackColor());
    // The fill is the full capsule scaled from the leading edge, so its ends stay round at any fraction.
    const double scale = std::clamp(shown_, 0.0, 1.0);
    if (scale <= 0) return;
    painter.save();
    // Scaling horizontally from x = 0 shrinks the whole track capsule toward the leading edge.
    painter.scale(scale, 1.0);
    fillCapsule(painter, track, fill_);
    painter.restore();
}

// ---- moving parts ---------------------------------------------------------------------------------------------------

AnimatedWidget::AnimatedWidget(QWidget* parent) : QWidget(parent) {
    connect(&AnimationClock::shared(), &AnimationClock::tick, this, [this] {
        // Ticks arriving while unsubscribed cause no repaint.
        if (subscribed_) update();
    });
}

AnimatedWidget::~AnimatedWidget() { AnimationClock::shared().unsubscribe(this); }

void AnimatedWidget::setActive(bool active) {
    // Repeating the current state changes nothing and triggers no repaint.
    if (active == active_) return;
    active_ = active;
    follow();
    update();
}

void AnimatedWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    follow();
}

void AnimatedWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    follow();
}

void AnimatedWidget::follow() {
    // In hideEvent isVisible() is already false, so hiding always unsubscribes.
    const bool wanted = active_ && isVisible();
    // Subscribe and unsubscribe are only called on a change, so they stay paired.
    if (wanted == subscribed_) return;
    subscribed_ = wanted;
    if (wanted) {
        AnimationClock::shared().subscribe(this);
    } else {
        AnimationClock::shared().unsubscribe(this);
    }
}

FlowArrowView::FlowArrowView(QWidget* parent) : AnimatedWidget(parent) {
    setFont(interfaceFont(13, QFont::Medium));
    setFixedHeight(16);
    setMinimumWidth(20);
    setMaximumWidth(48);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setHiddenFromAccessibility(this, true);
}

std::pair<double, double> FlowArrowView::appearanceAt(double seconds) const {
    // Inactive arrows stand still at the fixed dim opacity, whatever the time.
    if (!active()) return {kInactiveArrowOpacity, 0};
    const double phase = animationPhase(seconds, kRowFlowArrow.period);
    return {arrowActiveOpacity(phase, kRowFlowArrow), arrowOffset(phase, kRowFlowArrow)};
}

void FlowArrowView::paintEvent(QPaintEvent*) {
    const auto [opacity, offset] = appearanceAt(AnimationClock::nowSeconds());
    // A fully transparent moment paints nothing.
    if (opacity <= 0) return;
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setOpacity(opacity);
    painter.setFont(font());
    painter.setPen(flowArrowColor());
    // A 12 by 16 box centred in the widget, moved sideways by the sweep offset; the widget's clip
    // keeps the drifting arrow inside its bounds.
    const QRectF glyph((width() - 12) / 2.0 + offset, (height() - 16) / 2.0, 12, 16);
    painter.drawText(glyph, Qt::AlignCenter | Qt::TextDontClip, QStringLiteral("\u2192"));
}

PulsingDriveIcon::PulsingDriveIcon(QWidget* parent) : AnimatedWidget(parent), tint_(palette::secondaryTextColor()) {
    setFixedSize(12, 12);
}

double PulsingDriveIcon::opacityAt(double seconds) const {
    // Inactive icons are drawn fully opaque.
    return active() ? driveIconOpacity(seconds, kBackupPulsePeriod) : 1.0;
}

void PulsingDriveIcon::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

void PulsingDriveIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacityAt(AnimationClock::nowSeconds()));
    painter.drawPixmap(0, 0, symbolPixmap(QStringLiteral("externaldrive"), 12, tint_, devicePixelRatioF()));
}

// ---- status column --------------------------------------------------------------------------------------------------

CenterStatusView::CenterStatusView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // Stretches above and below centre the title line, rail and detail vertically.
    column->addStretch(1);

    auto* titleLine = new QWidget(this);
    titleLine->setFixedHeight(13);
    auto* line = new QHBoxLayout(titleLine);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    title_ = new ElidedLabel(Qt::ElideRight, titleLine);
    title_->setFont(interfaceFont(12, QFont::DemiBold));
    title_->setFixedHeight(13);
    time_ = new ElidedLabel(Qt::ElideRight, titleLine);
    time_->setFont(interfaceFont(11, QFont::Medium));
    time_->setColor(palette::secondaryTextColor());
    time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    time_->setFixedHeight(13);
    // Time and note take whatever width is left after the title and percentage, and are shortened
    // rather than widening the row.
    time_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    note_ = new ElidedLabel(Qt::ElideRight, titleLine);
    note_->setFont(interfaceFont(11, QFont::Medium));
    note_->setColor(noteColor());
    note_->setFixedHeight(13);
    note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    spacer_ = new QWidget(titleLine);
    spacer_->setMinimumWidth(8);
    // Fills the line when neither time nor note is shown, keeping the percentage at the right.
    spacer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    percent_ = new ElidedLabel(Qt::ElideNone, titleLine);
    percent_->setFont(monospacedFont(11, QFont::DemiBold));
    percent_->setColor(palette::secondaryTextColor());
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed width keeps the title line from shifting as the percentage's digits change.
    percent_->setFixedSize(42, 13);
    line->addWidget(title_);
    line->addWidget(time_, 1);
    line->addWidget(note_, 1);
    line->addWidget(spacer_, 1);
    line->addWidget(percent_);
    column->addWidget(titleLine);

    rail_ = new ProgressRail(this);
    column->addWidget(rail_);

    detail_ = new ElidedLabel(Qt::ElideMiddle, this);
    detail_->setFont(interfaceFont(10, QFont::Medium));
    detail_->setMinimumHeight(13);
    detail_->setMaximumHeight(2 * 13);
    detail_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(detail_);
    column->addStretch(1);
}

void CenterStatusView::setRow(const CardRow& row, const std::optional<std::string>& destinationRoot) {
    title_->setText(centerTitle(row));
    title_->setColor(titleColor(row));
    // The title is fixed at its own preferred width so it stays whole; time and note give way
    // instead.
    title_->setFixedWidth(title_->sizeHint().width());

    const bool showTime = showsTimeRemaining(row);
    // etaSeconds is dereferenced unchecked, so showsTimeRemaining must only be true when it holds
    // a value.
    if (showTime) time_->setText(finderEstimatedTimeRemainingText(*row.progress.etaSeconds));
    time_->setVisible(showTime);
    // Time, note and spacer exclude each other: at most one of them is visible.
    const std::optional<QString> note = showTime ? std::nullopt : centerNote(row);
    note_->setText(note.value_or(QString()));
    note_->setShorterText(note ? shorterCenterNote(row).value_or(QString()) : QString());
    note_->setToolTip(note ? plainToolTip(*note) : QString());
    note_->setVisible(note.has_value());
    spacer_->setVisible(!showTime && !note);
    percent_->setText(showsPercent(row.state) ? percentText(row.progress.percent) : QString());

    // The rail glides only in the states where the flow arrows run.
    rail_->setProgress(row.progress.percent / 100.0, progressColor(row), flowArrowsActive(row.state));

    const QString detail = centerDetail(row, destinationRoot);
    // A line that says what the card holds or why it needs attention is read whole, on a second line where one is
    // too short; a running line keeps to one, so the row does not jump from file to file.
    const bool running = row.state == CardRowState::copying || row.state == CardRowState::verifying;
    detail_->setMaximumLines(running ? 1 : 2);
    // A line that ends in the file being copied keeps its figures and its "Copying" whole; the name gives way.
    const QString file = row.currentFile ? QString::fromStdString(*row.currentFile) : QString();
    // The length of the detail before the file name is kept whole; a 30-character detail ending in
    // an 8-character name keeps its first 22.
    detail_->setWholePrefixLength(!file.isEmpty() && detail.endsWith(file) ? detail.size() - file.size() : 0);
    // An incomplete backup's count stays with its words.
    detail_->setWholeTail(backupIncompleteWords(row).value_or(QString()));
    detail_->setText(detail);
    // A plan too long for the row's lines is said in fewer words; its tooltip then says it whole, a part a line (on
    // one line it can be wider than a small screen).
    const std::optional<QString> shorter = shorterCenterDetail(row);
    detail_->setShorterText(shorter.value_or(QString()));
    detail_->setColor(detailColor(row));
    // Assistive tools get the full detail even when the label shows a shortened form.
    detail_->setAccessibleName(detail);
    const QString tip = detailTooltip(row);
    detail_->setToolTip(
        plainToolTip(tip.isEmpty() && shorter ? detail.split(QStringLiteral(" \u00b7 ")).join(u'\n') : tip));
}

}  // namespace quivane::app
