#include "core/ingest/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

Status reject_path_with_nul(const fs::path& path) {
    if (path.native().find('\0') == std::string::npos) return {};
    return std::unexpected(QuivaneError::io_message(path, "path contains a NUL byte"));
}

bool is_safe_relative_path(const fs::path& path) {
    const std::string_view text = path.native();
    if (text.empty() || text.find('\0') != std::string_view::npos) return false;
    if (text.front() == '/') return false;  // a root (POSIX paths have no root name)
    // The components between separators, read off the bytes (every file a run plans passes here, twice).
    for (std::size_t pos = 0; pos <= text.size();) {
        const std::size_t slash = std::min(text.find('/', pos), text.size());
        if (text.substr(pos, slash - pos) == "..") return false;
        pos = slash + 1;
    }
    return true;
}

Result<fs::path> checked_join(const fs::path& base, const fs::path& relative) {
    if (!is_safe_relative_path(relative)) {
        return std::unexpected(QuivaneError::io_message(
            base, "refusing a path that is not a plain relative path: " + path_display(relative)));
    }
    // Every file a run plans is joined here twice.
    return joined_spelling(base, relative.native());
}

fs::path joined_spelling(const fs::path& base, std::string_view relative) {
    return fs::path(joined_spelling_text(base, relative));
}

std::string joined_spelling_text(const fs::path& base, std::string_view relative) {
    const std::string& head = base.native();
    std::string joined;
    joined.reserve(head.size() + 1 + relative.size());
    joined += head;
    if (!head.empty() && head.back() != '/') joined += '/';
    joined += relative;
    return joined;
}

namespace {

// Entries gone out of flight kept for reuse, at most this many of each kind.
constexpr std::size_t kMaxSpareEntries = 64;

template <typename Node>
void keep_spare(std::vector<Node>& spares, Node node) {
    if (spares.size() < kMaxSpareEntries) spares.push_back(std::move(node));
}

}  // namespace

std::string case_folded_path_key(const fs::path& path) { return case_folded(path.native()); }

FoldedPathsInFlight::Prefixes FoldedPathsInFlight::prefixes_of(std::string_view bytes) {
    Prefixes prefixes;
    std::string folded;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t slash = std::min(bytes.find('/', pos), bytes.size());
        if (slash > pos) {
            if (!folded.empty() || bytes.front() == '/') folded += '/';
            append_case_folded(folded, bytes.substr(pos, slash - pos));
            prefixes.emplace_back(folded, bytes.substr(0, slash));
        }
        pos = slash + 1;
    }
    return prefixes;
}

FoldedPathsInFlight::Folder& FoldedPathsInFlight::folder_of(std::string_view folder) const {
    if (const auto found = folders_.find(folder); found != folders_.end()) return found->second;
    Folder made;
    made.prefixes = prefixes_of(folder);
    if (!made.prefixes.empty()) {
        made.folded_base = made.prefixes.back().first + '/';
    } else if (folder == "/") {
        made.folded_base = "/";
    }
    return folders_.emplace(std::string(folder), std::move(made)).first->second;
}

std::string_view FoldedPathsInFlight::folded_path(const Folder& folder, std::string_view path,
                                                  std::string_view name) const {
    if (path == folded_from_) return folded_;
    folded_.assign(folder.folded_base);
    append_case_folded(folded_, name);
    folded_from_.assign(path);
    return folded_;
}

bool FoldedPathsInFlight::count_in(std::string_view folded, std::string_view exact) {
    auto found = in_flight_.find(folded);
    if (found == in_flight_.end()) {
        if (spare_paths_.empty()) {
            found = in_flight_.try_emplace(std::string(folded)).first;
        } else {
            InFlight::node_type node = std::move(spare_paths_.back());
            spare_paths_.pop_back();
            node.key().assign(folded);
            found = in_flight_.insert(std::move(node)).position;
        }
    }
    Spellings& spellings = found->second;
    auto spelled = spellings.find(exact);
    if (spelled == spellings.end()) {
        if (spare_spellings_.empty()) {
            spelled = spellings.try_emplace(std::string(exact), 0).first;
        } else {
            Spellings::node_type node = std::move(spare_spellings_.back());
            spare_spellings_.pop_back();
            node.key().assign(exact);
            node.mapped() = 0;
            spelled = spellings.insert(std::move(node)).position;
        }
    }
    return ++spelled->second == 1;
}

bool FoldedPathsInFlight::count_out(std::string_view folded, std::string_view exact) {
    const auto found = in_flight_.find(folded);
    if (found == in_flight_.end()) return false;
    Spellings& spellings = found->second;
    const auto spelled = spellings.find(exact);
    if (spelled == spellings.end()) return false;
    if (--spelled->second == 0) keep_spare(spare_spellings_, spellings.extract(spelled));
    if (spellings.empty()) keep_spare(spare_paths_, in_flight_.extract(found));
    return true;
}

