/*
 * Builds the main window's bottom bar from plain widgets and draws its counters by hand. A
 * horizontal layout holds the left zone, where showLeftZone shows exactly one of the status line,
 * the counters and the notice, plus the History and Settings buttons, which a stretch pushes to
 * the right. The centre group sits outside that layout, and placeCentre re-centres it whenever its
 * content or the bar's width changes. Each StatusBarMetric repaints every 16 ms while active so
 * its icon can pulse, and the copying counter is the only one ever made active.
 */
#include "app/shell/ui/status_bar.hpp"

#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/accessibility_hidden.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/projects/ui/project_menu.hpp"
#include "app/base/ui/symbols.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextDocument>

namespace quivane::app {

namespace {

constexpr int kBarHeight = 32;
constexpr int kPadding = 14;
const QColor kBarColour = QColor::fromRgbF(0.09f, 0.096f, 0.11f);

// QLabel draws its text in the WindowText role, so changing that role alone recolours it without a
// style sheet.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    widget->setPalette(p);
}

QLabel* separator(QWidget* parent) {
    auto* dot = new QLabel(localizedText("·"), parent);
    dot->setFont(interfaceFont(13, QFont::Bold));
    setTextColour(dot, palette::whiteAt(0.24f));
    dot->setAccessibleName(QString());
    // A dot between items says nothing: screen readers skip it.
    setHiddenFromAccessibility(dot, true);
    return dot;
}

// Tooltip and accessible name share `label`, so a button drawn only as a symbol still has a spoken
// name. The style sheet removes the frame and background the tool button would otherwise draw.
QToolButton* footerIconButton(const QString& symbol, const QString& label, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    button->setIcon(symbolIcon(symbol, palette::whiteAt(0.82f)));
    button->setIconSize(QSize(13, 13));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setCursor(Qt::ArrowCursor);
    return button;
}

}  // namespace

