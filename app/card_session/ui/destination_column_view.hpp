// The destination column of a card row: a bordered button naming the destination folder (it opens the chooser),
// and, when a safety backup is configured, the line naming where every verified file is backed up, with a drive
// icon that pulses while the safety backup copies.
#pragma once

#include "app/bridge_client/requests.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace quivane::app {

class ElidedLabel;
class PulsingDriveIcon;

class DestinationButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit DestinationButton(QWidget* parent = nullptr);
    void setDestinationRoot(const std::optional<std::string>& root);
    ElidedLabel* nameLabel() const { return name_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* icon_ = nullptr;
    ElidedLabel* name_ = nullptr;
};

class BackupDestinationLine final : public QWidget {
    Q_OBJECT

public:
    explicit BackupDestinationLine(QWidget* parent = nullptr);
    void setBackup(const BackupDestination& backup, bool active, bool driveIsSource = false, bool driveGone = false);
    ElidedLabel* folderLabel() const { return folder_; }
    ElidedLabel* driveLabel() const { return drive_; }
    PulsingDriveIcon* driveIcon() const { return driveIcon_; }
    bool folderShown() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The drive's words are read whole wherever the line can hold them: the folder's name gives way first.
    void fitDrive();

    QWidget* folderIcon_ = nullptr;
    ElidedLabel* folder_ = nullptr;
    PulsingDriveIcon* driveIcon_ = nullptr;
    ElidedLabel* drive_ = nullptr;
    QWidget* glyph_ = nullptr;
};

class DestinationColumnView final : public QWidget {
    Q_OBJECT

public:
    explicit DestinationColumnView(QWidget* parent = nullptr);
    void setDestination(const std::optional<std::string>& destinationRoot,
                        const std::optional<BackupDestination>& backup, bool backupActive,
                        bool backupDriveIsSource = false, bool backupDriveGone = false);
    // A verification row's column ignores clicks.
    void setClickable(bool clickable);
    DestinationButton* button() const { return button_; }
    BackupDestinationLine* backupLine() const { return backupLine_; }

signals:
    void chooseDestination();

private:
    DestinationButton* button_ = nullptr;
    BackupDestinationLine* backupLine_ = nullptr;
};

}  // namespace quivane::app