bool FoldedPathsInFlight::may_add(const fs::path& path) const {
    const auto [folder_name, name] = platform::folder_and_name(path.native());
    Folder& folder = folder_of(folder_name);
    // The copy's own path in flight already, under any spelling: one file twice.
    if (in_flight_.contains(folded_path(folder, path.native(), name))) return false;
    if (folder.clear_at == generation_) return true;
    for (const auto& [folded, exact] : folder.prefixes) {
        const auto found = in_flight_.find(folded);
        if (found == in_flight_.end()) continue;
        for (const auto& [spelled, count] : found->second) {
            if (count > 0 && spelled != exact) return false;
        }
    }
    folder.clear_at = generation_;
    return true;
}

void FoldedPathsInFlight::add(const fs::path& path) {
    const auto [folder_name, name] = platform::folder_and_name(path.native());
    Folder& folder = folder_of(folder_name);
    const bool was_clear = folder.clear_at == generation_;
    bool new_spelling = false;
    if (folder.copies++ == 0) {
        for (const auto& [folded, exact] : folder.prefixes)
            new_spelling = count_in(folded, exact) || new_spelling;
    }
    new_spelling = count_in(folded_path(folder, path.native(), name), path.native()) || new_spelling;
    if (new_spelling) {
        ++generation_;
        // What its own copies bring in flight never clashes with its prefixes: each folds to more components.
        if (was_clear) folder.clear_at = generation_;
    }
}

void FoldedPathsInFlight::remove(const fs::path& path) {
    const auto [folder_name, name] = platform::folder_and_name(path.native());
    const auto known = folders_.find(folder_name);
    if (known == folders_.end() || known->second.copies == 0) return;
    Folder& folder = known->second;
    if (!count_out(folded_path(folder, path.native(), name), path.native())) return;
    if (--folder.copies == 0) {
        for (const auto& [folded, exact] : folder.prefixes)
            count_out(folded, exact);
    }
}

namespace {

// The characters FAT, exFAT and Windows refuse in a name, besides control characters.
constexpr std::string_view kRefusedNameCharacters = "\"*:<>?\\|";

}  // namespace

namespace {

// The first character of `name` a drive of `rules` refuses, when it refuses one.
std::optional<char> refused_character(std::string_view name, const platform::NameRules& rules) {
    if (!rules.windows_characters_refused) return std::nullopt;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || kRefusedNameCharacters.find(c) != std::string_view::npos) return c;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> name_refused_by_drive(std::string_view name, const platform::NameRules& rules) {
    if (const auto c = refused_character(name, rules)) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7f) {
            return "it holds the control character " + escaped_name_text(std::string_view(&*c, 1));
        }
        // A double quote is shown in single quotes: three double quotes in a row read as nothing.
        if (*c == '"') return "the character '\"' is not allowed";
        return "the character \"" + std::string(1, *c) + "\" is not allowed";
    }
    if (rules.utf16 && !is_valid_utf8(name)) return "it is not valid UTF-8";
    return std::nullopt;
}

std::optional<RefusedName> path_refused_by_drive(const fs::path& relative, const platform::NameRules& rules) {
    if (rules == platform::NameRules{}) return std::nullopt;
    for (const fs::path& part : relative) {
        if (auto why = name_refused_by_drive(part.native(), rules)) {
            const auto c = refused_character(part.native(), rules);
            return RefusedName{part.native(), std::move(*why), c ? std::string(1, *c) : std::string()};
        }
    }
    return std::nullopt;
}

CopyError name_not_allowed_error(const fs::path& path, const RefusedName& refused) {
    CopyError error{"name not allowed on this drive (" + refused.why + "): " + path_display(path),
                    FileIssueReason::NameNotAllowed};
    error.refused_character = refused.character;
    return error;
}

namespace {

CopyError path_past_limit_error(const fs::path& path) {
    return CopyError{
        "path too long for this drive (at most " + std::to_string(kMaxPathBytes) + " bytes): " + path_display(path),
        FileIssueReason::PathTooLong};
}

}  // namespace

CopyError path_too_long_error(const fs::path& path) {
    if (path.native().size() > kMaxPathBytes) return path_past_limit_error(path);
    return CopyError{"name too long for this drive: " + path_display(path), FileIssueReason::PathTooLong};
}

std::optional<CopyError> path_too_long_for_copy(const fs::path& destination) {
    // The temporary name is the destination's with ".qvpart" added, or a shorter hidden one beside it.
    constexpr std::size_t kTemporarySuffixBytes = 7;
    if (destination.native().size() + kTemporarySuffixBytes <= kMaxPathBytes) return std::nullopt;
    return path_past_limit_error(destination);
}

