// Reaching paths at or beneath a destination root without following symbolic links.
//
// A destination is written and read only where the user chose it: a symbolic link planted inside it (to the system
// disk, to the card, to another copy) would send copies, proofs and removals elsewhere. Every component after the
// root is resolved without following a link: openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where the kernel
// has it, else one O_NOFOLLOW open per component. A link in the way is ELOOP, something else than a folder in the
// way ENOTDIR, a path that is not beneath the root EXDEV. The root itself is followed: it is the folder the user
// chose, resolved by the caller once, at the start.
//
// The files themselves are still opened, stat'ed and renamed through the file seam (file_io.hpp) so that fault
// tests reach them; the helpers below check the way to them here first and, for an open, prove afterwards that the
// file opened is the one reached without links. Test double: LinuxBeneath with the component walk, which tests run
// the same cases through (tests/core/platform/beneath_test.cpp).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/platform/facility.hpp"
#include "core/platform/file_io.hpp"

namespace quivane::platform {

class Beneath {
public:
    virtual ~Beneath() = default;

    // An O_PATH descriptor (close-on-exec) of `path`, which is `root` or lies beneath it, reached from `root`
    // without following a link on the way. A link at `path` itself is not followed either: the descriptor then
    // refers to the link.
    virtual SysResult<int> open_path(const std::filesystem::path& root, const std::filesystem::path& path) = 0;

    // The same for a folder: a link there is ELOOP, anything else than a folder ENOTDIR.
    virtual SysResult<int> open_folder(const std::filesystem::path& root, const std::filesystem::path& folder);

    // The same from `root` already open as `root_fd` (a descriptor of the folder `root` names, kept open by the
    // caller): the root is not looked up again, so a caller that holds it resolves each folder with one call.
    virtual SysResult<int> open_folder_from(int root_fd, const std::filesystem::path& root,
                                            const std::filesystem::path& folder) = 0;

    // Creates the folders from `root` (which must exist) down to `folder` that are missing, mode 0777, one
    // component at a time and never through a link. Returns the folders made, outermost first. A failure leaves
    // the folders made so far.
    virtual SysResult<std::vector<std::filesystem::path>> make_folders(const std::filesystem::path& root,
                                                                       const std::filesystem::path& folder) = 0;
};

// The Linux implementation: openat2 where the kernel has it, else (or when asked) the component walk.
class LinuxBeneath final : public Beneath {
public:
    enum class Strategy : std::uint8_t { Openat2, ComponentWalk };
    explicit LinuxBeneath(Strategy strategy = Strategy::Openat2) : strategy_(strategy) {}

    SysResult<int> open_path(const std::filesystem::path& root, const std::filesystem::path& path) override;
    SysResult<int> open_folder(const std::filesystem::path& root, const std::filesystem::path& folder) override;
    SysResult<int> open_folder_from(int root_fd, const std::filesystem::path& root,
                                    const std::filesystem::path& folder) override;
    SysResult<std::vector<std::filesystem::path>> make_folders(const std::filesystem::path& root,
                                                               const std::filesystem::path& folder) override;

private:
    Strategy strategy_;
};

template <>
Beneath& default_instance<Beneath>();

inline Beneath& beneath() { return Facility<Beneath>::get(); }

// `path` split at its last separator as it is spelled, separators at its end left out first: its folder (without
// separators at its end; "/" for a name at the root, empty for a bare name) and its name.
std::pair<std::string_view, std::string_view> folder_and_name(std::string_view path);

// folder_and_name of a spelling for which it gives exactly what path::parent_path() and path::filename() give: a
// name after a single separator that follows a name ("folder/name", "/a/b/.."). Nothing for any other spelling (a
// separator at its end, a name at the root, doubled separators before the name, a bare name), which callers leave to
// std::filesystem. Cutting the spelling spares parsing every component of the path, which those calls do.
std::optional<std::pair<std::string_view, std::string_view>> plain_folder_and_name(std::string_view path);

// The metadata of `path` itself (a link is reported as a link), the folders on the way from `root` reached without
// following a link. The metadata is read through the file seam. While a HeldWays is in use on the calling thread,
// the way is walked once per folder it holds, and the name is looked up in the folder held.
SysResult<struct stat> lstat_beneath(const std::filesystem::path& root, const std::filesystem::path& path);

// Folders reached from their roots without a link, held open for the names looked up in them by lstat_beneath on
// the thread that uses them (Use): a planner that looks up a card's names one after another walks the way to each
// folder once, not once per name. A folder moved away or swapped for a link after it was held is still the one
// looked in, so a holder lets them go often (forget) and proves what it later makes there again (the copy path
// looks each placed copy up from its root after its rename). A folder that cannot be reached is not held: its
// names are looked up as without. At most kMaxFolders folders are held. One thread only.
//
// With Names::KnownPerFolder the holder also learns each folder's names once: the first name looked up in a folder
// lists it (a folder not there yet holds nothing), and from then on a name neither listed nor looked up nor noted
// there before is answered as missing without asking the drive. That holds for a user who alone makes names in the
// folder meanwhile and tells the holder of each (note) — a name made there by someone else since is then not seen,
// so what is made at such a name must refuse to replace it (the copy path renames without replacing). The drive's
// own folding of names is only known for plain names (printable ASCII, no "~", not ending in "." or " ": a drive
// that folds case folds them as letters, none changes them otherwise); any other name in a folder, listed, looked up
// or noted, makes every later name there looked up again; so does a folder recorded under two spellings that fold
// alike, which such a drive holds as one. Names made there some other way (moved aside, made by another part of the
// run) call for distrust_names: every name is then looked up.
class HeldWays {
public:
    static constexpr std::size_t kMaxFolders = 8;
    enum class Names : std::uint8_t { LookedUp, KnownPerFolder };
    explicit HeldWays(Names names = Names::LookedUp) : know_names_(names == Names::KnownPerFolder) {}
    ~HeldWays() { forget(); }
    HeldWays(const HeldWays&) = delete;
    HeldWays& operator=(const HeldWays&) = delete;

