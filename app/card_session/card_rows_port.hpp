// What the card rows of the main window read of the card session model and ask of it. The model runs on the main
// thread; every member is called there. CardSessionRows adapts the application's model to it; tests give a fake.
#pragma once

#include "app/bridge_client/requests.hpp"
#include "app/card_session/card_row.hpp"

#include <QObject>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quivane::app {

class CardRowsPort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Rows in display order; ids are unique.
    virtual const std::vector<CardRow>& rows() const = 0;
    virtual bool isRefreshing() const = 0;
    virtual const std::set<std::string>& startingRowIds() const = 0;
    virtual const std::set<std::string>& ejectingRowIds() const = 0;
    // The configured safety backup every row shows under its destination; none when not configured.
    virtual std::optional<BackupDestination> backupDestination() const { return std::nullopt; }
    // Whether that backup's drive is one a row reads from: it takes no backup, and the backup line says so.
    virtual bool backupDriveIsSource() const { return false; }
    // Whether that backup's drive is not mounted now: the backup line says so.
    virtual bool backupDriveGone() const { return false; }
    // Whether the row's Eject or Remove may be pressed now.
    virtual bool canEject(const std::string& rowId) const = 0;

    virtual void chooseDestination(const std::string& rowId) = 0;
    // The names as the editor committed them; trimming and storing are the model's.
    virtual void updateAssignment(const std::string& rowId, const QString& cameraName, const QString& cardName) = 0;
    virtual void startIngest(const std::string& rowId, bool allowPrimaryOnly) = 0;
    // The way forward a row offers from a damaged run history: the file set aside (kept) and a new history begun.
    virtual void setAsideDamagedHistory() {}
    virtual void eject(const std::string& rowId) = 0;
    virtual void removeFolderSource(const std::string& rowId) = 0;
    // Removes a verification row whose verification has ended.
    virtual void removeVerificationRow(const std::string& rowId) = 0;
    virtual void addFolderSource() = 0;

signals:
    // The values of one row changed: that row is read again.
    void rowChanged(const std::string& rowId);
    // Rows came, went or changed places: the list is read whole.
    void rowsRearranged();
    void isRefreshingChanged();
    void startingRowIdsChanged();
    void ejectingRowIdsChanged();
};

}  // namespace quivane::app
