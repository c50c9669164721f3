#include "core/platform/eject.hpp"

#include "core/base/errors.hpp"
#include "core/platform/facility.hpp"
#include "core/platform/mount_table.hpp"
#include "core/platform/process.hpp"

#include <unistd.h>

#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace quivane::platform {

template <>
Eject& default_instance<Eject>() {
    static LinuxEject* const instance = new LinuxEject;
    return *instance;
}

namespace {

constexpr const char* kUdisksctl = "/usr/bin/udisksctl";
constexpr const char* kUmountCandidates[] = {"/usr/bin/umount", "/bin/umount"};

// Unmounting flushes what is still cached for the device and udisks may ask the user to authorise it.
constexpr std::chrono::minutes kUnmountTimeout{2};

bool is_executable(const char* path) { return ::access(path, X_OK) == 0; }

// Runs one unmount tool; `command` names it in a failure (the program's name and its sub-command).
std::expected<void, EjectFailure> run_unmount_tool(const std::vector<std::string>& argv, std::string command) {
    RunOptions options;
    options.timeout = kUnmountTimeout;
    options.output_limit = 1024 * 1024;
    auto output = run_process(argv, options);
    if (!output) {
        const error::Io* io = output.error().as<error::Io>();
        return std::unexpected(EjectFailure{
            io != nullptr ? io->error : IoError::custom(output.error().display()), {}, std::move(command)});
    }
    if (output->succeeded()) return {};
    if (output->timed_out) return std::unexpected(EjectFailure{std::nullopt, "did not finish in time", command});
    std::string why = std::move(output->stderr_text);
    if (why.find_first_not_of(" \t\r\n") == std::string::npos) {
        why = "exit status " + std::to_string(output->exit_status.value_or(-1));
    }
    return std::unexpected(EjectFailure{std::nullopt, std::move(why), std::move(command)});
}

}  // namespace

std::expected<void, EjectFailure> LinuxEject::eject(const fs::path& mount_point) {
    std::error_code ec;
    fs::path canonical = fs::canonical(mount_point, ec);
    std::optional<MountEntry> mount;
    if (!ec) mount = find_mount(read_mount_table(mountinfo_), canonical);
    if (!mount) return std::unexpected(EjectFailure{std::nullopt, "not a mount point", {}});

    if (mount->source.starts_with("/dev/") && is_executable(kUdisksctl)) {
        if (auto unmounted = run_unmount_tool({kUdisksctl, "unmount", "-b", mount->source}, "udisksctl unmount");
            !unmounted) {
            return unmounted;
        }
        // Powering off lets the drive spin down and the reader release the card; the volume is unmounted either way.
        (void)run_unmount_tool({kUdisksctl, "power-off", "-b", mount->source}, "udisksctl power-off");
        return {};
    }
    const char* umount = kUmountCandidates[0];
    for (const char* candidate : kUmountCandidates) {
        if (is_executable(candidate)) {
            umount = candidate;
            break;
        }
    }
    return run_unmount_tool({umount, canonical.native()}, "umount");
}

}  // namespace quivane::platform
