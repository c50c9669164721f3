// The exports the history starts but does not perform itself: the data export of one run (CSV or JSON) and the PDF
// report of one run with its sheet. The history list and the receipt hold them as interfaces, so they are tested
// with fakes and the exporters are installed by the application.
#pragma once

#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/report_data.hpp"
#include "app/history/history_actions.hpp"

#include <QMap>
#include <QString>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

namespace quivane::app {

enum class HistoryDataExportFormat { csv, json };

// The report loader of the history actions, handed to an export.
using HistoryReportDataLoader = std::function<void(const IngestRunRow&, HistoryCompletion<ReportData>)>;

// The end of one export: the written file's path, nothing when the user cancelled, or the error's description.
using HistoryExportOutcome = std::expected<std::optional<QString>, QString>;
using HistoryExportDone = std::function<void(HistoryExportOutcome)>;

// Exports one run's data; `done` runs once, on the main thread.
class HistoryDataExportStarter {
public:
    virtual ~HistoryDataExportStarter() = default;
    virtual void exportData(const IngestRunRow& row, HistoryDataExportFormat format, HistoryReportDataLoader loader,
                            HistoryExportDone done) = 0;
};

// What the report sheet starts from and what it hands back.
struct HistoryReportSheetValues {
    QString projectName;
    QString shootDay;
    QMap<QString, QString> projectInfo;
    bool operator==(const HistoryReportSheetValues&) const = default;
};

// The report of one run: the sheet that asks for its project name, shoot day and project information, and the
// export itself. Both call back once, on the main thread.
class HistoryReportExport {
public:
    virtual ~HistoryReportExport() = default;
    // Shows the sheet pre-filled with `values` (projectID: the matched project, if any). `onExport` gets the
    // values as edited; `onCancel` runs when the sheet is dismissed without exporting.
    virtual void presentSheet(const HistoryReportSheetValues& values, const std::optional<QUuid>& projectID,
                              bool isExporting, std::function<void(HistoryReportSheetValues)> onExport,
                              std::function<void()> onCancel) = 0;
    virtual void exportReport(const IngestRunRow& row, const QString& projectName, const QString& shootDay,
                              const QMap<QString, QString>& projectInfo, HistoryReportDataLoader loader,
                              HistoryExportDone done) = 0;
};

// A one-button alert (title and message shown as plain text).
struct HistoryAlert {
    QUuid id = QUuid::createUuid();
    QString title;
    QString message;
};

}  // namespace quivane::app
