#include "core/offload/card_read_ahead.hpp"

#include <system_error>

#include "core/platform/read_ahead.hpp"

namespace quivane {

CardReadAhead::CardReadAhead(std::filesystem::path source, const std::vector<CandidateFile>& candidates,
                             std::uint64_t budget, std::function<bool()> stop)
    : source_(std::move(source)), stop_(std::move(stop)) {
    try {
        thread_ = std::thread([this, &candidates, budget] { run(candidates, budget); });
    } catch (const std::system_error&) {
        // No thread: the copies read the card themselves, as they would anyway.
        ended_.store(true);
    }
}

CardReadAhead::~CardReadAhead() { finish(); }

std::uint64_t CardReadAhead::finish() {
    ending_.store(true);
    if (thread_.joinable()) thread_.join();
    return read_.load();
}

void CardReadAhead::run(const std::vector<CandidateFile>& candidates, std::uint64_t budget) {
    const std::function<bool()> stop = [this] { return ending_.load() || (stop_ && stop_()); };
    auto& reader = platform::Facility<platform::ReadAhead>::get();
    std::uint64_t left = budget;
    for (const CandidateFile& candidate : candidates) {
        if (left == 0 || stop()) break;
        const std::uint64_t wanted = std::min(left, candidate.size);
        const std::uint64_t got = reader.read_into_cache(source_ / candidate.relative_path, wanted, stop);
        read_.fetch_add(got);
        left -= std::min(left, got);
        // A file that gave less than its size was cut short by a stop or failed: the card is not read further, as
        // the copies will find out why for themselves.
        if (got < wanted) break;
    }
    ended_.store(true);
}

}  // namespace quivane
