// The rules a run keeps on every drive it writes into, asked alike for the primary destination and for each safety
// backup: a rule lives here once, so it cannot hold on one drive and not on the other.
//
//   - one writer: the folder the run files the card into is held as this run's own on every drive (hold_run_folders),
//     and a card new to the catalog is not filed into a folder that holds another card's files on any of them
//     (card_folder_taken);
//   - folders: what the run makes below a root is made durable, none through a link, and what it made is taken away
//     again when it stays empty, with the drive's mark the run wrote in a root it leaves empty (make_run_folder,
//     MadeFolders);
//   - names: a folder the drive cannot hold is not made (drive_holds_folder);
//   - room: what the run writes on a drive before its first copy counts in the room it needs there, alike in the plan
//     and in the run (room_before_first_copy).
//
// A drive the run writes into is one `RunRoot`: its root and its role in the run. Adding a rule means adding one
// function here and asking it for each of the run's roots.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/offload/card_claims.hpp"
#include "core/platform/mount_table.hpp"

namespace quivane {

// One drive the run writes into: its root, and whether it is the destination or a safety backup.
struct RunRoot {
    std::filesystem::path root;
    RunDrive role = RunDrive::Destination;
};

// The folders a run made below its roots. Those still empty when the run ends are removed on a safety backup
// whatever the run's end (a backup that copied nothing leaves nothing it made), and on the destination when the run
// did not end well (refused, failed or cancelled): it leaves no folder behind that holds nothing. Only on the mount
// they were made on: another drive put at the folder since keeps its own folders of the same names.
class MadeFolders {
public:
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders();
    // `folders`, made below `root` (a root of `role`), each to be removed when it stays empty.
    void add(const std::filesystem::path& root, const std::vector<std::filesystem::path>& folders,
             RunDrive role = RunDrive::Destination);
    // The run ended and kept its destination folders (it completed, with warnings or without).
    void keep_destination_folders() { keep_destination_ = true; }
    // Notes whether the drive's mark (destination_drive_id_path) is in `root` (a root of `role`) now, before the run
    // may write one there. A mark the run wrote is taken away again when the run leaves that root as it would its
    // folders and the root holds nothing else: nothing but the mark's folder, holding the mark and `own_lock` (the
    // name of the run's own lock file there). The catalog at `catalog_path` forgets its note of that mark first; a
    // mark it cannot forget stays. A mark that was there is never touched.
    void watch_mark(const std::filesystem::path& root, RunDrive role, const std::filesystem::path& catalog_path,
                    std::optional<std::string> own_lock = std::nullopt);

private:
    struct Made {
        RunDrive role = RunDrive::Destination;
        std::vector<std::filesystem::path> folders;
        std::optional<platform::MountIdentity> mount;  // the mount they were made on
    };
    struct Mark {
        std::filesystem::path root;
        RunDrive role = RunDrive::Destination;
        std::filesystem::path catalog_path;
        std::optional<std::string> own_lock;
        std::optional<platform::MountIdentity> mount;
    };
    void remove_empty_folders();
    bool take_away_marks();
    std::map<std::filesystem::path, Made> made_;
    std::vector<Mark> marks_;
    bool keep_destination_ = false;
};

// Whether the drive of `root` can hold `folder` (below it): none of its names is one the drive refuses or longer
// than the drive takes. The copies into a folder it cannot hold ask the same of their paths, and fail alone.
bool drive_holds_folder(const std::filesystem::path& root, const std::filesystem::path& folder);

// Makes `folder` below `run_root`, each new folder durable in its parent and none through a symbolic link, and
// returns it; the folders made are added to `made`. Nothing when a link (or a file) is in the way, or when the drive
// cannot hold one of its names: that folder is left alone (none of the folders above it is made either), and each copy
// into it fails on its own, saying why. Io naming the folder that could not be made for any other reason.
Result<std::optional<std::filesystem::path>> make_run_folder(const RunRoot& run_root,
                                                             const std::filesystem::path& folder, MadeFolders& made);

// The refusal of a run by another run's hold on one of its drives: which drive, which folder, and why.
struct HoldRefused {
    RunDrive role = RunDrive::Destination;
    std::filesystem::path folder;
    CopyError why;
};

// Holds the folder `relative` (below each root: the folder the run files the card into) on every one of `roots` as
// this run's own (CardRunClaim::hold_card_folder), in order. The first refusal, with the drive it came from; nothing
// once every drive's folder is held or cannot be held. A folder a drive cannot hold is not made for it: there is
// nothing to hold, and its copies fail alone. The folders made are added to `made`.
std::optional<HoldRefused> hold_run_folders(CardRunClaim& claim, std::span<const RunRoot> roots,
                                            const std::filesystem::path& relative, MadeFolders& made);

// Whether the folder `relative` below one of `roots` already holds a file that is not one of the card's own
// (`candidates`, on the card at `source`): another card's files, filed there under the same names by a run with
// another catalog. A file counts as the card's own when a card file has its name and size and, for the first such
// file, its bytes (a copy made by another tool, or whose record a lost catalog took with it, is the card's). Hidden
// entries, hash lists, temporary copies and links are not files of a card. A folder that is missing, empty or cannot
// be read holds none.
bool folder_holds_other_files(std::span<const RunRoot> roots, const std::filesystem::path& relative,
                              const std::filesystem::path& source, std::span<const CandidateFile> candidates);

// The allocation unit of the drive of `root` (a block; a cluster on exFAT, up to 128 KiB and more on a large drive),
// read at its nearest folder there is (the root may not be made yet); 0 when it cannot be told.
std::uint64_t drive_allocation_unit(const std::filesystem::path& root);

// The room a file of `size` bytes takes on a drive whose allocation unit is `unit` (drive_allocation_unit): its bytes
// rounded up to whole units, none for an empty file; its bytes when the unit is not known (0). Many small files take
// many times their bytes on a drive of large clusters: the plan and the run count the room a card's files need so.
std::uint64_t room_for_file(std::uint64_t size, std::uint64_t unit);

// What a run still writes on the drive of `root` before its first copy into `folder` (below it): one allocation unit
// (a block; a cluster on exFAT) for each folder of the way from the root down to `folder` not there yet, the root's
// own among them, and for the drive's identity file and its folder when they are not there. Asked by the plan before
// anything is made and by the run once it has made them, so the two count the same drive alike. 0 when the drive's
// allocation unit cannot be told.
std::uint64_t room_before_first_copy(const std::filesystem::path& root, const std::filesystem::path& folder);

// The bytes free on the drive of `root`, read at its nearest folder there is (the root may not be made yet); nothing
// when they cannot be told.
std::optional<std::uint64_t> drive_free_bytes(std::filesystem::path root);

// The room a run found on its destination's drive as it started, before it wrote anything there: the bytes free then,
// what it was to write before its first copy and the drive's allocation unit (each file's room, room_for_file), as
// the plan reads them.
struct RoomAtStart {
    std::optional<std::uint64_t> free;
    std::uint64_t written_first = 0;
    std::uint64_t unit = 0;
};
RoomAtStart room_at_start(const std::filesystem::path& root, const std::filesystem::path& folder);

// The bytes free a run counts on that drive later (`free_now`): those and what it wrote there itself before its first
// copy (the drive takes it as it takes it: a folder may take no block at all), never more than it found as it started.
// The run's room then reads as the plan's did, whatever the drive's own way of counting.
std::uint64_t free_for_run(const RoomAtStart& start, std::uint64_t free_now);

}  // namespace quivane
