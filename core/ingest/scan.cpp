// Scanning a card (scan.hpp). Longer than the walk alone, as each part decides what the walk lists and is read with
// it: the media types and their extensions, the names a system keeps on a volume (skipped), the filter presets, the
// hidden files counted and named, the camera sidecar files, and the byte order the candidates are listed in.
#include "core/ingest/scan.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/ingest/card_marker.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/folder_tally.hpp"
#include "core/platform/look_ahead.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

struct MediaTypeEntry {
    MediaType type;
    std::string_view folder;
    std::string_view word;
    std::array<std::string_view, 10> extensions;  // unused slots are empty
};

constexpr std::array<MediaTypeEntry, 5> kMediaTypes = {{
    {MediaType::RAW, "RAW", "raw", {"arw", "cr2", "cr3", "nef", "raf", "orf", "rw2", "dng", "srw", "pef"}},
    {MediaType::JPEG, "JPEG", "jpeg", {"jpg", "jpeg", "heic", "heif", "insp"}},
    {MediaType::Video, "Video", "video", {"mov", "mp4", "mxf", "avi", "braw", "crm", "insv", "m4v", "mts"}},
    {MediaType::Audio, "Audio", "audio", {"wav", "mp3", "aac"}},
    {MediaType::Other, "Other", "other", {}},
}};

// An extension as one number (its bytes and its length, so a key never stands for two texts; ASCII letters
// lower-cased when `fold_case`): the tables are searched by comparing numbers. At most kLongestKeyedExtension bytes.
constexpr std::size_t kLongestKeyedExtension = 7;

