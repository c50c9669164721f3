/*
 * Paints the capsule-shaped labels of the history list and the small widgets built around them.
 * paintHistoryCapsule does all the drawing: the status chip, the verify badge and the receipt's
 * role capsule call it with their own font, padding and height, while the matching width functions
 * use historyCapsuleWidth, so a layout reserves exactly the width that is painted.
 * HistoryStatusChip and HistoryVerifyBadge fix their size from those widths.
 * HistoryReceiptDestinationRow lays out labels, leaves spacer gaps for its icon and counts, and
 * paints into those gaps. HistorySpinner redraws on a timer only while shown, and HistoryHairline
 * fills its one-pixel line.
 */
#include "app/history/ui/history_status_views.hpp"

#include "app/history/history_format.hpp"
#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/base/ui/symbols.hpp"

#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace quivane::app {

int historyCapsuleWidth(const QString& text, const QFont& font, int padding) {
    // Text advance plus padding on both sides: 40 pixels of text with padding 7 gives 54.
    return QFontMetrics(font).horizontalAdvance(text) + 2 * padding;
}

int paintHistoryCapsule(QPainter& painter, const QPoint& topLeft, const QString& text, const QFont& font,
                        const QColor& textColour, const QColor& fill, const QColor& stroke, int padding, int height) {
    const int width = historyCapsuleWidth(text, font, padding);
    // A half-pixel inset with the size shrunk by one keeps a 1-pixel outline inside the capsule's
    // width and height.
    const QRectF shape(topLeft.x() + 0.5, topLeft.y() + 0.5, width - 1, height - 1);
    // save and restore leave the caller's pen, brush, font and render hints unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // An invalid colour, such as a default QColor(), means no outline.
    painter.setPen(stroke.isValid() ? QPen(stroke, 1) : Qt::NoPen);
    painter.setBrush(fill);
    // A corner radius of half the height gives fully round ends.
    painter.drawRoundedRect(shape, height / 2.0, height / 2.0);
    painter.setFont(font);
    painter.setPen(textColour);
    // The text is centred in the full integer rect, not the inset shape.
    painter.drawText(QRect(topLeft.x(), topLeft.y(), width, height), Qt::AlignCenter, text);
    painter.restore();
    return width;
}

QFont historyChipFont() { return interfaceFont(10, QFont::Bold); }
QFont historyBadgeFont() { return interfaceFont(9, QFont::Bold); }

void paintHistoryStatusChip(QPainter& painter, const QPoint& topLeft, const QString& status) {
    // Uses the status's own label as the chip's words.
    paintHistoryStatusChip(painter, topLeft, status, historyStatusLabel(status));
}

void paintHistoryStatusChip(QPainter& painter, const QPoint& topLeft, const QString& status, const QString& label) {
    paintHistoryCapsule(painter, topLeft, label, historyChipFont(), historyStatusForeground(status),
                        historyStatusBackground(status), QColor(), kHistoryChipPadding, kHistoryChipHeight);
}

int historyStatusChipWidth(const QString& status) { return historyStatusChipWidthOf(historyStatusLabel(status)); }

int historyStatusChipWidthOf(const QString& label) {
    return historyCapsuleWidth(label, historyChipFont(), kHistoryChipPadding);
}

void paintHistoryVerifyBadge(QPainter& painter, const QPoint& topLeft) {
    paintHistoryCapsule(painter, topLeft, localizedText("Verify"), historyBadgeFont(), palette::whiteAt(0.82f),
                        palette::whiteAt(0.1f), palette::whiteAt(0.18f), kHistoryBadgePadding, kHistoryBadgeHeight);
}

int historyVerifyBadgeWidth() {
    return historyCapsuleWidth(localizedText("Verify"), historyBadgeFont(), kHistoryBadgePadding);
}

HistoryStatusChip::HistoryStatusChip(QString status, QWidget* parent) : QWidget(parent), status_(std::move(status)) {
    // The size is fixed once from the status given at construction.
    setFixedSize(sizeHint());
}

QSize HistoryStatusChip::sizeHint() const { return {historyStatusChipWidth(status_), kHistoryChipHeight}; }

void HistoryStatusChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintHistoryStatusChip(painter, QPoint(0, 0), status_);
}

HistoryVerifyBadge::HistoryVerifyBadge(QWidget* parent) : QWidget(parent) { setFixedSize(sizeHint()); }

QSize HistoryVerifyBadge::sizeHint() const { return {historyVerifyBadgeWidth(), kHistoryBadgeHeight}; }

void HistoryVerifyBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintHistoryVerifyBadge(painter, QPoint(0, 0));
}

namespace {

// The usual width of the counts column, widened in the constructor when the texts need more, and
// the spacer width left for the painted icon.
constexpr int kCountColumnWidth = 82;
constexpr int kIconColumnWidth = 16;

}  // namespace

