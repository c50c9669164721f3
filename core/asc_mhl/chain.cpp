/*
 * Reads, checks, renders and extends the chain file of an ASC MHL folder, which lists each
 * generation manifest by file name, C4 id and sequence number. update_chain_for_generation takes
 * the folder guard and hands it to update_chain_locked, which requires the manifest to sit in the
 * guarded folder, hashes the file, refuses a sequence number already chained and rewrites the
 * whole chain through a temporary file. chain_unchained_generations, under a guard the caller
 * holds, renames unreadable generation files aside and appends the readable ones the chain does
 * not yet name. Parsing is a text search for the root tag, its namespace and each hashlist's
 * sequencenr, path and c4, not a full XML parser.
 */
#include "core/asc_mhl/chain.hpp"

#include "core/asc_mhl/c4.hpp"
#include "core/asc_mhl/manifest.hpp"
#include "core/asc_mhl/previous.hpp"
#include "core/base/text.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/file_io.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <span>

namespace quivane::asc_mhl::chain {

namespace fs = std::filesystem;

namespace {

// One counter for the whole process, passed to every chain write so concurrent writes get distinct
// temporary names.
std::atomic<std::uint64_t> chain_temp_file_sequence{1};

// Must appear literally in the root's start tag: single quotes or a namespace prefix fail the
// check.
constexpr std::string_view kNamespaceAttribute = "xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"";

ChainWriteError io(const fs::path& path, IoError error) { return chain_error::Io{path, std::move(error)}; }

}  // namespace

std::string ChainWriteError::display() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, chain_error::Io>) {
                return path_display(e.path) + ": " + e.error.text();
            } else if constexpr (std::is_same_v<T, chain_error::InvalidChain>) {
                return "invalid ASC MHL chain " + path_display(e.path) + ": " + e.message;
            } else {
                return "ASC MHL chain/manifest inconsistency in " + path_display(e.chain) + ": sequencenr " +
                       std::to_string(e.sequencenr) + " already points to " + e.existing + ", cannot append " + e.added;
            }
        },
        value_);
}

ChainWriteError invalid_chain(const fs::path& path, std::string message) {
    return chain_error::InvalidChain{path, std::move(message)};
}

// Takes the first "<name>" and the first "</name>" after it; an element with attributes is not
// found, and the text is returned with entities undecoded.
ChainResult<std::string_view> xml_child_text(std::string_view body, std::string_view name, const fs::path& chain_path) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const std::size_t start = body.find(open);
    if (start == std::string_view::npos) {
        return std::unexpected(invalid_chain(chain_path, "missing ASC MHL chain element " + open));
    }
    const std::size_t text_start = start + open.size();
    const std::size_t end = body.find(close, text_start);
    if (end == std::string_view::npos) {
        return std::unexpected(invalid_chain(chain_path, "missing ASC MHL chain element " + close));
    }
    return body.substr(text_start, end - text_start);
}

