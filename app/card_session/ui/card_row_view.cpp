/*
 * Builds one card row's widgets and rebinds them from a CardRow plus a CardRowContext. The row is
 * a fixed-height strip whose centred content holds, left to right, the badge, the source column
 * with editable camera and card names, two flow arrows around the status column, the destination
 * column, the Start slot and the source-action slot. setRow returns early on identical values,
 * then updates each region, touching the destination column only when its own inputs change.
 * Presses and shortcut triggers become the row's signals, which carry no id; the list attaches it.
 * The same file holds the symbol button, the Start slot and the add-folder-source line.
 */
#include "app/card_session/ui/card_row_view.hpp"

#include "app/base/camera_attribution.hpp"
#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/accessibility_hidden.hpp"
#include "app/card_session/ui/destination_column_view.hpp"
#include "app/card_session/ui/editable_assignment_text.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/card_session/ui/identity_badge.hpp"
#include "app/card_session/ui/row_status_views.hpp"
#include "app/base/ui/symbols.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quivane::app {

namespace {

// Both slots keep these widths whether or not their button is shown, so buttons coming and going
// never shift the other columns.
constexpr int kStartSlotWidth = 112;
constexpr int kSourceSlotWidth = 96;

// Alpha is written as 0 to 255, the form the style sheets below also use: opaque white gives
// rgba(255,255,255,255).
QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

// A borderless button drawing one symbol, centred.
class SymbolButton final : public QAbstractButton {
public:
    SymbolButton(QString symbol, int symbolSize, QColor tint, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)), symbolSize_(symbolSize), tint_(std::move(tint)) {
        // No focus, so key presses stay with the window's shortcuts and text fields.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // While pressed, the symbol draws at 60% opacity.
        if (isDown()) painter.setOpacity(0.6);
        // Centred by integer halves: a 13-pixel symbol in the 18-pixel-wide info button starts at
        // x 2.
        painter.drawPixmap((width() - symbolSize_) / 2, (height() - symbolSize_) / 2,
                           symbolPixmap(symbol_, symbolSize_, tint_, devicePixelRatioF()));
    }

private:
    QString symbol_;
    int symbolSize_;
    QColor tint_;
};

QPushButton* rowButton(QWidget* parent, const QString& styleSheet) {
    auto* button = new QPushButton(parent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(interfaceFont(13, QFont::Medium));
    button->setIconSize(QSize(12, 12));
    // Every row button is 24 pixels tall, so Start and the source button line up.
    button->setFixedHeight(24);
    button->setStyleSheet(styleSheet);
    return button;
}

ElidedLabel* cameraLine(QWidget* parent, const QColor& colour) {
    // Middle elision and an ignored horizontal policy let a long model and serial shrink to the
    // column instead of widening it.
    auto* line = new ElidedLabel(Qt::ElideMiddle, parent);
    line->setFont(interfaceFont(10, QFont::Medium));
    line->setColor(colour);
    line->setFixedHeight(12);
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return line;
}

void setLine(ElidedLabel* line, const std::optional<std::string>& text) {
    // No text hides the line and frees its height in the column; the old text stays in the hidden
    // label.
    line->setVisible(text.has_value());
    if (text) line->setText(QString::fromStdString(*text));
}

}  // namespace

// ---- Start slot -------------------------------------------------------------------------------------------------

StartButtonSlot::StartButtonSlot(QWidget* parent) : QWidget(parent) {
    setFixedWidth(kStartSlotWidth);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QColor positive = palette::appPositiveColor();
    button_ = rowButton(this, QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                             " border-radius: 6px; padding: 0 12px; }"
                                             " QPushButton:pressed { background: %2; }"
                                             " QPushButton:disabled { background: rgba(255,255,255,24);"
                                             " color: rgba(255,255,255,90); }")
                                  .arg(rgba(positive), rgba(positive.darker(120))));
    button_->setText(localizedText("Start"));
    button_->setIcon(symbolIcon(QStringLiteral("play.fill"), Qt::white));
    layout->addWidget(button_, 0, Qt::AlignCenter);
    setHiddenFromAccessibility(button_, false);
    // pressed is emitted only when the button is shown and enabled, the same test the Space
    // shortcut uses.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (actionable()) emit pressed();
    });
}

