// The history list: a header (title, scope picker, search field, "Clear log") over a hairline and the content:
// a spinner while loading, the error text, the runs, or the empty state. The runs scroll in an area that builds
// only the rows in view (recycled as they scroll) and the receipt of the one expanded run, drawn under its row.
// The list is 760 × 300 and starts loading when first shown.
#pragma once

#include "app/history/history_list_model.hpp"
#include "app/history/ui/history_row_view.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace quivane::app {

class HistoryReceiptView;

// The scrolling runs of the list.
class HistoryRowsArea final : public QAbstractScrollArea {
    Q_OBJECT

public:
    HistoryRowsArea(HistoryListModel& model, HistoryReportExport* reportExport, QWidget* parent = nullptr);

    // Row views made so far (they are reused as the list scrolls).
    int builtRowCount() const { return static_cast<int>(pool_.size()); }
    // The row views in view, top to bottom.
    std::vector<HistoryRowView*> visibleRows() const;
    HistoryReceiptView* receipt() const { return receipt_; }
    // Scrolls so the filtered row at `index` is at the top.
    void scrollToRow(int index);
    // Lays the rows out again now (the model's signals do this as well).
    void relayout();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeVisible();
    void refreshRun(const QString& runId);
    void syncReceipt();
    HistoryRunActionCallbacks callbacksFor(const IngestRunRow& row);

    HistoryListModel& model_;
    HistoryReportExport* reportExport_ = nullptr;
    std::vector<HistoryRowView*> pool_;
    std::vector<int> offsets_;  // top of each filtered group, plus the total at the end
    int expandedIndex_ = -1;    // in the filtered rows; -1 when the expanded run is not shown
    HistoryReceiptView* receipt_ = nullptr;
};

// "Clear log": its colours follow only whether a clear runs, not why the button is disabled.
class HistoryClearLogButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit HistoryClearLogButton(QWidget* parent = nullptr);
    void setClearing(bool clearing);
    bool isClearing() const { return clearing_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool clearing_ = false;
};

class HistoryListView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 760;
    static constexpr int kHeight = 300;

    // The list's state lives in its own model, made here for this opening. `dataExport` and `reportExport` may be
    // null (those exports are then not offered). Everything given must outlive the view.
    HistoryListView(HistoryActions actions, platform::DefaultsStore& defaults,
                    const platform::DestinationBookmarks& bookmarks, HistoryDataExportStarter* dataExport,
                    HistoryReportExport* reportExport, QWidget* parent = nullptr);
    ~HistoryListView() override;

    HistoryListModel& model() { return *model_; }
    HistoryRowsArea* rowsArea() const { return rows_; }
    QLineEdit* searchField() const { return search_; }
    QPushButton* scopeButton(HistoryScope scope) const;
    HistoryClearLogButton* clearLogButton() const { return clear_; }
    QMessageBox* clearConfirmation() const { return confirmation_; }
    QMessageBox* dataExportAlert() const { return dataAlert_; }
    // Which content shows: "loading", "error", "rows" or "empty".
    QString contentState() const;
    QLabel* errorLabel() const { return error_; }
    QPushButton* setAsideButton() const { return setAside_; }
    QLabel* emptyHeadline() const { return emptyHeadline_; }
    QLabel* emptyHint() const { return emptyHint_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showHeader();
    void showContent();
    void showClearConfirmation();
    void showDataExportAlert();

    std::unique_ptr<HistoryListModel> model_;
    QPushButton* current_ = nullptr;
    QPushButton* all_ = nullptr;
    QLineEdit* search_ = nullptr;
    HistoryClearLogButton* clear_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* loading_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* setAside_ = nullptr;
    HistoryRowsArea* rows_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyHeadline_ = nullptr;
    QLabel* emptyHint_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    QPointer<QMessageBox> dataAlert_;
};

}  // namespace quivane::app
