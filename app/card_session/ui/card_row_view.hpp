// One card row of the main window (a card, a folder source or a verification), laid out in eight regions of fixed
// or bounded width so the columns of all rows line up: badge, names, arrow, status, arrow, destination, Start, and
// Eject or Remove. The row is updated in place from the model's row; it changes nothing itself and sends every
// action out as a signal. Also the Start slot and the line that adds a folder source.
#pragma once

#include "app/card_session/card_row.hpp"
#include "app/card_session/row_presentation.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <optional>

class QPushButton;

namespace quivane::app {

class BadgeView;
class CenterStatusView;
class DestinationColumnView;
class EditableAssignmentText;
class ElidedLabel;
class FlowArrowView;
class CardRowInfoPopover;

// What the main window hands every row besides the row itself.
struct CardRowContext {
    std::optional<BackupDestination> backupDestination;
    bool backupDriveIsSource = false;  // a row reads from the backup's drive: it takes no backup
    bool backupDriveGone = false;      // the backup's drive is not mounted
    bool isRefreshing = false;
    bool isStarting = false;
    bool isEjecting = false;
    bool canEject = false;
    bool operator==(const CardRowContext&) const = default;
};

// The Start button in a slot that is always 112 wide, so the Eject column stays put when Start is hidden.
class StartButtonSlot final : public QWidget {
    Q_OBJECT

public:
    explicit StartButtonSlot(QWidget* parent = nullptr);
    void setState(bool visible, bool enabled);
    // The button reads Start, or offers a way forward in its place (`title`, with `help` as its tooltip); empty
    // texts give Start back.
    void setWayForward(const QString& title, const QString& help);
    QPushButton* button() const { return button_; }
    // Shown and enabled: what the Space shortcut may act on.
    bool actionable() const;

signals:
    void pressed();

private:
    QPushButton* button_ = nullptr;
    QString wayForward_;
};

class CardRowView final : public QWidget {
    Q_OBJECT

public:
    // The row's kind (card, folder source, verification) is fixed by its id, so the source column is built once.
    CardRowView(const CardRow& row, const CardRowContext& context, QWidget* parent = nullptr);
    ~CardRowView() override;

    void setRow(const CardRow& row, const CardRowContext& context);
    const CardRow& row() const { return row_; }

    // The Eject or Remove button is shown and enabled: what Ctrl+E may act on.
    bool sourceActionActionable() const;
    bool startActionable() const;
    void triggerStart();
    void triggerSourceAction();
    void toggleInfo();
    bool infoPresented() const;

    BadgeView* badge() const { return badge_; }
    EditableAssignmentText* cameraEditor() const { return cameraEditor_; }
    EditableAssignmentText* cardEditor() const { return cardEditor_; }
    ElidedLabel* folderNameLabel() const { return folderName_; }
    QAbstractButton* infoButton() const { return infoButton_; }
    CardRowInfoPopover* infoPopover() const;
    FlowArrowView* leadingArrow() const { return arrows_[0]; }
    FlowArrowView* trailingArrow() const { return arrows_[1]; }
    CenterStatusView* status() const { return status_; }
    DestinationColumnView* destination() const { return destination_; }
    StartButtonSlot* startSlot() const { return startSlot_; }
    QWidget* sourceActionSlot() const { return sourceSlot_; }
    // The eight regions together, at most as wide as their widest widths add up to, centred in the row.
    QWidget* content() const { return content_; }
    QPushButton* sourceActionButton() const { return sourceButton_; }
    const SourceActionPresentation& sourceActionShown() const { return sourceAction_; }

signals:
    void chooseDestination();
    void updateAssignment(const QString& cameraName, const QString& cardName);
    void inlineEditorActiveChanged(const QUuid& editorId, bool active);
    void start();
    // The way forward offered in place of Start was pressed: set the damaged run history aside.
    void setAsideHistory();
    // The Eject or Remove button was pressed; the action says which.
    void sourceAction(SourceAction action);

protected:
    // The hairline under the row, drawn inside its height.
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildSourceColumn(bool folderSource);

    CardRow row_;
    CardRowContext context_;
    bool applied_ = false;  // setRow has run once
    SourceActionPresentation sourceAction_;
    QWidget* content_ = nullptr;
    QWidget* sourceColumn_ = nullptr;
    BadgeView* badge_ = nullptr;
    ElidedLabel* folderName_ = nullptr;
    EditableAssignmentText* cameraEditor_ = nullptr;
    EditableAssignmentText* cardEditor_ = nullptr;
    ElidedLabel* cameraLine_ = nullptr;
    ElidedLabel* secondCameraLine_ = nullptr;
    QAbstractButton* infoButton_ = nullptr;
    QPointer<CardRowInfoPopover> popover_;
    FlowArrowView* arrows_[2] = {nullptr, nullptr};
    CenterStatusView* status_ = nullptr;
    DestinationColumnView* destination_ = nullptr;
    StartButtonSlot* startSlot_ = nullptr;
    QWidget* sourceSlot_ = nullptr;
    QPushButton* sourceButton_ = nullptr;
    QString sourceButtonSymbol_;
};

// The slim line under the rows that adds a folder as a source: its whole width is the click target.
class AddFolderSourcePlaceholderRow final : public QAbstractButton {
    Q_OBJECT

public:
    explicit AddFolderSourcePlaceholderRow(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The symbol and text start where `rowContent` (a card row's bounded, centred content) starts, so in a wide window
    // the line stays in the rows' column; null: at the leading edge.
    void alignTo(const QWidget* rowContent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<const QWidget> rowContent_;
};

}  // namespace quivane::app
