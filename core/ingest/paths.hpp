// Putting paths from outside input under a base folder safely, and choosing where one file's copy goes when
// something already lies at its planned destination.
#pragma once

#include <climits>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/ingest/result.hpp"
#include "core/platform/file_systems.hpp"

namespace quivane {

// True when `path` is not empty and every component is a plain name or "." (no root, no "..", no NUL byte).
bool is_safe_relative_path(const std::filesystem::path& path);

// Refuses a path holding a NUL byte: the system would read it as the shorter path before the NUL and act on a
// different file or folder than the one named. Io naming the path, "path contains a NUL byte".
Status reject_path_with_nul(const std::filesystem::path& path);

// The one join for paths that come from requests, the catalog or the card: `base` joined with `relative`, which
// must pass is_safe_relative_path. An absolute or escaping `relative` (which operator/ would let replace or leave
// the base) is refused with Io naming `base`.
Result<std::filesystem::path> checked_join(const std::filesystem::path& base, const std::filesystem::path& relative);

// `base / relative` for a `relative` without a root, spelled as operator/ spells it (one separator between the two
// unless `base` is empty or ends in one) and built in one piece, where operator/ copies the base's parts and parses
// the joined text again. It checks nothing: a path from a request, the catalog or the card goes through
// checked_join.
std::filesystem::path joined_spelling(const std::filesystem::path& base, std::string_view relative);
// The same spelling as text, where no path object is needed (a card file's path, kept as its text).
std::string joined_spelling_text(const std::filesystem::path& base, std::string_view relative);

// The key under which two destination paths name one file on a file system that folds letter case (exFAT, FAT32,
// NTFS, a case-insensitive folder): every letter upper-cased and then lower-cased by the C library's Unicode mapping
// (ASCII letters only where that mapping is not available), bytes that are not UTF-8 kept, so letters a drive folds
// either way ("σ" and "ς" both upper-case to "Σ") share it. Paths that differ only in letter case share a key.
std::string case_folded_path_key(const std::filesystem::path& path);

// The destinations of the copies in flight at once (written ahead, or being made), as a drive that folds letter case
// sees them. Such a drive's driver may fail when two names that fold to one are made or looked up at the same moment
// (exFAT's FUSE driver stops answering), so a copy may start only while no copy in flight has the same path up to
// letter case, nor a folder or name at the same place whose letters fold to the same but whose bytes differ (the
// two would make "DCIM/É" and "DCIM/é" at once). Paths that differ otherwise share nothing. Not thread-safe: one
// loop's planning holds it.
class FoldedPathsInFlight {
public:
    // Whether a copy to `path` may start now.
    bool may_add(const std::filesystem::path& path) const;
    // Counts `path` in flight (also one that may not start: its copy is made in its own turn, and the copies after
    // it must wait for it).
    void add(const std::filesystem::path& path);
    // Counts one copy to `path` out of flight.
    void remove(const std::filesystem::path& path);

private:
    // A path's folded prefixes, its folders' and then its own, each with its exact spelling.
    using Prefixes = std::vector<std::pair<std::string, std::string>>;
    static Prefixes prefixes_of(std::string_view path);
    // A folder copies go into, folded once (folding every letter of the whole path is most of what a file would
    // cost here otherwise): its prefixes, what its names' folded paths begin with, and the copies in flight into it
    // (its prefixes are counted in flight once while it has any).
    struct Folder {
        Prefixes prefixes;
        std::string folded_base;
        std::size_t copies = 0;
        // `generation_` when its prefixes were last found clear of other spellings: nothing added since by another
        // folder, so they still are (its own copies and removals never make them clash).
        std::uint64_t clear_at = 0;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // Exact spelling -> how many in flight.
    using Spellings = std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>;
    // Folded prefix (a folder's, or a whole path's) -> its spellings in flight.
    using InFlight = std::unordered_map<std::string, Spellings, StringHash, std::equal_to<>>;

    Folder& folder_of(std::string_view folder) const;
    // The folded path of `path`, the name `name` in `folder`, built in a buffer kept for it (valid until the next
    // call). Planning asks whether a copy may start and then counts it in: a path asked for again is folded once.
    std::string_view folded_path(const Folder& folder, std::string_view path, std::string_view name) const;
    // Counts one more of `exact` under `folded`; true when that spelling was not in flight there before.
    bool count_in(std::string_view folded, std::string_view exact);
    // Counts one of `exact` under `folded` out; false when none was in flight.
    bool count_out(std::string_view folded, std::string_view exact);

