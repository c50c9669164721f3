/*
 * Turns layout settings into destination paths and checks them. A date-folder pattern is parsed
 * into tokens and separators, required to hold one year, one month and one day, and rendered once
 * per run into DateFolderRun::folder, where "/" splits it into nested folders. DitLayout joins
 * root, date folder, cam and card names through checked_join. It either keeps each file's path on
 * the card or regroups files into per-media-type folders, with sidecars following their clip. The
 * remaining functions guard the destination: it must be absolute and outside the source, its names
 * must pass check_folder_name, and ASC MHL scope prefixes must be safe relative paths.
 */
#include "core/ingest/layout.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/ingest/scan.hpp"

namespace quivane {

namespace fs = std::filesystem;

std::expected<std::vector<DatePatternPart>, std::string> parse_date_folder_pattern(std::string_view pattern) {
    using K = DatePatternPartKind;
    if (pattern.empty()) return std::unexpected(std::string("Date format cannot be empty."));

    std::vector<DatePatternPart> parts;
    // Starting as if after a separator makes a leading separator fail as not between tokens.
    bool after_separator = true;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::string_view rest = pattern.substr(i);
        // YYYY is tried before YY so four Y's form one year token, not two, which would fail the
        // one-year rule.
        if (rest.starts_with("YYYY")) {
            parts.push_back({K::FourDigitYear});
            i += 4;
            after_separator = false;
            continue;
        }
        // A lone "Y", "M" or "D" matches no token, reaches the separator test below and is
        // rejected there.
        if (rest.starts_with("YY") || rest.starts_with("MM") || rest.starts_with("DD")) {
            parts.push_back({rest[0] == 'Y' ? K::TwoDigitYear : rest[0] == 'M' ? K::Month : K::Day});
            i += 2;
            after_separator = false;
            continue;
        }
        // Any byte of a non-ASCII character is not a separator, so failing byte-wise fails the character.
        const char c = rest[0];
        if (c != '-' && c != '_' && c != '.' && c != '/') {
            return std::unexpected(std::string("Only YYYY, YY, MM, DD and separators - _ . / are allowed."));
        }
        // Two separators in a row fail, such as "YYYY--MM-DD".
        if (after_separator) {
            return std::unexpected(std::string("Date format separators must appear between tokens."));
        }
        parts.push_back({K::Separator, c});
        // A separator that is the pattern's last byte is rejected here.
        if (i + 1 == pattern.size()) {
            return std::unexpected(std::string("Date format cannot start or end with a separator."));
        }
        after_separator = true;
        ++i;
    }

    // "YYYY/MM/DD" passes with one of each. "YYYY-MM" fails for lacking DD, and "YYYYYY" fails
    // with two year tokens.
    int years = 0, months = 0, days = 0;
    for (const auto& p : parts) {
        years += p.kind == K::FourDigitYear || p.kind == K::TwoDigitYear;
        months += p.kind == K::Month;
        days += p.kind == K::Day;
    }
    if (years != 1 || months != 1 || days != 1) {
        return std::unexpected(
            std::string("Date format must contain exactly one year token, one MM token, and one DD token."));
    }
    return parts;
}

std::optional<DateFolderFormat> DateFolderFormat::preset(std::size_t index) {
    // An index past the preset list gives nothing rather than a format.
    if (index >= kPresetPatterns.size()) return std::nullopt;
    return DateFolderFormat{static_cast<std::uint8_t>(index)};
}

std::optional<DateFolderFormat> DateFolderFormat::preset_named(std::string_view name) {
    for (std::size_t i = 0; i < kPresetPatterns.size(); ++i) {
        if (kPresetPatterns[i] == name) return preset(i);
    }
    return std::nullopt;
}

std::string_view DateFolderFormat::pattern() const {
    // A custom format holds its own text; otherwise the variant holds an index into
    // kPresetPatterns.
    if (const auto* custom = std::get_if<std::string>(&value)) return *custom;
    return kPresetPatterns.at(std::get<std::uint8_t>(value));
}

