/*
 * Keeps the history list: the rows loaded for the current scope, their search keys, the filtered
 * indexes over them, the one expanded run, and the receipt and verification destinations fetched
 * for each run. Every load goes through actions_.loadRows with a fresh loadID_, and only the
 * answer to the latest request is applied; scope loads also carry scopeTask_, so that a scope
 * change drops the earlier answer. New rows are applied in a fixed order: rows, destination cache,
 * projects, pruning of per-run state, search texts, filter, then the signals. Every asynchronous
 * callback holds a QPointer and returns once the model is gone.
 */
#include "app/history/history_list_model.hpp"

#include "app/platform/application_folders.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/base/app_notifications.hpp"
#include "app/base/localization.hpp"
#include "app/bridge_client/reason_words.hpp"

#include <algorithm>
#include <iterator>
#include <set>

namespace quivane::app {

// The stored scope string is read once here (empty when none was stored); directoryExists_ is the
// check the destination cache runs on each load, and historyFile_ is the path the
// unreadable-history message names.
HistoryListModel::HistoryListModel(HistoryActions actions, platform::DefaultsStore& defaults,
                                   const platform::DestinationBookmarks& bookmarks,
                                   HistoryDataExportStarter* dataExport, QObject* parent)
    : QObject(parent),
      actions_(std::move(actions)),
      defaults_(defaults),
      bookmarks_(bookmarks),
      dataExport_(dataExport),
      directoryExists_(&HistoryDestinationCache::isDirectory),
      scope_(historyScopeFromStored(defaults.stringValue(settings::keys::HistoryScope).value_or(QString()))),
      historyFile_(platform::engineCatalogFile()) {}

HistoryListModel::~HistoryListModel() = default;

void HistoryListModel::start() {
    // A second call does nothing, so the two connections below are made only once.
    if (started_) return;
    started_ = true;
    connect(&AppNotifications::instance(), &AppNotifications::historyRowsShouldReload, this,
            [this](QObject*) { load(); });
    if (actions_.projectSelectionModel != nullptr) {
        // Project names are part of the search keys, so the keys are rebuilt before the filter
        // runs again.
        connect(actions_.projectSelectionModel, &ProjectSelectionModel::projectsChanged, this, [this] {
            refreshProjects();
            rebuildSearchTexts();
            refilter();
            emit listChanged();
        });
    }
    startScopeLoad();
}

void HistoryListModel::setScope(HistoryScope scope) {
    if (scope == scope_) return;
    scope_ = scope;
    // The choice is stored at once, and the current rows are refiltered before the new scope's
    // rows arrive.
    defaults_.setValue(settings::keys::HistoryScope, historyScopeRawValue(scope));
    emit scopeChanged();
    refilter();
    emit listChanged();
    // Before start(), only the stored scope changes; the first load follows start().
    if (started_) startScopeLoad();
}

void HistoryListModel::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    // The query is folded once here, so refilter compares folded keys without folding per row.
    foldedQuery_ = historySearchQuery(text);
    refilter();
    emit listChanged();
}

void HistoryListModel::startScopeLoad() {
    // Incrementing the counter makes any earlier scope load's answer fail the check in loadFor;
    // load() passes no task, so a notification reload is dropped only by a newer request.
    ++scopeTask_;
    loadFor(scopeTask_);
}

void HistoryListModel::load() { loadFor(std::nullopt); }