    InFlight in_flight_;
    mutable std::unordered_map<std::string, Folder, StringHash, std::equal_to<>> folders_;
    std::uint64_t generation_ = 1;  // counts the spellings that came in flight
    // The entries of paths and spellings gone out of flight, kept with their memory for the next ones: copies come
    // and go one by one, a few dozen at a time.
    std::vector<InFlight::node_type> spare_paths_;
    std::vector<Spellings::node_type> spare_spellings_;
    mutable std::string folded_;
    mutable std::string folded_from_;  // the path `folded_` is the folded path of
};

// `path` with the components of `root` removed from its front; the whole path when it does not start with them.
std::filesystem::path path_relative_to_root(const std::filesystem::path& path, const std::filesystem::path& root);

// Refuses (Io naming `error_path`) a value that is to become exactly one folder name: empty, ".", "..", or holding
// "/" or a NUL byte. `field` names the setting in the message.
Status check_folder_name(const std::filesystem::path& error_path, std::string_view field, std::string_view value);

// Why a drive whose names follow `rules` (platform::name_rules_of) cannot hold the file or folder name `name`, in
// words for a message ("it holds the control character \x07", "the character \"*\" is not allowed", "it is not valid
// UTF-8"); nothing when it can. The one check of a name against a drive: the copy asks it before it makes anything
// for a file, the plan before a run.
std::optional<std::string> name_refused_by_drive(std::string_view name, const platform::NameRules& rules);

// The first name of `relative` (a path below a folder on such a drive) the drive refuses, with why, and the
// character it refused (empty when it refused the name for its encoding).
struct RefusedName {
    std::string name;
    std::string why;
    std::string character{};
};
std::optional<RefusedName> path_refused_by_drive(const std::filesystem::path& relative,
                                                 const platform::NameRules& rules);

// The failure of a file whose name, or the name of a folder on its way, the drive refuses: "name not allowed on this
// drive (<why>): <path>", reason name_not_allowed, carrying the refused character. The file fails alone; nothing
// else is wrong with the drive.
CopyError name_not_allowed_error(const std::filesystem::path& path, const RefusedName& refused);

// The longest path, in bytes, one system call takes (PATH_MAX less its terminating NUL): a copy is made, proven and
// found again by paths no longer than this, its temporary name included.
inline constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;

// The failure of a file whose copy's path the drive cannot take: "path too long for this drive (at most N bytes):
// <path>" when the path passes kMaxPathBytes, else (one of its names is too long) "name too long for this drive:
// <path>"; reason path_too_long. The file fails alone.
CopyError path_too_long_error(const std::filesystem::path& path);

// The same failure, "path too long for this drive (at most N bytes): <path>", for a copy at `destination` whose path,
// or the temporary name it is first written under, would pass kMaxPathBytes; none when it fits. Asked before
// anything of the file is looked up or made.
std::optional<CopyError> path_too_long_for_copy(const std::filesystem::path& destination);

// The longest name, in UTF-16 units, a drive that stores names as UTF-16 takes (exFAT, FAT's long names, NTFS).
inline constexpr std::size_t kMaxUtf16NameUnits = 255;

// The length of `name` as a drive of `rules` counts it against its limit (drive_name_max): in UTF-16 units where
// names are stored as UTF-16 (a character beyond the Basic Multilingual Plane is two, a byte that is not UTF-8 one),
// else in bytes. 128 "é" are 256 bytes, too long for ext4, and 128 units, which exFAT takes.
std::size_t name_length_on_drive(std::string_view name, const platform::NameRules& rules);

// The longest name the drive of `folder` takes, in its own units (name_length_on_drive), asked of the nearest folder
// of it there is (the folder may not be made yet): what the drive says, at most kMaxUtf16NameUnits where names are
// UTF-16; 255 when the drive does not say.
std::size_t drive_name_max(std::filesystem::path folder);

// The first name of `relative` (a path below a folder on a drive of `rules`) longer than `name_max` as that drive
// counts it (name_length_on_drive), and its length.
struct LongName {
    std::string name;
    std::size_t length = 0;
    bool utf16_units = false;  // `length` and the drive's limit are UTF-16 units, else bytes
};
std::optional<LongName> name_too_long_in(const std::filesystem::path& relative, std::size_t name_max,
                                         const platform::NameRules& rules);

// "N bytes" or "N UTF-16 units": a name's length as the drive counts it.
std::string name_length_text(std::size_t length, bool utf16_units);

// The failure of a file whose name, or the name of a folder on its way, is longer than the drive takes: "name too
// long for this drive (a name of N bytes, at most M): <path>" (UTF-16 units on a drive that counts them); reason
// path_too_long. The file fails alone.
CopyError name_too_long_error(const std::filesystem::path& path, const LongName& long_name, std::size_t name_max);

// Why a drive of `rules` taking names of at most `name_max` bytes cannot hold a copy at `destination`, `relative`
// below the drive's root: its path too long for a copy (path_too_long_for_copy), a name the drive refuses
// (name_not_allowed_error) or a name too long (name_too_long_error), in that order; none when it can. Asked before
// anything of the copy is looked up or made, so such a file fails alone and leaves no folder behind.
std::optional<CopyError> copy_path_refused(const std::filesystem::path& destination,
                                           const std::filesystem::path& relative, const platform::NameRules& rules,
                                           std::size_t name_max);

enum class DestinationPlanKind : std::uint8_t {
    Copy = 0,
    AlreadyIdentical = 1,
    // Something lies at the planned path and was not compared yet (planning that only looks, ahead of the file's
    // turn): the file is planned again, comparing, at its turn.
    Occupied = 2,
};

// Where one file goes on the primary destination: copy it to `path`, or an identical file is already there
// (not copied again; the caller records it as present).
struct DestinationPlan {
    std::filesystem::path path;
    DestinationPlanKind kind = DestinationPlanKind::Copy;
    // For AlreadyIdentical found by comparing: the XXH64 both files have, read from the medium on the destination's
    // side. The file is adopted as this run's copy once its folder is synced too. Unset when the catalog already
    // records the copy.
    std::optional<std::uint64_t> xxh64 = std::nullopt;
    bool operator==(const DestinationPlan&) const = default;
};

// The copies of other files a catalog records at a name that planning may give a file: a name recorded as one
// file's copy is not given to another, whatever lies at it on the drive now (its folder moved away and made again,
// the copy gone), unless every copy recorded there has the other file's bytes.
struct NameClaims {
    std::vector<std::uint64_t> known;  // the XXH64s recorded of them
    bool unknown = false;              // one of them was given the name by this run and not read yet
    bool any() const { return unknown || !known.empty(); }
};
// The claims at an absolute path below the destination root.
using NameClaimsAt = std::function<NameClaims(const std::filesystem::path&)>;

// Never overwrites: nothing at `planned` plans a copy there; an identical file (size and XXH64, the destination
// synced and read from the medium, prove_identical_copy) there or at a collision name plans AlreadyIdentical with
// its hash and without a warning; otherwise the first free collision name (<stem>_<suffix>[_N][.<ext>]) is
// planned and a name_collision_resolved warning for `relative_path` is appended to `result`. Errors of hashing or
// comparing are the file's CopyError. Without `compare`, nothing is read: a file at `planned` plans Occupied.
// Whatever lies at a name is looked at itself: a symbolic link there is something in the way, never compared and
// never followed. With `destination_root`, the folders from it down to `planned` must be reached without a link:
// a link in the way fails the file (dest_write_error). A path too long for a copy (path_too_long_for_copy) fails
// before anything is looked up. With `claims`, a name another file's copy is recorded at counts as taken as a file
// of other bytes there does (free on the drive, it is taken only after the source is read, so without `compare` it
// plans Occupied), unless every copy recorded there has the source's bytes.
std::expected<DestinationPlan, CopyError> plan_destination_path(
    const std::filesystem::path& source_root, const std::filesystem::path& source_file, std::filesystem::path planned,
    const std::filesystem::path& relative_path, IngestResult& result, bool compare = true,
    const std::filesystem::path& destination_root = {}, const NameClaimsAt& claims = {});

// The first 8 of the 16 lower-case hex digits of an XXH64 value (its upper 32 bits, zero-padded).
std::string collision_suffix(std::uint64_t xxh64);

// The longest file name, in bytes, the destination's file systems take.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `planned`'s folder joined with <stem>_<suffix> and, when the planned name has one, "." and its extension.
// A name without a stem (or not UTF-8) uses "file"; a non-UTF-8 extension counts as none. The stem is shortened
// (at a character's end) so that the name fits kMaxFileNameBytes, keeping the suffix and the extension; only an
// extension that leaves no room for the suffix is shortened too.
std::filesystem::path suffixed_collision_path(const std::filesystem::path& planned, std::string_view suffix);

}  // namespace quivane