std::expected<void, std::string> DateFolderFormat::validate() const {
    auto parsed = parse_date_folder_pattern(pattern());
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return {};
}

namespace {

CalendarDate local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return CalendarDate{local.tm_year + 1900, static_cast<std::uint32_t>(local.tm_mon + 1),
                        static_cast<std::uint32_t>(local.tm_mday)};
}

std::string zero_padded(long long value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, value);
    return buf;
}

}  // namespace

Result<DateFolderRun> DateFolderRun::from_options(const DateFolderConfig& config,
                                                  const std::optional<CalendarDate>& fixed_run_date,
                                                  const fs::path& destination_root) {
    // A given fixed date replaces the local calendar date taken from the clock.
    const CalendarDate date = fixed_run_date ? *fixed_run_date : local_today();
    // A disabled date folder gives a run with an empty folder, so run_folder adds no date level.
    if (!config.enabled) return DateFolderRun{};

    auto parts = parse_date_folder_pattern(config.format.pattern());
    // A pattern error is reported against the destination root, with the parser's message.
    if (!parts) return std::unexpected(QuivaneError::io_message(destination_root, parts.error()));

    // Rendering starts with one segment, and each "/" opens a new one. With year 123, month 4 and
    // day 5, "YYYY/MM-DD" gives "0123" and "04-05".
    std::vector<std::string> segments(1);
    for (const auto& part : *parts) {
        switch (part.kind) {
            case DatePatternPartKind::FourDigitYear:
                segments.back() += zero_padded(date.year, 4);
                break;
            case DatePatternPartKind::TwoDigitYear: {
                // % keeps the sign of the year, so year -1 gives -1, which is shifted to 99.
                int two = date.year % 100;
                if (two < 0) two += 100;
                segments.back() += zero_padded(two, 2);
                break;
            }
            case DatePatternPartKind::Month:
                segments.back() += zero_padded(date.month, 2);
                break;
            case DatePatternPartKind::Day:
                segments.back() += zero_padded(date.day, 2);
                break;
            case DatePatternPartKind::Separator:
                if (part.separator == '/') {
                    segments.emplace_back();
                } else {
                    segments.back() += part.separator;
                }
                break;
        }
    }
    DateFolderRun run;
    for (const auto& segment : segments) {
        // A zero-length segment cannot name a folder, so it is an error rather than a join.
        if (segment.empty()) {
            return std::unexpected(
                QuivaneError::io_message(destination_root, "date folder format produced an empty path segment"));
        }
        run.folder /= segment;
    }
    return run;
}

std::expected<fs::path, CopyError> destination_relative_path(const CandidateFile& candidate,
                                                             bool media_folders_in_use) {
    const fs::path name = candidate.relative_path.filename();
    // A path ending in a separator, ".", or ".." has no usable file name.
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(CopyError{"source file has no file name: " + path_display(candidate.relative_path),
                                         FileIssueReason::PathTooLong});
    }
    // Without media folders the file lands flat, under its name alone.
    if (!media_folders_in_use) return name;
    if (!candidate.sidecar_of) {
        return fs::path(media_type_folder_name(media_type_for_path(candidate.relative_path))) / name;
    }
    // A sidecar goes wherever its clip goes. The clip's path is laid out as a plain candidate, and
    // only that result's parent is kept. The recursion stops after one level because the built
    // candidate has no sidecar_of.
    auto clip = destination_relative_path(CandidateFile{*candidate.sidecar_of, std::nullopt, {}, 0}, true);
    if (!clip) return clip;
    return clip->parent_path() / name;
}

std::vector<std::string> layout_directories_for_manifest(const std::vector<CandidateFile>& candidates) {
    const std::vector<MediaType> types = candidate_media_types(candidates);
    std::vector<std::string> folders;
    // Fewer than two media types means no per-type folders are listed.
    if (types.size() < 2) return folders;
    for (MediaType type : types)
        folders.emplace_back(media_type_folder_name(type));
    return folders;
}

