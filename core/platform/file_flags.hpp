// The "hidden" attribute a camera card may put on files and folders.
//
// Linux keeps it only on FAT file systems, as the FAT hidden attribute (FAT_IOCTL_GET/SET_ATTRIBUTES); everywhere
// else there is no such flag, so nothing is read or set. Test double: tests/support/fake_file_flags.hpp.
#pragma once

#include <filesystem>

#include "core/platform/facility.hpp"

namespace quivane::platform {

class FileFlags {
public:
    virtual ~FileFlags() = default;
    // Whether the file or folder carries the hidden attribute; false when it cannot be told.
    virtual bool hidden(const std::filesystem::path& path) = 0;
    // The same for `path` already open as `fd` (read-only will do), asked of the descriptor without opening the name
    // again.
    virtual bool hidden(const std::filesystem::path& path, int /*fd*/) { return hidden(path); }
    // Whether the file system holding the file open as `fd` keeps a hidden attribute at all: where it does not,
    // none of its files is hidden, and a caller that reads many of them asks this once per file system.
    virtual bool keeps_hidden(int /*fd*/) { return true; }
    // Sets the hidden attribute, keeping the others; every error is ignored.
    virtual void set_hidden(const std::filesystem::path& path) = 0;
};

template <>
FileFlags& default_instance<FileFlags>();

}  // namespace quivane::platform