    // Makes `held` the calling thread's while it lives.
    class Use {
    public:
        explicit Use(HeldWays& held);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        HeldWays* previous_;
    };

    // Closes every folder held (what is known of their names stays).
    void forget();
    // lstat_beneath through the folder of `path` held (`path` lies beneath `root`, not at it).
    SysResult<struct stat> lstat(const std::filesystem::path& root, const std::filesystem::path& path);
    // Counts `path` (beneath `root`) as a name taken in its folder: the user makes it or found it there.
    void note(const std::filesystem::path& root, const std::filesystem::path& path);
    // Every name is looked up on the drive from now on.
    void distrust_names() { know_names_ = false; }

private:
    struct Held {
        std::filesystem::path root;
        std::filesystem::path folder;  // `root` itself for the root's own names
        int fd = -1;
    };
    // The names taken in one folder, folded as a drive that folds case sees them, each kept as its hash: a folder of
    // a card's thousands of files holds no string per name. A name whose hash is among them is looked up on the
    // drive, so two names of one hash cost a lookup, never a name taken for free.
    struct FolderNames {
        explicit FolderNames(std::string root_spelled) : root(std::move(root_spelled)) {}
        std::string root;
        bool listed = false;
        bool plain_only = true;  // every name taken there is plain: a name not among them is free
        std::unordered_set<std::uint64_t> taken;
        // Counts `key` (a plain name's key) as taken; true when it was not before.
        bool take_key(std::string_view key);
        void take(std::string_view name);
        void not_known();  // every name there is looked up from now on
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using FolderMap = std::unordered_map<std::string, FolderNames, StringHash, std::equal_to<>>;

    // The folder held, opened now when it is not.
    SysResult<const Held*> hold(const std::filesystem::path& root, std::string_view folder);
    // The record of `folder`, made unlisted at first sight. A drive that folds letter case holds one folder under
    // spellings that fold alike ("TAKE" and "take", "É" and "é"), and what is made through one spelling is there
    // under the other: no record of such spellings answers a name without asking the drive.
    FolderMap::iterator record(const std::filesystem::path& root, std::string_view folder);
    // The record of `folder`, made (with the folders on its way counted as names in theirs) at first sight.
    FolderNames& names_in(const std::filesystem::path& root, std::string_view folder);
    void list(const std::filesystem::path& root, std::string_view folder, FolderNames& names);

    std::vector<Held> held_;
    bool know_names_ = false;
    FolderMap names_;
    // The folders recorded, by their spelling case-folded (case_folded, core/base/text.hpp): the first spelling
    // recorded.
    std::unordered_map<std::string, std::string> spellings_;
};

// Opens `path` through the file seam with O_NOFOLLOW added, after checking the way to it from `root`, and proves
// that the file opened is the one reached from `root` without links (ELOOP otherwise, the descriptor closed).
// `root` opened as a folder (O_PATH, close-on-exec), following a link at the root itself as the walks above do.
SysResult<int> open_root_folder(const std::filesystem::path& root);

SysResult<int> open_beneath(const std::filesystem::path& root, const std::filesystem::path& path, int flags,
                            mode_t mode = 0);

}  // namespace quivane::platform
