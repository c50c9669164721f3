#include "core/offload/camera_sampling.hpp"

#include <system_error>

namespace quivane {

CameraSampling::CameraSampling(std::filesystem::path source, const std::vector<CandidateFile>& candidates,
                               std::function<bool()> stop)
    : source_(std::move(source)), candidates_(candidates), stop_(std::move(stop)) {
    try {
        thread_ = std::thread([this] {
            summary_ = sample_camera_attribution_for_card(source_, candidates_, kExifToolTimeout,
                                                          [this] { return stopped(); });
        });
    } catch (const std::system_error&) {
        // No thread: take() reads the facts itself.
    }
}

CameraSampling::~CameraSampling() {
    ending_.store(true);
    if (thread_.joinable()) thread_.join();
}

CameraAttributionSummary CameraSampling::take() {
    if (thread_.joinable()) thread_.join();
    if (!summary_) {
        summary_ =
            sample_camera_attribution_for_card(source_, candidates_, kExifToolTimeout, [this] { return stopped(); });
    }
    return *summary_;
}

}  // namespace quivane
