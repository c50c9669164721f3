// The chain file "ascmhl_chain.xml" of an ascmhl folder: one entry per generation with its sequence number, its
// file name and the C4 id of its bytes.
//
// An update reads and checks the existing chain, appends the new generation's entry and replaces the file whole
// (temporary file, flush, rename, folder flush), all under the folder lock of the generation writer. Existing entries
// keep their order; their C4 ids are not compared with the files on disk. Safe to call from any thread.
#pragma once

#include "core/asc_mhl/writer.hpp"
#include "core/base/errors.hpp"
#include "core/hash_list/list_text.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quivane::asc_mhl::chain {

inline constexpr std::string_view kChainFileName = "ascmhl_chain.xml";

struct ChainEntry {
    std::string path;  // the generation's file name, relative to the folder
    std::string c4;
    std::uint64_t sequencenr = 0;
    bool operator==(const ChainEntry&) const = default;
};

namespace chain_error {
struct Io {
    std::filesystem::path path;
    IoError error;
};
struct InvalidChain {
    std::filesystem::path path;
    std::string message;
};
struct Inconsistent {
    std::filesystem::path chain;
    std::uint64_t sequencenr = 0;
    std::string existing;
    std::string added;
};
}  // namespace chain_error

class ChainWriteError {
public:
    using Variant = std::variant<chain_error::Io, chain_error::InvalidChain, chain_error::Inconsistent>;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
        (!std::is_same_v<std::decay_t<T>, ChainWriteError>)ChainWriteError(T&& v)
        : value_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

    // "{path}: {error}", "invalid ASC MHL chain {path}: {message}", or "ASC MHL chain/manifest inconsistency in
    // {chain}: sequencenr {n} already points to {existing}, cannot append {new}"; paths shown with invalid UTF-8
    // replaced.
    std::string display() const;
    const Variant& value() const { return value_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }

private:
    Variant value_;
};

template <class T>
using ChainResult = std::expected<T, ChainWriteError>;

struct UpdatedChain {
    std::filesystem::path path;
    std::vector<ChainEntry> entries;  // as written
};

// Appends the entry of `generation`, whose manifest must lie in `folder` (both compared in canonical form). A
// missing chain starts empty; an unreadable, malformed or inconsistent one is left unchanged and fails the update.
ChainResult<UpdatedChain> update_chain_for_generation(const std::filesystem::path& folder,
                                                      const writer::WrittenGeneration& generation);
// The same under the folder's lock the caller holds (`guard`).
ChainResult<UpdatedChain> update_chain_locked(const writer::AscmhlFolderGuard& guard,
                                              const writer::WrittenGeneration& generation);

// An entry of an ascmhl folder named like a generation that is not one the history can read, renamed so that no
// reader takes it for a generation.
struct SetAsideEntry {
    std::string name;      // its name before
    std::string new_name;  // "<name>.unreadable" (".unreadable-2" and on when that is taken)
    std::string why;       // why it cannot be read as a manifest
};

// What chain_unchained_generations did to the folder.
struct MendedChain {
    std::vector<ChainEntry> added;
    std::vector<SetAsideEntry> set_aside;
};

// Mends the guarded folder so that its history can go on. First every entry named like a generation that the chain
// does not name and that cannot be read as a manifest (a stray or damaged file: a hand copy, a bad sector, a
// folder) is set aside under a name that does not end in ".mhl", which neither this writer nor another reader
// takes for a generation; its bytes stay. Then the chain gets an entry for every generation the folder holds that
// it lacks (a manifest put in place by a writer cut off before its chain entry), by ascending number after the
// entries it has; nothing is written to the chain when it lacks none. A missing chain starts empty. Fails as
// update_chain_for_generation does on the chain (setting nothing aside), and with Io when an entry cannot be set
// aside.
ChainResult<MendedChain> chain_unchained_generations(const writer::AscmhlFolderGuard& guard);

// The entries of a chain file's text, in file order; `chain_path` names the file in errors.
ChainResult<std::vector<ChainEntry>> parse_chain(std::string_view text, const std::filesystem::path& chain_path);

// The whole chain file of `entries`, in their order.
std::string render_chain(const std::vector<ChainEntry>& entries);

// The raw text between "<name>" and the next "</name>" of `body`.
ChainResult<std::string_view> xml_child_text(std::string_view body, std::string_view name,
                                             const std::filesystem::path& chain_path);

ChainWriteError invalid_chain(const std::filesystem::path& path, std::string message);

// The XML text every hash list writes (core/hash_list/list_text.hpp).
using quivane::xml_escape;

}  // namespace quivane::asc_mhl::chain