void HistoryListModel::loadFor(std::optional<int> scopeTask) {
    if (isClearing_) return;  // the clear's own listing follows
    const QUuid id = QUuid::createUuid();
    // Any earlier request's answer now fails the loadID_ check.
    loadID_ = id;
    isLoading_ = true;
    errorMessage_.reset();
    historyUnreadable_ = false;
    // Listeners see the loading state and the cleared error before the request goes out.
    emit listChanged();
    if (!actions_.loadRows) return;
    QPointer<HistoryListModel> self(this);
    actions_.loadRows(HistoryRowsRequest::list, scope_,
                      [self, id, scopeTask](BridgeResult<std::vector<IngestRunRow>> result) {
                          if (self == nullptr) return;
                          if (scopeTask && *scopeTask != self->scopeTask_) return;  // cancelled by a scope change
                          if (self->loadID_ != id) return;                          // a newer request started
                          if (result) {
                              self->applyLoaded(std::move(*result));
                              return;
                          }
                          // On failure the list empties; pruning against the empty rows then
                          // removes every receipt state and every destination entry.
                          self->setRows({});
                          self->showError(result.error());
                          const bool hadExpanded = self->expandedRunID_.has_value();
                          self->expandedRunID_.reset();
                          self->isLoading_ = false;
                          std::vector<std::string> changed = self->removeStaleReceiptStates();
                          std::ranges::move(self->removeStaleVerificationDestinations(), std::back_inserter(changed));
                          self->rebuildSearchTexts();
                          self->refilter();
                          // Told only now that rows, search keys and filter agree again.
                          self->emitRunDetailsChanged(changed);
                          if (hadExpanded) emit self->expandedRunChanged();
                          emit self->listChanged();
                      });
}

void HistoryListModel::applyLoaded(std::vector<IngestRunRow> rows) {
    setRows(std::move(rows));
    destinationCache_.load(*rows_, directoryExists_);
    refreshProjects();
    // Kept to signal expandedRunChanged only when the pruning below actually closed the run.
    const std::optional<std::string> expandedBefore = expandedRunID_;
    removeStaleExpandedRun();
    isLoading_ = false;
    std::vector<std::string> changed = removeStaleReceiptStates();
    std::ranges::move(removeStaleVerificationDestinations(), std::back_inserter(changed));
    rebuildSearchTexts();
    refilter();
    // Listeners read rows through the filter: they hear of the pruned runs only once both are the new list's.
    emitRunDetailsChanged(changed);
    if (expandedBefore != expandedRunID_) emit expandedRunChanged();
    emit listChanged();
    // Started only after listChanged, so the expanded run's receipt is read again against the
    // applied list.
    refreshExpandedReceiptAfterListReload();
    // Fetches, one at a time, the destinations of each finished offload that has none yet, for the
    // verify menu.
    preloadVerificationDestinations();
}

void HistoryListModel::requestClear() {
    // canClear decides whether the confirmation may be shown at all.
    if (!canClear()) return;
    clearConfirmationPresented_ = true;
    emit clearConfirmationChanged();
}

void HistoryListModel::dismissClearConfirmation() {
    if (!clearConfirmationPresented_) return;
    clearConfirmationPresented_ = false;
    emit clearConfirmationChanged();
}

void HistoryListModel::confirmClear() {
    // The confirmation is dismissed before the clear begins.
    dismissClearConfirmation();
    clearLog();
}

void HistoryListModel::showError(const BridgeClientError& error) {
    // Only an error whose remedy is setting the history aside offers that action; any other error
    // shows its failure line.
    historyUnreadable_ = reasonWords(error).remedy == ReasonRemedy::setAsideHistory;
    errorMessage_ =
        historyUnreadable_
            ? localizedFormat("The run history file cannot be read; it was left as it is at %1$@.", {historyFile_})
            : failureLine(error);
}

void HistoryListModel::setAsideUnreadableHistory() {
    // Runs only while the history is unreadable, once at a time, and only with an action to call.
    if (!historyUnreadable_ || isSettingAside_ || !actions_.setAsideUnreadableHistory) return;
    isSettingAside_ = true;
    emit listChanged();
    QPointer<HistoryListModel> self(this);
    actions_.setAsideUnreadableHistory([self](BridgeResult<std::optional<std::string>> result) {
        if (self == nullptr) return;
        self->isSettingAside_ = false;
        if (!result) {
            // Said as what failed, with the way forward kept to try again: the file stays where it was.
            self->historyUnreadable_ = true;
            self->errorMessage_ = localizedFormat(
                "%1$@: %2$@", {localizedText("Run history file could not be set aside"), localizedText("Try again")});
            emit self->listChanged();
            return;
        }
        // A path is reported only when the engine kept the old file under one; without one no
        // notice is shown, and the reload runs in both cases.
        if (*result) {
            self->setAsideNotice_ =
                localizedFormat("The unreadable run history file was kept as %1$@; a new history was begun.",
                                {QString::fromStdString(**result)});
        }
        self->load();
        emit AppNotifications::instance().runHistorySetAside();
    });
}

