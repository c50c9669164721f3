// Content and structure hashes of a folder tree, as ASC MHL v2.0 manifests carry them.
//
// A folder's content hash is the hash of its children's digests (files' hashes and sub-folders' content hashes)
// sorted and concatenated in byte form; its structure hash is the hash of the sorted list of per-child digests
// hash(name bytes + child digest bytes), where a sub-folder contributes its structure hash. Symbolic links to
// folders, broken links and special files are skipped; ".DS_Store" and "ascmhl" entries are ignored at every depth.
//
// Functions hold no shared state and may run on any thread. The tree walk hashes its files on a few worker
// threads of its own; the result (and the error reported, which is the first one a sequential walk would meet)
// does not depend on their number.
#pragma once

#include "core/asc_mhl/c4.hpp"
#include "core/base/errors.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quivane::asc_mhl::dirhash {

// Xxh64: 16 lowercase hex digits, byte form the 8 big-endian bytes. C4: SHA-512 as a C4 id, byte form the digest.
enum class HashFormat { Xxh64, C4 };

struct IgnoreSpec {
    std::vector<std::string> patterns;  // unique, in insertion order

    // ".DS_Store", "ascmhl", "ascmhl/": the only list in use; manifests name the same three patterns.
    static IgnoreSpec default_spec();
    void add(std::string pattern);
};

enum class ChildKind { Directory, File, Other };

struct Child {
    std::string name;  // as hash_list_name_text (core/base/text.hpp) writes it: valid UTF-8 that XML can hold
    std::filesystem::path path;
    ChildKind kind;
};

struct DirectoryHashes {
    std::string content;
    std::string structure;
    bool operator==(const DirectoryHashes&) const = default;
};

// Orders "/"-separated relative paths component by component, comparing bytes; a path whose components are a
// prefix of another's sorts first (A < A/B < A-B).
struct PathComponentLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

using DirectoryMap = std::map<std::string, DirectoryHashes, PathComponentLess>;

struct DirectoryHashTree {
    DirectoryHashes root;
    DirectoryMap directories;  // every folder below the root, keyed by its "/"-joined relative path
};

namespace digest_error {
struct InvalidHexLength {
    std::size_t actual;
};
struct InvalidHexCharacter {
    unsigned char character;
    std::size_t index;
};
struct InvalidC4 {
    c4::C4DecodeError error;
};
}  // namespace digest_error

struct DigestDecodeError {
    std::variant<digest_error::InvalidHexLength, digest_error::InvalidHexCharacter, digest_error::InvalidC4> value;
    std::string display() const;
};

// Canonicalises `root` and hashes the whole tree below it. Any I/O failure (unreadable folder or file, vanished
// entry, non-UTF-8 name) ends the walk with that error; no partial tree is returned.
std::expected<DirectoryHashTree, IoError> hash_directory_tree_with_ignore(const std::filesystem::path& root,
                                                                          HashFormat format, const IgnoreSpec& ignore);

// Hashes the folder `root`/`relative` ("/"-joined, empty for `root` itself) and inserts every folder below it
// into `directories` under its path relative to `root`. On failure `directories` may hold some entries.
std::expected<DirectoryHashes, IoError> hash_directory_recursive(const std::filesystem::path& root,
                                                                 const std::string& relative, HashFormat format,
                                                                 const IgnoreSpec& ignore, DirectoryMap& directories);

// The kept entries of one folder, sorted by name bytes.
std::expected<std::vector<Child>, IoError> sorted_children(const std::filesystem::path& directory,
                                                           std::span<const std::string> patterns);

// The digest of a file's bytes (symbolic links followed), read in 1 MiB blocks.
std::expected<std::string, IoError> hash_file(const std::filesystem::path& path, HashFormat format);

// The hash of the sorted list's byte forms, concatenated. An empty list hashes zero bytes.
std::expected<std::string, DigestDecodeError> hash_of_hash_list(HashFormat format,
                                                                std::span<const std::string> digests);

// hash(name bytes followed by the digest's byte form), no separator.
std::expected<std::string, DigestDecodeError> structure_hash_for_child(HashFormat format, std::string_view name,
                                                                       std::string_view digest);

// Xxh64: any even-length hex text (either letter case). C4: the 64 bytes of the id.
std::expected<std::vector<std::uint8_t>, DigestDecodeError> bytes_from_string_digest(HashFormat format,
                                                                                     std::string_view text);

}  // namespace quivane::asc_mhl::dirhash