ChainResult<std::vector<ChainEntry>> parse_chain(std::string_view text, const fs::path& chain_path) {
    const auto invalid = [&](std::string message) {
        return std::unexpected(invalid_chain(chain_path, std::move(message)));
    };

    // The root's start tag ends at the first '>' after it, and only that span is searched for the
    // namespace.
    const std::size_t root = text.find("<ascmhldirectory");
    if (root == std::string_view::npos) return invalid("missing <ascmhldirectory> root");
    const std::size_t root_end = text.find('>', root);
    if (root_end == std::string_view::npos) return invalid("unterminated <ascmhldirectory> start tag");
    if (text.substr(root, root_end - root + 1).find(kNamespaceAttribute) == std::string_view::npos) {
        return invalid("ascmhldirectory root is missing the ASC MHL directory namespace");
    }
    if (text.find("</ascmhldirectory>", root_end + 1) == std::string_view::npos) {
        return invalid("missing </ascmhldirectory> root close");
    }

    constexpr std::string_view kHashlist = "<hashlist";
    constexpr std::string_view kHashlistClose = "</hashlist>";
    constexpr std::string_view kSequenceAttribute = "sequencenr=\"";
    std::vector<ChainEntry> entries;
    std::size_t cursor = root_end + 1;
    while (true) {
        const std::size_t open = text.find(kHashlist, cursor);
        // A "<hashlist" at the very end of the text also ends the scan, since nothing follows the
        // name to check.
        if (open == std::string_view::npos || open + kHashlist.size() >= text.size()) break;
        // When the name does not end right after "hashlist", the match is passed over and the
        // search resumes just beyond it.
        if (!manifest::xml_name_complete_at(text, open + kHashlist.size())) {
            cursor = open + kHashlist.size();
            continue;
        }
        const std::size_t tag_end = text.find('>', open);
        if (tag_end == std::string_view::npos) return invalid("unterminated <hashlist> start tag");
        const std::string_view tag = text.substr(open, tag_end - open);
        // The attribute is searched anywhere in the start tag: `<hashlist sequencenr="3">` gives
        // the value "3".
        const std::size_t attribute = tag.find(kSequenceAttribute);
        if (attribute == std::string_view::npos) return invalid("hashlist is missing sequencenr attribute");
        const std::size_t value_start = attribute + kSequenceAttribute.size();
        const std::size_t value_end = tag.find('"', value_start);
        if (value_end == std::string_view::npos) return invalid("unterminated sequencenr attribute");
        const std::string_view value = tag.substr(value_start, value_end - value_start);
        // Decimal only, up to UINT64_MAX; anything else is invalid, with the value quoted through
        // debug_string_literal.
        auto sequencenr = manifest::parse_unsigned_integer(value, 10, UINT64_MAX);
        if (!sequencenr) {
            return invalid("invalid hashlist sequencenr " + c4::debug_string_literal(value) + ": " +
                           sequencenr.error());
        }

        const std::size_t body_start = tag_end + 1;
        // The body ends at the first "</hashlist>", so path and c4 are looked for only inside this
        // hashlist.
        const std::size_t close = text.find(kHashlistClose, body_start);
        if (close == std::string_view::npos) return invalid("unterminated <hashlist> element");
        const std::string_view body = text.substr(body_start, close - body_start);

        auto raw_path = xml_child_text(body, "path", chain_path);
        if (!raw_path) return std::unexpected(raw_path.error());
        auto path = manifest::decode_xml_entities(*raw_path);
        if (!path) return invalid(path.error());
        if (path->empty()) return invalid("hashlist path is empty");

        auto raw_c4 = xml_child_text(body, "c4", chain_path);
        if (!raw_c4) return std::unexpected(raw_c4.error());
        // The c4 text is trimmed of white space before it is checked, and it is the trimmed text
        // that is stored.
        const std::string_view c4_text = trim_unicode_white_space(*raw_c4);
        // The digest is decoded only to check it; the entry keeps the text.
        if (auto decoded = c4::decode_digest(c4_text); !decoded) {
            return invalid("invalid c4 digest: " + decoded.error().display());
        }

        // A repeated sequence number is reported as Inconsistent, naming both paths, rather than
        // as an invalid chain.
        for (const ChainEntry& existing : entries) {
            if (existing.sequencenr == *sequencenr) {
                return std::unexpected(
                    ChainWriteError(chain_error::Inconsistent{chain_path, *sequencenr, existing.path, *path}));
            }
        }
        entries.push_back(ChainEntry{std::move(*path), std::string(c4_text), *sequencenr});
        cursor = close + kHashlistClose.size();
    }
    // A chain file with a root but no hashlists is invalid; a missing file is handled separately
    // by read_chain.
    if (entries.empty()) return invalid("ASC MHL chain contains no hashlist entries");
    return entries;
}

