// The history list apart from its widgets: which runs are listed for the scope, the search over them, the one
// expanded run and its receipt, the verify menus of finished runs, clearing the log and starting data exports.
//
// Everything arrives through HistoryActions and is applied on the main thread. Requests may overlap: every load and
// clear takes a new load id, and a result whose id is no longer the newest is dropped whole (so the newest request
// wins); a load started for a scope is also dropped once the scope has changed. Per-run results (receipts, verify
// destinations) are written by run id, the last writer winning, and pruned by the next load.
//
// A model lives for one opening of the panel; only the scope outlives it, as the setting "QuivaneHistoryScope".
#pragma once

#include "app/bridge_client/report_data.hpp"
#include "app/history/history_actions.hpp"
#include "app/history/history_export_ports.hpp"
#include "app/history/history_format.hpp"
#include "app/history/history_search.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quivane::app {

namespace platform {
class DefaultsStore;
class DestinationBookmarks;
}  // namespace platform

// The receipt of one expanded run as the list knows it.
struct HistoryReceiptState {
    enum class Kind { loaded, failed, idle, loading };
    Kind kind = Kind::idle;
    RunReceipt receipt;  // loaded, with the run's warnings (receipt.warningGroups) when it has readable ones
    QString failure;     // failed: the error's description

    bool operator==(const HistoryReceiptState&) const = default;
};

class HistoryListModel final : public QObject {
    Q_OBJECT

public:
    // `defaults` holds the scope; `bookmarks` reads the path a project's primary bookmark records; `dataExport` may
    // be null (no data export offered). All must outlive the model. `directoryExists` defaults to a folder test.
    HistoryListModel(HistoryActions actions, platform::DefaultsStore& defaults,
                     const platform::DestinationBookmarks& bookmarks, HistoryDataExportStarter* dataExport,
                     QObject* parent = nullptr);
    ~HistoryListModel() override;

    // The list is shown: the first load for the stored scope, and from now on every reload request of the
    // application (historyRowsShouldReload) and every change of the saved projects. Later calls do nothing.
    void start();
    void setDirectoryExists(HistoryDestinationCache::DirectoryExists test) { directoryExists_ = std::move(test); }

    const HistoryActions& actions() const { return actions_; }
    HistoryScope scope() const { return scope_; }
    // A new scope is stored and cancels the load started for the previous one, then loads.
    void setScope(HistoryScope scope);
    const QString& searchText() const { return searchText_; }
    // Filters on every keystroke; nothing is asked of the engine.
    void setSearchText(const QString& text);

