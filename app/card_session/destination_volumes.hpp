// Destinations whose drive went away. Linux leaves the empty mount folder behind when a drive is unmounted, so a
// destination on it still looks like a folder, on the system disk now: nothing may be written there. The rows and
// the session default on a vacated mount point stop being ready until the same volume is back, at its old mount
// point or, found by its volume UUID, at a new one.
//
// Which drive holds a destination, and whether it is still the one it was chosen on, is the engine's answer
// (qv_destination_drive_json, asked on a worker by the status refresh, the previews and the starts): the drive it
// names the first time is noted for the root, and every later question names that drive again, so another drive
// mounted at the same folder, or the folder the drive left behind, is never taken for it. Nothing here reads the
// mount table or the disk itself.
//
// Owned by the card session model, which hands it what it needs (its Hooks): the rows, the records of running rows
// (a row marked unavailable stops its polling), the bridge and the model's row changes. Main thread only.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/card_session/card_row.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/card_session/run_sessions.hpp"
#include "app/bridge_client/bridge_operations.hpp"

namespace quivane::app {

class DestinationVolumes {
public:
    struct Hooks {
        // The session's default destination, read and moved (its drive came back at another mount point).
        std::function<const std::optional<std::string>&()> sessionDefaultRoot;
        std::function<void(std::string root)> moveSessionDefaultRoot;
        // Replaces the rows as one change; sets a row's destination as a choice would (its plan goes).
        std::function<void(std::vector<CardRow>)> setRows;
        std::function<void(const std::string& root, CardRow& row, bool hasOverride)> setDestinationRoot;
        // A mount point was added to or dropped from the vacated ones.
        std::function<void()> availabilityChanged;
        // Reads the selected destination's free space again.
        std::function<void()> refreshDestinationStatus;
        // Reads the free space again, restarts the device watch and previews the rows.
        std::function<void()> refreshAfterDestinationChange;
        // The model's bridge client; none before bootstrap (nothing is asked then, and nothing counts as gone).
        std::function<std::shared_ptr<BridgeOperations>()> bridge;
    };

    // `context` (an object of the main thread) owns the answers of the questions asked on workers.
    DestinationVolumes(QObject* context, const CardRows& rows, RunSessions& sessions, Hooks hooks);

    // Whether `root` lies on a mount point whose volume went away (and has not come back).
    bool isUnavailable(const std::optional<std::string>& root) const;
    // `root` was chosen (again) as a destination: the drive noted for it goes, and the engine is asked on a worker
    // which drive holds it now, to note that one (an answer that comes after a later choice of the same root is
    // dropped). The drive mounted there now is the one it was chosen on, also where a drive left before (another
    // drive mounted at the folder it left): only where the engine finds no drive there does the root stay
    // unavailable, with the note of the drive that left.
    void remember(const std::string& root);
    // What the engine is asked about `root`: the folder, with the drive noted for it (its UUID and the folder it was
    // mounted on), when one was.
    DestinationDriveQuery driveQuery(const std::string& root) const;
    // Takes the engine's answer to driveQuery(root), asked on a worker: whether the root is on its drive. A root
    // with no drive noted yet notes the one the engine names. A drive the engine says is not there counts as gone:
    // its noted mount point is vacated from now on. An answer that did not come (a bridge error) judges nothing: the
    // run's own check refuses a missing drive.
    bool takeDriveAnswer(const std::string& root, const BridgeResult<DestinationDrive>& answer);
    // takeDriveAnswer without marking anything unavailable: a drive that is not there only answers false (the free
    // space read, which leaves the rows, and what their finished runs say, to the previews and the starts).
    bool noteDriveAnswer(const std::string& root, const BridgeResult<DestinationDrive>& answer);
    // The UUID of the volume `root` was noted on, when one is known.
    std::optional<std::string> notedVolumeUuid(const std::string& root) const;
    // The folder the volume `root` was noted on was mounted on then, when one was noted (not the system disk's "/").
    std::optional<std::string> notedMountPoint(const std::string& root) const;
    // A mount point went away: every row whose destination lies on it, and the session default, stop being ready
    // (no plan, "Destination not found — reconnect the drive and try again"; rows running a session are left to
    // it), and the free space is read again. Nothing happens when no destination lies on it.
    void markUnavailable(const std::string& mountPoint);
    // The row's destination is gone: its plan and progress go and it says so (a running or empty row is left alone).
    // A row whose run ended in failure keeps what the run said of itself (what stopped it, what it left): only its
    // plan goes, so Start waits for the drive.
    void markRowUnavailable(CardRow& row);
    // The row's run has just ended: a drive that left while the run held it (its row was left to the run then), or
    // that the engine, asked now on a worker, no longer finds at the row's destination, takes the row's plan as any
    // other gone destination does.
    void followAfterRun(const std::string& rowId);
    // Asks the engine, on a worker, where the vacated volumes are now: one back at its mount point, or found by its
    // volume UUID among the drives it lists, makes its rows (their destinations moved to the new mount point) and the
    // session default available again, and they are previewed.
    void recheck();

    // The drive noted for a root: the folder it was mounted on, its UUID ("" unknown), and the root's path below
    // that folder when the root's own text lies there (none when it was reached through a link); `left` once that
    // drive went away from its folder.
    struct NotedDrive {
        std::string mountPoint;
        std::string volumeUuid;
        std::optional<std::string> relativePath;
        bool left = false;
    };

private:
    std::optional<std::string> vacatedMountOf(const std::string& root) const;
    bool isOn(const std::optional<std::string>& root, const std::string& mountPoint) const;
    // Moves the rows and the session default of the vacated mount points found again (old mount point -> now).
    void takeReturned(std::map<std::string, std::string> returned);

    QObject* context_;
    const CardRows& rows_;
    RunSessions& sessions_;
    Hooks hooks_;
    // Mount points whose volume went away while a destination lay on them, with that volume's UUID ("" unknown);
    // and the drive each destination root was noted on.
    std::map<std::string, std::string> vacatedMounts_;
    std::map<std::string, NotedDrive> volumeByRoot_;
    // How many times each root was remembered: an answer asked for an earlier choice is not noted.
    std::map<std::string, std::uint64_t> rememberGeneration_;
    // Roots chosen whose drive the engine is being asked about: the choice stands until it answers.
    std::set<std::string> asking_;
};

}  // namespace quivane::app
