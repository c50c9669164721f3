// The receipt of one expanded run, drawn under its row: a note for a running run, a spinner while it loads, the
// error when it failed, or the counts, running total, failures, integrity issues, warnings and destinations of the
// loaded receipt, with "Export Report…" and the run's actions ("More actions"). Every text from the engine is
// shown as plain text.
#pragma once

#include "app/history/history_list_model.hpp"
#include "app/history/history_receipt_content.hpp"
#include "app/history/history_receipt_model.hpp"
#include "app/history/ui/history_row_view.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quivane::app {

// The run's warnings grouped by reason: a header with the reason's count, at most five messages, then "+N more".
class HistoryWarningsSection final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryWarningsSection(const std::vector<HistoryReceiptWarningGroup>& groups, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class HistoryReceiptView final : public QWidget {
    Q_OBJECT

public:
    // `reportExport` may be null (the report button is then disabled).
    HistoryReceiptView(const IngestRunRow& row, std::optional<QuivaneProject> project, HistoryReportDataLoader loader,
                       HistoryReportExport* reportExport, QWidget* parent = nullptr);

    // The run as the list has it now and its saved project: a run that ended or was renamed is drawn afresh, and
    // the report sheet starts from this project.
    void setRun(const IngestRunRow& row, std::optional<QuivaneProject> project);
    // Draws the state; the same state again changes nothing.
    void setState(const HistoryReceiptState& state, const HistoryRunningTotal& runningTotal);
    void setCallbacks(HistoryRunActionCallbacks callbacks) { callbacks_ = std::move(callbacks); }
    const IngestRunRow& row() const { return row_; }
    HistoryReceiptModel& reportModel() { return report_; }
    QPushButton* reportButton() const { return reportButton_; }
    QToolButton* moreActionsButton() const { return moreActions_; }
    // The "More actions" menu, filled afresh from the loaded receipt's destinations.
    std::unique_ptr<QMenu> makeMoreActionsMenu();
    // Every text shown, top to bottom (for tests).
    QStringList shownTexts() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void heightMayHaveChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void showReportAlert();
    void styleReportButton();

    IngestRunRow row_;
    HistoryReceiptModel report_;
    HistoryRunActionCallbacks callbacks_;
    std::optional<HistoryReceiptState> state_;
    HistoryRunningTotal runningTotal_;
    QVBoxLayout* layout_ = nullptr;
    QPushButton* reportButton_ = nullptr;
    QToolButton* moreActions_ = nullptr;
    QPointer<QMessageBox> alert_;
};

}  // namespace quivane::app
