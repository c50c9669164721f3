// The card's files read into the cache ahead of their copies, on a thread of its own, while the run waits on work
// that reads little of the card: its camera facts read by ExifTool and its run opened in the catalog. The copies
// that follow then find the first files' bytes in memory instead of waiting on the card, which meanwhile sat idle.
//
// It only warms the cache (platform/read_ahead.hpp): nothing is written, placed, recorded or announced, its reads
// fail silently and its bytes are never used as a copy's bytes (each copy reads and hashes its source itself). It
// reads in card order, the order the copies take, at most `kCardReadAheadBytes` in all, and ends when the run asks
// (before its copies start), when the session is paused or cancelled, or when the budget or the card runs out.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "core/base/candidate.hpp"

namespace quivane {

// What the run reads ahead of its copies at most: enough to cover what a card gives while ExifTool reads its camera
// facts, little enough that the cache keeps it until the copies reach it.
inline constexpr std::uint64_t kCardReadAheadBytes = 1024ull * 1024 * 1024;

class CardReadAhead {
public:
    // Starts reading the `candidates` of `source` (the candidates must outlive this) in their order, at most `budget`
    // bytes, asking `stop` (called from the reading thread) before each block. Where no thread can be started, nothing
    // is read.
    CardReadAhead(std::filesystem::path source, const std::vector<CandidateFile>& candidates, std::uint64_t budget,
                  std::function<bool()> stop);
    // Ends the reading at its next block and waits for the thread.
    ~CardReadAhead();
    CardReadAhead(const CardReadAhead&) = delete;
    CardReadAhead& operator=(const CardReadAhead&) = delete;

    // Ends the reading at its next block and waits for the thread; returns the bytes it read.
    std::uint64_t finish();
    // Whether the reading is over by itself: its budget or the card ran out, a file gave less than its size, or the
    // session stopped it.
    bool ended() const { return ended_.load(); }

private:
    void run(const std::vector<CandidateFile>& candidates, std::uint64_t budget);

    std::filesystem::path source_;
    std::function<bool()> stop_;
    std::atomic<bool> ending_{false};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace quivane