    const std::vector<IngestRunRow>& rows() const { return *rows_; }
    // Indices into rows() of the runs the search keeps, in list order.
    const std::vector<int>& filteredRows() const { return filtered_; }
    bool isLoading() const { return isLoading_; }
    bool isClearing() const { return isClearing_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // The list failed because the engine cannot read the run history file; the error message says so and where it
    // was left, unchanged. Set aside on the user's word only.
    bool historyUnreadable() const { return historyUnreadable_; }
    bool isSettingAside() const { return isSettingAside_; }
    // The run history file the words name: the engine's catalog file unless set otherwise.
    void setHistoryFile(QString path) { historyFile_ = std::move(path); }
    // The user's word: the unreadable file is kept beside under a new name, a new history begun, then the list
    // loads again. Does nothing unless historyUnreadable().
    void setAsideUnreadableHistory();
    // Where the last set-aside kept the old file, said under the list until the panel closes.
    const std::optional<QString>& setAsideNotice() const { return setAsideNotice_; }
    const QUuid& loadID() const { return loadID_; }

    // "Clear log" is offered only for the current destination and not while a clear runs.
    bool canClear() const { return !isClearing_ && scope_ == HistoryScope::currentDestination; }
    bool clearConfirmationPresented() const { return clearConfirmationPresented_; }
    void requestClear();              // shows the confirmation
    void dismissClearConfirmation();  // "Cancel"
    void confirmClear();              // "Clear log": dismisses the confirmation and clears

    const std::optional<std::string>& expandedRunID() const { return expandedRunID_; }
    // Expands the row (collapsing any other) and reads its receipt, or collapses it when it was expanded.
    void toggle(const IngestRunRow& row);
    // The receipt state of a run; idle when it has none.
    HistoryReceiptState receiptState(const std::string& runId) const;
    bool hasReceiptState(const std::string& runId) const { return receiptStates_.contains(runId); }
    // The preloaded destinations of a run's verify menu; null until known.
    const std::vector<RunReceiptDestination>* verificationDestinations(const std::string& runId) const;
    std::size_t verificationDestinationCount() const { return verificationDestinations_.size(); }
    std::size_t receiptStateCount() const { return receiptStates_.size(); }

    bool destinationMissing(const IngestRunRow& row) const { return destinationCache_.isMissing(row); }
    const HistoryDestinationCache& destinationCache() const { return destinationCache_; }
    // The saved project whose primary destination is the row's folder, if any.
    std::optional<QuivaneProject> project(const IngestRunRow& row) const;
    HistoryRunningTotal runningTotal(const IngestRunRow& row) const { return historyRunningTotal(row, *rows_); }

    // The headline and hint of the empty list (the hint says where an unreadable history was set aside, when it was).
    QString emptyHeadline() const;
    std::optional<QString> emptyHint() const;

    // Starts a new verification of one destination of the run.
    void verifyDestination(const IngestRunRow& row, const RunReceiptDestination& destination);
    bool canExportData() const { return dataExport_ != nullptr; }
    // Nothing for a running run; a failure raises the "Data export failed" alert.
    void exportData(const IngestRunRow& row, HistoryDataExportFormat format);
    const std::optional<HistoryAlert>& dataExportAlert() const { return dataExportAlert_; }
    void dismissDataExportAlert();

    // The steps of a load, public for the panel's tests.
    void load();
    void clearLog();
    void loadReceipt(const IngestRunRow& row, bool force);

signals:
    // The rows, the filter, the spinner or the error changed.
    void listChanged();
    void scopeChanged();
    void clearingChanged();
    void clearConfirmationChanged();
    void expandedRunChanged();
    // A run's receipt state or verify destinations changed.
    void runDetailsChanged(const QString& runId);
    void dataExportAlertChanged();

private:
    // The error the list failed with, in words: the unreadable history said in the interface language.
    void showError(const BridgeClientError& error);
    void startScopeLoad();
    void loadFor(std::optional<int> scopeTask);
    void applyLoaded(std::vector<IngestRunRow> rows);
    void setRows(std::vector<IngestRunRow> rows);
    void refreshProjects();
    void removeStaleExpandedRun();
    // Each drops the entries of runs the new list no longer has (or no longer needs; every receipt but the open
    // one) and returns their ids; the caller tells of them once the rows and the filter agree (emitRunDetailsChanged).
    std::vector<std::string> removeStaleReceiptStates();
    std::vector<std::string> removeStaleVerificationDestinations();
    void emitRunDetailsChanged(const std::vector<std::string>& runIds);
    void refreshExpandedReceiptAfterListReload();
    void preloadVerificationDestinations();
    void rebuildSearchTexts();
    void refilter();
    const IngestRunRow* rowWithId(const std::string& id) const;
    void setReceiptState(const std::string& runId, HistoryReceiptState state);

    HistoryActions actions_;
    platform::DefaultsStore& defaults_;
    const platform::DestinationBookmarks& bookmarks_;
    HistoryDataExportStarter* dataExport_ = nullptr;
    HistoryDestinationCache::DirectoryExists directoryExists_;
    bool started_ = false;

    HistoryScope scope_;
    QString searchText_;
    QString foldedQuery_;
    HistoryDestinationCache destinationCache_;
    std::map<std::string, QuivaneProject> projectsByRoot_;
    QUuid loadID_ = QUuid::createUuid();
    int scopeTask_ = 0;  // counts the loads started for a scope; an older one is cancelled
    // Replaced whole at every load, never changed in place, so a preload keeps the list it started from.
    std::shared_ptr<const std::vector<IngestRunRow>> rows_ = std::make_shared<const std::vector<IngestRunRow>>();
    std::vector<QString> searchTexts_;  // each row's search key, in row order
    std::vector<int> filtered_;
    bool isLoading_ = true;
    bool isClearing_ = false;
    bool clearConfirmationPresented_ = false;
    std::optional<QString> errorMessage_;
    bool historyUnreadable_ = false;
    bool isSettingAside_ = false;
    QString historyFile_;
    std::optional<QString> setAsideNotice_;
    std::optional<std::string> expandedRunID_;
    std::map<std::string, HistoryReceiptState> receiptStates_;
    std::map<std::string, std::vector<RunReceiptDestination>> verificationDestinations_;
    std::optional<HistoryAlert> dataExportAlert_;
};

}  // namespace quivane::app
