#include "core/platform/host_name.hpp"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace quivane::platform {

namespace {

class LinuxHostName final : public HostName {
public:
    std::optional<std::string> system_host_name() override {
        // HOST_NAME_MAX excludes the terminator; one more byte guarantees we always find one.
        char buffer[HOST_NAME_MAX + 2] = {};
        if (::gethostname(buffer, sizeof(buffer) - 1) != 0) return std::nullopt;
        return std::string(buffer, ::strnlen(buffer, sizeof(buffer)));
    }
};

}  // namespace

template <>
HostName& default_instance<HostName>() {
    static LinuxHostName* const instance = new LinuxHostName;
    return *instance;
}

}  // namespace quivane::platform
