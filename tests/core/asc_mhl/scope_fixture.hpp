// Card scopes on disk for generation tests: real files, their XXH64 texts and the prepared manifest of them.
#pragma once

#include <gtest/gtest.h>
#include <xxhash.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/asc_mhl/manifest.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::test {

// Formats the seed-0 XXH64 digest of the bytes as 16 zero-padded lowercase hex digits; the 17-byte
// buffer leaves room for the terminator that snprintf writes.
inline std::string xxh64_text(std::string_view bytes) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, XXH64(bytes.data(), bytes.size(), 0));
    return text;
}

// Adds the hour, minute and second offsets to the civil day in UTC; the fields are not
// range-checked here.
inline std::chrono::system_clock::time_point utc_time(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Writes each (relative path, content) under `scope` and returns their manifest entries.
inline std::vector<asc_mhl::manifest::ManifestFile> scope_files(
    const std::filesystem::path& scope, const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<asc_mhl::manifest::ManifestFile> out;
    for (const auto& [relative, content] : files) {
        write_file(scope / relative, content);
        // The entry holds the relative path, the absolute path under the scope, the hash text and
        // the byte size, in that order.
        out.push_back({relative, scope / relative, xxh64_text(content), content.size()});
    }
    return out;
}

inline asc_mhl::manifest::PreparedManifest prepared_scope(
    const std::filesystem::path& scope, const std::vector<std::pair<std::string, std::string>>& files,
    std::chrono::system_clock::time_point time = utc_time(2026, 6, 20, 14, 3, 9)) {
    asc_mhl::manifest::ManifestRenderRequest request;
    request.root = scope;
    request.hostname = "dit-cart";
    request.tool_name = "Quivane";
    request.tool_version = "1.3.2";
    request.creation_time = time;
    request.hash_time = time;
    request.files = scope_files(scope, files);
    auto prepared = asc_mhl::manifest::prepare_manifest(request);
    // EXPECT rather than ASSERT because this function returns a value: a failure is recorded and
    // an empty PreparedManifest is returned, so the calling test runs on and fails later.
    EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().display());
    return prepared ? std::move(*prepared) : asc_mhl::manifest::PreparedManifest{};
}

// How many times `needle` occurs in `text`.
inline std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    // The search restarts one past each match's start, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

}  // namespace quivane::test