constexpr std::uint64_t extension_key(std::string_view ext, bool fold_case) {
    std::uint64_t key = ext.size();
    for (std::size_t i = 0; i < ext.size(); ++i) {
        auto c = static_cast<unsigned char>(ext[i]);
        if (fold_case && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        key |= std::uint64_t{c} << (8 * (i + 1));
    }
    return key;
}

struct ExtensionKey {
    std::uint64_t key = 0;
    MediaType type = MediaType::Other;
};

constexpr bool listed_extensions_fit_their_keys() {
    for (std::size_t t = 0; t < kMediaTypes.size(); ++t) {
        for (std::size_t e = 0; e < kMediaTypes[t].extensions.size(); ++e) {
            if (kMediaTypes[t].extensions[e].size() > kLongestKeyedExtension) return false;
        }
    }
    return true;
}
static_assert(listed_extensions_fit_their_keys());

// Every listed extension's key, in the tables' order.
struct ListedExtensionKeys {
    std::array<ExtensionKey, kMediaTypes.size() * kMediaTypes[0].extensions.size()> keys{};
    std::size_t count = 0;
};

ListedExtensionKeys listed_extension_keys() {
    ListedExtensionKeys listed;
    for (const auto& entry : kMediaTypes) {
        for (std::string_view ext : entry.extensions) {
            if (!ext.empty()) listed.keys[listed.count++] = {extension_key(ext, /*fold_case=*/false), entry.type};
        }
    }
    return listed;
}

const ListedExtensionKeys kExtensionKeys = listed_extension_keys();

// The media type of an extension's key; Other when the tables do not list it.
MediaType media_type_for_key(std::uint64_t key) {
    for (std::size_t i = 0; i < kExtensionKeys.count; ++i) {
        if (kExtensionKeys.keys[i].key == key) return kExtensionKeys.keys[i].type;
    }
    return MediaType::Other;
}

// The media type of a normalised extension; Other when the tables do not list it.
MediaType media_type_for_extension(std::string_view ext) {
    if (ext.empty() || ext.size() > kLongestKeyedExtension) return MediaType::Other;
    return media_type_for_key(extension_key(ext, /*fold_case=*/false));
}

// The extension of a file name: the text after its last "."; none when the name has no "." or its only "." is the
// first character (a hidden name).
std::optional<std::string_view> name_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// The normalised extension of a file name for filtering and typing; none when the name has no extension or the
// extension is not valid UTF-8.
std::optional<std::string> normalized_name_extension(std::string_view name) {
    auto ext = name_extension(name);
    if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
    return normalize_extension(*ext);
}

// The name of a path's last component, read off its spelling: a path's type is asked for every file several times
// before the first copy, and building the component as a path of its own would cost more than the rest.
std::string_view last_name(const fs::path& path) {
    const std::string& spelled = path.native();
    const auto slash = spelled.rfind('/');
    return slash == std::string::npos ? std::string_view(spelled) : std::string_view(spelled).substr(slash + 1);
}

// The media type of a file name, as its normalised extension tells it, without building that text: the trimming
// and the dropping of leading dots only narrow the view, and the key folds the case.
MediaType media_type_for_name(std::string_view name) {
    const auto ext = name_extension(name);
    if (!ext || !is_valid_utf8(*ext)) return MediaType::Other;
    std::string_view trimmed = trim_unicode_white_space(*ext);
    while (trimmed.starts_with('.'))
        trimmed.remove_prefix(1);
    if (trimmed.empty() || trimmed.size() > kLongestKeyedExtension) return MediaType::Other;
    return media_type_for_key(extension_key(trimmed, /*fold_case=*/true));
}

// Whether a preset other than Custom keeps files of this media type; All keeps every file.
bool preset_keeps_type(FilterPreset::Kind kind, MediaType type) {
    using Kind = FilterPreset::Kind;
    switch (kind) {
        case Kind::All:
            return true;
        case Kind::RecognizedMedia:
            return type != MediaType::Other;
        case Kind::Raw:
            return type == MediaType::RAW;
        case Kind::RawJpeg:
            return type == MediaType::RAW || type == MediaType::JPEG;
        case Kind::Video:
            return type == MediaType::Video;
        case Kind::Audio:
            return type == MediaType::Audio;
        default:
            return false;
    }
}

std::chrono::system_clock::time_point modified_time(const struct stat& st) {
    return time_point_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Entries that a system, or this application, makes on a volume for itself: skipped without a word. Names that
// are not UTF-8 are never skipped by name.
bool system_entry_name(std::string_view name) {
    static constexpr std::array<std::string_view, 13> kSystemNames = {
        ".trashes",
        ".fseventsd",
        ".spotlight-v100",
        "system volume information",
        ".temporaryitems",
        ".documentrevisions-v100",
        ".apdisk",
        ".volumeicon.icns",
        ".localized",
        ".com.apple.timemachine.donotpresent",
        ".metadata_never_index",
        ".trash",
        ".quivane",
    };
    // Every name of a card is asked: its letters are compared with ASCII case folded rather than lower-cased into a
    // copy, and only a name that matches is checked for UTF-8.
    const auto system = [name] {
        if (name == ".DS_Store" || name.starts_with("._")) return true;
        for (std::string_view system_name : kSystemNames) {
            if (ascii_iequals(name, system_name)) return true;
        }
        const auto begins = [name](std::string_view lower) {
            return name.size() >= lower.size() && ascii_iequals(name.substr(0, lower.size()), lower);
        };
        // A desktop's per-user trash (".Trash-1000"), and the card marker with its temporary name.
        if (begins(".trash-") || begins(kCardMarkerFileName)) return true;
        return name.size() >= 4 && ascii_iequals(name.substr(name.size() - 4), ".tmp");
    };
    return system() && is_valid_utf8(name);
}

bool hidden_name(std::string_view name) {
    return name.starts_with('.') && name != "." && name != ".." && is_valid_utf8(name);
}

// Whether the filter keeps a file of this name.
bool filter_keeps(const FilterPreset& filter, bool ignore_filter, std::string_view name) {
    if (ignore_filter || filter.kind == FilterPreset::Kind::All) return true;
    // A name without an extension, or with one that is not UTF-8, is Other: no preset but All keeps it.
    if (filter.kind != FilterPreset::Kind::Custom) return preset_keeps_type(filter.kind, media_type_for_name(name));
    const auto ext = normalized_name_extension(name);
    return ext && filter.keeps_extension(*ext);
}

// Counts a hidden file and keeps it among the examples when it is one of the first few in byte order (the order a
// card's files are listed in), whatever order the folders are read in.
void note_hidden_file(ScanReport& report, const fs::path& relative) {
    report.files_hidden = saturating_add(report.files_hidden, 1);
    auto& examples = report.hidden_examples;
    const auto at = std::upper_bound(examples.begin(), examples.end(), relative,
                                     [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    if (at == examples.end() && examples.size() >= kHiddenFilesNamed) return;
    examples.insert(at, relative);
    if (examples.size() > kHiddenFilesNamed) examples.pop_back();
}

}  // namespace

std::string normalize_extension(std::string_view text) {
    std::string_view t = trim_unicode_white_space(text);
    while (t.starts_with('.'))
        t.remove_prefix(1);
    return ascii_lower(t);
}

std::optional<std::string> path_extension(const fs::path& path) {
    const auto ext = name_extension(last_name(path));
    if (!ext) return std::nullopt;
    return std::string(*ext);
}

MediaType media_type_for_path(const fs::path& path) { return media_type_for_path_text(path.native()); }

MediaType media_type_for_path_text(std::string_view path) {
    const auto slash = path.rfind('/');
    return media_type_for_name(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string_view media_type_folder_name(MediaType type) {
    return kMediaTypes.at(static_cast<std::size_t>(type)).folder;
}

std::string_view media_type_catalog_word(MediaType type) { return kMediaTypes.at(static_cast<std::size_t>(type)).word; }

std::optional<FilterPreset> FilterPreset::parse(std::string_view text) {
    const std::string name = ascii_lower(trim_unicode_white_space(text));
    if (name.empty()) return std::nullopt;

    struct Named {
        std::string_view name;
        Kind kind;
    };
    static constexpr std::array<Named, 14> kNames = {{
        {"auto", Kind::RecognizedMedia},
        {"media", Kind::RecognizedMedia},
        {"automatic", Kind::RecognizedMedia},
        {"recognized", Kind::RecognizedMedia},
        {"recognized-media", Kind::RecognizedMedia},
        {"raw", Kind::Raw},
        {"photo-raw", Kind::Raw},
        {"raw+jpg", Kind::RawJpeg},
        {"raw+jpeg", Kind::RawJpeg},
        {"raw+jpg+heif", Kind::RawJpeg},
        {"video", Kind::Video},
        {"audio", Kind::Audio},
        {"all", Kind::All},
        {"everything", Kind::All},
    }};
    for (const auto& n : kNames) {
        if (n.name == name) return preset(n.kind);
    }

    constexpr std::string_view kCustom = "custom:";
    std::string_view rest = name;
    if (!rest.starts_with(kCustom)) return std::nullopt;
    while (rest.starts_with(kCustom))
        rest.remove_prefix(kCustom.size());
    std::vector<std::string> extensions;
    while (true) {
        const auto comma = rest.find(',');
        std::string piece = normalize_extension(rest.substr(0, comma));
        if (!piece.empty()) extensions.push_back(std::move(piece));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (extensions.empty()) return std::nullopt;
    return custom(std::move(extensions));
}

bool FilterPreset::keeps_extension(std::string_view ext) const {
    if (kind == Kind::All) return true;
    if (kind == Kind::Custom) {
        // A blank entry in a list built straight from a request must not let files through.
        return !ext.empty() && std::any_of(custom_extensions.begin(), custom_extensions.end(),
                                           [&](const std::string& e) { return normalize_extension(e) == ext; });
    }
    return preset_keeps_type(kind, media_type_for_extension(ext));
}

void sort_candidates(std::vector<CandidateFile>& candidates) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned char.
    const auto before = [](const CandidateFile& a, const CandidateFile& b) {
        return a.relative_path.native() < b.relative_path.native();
    };
    if (std::is_sorted(candidates.begin(), candidates.end(), before)) return;
    // The order is found on indices, and the candidates are then moved into it in place, about once each, rather
    // than moved about while sorted (a second list of a big card's candidates would cost fresh memory).
    std::vector<std::size_t> order(candidates.size());  // order[k]: the index of the candidate that goes to k
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return before(candidates[a], candidates[b]); });
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        // One cycle of the permutation: each place takes the candidate it wants, the first one's last.
        CandidateFile first = std::move(candidates[start]);
        std::size_t at = start;
        while (order[at] != start) {
            const std::size_t from = order[at];
            candidates[at] = std::move(candidates[from]);
            order[at] = at;
            at = from;
        }
        candidates[at] = std::move(first);
        order[at] = at;
    }
}

namespace {

// The files below a hidden folder that is no system's own: counted (and the first few named) as hidden files the
// filter would keep; nothing under them is a candidate.
Status count_hidden_dir(const fs::path& directory, const fs::path& relative_prefix, const FilterPreset& filter,
                        bool ignore_filter, ScanReport& report, const std::function<bool()>& stop) {
    const auto stopped = [&] { return std::unexpected(QuivaneError::io_message(directory, "scan stopped")); };
    if (stop && stop()) return stopped();
    platform::FileIo& io = platform::file_io();
    // Nothing below a hidden folder is copied: what of it cannot be read is only not counted.
    auto names = io.list_directory(directory);
    if (!names) return {};
    std::size_t looked_at = 0;
    for (const std::string& name : *names) {
        if (stop && ++looked_at % 256 == 0 && stop()) return stopped();
        if (system_entry_name(name)) continue;
        const fs::path full = directory / name;
        const fs::path relative = joined_spelling(relative_prefix, name);
        auto entry = io.lstat(full);
        if (!entry || S_ISLNK(entry->st_mode)) continue;
        if (S_ISREG(entry->st_mode)) {
            if (filter_keeps(filter, ignore_filter, name)) note_hidden_file(report, relative);
        } else if (S_ISDIR(entry->st_mode)) {
            if (auto r = count_hidden_dir(full, relative, filter, ignore_filter, report, stop); !r) return r;
        }
    }
    return {};
}

// A folder's entries are looked up on a few threads ahead of the walk, which takes their results in the folder's
// order: each lookup is a system call that waits on the file system, and a card's folder may hold thousands. A folder
// of fewer entries is looked up on the walk's own thread: starting and joining the threads costs about as much as a
// few hundred lookups (a card of folders of 200 files was scanned slower with them).
constexpr platform::LookAheadShape kEntryLookAhead{
    .block = 16, .blocks_ahead = 63, .threads = 3, .fewest_for_threads = 1000};

// Notes an entry below the root that could not be read (`full`, at `relative`): why, and what it holds when that can
// still be told (a path too long to look at in one call is reached one folder at a time).
void note_unread(ScanReport& report, const fs::path& full, const fs::path& relative, int error) {
    FileIssueReason reason = FileIssueReason::SourceReadError;
    if (error == ENAMETOOLONG) {
        reason = FileIssueReason::PathTooLong;
    } else if (error == EACCES || error == EPERM) {
        reason = FileIssueReason::PermissionDenied;
    }
    std::string message = "could not be read: " + IoError::from_errno(error).text();
    const auto tally = error == ENAMETOOLONG ? platform::tally_folder(full) : std::nullopt;
    if (tally) {
        message += "; it holds " + std::to_string(tally->files) + (tally->files == 1 ? " file" : " files") + " (" +
                   byte_size_text(tally->bytes) + "), not copied";
    } else {
        message += "; what it holds is not known, and none of it is copied";
    }
    report.unread.push_back(UnreadEntry{relative, CopyError{std::move(message), reason}});
}

// The candidates a walk finds, in blocks: a list grown by doubling would hold a card's candidates up to three times
// over while it grows, where the blocks hold them once.
using FoundFiles = std::deque<CandidateFile>;

// Moves what a walk found to the end of `candidates`, letting each block go as it is emptied: the list is held once
// even while it moves.
void take_found(FoundFiles& found, std::vector<CandidateFile>& candidates) {
    candidates.reserve(candidates.size() + found.size());
    while (!found.empty()) {
        candidates.push_back(std::move(found.front()));
        found.pop_front();
    }
}

// Whether the entry `name` at the source's root is the source's own history that `history` leaves out.
bool own_history_name(SourceHistory history, std::string_view name) {
    switch (history) {
        case SourceHistory::Content:
            return false;
        case SourceHistory::LeftOut:
            return name == kAscMhlFolderName;
        case SourceHistory::LeftOutAnySpelling:
            return name.size() <= 3 * kAscMhlFolderName.size() && case_folded(name) == kAscMhlFolderName;
    }
    return false;
}

// The walk of scan_dir, its candidates put in `found`; `history` says what becomes of an "ascmhl" entry at the root.
Status walk_dir(const fs::path& directory, const fs::path& relative_prefix, const FilterPreset& filter,
                bool ignore_filter, ScanReport& report, FoundFiles& found, const std::function<bool()>& stop,
                SourceHistory history) {
    // No depth limit: links are never followed, so the walk cannot loop, and a file left out of the list would be
    // left on a card that is then called safe to remove. A folder below the root that cannot be read (a path too
    // long for the system, no permission, an I/O error, a folder gone meanwhile) is noted and costs only itself.
    const auto stopped = [&] { return std::unexpected(QuivaneError::io_message(directory, "scan stopped")); };
    if (stop && stop()) return stopped();

    platform::FileIo& io = platform::file_io();
    auto names = io.list_directory(directory);
    if (!names) {
        if (relative_prefix.empty()) return std::unexpected(QuivaneError::io_errno(directory, names.error()));
        note_unread(report, directory, relative_prefix, names.error());
        return {};
    }

    // The entries are looked up in the folder held open, not along the whole path again each; a name whose whole
    // path is longer than the system takes in one call is looked up by it, and fails as such, as before. The folder
    // is let go before its subfolders are entered, so a deep card holds one descriptor at a time.
    struct HeldFolder {
        int fd = -1;
        ~HeldFolder() {
            if (fd >= 0) ::close(fd);
        }
    } held;
    if (auto fd = platform::open_root_folder(directory)) held.fd = *fd;
    const int held_fd = held.fd;
    const auto look_up = [&io, &directory, held_fd](const std::string& name) {
        if (held_fd < 0 || directory.native().size() + 1 + name.size() >= PATH_MAX) return io.lstat(directory / name);
        return io.lstat_at(platform::FolderAt{held_fd, directory}, name);
    };
    std::vector<char> wanted(names->size());
    for (std::size_t i = 0; i < names->size(); ++i)
        wanted[i] = system_entry_name((*names)[i]) ? 0 : 1;
    const auto look_up_wanted = [&](std::size_t i) -> platform::SysResult<struct stat> {
        if (!wanted[i]) return std::unexpected(0);  // never taken
        return look_up((*names)[i]);
    };
    // The walk still decides everything itself, entry by entry, as if it had looked each one up in turn. Declared
    // after the held folder: its threads end before the folder is let go.
    std::optional<platform::OrderedLookAhead<decltype(look_up_wanted)>> ahead;
    ahead.emplace(names->size(), kEntryLookAhead, [&] { return look_up_wanted; });
    std::vector<const std::string*> subfolders;
    std::size_t looked_at = 0;
    for (std::size_t i = 0; i < names->size(); ++i) {
        const std::string& name = (*names)[i];
        // A card of many files in one folder takes a while to look at: the caller may stop it meanwhile.
        if (stop && ++looked_at % 256 == 0 && stop()) return stopped();
        if (!wanted[i]) continue;
        const auto& entry = ahead->take(i);
        if (relative_prefix.empty() && own_history_name(history, name) && !(entry && S_ISLNK(entry->st_mode))) {
            // The source's own history, told by what it holds: none of it is a card file of this run. A folder that
            // cannot be read is told as such rather than failed, since nothing of it was to be copied.
            if (!entry || S_ISDIR(entry->st_mode) || S_ISREG(entry->st_mode)) {
                std::optional<platform::FolderTally> tally;
                if (entry) tally = platform::tally_folder(directory / name);
                if (!report.own_history) {
                    report.own_history = LeftOutHistory{fs::path(name), std::uint64_t{0}, 0};
                }
                LeftOutHistory& left_out = *report.own_history;
                if (tally && left_out.files) {
                    left_out.files = saturating_add(*left_out.files, tally->files);
                    left_out.bytes = saturating_add(left_out.bytes, tally->bytes);
                } else {
                    left_out.files.reset();
                }
            }
            continue;
        }
        if (!entry) {
            // A hidden entry is not copied, whatever it is.
            if (!hidden_name(name))
                note_unread(report, directory / name, joined_spelling(relative_prefix, name), entry.error());
            continue;
        }
        const struct stat& st = *entry;
        if (S_ISLNK(st.st_mode)) continue;
        if (hidden_name(name)) {
            // Not copied, but never left behind without a word: the run names them.
            if (S_ISREG(st.st_mode)) {
                if (filter_keeps(filter, ignore_filter, name))
                    note_hidden_file(report, joined_spelling(relative_prefix, name));
            } else if (S_ISDIR(st.st_mode)) {
                if (auto r = count_hidden_dir(directory / name, joined_spelling(relative_prefix, name), filter,
                                              ignore_filter, report, stop);
                    !r) {
                    return r;
                }
            }
            continue;
        }

        if (S_ISREG(st.st_mode)) {
            report.files_scanned = saturating_add(report.files_scanned, 1);
            if (!filter_keeps(filter, ignore_filter, name)) {
                report.files_filtered = saturating_add(report.files_filtered, 1);
                continue;
            }
            found.push_back(CandidateFile{joined_spelling_text(relative_prefix, name), std::nullopt, modified_time(st),
                                          static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec});
        } else if (S_ISDIR(st.st_mode)) {
            subfolders.push_back(&name);
        }
    }
    ahead.reset();
    ::close(std::exchange(held.fd, -1));
    for (const std::string* name : subfolders) {
        if (auto r = walk_dir(directory / *name, joined_spelling(relative_prefix, *name), filter, ignore_filter, report,
                              found, stop, SourceHistory::Content);
            !r) {
            return r;
        }
    }
    return {};
}

}  // namespace

Status scan_dir(const fs::path& root, const fs::path& directory, const fs::path& relative_prefix,
                const FilterPreset& filter, bool ignore_filter, ScanReport& report, const std::function<bool()>& stop) {
    (void)root;  // relative paths are built while descending, which equals stripping the root
    FoundFiles found;
    auto walked =
        walk_dir(directory, relative_prefix, filter, ignore_filter, report, found, stop, SourceHistory::Content);
    take_found(found, report.candidates);
    return walked;
}

Result<ScanReport> scan_source_report(const fs::path& source, const FilterPreset& filter, bool ignore_filter,
                                      const std::function<bool()>& stop, SourceHistory history) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(source, ec);
    if (ec) return std::unexpected(QuivaneError::io_errno(source, ec.value()));
    auto st = platform::file_io().stat(canonical);
    if (!st) return std::unexpected(QuivaneError::io_errno(canonical, st.error()));
    if (!S_ISDIR(st->st_mode)) return std::unexpected(QuivaneError(error::SourceNotDirectory{canonical}));

    ScanReport report;
    FoundFiles found;
    if (auto r = walk_dir(canonical, fs::path(), filter, ignore_filter, report, found, stop, history); !r) {
        return std::unexpected(r.error());
    }
    take_found(found, report.candidates);
    sort_candidates(report.candidates);
    std::stable_sort(report.unread.begin(), report.unread.end(), [](const UnreadEntry& a, const UnreadEntry& b) {
        return a.relative_path.native() < b.relative_path.native();
    });
    return report;
}

Status append_camera_sidecar_files(const fs::path& source, std::vector<CandidateFile>& candidates,
                                   std::uint64_t& files_filtered) {
    // The listed candidates are found by their paths through their places in byte order (a list a scan made is in
    // that order already), the sidecars added here by name: a card of many files gets no second copy of its paths.
    const std::size_t listed = candidates.size();
    std::vector<std::size_t> by_path(listed);
    for (std::size_t i = 0; i < listed; ++i)
        by_path[i] = i;
    const auto path_before = [&](std::size_t a, std::size_t b) {
        return candidates[a].relative_path.native() < candidates[b].relative_path.native();
    };
    if (!std::is_sorted(by_path.begin(), by_path.end(), path_before)) {
        std::sort(by_path.begin(), by_path.end(), path_before);
    }
    std::unordered_map<std::string, std::size_t> added;
    const auto index_of = [&](const std::string& path) -> std::optional<std::size_t> {
        const auto at = std::lower_bound(
            by_path.begin(), by_path.end(), path,
            [&](std::size_t i, const std::string& p) { return candidates[i].relative_path.native() < p; });
        if (at != by_path.end() && candidates[*at].relative_path.native() == path) return *at;
        if (const auto found = added.find(path); found != added.end()) return found->second;
        return std::nullopt;
    };
    std::vector<fs::path> clips;
    for (const CandidateFile& c : candidates) {
        if (!c.sidecar_of && media_type_for_path(c.relative_path) == MediaType::Video) {
            clips.push_back(c.relative_path);
        }
    }

    for (const fs::path& clip : clips) {
        const fs::path stem = clip.stem();
        if (clip.filename().empty() || stem.empty()) continue;
        const fs::path parent = clip.parent_path();
        for (std::string_view form : {"M01.", "."}) {
            for (std::string_view ext : {"XML", "xml"}) {
                const std::string name = stem.native() + std::string(form) + std::string(ext);
                const fs::path relative = parent.empty() ? fs::path(name) : parent / name;
                const fs::path full = source / relative;
                auto found_file = platform::file_io().lstat(full);
                if (!found_file) {
                    if (found_file.error() == ENOENT) continue;
                    return std::unexpected(QuivaneError::io_errno(full, found_file.error()));
                }
                const struct stat& st = *found_file;
                if (!S_ISREG(st.st_mode)) continue;

                if (const auto found = index_of(relative.native())) {
                    CandidateFile& existing = candidates[*found];
                    if (!existing.sidecar_of) existing.sidecar_of = clip;
                } else {
                    added.emplace(relative.native(), candidates.size());
                    candidates.push_back(CandidateFile{relative, clip, modified_time(st),
                                                       static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec});
                    if (files_filtered > 0) --files_filtered;
                }
                break;  // the upper-case name exists: its lower-case spelling is not tried
            }
        }
    }
    sort_candidates(candidates);
    return {};
}

std::vector<MediaType> candidate_media_types(const std::vector<CandidateFile>& candidates) {
    std::array<bool, kMediaTypes.size()> seen{};
    for (const auto& c : candidates) {
        if (!c.sidecar_of) seen[static_cast<std::size_t>(media_type_for_path(c.relative_path))] = true;
    }
    std::vector<MediaType> types;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i]) types.push_back(static_cast<MediaType>(i));
    }
    return types;
}

}  // namespace quivane