namespace {

// root / date folder / cam / card, each part through the checked join.
Result<fs::path> run_folder(const fs::path& root, const fs::path& date_folder, const std::string* cam,
                            const std::string* card) {
    fs::path base = root;
    if (!date_folder.empty()) {
        auto joined = checked_join(base, date_folder);
        if (!joined) return joined;
        base = std::move(*joined);
    }
    for (const std::string* name : {cam, card}) {
        // A null name adds no level, so the cam and card folders can each be left out
        // independently.
        if (name == nullptr) continue;
        auto joined = checked_join(base, *name);
        if (!joined) return joined;
        base = std::move(*joined);
    }
    return base;
}

}  // namespace

Result<fs::path> DitLayout::no_catalog_destination_path(const fs::path& relative_path) const {
    auto base = no_catalog_folder();
    if (!base) return base;
    return checked_join(*base, relative_path);
}

Result<fs::path> DitLayout::no_catalog_folder() const {
    // Without a catalog, the cam and card folders are used only when the card layout is kept and
    // both names are known; then each is added if its own switch is on.
    const bool names = keep_card_layout && cam_folder && card_folder;
    return run_folder(destination_root, date_folder, names && include_cam_folder ? &*cam_folder : nullptr,
                      names && include_card_folder ? &*card_folder : nullptr);
}

Result<fs::path> DitLayout::catalog_destination_path(const CandidateFile& candidate, bool media_folders_in_use) const {
    auto relative = catalog_relative_path(candidate, media_folders_in_use);
    if (!relative) return relative;
    auto base = catalog_folder();
    if (!base) return base;
    return checked_join(*base, *relative);
}

Result<fs::path> DitLayout::catalog_folder() const {
    // With a catalog, each of the cam and card folders depends only on its own switch and on its
    // name being present.
    return run_folder(destination_root, date_folder, include_cam_folder && cam_folder ? &*cam_folder : nullptr,
                      include_card_folder && card_folder ? &*card_folder : nullptr);
}

Result<fs::path> DitLayout::catalog_relative_path(const CandidateFile& candidate, bool media_folders_in_use) const {
    // Keeping the card layout copies the card's relative path unchanged, ignoring media folders.
    if (keep_card_layout) return candidate.relative_path;
    auto laid_out = destination_relative_path(candidate, media_folders_in_use);
    // The CopyError's message is kept but moved onto a QuivaneError for the candidate's path.
    if (!laid_out) return std::unexpected(QuivaneError::io_message(candidate.relative_path, laid_out.error().message));
    return std::move(*laid_out);
}

Result<fs::path> DitLayout::asc_mhl_card_scope_prefix(const fs::path& error_path, const fs::path& date_folder,
                                                      const fs::path& cam_folder, const fs::path& card_folder) {
    // Both the cam and the card folder are included.
    return asc_mhl_card_scope_prefix(error_path, date_folder, cam_folder, card_folder, true, true);
}

Result<fs::path> DitLayout::asc_mhl_card_scope_prefix(const fs::path& error_path, const fs::path& date_folder,
                                                      const fs::path& cam_folder, const fs::path& card_folder,
                                                      bool include_cam_folder, bool include_card_folder) {
    fs::path prefix;
    if (!date_folder.empty()) {
        // Each part is checked before it is appended, so the error names the part that failed.
        if (!is_safe_relative_path(date_folder)) {
            return std::unexpected(QuivaneError::io_message(
                error_path, "invalid ASC MHL date-folder prefix: " + path_display(date_folder)));
        }
        prefix /= date_folder;
    }
    if (include_cam_folder) {
        if (!is_safe_relative_path(cam_folder)) {
            return std::unexpected(
                QuivaneError::io_message(error_path, "invalid ASC MHL cam folder: " + path_display(cam_folder)));
        }
        prefix /= cam_folder;
    }
    if (include_card_folder) {
        if (!is_safe_relative_path(card_folder)) {
            return std::unexpected(
                QuivaneError::io_message(error_path, "invalid ASC MHL card folder: " + path_display(card_folder)));
        }
        prefix /= card_folder;
    }
    // With no date folder and both switches off, the prefix would be empty, so it is an error.
    if (prefix.empty()) {
        return std::unexpected(QuivaneError::io_message(
            error_path, "empty ASC MHL card scope: no date folder and both the cam and the card folder are off"));
    }
    return prefix;
}

