// The card's camera facts (core/ingest/camera.hpp) read on a thread of their own while the run opens and copies.
// Nothing a copy needs waits for them: the card's folder, its catalog row and every copy's proof come from the card
// and the catalog, never from ExifTool. Nor do the copies wait for the processor behind ExifTool: the sampling thread
// and the ExifTool runs it starts yield it to them (platform/thread_priority.hpp). The run takes the facts once its
// copies are done, before it says the card is safe to remove (ExifTool reads the card), and records them then.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/ingest/camera.hpp"

namespace quivane {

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

    // Waits for the facts and gives them; an empty summary after a stop. The caller's thread only.
    CameraAttributionSummary take();

private:
    bool stopped() const { return ending_.load() || (stop_ && stop_()); }

    std::filesystem::path source_;
    const std::vector<CandidateFile>& candidates_;
    std::function<bool()> stop_;
    std::atomic<bool> ending_{false};
    std::optional<CameraAttributionSummary> summary_;  // the thread's until it is joined
    std::thread thread_;
};

}  // namespace quivane
