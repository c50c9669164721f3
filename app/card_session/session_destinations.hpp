// Where the rows copy to: the session's default destination and the rows' own, the choosers, folder sources, a saved
// project's settings and destination, and the destinations a project is saved with. Holds the session default, the
// alert about a folder source copied into itself and why a chosen folder was not taken.
//
// Owned by the card session model, which hands it what it needs (its Hooks), the records of running rows (a row
// given a new destination stops following its safety backup), the destinations' noted volumes and the start
// requests (the configured safety backup). Main thread only; what follows a choice runs queued on `context`.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_client/replies.hpp"
#include "app/card_session/card_row.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/card_session/card_session_services.hpp"
#include "app/card_session/destination_volumes.hpp"
#include "app/card_session/run_sessions.hpp"
#include "app/card_session/start_requests.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/projects/project.hpp"

namespace quivane::app {

// A folder chosen as a source or a destination and not taken: why, in the interface language, and, when the engine
// could not be asked, the engine's own sentence behind it.
struct FolderRefusal {
    QString why;
    QString detail;

    bool operator==(const FolderRefusal&) const = default;
};

class SessionDestinations {
public:
    struct Hooks {
        // Replaces the rows as one change; changes one row in place as one change.
        std::function<void(std::vector<CardRow>)> setRows;
        std::function<void(const std::string& rowId, const std::function<void(CardRow&)>&)> updateRow;
        std::function<void(const QString&)> setFooterStatus;
        // The footer after the set of source rows changed ("N source cards detected").
        std::function<void()> footerAfterRowsChanged;
        // After a destination changed: the free space read again, then (with `restartWatch`) the device watch
        // restarted, then the rows previewed, `preferredRowId` first; `finished` runs at the end.
        std::function<void(bool restartWatch, std::optional<std::string> preferredRowId,
                           std::function<void()> finished)>
            refreshAfterChange;
        // After the session default was chosen: the free space read again, then the device watch restarted.
        std::function<void()> refreshStatusAndWatch;
        // The history panel reads the runs again.
        std::function<void()> raiseHistoryRefresh;
        // The folder-source alert was raised or closed.
        std::function<void()> alertChanged;
        // The alert saying why a chosen folder was refused was raised or closed.
        std::function<void()> refusalChanged;
    };

    // The services' pointers and the parts given must outlive this.
    SessionDestinations(QObject* context, const CardRows& rows, const CardSessionServices& services,
                        RunSessions& sessions, DestinationVolumes& volumes, const StartRequests& requests, Hooks hooks);

    const std::optional<std::string>& sessionDefaultRoot() const { return sessionDefaultRoot_; }
    // The note of the drive the session default was given on (DestinationVolumes), which the rows following it share.
    std::uint64_t sessionDefaultDrive() const { return sessionDefaultDrive_; }
    // The session default's drive came back at another mount point.
    void moveSessionDefaultRoot(std::string root) { sessionDefaultRoot_ = std::move(root); }
    bool folderSourceAlertPresented() const { return folderSourceAlertPresented_; }
    void setFolderSourceAlertPresented(bool presented);
    // Why the folder last chosen as a source or a destination was not taken, while the window's alert says it.
    const std::optional<FolderRefusal>& folderRefusal() const { return folderRefusal_; }
    void setFolderRefusal(std::optional<FolderRefusal> refusal);

    // See CardSessionModel: selectedDestinationRoot, watchDestinationRoot, currentDestinationRoots,
    // currentSourcePaths, syncCurrentSessionDestination.
    std::optional<std::string> selectedRoot() const;
    // The note of the drive of the row selectedRoot names (0 when none).
    std::uint64_t selectedDrive() const;
    std::string watchRoot() const;
    std::vector<std::string> currentRoots() const;
    std::vector<std::string> sourcePaths() const;
    void syncCurrentSessionDestination();

    // See CardSessionModel: setDestinationRoot, chooseDestination, chooseSessionDefaultDestination, the choosers,
    // addFolderSource, freshFolderSourceRow, applyProjectSettings, applyProjectPrimaryDestination and
    // currentProjectDestinationURLs.
    // `drive` is the note of the drive the root was given on (DestinationVolumes::remember), kept on the row.
    void setDestinationRoot(const std::string& root, CardRow& row, bool hasOverride, std::uint64_t drive);
    // A refreshed card row without a destination takes the session default.
    void applySessionDefault(CardRow& row);
    void chooseDestination(const std::string& rowId);
    void chooseSessionDefault();
    std::optional<QString> chooseDestinationURL(const std::optional<QString>& defaultDirectory);
    std::optional<QString> chooseFolderSourceURL(const std::optional<QString>& defaultDirectory);
    void addFolderSource();
    CardRow freshFolderSourceRow(const std::string& folderPath, std::int64_t rowIndex) const;
    void applyProjectSettings(const QuivaneProject& project, platform::DefaultsStore& defaults);
    void applyProjectPrimaryDestination(const std::string& root, std::function<void()> finished);
    std::vector<ProjectDestinationURL> currentProjectDestinationURLs(
        const std::function<std::vector<VolumeCandidate>()>& destinationCandidatesProvider) const;

private:
    // The card of row `rowId` as the engine recognises it against `root`, the destination that row copies to (asked on
    // a worker): a card offloaded there before is that card, whatever the listing for the session's destination made
    // of it. `then` runs once the row took it (or the answer did not come, or the row went to another destination).
    void recognizeAgainst(const std::string& rowId, const std::string& root, std::function<void()> then);
    // Whether the row keeps its destination whatever default is chosen later: its run is starting, running or over.
    bool rowKeepsItsRunDestination(const CardRow& row) const;
    // The first of `others` that the folder `folder` is, holds or lies in, and how, as the engine tells it by what the
    // folders are (device and inode, links resolved) and not by their names; nothing when it is apart from all of
    // them; the error when the engine cannot be asked. Asked on a worker while this thread's events go on (as while a
    // chooser is open): the rows may have changed when it returns, and nothing is returned when the model went away
    // meanwhile (`alive` false).
    struct Overlap {
        std::string folder;
        FolderOverlap as = FolderOverlap::same;
    };
    BridgeResult<std::optional<Overlap>> overlapOf(const std::string& folder, std::vector<std::string> others,
                                                   bool& alive) const;
    // A chosen folder not taken: said in the status text and in an alert, where the user looks (the status bar shows
    // its counters once a card was offloaded, and the count of cards before).
    void refuseFolder(const QString& why);
    // The engine could not be asked whether the folder overlaps: not taken, said in words, its sentence behind them.
    void refuseUncheckedFolder(const BridgeClientError& error);
    // The folders a destination must stay apart from: the listed cards' and the folder sources'.
    std::vector<std::string> sourceFolders() const;

    QObject* context_;
    const CardRows& rows_;
    const CardSessionServices& services_;
    RunSessions& sessions_;
    DestinationVolumes& volumes_;
    const StartRequests& requests_;
    Hooks hooks_;
    std::optional<std::string> sessionDefaultRoot_;
    std::uint64_t sessionDefaultDrive_ = 0;
    bool folderSourceAlertPresented_ = false;
    std::optional<FolderRefusal> folderRefusal_;
};

}  // namespace quivane::app