StatusBarMetric::StatusBarMetric(QString symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) {
    setFixedHeight(18);
    // 16 ms is about 60 repaints per second; the timer runs only while the metric is active, as
    // setValue decides.
    frames_.setInterval(16);
    // qOverload picks the argument-less update(), because QWidget::update is overloaded.
    connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void StatusBarMetric::setValue(std::int64_t count, const QString& label, bool active) {
    count_ = count;
    active_ = active;
    setToolTip(label);
    setAccessibleName(label);
    // Icon 14, spacing 3, the count at least 8 wide.
    const QFontMetrics metrics(monospacedFont(13, QFont::Bold));
    // For example, a count whose text is 20 wide gives 14 + 3 + 20 = 37, and any count narrower
    // than 8 still gets 25, so the icon never slides over a short number.
    setFixedWidth(14 + 3 + std::max(8, metrics.horizontalAdvance(QString::number(count_))));
    // Starting only when idle avoids restarting a running timer on every new count; an inactive
    // metric stops the timer, so idle counters cause no repaints.
    if (active_ && !frames_.isActive()) frames_.start();
    if (!active_) frames_.stop();
    update();
}

void StatusBarMetric::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole metric, icon and count, is drawn at opacity() as its base: 0.82 above zero, 0.58
    // at zero.
    painter.setOpacity(opacity());
    const QColor white = Qt::white;
    double offset = 0;
    double iconOpacity = 1;
    if (active_) {
        // Every pulsing icon takes its phase from the wall clock, so they all move in step.
        const PulseValues pulse = pulseValues(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
        offset = pulse.offset;
        iconOpacity = pulse.opacity;
    }
    // The 14-pixel icon is centred in the 18-high widget, at y 2, then shifted by the pulse
    // offset; at rest the offset is 0.
    const QRectF icon(0, (height() - 14) / 2.0 + offset, 14, 14);
    painter.save();
    // The pulse's opacity multiplies the base opacity for the icon only; save and restore bring
    // the count back to the base opacity.
    painter.setOpacity(opacity() * iconOpacity);
    // The pixmap is made at size 12 and the device pixel ratio, and the null source rectangle
    // draws all of it, scaled into the 14-pixel square.
    painter.drawPixmap(icon, symbolPixmap(symbol_, 12, white, devicePixelRatioF()), QRectF());
    painter.restore();
    painter.setFont(monospacedFont(13, QFont::Bold));
    painter.setPen(white);
    // The count starts at x 17, past the icon and its spacing, and is right-aligned, so it ends at
    // the widget's right edge for whatever width setValue chose.
    painter.drawText(QRect(17, 0, width() - 17, height()), Qt::AlignRight | Qt::AlignVCenter, QString::number(count_));
}

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kBarHeight);
    // The background comes from auto-fill, with the bar colour in the Window role; paintEvent only
    // adds the top hairline.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kBarColour);
    setPalette(p);

    auto* edge = new QHBoxLayout(this);
    edge->setContentsMargins(kPadding, 0, kPadding, 0);
    edge->setSpacing(0);

    status_ = new ElidedLabel(Qt::ElideRight, this);
    status_->setMaximumWidth(240);
    status_->setFont(interfaceFont(11, QFont::Medium));
    status_->setColor(palette::secondaryTextColor());
    notice_ = new QLabel(this);
    notice_->setTextFormat(Qt::PlainText);
    notice_->setFont(interfaceFont(11, QFont::DemiBold));
    setTextColour(notice_, palette::runStatusFailedColor());
    counters_ = new QWidget(this);
    auto* counters = new QHBoxLayout(counters_);
    counters->setContentsMargins(0, 0, 0, 0);
    counters->setSpacing(7);
    // This order fixes the indexes setCounts uses: 0 for copying, 1 for safe, 2 for failed.
    const char* symbols[] = {"arrow.down.to.line", "checkmark.shield", "xmark"};
    for (int i = 0; i < 3; ++i) {
        metrics_[i] = new StatusBarMetric(QString::fromLatin1(symbols[i]), counters_);
        counters->addWidget(metrics_[i]);
    }
    edge->addWidget(status_);
    edge->addWidget(notice_);
    edge->addWidget(counters_);
    // The stretch after the left zone pushes History and Settings to the right edge.
    edge->addStretch(1);

    history_ = footerIconButton(QStringLiteral("clock"), localizedText("History"), this);
    settings_ = footerIconButton(QStringLiteral("gearshape"), localizedText("Settings"), this);
    edge->addWidget(history_);
    edge->addSpacing(6);
    edge->addWidget(settings_);
    connect(history_, &QToolButton::clicked, this, &StatusBar::openHistory);
    connect(settings_, &QToolButton::clicked, this, &StatusBar::openSettings);

    // The centre stack lies over the zones, in the middle of the bar, and is not pushed aside by them.
    centre_ = new QWidget(this);
    // centre_ is never added to `edge`, so the layout neither sizes nor moves it; only placeCentre
    // sets its geometry.
    auto* centre = new QHBoxLayout(centre_);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(7);
    menu_ = new ProjectMenu(centre_);
    destination_ = new ElidedLabel(Qt::ElideMiddle, centre_);
    destination_->setMaximumWidth(180);
    destination_->setFont(interfaceFont(13, QFont::Bold));
    freeSpace_ = new ElidedLabel(Qt::ElideMiddle, centre_);
    freeSpace_->setMaximumWidth(105);
    freeSpace_->setFont(interfaceFont(13, QFont::Bold));
    freeSpace_->setColor(palette::secondaryTextColor());
    centre->addWidget(menu_);
    centre->addWidget(separator(centre_));
    centre->addWidget(destination_);
    centre->addWidget(separator(centre_));
    centre->addWidget(freeSpace_);
    connect(menu_, &ProjectMenu::selectNoProject, this, &StatusBar::selectNoProject);
    connect(menu_, &ProjectMenu::selectProject, this, &StatusBar::selectProject);
    connect(menu_, &ProjectMenu::saveCurrentSetup, this, &StatusBar::saveCurrentSetup);

    // The initial values draw the dimmed placeholders and zero counts. showLeftZone then leaves
    // the status line visible, since there is no notice and showsCounts_ starts false.
    setDestinationLabel(QStringLiteral("--"));
    setFreeSpaceLabel(QStringLiteral("--"));
    setCounts({});
    showLeftZone();
}

