// Where under a destination root each card file goes: the run's date folder, cam and card folders, media-type
// folders or (keep_card_layout) the card's own folder structure; and the guards that keep copies off the source and
// inside the destination.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/base/catalog_config.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/ingest/paths.hpp"

namespace quivane {

// A calendar date as the options carry it (no range checks: it is rendered as given).
struct CalendarDate {
    std::int32_t year = 1970;
    std::uint32_t month = 1;
    std::uint32_t day = 1;
    bool operator==(const CalendarDate&) const = default;
};

enum class DatePatternPartKind : std::uint8_t { FourDigitYear, TwoDigitYear, Month, Day, Separator };
struct DatePatternPart {
    DatePatternPartKind kind;
    char separator = 0;  // one of - _ . / for a Separator
    bool operator==(const DatePatternPart&) const = default;
};

// The date-pattern grammar: tokens YYYY, YY, MM, DD (upper case, matched greedily) and the separators - _ . /
// between tokens, with exactly one year, one month and one day. On failure, the user-facing message.
std::expected<std::vector<DatePatternPart>, std::string> parse_date_folder_pattern(std::string_view pattern);

// One of the six preset patterns or a custom pattern kept exactly as the user typed it.
struct DateFolderFormat {
    static constexpr std::array<std::string_view, 6> kPresetPatterns = {"YYYY-MM-DD", "YYYYMMDD",   "MM-DD-YYYY",
                                                                        "DD-MM-YYYY", "YYYY/MM/DD", "YYYY_MM_DD"};

    // A preset index (0 to 5), or the custom pattern text.
    std::variant<std::uint8_t, std::string> value = std::uint8_t{0};

    // The preset at `index`, or none beyond the six.
    static std::optional<DateFolderFormat> preset(std::size_t index);
    // The preset whose pattern is exactly `name` (case-sensitive, untrimmed), or none.
    static std::optional<DateFolderFormat> preset_named(std::string_view name);
    static DateFolderFormat custom(std::string pattern) { return DateFolderFormat{std::move(pattern)}; }

    std::string_view pattern() const;
    // Nothing when the pattern parses; else the grammar's message.
    std::expected<void, std::string> validate() const;

    bool operator==(const DateFolderFormat&) const = default;
};

struct DateFolderConfig {
    bool enabled = false;
    DateFolderFormat format;
    bool operator==(const DateFolderConfig&) const = default;
};

// The date folder of one run, rendered once at its start.
struct DateFolderRun {
    std::filesystem::path folder;  // relative, possibly nested ("2026/06/20"); empty when date folders are off

    // `fixed_run_date` replaces today's local date (the local time zone at the moment of the call). A pattern
    // that fails to parse (only when the caller skipped validation) is Io naming `destination_root`.
    static Result<DateFolderRun> from_options(const DateFolderConfig& config,
                                              const std::optional<CalendarDate>& fixed_run_date,
                                              const std::filesystem::path& destination_root);
    // The same from any options record with `date_folders` and `fixed_run_date`.
    template <class Options>
    static Result<DateFolderRun> from_options(const Options& options, const std::filesystem::path& destination_root) {
        return from_options(options.date_folders, options.fixed_run_date, destination_root);
    }

    bool empty() const { return folder.empty(); }
    std::string text() const { return folder.native(); }
};

// The layout of one run on one destination.
struct DitLayout {
    std::filesystem::path destination_root;
    std::filesystem::path date_folder;
    std::optional<std::string> cam_folder;
    std::optional<std::string> card_folder;
    bool include_cam_folder = false;
    bool include_card_folder = false;
    bool keep_card_layout = false;

    // Without a catalog: root / date folder / (with the card's own layout, when both names are given: cam and card
    // folders as included) / the file's relative path on the card, unchanged.
    Result<std::filesystem::path> no_catalog_destination_path(const std::filesystem::path& relative_path) const;
    // The folder that puts each file's relative path under (root / date folder / cam and card folders as laid
    // out), with the same refusal: a run builds it once for all its files and joins each path to it (checked_join).
    Result<std::filesystem::path> no_catalog_folder() const;