HistoryReceiptDestinationRow::HistoryReceiptDestinationRow(HistoryReceiptDestinationLine line, QWidget* parent)
    : QWidget(parent), line_(std::move(line)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    // paintEvent draws a 12-pixel icon at x = 12, inside this 16-pixel spacer after the 10-pixel
    // margin.
    row->addSpacing(kIconColumnWidth);  // the icon is painted there

    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    name_ = new ElidedLabel(Qt::ElideRight, this);
    name_->setFont(interfaceFont(12, QFont::DemiBold));
    name_->setColor(palette::whiteAt(0.9f));
    name_->setText(line_.name);
    name_->setToolTip(plainToolTip(name_->text()));
    name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    first->addWidget(name_, 0);
    // The drive's role beside its name: the destination, or the safety backup.
    auto* roleCapsule = new QWidget(this);
    // An empty placeholder sized like the capsule. paintEvent finds it by the object name "role"
    // and paints the capsule at its geometry, using its accessible name as the text, so the font,
    // padding 5 and height 16 here must match the ones in paintEvent.
    roleCapsule->setFixedSize(historyCapsuleWidth(line_.role, interfaceFont(10, QFont::Bold), 5), 16);
    roleCapsule->setObjectName(QStringLiteral("role"));
    roleCapsule->setAccessibleName(line_.role);
    first->addWidget(roleCapsule);
    first->addStretch(1);
    names->addLayout(first);
    root_ = new ElidedLabel(Qt::ElideMiddle, this);
    root_->setFont(interfaceFont(10, QFont::Medium));
    root_->setColor(palette::secondaryTextColor());
    root_->setText(line_.rootPath);
    root_->setToolTip(plainToolTip(root_->text()));
    names->addWidget(root_);
    row->addLayout(names, 1);
    // The counts are painted there, each line whole: a word such as "backup not started" widens the column.
    countWidth_ =
        std::max({kCountColumnWidth, QFontMetrics(monospacedFont(12, QFont::DemiBold)).horizontalAdvance(countText()),
                  QFontMetrics(detailFont()).horizontalAdvance(detailText())});
    // The spacer reserves the column that paintEvent fills at the right edge: width − 10 −
    // countWidth_, matching this layout's 10-pixel right margin. Because countWidth_ is measured
    // with the same fonts as the paint, neither line is cut off.
    row->addSpacing(countWidth_);
    // 8 + 16 + 3 + 14 + 8 = 49: the margins, the name line, the spacing and the path line.
    setMinimumHeight(8 + 16 + 3 + 14 + 8);
}

QFont HistoryReceiptDestinationRow::detailFont() const {
    // A complete or unused destination shows its detail as words; an incomplete one shows it in
    // the monospaced count style. The constructor measures with this same font.
    return line_.complete || !line_.used ? interfaceFont(10, QFont::Medium) : monospacedFont(10, QFont::DemiBold);
}

void HistoryReceiptDestinationRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The three states, checked in order: unused is grey with a minus, complete gets a check mark,
    // and anything else gets a warning sign.
    const QColor iconColour = !line_.used      ? palette::runStatusNeutralColor()
                              : line_.complete ? palette::runStatusCompletedColor()
                                               : palette::runStatusFailedColor();
    const QString icon = !line_.used      ? QStringLiteral("minus.circle")
                         : line_.complete ? QStringLiteral("checkmark.circle.fill")
                                          : QStringLiteral("exclamationmark.triangle.fill");
    painter.drawPixmap(QRect(10 + 2, (height() - 12) / 2, 12, 12),
                       symbolPixmap(icon, 12, iconColour, devicePixelRatioF()));

    // The role capsule beside the name.
    if (const QWidget* role = findChild<QWidget*>(QStringLiteral("role"))) {
        const QRect at = role->geometry();
        paintHistoryCapsule(painter, at.topLeft(), role->accessibleName(), interfaceFont(10, QFont::Bold),
                            palette::whiteAt(0.56f), palette::whiteAt(0.08f), QColor(), 5, 16);
    }

    // The counts rect keeps the 10-pixel right margin and the 8-pixel vertical margins, and is
    // split into halves: the count on top, the detail below.
    const QRect counts(width() - 10 - countWidth_, 8, countWidth_, height() - 16);
    const int lineHeight = counts.height() / 2;
    painter.setFont(monospacedFont(12, QFont::DemiBold));
    painter.setPen(!line_.used      ? palette::secondaryTextColor()
                   : line_.complete ? palette::appPositiveColor()
                                    : palette::whiteAt(0.88f));
    painter.drawText(QRect(counts.x(), counts.y(), counts.width(), lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                     countText());
    painter.setFont(detailFont());
    painter.setPen(line_.complete || !line_.used ? palette::secondaryTextColor() : palette::runStatusFailedColor());
    painter.drawText(QRect(counts.x(), counts.y() + lineHeight, counts.width(), counts.height() - lineHeight),
                     Qt::AlignRight | Qt::AlignVCenter, detailText());
}

HistorySpinner::HistorySpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    // A 16 ms interval asks for roughly 60 repaints a second.
    frames_.setInterval(16);
    // qOverload picks the no-argument update, because QWidget::update is overloaded.
    connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void HistorySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The phase comes from the wall clock, not from counting frames, so the arc makes one turn per
    // second even if timer ticks are late. At 250 ms into a second the phase is 0.25.
    const double phase = static_cast<double>(QDateTime::currentMSecsSinceEpoch() % 1000) / 1000.0;
    painter.setPen(QPen(palette::whiteAt(0.18f), 2));
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    painter.setPen(QPen(palette::whiteAt(0.7f), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in sixteenths of a degree, and a negative start turns clockwise. A phase of
    // 0.25 starts the 90-degree arc at −90 degrees.
    painter.drawArc(QRectF(2, 2, 12, 12), static_cast<int>(-phase * 360 * 16), 90 * 16);
}

// The timer runs only between show and hide, so a hidden spinner costs no repaints.
void HistorySpinner::showEvent(QShowEvent*) { frames_.start(); }
void HistorySpinner::hideEvent(QHideEvent*) { frames_.stop(); }

HistoryHairline::HistoryHairline(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    // Stretches across the full width and stays exactly one pixel tall.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HistoryHairline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette::hairlineDividerColor());
}

}  // namespace quivane::app
