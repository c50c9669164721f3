// Where rows copy to: the session default and per-row destinations, folder sources, saved projects' destinations
// and settings.
#include "app/card_session/session_destinations.hpp"

#include <QDir>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>

#include "app/projects/project_selection_model.hpp"
#include "app/card_session/status_bar_figures.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/settings/backup_destination.hpp"
#include "app/card_session/destination_candidates.hpp"
#include "app/card_session/display_helpers.hpp"
#include "app/card_session/row_identity.hpp"
#include "app/base/localization.hpp"
#include "app/base/path_text.hpp"
#include "app/base/thread_handoff.hpp"
#include "app/bridge_client/date_folders.hpp"

namespace quivane::app {

namespace {

namespace keys = settings::keys;

bool isCardRow(const CardRow& row) { return !row.isFolderSource && !row.isVerifyOnly; }

// Whether a folder source follows the session's destination `root`: it has none of its own, no run of it keeps
// its destination, and `root` is not the folder or inside it (a folder copied into itself would copy its own copies
// on the next run).
bool folderSourceTakes(const CardRow& row, const std::string& root, bool keepsRunDestination) {
    if (!row.isFolderSource || row.hasDestinationOverride || keepsRunDestination || root.empty()) return false;
    return !row.mountPath ||
           !pathContainsOrEquals(QString::fromStdString(*row.mountPath), QString::fromStdString(root));
}

std::optional<QString> toQString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

// The name a footer gives a row: its volume, else its card label, "-" when that is blank.
QString rowFooterName(const CardRow& row) {
    if (row.volumeName && !row.volumeName->empty()) return QString::fromStdString(*row.volumeName);
    return QString::fromStdString(assignmentSnapshotDisplay(row.cardDisplayName));
}

std::optional<CardRow> rowOf(const CardRows& rows, const std::string& rowId) {
    const auto found = std::ranges::find(rows.rows(), rowId, &CardRow::id);
    if (found == rows.rows().end()) return std::nullopt;
    return *found;
}

}  // namespace

SessionDestinations::SessionDestinations(QObject* context, const CardRows& rows, const CardSessionServices& services,
                                         RunSessions& sessions, DestinationVolumes& volumes,
                                         const StartRequests& requests, Hooks hooks)
    : context_(context),
      rows_(rows),
      services_(services),
      sessions_(sessions),
      volumes_(volumes),
      requests_(requests),
      hooks_(std::move(hooks)) {}

// ---- the session default and the selected destination ------------------------------------------------------------

void SessionDestinations::syncCurrentSessionDestination() {
    platform::DefaultsStore& defaults = *services_.defaults;
    const QString stored = defaults.stringValue(keys::CurrentSessionDestination).value_or(QString());
    const std::optional<std::string> selected = selectedRoot();
    const QString wanted = selected ? QString::fromStdString(*selected) : QString();
    if (wanted != stored) defaults.setValue(keys::CurrentSessionDestination, wanted);
}

namespace {

// The row whose destination the status bar names: the first card row, else (the session copies what folder sources
// it has) the first folder source; nothing without a destination.
const CardRow* selectedRow(const CardRows& rows) {
    auto first = std::ranges::find_if(rows.rows(), isCardRow);
    if (first == rows.rows().end()) first = std::ranges::find_if(rows.rows(), &CardRow::isFolderSource);
    if (first == rows.rows().end() || !first->destinationRoot || first->destinationRoot->empty()) return nullptr;
    return &*first;
}

}  // namespace

std::optional<std::string> SessionDestinations::selectedRoot() const {
    const CardRow* row = selectedRow(rows_);
    return row == nullptr ? std::nullopt : row->destinationRoot;
}

std::uint64_t SessionDestinations::selectedDrive() const {
    const CardRow* row = selectedRow(rows_);
    return row == nullptr ? 0 : row->destinationDrive;
}

std::string SessionDestinations::watchRoot() const {
    if (sessionDefaultRoot_) return *sessionDefaultRoot_;
    const auto first = std::ranges::find_if(
        rows_.rows(), [](const CardRow& row) { return isCardRow(row) && row.destinationRoot.has_value(); });
    if (first != rows_.rows().end()) return *first->destinationRoot;
    if (const std::optional<QString> last = services_.defaults->stringValue(keys::LastDestinationRoot)) {
        return last->toStdString();
    }
    return QDir::homePath().toStdString();
}

void SessionDestinations::applySessionDefault(CardRow& row) {
    if (row.isFolderSource || row.destinationRoot || row.hasDestinationOverride || !sessionDefaultRoot_) {
        return;
    }
    setDestinationRoot(*sessionDefaultRoot_, row, false, sessionDefaultDrive_);
}

void SessionDestinations::setDestinationRoot(const std::string& root, CardRow& row, bool hasOverride,
                                             std::uint64_t drive) {
    const bool changed = row.destinationRoot != root;
    row.destinationRoot = root;
    row.destinationDrive = drive;
    row.hasDestinationOverride = hasOverride;
    if (!changed) return;
    // The run shown so far was of the old destination; the row starts over for the new one.
    row.runStarted = false;
    // Everything worked out for the old destination is void; the row is previewed again.
    sessions_.stopBackupFollowing(row.id);
    sessions_.forgetTimeRemaining(row.id);
    row.plan.reset();
    row.progress = RowProgress{};
    row.issueSummary.reset();
    row.issueTone.reset();
    row.remedy = ReasonRemedy::none;
    row.filesFailed = 0;
    clearSafetyBackupFigures(row);
    if (row.mountPath && row.state != CardRowState::empty && row.state != CardRowState::copying &&
        row.state != CardRowState::verifying) {
        row.state = CardRowState::scanning;
    }
}

bool SessionDestinations::rowKeepsItsRunDestination(const CardRow& row) const {
    return row.runStarted || sessions_.runsSession(row.id);
}

std::vector<std::string> SessionDestinations::sourceFolders() const {
    std::vector<std::string> folders;
    for (const CardRow& row : rows_.rows()) {
        if (!row.isVerifyOnly && row.mountPath && !row.mountPath->empty()) folders.push_back(*row.mountPath);
    }
    return folders;
}

BridgeResult<std::optional<SessionDestinations::Overlap>> SessionDestinations::overlapOf(
    const std::string& folder, std::vector<std::string> others, bool& alive) const {
    alive = true;
    if (others.empty()) return std::nullopt;
    QEventLoop loop;
    QPointer<QObject> model(context_);
    std::optional<BridgeResult<DestinationDrive>> answer;
    QObject::connect(context_, &QObject::destroyed, &loop, &QEventLoop::quit);
    runOffMainThread(
        &loop,
        [factory = services_.bridgeFactory, query = DestinationDriveQuery{folder, {}, {}, std::move(others)}] {
            auto client = factory ? factory()
                                  : BridgeResult<std::shared_ptr<BridgeOperations>>(
                                        std::unexpect, BridgeClientError::bridgeFailure("engine_error", "no bridge"));
            if (!client) return BridgeResult<DestinationDrive>(std::unexpect, client.error());
            return (*client)->destinationDrive(query);
        },
        [&answer, &loop](BridgeResult<DestinationDrive> reply) {
            answer = std::move(reply);
            loop.quit();
        });
    if (!answer) loop.exec();
    alive = !model.isNull();
    if (!answer) return std::nullopt;
    if (!*answer) return std::unexpected(answer->error());
    if (!(*answer)->overlaps) return std::nullopt;
    return Overlap{*(*answer)->overlaps, (*answer)->overlapsAs.value_or(FolderOverlap::same)};
}

void SessionDestinations::setFolderSourceAlertPresented(bool presented) {
    if (folderSourceAlertPresented_ == presented) return;
    folderSourceAlertPresented_ = presented;
    hooks_.alertChanged();
}

void SessionDestinations::setFolderRefusal(std::optional<FolderRefusal> refusal) {
    if (folderRefusal_ == refusal) return;
    folderRefusal_ = std::move(refusal);
    hooks_.refusalChanged();
}

void SessionDestinations::refuseFolder(const QString& why) {
    hooks_.setFooterStatus(why);
    setFolderRefusal(FolderRefusal{why, {}});
}

void SessionDestinations::refuseUncheckedFolder(const BridgeClientError& error) {
    const QString why = localizedText("The folder could not be checked");
    hooks_.setFooterStatus(why);
    setFolderRefusal(FolderRefusal{why, QString::fromStdString(error.description())});
}

// ---- choosers ----------------------------------------------------------------------------------------------------

// A chosen folder is kept in the form the engine names folders in (chosenFolderText), as the folders it lists are:
// one text, one folder.
std::optional<QString> SessionDestinations::chooseDestinationURL(const std::optional<QString>& defaultDirectory) {
    if (services_.folderChooser == nullptr) return std::nullopt;
    const std::optional<QString> chosen = services_.folderChooser->chooseFolder(
        platform::FolderChoice{localizedText("Choose Quivane Destination"), localizedText("Use Folder"), true,
                               defaultDirectory.value_or(QString())});
    if (!chosen) return std::nullopt;
    return chosenFolderText(*chosen);
}

std::optional<QString> SessionDestinations::chooseFolderSourceURL(const std::optional<QString>& defaultDirectory) {
    if (services_.folderChooser == nullptr) return std::nullopt;
    // Sources are only read: the chooser offers no new folder.
    const std::optional<QString> chosen = services_.folderChooser->chooseFolder(platform::FolderChoice{
        localizedText("Add Folder Source"), localizedText("Use Source"), false, defaultDirectory.value_or(QString())});
    if (!chosen) return std::nullopt;
    return chosenFolderText(*chosen);
}

// ---- destinations ------------------------------------------------------------------------------------------------

void SessionDestinations::chooseDestination(const std::string& rowId) {
    if (rows_.rows().empty()) return chooseSessionDefault();
    const std::optional<CardRow> asked = rowOf(rows_, rowId);
    if (!asked) return;

    std::optional<QString> startIn = toQString(asked->destinationRoot);
    if (!startIn && !asked->isFolderSource) startIn = toQString(sessionDefaultRoot_);
    if (!startIn) startIn = services_.defaults->stringValue(keys::LastDestinationRoot);
    // Backup drives are mounted in the volumes folder: the chooser starts there, never in the working folder.
    if (!startIn) startIn = settings::volumesFolder(*services_.defaults);
    // The chooser runs an event loop of its own: progress, unmounts, previews and polls go on meanwhile and replace
    // the row list. Nothing of the list is held across it; the row is looked up again by its id afterwards.
    const std::optional<QString> chosenUrl = chooseDestinationURL(startIn);
    if (!chosenUrl) return;
    const std::string chosen = chosenUrl->toStdString();
    // A destination on a source, or holding one, would copy a card into itself or wipe its copies with it: the engine
    // says whether the folder is, holds or lies in a listed card or folder source, by what the folders are. Refused
    // before anything is stored.
    bool alive = true;
    const auto overlap =
        chosen.empty() ? BridgeResult<std::optional<Overlap>>() : overlapOf(chosen, sourceFolders(), alive);
    if (!alive) return;
    const std::optional<CardRow> current = rowOf(rows_, rowId);
    if (!current) return;  // the row went away while the chooser was open
    const CardRow& chosenRow = *current;
    // The copy under way writes to the drive the row shows; it cannot be sent elsewhere now.
    if (sessions_.runsSession(rowId)) return;
    if (!overlap) return refuseUncheckedFolder(overlap.error());
    if (*overlap) {
        // A folder source copied into itself would copy its own copies on the next run: its own alert says so.
        if (chosenRow.isFolderSource && chosenRow.mountPath && (*overlap)->folder == *chosenRow.mountPath &&
            (*overlap)->as != FolderOverlap::holds) {
            setFolderSourceAlertPresented(true);
            return;
        }
        return refuseFolder(localizedText("A destination cannot be on a source or hold one"));
    }

    // The drive it was chosen on is the one the engine names next: a save or a start tells that drive from the folder
    // it leaves behind, or from another drive mounted there.
    const std::uint64_t drive = volumes_.remember(chosen);
    if (chosenRow.isFolderSource) {
        hooks_.updateRow(rowId, [&](CardRow& r) { setDestinationRoot(chosen, r, true, drive); });
    } else {
        services_.defaults->setValue(keys::LastDestinationRoot, *chosenUrl);
        std::vector<CardRow> rows = rows_.rows();
        if (sessionDefaultRoot_) {
            const bool overrides = chosen != *sessionDefaultRoot_;
            CardRow& target = *std::ranges::find(rows, rowId, &CardRow::id);
            // The row alone takes the folder, on the drive it was chosen on: the other rows keep theirs, also those
            // given the same folder on another drive. The session's own folder chosen again is the session's on
            // that drive from now on, for the cards that come next.
            setDestinationRoot(chosen, target, overrides, drive);
            if (!overrides) sessionDefaultDrive_ = drive;
        } else {
            // The first choice is the session's: every row that follows the default takes it.
            sessionDefaultRoot_ = chosen;
            sessionDefaultDrive_ = drive;
            for (CardRow& each : rows) {
                if (!each.hasDestinationOverride && !each.isFolderSource)
                    setDestinationRoot(chosen, each, false, drive);
            }
        }
        hooks_.setRows(std::move(rows));
    }
    hooks_.setFooterStatus(localizedFormat("Destination selected for %1$@", {rowFooterName(chosenRow)}));
    const bool cardRow = !chosenRow.isFolderSource;
    if (cardRow && chosenRow.mountPath && !chosen.empty()) {
        return recognizeAgainst(rowId, chosen, [this, rowId] { hooks_.refreshAfterChange(true, rowId, {}); });
    }
    QMetaObject::invokeMethod(
        context_, [this, cardRow, rowId] { hooks_.refreshAfterChange(cardRow, rowId, {}); }, Qt::QueuedConnection);
}

void SessionDestinations::recognizeAgainst(const std::string& rowId, const std::string& root,
                                           std::function<void()> then) {
    runOffMainThread(
        context_,
        [factory = services_.bridgeFactory, root] {
            auto client = factory ? factory()
                                  : BridgeResult<std::shared_ptr<BridgeOperations>>(
                                        std::unexpect, BridgeClientError::bridgeFailure("engine_error", "no bridge"));
            if (!client) return BridgeResult<std::vector<VolumeDevice>>(std::unexpect, client.error());
            return (*client)->listDevices(root);
        },
        [this, rowId, root, then = std::move(then)](BridgeResult<std::vector<VolumeDevice>> devices) {
            const std::optional<CardRow> row = rowOf(rows_, rowId);
            if (devices && row && row->destinationRoot == root && row->mountPath && !sessions_.runsSession(rowId)) {
                const auto device = std::ranges::find_if(*devices, [&](const VolumeDevice& listed) {
                    return listed.mountPath == *row->mountPath && listed.role == VolumeRole::sourceCard;
                });
                // Only a card the destination knows changes the row: its folder there is the card's one folder.
                if (device != devices->end() && device->recognizedCard &&
                    (!row->recognizedCard || !(*row->recognizedCard == *device->recognizedCard))) {
                    hooks_.updateRow(rowId, [&](CardRow& r) {
                        applyRecognizedCard(*device->recognizedCard, r);
                        r.recognizedAgainst = root;
                        r.plan.reset();
                    });
                }
            }
            then();
        });
}

void SessionDestinations::chooseSessionDefault() {
    std::optional<QString> startIn = toQString(sessionDefaultRoot_);
    if (!startIn) startIn = services_.defaults->stringValue(keys::LastDestinationRoot);
    if (!startIn) startIn = settings::volumesFolder(*services_.defaults);
    const std::optional<QString> chosen = chooseDestinationURL(startIn);
    if (!chosen) return;
    // The session's destination is every card row's: never on a source or holding one (chooseDestination).
    bool alive = true;
    const auto overlap = chosen->isEmpty() ? BridgeResult<std::optional<Overlap>>()
                                           : overlapOf(chosen->toStdString(), sourceFolders(), alive);
    if (!alive) return;
    if (!overlap) return refuseUncheckedFolder(overlap.error());
    if (*overlap) return refuseFolder(localizedText("A destination cannot be on a source or hold one"));
    services_.defaults->setValue(keys::LastDestinationRoot, *chosen);
    sessionDefaultRoot_ = chosen->toStdString();
    // The drive it was chosen on, so a save or a start can tell that drive from the folder it leaves behind.
    sessionDefaultDrive_ = volumes_.remember(*sessionDefaultRoot_);
    hooks_.setFooterStatus(localizedText("Destination selected"));
    QMetaObject::invokeMethod(
        context_, [this] { hooks_.refreshStatusAndWatch(); }, Qt::QueuedConnection);
}

// ---- folder sources ----------------------------------------------------------------------------------------------

CardRow SessionDestinations::freshFolderSourceRow(const std::string& folderPath, std::int64_t rowIndex) const {
    CardRow row;
    row.id = stableIdentifier("card", "folder:" + folderPath);
    row.state = CardRowState::detected;
    row.camName = generatedCamName(rowIndex);
    row.camDisplayName = row.camName;
    row.camId = stableIdentifier("cam", row.camName);
    row.cardId = row.id;
    row.cardSubfolder = "Card 1";
    row.cardDisplayName = "Card 1";
    row.mountPath = folderPath;
    row.isFolderSource = true;
    if (services_.volumeFacts != nullptr) {
        const QString name = services_.volumeFacts->volumeDisplayName(QString::fromStdString(folderPath));
        if (!name.isEmpty()) row.volumeName = name.toStdString();
    }
    row.role = RowRole::folderSource;
    // A folder is known by what it holds, never by its path: two cards staged one after the other in one folder are
    // two cards. The engine fingerprints the files it scans when the identity carries no fingerprint.
    CardIdentity identity;
    identity.volumeName = row.volumeName;
    row.cardIdentity = identity;
    return row;
}

void SessionDestinations::addFolderSource() {
    // Cards and drives holding footage are mounted in the volumes folder: the chooser starts there.
    const std::optional<QString> chosen = chooseFolderSourceURL(settings::volumesFolder(*services_.defaults));
    if (!chosen) return;
    const std::string folder = chosen->toStdString();
    const auto alreadyAdded = [&] {
        return std::ranges::any_of(rows_.rows(),
                                   [&](const CardRow& row) { return row.isFolderSource && row.mountPath == folder; });
    };
    if (alreadyAdded()) return;
    // One card, one row: a mounted card's own folder, or a folder on it, is that card, which its row offloads already;
    // a folder holding a listed card would offload that card again with others into one card folder; and a folder
    // that is, holds or lies in a destination would copy its own copies. The engine tells it by what the folders are.
    std::vector<std::string> cards;
    std::vector<std::string> apart;
    for (const CardRow& row : rows_.rows()) {
        if (row.role == RowRole::sourceCard && row.mountPath && !row.mountPath->empty())
            cards.push_back(*row.mountPath);
        if (row.destinationRoot && !row.destinationRoot->empty()) apart.push_back(*row.destinationRoot);
    }
    if (sessionDefaultRoot_ && !sessionDefaultRoot_->empty()) apart.push_back(*sessionDefaultRoot_);
    apart.insert(apart.begin(), cards.begin(), cards.end());
    bool alive = true;
    const auto overlap = overlapOf(folder, std::move(apart), alive);
    if (!alive) return;
    if (!overlap) return refuseUncheckedFolder(overlap.error());
    if (*overlap) {
        const bool card = std::ranges::find(cards, (*overlap)->folder) != cards.end();
        if (!card) return refuseFolder(localizedText("A folder source cannot be on a destination or hold one"));
        if ((*overlap)->as == FolderOverlap::holds)
            return refuseFolder(localizedText("This folder holds a listed card"));
        return refuseFolder(localizedText("This card is already listed"));
    }
    if (alreadyAdded()) return;  // added again while the engine was asked
    CardRow row = freshFolderSourceRow(folder, nextGeneratedCamIndex(rows_.rows()));
    // With a saved project selected, the folder copies to the project's destination as a card does; without one it
    // waits for a destination of its own.
    const bool projectSelected =
        services_.projectSelection != nullptr && services_.projectSelection->selectedProjectID().has_value();
    if (projectSelected && sessionDefaultRoot_ && folderSourceTakes(row, *sessionDefaultRoot_, false)) {
        setDestinationRoot(*sessionDefaultRoot_, row, false, sessionDefaultDrive_);
    }
    const std::string rowId = row.id;
    std::vector<CardRow> rows = rows_.rows();
    rows.push_back(std::move(row));
    hooks_.setRows(std::move(rows));
    hooks_.footerAfterRowsChanged();
    QMetaObject::invokeMethod(
        context_, [this, rowId] { hooks_.refreshAfterChange(false, rowId, {}); }, Qt::QueuedConnection);
}

// ---- saved projects ----------------------------------------------------------------------------------------------

void SessionDestinations::applyProjectSettings(const QuivaneProject& project, platform::DefaultsStore& defaults) {
    defaults.setValue(keys::DateFolderEnabled, project.folderStructure.enabled);
    defaults.setValue(keys::DateFolderSelectedFormatPreset,
                      QString::fromStdString(project.folderStructure.selectedFormatPreset));
    // A preset carries no pattern of its own: the stored custom pattern stays for a later return to "custom".
    if (project.folderStructure.selectedFormatPreset == dateFolderCustomSelector) {
        defaults.setValue(keys::DateFolderCustomFormat, QString::fromStdString(project.folderStructure.customFormat));
    }
    defaults.setValue(keys::AscMhlDitModeEnabled, project.ascMhlDitModeEnabled);
    services_.defaults->setValue(keys::AscMhlDitModeEnabled, project.ascMhlDitModeEnabled);
    for (const QLatin1String key : settings::projectInfoKeys) {
        defaults.setValue(key, project.projectInfo.value(QString(key), QString()));
    }
}

void SessionDestinations::applyProjectPrimaryDestination(const std::string& root, std::function<void()> finished) {
    if (root.empty()) {
        if (finished) finished();
        return;
    }
    services_.defaults->setValue(keys::LastDestinationRoot, QString::fromStdString(root));
    sessionDefaultRoot_ = root;
    sessionDefaultDrive_ = volumes_.remember(root);
    std::vector<CardRow> rows = rows_.rows();
    for (CardRow& row : rows) {
        // A row that is starting, copying or has copied keeps the drive its run writes or wrote to: relabelled, a
        // finished row would name a drive that holds none of its files.
        if (isCardRow(row) && !rowKeepsItsRunDestination(row))
            setDestinationRoot(root, row, false, sessionDefaultDrive_);
        if (folderSourceTakes(row, root, rowKeepsItsRunDestination(row))) {
            setDestinationRoot(root, row, false, sessionDefaultDrive_);
        }
    }
    hooks_.setRows(std::move(rows));
    hooks_.setFooterStatus(localizedText("Destination selected"));
    // The history panel shows the runs of the destination's project.
    hooks_.raiseHistoryRefresh();
    hooks_.refreshAfterChange(true, std::nullopt, std::move(finished));
}

std::vector<ProjectDestinationURL> SessionDestinations::currentProjectDestinationURLs(
    const std::function<std::vector<VolumeCandidate>()>& destinationCandidatesProvider) const {
    std::optional<std::string> primary = selectedRoot();
    std::uint64_t primaryDrive = selectedDrive();
    if (!primary && sessionDefaultRoot_ && !sessionDefaultRoot_->empty()) {
        primary = sessionDefaultRoot_;
        primaryDrive = sessionDefaultDrive_;
    }
    if (!primary) {
        const auto first = std::ranges::find_if(rows_.rows(), [](const CardRow& row) {
            return !row.isVerifyOnly && row.destinationRoot && !row.destinationRoot->empty();
        });
        if (first != rows_.rows().end()) {
            primary = first->destinationRoot;
            primaryDrive = first->destinationDrive;
        }
    }
    if (!primary) return {};
    std::vector<ProjectDestinationURL> urls{
        {ProjectDestinationRole::primary, QUrl::fromLocalFile(QString::fromStdString(*primary))}};
    // A drive the row already knows has gone leaves its folder out at once. Whether the folder is on the drive it was
    // chosen on otherwise is the engine's question, asked off this thread when the setup is saved (the noted drive's
    // UUID and the folder it was mounted on then): an unplugged drive's folder left behind on the system disk is never
    // saved as the destination, and the alert names it.
    if (volumes_.isUnavailable(primaryDrive, *primary)) {
        urls.front().unavailable = localizedText("the destination drive is not mounted");
    } else {
        urls.front().drive = volumes_.driveQuery(primaryDrive, *primary);
    }
    if (const std::optional<BackupDestination> backup = requests_.configuredBackupDestination()) {
        const QString uuid = QString::fromStdString(backup->volumeUuid.value_or(std::string()));
        const QString storedRoot = QString::fromStdString(backup->rootPath);
        std::optional<std::string> mounted;
        if (destinationCandidatesProvider) {
            for (const VolumeCandidate& candidate : destinationCandidatesProvider()) {
                if (backupCandidateMatches(candidate, uuid, storedRoot)) {
                    mounted = candidate.mountPath;
                    break;
                }
            }
        }
        if (mounted) {
            urls.push_back({ProjectDestinationRole::backup, QUrl::fromLocalFile(QString::fromStdString(*mounted))});
        } else {
            // The backup drive is not mounted: the folder at its stored path is the one it left behind on the system
            // disk, never to be saved as the backup. The project is saved without it, and says so.
            const QString named = storedRoot.isEmpty() ? uuid : storedRoot;
            urls.push_back({ProjectDestinationRole::backup, QUrl::fromLocalFile(named),
                            localizedText("the safety backup drive is not mounted")});
        }
    }
    return urls;
}

std::vector<std::string> SessionDestinations::sourcePaths() const {
    std::vector<std::string> sources;
    for (const CardRow& row : rows_.rows()) {
        if (row.mountPath && !row.mountPath->empty()) sources.push_back(*row.mountPath);
    }
    return sources;
}

std::vector<std::string> SessionDestinations::currentRoots() const {
    std::vector<std::string> roots{selectedRoot().value_or(watchRoot())};
    for (const CardRow& row : rows_.rows()) {
        if (row.isFolderSource && row.destinationRoot && !row.destinationRoot->empty()) {
            roots.push_back(*row.destinationRoot);
        }
    }
    return roots;
}

}  // namespace quivane::app
