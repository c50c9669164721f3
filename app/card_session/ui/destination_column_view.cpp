/*
 * Builds the destination column of a card row: a column fixed at 158 wide that holds a rounded
 * button naming the destination folder and, when a backup is given, a line under it naming the
 * backup's folder and drive. DestinationColumnView::setDestination passes the root to the button
 * and the backup to the line, and hides the line when there is no backup. A click on the button
 * goes out as chooseDestination. BackupDestinationLine takes its texts from
 * backupLinePresentation, and after each setBackup and each resize it sets the drive label's
 * minimum width so the drive's words stay whole while the folder name shrinks first.
 */
#include "app/card_session/ui/destination_column_view.hpp"

#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/card_session/ui/row_status_views.hpp"
#include "app/base/ui/symbols.hpp"

#include <QHBoxLayout>
#include <QResizeEvent>

#include <algorithm>

#include <QPainter>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace quivane::app {

namespace {

// A symbol drawn in a fixed square, for lines built from a layout.
class SymbolLabel final : public QWidget {
public:
    SymbolLabel(QString name, int size, QColor tint, QWidget* parent)
        : QWidget(parent), name_(std::move(name)), tint_(std::move(tint)) {
        setFixedSize(size, size);
        // Presses pass through the icon to the widget beneath it, so a press on the folder icon
        // still clicks the DestinationButton around it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The square size means width() serves as both sides, and passing the device pixel ratio
        // keeps the symbol sharp on high-density screens.
        painter.drawPixmap(0, 0, symbolPixmap(name_, width(), tint_, devicePixelRatioF()));
    }

private:
    QString name_;
    QColor tint_;
};

}  // namespace

// ---- button -----------------------------------------------------------------------------------------------------

DestinationButton::DestinationButton(QWidget* parent) : QAbstractButton(parent) {
    // The button never takes keyboard focus, so a click on it leaves the focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(24);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(6);
    icon_ = new SymbolLabel(QStringLiteral("folder"), 13, palette::primaryTextColor(), this);
    name_ = new ElidedLabel(Qt::ElideMiddle, this);
    name_->setFont(interfaceFont(12, QFont::DemiBold));
    // With an Ignored horizontal policy, a long folder name never widens the button; the label
    // elides in the middle to whatever room the layout gives it.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    name_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon_);
    layout->addWidget(name_, 1);
    // Starts in the empty state, so the text, colour and tooltip are set before any caller
    // supplies a root.
    setDestinationRoot(std::nullopt);
}

void DestinationButton::setDestinationRoot(const std::optional<std::string>& root) {
    if (root) {
        const QString path = QString::fromStdString(*root);
        name_->setText(destinationFolderName(path));
        name_->setColor(palette::primaryTextColor());
        // The label and accessible name show only the folder's name; the tooltip carries the whole
        // path.
        setToolTip(plainToolTip(path));
        setAccessibleName(destinationFolderName(path));
    } else {
        name_->setText(localizedText("Choose destination"));
        name_->setColor(palette::secondaryTextColor());
        setToolTip(localizedText("Choose destination"));
        setAccessibleName(localizedText("Choose destination"));
    }
}

QSize DestinationButton::sizeHint() const { return {158, 24}; }

void DestinationButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel places the 1-pixel pen on whole pixels inside the widget's rect.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Fill is 0.16 while pressed, 0.11 when hovered and enabled, and 0.08 otherwise, so a disabled
    // button shows no hover.
    const double fill = isDown() ? 0.16 : (underMouse() && isEnabled() ? 0.11 : 0.08);
    painter.setBrush(palette::whiteAt(static_cast<float>(fill)));
    painter.setPen(QPen(palette::whiteAt(0.14f), 1));
    painter.drawRoundedRect(frame, 6, 6);
}

// ---- backup line ------------------------------------------------------------------------------------------------

BackupDestinationLine::BackupDestinationLine(QWidget* parent) : QWidget(parent) {
    setFixedHeight(16);
    const QColor secondary = palette::secondaryTextColor();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* glyph = new ElidedLabel(Qt::ElideNone, this);
    glyph->setFont(interfaceFont(11, QFont::DemiBold));
    glyph->setColor(secondary);
    glyph->setText(QStringLiteral("\u21B3"));
    // Fixing the glyph to its text's width keeps the layout from squeezing it.
    glyph->setFixedWidth(glyph->sizeHint().width());
    glyph_ = glyph;
    folderIcon_ = new SymbolLabel(QStringLiteral("folder"), 10, secondary, this);
    folder_ = new ElidedLabel(Qt::ElideMiddle, this);
    folder_->setFont(interfaceFont(11, QFont::Medium));
    folder_->setColor(secondary);
    folder_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    driveIcon_ = new PulsingDriveIcon(this);
    drive_ = new ElidedLabel(Qt::ElideMiddle, this);
    drive_->setFont(interfaceFont(11, QFont::Medium));
    drive_->setColor(secondary);
    drive_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(glyph);
    layout->addWidget(folderIcon_);
    layout->addWidget(folder_);
    layout->addWidget(driveIcon_);
    layout->addWidget(drive_);
    // Spare width collects after the drive label instead of opening gaps between the parts.
    layout->addStretch(0);
}

