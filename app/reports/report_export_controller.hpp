// The PDF report of one past run, and of a whole saved project, written where the user chooses and then shown in
// the file manager.
//
// One run: its report data is loaded, a name proposed ("Quivane Report <labels> <yyyy-MM-dd>.pdf") and the place
// asked for; only then are the branding read and the video and audio probes run together off the main thread (one
// ExifTool batch serves both), and the pages drawn and written on a pool thread once they have answered. A project:
// every run's report data is assembled on a worker (runs the catalog no longer holds are counted), the place asked for
// ("Quivane_Project_Report_<name>_<yyyy-MM-dd>.pdf"), the audio probe run over all runs, and the summary and day pages
// drawn and written on a pool thread. The file is revealed and `done` called back on the main thread.
//
// The PDF is written into a temporary file in the chosen folder and takes the chosen name only when the whole
// document was written: a failed export never leaves a partial file, and a file already at the target stays as it
// was. A temporary file that cannot be made is "Could not create the PDF context."; a failed write or rename is
// "Could not write the PDF file.". Nothing is revealed after a failure.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_client/bridge_client.hpp"
#include "app/history/history_export_ports.hpp"
#include "app/platform/atomic_file.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/platform/file_reveal.hpp"
#include "app/platform/save_chooser.hpp"
#include "app/projects/project.hpp"
#include "app/reports/audio_format_probe.hpp"
#include "app/reports/project_report_assembly.hpp"
#include "app/reports/report_branding.hpp"
#include "app/reports/report_media_metadata.hpp"
#include "app/reports/report_pdf_canvas.hpp"
#include "app/reports/run_formats_probe.hpp"
#include "app/reports/video_format_probe.hpp"

namespace quivane::app {

namespace report_export {

// A file-name part: "/", ":", line breaks and control and format characters (a zero-width space among them) are
// dropped, not replaced; white space is trimmed from both ends; nothing left gives "Card".
QString safeFilenameComponent(const QString& text);

// "Quivane Report <project> <shoot day> <camera> <card> <yyyy-MM-dd>.pdf": blank labels left out (the card label is
// always there), the run's start date in `zone`.
QString defaultReportFilename(const IngestRunRow& row, const ReportData& report, const QString& projectName,
                              const QString& shootDay, const QTimeZone& zone);

// "Quivane_Project_Report_<name>_<yyyy-MM-dd>.pdf", dated `date` in `zone`.
QString defaultProjectReportFilename(const QString& projectName, const QDateTime& date, const QTimeZone& zone);

// The save choosers' questions: PDF only, folders may be made.
platform::SaveChoice reportSaveChoice(const QString& proposedName);
platform::SaveChoice projectReportSaveChoice(const QString& proposedName);

// The branding of one run's report: the stored company name and logo, and the sheet's five values (by their
// settings keys), each normalised. The project information kept in the settings is not used.
ReportBranding singleRunBranding(const std::optional<ReportBranding>& stored,
                                 const QMap<QString, QString>& projectInfo);
// A saved project's five values, normalised.
ReportProjectInfo projectReportInfo(const QMap<QString, QString>& projectInfo);

// The files table's facts: the report's own (fileMetadata with no ExifTool facts and no sidecar codec), then the
// video probe's entries, then the audio probe's, a later entry replacing an earlier one whole.
std::map<std::string, ReportFileMediaMetadata> mergedFileMetadata(const ReportData& report,
                                                                  const std::optional<ReportVideoFormatSummary>& video,
                                                                  const std::optional<ReportAudioFormatSummary>& audio);

// "Could not write the PDF file."
QString writeFailedText();

// Makes the temporary file for a target path; tests hand in one that fails.
using SaveFileOpener = std::function<std::unique_ptr<platform::AtomicFileWriter>(const QString& path)>;

// Writes a new PDF at `path`: `draw` puts the pages on the canvas; the file takes its name only once every byte
// was written. Errors as in the header comment.
std::expected<void, QString> writeReportPDF(const QString& path, const std::function<void(ReportPDFCanvas&)>& draw,
                                            const SaveFileOpener& openTarget = {});

}  // namespace report_export

// The pieces an export works with. The real ones come from ReportExportServices::real; tests replace any of them.
struct ReportExportServices {
    platform::SaveChooser* chooser = nullptr;
    platform::FileReveal* reveal = nullptr;
    // The branding kept in the settings and the application's folder.
    std::function<std::optional<ReportBranding>()> storedBranding;
    // The run's video and sound formats (ReportRunFormatsProbe): off the main thread, calling back on it unless
    // `context` is gone. It reads the one report the pages are drawn from: copying a run of many files would hold the
    // main thread.
    std::function<void(std::shared_ptr<const ReportData>, QObject* context, std::function<void(ReportRunFormats)>)>
        runFormatsProbe;
    // A project's sound formats, by run id.
    std::function<void(std::vector<ReportData>, QObject* context,
                       std::function<void(std::map<std::string, ReportAudioFormatSummary>)>)>
        projectAudioProbe;
    // The report data of a project's runs, on a worker.
    std::function<void(std::vector<std::string> runIDs, QObject* context,
                       std::function<void(BridgeResult<ProjectReportAssembly>)>)>
        assembleProject;
    std::function<QTimeZone()> timeZone;
    std::function<QDateTime()> now;
    report_export::SaveFileOpener openTarget;

    // The application's: ExifTool, MediaInfo and the bridge as installed, the system time zone and clock, the
    // branding from `defaults`, and project assemblies through applicationBridgeFactory(defaults). `defaults`,
    // `chooser` and `reveal` must outlive every export.
    static ReportExportServices real(platform::SaveChooser& chooser, platform::FileReveal& reveal,
                                     platform::DefaultsStore& defaults);
};

class ReportExportController : public QObject {
    Q_OBJECT
public:
    explicit ReportExportController(ReportExportServices services, QObject* parent = nullptr);

    // One run's report. `done` runs once on the main thread: the written file's path, nothing when the user
    // cancelled, or the error's text (the loader's error as it came). Nothing more happens once this controller
    // is gone.
    void exportReport(const IngestRunRow& row, const QString& projectName, const QString& shootDay,
                      const QMap<QString, QString>& projectInfo, const HistoryReportDataLoader& loader,
                      HistoryExportDone done);

    // A saved project's report, as above; the assembly's error ends it before anything is asked.
    void exportProjectReport(const QuivaneProject& project, HistoryExportDone done);

private:
    // Draws and writes the pages on a pool thread, then reveals the file and calls `done` on the main thread.
    void writeRunReport(const QString& path, std::shared_ptr<const ReportData> report, const IngestRunRow& row,
                        const QString& projectName, const QString& shootDay, const ReportBranding& branding,
                        ReportVideoFormats video, ReportAudioFormatSummary audio, const HistoryExportDone& done);

    ReportExportServices services_;
};

}  // namespace quivane::app
