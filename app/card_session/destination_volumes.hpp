// Destinations whose drive went away. Linux leaves the empty mount folder behind when a drive is unmounted, so a
// destination on it still looks like a folder, on the system disk now: nothing may be written there. The rows and
// the session default on a vacated mount point stop being ready until the same volume is back, at its old mount
// point or, found by its volume UUID, at a new one.
//
// Which drive holds a destination, and whether it is still the one it was chosen on, is the engine's answer
// (qv_destination_drive_json, asked on a worker by the status refresh, the previews and the starts): the drive it
// names the first time is noted for that choice (each row keeps the note of its own), and every later question names
// that drive again, so another drive mounted at the same folder, or the folder the drive left behind, is never taken
// for it. Nothing here reads the mount table or the disk itself.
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
#include <utility>
#include <vector>

#include "app/card_session/card_row.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/card_session/run_sessions.hpp"
#include "app/bridge_client/bridge_operations.hpp"

namespace quivane::app {

class DestinationVolumes {
public:
    struct Hooks {
        // The session's default destination, read and moved (its drive came back at another mount point), and the
        // note of the drive it was given on (0: none).
        std::function<const std::optional<std::string>&()> sessionDefaultRoot;
        std::function<void(std::string root)> moveSessionDefaultRoot;
        std::function<std::uint64_t()> sessionDefaultDrive;
        // Replaces the rows as one change; sets a row's destination as a choice would (its plan goes), with the note
        // of the drive it is on.
        std::function<void(std::vector<CardRow>)> setRows;
        std::function<void(const std::string& root, CardRow& row, bool hasOverride, std::uint64_t drive)>
            setDestinationRoot;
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

    // A destination is a folder with the note of the drive it was given on (`drive`, as remember returned it, which a
    // row keeps in CardRow::destinationDrive): two rows given one folder on two drives, in turn mounted at one mount
    // folder, each keep their own drive. A note counts for the folder it was made for (or moved to with its drive);
    // a folder with no note of its own (`drive` 0, or another folder) is judged by its text alone.

    // Whether the destination `root` lies on a drive that went away (and has not come back), or on a mount point
    // left by one when no drive was noted for it.
    bool isUnavailable(std::uint64_t drive, const std::optional<std::string>& root) const;
    // `root` was chosen (again) as a destination: a new note is made for it and returned, and the engine is asked on
    // a worker which drive holds it now, to note that one. The drive mounted there now is the one it is chosen on,
    // also where a drive left before (another drive mounted at the folder it left): only where the engine finds no
    // drive there does the root stay unavailable. Notes made earlier, for this folder or any other, stay as they are.
    std::uint64_t remember(const std::string& root);
    // What the engine is asked about `root`: the folder, with the drive noted for it (its UUID and the folder it was
    // mounted on), when one was.
    DestinationDriveQuery driveQuery(std::uint64_t drive, const std::string& root) const;
    // Takes the engine's answer to driveQuery(drive, root), asked on a worker: whether the root is on its drive. A
    // note with no drive yet notes the one the engine names. A drive the engine says is not there counts as gone:
    // it is vacated from its noted mount point from now on (other drives noted at that folder stay). An answer that
    // did not come (a bridge error) judges nothing: the run's own check refuses a missing drive.
    bool takeDriveAnswer(std::uint64_t drive, const std::string& root, const BridgeResult<DestinationDrive>& answer);
    // takeDriveAnswer without marking anything unavailable: a drive that is not there only answers false (the free
    // space read, which leaves the rows, and what their finished runs say, to the previews and the starts).
    bool noteDriveAnswer(std::uint64_t drive, const std::string& root, const BridgeResult<DestinationDrive>& answer);
    // The UUID of the volume `root` was noted on, when one is known.
    std::optional<std::string> notedVolumeUuid(std::uint64_t drive, const std::string& root) const;
    // The folder the volume `root` was noted on was mounted on then, when one was noted (not the system disk's "/").
    std::optional<std::string> notedMountPoint(std::uint64_t drive, const std::string& root) const;
    // A mount point went away: every drive noted there left, and every row whose destination lies on it, and the
    // session default, stop being ready (no plan, "Destination not found — reconnect the drive and try again"; rows
    // running a session are left to it), and the free space is read again. Nothing happens when no destination lies
    // on it.
    void markUnavailable(const std::string& mountPoint);
    // The row's destination is gone: its plan and progress go and it says so (a running or empty row is left alone).
    // A row whose run ended in failure keeps what the run said of itself (what stopped it, what it left): only its
    // plan goes, so Start waits for the drive.
    void markRowUnavailable(CardRow& row);
    // The row's run has just ended: a drive that left while the run held it (its row was left to the run then), or
    // that the engine, asked now on a worker, no longer finds at the row's destination, takes the row's plan as any
    // other gone destination does.
    void followAfterRun(const std::string& rowId);
    // Asks the engine, on a worker, where the drives that left are now: one back at its mount point, or found by its
    // volume UUID at another folder (where the engine says it moved, or among the drives it lists), makes the rows
    // given that drive (their destinations moved to the new mount point) and the session default available again,
    // and they are previewed. Another drive at the folder one left makes nothing available.
    void recheck();

    // The drive noted for a destination: the folder it was mounted on, its UUID ("" unknown), and the root's path
    // below that folder when the root's own text lies there (none when it was reached through a link); `left` once
    // that drive went away from its folder.
    struct NotedDrive {
        std::string mountPoint;
        std::string volumeUuid;
        std::optional<std::string> relativePath;
        bool left = false;
    };
    // A drive that left a mount point: the folder, and its UUID ("" for the drive of destinations no answer named).
    using LeftDrive = std::pair<std::string, std::string>;

private:
    // The destination a note was made for, the drive noted for it, and whether the engine is being asked about it.
    struct Note {
        std::string root;
        std::optional<NotedDrive> drive;
        bool asking = false;
    };
    const Note* noteOf(std::uint64_t drive, const std::string& root) const;
    Note* noteOf(std::uint64_t drive, const std::string& root);
    std::optional<std::string> vacatedMountOf(std::uint64_t drive, const std::string& root) const;
    bool isOn(std::uint64_t drive, const std::optional<std::string>& root, const std::string& mountPoint) const;
    // The drives noted at `mountPoint` (only the one of UUID `uuid`, when given) left it.
    void vacate(const std::string& mountPoint, const std::optional<std::string>& uuid);
    // Moves the rows and the session default of the drives found again (drive that left -> its mount point now).
    void takeReturned(std::map<LeftDrive, std::string> returned);

    QObject* context_;
    const CardRows& rows_;
    RunSessions& sessions_;
    Hooks hooks_;
    // The drives that went away while a destination lay on them, and the note of each destination given.
    std::set<LeftDrive> vacated_;
    std::map<std::uint64_t, Note> notes_;
    std::uint64_t nextNote_ = 1;
};

}  // namespace quivane::app
