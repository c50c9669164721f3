// The video and sound formats of one run's report, found together: the video probe (the clips whose camera metadata
// is incomplete) and the audio probe (the sound files) read different files with arguments of their own, but in one
// ExifTool batch shared between them (runExiftoolCommands), so a report starts one set of ExifTool processes rather
// than a set for each probe. Each answer is the one its probe gives alone: the same rows and facts, and when the
// shared batch fails, the same fallback as when its own batch fails (the video probe's reason; sound rows without
// format fields). When only one of them has files for ExifTool, that one's batch runs alone.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "app/bridge_client/report_data.hpp"
#include "app/reports/audio_format_probe.hpp"
#include "app/reports/video_format_probe.hpp"

namespace quivane::app {

struct ReportRunFormats {
    // ReportVideoFormatProbe::probeFormatsSynchronously(report, false, false)'s answer.
    ReportVideoFormats video;
    // ReportAudioFormatProbe's summary of the report.
    ReportAudioFormatSummary audio;
    bool operator==(const ReportRunFormats&) const = default;
};

namespace ReportRunFormatsProbe {

// Blocks while ExifTool runs. `tools` are the video probe's and give the audio probe its ExifTool and limits too;
// their runner is not used (the shared batch is runExiftoolCommands, a batch alone runExiftoolBatch).
ReportRunFormats probeSynchronously(const ReportData& report,
                                    const ReportVideoFormatProbe::Tools& tools = ReportVideoFormatProbe::Tools::real());

// The same on a pooled thread; `done` is called on the main thread, unless `context` has gone by then.
void probe(std::shared_ptr<const ReportData> report, QObject* context, std::function<void(ReportRunFormats)> done,
           ReportVideoFormatProbe::Tools tools = ReportVideoFormatProbe::Tools::real());

}  // namespace ReportRunFormatsProbe

}  // namespace quivane::app
