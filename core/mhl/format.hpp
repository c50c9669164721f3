// The classic MHL v1.1 hash list: the document and its creator block. The texts every format shares (XML, checksum
// and time texts) are in core/hash_list/list_text.hpp.
//
// The engine only writes these lists. Every function here is pure except `mhl_creator_info`, which reads the
// environment and the system's host name; none of them fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <expected>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/text.hpp"
#include "core/hash_list/list_text.hpp"

namespace quivane {

// Who made a list, on which machine, with which tool and when.
struct MhlCreatorInfo {
    std::string name;  // username "@" hostname
    std::string username;
    std::string hostname;
    std::string tool;        // "Quivane 1.3.2"
    std::string startdate;   // ISO time text
    std::string finishdate;  // the same text as startdate
    bool operator==(const MhlCreatorInfo&) const = default;
};

// One listed file.
struct MhlEntry {
    std::string relative_path;     // UTF-8, "/" between components, relative to the covered folder
    std::string destination_path;  // absolute path of the copy, used to hash it again
    std::string catalog_xxh64;     // the catalog's checksum after normalize_xxh64_hex
    std::string xxh64be;           // 16 lowercase hex digits, most significant byte first
    std::uint64_t size = 0;        // never 0 in a written list
    std::int64_t mtime_unix = 0;   // whole Unix seconds of the copy's modification time
    bool operator==(const MhlEntry&) const = default;
};

// The whole document, entries in the order given: UTF-8, LF line ends (the last line too), space indentation.
// `hash_date` is written into every entry's <hashdate>. All texts must be UTF-8.
std::string render_mhl_list(const std::vector<MhlEntry>& entries, const MhlCreatorInfo& creator,
                            std::string_view hash_date);

// The same document in pieces, each appended to a text the caller holds: the head (declaration and creator block)
// once, each entry in turn, then the end. A list of a whole card goes to its file a block at a time this way, never
// held whole; the pieces joined are exactly what render_mhl_list gives. `creator` must outlive the text.
class MhlListText {
public:
    MhlListText(const MhlCreatorInfo& creator, std::string_view hash_date);

    void append_head(std::string& out) const;
    void append_entry(std::string& out, const MhlEntry& entry) const;
    static void append_end(std::string& out);

private:
    const MhlCreatorInfo& creator_;
    std::string escaped_hash_date_;
};

// The creator block for a list generated at `generation_time` (an ISO time text): user from USER, else LOGNAME
// (each taken when set and UTF-8, even when empty), else "unknown"; host from current_hostname().
MhlCreatorInfo mhl_creator_info(std::string_view generation_time);

}  // namespace quivane
