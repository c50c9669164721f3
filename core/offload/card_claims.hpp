// One card, one run into a destination at a time.
//
// Two runs of one card into one destination root, side by side, would each plan the card against a catalog the other
// has not finished writing: one removes the temporary copies the other is writing as leftovers, both place the same
// files, and the second may file the card again under a name of its own. A run therefore claims its card's folder for
// its destination root before it makes or plans anything there; a second run of that folder (or of a folder within it
// or around it: one card listed twice, as a card and as a folder source) into the same root is refused while the
// claim is held. Claims live in this process, which owns its catalog; they go with their holder.
//
// Another process (another user's session, with a catalog of its own or the same one) is kept off the same way once
// the root is there: the claim also holds an advisory lock on the drive, in the root's own ".quivane" folder, on a
// file named after the card's folder as its file system knows it (device and inode), so the same card mounted
// anywhere is the same lock. The lock goes with the claim, or with its process however that ends: the kernel lets go
// of a killed process's locks.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"

namespace quivane {

// The refusal code of a start while another run of the same card into the same root holds it.
inline constexpr std::string_view kCardInUse = "card_in_use";

class CardRunClaim {
public:
    // Claims `source` for `destination_root`, both taken by their canonical paths (links resolved, missing names
    // kept). Refused naming `source` (kCardInUse: "this card is already being offloaded to <root>: start it again
    // once that run has ended") while another run holds a claim on the same root for the same folder, one within it
    // or one around it; Io when a path cannot be made canonical. Thread-safe.
    static Result<CardRunClaim> take(const std::filesystem::path& source,
                                     const std::filesystem::path& destination_root);

    // Holds the claim across processes: the lock above, taken without waiting, before the run writes, removes or
    // plans anything below the root (which must exist). Refused naming `source` (kCardInUse: "this card is already
    // being offloaded to <root> by another Quivane: start it again once that run has ended") while another process
    // holds it. A drive where the lock's folder or file cannot be made, or that keeps no locks, leaves the claim as
    // it was: the run goes on, and fails at its own first write on a drive that refuses writes. Something other than a
    // regular file under the lock file's name (a pipe, a device) is opened without waiting and refused at once: Io
    // naming it ("not a regular file: remove it and start this card again"). A lock file there that this user may not
    // open (another user's) may be held by that user's run: the start is refused in words (folder_in_use), never taken
    // without the lock.
    Result<std::optional<CopyError>> hold_on_drive();

    // Holds the folder the run files the card into on one of its drives (`folder`, below `root`, made when
    // missing) as this run's own across processes and within this one, whatever the source: two cards filed under
    // one folder name (two processes with catalogs of their own, one catalog both opened at once, two destinations
    // sharing a backup) would write the same temporary and final names and each lie half in the folder. An advisory
    // lock on the folder itself (flock on its descriptor: the same folder mounted anywhere is the same lock, and it
    // goes with the claim or its process), taken without waiting before the run removes, plans or copies anything
    // in it. The refusal (folder_in_use: "another Quivane is writing into <folder>: start this card again once that
    // run has ended") while another run holds it; nothing once held. A folder that cannot be made or opened, or a
    // drive that keeps no locks, leaves the claim as it was: the run's own writes there fail as they would. The
    // folders made for it are added to `made`.
    std::optional<CopyError> hold_card_folder(const std::filesystem::path& root, const std::filesystem::path& folder,
                                              std::vector<std::filesystem::path>& made);

    // The name of the lock file this claim holds in the destination root's ".quivane" folder (hold_on_drive);
    // nothing while it holds none.
    std::optional<std::string> drive_lock_name() const;

    CardRunClaim(CardRunClaim&&) noexcept;
    CardRunClaim& operator=(CardRunClaim&&) noexcept;
    ~CardRunClaim();

private:
    struct Held;
    explicit CardRunClaim(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

}  // namespace quivane
