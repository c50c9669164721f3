// The small form shown before one run's PDF report is exported: an optional project name and shoot day and the five
// project-information values the report prints, with Cancel and Export; and the history's report export built on
// it, which saves the edited information back into the run's project and then runs the export.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <array>
#include <functional>
#include <optional>

#include "app/history/history_export_ports.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/reports/report_export_controller.hpp"

namespace quivane::app {

class ReportExportSheet final : public QDialog {
    Q_OBJECT
public:
    explicit ReportExportSheet(const HistoryReportSheetValues& values, bool isExporting, QWidget* parent = nullptr);

    // The values as edited; every one of the five keys is present (a cleared field holds the empty text).
    HistoryReportSheetValues values() const;
    // While an export runs every field and both buttons are disabled and Export reads "Exporting...".
    void setExporting(bool exporting);

    QLineEdit* projectNameField() const { return projectName_; }
    QLineEdit* shootDayField() const { return shootDay_; }
    QLineEdit* infoField(int index) const { return info_[static_cast<std::size_t>(index)]; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* exportButton() const { return export_; }

    void done(int result) override;

signals:
    // Sent once, as Cancel or Export is pressed or the sheet is closed, before it goes.
    void closing(bool exportRequested, const HistoryReportSheetValues& values);

private:
    QLineEdit* projectName_ = nullptr;
    QLineEdit* shootDay_ = nullptr;
    std::array<QLineEdit*, 5> info_{};
    QPushButton* cancel_ = nullptr;
    QPushButton* export_ = nullptr;
    QMap<QString, QString> startInfo_;
    bool closed_ = false;
};

// The history's report export: the sheet, the save-back of its project information, and the controller's export.
class ReportExportFlow final : public QObject, public HistoryReportExport {
    Q_OBJECT
public:
    // `parentWindow` gives the window the sheet and alerts open over (the active window when not given). Without
    // a project model (setProjects) nothing is saved back.
    ReportExportFlow(ReportExportController& controller, platform::DefaultsStore& defaults,
                     std::function<QWidget*()> parentWindow = {}, QObject* parent = nullptr);
    void setProjects(ProjectSelectionModel* projects) { projects_ = projects; }

    // With no project the sheet starts from the five settings; with a listed one, from its saved name and
    // information (whatever `values` held for them). As the sheet goes its information is saved into the
    // project; a failed save shows "Project could not be saved" and the export still runs with the typed values.
    void presentSheet(const HistoryReportSheetValues& values, const std::optional<QUuid>& projectID, bool isExporting,
                      std::function<void(HistoryReportSheetValues)> onExport, std::function<void()> onCancel) override;
    void exportReport(const IngestRunRow& row, const QString& projectName, const QString& shootDay,
                      const QMap<QString, QString>& projectInfo, HistoryReportDataLoader loader,
                      HistoryExportDone done) override;

    ReportExportSheet* sheet() const { return sheet_; }
    QMessageBox* alert() const { return alert_; }

private:
    // The alert over `over` (a window that stays open; none: a window of its own).
    void showAlert(const QString& title, const QString& message, QWidget* over);

    ReportExportController& controller_;
    ProjectSelectionModel* projects_ = nullptr;
    platform::DefaultsStore& defaults_;
    std::function<QWidget*()> parentWindow_;
    QPointer<ReportExportSheet> sheet_;
    QPointer<QMessageBox> alert_;
};

}  // namespace quivane::app