namespace {

// Path elements without the empty element a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path) {
        if (!part.empty()) out.push_back(part);
    }
    return out;
}

}  // namespace

Status reject_destination_inside_source(const fs::path& source, const fs::path& destination) {
    if (auto r = reject_path_with_nul(source); !r) return r;
    if (auto r = reject_path_with_nul(destination); !r) return r;
    // A relative folder would land wherever the process happens to run, and its errors would name no drive.
    if (!destination.is_absolute()) {
        return std::unexpected(QuivaneError::io_message(destination, "the destination folder is not an absolute path"));
    }
    // Both sides are compared in the forms canonicalize_with_missing gives, and either call's
    // error is returned as is.
    auto canonical_source = canonicalize_with_missing(source);
    if (!canonical_source) return std::unexpected(canonical_source.error());
    auto canonical_destination = canonicalize_with_missing(destination);
    if (!canonical_destination) return std::unexpected(canonical_destination.error());

    const auto src = components(*canonical_source);
    const auto inside = [&](const fs::path& canonical) {
        const auto dst = components(canonical);
        // Comparing by components keeps "/Volumes/CARD2" from counting as inside "/Volumes/CARD",
        // which a string prefix test would allow. A destination equal to the source counts as
        // inside.
        return dst.size() >= src.size() && std::equal(src.begin(), src.end(), dst.begin());
    };
    if (inside(*canonical_destination)) {
        return std::unexpected(QuivaneError(error::DestinationInsideSource{*canonical_source, *canonical_destination}));
    }
    // A missing folder followed by ".." ("CARD/new/../../elsewhere") is created on the way to the destination,
    // so every folder the path would create must stay off the source as well.
    const auto parts = components(destination);
    // This extra walk runs only when the given destination contains "..".
    if (std::find(parts.begin(), parts.end(), fs::path("..")) != parts.end()) {
        fs::path prefix;
        for (const auto& part : parts) {
            prefix /= part;
            struct stat st {};
            // Prefixes that already exist, and ".." parts themselves, are skipped. Only a prefix
            // the path would create is canonicalized and tested.
            if (part == ".." || ::stat(prefix.c_str(), &st) == 0) continue;
            auto canonical_prefix = canonicalize_with_missing(prefix);
            if (!canonical_prefix) return std::unexpected(canonical_prefix.error());
            if (inside(*canonical_prefix)) {
                return std::unexpected(
                    QuivaneError(error::DestinationInsideSource{*canonical_source, *canonical_prefix}));
            }
        }
    }
    return {};
}

Result<fs::path> orphan_partial_cleanup_root(const fs::path& destination_root,
                                             const std::optional<CatalogConfig>& catalog, const fs::path& date_folder,
                                             bool include_cam_folder, bool include_card_folder) {
    // Without a catalog the cleanup root is the destination root itself.
    if (!catalog) return destination_root;
    return run_folder(destination_root, date_folder, include_cam_folder ? &catalog->cam_name : nullptr,
                      include_card_folder ? &catalog->card_subfolder : nullptr);
}

Status validate_destination_names(const fs::path& destination_root, const std::optional<CatalogConfig>& catalog,
                                  const std::optional<std::string>& cam_display,
                                  const std::optional<std::string>& card_display, bool keep_card_layout) {
    // Catalog names are always checked. Otherwise the display names are checked only when the card
    // layout is kept and both names are known, the same case in which no_catalog_folder uses them.
    if (catalog) {
        if (auto r = check_folder_name(destination_root, "camName", catalog->cam_name); !r) return r;
        if (auto r = check_folder_name(destination_root, "cardSubfolder", catalog->card_subfolder); !r) return r;
    } else if (keep_card_layout && cam_display && card_display) {
        if (auto r = check_folder_name(destination_root, "camDisplay", *cam_display); !r) return r;
        if (auto r = check_folder_name(destination_root, "cardDisplay", *card_display); !r) return r;
    }
    return {};
}

}  // namespace quivane