void StartButtonSlot::setState(bool visible, bool enabled) {
    // Hidden, the button keeps its slot (the slot has a fixed width) and leaves the accessibility tree.
    if (button_->isHidden() == visible) {
        button_->setVisible(visible);
        setHiddenFromAccessibility(button_, !visible);
    }
    // A hidden button is also disabled, so actionable and the shortcut both see it as off.
    button_->setEnabled(visible && enabled);
}

void StartButtonSlot::setWayForward(const QString& title, const QString& help) {
    // Compared by title alone: a new help text under an unchanged title leaves the tooltip and
    // description as they were. An empty title restores plain Start with its play icon.
    if (title == wayForward_) return;
    wayForward_ = title;
    const bool start = title.isEmpty();
    button_->setText(start ? localizedText("Start") : title);
    button_->setIcon(start ? symbolIcon(QStringLiteral("play.fill"), Qt::white) : QIcon());
    button_->setToolTip(start ? QString() : plainToolTip(help));
    button_->setAccessibleDescription(start ? QString() : help);
}

bool StartButtonSlot::actionable() const { return !button_->isHidden() && button_->isEnabled(); }

// ---- row --------------------------------------------------------------------------------------------------------

CardRowView::CardRowView(const CardRow& row, const CardRowContext& context, QWidget* parent)
    : QWidget(parent), row_(row) {
    setAutoFillBackground(true);
    QPalette surface = palette();
    surface.setColor(QPalette::Window, palette::rowSurfaceColor());
    setPalette(surface);
    setFocusPolicy(Qt::NoFocus);

    // Every region has a fixed or bounded width; in a window wider than all of them together the regions stay
    // together and the row's content is centred, rather than the leftover width opening gaps between them. The
    // spacers on either side take space only once the content has reached its widest.
    auto* outer = new QHBoxLayout(this);
    // Vertical margins of 6 leave 48 pixels of a 60-pixel row, or 60 of a 72-pixel one, the source
    // column's two heights set in setRow.
    outer->setContentsMargins(14, 6, 14, 6);
    outer->setSpacing(0);
    content_ = new QWidget(this);
    content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addStretch(0);
    outer->addWidget(content_, 1);
    outer->addStretch(0);
    auto* layout = new QHBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    badge_ = new BadgeView(content_);
    layout->addWidget(badge_, 0, Qt::AlignVCenter);

    sourceColumn_ = buildSourceColumn(row.isFolderSource);
    // Factors 146, 32, 400 and 32 share spare width between the source column, the arrows and the
    // status column in that proportion, within each widget's limits.
    layout->addWidget(sourceColumn_, 146);

    for (int i = 0; i < 2; ++i)
        arrows_[i] = new FlowArrowView(content_);
    status_ = new CenterStatusView(content_);
    status_->setMinimumWidth(220);
    status_->setMaximumWidth(300);
    status_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(arrows_[0], 32, Qt::AlignVCenter);
    layout->addWidget(status_, 400);
    layout->addWidget(arrows_[1], 32, Qt::AlignVCenter);

    destination_ = new DestinationColumnView(content_);
    layout->addWidget(destination_);
    connect(destination_, &DestinationColumnView::chooseDestination, this, [this] {
        // Verifications have no destination to choose, so the click is dropped.
        if (!row_.isVerifyOnly) emit chooseDestination();
    });

    startSlot_ = new StartButtonSlot(content_);
    layout->addWidget(startSlot_);
    connect(startSlot_, &StartButtonSlot::pressed, this, [this] {
        // Any remedy the row has turns the press into setAsideHistory in place of start.
        if (rowRemedy(row_)) {
            emit setAsideHistory();
        } else {
            emit start();
        }
    });

    sourceSlot_ = new QWidget(content_);
    sourceSlot_->setFixedWidth(kSourceSlotWidth);
    auto* sourceLayout = new QHBoxLayout(sourceSlot_);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    sourceButton_ = rowButton(sourceSlot_, QStringLiteral("QPushButton { background: rgba(255,255,255,22);"
                                                          " color: rgba(255,255,255,217);"
                                                          " border: 0.5px solid rgba(255,255,255,36);"
                                                          " border-radius: 6px; padding: 0 8px; }"
                                                          " QPushButton:pressed { background: rgba(255,255,255,40); }"
                                                          " QPushButton:disabled { color: rgba(255,255,255,80); }"));
    sourceButton_->setFixedWidth(kSourceSlotWidth);
    sourceLayout->addWidget(sourceButton_, 0, Qt::AlignCenter);
    layout->addWidget(sourceSlot_);
    connect(sourceButton_, &QPushButton::clicked, this, &CardRowView::triggerSourceAction);

    // The content's widest is the sum of each region's maximum width; past it, the zero-factor
    // stretches around the content take the rest.
    int widest = 0;
    for (int i = 0; i < layout->count(); ++i) {
        if (const QWidget* region = layout->itemAt(i)->widget()) widest += region->maximumWidth();
    }
    content_->setMaximumWidth(widest);

    setRow(row, context);
}