void StatusBar::setProjects(const QList<QuivaneProject>& projects, const std::optional<QUuid>& selectedProjectID) {
    menu_->setProjects(projects, selectedProjectID);
    // Project names change the menu's width, so the centre group is measured and centred again;
    // the label setters below do the same.
    placeCentre();
}

void StatusBar::setDestinationLabel(const QString& label) {
    destination_->setText(label);
    destination_->setToolTip(plainToolTip(label));
    // "--" is drawn at 0.58 white, and a real folder name at 0.9.
    destination_->setColor(palette::whiteAt(label == QLatin1String("--") ? 0.58f : 0.9f));
    placeCentre();
}

void StatusBar::setFreeSpaceLabel(const QString& label) {
    freeSpace_->setText(label);
    freeSpace_->setToolTip(plainToolTip(label));
    placeCentre();
}

void StatusBar::setCounts(const RowStatusCounts& counts) {
    counts_ = counts;
    // Only the copying counter pulses, and only while copies are running, the counters are shown
    // and no notice hides them; safe and failed are never active.
    metrics_[0]->setValue(counts.copying, statusCountLabel(counts.copying, kCopyingSingular, kCopyingPlural),
                          counts.copying > 0 && showsCounts_ && !noticeValue_);
    metrics_[1]->setValue(counts.safe, statusCountLabel(counts.safe, kSafeSingular, kSafePlural), false);
    metrics_[2]->setValue(counts.failed, statusCountLabel(counts.failed, kFailedSingular, kFailedPlural), false);
}

void StatusBar::setStatus(const QString& status) {
    status_->setText(status);
    status_->setToolTip(plainToolTip(status));
}

void StatusBar::setShowsCounts(bool shows) {
    showsCounts_ = shows;
    showLeftZone();
}

void StatusBar::setNotice(const std::optional<LeftZoneNotice>& notice) {
    noticeValue_ = notice;
    showLeftZone();
}

void StatusBar::showLeftZone() {
    // A notice wins over everything; without one, showsCounts_ picks the counters or the status
    // line. For example, no notice with showsCounts_ true shows only the counters. The copying
    // counter is then set again with its own current tooltip as its label, so only its active flag
    // changes.
    if (noticeValue_) {
        notice_->setText(noticeValue_->text);
        notice_->setToolTip(plainToolTip(noticeValue_->tooltip));
    }
    notice_->setVisible(noticeValue_.has_value());
    counters_->setVisible(!noticeValue_ && showsCounts_);
    status_->setVisible(!noticeValue_ && !showsCounts_);
    // The counters animate only while they are shown.
    metrics_[0]->setValue(counts_.copying, metrics_[0]->toolTip(),
                          counts_.copying > 0 && showsCounts_ && !noticeValue_);
}

void StatusBar::placeCentre() {
    // adjustSize lets the group take its new content size before it is measured. For example, a
    // bar 980 wide and a group hint of 300 × 20 put the group at x 340, y 6.
    centre_->adjustSize();
    const QSize size = centre_->sizeHint();
    centre_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    // By the time this runs, width() already holds the new size, and the centre group is placed
    // against it.
    QWidget::resizeEvent(event);
    placeCentre();
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The hairline over the top edge: half a point drawn as one pixel of the divider colour.
    painter.fillRect(QRect(0, 0, width(), 1), palette::hairlineDividerColor());
}

}  // namespace quivane::app
