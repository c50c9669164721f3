// ASC MHL v2.0 manifests: preparing one from the verified copies under a scope folder, and rendering its exact
// bytes.
//
// Preparation reads the disk (the whole scope for the directory hashes, metadata of every listed file) and may run
// outside any lock; rendering is pure and is done by the generation writer once it knows the previous generation's
// hashes. Both are free of shared state and callable from any thread.
#pragma once

#include "core/asc_mhl/dirhash.hpp"
#include "core/base/errors.hpp"
#include "core/hash_list/list_text.hpp"
#include "core/hash_list/listed_names.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quivane::asc_mhl::manifest {

using TimePoint = std::chrono::system_clock::time_point;

// One verified copy as the catalog knows it.
struct ManifestFile {
    std::string relative_path;  // relative to the request's root
    std::filesystem::path absolute_path;
    std::string xxh64;  // hexadecimal; normalised during preparation
    std::uint64_t size = 0;
};

struct ManifestRenderRequest {
    std::filesystem::path root;  // the scope folder, which holds the "ascmhl" folder
    std::string hostname;
    std::string tool_name;
    std::string tool_version;
    TimePoint creation_time;
    std::vector<ManifestFile> files;  // any order
    TimePoint hash_time;
};

struct PreparedFile {
    std::string relative_path;  // as requested, for messages
    std::string path_text;      // normalised; written and used as key
    std::string xxh64;          // 16 lowercase hex digits
    std::optional<std::string> creation_date;
    std::optional<std::string> modification_date;
    std::uint64_t size = 0;
};

struct PreparedManifest {
    std::filesystem::path root;
    std::string hostname;
    std::string tool_name;
    std::string tool_version;
    TimePoint creation_time;
    TimePoint hash_time;
    dirhash::DirectoryHashTree directory_hashes;
    std::vector<PreparedFile> files;  // sorted by path_text bytes
};

// One file hash of the previous generation.
struct PreviousHash {
    std::string path;   // normalised relative path text
    std::string xxh64;  // 16 lowercase hex digits
    bool operator==(const PreviousHash&) const = default;
};

namespace render_error {
struct Io {
    std::filesystem::path path;
    IoError error;
};
struct InvalidRelativePath {
    std::filesystem::path path;
};
struct InvalidXxh64 {
    std::filesystem::path path;
    std::string value;
};
struct DuplicatePath {
    std::filesystem::path path;
};
struct ConflictingPreviousHash {
    std::filesystem::path path;
};
struct PreviousHashMismatch {
    std::filesystem::path path;
    std::string previous;
    std::string current;
};
struct SizeMismatch {
    std::filesystem::path path;
    std::uint64_t expected;
    std::uint64_t actual;
};
struct NotAFile {
    std::filesystem::path path;
};
}  // namespace render_error

class ManifestRenderError {
public:
    using Variant =
        std::variant<render_error::Io, render_error::InvalidRelativePath, render_error::InvalidXxh64,
                     render_error::DuplicatePath, render_error::ConflictingPreviousHash,
                     render_error::PreviousHashMismatch, render_error::SizeMismatch, render_error::NotAFile>;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
        (!std::is_same_v<std::decay_t<T>, ManifestRenderError>)ManifestRenderError(T&& v)
        : value_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

    // The only rendering of the error (paths shown with invalid UTF-8 replaced).
    std::string display() const;
    const Variant& value() const { return value_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }

private:
    Variant value_;
};

// Hashes the scope tree (XXH64, default ignore list) and checks every listed file: normalised unique path, valid
// hash, a regular file (links followed) of the catalog's size. Stops at the first failure; writes nothing.
std::expected<PreparedManifest, ManifestRenderError> prepare_manifest(const ManifestRenderRequest& request);

// The manifest's UTF-8 text. A file whose path the previous generation listed with the same hash is "verified",
// an unlisted one "original"; a different previous hash fails with PreviousHashMismatch and renders nothing.
std::expected<std::string, ManifestRenderError> render_prepared_manifest(const PreparedManifest& manifest,
                                                                         std::span<const PreviousHash> previous);

// Components joined with "/", "." and empty components dropped, each written as `names` (rooted at the folder
// the path is relative to) gives it in its folder. Empty, absolute, ".." or nothing-left paths are
// InvalidRelativePath.
std::expected<std::string, ManifestRenderError> relative_path_text(const std::filesystem::path& path,
                                                                   ListedNames& names);
// The same normalisation of a path already in its listed form (a directory hash's key, a previous generation's
// path), whose names are kept as they are; a text that is not UTF-8 is InvalidRelativePath.
std::expected<std::string, ManifestRenderError> listed_path_text(std::string_view listed);

// Trimmed of Unicode white space and lowercased; only exactly 16 hex digits are accepted.
std::optional<std::string> normalize_xxh64(std::string_view text);

// UTC "YYYY-MM-DDTHH:MM:SSZ", fractions of a second dropped.
std::string format_asc_datetime(TimePoint time);

// The XML text every hash list writes (core/hash_list/list_text.hpp).
using quivane::xml_escape;

// Appends "      <{element}><xxh64>{hash}</xxh64></{element}>\n".
void render_directory_hash_container(std::string& out, std::string_view element, std::string_view hash);

}  // namespace quivane::asc_mhl::manifest