CardRowView::~CardRowView() { delete popover_; }

QWidget* CardRowView::buildSourceColumn(bool folderSource) {
    auto* column = new QWidget(content_);
    // 132 to 180 pixels for the names, plus the 8-pixel left margin set below.
    column->setMinimumWidth(132 + 8);
    column->setMaximumWidth(180 + 8);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* lines = new QVBoxLayout(column);
    lines->setContentsMargins(8, 0, 0, 0);
    lines->setSpacing(1);
    lines->addStretch(1);

    infoButton_ = new SymbolButton(QStringLiteral("info.circle"), 13, palette::secondaryTextColor(), column);
    infoButton_->setFixedSize(18, 22);
    infoButton_->setToolTip(QString());
    connect(infoButton_, &QAbstractButton::clicked, this, &CardRowView::toggleInfo);

    auto* assignment = new QWidget(column);
    assignment->setFixedHeight(22);
    auto* names = new QHBoxLayout(assignment);
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(5);
    // The camera name may take what the source column has to spare (a recorder named `Drone "Mavic", 2nd` is read
    // whole where there is room); the card name, short as a rule, keeps up to 60 before the camera name gives way.
    cameraEditor_ = new EditableAssignmentText(localizedText("Edit Cam name"), 180, assignment);
    auto* separator = new ElidedLabel(Qt::ElideNone, assignment);
    separator->setFont(interfaceFont(14, QFont::DemiBold));
    separator->setColor(palette::secondaryTextColor());
    separator->setText(localizedText("·"));
    separator->setFixedSize(separator->sizeHint().width(), 22);
    cardEditor_ = new EditableAssignmentText(localizedText("Edit Card name"), 86, assignment, 60);
    names->addWidget(cameraEditor_);
    names->addWidget(separator);
    names->addWidget(cardEditor_);
    for (EditableAssignmentText* editor : {cameraEditor_, cardEditor_}) {
        connect(editor, &EditableAssignmentText::editingChanged, this, &CardRowView::inlineEditorActiveChanged);
    }
    // Each editor commits only its own name; the other is sent again from row_ as last bound, so
    // the model always receives both.
    connect(cameraEditor_, &EditableAssignmentText::committed, this,
            [this](const QString& text) { emit updateAssignment(text, QString::fromStdString(row_.cardDisplayName)); });
    connect(cardEditor_, &EditableAssignmentText::committed, this,
            [this](const QString& text) { emit updateAssignment(QString::fromStdString(row_.camDisplayName), text); });

    auto* header = new QWidget(column);
    header->setFixedHeight(22);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(5);
    // A folder source leads with its folder name and the info button and puts the names on a
    // second, dimmed line; a card puts the names themselves in the header beside the info button.
    if (folderSource) {
        folderName_ = new ElidedLabel(Qt::ElideMiddle, header);
        folderName_->setFont(interfaceFont(13, QFont::DemiBold));
        folderName_->setColor(palette::whiteAt(0.92f));
        folderName_->setFixedHeight(22);
        folderName_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        headerLayout->addWidget(folderName_, 1);
        headerLayout->addWidget(infoButton_);
        lines->addWidget(header);
        // Opacity 0.74 dims the whole names widget, editors included.
        auto* dimmed = new QGraphicsOpacityEffect(assignment);
        dimmed->setOpacity(0.74);
        assignment->setGraphicsEffect(dimmed);
        names->addStretch(1);
        lines->addWidget(assignment);
    } else {
        // Reparented into the header so it sits beside the info button rather than in the column's
        // own stack.
        assignment->setParent(header);
        headerLayout->addWidget(assignment);
        headerLayout->addWidget(infoButton_);
        headerLayout->addStretch(1);
        lines->addWidget(header);
    }
    cameraLine_ = cameraLine(column, palette::secondaryTextColor());
    secondCameraLine_ = cameraLine(column, palette::secondCameraInfoColor());
    lines->addWidget(cameraLine_);
    lines->addWidget(secondCameraLine_);
    // Stretches above and below centre the lines vertically in the fixed-height column.
    lines->addStretch(1);
    return column;
}

