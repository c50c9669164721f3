// A host name facility that answers what the test sets, installed for the double's lifetime.
#pragma once

#include <optional>
#include <string>

#include "core/platform/host_name.hpp"

namespace quivane::test {

class FakeHostName final : public platform::HostName {
public:
    explicit FakeHostName(std::optional<std::string> name) : name_(std::move(name)), override_(*this) {}
    std::optional<std::string> system_host_name() override { return name_; }

private:
    std::optional<std::string> name_;
    platform::Facility<platform::HostName>::Override override_;
};

}  // namespace quivane::test