// Entries are written in the order given, one hashlist each, with path and c4 XML-escaped; the
// numbers are not sorted.
std::string render_chain(const std::vector<ChainEntry>& entries) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
    for (const ChainEntry& entry : entries) {
        out += "  <hashlist sequencenr=\"" + std::to_string(entry.sequencenr) + "\">\n";
        out += "    <path>" + xml_escape(entry.path) + "</path>\n";
        out += "    <c4>" + xml_escape(entry.c4) + "</c4>\n";
        out += "  </hashlist>\n";
    }
    out += "</ascmhldirectory>\n";
    return out;
}

namespace {

// The entries of the chain file at `chain_path`: none when there is no chain file yet.
ChainResult<std::vector<ChainEntry>> read_chain(const fs::path& chain_path) {
    auto text = writer::read_utf8_text_file(chain_path);
    if (!text) {
        // Only a missing file counts as an empty chain; any other read error, or a chain that
        // fails to parse, is returned.
        if (text.error().os_code == ENOENT) return std::vector<ChainEntry>{};
        return std::unexpected(io(chain_path, text.error()));
    }
    return parse_chain(*text, chain_path);
}

ChainResult<void> write_chain(const fs::path& chain_path, const std::vector<ChainEntry>& entries) {
    // The whole chain is rendered again and replaces the existing file by way of a temporary file.
    auto written = writer::write_via_temporary(chain_path, render_chain(entries), chain_temp_file_sequence,
                                               platform::Placement::Replace);
    if (!written) return std::unexpected(io(written.error().path, written.error().error));
    return {};
}

// Renames the entry `name` of `folder` to "<name>.unreadable" (or ".unreadable-<n>" when that is taken), never
// replacing what is there; the new name.
ChainResult<std::string> set_aside(const fs::path& folder, const std::string& name) {
    constexpr int kTries = 100;
    // n = 1 gives "x.unreadable", n = 2 "x.unreadable-2", up to "-100"; when all 100 names are
    // taken, EEXIST is returned.
    for (int n = 1; n <= kTries; ++n) {
        std::string new_name = name + ".unreadable" + (n == 1 ? std::string() : "-" + std::to_string(n));
        auto renamed = platform::rename_no_replace(folder / name, folder / new_name);
        if (renamed) return new_name;
        // Any rename failure other than a name already taken stops at once.
        if (renamed.error() != EEXIST) return std::unexpected(io(folder / name, IoError::from_errno(renamed.error())));
    }
    return std::unexpected(io(folder / name, IoError::from_errno(EEXIST)));
}

}  // namespace

ChainResult<UpdatedChain> update_chain_for_generation(const fs::path& folder,
                                                      const writer::WrittenGeneration& generation) {
    // The guard is held for the whole read, hash and rewrite, and is released when it goes out of
    // scope on return.
    auto guard = writer::acquire_ascmhl_folder_guard(folder);
    if (!guard) {
        // The guard fails only with an I/O error.
        const auto& failed = std::get<writer::write_error::Io>(guard.error());
        return std::unexpected(io(failed.path, failed.error));
    }
    return update_chain_locked(*guard, generation);
}

