// The card rows' view of the application's card session model: published values and their signals are passed
// through; the row actions call the model's operations.
#pragma once

#include "app/card_session/card_rows_port.hpp"

namespace quivane::app {

class CardSessionModel;

class CardSessionRows final : public CardRowsPort {
    Q_OBJECT

public:
    // The model must outlive the adapter.
    explicit CardSessionRows(CardSessionModel& model, QObject* parent = nullptr);

    const std::vector<CardRow>& rows() const override;
    bool isRefreshing() const override;
    // The rows whose start is on its way, and those whose start waits for the drives to be listed: a row's Start is
    // not offered again while either holds it.
    const std::set<std::string>& startingRowIds() const override;
    const std::set<std::string>& ejectingRowIds() const override;
    std::optional<BackupDestination> backupDestination() const override;
    bool backupDriveIsSource() const override;
    bool backupDriveGone() const override;
    bool canEject(const std::string& rowId) const override;

    void chooseDestination(const std::string& rowId) override;
    void updateAssignment(const std::string& rowId, const QString& cameraName, const QString& cardName) override;
    void startIngest(const std::string& rowId, bool allowPrimaryOnly) override;
    void setAsideDamagedHistory() override;
    void eject(const std::string& rowId) override;
    void removeFolderSource(const std::string& rowId) override;
    void removeVerificationRow(const std::string& rowId) override;
    void addFolderSource() override;

private:
    CardSessionModel& model_;
    mutable std::set<std::string> startingOrListing_;
};

}  // namespace quivane::app