std::size_t name_length_on_drive(std::string_view name, const platform::NameRules& rules) {
    if (!rules.utf16) return name.size();
    std::size_t units = 0;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = utf8_sequence_length(name, i);
        units += length == 4 ? 2 : 1;
        i += length == 0 ? 1 : length;
    }
    return units;
}

std::size_t drive_name_max(fs::path folder) {
    while (!platform::file_io().stat(folder) && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    const long limit = folder.empty() ? -1 : ::pathconf(folder.c_str(), _PC_NAME_MAX);
    std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : kMaxFileNameBytes;
    // Some drivers give their limit in the bytes a name may take in the system's encoding (exFAT in the kernel says
    // 1530): the drive itself holds no more than its UTF-16 units.
    if (!folder.empty() && platform::name_rules_of(folder).utf16) name_max = std::min(name_max, kMaxUtf16NameUnits);
    return name_max;
}

std::optional<LongName> name_too_long_in(const fs::path& relative, std::size_t name_max,
                                         const platform::NameRules& rules) {
    for (const fs::path& part : relative) {
        // A name no longer in bytes than the limit is no longer in UTF-16 units either.
        if (part.native().size() <= name_max) continue;
        const std::size_t length = name_length_on_drive(part.native(), rules);
        if (length > name_max) return LongName{part.native(), length, rules.utf16};
    }
    return std::nullopt;
}

std::string name_length_text(std::size_t length, bool utf16_units) {
    return std::to_string(length) + (utf16_units ? " UTF-16 units" : " bytes");
}

CopyError name_too_long_error(const fs::path& path, const LongName& long_name, std::size_t name_max) {
    return CopyError{"name too long for this drive (a name of " +
                         name_length_text(long_name.length, long_name.utf16_units) + ", at most " +
                         std::to_string(name_max) + "): " + path_display(path),
                     FileIssueReason::PathTooLong};
}

std::optional<CopyError> copy_path_refused(const fs::path& destination, const fs::path& relative,
                                           const platform::NameRules& rules, std::size_t name_max) {
    if (auto too_long = path_too_long_for_copy(destination)) return too_long;
    if (auto refused = path_refused_by_drive(relative, rules)) return name_not_allowed_error(destination, *refused);
    if (auto long_name = name_too_long_in(relative, name_max, rules)) {
        return name_too_long_error(destination, *long_name, name_max);
    }
    return std::nullopt;
}

fs::path path_relative_to_root(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (const auto& part : root) {
        if (part.empty()) continue;  // the empty last component of a root spelled with a trailing "/"
        if (p == path.end() || *p != part) return path;
        ++p;
    }
    fs::path rest;
    for (; p != path.end(); ++p)
        rest /= *p;
    return rest;
}

Status check_folder_name(const fs::path& error_path, std::string_view field, std::string_view value) {
    if (value.empty() || value == "." || value == ".." || value.find('/') != std::string_view::npos ||
        value.find('\0') != std::string_view::npos) {
        return std::unexpected(QuivaneError::io_message(
            error_path, std::string(field) + " must be a single folder name: \"" + lossy_utf8(value) + "\""));
    }
    return {};
}

std::string collision_suffix(std::uint64_t xxh64) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08" PRIx32, static_cast<std::uint32_t>(xxh64 >> 32));
    return buf;
}

namespace {

// The longest prefix of the UTF-8 `text` of at most `max_bytes` bytes that ends at a character's end.
std::string utf8_prefix(const std::string& text, std::size_t max_bytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t n = std::max<std::size_t>(utf8_sequence_length(text, end), 1);
        if (end + n > max_bytes) break;
        end += n;
    }
    return text.substr(0, end);
}

}  // namespace

fs::path suffixed_collision_path(const fs::path& planned, std::string_view suffix) {
    const std::string name = planned.filename().native();
    std::string stem;
    std::optional<std::string> extension;
    if (!name.empty() && name != "." && name != "..") {
        const auto dot = name.rfind('.');
        // A leading dot belongs to a hidden name, not to an extension.
        if (dot == std::string::npos || dot == 0) {
            stem = name;
        } else {
            stem = name.substr(0, dot);
            extension = name.substr(dot + 1);
        }
    }
    if (stem.empty() || !is_valid_utf8(stem)) stem = "file";
    if (extension && !is_valid_utf8(*extension)) extension.reset();

    // A twin whose name is already near the limit (case twins of 247 bytes and more) still gets a name the
    // destination takes: the stem gives way, the suffix and the extension stay.
    const std::string tail = "_" + std::string(suffix);
    std::string dotted_extension = extension ? "." + *extension : std::string();
    if (tail.size() + dotted_extension.size() > kMaxFileNameBytes) {
        dotted_extension = utf8_prefix(dotted_extension, kMaxFileNameBytes - std::min(tail.size(), kMaxFileNameBytes));
    }
    const std::size_t room = kMaxFileNameBytes - std::min(kMaxFileNameBytes, tail.size() + dotted_extension.size());
    if (stem.size() > room) stem = utf8_prefix(stem, room);
    std::string collision = stem + tail + dotted_extension;
    return planned.has_parent_path() ? planned.parent_path() / collision : fs::path(collision);
}

