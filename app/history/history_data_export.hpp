// The data export of one past run, from the history list's "Export Data…" ▸ "CSV…" / "JSON…": load the run's
// report data, propose "Quivane_<camera>_<card>_<yyyy-MM-dd>.<csv|json>", ask where to save it, write the file in
// one step (a temporary file renamed over the target) and show it in the file manager.
//
// HistoryDataExport is the HistoryDataExportStarter the history list model is given (history_export_ports.hpp):
//
//     platform::QtSaveChooser chooser(panelWindow);
//     platform::DesktopFileReveal reveal;
//     HistoryDataExport dataExport(chooser, reveal, QStringLiteral(QUIVANE_VERSION));
//     HistoryListModel list(actions, defaults, bookmarks, &dataExport, ...);
//
// and the list calls dataExport.exportData(row, format, actions.loadReportData, done) for a row's menu item. `done`
// runs once on the main thread (unless the exporter is destroyed before the report data has loaded): with the
// written file's path, nothing when the user cancelled (nothing written, nothing shown), or the failure's
// description (the report could not be loaded, is no JSON object, or could not be written; then no file changed
// and nothing is shown).
#pragma once

#include "app/history/history_data_export_builder.hpp"
#include "app/history/history_export_ports.hpp"
#include "app/platform/file_reveal.hpp"
#include "app/platform/save_chooser.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <expected>
#include <functional>

namespace quivane::app {

// The save chooser's settings for a format and a proposed name (texts localised).
platform::SaveChoice historyDataExportSaveChoice(HistoryDataExportFormat format, const QString& proposedName);

class HistoryDataExport final : public QObject, public HistoryDataExportStarter {
    Q_OBJECT
public:
    // Writes the bytes to the path in one step; the error is the description for the user. The default is
    // platform::writeFileAtomically.
    using WriteFile = std::function<std::expected<void, QString>(const QString& path, const QByteArray& bytes)>;

    // `chooser` and `reveal` must outlive the exporter. `appVersion` is the build's version ("Unknown" when blank).
    HistoryDataExport(platform::SaveChooser& chooser, platform::FileReveal& reveal, QString appVersion,
                      WriteFile write = {}, QObject* parent = nullptr);

    // The time zone of the proposed name's day and the CSV's runDate (the system's by default), and the clock of
    // the JSON's exportedAt (the current time by default).
    void setTimeZone(std::function<QTimeZone()> timeZone) { timeZone_ = std::move(timeZone); }
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    // Main thread.
    void exportData(const IngestRunRow& row, HistoryDataExportFormat format, HistoryReportDataLoader loader,
                    HistoryExportDone done) override;

private:
    void continueWith(const IngestRunRow& row, HistoryDataExportFormat format, const ReportData& report,
                      const HistoryExportDone& done);

    platform::SaveChooser& chooser_;
    platform::FileReveal& reveal_;
    QString appVersion_;
    WriteFile write_;
    std::function<QTimeZone()> timeZone_;
    std::function<QDateTime()> now_;
};

}  // namespace quivane::app
