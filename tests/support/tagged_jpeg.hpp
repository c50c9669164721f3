// A tiny JPEG carrying camera tags written by the real ExifTool, for tests that read camera facts.
#pragma once

#include "core/platform/process.hpp"
#include "tests/support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace quivane::test {

inline constexpr const char* kExifToolProgram = "/usr/bin/exiftool";

// A 1x1 grey baseline JPEG: quantisation table, frame, one-code Huffman tables and a single entropy byte.
inline std::string tiny_jpeg_bytes() {
    std::string b = "\xFF\xD8\xFF\xDB";
    b += std::string("\x00\x43\x00", 3) + std::string(64, '\x01');
    b += std::string("\xFF\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00", 13);
    for (char table_class : {'\x00', '\x10'}) {
        b += std::string("\xFF\xC4\x00\x14", 4);
        b += table_class;
        b += '\x01';
        b += std::string(15, '\x00');
        b += '\x00';
    }
    b += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    b += "\x3F\xFF\xD9";
    return b;
}

// Writes the JPEG to `path` (any extension: ExifTool reads the content, the engine goes by the extension) with
// the given ExifTool tag assignments, such as "-Model=ILCE-7M4". Returns false when ExifTool failed.
inline bool write_tagged_jpeg(const std::filesystem::path& path, const std::vector<std::string>& assignments) {
    const std::filesystem::path staging = path.parent_path() / (path.filename().string() + ".staging.jpg");
    write_file(staging, tiny_jpeg_bytes());
    std::vector<std::string> argv = {kExifToolProgram, "-q", "-overwrite_original"};
    argv.insert(argv.end(), assignments.begin(), assignments.end());
    argv.push_back(staging.string());
    auto out = platform::run_process(argv);
    if (!out || !out->succeeded()) return false;
    std::error_code ec;
    std::filesystem::rename(staging, path, ec);
    return !ec;
}

}  // namespace quivane::test
