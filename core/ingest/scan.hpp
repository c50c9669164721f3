// Turning a source folder into the sorted list of files an ingest considers, and the media type of a file.
//
// Everything here runs on the calling thread and keeps no state between calls; a big folder's entries are looked up
// ahead of the walk on a few threads, which end before the call returns.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"

namespace quivane {

// A folder the scan could not enter or read to its end, or an entry it could not look at, below the source root:
// nothing of it is a candidate, and it stays on the card.
struct UnreadEntry {
    std::filesystem::path relative_path;  // relative to the source root
    // Why, as the failure of a file would say it: "could not be read: <error>" (path_too_long for a path longer than
    // the system takes, permission_denied, else source_read_error), with how many files and bytes it holds when
    // that could still be told.
    CopyError why;
};

// The name of the folder an ASC MHL history lives in, beside the files it lists.
inline constexpr std::string_view kAscMhlFolderName = "ascmhl";

// Whether a source's own "ascmhl" entry at its root is scanned as content or left out: a run that writes ASC MHL
// lists of its own keeps the card's layout, so the card's history would land in the folder its own history goes
// into, be taken for card files, and be rewritten by the run. LeftOutAnySpelling leaves out every entry whose name
// folds to "ascmhl" ("ASCMHL", "AscMhl"): on a drive that folds letter case such an entry is the run's own history
// folder.
enum class SourceHistory : std::uint8_t { Content, LeftOut, LeftOutAnySpelling };

// A source's own hash-list history left out of a scan (SourceHistory::LeftOut).
struct LeftOutHistory {
    std::filesystem::path relative_path;  // its entry at the source root
    // The regular files it holds and their bytes (a file holds itself); no count when that could not be told.
    std::optional<std::uint64_t> files;
    std::uint64_t bytes = 0;
};

// The result of one scan.
struct ScanReport {
    std::vector<CandidateFile> candidates;  // sorted by the raw bytes of relative_path
    std::uint64_t files_scanned = 0;        // regular files that passed the skip rules, kept or filtered
    std::uint64_t files_filtered = 0;       // of those, the ones the filter dropped
    // Regular files the filter would keep that are hidden (their name, or a folder's above them, begins with ".")
    // without being a system's own entry: left on the card, not counted above.
    std::uint64_t files_hidden = 0;
    std::vector<std::filesystem::path> hidden_examples;  // the first kHiddenFilesNamed of them in byte order
    // What the scan could not read below the root, in byte order of their paths: each costs only itself, the rest
    // of the card is scanned.
    std::vector<UnreadEntry> unread;
    // The source's own history, when the scan was asked to leave it out and found one: nothing of it is counted
    // above, nor is a candidate.
    std::optional<LeftOutHistory> own_history;
};

// How many hidden files a scan keeps by name for the run's warning.
inline constexpr std::size_t kHiddenFilesNamed = 5;

// Which source files are candidates: one of six fixed extension sets, or a custom list of extensions.
struct FilterPreset {
    enum class Kind : std::uint8_t { RecognizedMedia, Raw, RawJpeg, Video, Audio, All, Custom };

    Kind kind = Kind::RecognizedMedia;
    // Only for Custom. Entries may come unnormalised (the bridge builds a list straight from a request), so every
    // user normalises them again.
    std::vector<std::string> custom_extensions;

    static FilterPreset preset(Kind kind) { return FilterPreset{kind, {}}; }
    static FilterPreset custom(std::vector<std::string> extensions) {
        return FilterPreset{Kind::Custom, std::move(extensions)};
    }

    // A preset name ("auto", "raw+jpg", "custom:mov,mp4", ...) after trimming and ASCII lower-casing; none for an
    // unknown name, for "custom" without a colon and for a custom list with no non-empty extension.
    static std::optional<FilterPreset> parse(std::string_view text);

    // True when a file with this (already normalised) extension passes; All passes everything.
    bool keeps_extension(std::string_view normalized_extension) const;