void HistoryListModel::clearLog() {
    const QUuid id = QUuid::createUuid();
    // Taking a new loadID_ drops any list answer still on its way, and isClearing_ keeps loadFor
    // from starting another until this one answers.
    loadID_ = id;
    isClearing_ = true;
    isLoading_ = true;
    errorMessage_.reset();
    historyUnreadable_ = false;
    emit clearingChanged();
    emit listChanged();
    if (!actions_.loadRows) return;
    QPointer<HistoryListModel> self(this);
    actions_.loadRows(HistoryRowsRequest::clearAndList, scope_,
                      [self, id](BridgeResult<std::vector<IngestRunRow>> result) {
                          if (self == nullptr || self->loadID_ != id) return;
                          const bool hadExpanded = self->expandedRunID_.has_value();
                          if (result) {
                              self->setRows(std::move(*result));
                              self->destinationCache_.load(*self->rows_, self->directoryExists_);
                              self->refreshProjects();
                              // Every run with a receipt state or destinations is collected before
                              // both maps are cleared, so each row hears of it once rows and
                              // filter are the new list's.
                              std::vector<std::string> touched;
                              for (const auto& [runId, state] : self->receiptStates_)
                                  touched.push_back(runId);
                              for (const auto& [runId, list] : self->verificationDestinations_)
                                  touched.push_back(runId);
                              self->receiptStates_.clear();
                              self->verificationDestinations_.clear();
                              self->expandedRunID_.reset();
                              self->isLoading_ = false;
                              self->isClearing_ = false;
                              self->rebuildSearchTexts();
                              self->refilter();
                              for (const std::string& runId : touched) {
                                  emit self->runDetailsChanged(QString::fromStdString(runId));
                              }
                          } else {
                              // Unlike the success path, a failed clear leaves receiptStates_ and
                              // verificationDestinations_ as they were.
                              self->setRows({});
                              self->showError(result.error());
                              self->expandedRunID_.reset();
                              self->isLoading_ = false;
                              self->isClearing_ = false;
                              self->rebuildSearchTexts();
                              self->refilter();
                          }
                          if (hadExpanded) emit self->expandedRunChanged();
                          emit self->clearingChanged();
                          emit self->listChanged();
                      });
}

void HistoryListModel::refreshProjects() {
    std::map<std::string, QuivaneProject> mapped;
    std::set<std::string> seen;
    const QList<QuivaneProject> projects = actions_.projectSelectionModel != nullptr
                                               ? actions_.projectSelectionModel->projects()
                                               : QList<QuivaneProject>();
    // Each distinct projectPath is matched once, by the first row that carries it; a row without
    // one gets no project.
    for (const IngestRunRow& row : *rows_) {
        if (!row.projectPath || !seen.insert(*row.projectPath).second) continue;
        if (std::optional<QuivaneProject> found = historyProject(row, projects, bookmarks_)) {
            mapped.emplace(*row.projectPath, std::move(*found));
        }
    }
    projectsByRoot_ = std::move(mapped);
}

std::optional<QuivaneProject> HistoryListModel::project(const IngestRunRow& row) const {
    if (!row.projectPath) return std::nullopt;
    const auto found = projectsByRoot_.find(*row.projectPath);
    if (found == projectsByRoot_.end()) return std::nullopt;
    return found->second;
}

void HistoryListModel::removeStaleExpandedRun() {
    // The expanded run is closed when the new rows no longer hold it.
    if (expandedRunID_ && rowWithId(*expandedRunID_) == nullptr) expandedRunID_.reset();
}

void HistoryListModel::emitRunDetailsChanged(const std::vector<std::string>& runIds) {
    for (const std::string& runId : runIds)
        emit runDetailsChanged(QString::fromStdString(runId));
}

