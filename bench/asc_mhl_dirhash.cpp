// Directory-hash throughput: builds a card-like tree (a few large clips and many small sidecars) in a temporary
// folder, then times hash_directory_tree_with_ignore over it. Usage: asc_mhl_dirhash [total MiB, default 1024].
// The files are fresh in the page cache, so this measures hashing and walking, not the drive.
#include "bench/bench_help.hpp"
#include "core/asc_mhl/dirhash.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace quivane::asc_mhl;

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(argc, argv,
                                     "usage: asc_mhl_dirhash [MIB]\n"
                                     "  MIB  total size of the folder hashed, in MiB (default 1024)\n");
    // A size that is not a number makes strtoul return 0, so every clip is written empty.
    const std::size_t total_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    std::string tmpl = (fs::temp_directory_path() / "quivane-bench-dirhash-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why it gets the string's own buffer. If no
    // folder can be made, the program exits with status 1.
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    const fs::path root(tmpl);

    // One MiB block is filled from each byte's index and reused for every MiB of every clip.
    std::vector<char> block(1024 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u) >> 24);
    const std::size_t clips = 8;
    std::size_t files = 0;
    for (std::size_t c = 0; c < clips; ++c) {
        // The 8 clips are spread over three folders by c % 3, so clips 0, 3 and 6 share CLIP0.
        const fs::path folder = root / "PRIVATE" / "M4ROOT" / ("CLIP" + std::to_string(c % 3));
        fs::create_directories(folder);
        std::ofstream clip(folder / ("C000" + std::to_string(c) + ".MP4"), std::ios::binary);
        // Integer division drops the remainder. For example, 1020 MiB gives 127 MiB per clip, 1016
        // MiB in all.
        for (std::size_t m = 0; m < total_mib / clips; ++m)
            clip.write(block.data(), static_cast<std::streamsize>(block.size()));
        ++files;
        // Each clip gets 200 small XML sidecars, so 8 clips make 1,608 files.
        for (int s = 0; s < 200; ++s) {
            std::ofstream side(folder / ("C000" + std::to_string(c) + "_" + std::to_string(s) + ".XML"));
            side << "<meta clip=\"" << c << "\" n=\"" << s << "\"/>\n";
            ++files;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    auto tree =
        dirhash::hash_directory_tree_with_ignore(root, dirhash::HashFormat::Xxh64, dirhash::IgnoreSpec::default_spec());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code ec;
    // The tree is removed before the result is checked, so a failed hash leaves no folder behind.
    fs::remove_all(root, ec);
    if (!tree) {
        std::fprintf(stderr, "failed: %s\n", tree.error().text().c_str());
        return 1;
    }
    // The bytes figure is the rounded-down MiB actually written, not a byte count. Throughput is
    // that figure divided by the seconds measured.
    std::printf("files=%zu bytes=%zu MiB seconds=%.3f throughput=%.0f MiB/s root=%s/%s\n", files,
                (total_mib / clips) * clips, seconds, static_cast<double>((total_mib / clips) * clips) / seconds,
                tree->root.content.c_str(), tree->root.structure.c_str());
    return 0;
}
