// One past run in the history list: start time, camera and card with the status chip (and the "Verify" badge or
// the failure count), the count line, the destination folder when every destination is listed, size and
// duration, and the disclosure mark. The whole line is one button that expands or collapses the run's receipt;
// its context menu holds the run's actions. The row is painted, so a long list builds only the rows in view.
#pragma once

#include "app/bridge_client/replies.hpp"
#include "app/history/history_export_ports.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace quivane::app {

// What the actions menu calls. `canExportData` false leaves the data items disabled (no exporter installed).
struct HistoryRunActionCallbacks {
    std::function<void(const RunReceiptDestination&)> onVerify;
    std::function<void(HistoryDataExportFormat)> onExportData;
    bool canExportData = true;
};

// Fills `menu` with the run's actions: "Export Data…" ▸ "CSV…" / "JSON…" (disabled while the run runs), then the
// verify item: one item for one destination, a submenu of destination names for several, a disabled item when
// none is known, nothing at all for a verification run. Names are shown as they are ("&" is no shortcut).
void fillHistoryRunActionsMenu(QMenu& menu, const IngestRunRow& row,
                               const std::vector<RunReceiptDestination>* verificationDestinations,
                               const HistoryRunActionCallbacks& callbacks);

class HistoryRowView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 62;

    explicit HistoryRowView(QWidget* parent = nullptr);

    void setRun(const IngestRunRow& row, bool showsDestination, bool destinationMissing, bool isExpanded,
                std::optional<std::vector<RunReceiptDestination>> verificationDestinations);
    void setCallbacks(HistoryRunActionCallbacks callbacks) { callbacks_ = std::move(callbacks); }
    const IngestRunRow& row() const { return row_; }
    bool isExpanded() const { return expanded_; }

    // The texts as drawn, for tests and accessibility.
    QString titleText() const;
    // What stopped a failed run, or what a run ended during its safety backup left there ("Backup incomplete · 3 of
    // 10", once the run's drives are known).
    std::optional<QString> failureText() const;
    // The title line as drawn at the row's width: the card's name and the failure after the chip, each shortened as
    // it must be. The failure's counts are read whole: the card's name gives way first, then the failure's words.
    struct TitleLine {
        QString title;
        std::optional<QString> failure;
    };
    TitleLine shownTitleLine() const;
    // The count line at the row's width: whole, or in fewer words when the whole does not fit.
    QString countText() const;
    // The size on the right: the bytes the run wrote (historyBytesWritten).
    QString sizeText() const;
    // The context menu, filled afresh.
    std::unique_ptr<QMenu> makeContextMenu();

signals:
    void toggled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The failure with the length of its counts, at its end (a stopped run's shortfall, a backup's count) or at its
    // start (the files failed, before the one cause they failed for).
    struct Failure {
        QString text;
        qsizetype counts = 0;
        bool countsAtEnd = true;
    };
    std::optional<Failure> failure() const;

    IngestRunRow row_;
    bool showsDestination_ = false;
    bool destinationMissing_ = false;
    bool expanded_ = false;
    bool pressed_ = false;
    std::optional<std::vector<RunReceiptDestination>> destinations_;
    HistoryRunActionCallbacks callbacks_;
};

}  // namespace quivane::app