std::vector<std::string> HistoryListModel::removeStaleReceiptStates() {
    std::vector<std::string> removed;
    if (receiptStates_.empty()) return removed;
    // A receipt says what a later run or verification did to the run's copies too: a closed one is read again when
    // it is next opened; the open one is read again after the reload (refreshExpandedReceiptAfterListReload).
    std::set<std::string> keep;
    // Only the expanded run's receipt survives, and only when that run is finished; every removed
    // id is returned so its row can be told after the filter is rebuilt.
    for (const IngestRunRow& row : *rows_) {
        if (row.status != "running" && row.id == expandedRunID_) keep.insert(row.id);
    }
    for (auto it = receiptStates_.begin(); it != receiptStates_.end();) {
        if (keep.contains(it->first)) {
            ++it;
            continue;
        }
        removed.push_back(it->first);
        it = receiptStates_.erase(it);
    }
    return removed;
}

std::vector<std::string> HistoryListModel::removeStaleVerificationDestinations() {
    std::vector<std::string> removed;
    if (verificationDestinations_.empty()) return removed;
    std::set<std::string> keep;
    for (const IngestRunRow& row : *rows_) {
        // Destinations are kept for finished offloads that are still listed; verify-only and
        // running runs lose theirs.
        if (row.kind != "verify" && row.status != "running") keep.insert(row.id);
    }
    for (auto it = verificationDestinations_.begin(); it != verificationDestinations_.end();) {
        if (keep.contains(it->first)) {
            ++it;
            continue;
        }
        removed.push_back(it->first);
        it = verificationDestinations_.erase(it);
    }
    return removed;
}

void HistoryListModel::refreshExpandedReceiptAfterListReload() {
    if (!expandedRunID_) return;
    const IngestRunRow* row = rowWithId(*expandedRunID_);
    if (row == nullptr) return;
    // A copy, because the queued call may run after rows_ points to another list.
    const IngestRunRow copy = *row;
    QPointer<HistoryListModel> self(this);
    // Not awaited: started after the list is applied, like any other request of the main thread.
    QMetaObject::invokeMethod(
        this,
        [self, copy] {
            // force reads the receipt again even though it is already loaded.
            if (self != nullptr) self->loadReceipt(copy, true);
        },
        Qt::QueuedConnection);
}

void HistoryListModel::toggle(const IngestRunRow& row) {
    // Choosing the open run closes it; choosing another opens it and closes the one before, since
    // only one run is expanded at a time.
    if (expandedRunID_ == row.id) {
        expandedRunID_.reset();
        emit expandedRunChanged();
        return;
    }
    expandedRunID_ = row.id;
    emit expandedRunChanged();
    // A running run has no receipt yet: a stale one is dropped and nothing is requested.
    if (row.status == "running") {
        if (receiptStates_.erase(row.id) > 0) emit runDetailsChanged(QString::fromStdString(row.id));
        return;
    }
    loadReceipt(row, false);
}

void HistoryListModel::loadReceipt(const IngestRunRow& row, bool force) {
    if (row.status == "running") {
        if (receiptStates_.erase(row.id) > 0) emit runDetailsChanged(QString::fromStdString(row.id));
        return;
    }
    // Without force, a loaded or loading receipt is left alone; a failed one is requested again.
    if (!force) {
        const auto found = receiptStates_.find(row.id);
        if (found != receiptStates_.end() && (found->second.kind == HistoryReceiptState::Kind::loaded ||
                                              found->second.kind == HistoryReceiptState::Kind::loading)) {
            return;
        }
    }
    HistoryReceiptState loading;
    loading.kind = HistoryReceiptState::Kind::loading;
    // The loading state is set and signalled before the request, so a repeated toggle does not ask
    // twice.
    setReceiptState(row.id, std::move(loading));
    if (!actions_.loadReceiptWithWarnings) return;
    QPointer<HistoryListModel> self(this);
    // One request: the receipt with the run's warnings already summarized, however many the run raised.
    actions_.loadReceiptWithWarnings(row, [self, row](BridgeResult<RunReceipt> receipt) {
        if (self == nullptr) return;
        if (!receipt) {
            HistoryReceiptState failed;
            failed.kind = HistoryReceiptState::Kind::failed;
            failed.failure = failureLine(receipt.error());
            self->setReceiptState(row.id, std::move(failed));
            return;
        }
        // The receipt's destinations also serve the verify menu, so this run does not wait for the
        // preload walk.
        self->verificationDestinations_[row.id] = receipt->destinations;
        emit self->runDetailsChanged(QString::fromStdString(row.id));
        HistoryReceiptState state;
        state.kind = HistoryReceiptState::Kind::loaded;
        state.receipt = std::move(*receipt);
        self->setReceiptState(row.id, std::move(state));
    });
}