namespace {

// Whether the copies recorded at a name keep it from a file whose bytes hash to `source` (nothing: not read), the
// drive holding there a file identical to the source or not: only copies recorded with the source's own bytes leave
// it free, and a name this run gave another file whose copy is not the one there stays that file's.
bool name_kept_from(const NameClaims& claims, std::optional<std::uint64_t> source, bool identical_there) {
    if (claims.unknown && !identical_there) return true;
    return std::ranges::any_of(claims.known, [&](std::uint64_t recorded) { return !source || recorded != *source; });
}

}  // namespace

std::expected<DestinationPlan, CopyError> plan_destination_path(const fs::path& source_root,
                                                                const fs::path& source_file, fs::path planned,
                                                                const fs::path& relative_path, IngestResult& result,
                                                                bool compare, const fs::path& destination_root,
                                                                const NameClaimsAt& claims) {
    // Through the file seam: what counts as "something there" is the destination file system's own lookup (one
    // that folds case finds "A.JPG" under "a.jpg"), and a link there is something, never followed.
    platform::FileIo& io = platform::file_io();
    if (auto too_long = path_too_long_for_copy(planned)) return std::unexpected(std::move(*too_long));
    const auto claims_at = [&](const fs::path& name) { return claims ? claims(name) : NameClaims{}; };
    std::optional<std::uint64_t> source_hash;
    // Whether `planned` is free on the drive but recorded as another file's copy.
    bool recorded_elsewhere = false;
    bool free_there = false;
    if (!destination_root.empty()) {
        auto reached = platform::lstat_beneath(destination_root, planned);
        if (!reached && reached.error() != ENOENT) {
            return std::unexpected(map_dest_io(planned, IoError::from_errno(reached.error())));
        }
        free_there = !reached;
    } else {
        free_there = !io.lstat(planned);
    }
    if (free_there) {
        const NameClaims recorded = claims_at(planned);
        if (!recorded.any()) return DestinationPlan{std::move(planned), DestinationPlanKind::Copy};
        // Whether the copies recorded there have this file's bytes waits, as comparing does, for the file's turn.
        if (!compare) return DestinationPlan{std::move(planned), DestinationPlanKind::Occupied};
        if (!recorded.unknown) {
            auto hash = hash_source_file(source_root, source_file);
            if (!hash) return std::unexpected(hash.error());
            source_hash = *hash;
        }
        if (!name_kept_from(recorded, source_hash, false)) {
            return DestinationPlan{std::move(planned), DestinationPlanKind::Copy};
        }
        recorded_elsewhere = true;
    } else {
        if (!compare) return DestinationPlan{std::move(planned), DestinationPlanKind::Occupied};
        auto same = prove_identical_copy(source_root, source_file, planned);
        if (!same) return std::unexpected(same.error());
        if (*same) {
            if (!name_kept_from(claims_at(planned), *same, true)) {
                return DestinationPlan{std::move(planned), DestinationPlanKind::AlreadyIdentical, *same};
            }
            source_hash = *same;
        }
    }

    if (!source_hash) {
        auto hash = hash_source_file(source_root, source_file);
        if (!hash) return std::unexpected(hash.error());
        source_hash = *hash;
    }
    const std::string suffix = collision_suffix(*source_hash);

    fs::path candidate = suffixed_collision_path(planned, suffix);
    for (std::uint64_t counter = 1;; ++counter) {
        const NameClaims recorded = claims_at(candidate);
        if (!io.lstat(candidate)) {
            if (!name_kept_from(recorded, source_hash, false)) {
                result.warnings.push_back(FileWarning{
                    relative_path,
                    (recorded_elsewhere ? "another file's copy is recorded at " + path_display(planned) + "; writing "
                                        : std::string("destination existed with different content; writing ")) +
                        path_display(candidate),
                    FileIssueReason::NameCollisionResolved});
                return DestinationPlan{candidate, DestinationPlanKind::Copy};
            }
        } else {
            auto identical = prove_identical_copy(source_root, source_file, candidate);
            if (!identical) return std::unexpected(identical.error());
            if (*identical && !name_kept_from(recorded, *identical, true)) {
                return DestinationPlan{candidate, DestinationPlanKind::AlreadyIdentical, *identical};
            }
        }
        candidate = suffixed_collision_path(planned, suffix + "_" + std::to_string(counter));
    }
}

}  // namespace quivane
