// Reading a file into the operating system's cache ahead of the reads that use it, so that those reads find its
// pages in memory instead of waiting on the medium.
//
// A hint only: whatever goes wrong (the file gone, not a regular file, a read error, a card pulled) ends the reading
// of that file without a word, and the later reads meet the problem themselves. It reads outside the FileIo seam
// (platform/file_io.hpp), so the faults a test arms there and the bytes it counts are the ones of the reads that use
// the bytes. Linux: the file opened read-only without following a link at its name nor waiting on what lies under
// it, read in blocks into a buffer that is thrown away; a file held in memory already (tmpfs, ramfs) is not read.
// Test double: tests/support/fake_read_ahead.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/platform/facility.hpp"

namespace quivane::platform {

class ReadAhead {
public:
    virtual ~ReadAhead() = default;
    // Reads up to `at_most` bytes of `path` from its start, asking `stop` before each block and ending when it
    // answers true. Returns the bytes read. Safe to call from any thread.
    virtual std::uint64_t read_into_cache(const std::filesystem::path& path, std::uint64_t at_most,
                                          const std::function<bool()>& stop) = 0;
};

template <>
ReadAhead& default_instance<ReadAhead>();

}  // namespace quivane::platform
