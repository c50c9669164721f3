// The machine's host name as the operating system reports it.
//
// Linux: gethostname(). A test double returns whatever the test needs, including no name at all.
#pragma once

#include <optional>
#include <string>

#include "core/platform/facility.hpp"

namespace quivane::platform {

class HostName {
public:
    virtual ~HostName() = default;
    // The raw bytes of the host name (not checked for UTF-8, not trimmed), or nullopt when the system gives none.
    virtual std::optional<std::string> system_host_name() = 0;
};

template <>
HostName& default_instance<HostName>();

}  // namespace quivane::platform
