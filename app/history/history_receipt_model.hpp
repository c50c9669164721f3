// The report export of one open receipt: the sheet's values, whether the sheet is shown, whether an export runs
// (the button is disabled meanwhile) and the failure alert. A receipt is made afresh whenever its run is expanded,
// so these start over each time; an export already started runs to its end. The list hands the receipt the run and
// its project again at every refresh, so the sheet never starts from a project as it was before a rename or a save.
#pragma once

#include "app/history/history_export_ports.hpp"
#include "app/projects/project.hpp"

#include <QObject>

#include <optional>

namespace quivane::app {

class HistoryReceiptModel final : public QObject {
    Q_OBJECT

public:
    // `reportExport` may be null (no report export installed: the report button stays disabled); it must outlive
    // the model. `project` is the saved project the run's destination belongs to, if any.
    HistoryReceiptModel(IngestRunRow row, std::optional<QuivaneProject> project, HistoryReportDataLoader loader,
                        HistoryReportExport* reportExport, QObject* parent = nullptr);

    const IngestRunRow& row() const { return row_; }
    const std::optional<QuivaneProject>& project() const { return project_; }
    // The run and its saved project as they are now; the next sheet starts from them (an export already started
    // keeps what it was given).
    void setRun(IngestRunRow row, std::optional<QuivaneProject> project);
    const HistoryReportSheetValues& sheetValues() const { return values_; }
    bool reportSheetPresented() const { return sheetPresented_; }
    bool reportExportInProgress() const { return exportInProgress_; }
    bool canExportReport() const { return reportExport_ != nullptr && !exportInProgress_; }
    const std::optional<HistoryAlert>& reportAlert() const { return alert_; }

    // "Export Report…": the sheet pre-filled from the project (name and information; the shoot day empty).
    void openReportSheet();
    // The sheet was dismissed.
    void cancelReportSheet();
    // The sheet's "Export" with its values: the sheet goes, the export starts.
    void beginReportExport(const HistoryReportSheetValues& values);
    void dismissReportAlert();

signals:
    void changed();

private:
    IngestRunRow row_;
    std::optional<QuivaneProject> project_;
    HistoryReportDataLoader loader_;
    HistoryReportExport* reportExport_ = nullptr;
    HistoryReportSheetValues values_;
    bool sheetPresented_ = false;
    bool exportInProgress_ = false;
    std::optional<HistoryAlert> alert_;
};

}  // namespace quivane::app
