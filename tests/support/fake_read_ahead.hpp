// A read-ahead facility that reads nothing: it notes each file asked for, in order, with the bytes asked, and says
// it read what `gives` answers (all the bytes asked, by default). Installed for the double's lifetime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "core/platform/read_ahead.hpp"

namespace quivane::test {

class FakeReadAhead final : public platform::ReadAhead {
public:
    struct Call {
        std::filesystem::path path;
        std::uint64_t at_most = 0;
    };
    using Gives = std::function<std::uint64_t(const std::filesystem::path&, std::uint64_t at_most,
                                              const std::function<bool()>& stop)>;

    explicit FakeReadAhead(Gives gives = {}) : gives_(std::move(gives)), override_(*this) {}

    std::uint64_t read_into_cache(const std::filesystem::path& path, std::uint64_t at_most,
                                  const std::function<bool()>& stop) override {
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(Call{path, at_most});
        }
        return gives_ ? gives_(path, at_most, stop) : at_most;
    }

    std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    Gives gives_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    platform::Facility<platform::ReadAhead>::Override override_;
};

}  // namespace quivane::test
