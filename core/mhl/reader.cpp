/*
 * Parses a list's XML with pugixml and keeps, in document order, each direct <hash> child of
 * <hashlist> that has a file, a big-endian checksum and a size that reads wholly as an unsigned
 * number.
 */
#include "core/mhl/reader.hpp"

#include <charconv>
#include <pugixml.hpp>

namespace quivane {

std::expected<std::vector<MhlListedFile>, std::string> read_mhl_list_entries(std::string_view text) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) return std::unexpected(std::string("not a well-formed list: ") + parsed.description());
    const pugi::xml_node root = document.child("hashlist");
    if (!root) return std::unexpected(std::string("not a hash list: no <hashlist> element"));
    std::vector<MhlListedFile> files;
    for (const pugi::xml_node hash : root.children("hash")) {
        const pugi::xml_node file = hash.child("file");
        const pugi::xml_node checksum = hash.child("xxhash64be");
        if (!file || !checksum) continue;
        MhlListedFile listed;
        listed.relative_path = file.text().as_string();
        listed.xxh64be = checksum.text().as_string();
        const std::string_view size = hash.child("size").text().as_string();
        // A missing <size> gives empty text, which from_chars rejects; a sign, a space, an
        // out-of-range value or trailing text such as "12 " also skips the element, since the
        // parse must end exactly at the text's end.
        const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), listed.size);
        if (error != std::errc{} || end != size.data() + size.size()) continue;
        files.push_back(std::move(listed));
    }
    return files;
}

}  // namespace quivane
