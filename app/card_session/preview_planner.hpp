// The preview plans of the card rows: which rows wait for one, the requests sent and not yet answered per row, the
// replies that come too late (the row wants another plan now, or its copy started), and the automatic start of a
// card recognised by its marker once its plan is in.
//
// Owned by the card session model, which hands it what it needs (its Hooks): the long-lived bridge client, the
// request a row would send, the row changes, the destination checks and the start of a row. Main thread only; the
// bridge calls run on a background thread and their replies are dropped once `context` is gone.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/bridge_client/bridge_operations.hpp"
#include "app/card_session/card_row.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/settings/backup_destination.hpp"
#include "app/card_session/card_session_services.hpp"
#include "app/platform/defaults_store.hpp"

namespace quivane::app {

class PreviewPlanner {
public:
    struct Hooks {
        // The long-lived bridge client; none before start-up.
        std::function<std::shared_ptr<BridgeOperations>()> bridge;
        // The request a start of the row would send; none when the row cannot be previewed.
        std::function<std::optional<PreviewRequest>(const CardRow&)> request;
        // Changes one row in place as one change.
        std::function<void(const std::string& rowId, const std::function<void(CardRow&)>&)> updateRow;
        std::function<void(const QString&)> setFooterStatus;
        std::function<void(const QString&)> setBridgeMessage;
        // Whether `root`'s drive is known to be gone (`drive`: the note of the drive the row was given it on).
        std::function<bool(std::uint64_t drive, const std::string& root)> destinationGone;
        // What the engine is asked about the drive holding `root` (on the worker, before the plan), and taking its
        // answer: whether `root` is on the drive it was chosen on (DestinationVolumes::takeDriveAnswer).
        std::function<DestinationDriveQuery(std::uint64_t drive, const std::string& root)> driveQuery;
        std::function<bool(std::uint64_t drive, const std::string& root, const BridgeResult<DestinationDrive>&)>
            takeDriveAnswer;
        // Marks the row's destination unavailable.
        std::function<void(const std::string& rowId)> markDestinationUnavailable;
        // Forgets the row's time-remaining display.
        std::function<void(const std::string& rowId)> forgetTimeRemaining;
        // Whether the card names of `root`'s catalog are known, and learning them from its runs.
        std::function<bool(const std::string& root)> catalogNamesKnown;
        std::function<void(const std::string& root, const std::vector<IngestRunRow>& runs)> learnCatalogNames;
        // Whether the row's session is starting or running, and starting it (as the start button would).
        std::function<bool(const std::string& rowId)> runsSession;
        std::function<void(const std::string& rowId)> start;
        // The configured safety-backup drive, if any: a plan also says what the backup of the card lacks.
        std::function<std::optional<ConfiguredBackupDrive>()> backupDrive;
        // The folders the rows read from: a drive holding one takes no backup, as at the start.
        std::function<std::vector<std::string>()> sourcePaths;
    };

    // `defaults` holds the auto-import settings; it outlives the planner.
    PreviewPlanner(QObject* context, const CardRows& rows, platform::DefaultsStore* defaults, Hooks hooks);

    // Previews the rows that have a source and a destination but no plan and are not running, one after another,
    // `preferredRowId` first; `finished` runs afterwards.
    void previewRowsReadyForDestination(const std::optional<std::string>& preferredRowId,
                                        std::function<void()> finished = {});
    // Previews one row: scanning, then ready with its plan or warning with the bridge's message; back to detected
    // when no request can be made. A row already being previewed for the same request is not asked about again. A
    // reply for a row whose source or destination changed meanwhile is dropped and the row, as it is now, is
    // previewed again; a reply for a row whose copy started meanwhile changes nothing. `finished` runs when the row
    // is done with.
    void previewCard(std::string rowId, std::function<void()> finished = {});
    // Plans the row again as it is now (its names changed), the same way, but it keeps its state and its last plan
    // until the new plan comes: a Start pressed meanwhile starts the row as it is, and the reply then changes nothing.
    void replan(const std::string& rowId);
    // The row's copy starts: the previews still out for it are answered for nobody now.
    void withdraw(const std::string& rowId);

    // After a successful preview: starts a card the catalog recognised by its marker, once per card and row.
    void maybeAutoStartRecognizedCard(std::string rowId);
    bool shouldAutoStartRecognizedCard(const CardRow& row) const;
    // Remembering cards and auto-import are both on.
    bool autoStartsRecognizedCards() const;
    const std::set<AutoStartRecognitionKey>& autoStartedRecognitionKeys() const { return autoStartedRecognitionKeys_; }
    // The row went away: a card inserted again under it may start by itself again.
    void forgetAutoStarts(const std::string& rowId);

private:
    void previewEach(std::shared_ptr<std::deque<std::string>> rowIds, std::function<void()> finished);
    // previewCard, or with `keepShownPlan` replan.
    void askPlan(std::string rowId, std::function<void()> finished, bool keepShownPlan);
    bool previewInFlightFor(const CardRow& row) const;

    QObject* context_;
    const CardRows& rows_;
    platform::DefaultsStore* defaults_;
    Hooks hooks_;
    // Preview requests sent and not yet answered, by row: a stale reply leaves the row to one of these. A start
    // withdraws the row's, and their replies then change nothing.
    std::map<std::string, std::vector<PreviewRequest>> previewsInFlightByRowId_;
    std::set<AutoStartRecognitionKey> autoStartedRecognitionKeys_;
};

}  // namespace quivane::app
