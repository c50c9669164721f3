/*
 * Builds the classic MHL v1.1 XML hash list, either whole with render_mhl_list or in pieces
 * through MhlListText, which appends the head, then each entry, then the closing tag to a text the
 * caller owns. render_mhl_list makes those same three calls, so both routes give the same bytes.
 * MhlListText keeps a reference to the creator block, read again at each append_head, and the hash
 * date escaped once, copied into every entry. mhl_creator_info fills the creator block from the
 * environment, the host name and the product version.
 */
#include "core/mhl/format.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/base/version.hpp"

namespace quivane {

namespace {

// `escaped` goes in as given, so callers must escape it first; `tag` is written raw and only ever
// a fixed literal here.
void push_element(std::string& out, std::string_view indent, std::string_view tag, std::string_view escaped) {
    out += indent;
    out += '<';
    out += tag;
    out += '>';
    out += escaped;
    out += "</";
    out += tag;
    out += ">\n";
}

}  // namespace

// Escaped once here because every entry repeats the same hash date.
MhlListText::MhlListText(const MhlCreatorInfo& creator, std::string_view hash_date)
    : creator_(creator), escaped_hash_date_(xml_escape(hash_date)) {}

void MhlListText::append_head(std::string& out) const {
    constexpr std::string_view kGrandchild = "    ";
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<hashlist version=\"1.1\">\n";
    out += "  <creatorinfo>\n";
    push_element(out, kGrandchild, "name", xml_escape(creator_.name));
    push_element(out, kGrandchild, "username", xml_escape(creator_.username));
    push_element(out, kGrandchild, "hostname", xml_escape(creator_.hostname));
    push_element(out, kGrandchild, "tool", xml_escape(creator_.tool));
    push_element(out, kGrandchild, "startdate", xml_escape(creator_.startdate));
    push_element(out, kGrandchild, "finishdate", xml_escape(creator_.finishdate));
    out += "  </creatorinfo>\n";
}

void MhlListText::append_entry(std::string& out, const MhlEntry& entry) const {
    // The entry's texts go straight into the document: a card's list may name tens of thousands of files.
    out += "  <hash>\n    <file>";
    append_xml_escaped(out, entry.relative_path);
    out += "</file>\n    <size>";
    // digits10 of uint64 is 19, so the buffer holds 20 characters, enough for the largest value
    // (18446744073709551615); to_chars writes no NUL, and its end pointer bounds the append.
    char size[std::numeric_limits<std::uint64_t>::digits10 + 1];
    out.append(size, std::to_chars(size, size + sizeof(size), entry.size).ptr);
    out += "</size>\n    <lastmodificationdate>";
    append_mhl_datetime(out, entry.mtime_unix);
    out += "</lastmodificationdate>\n    <xxhash64be>";
    append_xml_escaped(out, entry.xxh64be);
    out += "</xxhash64be>\n    <hashdate>";
    out += escaped_hash_date_;
    out += "</hashdate>\n  </hash>\n";
}

void MhlListText::append_end(std::string& out) { out += "</hashlist>\n"; }

std::string render_mhl_list(const std::vector<MhlEntry>& entries, const MhlCreatorInfo& creator,
                            std::string_view hash_date) {
    const MhlListText text(creator, hash_date);
    std::string out;
    // The sizes only guess the length to avoid regrowth: 512 for the head, 256 per entry plus its
    // copy of the hash date; a longer text still grows normally.
    out.reserve(512 + entries.size() * (256 + hash_date.size()));
    text.append_head(out);
    for (const MhlEntry& entry : entries)
        text.append_entry(out, entry);
    MhlListText::append_end(out);
    return out;
}

MhlCreatorInfo mhl_creator_info(std::string_view generation_time) {
    MhlCreatorInfo info;
    if (auto user = utf8_env("USER")) {
        info.username = std::move(*user);
    } else if (auto logname = utf8_env("LOGNAME")) {
        info.username = std::move(*logname);
    } else {
        info.username = "unknown";
    }
    info.hostname = current_hostname();
    info.name = info.username + "@" + info.hostname;
    info.tool = std::string(kProductName) + " " + std::string(kEngineVersion);
    info.startdate = std::string(generation_time);
    // Both dates are the single generation time given, since the list is made in one go.
    info.finishdate = info.startdate;
    return info;
}

}  // namespace quivane
