/*
 * Exports one past run's report data to a file the user picks. exportData asks the loader for the
 * report. Once the report arrives, continueWith proposes a name, runs the modal save chooser,
 * builds JSON or CSV bytes, writes them through write_ and reveals the file. A QPointer is checked
 * after the asynchronous load and again after the chooser returns, because the exporter can be
 * destroyed during either wait.
 */
#include "app/history/history_data_export.hpp"

#include "app/base/localization.hpp"
#include "app/platform/atomic_file.hpp"

#include <QPointer>

namespace quivane::app {

namespace {

// Adapts platform::writeFileAtomically to WriteFile and keeps only the error's description, the
// text the user is shown.
std::expected<void, QString> writeAtomically(const QString& path, const QByteArray& bytes) {
    auto written = platform::writeFileAtomically(path, bytes);
    if (!written) return std::unexpected(written.error().description);
    return {};
}

}  // namespace

platform::SaveChoice historyDataExportSaveChoice(HistoryDataExportFormat format, const QString& proposedName) {
    platform::SaveChoice choice;
    choice.title = localizedText("Export Quivane Data");
    choice.message = localizedText("Choose where to save the exported data.");
    choice.fileNameLabel = localizedText("File name:");
    choice.buttonText = localizedText("Export");
    choice.proposedName = proposedName;
    choice.fileTypeName = format == HistoryDataExportFormat::json ? localizedText("JSON document")
                                                                  : localizedText("Comma-separated values");
    choice.suffix = historyDataExportExtension(format);
    choice.canCreateFolders = true;
    return choice;
}

HistoryDataExport::HistoryDataExport(platform::SaveChooser& chooser, platform::FileReveal& reveal, QString appVersion,
                                     WriteFile write, QObject* parent)
    : QObject(parent),
      chooser_(chooser),
      reveal_(reveal),
      appVersion_(std::move(appVersion)),
      write_(write ? std::move(write) : WriteFile(writeAtomically)),
      timeZone_([] { return QTimeZone::systemTimeZone(); }),
      now_([] { return QDateTime::currentDateTimeUtc(); }) {}

void HistoryDataExport::exportData(const IngestRunRow& row, HistoryDataExportFormat format,
                                   HistoryReportDataLoader loader, HistoryExportDone done) {
    // With no loader, `done` gets the error at once, before this call returns, and nothing is
    // loaded.
    if (!loader) return done(std::unexpected(localizedText("Bridge is not ready")));
    // The row is captured by value because the loader completes later, possibly after the caller's
    // row is gone.
    loader(row, [self = QPointer<HistoryDataExport>(this), row, format,
                 done = std::move(done)](BridgeResult<ReportData> loaded) {
        // An exporter gone with its panel shows nothing more.
        if (!self) return;
        // A bridge error ends the export with its description; the chooser is never shown.
        if (!loaded) return done(std::unexpected(QString::fromStdString(loaded.error().description())));
        self->continueWith(row, format, *loaded, done);
    });
}

void HistoryDataExport::continueWith(const IngestRunRow& row, HistoryDataExportFormat format, const ReportData& report,
                                     const HistoryExportDone& done) {
    // The zone is read once, so the proposed name's day and the CSV's runDate always agree.
    const QTimeZone zone = timeZone_();
    const QString proposed = history_export::defaultFilename(row, report, format, zone);
    const QPointer<HistoryDataExport> self(this);
    const std::optional<QString> chosen = chooser_.chooseSaveFile(historyDataExportSaveChoice(format, proposed));
    // The chooser is modal: the application may have closed the panel, and with it this exporter, meanwhile.
    if (!self) return;
    // A cancelled chooser gives `done` an empty optional; nothing is built, written or revealed.
    if (!chosen) return done(std::optional<QString>());
    const QString path = *chosen;

    QByteArray bytes;
    if (format == HistoryDataExportFormat::json) {
        auto built = history_export::json(report, now_(), appVersion_);
        if (!built) return done(std::unexpected(built.error()));
        bytes = std::move(*built);
    } else {
        const std::string text = history_export::csv(report, row, zone);
        bytes = QByteArray(text.data(), qsizetype(text.size()));
    }
    // A failed write ends with the writer's message and skips the reveal, so only a written file
    // is ever shown.
    if (auto written = write_(path, bytes); !written) return done(std::unexpected(written.error()));
    reveal_.reveal(path);
    done(std::optional<QString>(path));
}

}  // namespace quivane::app
