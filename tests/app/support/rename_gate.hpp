// A point a run's copy stops at, whatever the machine's load: the rename that gives a file under a folder a given
// final name calls a hook first, on the renaming thread, once. The engine renames through the C library, which this
// seam stands in front of for the whole test program; only one gate is set at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quivane::app::test {

class RenameGate {
public:
    // `folder` as the test made it (its links resolved when compared); `name` the final file name.
    RenameGate(std::filesystem::path folder, std::string name, std::function<void()> reached);
    ~RenameGate();
    RenameGate(const RenameGate&) = delete;
    RenameGate& operator=(const RenameGate&) = delete;
};

}  // namespace quivane::app::test
