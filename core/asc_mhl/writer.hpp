// Adding one numbered generation to an `ascmhl` folder.
//
// A folder's generations are "<sequence>_<name>_<UTC time>Z.mhl", numbered from 0001 upwards. A write holds the
// folder's in-process lock while it finds the latest generation, reads its file hashes, renders the new manifest,
// picks the next number and puts the file in place: written to a temporary name, flushed, renamed without ever
// replacing an existing name, the folder flushed, and the file made read-only. Generations are never rewritten or
// deleted. The chain update (core/asc_mhl/chain.hpp) takes the same folder lock for its own span.
//
// Thread-safety: writes to one canonical folder are serialised within the process; different folders proceed in
// parallel. Across processes only the create-new temporary file and the no-replace rename keep writers apart.
#pragma once

#include "core/asc_mhl/manifest.hpp"
#include "core/base/errors.hpp"
#include "core/platform/atomic_file.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quivane::asc_mhl::writer {

using TimePoint = std::chrono::system_clock::time_point;

struct GenerationWriteRequest {
    std::filesystem::path folder;  // the ascmhl folder; created when missing
    std::string name_hint;         // the name part of the file name (the card folder)
    const manifest::PreparedManifest& manifest;
    TimePoint generation_time;
};

struct WrittenGeneration {
    std::filesystem::path path;  // inside the canonical folder
    std::string file_name;
    std::uint64_t sequence = 0;
};

// The held lock of one canonical ascmhl folder; released when the guard is destroyed.
struct AscmhlFolderGuard {
    std::filesystem::path folder;  // canonical
    std::unique_lock<std::mutex> lock;
};

namespace write_error {
struct Io {
    std::filesystem::path path;
    IoError error;
};
struct SequenceOverflow {
    std::filesystem::path path;
};  // the canonical folder
struct PreviousGeneration {
    std::filesystem::path path;
    std::string message;
};  // the latest manifest
struct Render {
    std::filesystem::path path;
    manifest::ManifestRenderError error;
};  // the manifest's root
}  // namespace write_error

// Has no display text of its own: the ingest turns each variant into an engine error.
using GenerationWriteError =
    std::variant<write_error::Io, write_error::SequenceOverflow, write_error::PreviousGeneration, write_error::Render>;

template <class T>
using WriteResult = std::expected<T, GenerationWriteError>;

// Writes the next generation of `request.folder` from the prepared manifest, marking files the latest generation
// lists with the same hash "verified". Every failure but a failed folder flush or read-only step leaves the folder
// without a new generation; a name that exists already fails with "ASC MHL generation manifest already exists".
WriteResult<WrittenGeneration> write_generation_from_prepared_manifest(const GenerationWriteRequest& request);
// The same under the lock the caller holds for `request.folder` (`guard`), so that what it does before and after
// (the chain's entry for the generation) is one span of the lock with the write.
WriteResult<WrittenGeneration> write_generation_locked(const AscmhlFolderGuard& guard,
                                                       const GenerationWriteRequest& request);

// Creates `folder` (with missing parents), canonicalises it and waits for its lock, then removes the temporaries of
// generations and of the chain that no live writer holds (a writer killed, or cut off by a pulled drive). Io naming
// `folder` when it cannot be created or resolved.
WriteResult<AscmhlFolderGuard> acquire_ascmhl_folder_guard(const std::filesystem::path& folder);

// The entry whose name is "<digits>_....mhl" (extension in any case) with the highest number; on a tie the first in
// listing order. Other entries, and numbers beyond 64 bits, are ignored. None for a folder without one.
WriteResult<std::optional<std::pair<std::filesystem::path, std::uint64_t>>> latest_generation_file(
    const std::filesystem::path& folder);

// Every entry named as a generation (as latest_generation_file reads names), by ascending number; entries of one
// number in listing order.
WriteResult<std::vector<std::pair<std::filesystem::path, std::uint64_t>>> generation_files(
    const std::filesystem::path& folder);

// "<sequence>_<name>_<YYYY-MM-DD_HHMMSS>Z.mhl": sequence zero-padded to four digits (wider numbers as they are),
// name the sanitised hint or "Quivane", time in UTC with fractions of a second dropped.
std::string generation_file_name(std::uint64_t sequence, std::string_view name_hint, TimePoint time);

// Puts `bytes` at `path`, which must not exist (a dangling link counts as existing), through a temporary file, then
// clears the write bits. Io naming the path, the temporary file or the folder of the failed step.
WriteResult<void> write_manifest_create_new(const std::filesystem::path& path, std::string_view bytes);

// Clears the owner, group and other write bits of `path` (links followed), keeping every other bit.
WriteResult<void> set_file_readonly(const std::filesystem::path& path);

// The whole file as UTF-8 text. A file that is not UTF-8 fails with "stream did not contain valid UTF-8".
std::expected<std::string, IoError> read_utf8_text_file(const std::filesystem::path& path);

// How `write_via_temporary` puts the finished file at its final name.
using FinalRename = platform::Placement;

// Writes `bytes` to "<name>.qvpart.<pid>.<n>" beside `path` (created new, mode 0666 before the umask; n the next
// value of `counter`), flushes it, renames it to `path` and flushes the folder. The temporary file is removed after
// any failure. The error names the temporary file (create, write, flush), `path` (rename) or the folder (flush).
std::expected<void, error::Io> write_via_temporary(const std::filesystem::path& path, std::string_view bytes,
                                                   std::atomic<std::uint64_t>& counter, FinalRename placement);

}  // namespace quivane::asc_mhl::writer