void CardRowView::setRow(const CardRow& row, const CardRowContext& context) {
    // applied_ marks the constructor's first bind, which must run every step even though row_
    // already equals the row from the initialiser list.
    const bool first = !applied_;
    applied_ = true;
    // The list hands every row its values again whenever any row changes; a row whose values are the same has
    // nothing to do.
    if (!first && row == row_ && context == context_) return;
    const CardRow previous = std::exchange(row_, row);
    const CardRowContext previousContext = std::exchange(context_, context);
    // 72 pixels when isTallRow says so, else 60; the source column takes the height less the 12 of
    // vertical margins.
    const bool tall = isTallRow(row, context.backupDestination.has_value());
    setFixedHeight(tall ? 72 : 60);
    sourceColumn_->setFixedHeight(tall ? 60 : 48);

    badge_->setBadge(QString::fromStdString(badgeText(row)), QString::fromStdString(row.camId), badgeSymbol(row));
    const bool editable = namesEditable(row.state);
    cameraEditor_->setValue(QString::fromStdString(row.camDisplayName), editable);
    cardEditor_->setValue(QString::fromStdString(row.cardDisplayName), editable);
    if (folderName_ != nullptr) folderName_->setText(folderSourceDisplayName(row));
    setLine(cameraLine_, formattedCameraAttributionSubtitle(row.cameraModel, row.cameraSerial));
    setLine(secondCameraLine_, formattedCameraAttributionSubtitle(row.secondCameraModel, row.secondCameraSerial));

    // Both arrows move together while the row's state has data flowing.
    const bool moving = flowArrowsActive(row.state);
    for (FlowArrowView* arrow : arrows_)
        arrow->setActive(moving);

    // A progress update changes only the status column; the rest is left alone when its inputs did not change.
    status_->setRow(row, row.destinationRoot);

    // On the first bind everything applies; afterwards, comparing backupIsActivelyInProgress
    // rather than the raw state lets progress ticks that keep it the same skip the destination
    // column.
    if (first || previous.destinationRoot != row.destinationRoot ||
        previousContext.backupDestination != context.backupDestination ||
        previousContext.backupDriveIsSource != context.backupDriveIsSource ||
        previousContext.backupDriveGone != context.backupDriveGone ||
        backupIsActivelyInProgress(previous) != backupIsActivelyInProgress(row) ||
        previous.isVerifyOnly != row.isVerifyOnly) {
        // A verification reads one drive, the one its row names: the safety backup set up for offloads is not
        // its own, so it shows no backup line (the row keeps the height every row has while one is set up).
        destination_->setDestination(row.destinationRoot, row.isVerifyOnly ? std::nullopt : context.backupDestination,
                                     backupIsActivelyInProgress(row), context.backupDriveIsSource,
                                     context.backupDriveGone);
        // Verification rows ignore clicks on the destination, matching the guard on
        // chooseDestination in the constructor.
        destination_->setClickable(!row.isVerifyOnly);
    }

    // A row stopped for a reason with a way forward offers it in place of Start.
    if (const std::optional<ReasonRemedy> remedy = rowRemedy(row)) {
        startSlot_->setWayForward(remedyButtonTitle(*remedy), remedyButtonHelp(*remedy));
        // With a remedy the button is always shown and is enabled unless the row is starting,
        // whatever startSlotVisible and startButtonEnabled would say.
        startSlot_->setState(true, !context.isStarting);
    } else {
        startSlot_->setWayForward({}, {});
        startSlot_->setState(startSlotVisible(row), startButtonEnabled(row, context.isStarting, context.isRefreshing));
    }

    // Qualified to reach the free function, since this class's sourceAction signal hides the name.
    sourceAction_ = quivane::app::sourceAction(row, context.canEject, context.isEjecting);
    // On the first bind visibility and the accessibility flag are set in either direction; later
    // only a real flip changes them.
    if (first || sourceButton_->isHidden() == sourceAction_.visible) {
        sourceButton_->setVisible(sourceAction_.visible);
        setHiddenFromAccessibility(sourceButton_, !sourceAction_.visible);
    }
    sourceButton_->setEnabled(sourceAction_.visible && sourceAction_.enabled);
    sourceButton_->setText(sourceAction_.title);
    // The icon is rebuilt only when the symbol name changes; an empty name clears it.
    if (sourceAction_.symbol != sourceButtonSymbol_) {
        sourceButtonSymbol_ = sourceAction_.symbol;
        sourceButton_->setIcon(
            sourceButtonSymbol_.isEmpty() ? QIcon() : symbolIcon(sourceButtonSymbol_, palette::primaryTextColor()));
    }

    // An open popover follows the row; a closed one is bound again when toggleInfo opens it.
    if (popover_ != nullptr && popover_->isVisible()) popover_->setRow(row);
}