void HistoryListModel::preloadVerificationDestinations() {
    // The candidates are the finished offloads of the list as it is now, in list order.
    struct Walk {
        // A snapshot of the rows the walk began on: the candidate indexes stay valid even after
        // rows_ is replaced by a reload.
        std::shared_ptr<const std::vector<IngestRunRow>> rows;
        std::vector<std::size_t> candidates;
        std::size_t next = 0;
        bool asking = false;
        bool answeredWhileAsking = false;
    };
    auto walk = std::make_shared<Walk>();
    walk->rows = rows_;
    for (std::size_t i = 0; i < rows_->size(); ++i) {
        const IngestRunRow& row = (*rows_)[i];
        if (row.kind != "verify" && row.status != "running") walk->candidates.push_back(i);
    }
    // Nothing to fetch: no step is built.
    if (walk->candidates.empty()) return;

    // One receipt at a time; a run that already has an entry is skipped (checked afresh at each step). An answer
    // that arrives before its request returns goes on in this loop rather than deeper in the stack.
    QPointer<HistoryListModel> self(this);
    // The step holds itself only weakly; each pending request holds it strongly through `keep`, so
    // the step is released once no request is pending.
    auto step = std::make_shared<std::function<void()>>();
    *step = [self, walk, weakStep = std::weak_ptr<std::function<void()>>(step)] {
        while (self != nullptr) {
            while (walk->next < walk->candidates.size() &&
                   self->verificationDestinations_.contains((*walk->rows)[walk->candidates[walk->next]].id)) {
                ++walk->next;
            }
            // Ends when every candidate has been visited or there is no loader.
            if (walk->next >= walk->candidates.size() || !self->actions_.loadReceipt) return;
            const IngestRunRow& row = (*walk->rows)[walk->candidates[walk->next]];
            const std::string id = row.id;
            // Each pending request holds the walk's step; nothing else does once this call returns.
            const std::shared_ptr<std::function<void()>> keep = weakStep.lock();
            walk->asking = true;
            walk->answeredWhileAsking = false;
            self->actions_.loadReceipt(row, [self, walk, keep, id](BridgeResult<RunReceipt> receipt) {
                if (self == nullptr) return;
                // A receipt is kept for a run still in the list. While the list the walk began on is the one shown,
                // the run is in it without a search: a search at every answer would make a long history's walk grow
                // with the square of its length.
                if (!receipt) {
                    // A failed receipt leaves an empty list, so the walk does not ask for that run
                    // again.
                    self->verificationDestinations_[id] = {};
                    emit self->runDetailsChanged(QString::fromStdString(id));
                } else if (self->rows_ == walk->rows || self->rowWithId(id) != nullptr) {
                    self->verificationDestinations_[id] = receipt->destinations;
                    emit self->runDetailsChanged(QString::fromStdString(id));
                }
                ++walk->next;
                // An answer given within the call sets the flag, and the loop goes on; an answer
                // given later starts the next step itself.
                if (walk->asking) {
                    walk->answeredWhileAsking = true;
                } else if (keep) {
                    (*keep)();
                }
            });
            walk->asking = false;
            if (!walk->answeredWhileAsking) return;  // the answer goes on with the walk
        }
    };
    (*step)();
}

