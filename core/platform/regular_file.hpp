// Opening a file for reading only when it is a regular file, without ever waiting on what lies under the name.
//
// A pipe, a device or a socket can sit where a copy, a hash list or a chain file should be: a plain open of a pipe
// for reading waits until someone opens it for writing, which may be never. The file is therefore opened with
// O_NONBLOCK (an open that cannot wait), its type is checked on the descriptor itself (so the thing checked is the
// thing read), and only then is O_NONBLOCK cleared again for ordinary reads. Goes through the FileIo seam, so its test
// double (tests/support/faulty_file_io.hpp) reaches every step.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/platform/file_io.hpp"

namespace quivane::platform {

// The text of the error a name that is not a regular file gives.
inline constexpr std::string_view kNotRegularFileText = "not a regular file";

// Opens `path` read-only (`extra_flags` added, for instance O_NOFOLLOW). A failed open is its errno; a folder, pipe,
// device or socket is closed again at once and gives the error "not a regular file".
std::expected<UniqueFd, IoError> open_regular_for_reading(const std::filesystem::path& path, int extra_flags = 0);
// The same, with the opened file's metadata (fstat of the descriptor) in `st`.
std::expected<UniqueFd, IoError> open_regular_for_reading(const std::filesystem::path& path, int extra_flags,
                                                          struct stat& st);

// The same for `path` at or beneath `root`, reached without following a symbolic link (beneath.hpp): a link on the
// way or at the name is ELOOP.
std::expected<UniqueFd, IoError> open_regular_beneath_for_reading(const std::filesystem::path& root,
                                                                  const std::filesystem::path& path);

}  // namespace quivane::platform