    bool operator==(const FilterPreset&) const = default;
};

// Trims Unicode white space, drops every leading ".", lower-cases ASCII letters. The result may be empty.
std::string normalize_extension(std::string_view text);

// The extension of a path's last component: the text after its last "."; none when the name has no "." or its
// only "." is the first character (a hidden name).
std::optional<std::string> path_extension(const std::filesystem::path& path);

MediaType media_type_for_path(const std::filesystem::path& path);
// The same read off a path's text, and for a card file's path without making a path of it: each of a card's files
// is typed several times before and while it is copied.
MediaType media_type_for_path_text(std::string_view path);
template <std::same_as<CardPath> Path>
MediaType media_type_for_path(const Path& path) {
    return media_type_for_path_text(path.native());
}
// "RAW", "JPEG", "Video", "Audio", "Other": the media-type folder of the destination layout.
std::string_view media_type_folder_name(MediaType type);
// "raw", "jpeg", "video", "audio", "other": the word stored in the catalog's file rows.
std::string_view media_type_catalog_word(MediaType type);

// Scans `source` (canonicalised first; it must be a folder) recursively, at any depth.
// Skips symbolic links, hidden names and system entries; with `ignore_filter` or the All preset every counted
// file is a candidate. A system's own entries (".Trashes", "._*", ".Spotlight-V100", ".Trash-1000", this
// application's card marker and the like) are skipped silently; every other hidden file is counted in
// `files_hidden` (a hidden folder is walked to count what it holds; what of it cannot be read is not counted). A
// folder below the root that cannot be listed, or an entry that cannot be looked at (a path too long for the system,
// no permission, an I/O error, a folder that vanished), is noted in `unread` and the scan goes on; only the root
// itself failing fails the scan (Io naming it). A `stop` that answers true (asked at every folder and every 256
// entries) ends the scan with Io ("scan stopped"), no partial report. With SourceHistory::LeftOut an entry named
// "ascmhl" at the root (a folder or a file; a link is skipped as any link) is neither walked nor counted, and is
// noted in `own_history`; one deeper in the source is content as any other. With SourceHistory::LeftOutAnySpelling
// the same holds for every entry at the root whose name folds to "ascmhl" (case_folded, core/base/text.hpp); when
// there are several, `own_history` names the first in listing order and counts what they all hold.
Result<ScanReport> scan_source_report(const std::filesystem::path& source, const FilterPreset& filter,
                                      bool ignore_filter, const std::function<bool()>& stop = {},
                                      SourceHistory history = SourceHistory::Content);

// The recursive step of scan_source_report: appends the files of `directory` (whose path relative to `root` is
// `relative_prefix`) to `report`, unsorted.
Status scan_dir(const std::filesystem::path& root, const std::filesystem::path& directory,
                const std::filesystem::path& relative_prefix, const FilterPreset& filter, bool ignore_filter,
                ScanReport& report, const std::function<bool()>& stop = {});

// Adds the XML metadata files cameras write beside video clips (<stem>M01.XML and <stem>.XML, upper or lower case
// extension) as candidates tied to their clip, lowering `files_filtered` for each one added. A file already listed
// only gets its `sidecar_of` set (first clip in order wins). Re-sorts the candidates. Fails with Io on a metadata
// error other than "not found"; the candidates may then already hold some sidecars.
Status append_camera_sidecar_files(const std::filesystem::path& source, std::vector<CandidateFile>& candidates,
                                   std::uint64_t& files_filtered);

// The distinct media types of the candidates that are not sidecars, in ascending MediaType order.
std::vector<MediaType> candidate_media_types(const std::vector<CandidateFile>& candidates);

// Stable sort by the unsigned bytes of relative_path (so "B.MOV" < "a.mov" and "A.MOV" < "A/B.MOV").
void sort_candidates(std::vector<CandidateFile>& candidates);

}  // namespace quivane
