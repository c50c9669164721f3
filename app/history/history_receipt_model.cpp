/*
 * Drives the report export of one receipt. openReportSheet fills the sheet's values from the
 * current project and hands them to the export port, whose two callbacks lead to beginReportExport
 * or cancelReportSheet. beginReportExport starts the export, and its completion clears
 * exportInProgress_ and may set the alert. Each state change emits changed() so the view rereads
 * the accessors. The callbacks hold a QPointer, so a model destroyed before they fire is left
 * untouched.
 */
#include "app/history/history_receipt_model.hpp"

#include "app/base/localization.hpp"

#include <QPointer>

namespace quivane::app {

HistoryReceiptModel::HistoryReceiptModel(IngestRunRow row, std::optional<QuivaneProject> project,
                                         HistoryReportDataLoader loader, HistoryReportExport* reportExport,
                                         QObject* parent)
    : QObject(parent),
      row_(std::move(row)),
      project_(std::move(project)),
      loader_(std::move(loader)),
      reportExport_(reportExport) {}

void HistoryReceiptModel::setRun(IngestRunRow row, std::optional<QuivaneProject> project) {
    row_ = std::move(row);
    project_ = std::move(project);
}

void HistoryReceiptModel::openReportSheet() {
    // A null port or an export in progress opens nothing, as the disabled button shows.
    if (!canExportReport()) return;
    values_.projectName = project_ ? project_->name : QString();
    values_.projectInfo = project_ ? project_->projectInfo : QMap<QString, QString>();
    // Only the name and information come from the project; the shoot day always starts empty.
    values_.shootDay.clear();
    sheetPresented_ = true;
    emit changed();
    QPointer<HistoryReceiptModel> self(this);
    reportExport_->presentSheet(
        values_, project_ ? std::optional<QUuid>(project_->id) : std::nullopt, exportInProgress_,
        [self](HistoryReportSheetValues values) {
            if (self != nullptr) self->beginReportExport(values);
        },
        [self] {
            if (self != nullptr) self->cancelReportSheet();
        });
}

void HistoryReceiptModel::cancelReportSheet() {
    if (!sheetPresented_) return;
    sheetPresented_ = false;
    emit changed();
}

void HistoryReceiptModel::beginReportExport(const HistoryReportSheetValues& values) {
    // Guards a direct call without a port, since canExportReport is not checked here.
    if (reportExport_ == nullptr) return;
    values_ = values;
    sheetPresented_ = false;
    exportInProgress_ = true;
    emit changed();
    QPointer<HistoryReceiptModel> self(this);
    reportExport_->exportReport(
        row_, values.projectName, values.shootDay, values.projectInfo, loader_, [self](HistoryExportOutcome outcome) {
            if (self == nullptr) return;
            // A failed outcome leaves an alert with a fresh id; a success changes only the flag
            // below.
            if (!outcome) {
                self->alert_ = HistoryAlert{QUuid::createUuid(), localizedText("Report export failed"),
                                            localizedFormat("Could not export the report: %1$@", {outcome.error()})};
            }
            self->exportInProgress_ = false;
            emit self->changed();
        });
}

void HistoryReceiptModel::dismissReportAlert() {
    if (!alert_) return;
    alert_.reset();
    emit changed();
}

}  // namespace quivane::app
