// Reading back a classic MHL v1.1 list, so a run can tell whether the lists already on a drive name every verified
// copy there before it writes another one.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quivane {

// One <hash> element of a list: its file text (entities decoded), size and big-endian checksum (as written).
struct MhlListedFile {
    std::string relative_path;
    std::uint64_t size = 0;
    std::string xxh64be;
    bool operator==(const MhlListedFile&) const = default;
};

// The files a list names, in document order. The error is a short text when `text` is not well-formed XML or its
// root element is not <hashlist>; a <hash> element without a <file> or an <xxhash64be>, or whose size is not a
// whole number, is passed over (a list of another tool may hold other checksums). Pure.
std::expected<std::vector<MhlListedFile>, std::string> read_mhl_list_entries(std::string_view text);

}  // namespace quivane
