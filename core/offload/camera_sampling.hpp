// The card's camera facts (core/ingest/camera.hpp) read on a thread of their own while the run opens and copies.
// Nothing a copy needs waits for them: the card's folder, its catalog row and every copy's proof come from the card
// and the catalog, never from ExifTool. Nor do the copies wait for the processor behind ExifTool: the sampling thread
// and the ExifTool runs it starts yield it to them (platform/thread_priority.hpp). The run takes the facts once its
// copies are done, and records them then when they are in. Nor does the word that the card is safe to remove wait
// for them: when ExifTool has not answered within a short time of the copies' end, the same files are read again
// from the run's copies of them (the card may be pulled from then on) at the run's own priority (a loaded machine
// leaves a yielding ExifTool no processor), while the run backs the card up and writes its hash lists, and the facts
// are recorded when the run ends. Only an ExifTool that has not answered by then either is stopped: the card is
// recorded with the facts that came (a label of the card, never part of its proof), and what was left unread is said
// (gap()).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/ingest/camera.hpp"

namespace quivane {

// How long the run waits for the camera facts once it takes them: long enough for an ExifTool that answers, which
// has had the whole copy to do so, short enough that no word of the card's proof waits on one that does not.
inline constexpr std::chrono::milliseconds kCameraFactsWait{3'000};
// How long, from that first wait's end, facts still to come may take before the run ends without them: time a
// loaded machine's first start of Perl needs, short of the deadline of one sample that hangs.
inline constexpr std::chrono::milliseconds kLateCameraFactsWait{15'000};

class CameraSampling {
public:
    // Starts sampling the `candidates` of `source` (the candidates must outlive this); `stop` (asked from the
    // sampling thread) ends it early, its ExifTool runs killed. The sampling thread and its ExifTool runs yield the
    // processor to the run's other threads. Where no thread can be started, the facts are read when they are taken,
    // on the caller's thread at its own priority.
    CameraSampling(std::filesystem::path source, const std::vector<CandidateFile>& candidates,
                   std::function<bool()> stop);
    // Ends the sampling (its ExifTool runs are killed) and waits for its thread.
    ~CameraSampling();
    CameraSampling(const CameraSampling&) = delete;
    CameraSampling& operator=(const CameraSampling&) = delete;

    // Waits for the facts, at most `wait`, and gives them. Sampling still under way then is ended (its ExifTool runs
    // killed) and the facts read so far are given; an empty summary after a stop. The caller's thread only.
    CameraAttributionSummary take(std::chrono::milliseconds wait = kCameraFactsWait);
    // Waits for the facts, at most `wait`, and gives them when the sampling is done; nothing when it is still under
    // way, and it goes on (take_late gives the facts then). Where no thread runs, the facts are read here, as take
    // reads them. The caller's thread only.
    std::optional<CameraAttributionSummary> take_if_done(std::chrono::milliseconds wait = kCameraFactsWait);
    // After take_if_done gave nothing: unless the reading has ended since, it is stopped and the same files are read
    // again, from `copies` under `root` (camera_sample_candidates of the card's list, each at its copy, or at the
    // card's file by its full path where the drive holds no copy), on a thread started from the caller's at the
    // caller's priority. The caller's thread only.
    void read_again(std::filesystem::path root, std::vector<CandidateFile> copies);
    // After take_if_done gave nothing: waits for the facts until kLateCameraFactsWait after that wait ended, then gives
    // them as take does. The caller's thread only.
    CameraAttributionSummary take_late();
    // What the facts given last left unread; None before they are given, and after a stop of the run itself (its
    // cancel says why). The caller's thread only.
    CameraFactsGap gap() const { return gap_; }

private:
    bool stopped() const { return ending_.load() || (stop_ && stop_()); }
    // Starts the sampling thread; `yield` lowers its priority (and its ExifTool's) first. Without a thread, take()
    // reads the facts itself.
    void start(bool yield);
    // The reading itself, on the sampling thread or on the caller's, bounded by `stop` besides stopped().
    void sample(const std::function<bool()>& stop);

    std::filesystem::path source_;
    const std::vector<CandidateFile>* candidates_;
    std::vector<CandidateFile> copies_;  // read_again's list, which candidates_ then points at
    std::function<bool()> stop_;
    std::atomic<bool> ending_{false};
    std::optional<CameraAttributionSummary> summary_;  // the thread's until it is joined
    CameraFactsGap gap_ = CameraFactsGap::None;        // likewise
    std::mutex done_lock_;
    std::condition_variable done_changed_;
    bool done_ = false;                                      // under done_lock_: the sampling thread has set summary_
    std::chrono::steady_clock::time_point late_deadline_{};  // set when take_if_done gave nothing
    std::thread thread_;
};

}  // namespace quivane