    // With a catalog (cam_folder = cam_name, card_folder = card_subfolder): root / date folder / included cam and
    // card folders / the card's relative path with the card's own layout, else destination_relative_path. A candidate
    // without a file name is Io naming its relative path.
    Result<std::filesystem::path> catalog_destination_path(const CandidateFile& candidate,
                                                           bool media_folders_in_use) const;
    // Its two halves, for a run that builds the folder once and joins each file's path to it (checked_join): the
    // folder (root / date folder / included cam and card folders) and the path below it. A caller refuses what
    // catalog_destination_path refuses, in its order: the path below first, then the folder.
    Result<std::filesystem::path> catalog_folder() const;
    Result<std::filesystem::path> catalog_relative_path(const CandidateFile& candidate,
                                                        bool media_folders_in_use) const;

    // date folder / cam folder / card folder under which one card's files lie in a hash-list scope; each part must
    // be a plain relative path (cam and card also non-empty). Failures are Io naming `error_path`.
    static Result<std::filesystem::path> asc_mhl_card_scope_prefix(const std::filesystem::path& error_path,
                                                                   const std::filesystem::path& date_folder,
                                                                   const std::filesystem::path& cam_folder,
                                                                   const std::filesystem::path& card_folder);
    // The same with the cam and card folders laid out as the run's include flags say: a folder turned off is
    // neither checked nor part of the prefix. A prefix that would be empty (no date folder, both folders off) is
    // Io "empty ASC MHL card scope ...", since the card's files then share the destination root with everything.
    static Result<std::filesystem::path> asc_mhl_card_scope_prefix(const std::filesystem::path& error_path,
                                                                   const std::filesystem::path& date_folder,
                                                                   const std::filesystem::path& cam_folder,
                                                                   const std::filesystem::path& card_folder,
                                                                   bool include_cam_folder, bool include_card_folder);
};

// The path of a card file below its cam/card folders: the file name alone when media folders are not in use, else
// <media-type folder>/<name>; a sidecar goes into its clip's folder. Fails (path_too_long) only without a name.
std::expected<std::filesystem::path, CopyError> destination_relative_path(const CandidateFile& candidate,
                                                                          bool media_folders_in_use);

// The media-type folder names a run uses ("RAW", "JPEG", "Video", "Audio", "Other" in that order), counting only
// non-sidecars; empty when fewer than two media types occur.
std::vector<std::string> layout_directories_for_manifest(const std::vector<CandidateFile>& candidates);

// DestinationInsideSource when the destination, canonicalised (missing tail allowed), equals or lies below the
// canonical source, comparing whole components ("CARD2" is not inside "CARD"); likewise when a folder that creating
// the destination would make on the way ("CARD/new" of "CARD/new/../../elsewhere") lies there. A path holding a
// NUL byte is refused first (reject_path_with_nul), and a relative destination ("failed to access <path>: the
// destination folder is not an absolute path").
Status reject_destination_inside_source(const std::filesystem::path& source, const std::filesystem::path& destination);

// The folder whose leftover temporary files an ingest removes: the root without a catalog; with one, the root
// joined with the date folder and the included cam and card folders.
Result<std::filesystem::path> orphan_partial_cleanup_root(const std::filesystem::path& destination_root,
                                                          const std::optional<CatalogConfig>& catalog,
                                                          const std::filesystem::path& date_folder,
                                                          bool include_cam_folder, bool include_card_folder);

// Refuses, before anything is created, caller-supplied names that become folder names: the catalog's cam_name and
// card_subfolder always; cam_display and card_display when they are used as folders (no catalog, the card's own layout,
// both given). Errors are Io naming `destination_root`.
Status validate_destination_names(const std::filesystem::path& destination_root,
                                  const std::optional<CatalogConfig>& catalog,
                                  const std::optional<std::string>& cam_display,
                                  const std::optional<std::string>& card_display, bool keep_card_layout);

}  // namespace quivane