HistoryReceiptState HistoryListModel::receiptState(const std::string& runId) const {
    const auto found = receiptStates_.find(runId);
    // A run without an entry gets a default-constructed state.
    return found == receiptStates_.end() ? HistoryReceiptState{} : found->second;
}

const std::vector<RunReceiptDestination>* HistoryListModel::verificationDestinations(const std::string& runId) const {
    const auto found = verificationDestinations_.find(runId);
    // Points into the model's own entry; null while the run has no entry, which
    // historyVerifyDestinationChoice reads as unavailable.
    return found == verificationDestinations_.end() ? nullptr : &found->second;
}

void HistoryListModel::setReceiptState(const std::string& runId, HistoryReceiptState state) {
    receiptStates_[runId] = std::move(state);
    emit runDetailsChanged(QString::fromStdString(runId));
}

void HistoryListModel::setRows(std::vector<IngestRunRow> rows) {
    // Every load makes a new shared list, which the preload walk's pointer comparison depends on.
    rows_ = std::make_shared<const std::vector<IngestRunRow>>(std::move(rows));
}

const IngestRunRow* HistoryListModel::rowWithId(const std::string& id) const {
    // A linear search over the current rows; null when the id is not listed.
    for (const IngestRunRow& row : *rows_) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

void HistoryListModel::rebuildSearchTexts() {
    // searchTexts_ is parallel to rows_ by index, so it must be rebuilt after every setRows and
    // before refilter reads it.
    searchTexts_.clear();
    searchTexts_.reserve(rows_->size());
    for (const IngestRunRow& row : *rows_) {
        std::optional<QString> projectName;
        if (std::optional<QuivaneProject> found = project(row)) projectName = found->name;
        searchTexts_.push_back(historySearchKey(row, projectName));
    }
}

void HistoryListModel::refilter() {
    filtered_.clear();
    filtered_.reserve(rows_->size());
    for (std::size_t i = 0; i < rows_->size(); ++i) {
        // filtered_ holds the indexes into rows_ of the rows whose key matches, in list order.
        if (historySearchKeyMatches(searchTexts_[i], foldedQuery_)) filtered_.push_back(static_cast<int>(i));
    }
}

QString HistoryListModel::emptyHeadline() const {
    // The per-destination headline appears only for the current-destination scope with a blank
    // search; any other case reads as no match.
    if (scope_ == HistoryScope::currentDestination && searchText_.trimmed().isEmpty()) {
        return localizedText("No offload records for this destination folder");
    }
    return localizedText("No matching records");
}

std::optional<QString> HistoryListModel::emptyHint() const {
    // The set-aside notice comes first, whatever the scope and search.
    if (setAsideNotice_) return setAsideNotice_;
    if (scope_ == HistoryScope::currentDestination && searchText_.trimmed().isEmpty()) {
        return localizedText(
            "History is stored per destination folder. Records for other folders appear when you select those "
            "folders.");
    }
    return std::nullopt;
}

void HistoryListModel::verifyDestination(const IngestRunRow& row, const RunReceiptDestination& destination) {
    if (actions_.verifyDestination) actions_.verifyDestination(row, destination);
}

void HistoryListModel::exportData(const IngestRunRow& row, HistoryDataExportFormat format) {
    // A running run is never exported, and nothing happens without an exporter.
    if (row.status == "running" || dataExport_ == nullptr) return;
    QPointer<HistoryListModel> self(this);
    dataExport_->exportData(row, format, actions_.loadReportData, [self](HistoryExportOutcome outcome) {
        // Success and a cancel both leave the model as it is; only an error raises an alert, each
        // under a new id.
        if (self == nullptr || outcome) return;
        self->dataExportAlert_ = HistoryAlert{QUuid::createUuid(), localizedText("Data export failed"),
                                              localizedFormat("Could not export the data: %1$@", {outcome.error()})};
        emit self->dataExportAlertChanged();
    });
}

void HistoryListModel::dismissDataExportAlert() {
    // Signals only when an alert was showing.
    if (!dataExportAlert_) return;
    dataExportAlert_.reset();
    emit dataExportAlertChanged();
}

}  // namespace quivane::app
