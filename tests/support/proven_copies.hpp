// What an ingest left on a destination, read back and proven: the copies a catalog records (each must lie under its
// final name, complete, with the recorded checksum), the temporary files left in its folders, and card contents that
// differ file to file so a copy of the wrong file cannot pass.
#pragma once

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/text.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::test {

// `size` bytes that depend on `seed`, so no two card files share a checksum. Made a word at a time: tests build
// megabytes of them, also under the sanitizers.
inline std::string varied_bytes(std::size_t size, std::uint32_t seed) {
    std::string out;
    // Written once, never zeroed first: under the thread sanitizer every pass over megabytes of fresh memory counts.
    out.resize_and_overwrite(size, [seed](char* data, std::size_t n) {
        std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1u;
        for (std::size_t at = 0; at < n; at += sizeof x) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(data + at, &x, std::min(sizeof x, n - at));
        }
        return n;
    });
    return out;
}

// A whole file in one read. Empty when it cannot be read. For a clip, compare file_xxh64 instead.
inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string out(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return in ? out : std::string{};
}

inline std::string xxh64_of(const std::string& bytes) { return xxh64_hex(XXH64(bytes.data(), bytes.size(), 0)); }

// A file's checksum as the catalog spells it, read through one reused block; empty when it cannot be read. Clips
// are compared by it rather than held whole: under the thread sanitizer every fresh page of a clip-sized buffer is
// tracked as it is filled, copied and freed, which costs tens of seconds per clip, where a reused block costs little.
inline std::string file_xxh64(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::unique_ptr<XXH64_state_t, XXH_errorcode (*)(XXH64_state_t*)> state(XXH64_createState(), XXH64_freeState);
    XXH64_reset(state.get(), 0);
    // Left unset: the block is only ever read into, so a small file costs no more than its own bytes.
    constexpr std::size_t kBlock = 1024 * 1024;
    const auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    while (in.read(block.get(), static_cast<std::streamsize>(kBlock)) || in.gcount() > 0)
        XXH64_update(state.get(), block.get(), static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return {};
    return xxh64_hex(XXH64_digest(state.get()));
}

// Whether a regular file lies directly in `folder`: a folder sync that makes copies durable, not one that only makes
// a new folder's entry durable.
inline bool holds_a_file(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) return true;
    }
    return false;
}

// Every "*.qvpart" below `root`, relative to it.
inline std::vector<std::string> partials_under(const std::filesystem::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".qvpart") found.push_back(std::filesystem::relative(it->path(), root).string());
    }
    return found;
}

// One copy the catalog records on the tier-0 destination.
struct RecordedCopy {
    std::string dest_rel_path;
    std::int64_t size = 0;
    std::string xxh64;
    std::string state;  // the tier-0 destination's status for the file ("" when it has none)
    bool operator==(const RecordedCopy&) const = default;
};

// The catalog's file rows by source path, each with its tier-0 state.
inline std::map<std::string, RecordedCopy> recorded_copies(const std::filesystem::path& catalog) {
    std::map<std::string, RecordedCopy> out;
    CatalogRows rows(catalog);
    auto stmt = rows.connection().prepare(
        "SELECT f.src_rel_path, f.dest_rel_path, f.size, f.xxh64, coalesce(s.status, ''), "
        "coalesce(s.dest_rel_path, ''), coalesce(s.xxh64, ''), coalesce(s.size, -1) "
        "FROM files f LEFT JOIN destination_file_states s ON s.file_id = f.id AND s.destination_id IN "
        "(SELECT id FROM destinations WHERE tier = 0)");
    EXPECT_TRUE(stmt.has_value());
    if (!stmt) return out;
    for (;;) {
        auto more = stmt->step();
        EXPECT_TRUE(more.has_value());
        if (!more || !*more) break;
        const std::string src = stmt->column_text(0);
        RecordedCopy copy{stmt->column_text(1), stmt->column_int64(2), stmt->column_text(3), stmt->column_text(4)};
        // The state names the same copy as the file row.
        if (!copy.state.empty()) {
            EXPECT_EQ(stmt->column_text(5), copy.dest_rel_path) << src;
            EXPECT_EQ(stmt->column_text(6), copy.xxh64) << src;
            EXPECT_EQ(stmt->column_int64(7), copy.size) << src;
        }
        EXPECT_TRUE(out.emplace(src, std::move(copy)).second) << "two rows for " << src;
    }
    return out;
}

// Every recorded copy is verified and lies under its final name below `dest_root`, with the recorded size and a
// checksum that matches on reading it again. Returns the recorded copies.
inline std::map<std::string, RecordedCopy> expect_recorded_copies_proven(const std::filesystem::path& catalog,
                                                                         const std::filesystem::path& dest_root) {
    auto copies = recorded_copies(catalog);
    for (const auto& [src, copy] : copies) {
        EXPECT_EQ(copy.state, "verified") << src;
        const std::filesystem::path file = dest_root / copy.dest_rel_path;
        if (!std::filesystem::is_regular_file(file)) {
            ADD_FAILURE() << "recorded copy of " << src << " is not at " << file;
            continue;
        }
        std::error_code ec;
        EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(file, ec)), copy.size) << src;
        EXPECT_EQ(file_xxh64(file), copy.xxh64) << src;
    }
    return copies;
}

}  // namespace quivane::test
