// Destinations whose drive went away. Linux leaves the empty mount folder behind when a drive is unmounted, so a
// destination on it still looks like a folder, on the system disk now: nothing may be written there. The rows and
// the session default on a vacated mount point stop being ready until the same volume is back, at its old mount
// point or, found by its volume UUID, at a new one.
//
// Owned by the card session model, which hands it what it needs (its Hooks): the rows, the records of running rows
// (a row marked unavailable stops its polling), the volume facts and the model's row changes. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/card_session/card_row.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/card_session/run_sessions.hpp"
#include "app/platform/volume_facts.hpp"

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
    };

    // `volumeFacts` may be null: nothing is noted then, and no destination ever counts as gone.
    DestinationVolumes(const CardRows& rows, RunSessions& sessions, const platform::VolumeFacts* volumeFacts,
                       Hooks hooks);

    // Whether `root` lies on a mount point whose volume went away (and has not come back).
    bool isUnavailable(const std::optional<std::string>& root) const;
    // Notes the volume `root` lies on now, so its leaving is recognised later.
    void remember(const std::string& root);
    // The UUID of the volume `root` was noted on, when one is known.
    std::optional<std::string> notedVolumeUuid(const std::string& root) const;
    // The folder the volume `root` was noted on was mounted on then, when one was noted (not the system disk's "/").
    std::optional<std::string> notedMountPoint(const std::string& root) const;
    // Asks the volume facts again whether `root` is still on the volume it was noted on; when not, its mount point
    // counts as vacated from now on.
    bool mountIsGone(const std::string& root);
    // A mount point went away: every row whose destination lies on it, and the session default, stop being ready
    // (no plan, "Destination not found — reconnect the drive and try again"; rows running a session are left to
    // it), and the free space is read again. Nothing happens when no destination lies on it.
    void markUnavailable(const std::string& mountPoint);
    // The row's destination is gone: its plan and progress go and it says so (a running or empty row is left alone).
    void markRowUnavailable(CardRow& row);
    // Looks for the vacated volumes again: one back at its mount point, or found by its volume UUID at another,
    // makes its rows (their destinations moved to the new mount point) and the session default available again,
    // and they are previewed.
    void recheck();

private:
    std::optional<std::string> vacatedMountOf(const std::string& root) const;
    bool isOn(const std::optional<std::string>& root, const std::string& mountPoint) const;

    const CardRows& rows_;
    RunSessions& sessions_;
    const platform::VolumeFacts* volumeFacts_;
    Hooks hooks_;
    // Mount points whose volume went away while a destination lay on them, with that volume's UUID ("" unknown);
    // and the volume each destination root was last seen on.
    std::map<std::string, std::string> vacatedMounts_;
    std::map<std::string, platform::VolumeOfPath> volumeByRoot_;
};

}  // namespace quivane::app