bool CardRowView::sourceActionActionable() const { return !sourceButton_->isHidden() && sourceButton_->isEnabled(); }

bool CardRowView::startActionable() const { return startSlot_->actionable(); }

void CardRowView::triggerStart() {
    // A remedy row's button press emits setAsideHistory, but the shortcut does nothing, so Space
    // never sets history aside.
    if (startActionable() && !rowRemedy(row_)) emit start();
}

void CardRowView::triggerSourceAction() {
    if (sourceActionActionable()) emit sourceAction(sourceAction_.action);
}

void CardRowView::toggleInfo() {
    if (popover_ != nullptr && popover_->isVisible()) {
        popover_->hide();
        return;
    }
    if (popover_ == nullptr) {
        popover_ = new CardRowInfoPopover(this);
        // The click that closes the popover elsewhere is not passed on, so it cannot reopen it at once.
        popover_->setAttribute(Qt::WA_NoMouseReplay);
    }
    popover_->setRow(row_);
    popover_->showAbove(infoButton_);
}

void CardRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A 1-pixel divider along the widget's last pixel row, inside its own height, so the list's
    // summed heights already include the dividers.
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette::hairlineDividerColor());
}

CardRowInfoPopover* CardRowView::infoPopover() const { return popover_; }

bool CardRowView::infoPresented() const { return popover_ != nullptr && popover_->isVisible(); }

// ---- add folder source ------------------------------------------------------------------------------------------

AddFolderSourcePlaceholderRow::AddFolderSourcePlaceholderRow(QWidget* parent) : QAbstractButton(parent) {
    // 32 pixels, the figure the list starts its content height from.
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(interfaceFont(12, QFont::Medium));
    setText(localizedText("Add folder source…"));
    setToolTip(localizedText("Add folder source…"));
    setAccessibleName(localizedText("Add folder source…"));
}

QSize AddFolderSourcePlaceholderRow::sizeHint() const { return {400, 32}; }

void AddFolderSourcePlaceholderRow::alignTo(const QWidget* rowContent) {
    // Only a different target repaints; the lead itself is worked out again at each paint.
    if (rowContent_ == rowContent) return;
    rowContent_ = rowContent;
    update();
}

void AddFolderSourcePlaceholderRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette::rowSurfaceColor());
    if (isDown()) painter.fillRect(rect(), palette::whiteAt(0.04f));
    // Where the rows' content starts (14 in from the edge until the window is wider than a row's content).
    const int lead =
        rowContent_ ? std::max(14, rowContent_->mapTo(window(), QPoint()).x() - mapTo(window(), QPoint()).x()) : 14;
    const int symbolTop = (height() - 18) / 2;
    painter.drawPixmap(
        lead, symbolTop,
        symbolPixmap(QStringLiteral("folder.badge.plus"), 18, palette::whiteAt(0.52f), devicePixelRatioF()));
    painter.setFont(font());
    painter.setPen(palette::secondaryTextColor());
    // Text starts after the 18-pixel symbol and a 7-pixel gap and stops 14 short of the right
    // edge; the width is clamped at zero so a narrow line draws nothing rather than a negative
    // rectangle.
    const QRect textRect(lead + 18 + 7, 0, std::max(0, width() - lead - 18 - 7 - 14), height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

}  // namespace quivane::app
