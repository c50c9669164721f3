#include "core/offload/camera_sampling.hpp"

#include <algorithm>
#include <system_error>

#include "core/platform/thread_priority.hpp"

namespace quivane {

CameraSampling::CameraSampling(std::filesystem::path source, const std::vector<CandidateFile>& candidates,
                               std::function<bool()> stop)
    : source_(std::move(source)), candidates_(&candidates), stop_(std::move(stop)) {
    start(true);
}

void CameraSampling::start(bool yield) {
    try {
        thread_ = std::thread([this, yield] {
            // ExifTool is a Perl program whose start costs more processor time than reading a card's files: the
            // copies running beside it must not wait for the processor behind it. This thread and the ExifTool
            // runs it starts take only the time the copies leave, which on an idle processor is all of it.
            if (yield) (void)platform::yield_processor_to_other_work();
            sample({});
            const std::lock_guard<std::mutex> held(done_lock_);
            done_ = true;
            done_changed_.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread: take() reads the facts itself.
    }
}

CameraSampling::~CameraSampling() {
    ending_.store(true);
    if (thread_.joinable()) thread_.join();
}

void CameraSampling::sample(const std::function<bool()>& stop) {
    CameraFactsGap gap = CameraFactsGap::None;
    summary_ = sample_camera_attribution_for_card(
        source_, *candidates_, kExifToolTimeout, [&] { return stopped() || (stop && stop()); }, &gap);
    // A run stopped by its own cancel says why itself: the facts it left unread are no news.
    gap_ = stop_ && stop_() ? CameraFactsGap::None : gap;
}

CameraAttributionSummary CameraSampling::take(std::chrono::milliseconds wait) {
    if (thread_.joinable()) {
        {
            std::unique_lock<std::mutex> held(done_lock_);
            done_changed_.wait_for(held, wait, [this] { return done_; });
        }
        // Not done by now: its ExifTool is stopped and what it answered so far is kept.
        ending_.store(true);
        thread_.join();
    }
    if (!summary_) {
        // Read here, with the same bound.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        sample([deadline] { return std::chrono::steady_clock::now() >= deadline; });
    }
    return *summary_;
}

std::optional<CameraAttributionSummary> CameraSampling::take_if_done(std::chrono::milliseconds wait) {
    if (!thread_.joinable()) return take(wait);
    {
        std::unique_lock<std::mutex> held(done_lock_);
        if (!done_changed_.wait_for(held, wait, [this] { return done_; })) {
            late_deadline_ = std::chrono::steady_clock::now() + kLateCameraFactsWait;
            return std::nullopt;
        }
    }
    thread_.join();
    return summary_;
}

void CameraSampling::read_again(std::filesystem::path root, std::vector<CandidateFile> copies) {
    {
        const std::lock_guard<std::mutex> held(done_lock_);
        if (done_) return;  // it answered meanwhile: take_late gives that
    }
    ending_.store(true);
    if (thread_.joinable()) thread_.join();
    ending_.store(false);
    if (summary_ && gap_ == CameraFactsGap::None) return;  // it answered as it was stopped
    done_ = false;
    summary_.reset();
    gap_ = CameraFactsGap::None;
    source_ = std::move(root);
    copies_ = std::move(copies);
    candidates_ = &copies_;
    start(false);
}

CameraAttributionSummary CameraSampling::take_late() {
    const auto left = late_deadline_ - std::chrono::steady_clock::now();
    return take(std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left)));
}

}  // namespace quivane
