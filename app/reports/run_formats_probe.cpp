#include "app/reports/run_formats_probe.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/base/thread_handoff.hpp"
#include "app/reports/exiftool_runner.hpp"

namespace quivane::app::ReportRunFormatsProbe {

ReportRunFormats probeSynchronously(const ReportData& report, const ReportVideoFormatProbe::Tools& tools) {
    const std::span<const ReportData> reports(&report, 1);
    const ReportAudioFormatProbe::ExiftoolBatch sounds = ReportAudioFormatProbe::exiftoolBatch(reports);

    // The video probe decides whether its clips need ExifTool and starts their MediaInfo reads before it runs the
    // batch; the sound files ride along in that batch. Set once the batch has run: the sound files' part of its output,
    // or nothing when it failed.
    std::optional<std::optional<std::string>> soundOutput;
    ReportVideoFormatProbe::Tools videoTools = tools;
    videoTools.runner = [&](const ReportExiftoolInvocation& invocation, const std::vector<std::string>& paths,
                            const std::vector<std::string>& arguments,
                            const ExiftoolRunLimits& limits) -> std::expected<std::string, ExiftoolFailure> {
        if (sounds.paths.empty()) return runExiftoolBatch(invocation, paths, arguments, limits);
        auto outputs = runExiftoolCommands(
            invocation, {{arguments, paths}, {ReportAudioFormatProbe::exiftoolArguments(), sounds.paths}}, limits);
        if (!outputs) {
            soundOutput.emplace(std::nullopt);
            return std::unexpected(outputs.error());
        }
        soundOutput.emplace(std::move((*outputs)[1]));
        return std::move((*outputs)[0]);
    };

    ReportRunFormats formats;
    formats.video = ReportVideoFormatProbe::probeFormatsSynchronously(report, false, false, videoTools);
    // No clip went to ExifTool: the sound files' batch runs alone, as the audio probe runs it.
    if (!soundOutput && !sounds.paths.empty()) {
        soundOutput.emplace(std::nullopt);
        if (const auto invocation = resolveExiftoolInvocation(tools.locations)) {
            *soundOutput =
                runExiftool(*invocation, sounds.paths, ReportAudioFormatProbe::exiftoolArguments(), tools.limits);
        }
    }
    auto summaries = ReportAudioFormatProbe::summariesFrom(reports, sounds, soundOutput.value_or(std::nullopt));
    const auto found = summaries.find(report.run.id);
    formats.audio =
        found != summaries.end() ? std::move(found->second) : ReportAudioFormatProbe::groupedSummary(report.files, {});
    return formats;
}

void probe(std::shared_ptr<const ReportData> report, QObject* context, std::function<void(ReportRunFormats)> done,
           ReportVideoFormatProbe::Tools tools) {
    runOffMainThread(
        context, [report = std::move(report), tools = std::move(tools)] { return probeSynchronously(*report, tools); },
        std::move(done));
}

}  // namespace quivane::app::ReportRunFormatsProbe
