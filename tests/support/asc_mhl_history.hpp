// Checking a folder's ASC MHL history the way a tool that verifies it does: every generation and the chain file
// valid against the published schemas; the chain naming every generation of the folder once, by its own number,
// numbered 1 to n, with the C4 id of its bytes; every file the history names found under that exact path (each name
// compared with the folder's own listing, byte for byte, never through a lookup a drive may fold) with the XXH64
// the history gives it; and every file in the folder named by the history.
#pragma once

#include <gtest/gtest.h>

#include <xxhash.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/asc_mhl/c4.hpp"
#include "core/asc_mhl/previous.hpp"
#include "core/base/text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xml_schema.hpp"

namespace quivane::test {

// The file hashes of one generation: path as XML gives it back -> XXH64.
inline std::map<std::string, std::string> generation_hashes(const std::string& text) {
    std::map<std::string, std::string> out;
    for (std::size_t at = text.find("<hash>"); at != std::string::npos; at = text.find("<hash>", at + 1)) {
        const std::string body = text.substr(at, text.find("</hash>", at) - at);
        const std::size_t p = body.find('>', body.find("<path")) + 1;
        const auto path = asc_mhl::manifest::decode_xml_entities(body.substr(p, body.find("</path>", p) - p));
        EXPECT_TRUE(path.has_value()) << body;
        const std::size_t h = body.find('>', body.find("<xxh64")) + 1;
        out[path.value_or(std::string())] = body.substr(h, 16);
    }
    return out;
}

// The entry of `folder` a listed name names: the one whose name is exactly that text, else (an escaped name) the
// one whose name is its escapes undone. None when neither is listed there.
inline std::optional<std::string> listed_entry(const std::filesystem::path& folder, const std::string& name) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.insert(e.path().filename().native());
    if (names.contains(name)) return name;
    const std::string bytes = name_bytes_from_escaped_text(name);
    if (names.contains(bytes)) return bytes;
    return std::nullopt;
}

// Checks the chain of the history in `folder`: one entry for each generation the folder holds, its sequence number
// the one the generation's name starts with, the numbers 1 to n, and its C4 id that of the generation's bytes.
inline void expect_chain_holds_every_generation(const std::filesystem::path& folder) {
    const std::filesystem::path chain = folder / "ascmhl_chain.xml";
    ASSERT_TRUE(std::filesystem::exists(chain)) << "Missing ASC MHL chain file in " << folder;
    const std::string text = read_file(chain);
    std::map<std::string, std::pair<unsigned long, std::string>> entries;  // file name -> number, C4 id
    std::set<unsigned long> numbers;
    for (std::size_t at = text.find("<hashlist "); at != std::string::npos; at = text.find("<hashlist ", at + 1)) {
        const std::size_t n = text.find("sequencenr=\"", at) + 12;
        const unsigned long number = std::stoul(text.substr(n, text.find('"', n) - n));
        const std::size_t p = text.find("<path>", at) + 6;
        const std::size_t c = text.find("<c4>", at) + 4;
        const std::string name = text.substr(p, text.find("</path>", p) - p);
        EXPECT_TRUE(numbers.insert(number).second) << "sequence number " << number << " twice in the chain";
        EXPECT_TRUE(entries.emplace(name, std::pair(number, text.substr(c, text.find("</c4>", c) - c))).second)
            << name << " twice in the chain";
    }
    const auto generations = files_with_extension(folder, ".mhl");
    EXPECT_EQ(entries.size(), generations.size()) << text;
    for (const std::filesystem::path& generation : generations) {
        const std::string name = generation.filename().native();
        const auto entry = entries.find(name);
        if (entry == entries.end()) {
            ADD_FAILURE() << "the generation " << name << " is not in the chain:\n" << text;
            continue;
        }
        EXPECT_EQ(entry->second.first, std::stoul(name.substr(0, name.find('_')))) << name;
        const std::string bytes = read_file(generation);
        EXPECT_EQ(entry->second.second, asc_mhl::c4::id_of_bytes(std::span(
                                            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
            << name;
    }
    for (unsigned long number = 1; number <= numbers.size(); ++number)
        EXPECT_TRUE(numbers.contains(number)) << "the chain skips sequence number " << number << ":\n" << text;
}

// Checks the history in `scope`/ascmhl (adding a failure for each fault) and returns the number of files it names.
inline std::size_t expect_history_verifies(const std::filesystem::path& scope) {
    namespace fs = std::filesystem;
    const fs::path folder = scope / "ascmhl";
    const auto generations = files_with_extension(folder, ".mhl");
    EXPECT_FALSE(generations.empty()) << "no ASC MHL history in " << scope;
    EXPECT_TRUE(asc_mhl_schema_valid(folder / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
    expect_chain_holds_every_generation(folder);
    std::map<std::string, std::string> named;  // the newest hash of every path the history names
    for (const fs::path& generation : generations) {
        EXPECT_TRUE(asc_mhl_schema_valid(generation));
        for (auto& [path, hash] : generation_hashes(read_file(generation)))
            named[path] = hash;
    }
    std::set<std::string> found;  // the files named, by their own bytes
    for (const auto& [listed, hash] : named) {
        fs::path at = scope;
        std::string real;
        bool there = true;
        for (std::size_t pos = 0; there && pos <= listed.size();) {
            const std::size_t slash = std::min(listed.find('/', pos), listed.size());
            const auto entry = listed_entry(at, listed.substr(pos, slash - pos));
            there = entry.has_value();
            if (there) {
                at /= *entry;
                real += (real.empty() ? "" : "/") + *entry;
            }
            pos = slash + 1;
        }
        EXPECT_TRUE(there) << "the history names a file that is not there: " << escaped_name_text(listed);
        if (!there) continue;
        const std::string bytes = read_file(at);
        EXPECT_EQ(xxh64_hex(XXH64(bytes.data(), bytes.size(), 0)), hash) << escaped_name_text(listed);
        found.insert(real);
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(scope, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory() && it->path().filename() == "ascmhl") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        const std::string relative = fs::relative(it->path(), scope).native();
        EXPECT_TRUE(found.contains(relative)) << "a file the history does not name: " << escaped_name_text(relative);
    }
    return found.size();
}

}  // namespace quivane::test
