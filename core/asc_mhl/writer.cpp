/*
 * Writes the next ASC MHL generation of a folder. write_generation_from_prepared_manifest takes
 * the folder guard: the folder is created durably, its canonical path is resolved, a per-folder
 * mutex is locked and leftover temporaries are removed. write_generation_locked then parses the
 * hashes of the highest-numbered ".mhl" file and renders the prepared manifest against them. The
 * new file is named with the next sequence number, written through a uniquely named temporary and
 * a no-replace rename, and made read-only. The mutex orders writers within this process only;
 * between processes, the no-replace rename and the EEXIST check keep an existing generation
 * intact.
 */
#include "core/asc_mhl/writer.hpp"

#include "core/asc_mhl/previous.hpp"
#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "core/ingest/copy.hpp"
#include "core/hash_list/list_text.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/regular_file.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace quivane::asc_mhl::writer {

namespace fs = std::filesystem;

namespace {

// Combined with the process id, each value from this counter gives a distinct temporary name.
// Relaxed ordering is enough because only the uniqueness of the fetched value matters.
std::atomic<std::uint64_t> temp_file_sequence{1};

constexpr std::string_view kAlreadyExists = "ASC MHL generation manifest already exists";

// One lock per canonical folder, made on first use and kept for the life of the process, so a folder reached
// through two spellings (a symbolic link, a trailing separator) is still written by one writer at a time.
std::mutex& folder_lock_for(const fs::path& canonical) {
    // The outer mutex guards only the map. Returned references stay valid because entries are
    // never erased and each mutex lives behind its own unique_ptr.
    static std::mutex registry_lock;
    static std::map<fs::path, std::unique_ptr<std::mutex>> registry;
    const std::lock_guard<std::mutex> held(registry_lock);
    // operator[] inserts an empty slot on the first lookup of a folder.
    auto& slot = registry[canonical];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// The decimal number a generation name starts with ("0007_notes.mhl" -> 7), when it has one that fits 64 bits.
std::optional<std::uint64_t> generation_number(const std::string& file_name) {
    const std::size_t underscore = file_name.find('_');
    // Needs at least one character before the first "_": "_x.mhl" and "notes.mhl" are not
    // generations.
    if (underscore == std::string::npos || underscore == 0) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < underscore; ++i) {
        const char c = file_name[i];
        if (c < '0' || c > '9') return std::nullopt;
        // A prefix too large for 64 bits, such as twenty 9s, gives nullopt, so generation_files
        // skips that file.
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

write_error::Io io_error(const fs::path& path, int code) { return write_error::Io{path, IoError::from_errno(code)}; }

constexpr std::string_view kTemporaryMark = ".qvpart.";

// "<name>.qvpart.<pid>.<n>", as write_via_temporary names its temporaries.
bool is_temporary_name(std::string_view name) {
    // The last mark decides, and something must come before it.
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    const std::string_view numbers = name.substr(mark + kTemporaryMark.size());
    const std::size_t dot = numbers.find('.');
    // The tail must be exactly two non-empty digit runs joined by one dot: "a.mhl.qvpart.123.4"
    // qualifies; "a.qvpart.123", "a.qvpart.1.2.3" and "a.qvpart.1." do not.
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == numbers.size()) return false;
    return numbers.find_first_not_of("0123456789.") == std::string_view::npos &&
           numbers.find('.', dot + 1) == std::string_view::npos;
}

}  // namespace

std::expected<std::string, IoError> read_utf8_text_file(const fs::path& path) {
    platform::FileIo& io = platform::file_io();
    // A pipe in place of a manifest or the chain file must not hold the run in its finalizing step.
    auto opened = platform::open_regular_for_reading(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const platform::UniqueFd fd = std::move(*opened);
    std::string text;
    // Reads in 64 KiB pieces until a read returns zero bytes.
    char buffer[65536];
    while (true) {
        auto n = io.read(fd.get(), buffer, sizeof buffer);
        if (!n) return std::unexpected(IoError::from_errno(n.error()));
        if (*n == 0) break;
        text.append(buffer, *n);
    }
    // Validation runs once on the whole text, so a multi-byte character split between reads is not
    // a problem.
    if (!is_valid_utf8(text)) return std::unexpected(IoError::custom("stream did not contain valid UTF-8"));
    return text;
}

WriteResult<AscmhlFolderGuard> acquire_ascmhl_folder_guard(const fs::path& folder) {
    // The generation folder made durable in its parent before any generation is written into it, and never
    // reached through a symbolic link in the folder whose copies it lists.
    const fs::path parent = folder.parent_path();
    // Any stat failure, not only a missing path, counts as an absent parent.
    const bool parent_there = platform::file_io().stat(parent).has_value();
    if (auto made = parent_there ? make_durable_folders_beneath(parent, folder) : make_durable_folders(folder); !made) {
        return std::unexpected(io_error(made.error().folder, made.error().error));
    }
    std::error_code ec;
    // Resolving links and trailing separators gives every spelling of the folder the same lock
    // key.
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) return std::unexpected(io_error(folder, ec.value()));
    std::mutex& lock = folder_lock_for(canonical);
    // Blocks until any other writer in this process releases the folder; the lock is held until
    // the guard is destroyed.
    AscmhlFolderGuard guard{canonical, std::unique_lock<std::mutex>(lock)};
    // What a writer killed, or cut off by a pulled drive, left of a generation or of the chain goes now: a
    // temporary ("<name>.qvpart.<pid>.<n>") that no live writer holds.
    remove_unused_temporaries(canonical, [](std::string_view name) { return is_temporary_name(name); });
    return guard;
}

WriteResult<std::vector<std::pair<fs::path, std::uint64_t>>> generation_files(const fs::path& folder) {
    auto names = platform::file_io().list_directory(folder);
    if (!names) return std::unexpected(io_error(folder, names.error()));
    std::vector<std::pair<fs::path, std::uint64_t>> generations;
    for (const std::string& name : *names) {
        const fs::path path = folder / name;
        // For "0001_x.mhl" the extension is ".mhl"; the comparison ignores case, so ".MHL" also
        // counts.
        const std::string extension = path.extension().native();  // ".mhl"; none for a name like ".mhl"
        if (!is_valid_utf8(name) || extension.size() != 4 || !ascii_iequals(extension, ".mhl")) continue;
        const auto number = generation_number(name);
        if (!number) continue;
        generations.emplace_back(path, *number);
    }
    // The stable sort keeps the directory's listing order among files with the same number.
    std::stable_sort(generations.begin(), generations.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return generations;
}

WriteResult<std::optional<std::pair<fs::path, std::uint64_t>>> latest_generation_file(const fs::path& folder) {
    auto generations = generation_files(folder);
    if (!generations) return std::unexpected(generations.error());
    std::optional<std::pair<fs::path, std::uint64_t>> latest;
    for (auto& generation : *generations) {
        // Strict ">" keeps the first of equal numbers, so of "0002_a.mhl" and "0002_b.mhl" the one
        // listed first is the latest.
        if (!latest || generation.second > latest->second) latest = std::move(generation);
    }
    return latest;
}

std::string generation_file_name(std::uint64_t sequence, std::string_view name_hint, TimePoint time) {
    std::string name = sanitize_mhl_name(name_hint);
    if (name.empty()) name = std::string(kProductName);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    char number[24];
    // Pads to at least four digits: 7 becomes "0007", while 12345 stays "12345".
    std::snprintf(number, sizeof number, "%04" PRIu64, sequence);
    return std::string(number) + "_" + name + "_" + mhl_time_strings(seconds).second + "Z.mhl";
}

std::expected<void, error::Io> write_via_temporary(const fs::path& path, std::string_view bytes,
                                                   std::atomic<std::uint64_t>& counter, FinalRename placement) {
    // The temporary sits in the destination's own folder, so the final rename stays within one
    // file system.
    const fs::path temp =
        path.parent_path() / (path.filename().native() + std::string(kTemporaryMark) + std::to_string(::getpid()) +
                              "." + std::to_string(counter.fetch_add(1, std::memory_order_relaxed)));
    auto written = platform::write_file_atomically(path, temp, bytes, placement);
    if (written) return {};
    const platform::AtomicWriteError& error = written.error();
    // At this stage the error becomes custom text from map_dest_io, so its OS code is not carried
    // on.
    if (error.stage == platform::AtomicWriteError::Stage::SyncFolder) {
        return std::unexpected(error::Io{error.path, IoError::custom(map_dest_io(error.path, error.error).message)});
    }
    return std::unexpected(error::Io{error.path, error.error});
}

WriteResult<void> set_file_readonly(const fs::path& path) {
    platform::FileIo& io = platform::file_io();
    auto st = io.stat(path);
    if (!st) return std::unexpected(io_error(path, st.error()));
    // Keeps the permission and special bits and clears every write bit: 0644 becomes 0444.
    if (auto changed = io.chmod(path, st->st_mode & 07777 & ~mode_t{0222}); !changed) {
        return std::unexpected(io_error(path, changed.error()));
    }
    return {};
}

WriteResult<void> write_manifest_create_new(const fs::path& path, std::string_view bytes) {
    if (path.parent_path().empty()) {
        return std::unexpected(write_error::Io{path, IoError::custom("ASC MHL manifest path has no parent directory")});
    }
    // lstat is used so that a dangling symbolic link at the name also counts as an existing
    // generation.
    if (auto existing = platform::file_io().lstat(path); existing) {
        return std::unexpected(write_error::Io{path, IoError::custom(std::string(kAlreadyExists))});
    } else if (existing.error() != ENOENT) {
        return std::unexpected(io_error(path, existing.error()));
    }
    if (!path.has_filename()) {
        return std::unexpected(write_error::Io{path, IoError::custom("ASC MHL manifest path has no file name")});
    }
    // NoReplace makes the final rename fail rather than overwrite a file that appeared after the
    // lstat check.
    auto written = write_via_temporary(path, bytes, temp_file_sequence, platform::Placement::NoReplace);
    if (!written) {
        // Another process took the name between our look-up and the rename: its generation stays as it is.
        if (written.error().path == path && written.error().error.os_code == EEXIST) {
            return std::unexpected(write_error::Io{path, IoError::custom(std::string(kAlreadyExists))});
        }
        return std::unexpected(write_error::Io{written.error().path, written.error().error});
    }
    // The manifest is already in place when this runs, so a failure here is reported with the
    // generation written.
    return set_file_readonly(path);
}

WriteResult<WrittenGeneration> write_generation_from_prepared_manifest(const GenerationWriteRequest& request) {
    // The guard lives until this function returns, so the whole locked write holds the folder's
    // lock.
    auto guard = acquire_ascmhl_folder_guard(request.folder);
    if (!guard) return std::unexpected(guard.error());
    return write_generation_locked(*guard, request);
}

WriteResult<WrittenGeneration> write_generation_locked(const AscmhlFolderGuard& guard,
                                                       const GenerationWriteRequest& request) {
    const fs::path& folder = guard.folder;

    auto latest = latest_generation_file(folder);
    if (!latest) return std::unexpected(latest.error());

    std::vector<manifest::PreviousHash> previous;
    // With no earlier generation, `previous` stays empty and every file renders as "original".
    if (*latest) {
        const fs::path& latest_path = (*latest)->first;
        auto text = read_utf8_text_file(latest_path);
        // An earlier generation that cannot be read, or is not UTF-8, stops the write before
        // anything is rendered.
        if (!text) return std::unexpected(write_error::PreviousGeneration{latest_path, text.error().text()});
        auto parsed = manifest::parse_previous_hashes(*text, latest_path);
        if (!parsed) return std::unexpected(write_error::PreviousGeneration{latest_path, parsed.error().display()});
        previous = std::move(*parsed);
    }

    // Rendering comes before choosing a sequence number, so a hash mismatch fails before any file
    // name is taken.
    auto rendered = manifest::render_prepared_manifest(request.manifest, previous);
    if (!rendered) return std::unexpected(write_error::Render{request.manifest.root, rendered.error()});

    std::uint64_t sequence = 1;
    if (*latest) {
        // The sequence would wrap past UINT64_MAX, so the write is refused.
        if ((*latest)->second == UINT64_MAX) return std::unexpected(write_error::SequenceOverflow{folder});
        sequence = (*latest)->second + 1;
    }

    std::string file_name = generation_file_name(sequence, request.name_hint, request.generation_time);
    fs::path path = folder / file_name;
    if (auto written = write_manifest_create_new(path, *rendered); !written) return std::unexpected(written.error());
    return WrittenGeneration{std::move(path), std::move(file_name), sequence};
}

}  // namespace quivane::asc_mhl::writer