void BackupDestinationLine::setBackup(const BackupDestination& backup, bool active, bool driveIsSource,
                                      bool driveGone) {
    const BackupLinePresentation line = backupLinePresentation(backup, driveIsSource, driveGone);
    // A drive read as a source, or not there, gets no backup folder at all: the line names the drive and says why.
    const bool folderShown = !line.volumeLocked && !line.driveIsSource && !line.driveGone;
    folderIcon_->setVisible(folderShown);
    folder_->setVisible(folderShown);
    folder_->setText(line.folderName);
    drive_->setText(line.driveText);
    drive_->setWholeSuffixLength(line.driveStateLength);
    drive_->setColor(line.driveIsSource || line.driveGone ? palette::runStatusWarningsColor()
                                                          : palette::secondaryTextColor());
    driveIcon_->setActive(active);
    setToolTip(plainToolTip(line.helpText));
    setAccessibleName(line.helpText);
    // Runs after the visibility change because the fixed space it measures depends on whether the
    // folder is hidden.
    fitDrive();
}

void BackupDestinationLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitDrive();
}

void BackupDestinationLine::fitDrive() {
    // What the line holds beside the two names: the glyph, the icons and the gaps between them.
    const int gap = layout()->spacing();
    // With assumed widths of 10 for the glyph, 12 for the drive icon, 10 for the folder icon and
    // spacing 4, a shown folder gives fixed = 10+4+12+4+10+4+4 = 48.
    int fixed = glyph_->width() + gap + driveIcon_->width() + gap;
    // isHidden reports what setVisible chose, even before the line itself is on screen.
    if (!folder_->isHidden()) fixed += folderIcon_->width() + gap + gap;
    // A folder's name keeps room for a few characters; the drive takes the rest it needs.
    const int folderRoom =
        folder_->isHidden() ? 0 : folder_->fontMetrics().horizontalAdvance(QStringLiteral("W\u2026W"));
    const int room = std::max(0, width() - fixed - folderRoom);
    // Continuing the example with a width of 158 and folderRoom 20: room = 90, so the drive label
    // gets min(its size hint, 90) and never pushes the folder below room for its three characters.
    // A negative room is clamped to 0.
    drive_->setMinimumWidth(std::min(drive_->sizeHint().width(), room));
}

bool BackupDestinationLine::folderShown() const { return !folder_->isHidden(); }

// ---- column -----------------------------------------------------------------------------------------------------

DestinationColumnView::DestinationColumnView(QWidget* parent) : QWidget(parent) {
    // The fixed width matches the button's size hint width of 158.
    setFixedWidth(158);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The stretches above and below centre the button and backup line vertically.
    layout->addStretch(1);
    button_ = new DestinationButton(this);
    backupLine_ = new BackupDestinationLine(this);
    layout->addWidget(button_);
    layout->addWidget(backupLine_);
    layout->addStretch(1);
    backupLine_->hide();
    connect(button_, &QAbstractButton::clicked, this, &DestinationColumnView::chooseDestination);
}

void DestinationColumnView::setDestination(const std::optional<std::string>& destinationRoot,
                                           const std::optional<BackupDestination>& backup, bool backupActive,
                                           bool backupDriveIsSource, bool backupDriveGone) {
    button_->setDestinationRoot(destinationRoot);
    // Without a backup, the line keeps its earlier texts but is hidden.
    if (backup) backupLine_->setBackup(*backup, backupActive, backupDriveIsSource, backupDriveGone);
    backupLine_->setVisible(backup.has_value());
}

void DestinationColumnView::setClickable(bool clickable) {
    // When not clickable, presses pass through the whole column to the row beneath, and disabling
    // the button also stops its hover fill.
    setAttribute(Qt::WA_TransparentForMouseEvents, !clickable);
    button_->setEnabled(clickable);
}

}  // namespace quivane::app
