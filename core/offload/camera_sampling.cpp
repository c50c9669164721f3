#include "core/offload/camera_sampling.hpp"

#include <system_error>

#include "core/platform/thread_priority.hpp"

namespace quivane {

CameraSampling::CameraSampling(std::filesystem::path source, const std::vector<CandidateFile>& candidates,
                               std::function<bool()> stop)
    : source_(std::move(source)), candidates_(candidates), stop_(std::move(stop)) {
    try {
        thread_ = std::thread([this] {
            // ExifTool is a Perl program whose start costs more processor time than reading a card's files: the
            // copies running beside it must not wait for the processor behind it. This thread and the ExifTool
            // runs it starts take only the time the copies leave, which on an idle processor is all of it.
            (void)platform::yield_processor_to_other_work();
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