ChainResult<UpdatedChain> update_chain_locked(const writer::AscmhlFolderGuard& guard,
                                              const writer::WrittenGeneration& generation) {
    const fs::path& canonical_folder = guard.folder;

    const fs::path parent = generation.path.parent_path();
    // A bare file name such as "x.mhl" has no parent and is refused.
    if (parent.empty()) {
        return std::unexpected(
            io(generation.path, IoError::custom("ASC MHL generation manifest path has no parent directory")));
    }
    std::error_code ec;
    // Both sides are canonical, so a manifest reached through a relative path or a symlink still
    // matches its folder.
    const fs::path canonical_parent = fs::canonical(parent, ec);
    if (ec) return std::unexpected(io(parent, IoError::from_errno(ec.value())));
    if (canonical_parent != canonical_folder) {
        return std::unexpected(invalid_chain(
            generation.path, "generation manifest is outside ASC MHL folder " + path_display(canonical_folder)));
    }

    const fs::path chain_path = canonical_folder / kChainFileName;
    auto entries = read_chain(chain_path);
    if (!entries) return std::unexpected(entries.error());

    // The manifest is hashed from the file on disk; UniqueFd closes the descriptor on every
    // return.
    auto opened = platform::file_io().open(generation.path, O_RDONLY);
    if (!opened) return std::unexpected(io(generation.path, IoError::from_errno(opened.error())));
    const platform::UniqueFd fd(*opened);
    auto c4_id = c4::hash_reader(c4::fd_reader(fd.get()));
    if (!c4_id) return std::unexpected(io(generation.path, c4_id.error()));

    // On a clash the chain file is left as it was; it is written only after every check has
    // passed.
    for (const ChainEntry& existing : *entries) {
        if (existing.sequencenr == generation.sequence) {
            return std::unexpected(ChainWriteError(
                chain_error::Inconsistent{chain_path, generation.sequence, existing.path, generation.file_name}));
        }
    }
    entries->push_back(ChainEntry{generation.file_name, std::move(*c4_id), generation.sequence});
    if (auto written = write_chain(chain_path, *entries); !written) return std::unexpected(written.error());
    return UpdatedChain{chain_path, std::move(*entries)};
}

ChainResult<MendedChain> chain_unchained_generations(const writer::AscmhlFolderGuard& guard) {
    const fs::path chain_path = guard.folder / kChainFileName;
    auto entries = read_chain(chain_path);
    if (!entries) return std::unexpected(entries.error());
    auto generations = writer::generation_files(guard.folder);
    if (!generations) {
        const auto& failed = std::get<writer::write_error::Io>(generations.error());
        return std::unexpected(io(failed.path, failed.error));
    }

    // Generations are matched to the chain by file name; numbers are collected separately to stop
    // a second entry with the same number.
    std::set<std::string> named;
    std::set<std::uint64_t> chained;
    for (const ChainEntry& entry : *entries) {
        named.insert(entry.path);
        chained.insert(entry.sequencenr);
    }
    MendedChain mended;
    for (const auto& [path, sequence] : *generations) {
        const std::string name = path.filename().native();
        // A file the chain already names is skipped without being read or rehashed.
        if (named.contains(name)) continue;
        // Only a whole manifest is chained: the writer puts a generation in place whole, so one that does not read
        // as one is not a generation this history can be continued from, and left where it is it would stop every
        // later generation.
        std::string why;
        auto text = writer::read_utf8_text_file(path);
        if (!text) {
            why = text.error().text();
        } else if (auto parsed = manifest::parse_previous_hashes(*text, path); !parsed) {
            why = parsed.error().display();
        }
        if (!why.empty()) {
            auto new_name = set_aside(guard.folder, name);
            if (!new_name) return std::unexpected(new_name.error());
            mended.set_aside.push_back(SetAsideEntry{name, std::move(*new_name), std::move(why)});
            continue;
        }
        // A second file of a number already chained (or just added) cannot take an entry of its own.
        if (!chained.insert(sequence).second) continue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
        // The id is computed from the bytes just read and parsed, so the file is not opened a
        // second time.
        mended.added.push_back(ChainEntry{name, c4::id_of_bytes(std::span(bytes, text->size())), sequence});
    }
    if (!mended.set_aside.empty()) {
        // The folder is synced only when something was renamed, and before the chain is written.
        if (auto synced = platform::sync_folder(guard.folder); !synced) {
            return std::unexpected(io(guard.folder, IoError::from_errno(synced.error())));
        }
    }
    // When nothing was added, the chain file is left untouched, and none is created, even if files
    // were set aside.
    if (mended.added.empty()) return mended;
    entries->insert(entries->end(), mended.added.begin(), mended.added.end());
    if (auto written = write_chain(chain_path, *entries); !written) return std::unexpected(written.error());
    return mended;
}

}  // namespace quivane::asc_mhl::chain
