/*
 * Paints one past run as a fixed-height row and builds the run's actions menu. setRun stores the
 * row and its flags, names the widget for accessibility and asks for a repaint; all layout is
 * worked out again at paint time from the width constants below. paintEvent draws the columns left
 * to right, getting the shortened texts from shownTitleLine, countText and sizeText, which rely on
 * failure() for the failure text and the length of its counts. The tooltip is set during painting
 * from whichever texts were shortened. A left click released inside the row emits toggled, and a
 * right click builds a fresh menu from the stored callbacks through fillHistoryRunActionsMenu.
 */
#include "app/history/ui/history_row_view.hpp"

#include "app/history/history_format.hpp"
#include "app/history/history_receipt_content.hpp"
#include "app/history/ui/history_status_views.hpp"
#include "app/base/display_format.hpp"
#include "app/history/run_display.hpp"
#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/base/ui/symbols.hpp"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace quivane::app {

namespace {

// A name as a menu item shows it: "&" would otherwise mark a shortcut.
QString menuText(const std::string& text) {
    // Every "&" is doubled, so "A&B" becomes "A&&B" and the menu shows "A&B".
    return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Horizontal layout in pixels, shared by paintEvent, historyMainX and historyMainWidth: left and
// right padding, the gap between columns, the start-time column, the right-aligned size column and
// the chevron.
constexpr int kPadding = 16;
constexpr int kSpacing = 14;
constexpr int kTimeWidth = 118;
constexpr int kSizeWidth = 78;
constexpr int kChevronWidth = 12;

}  // namespace

// Each action's lambda captures its own copy of a callback and uses the menu as the connection's
// context, so its connection ends when the menu is destroyed, and an empty callback makes the
// action do nothing.
void fillHistoryRunActionsMenu(QMenu& menu, const IngestRunRow& row,
                               const std::vector<RunReceiptDestination>* verificationDestinations,
                               const HistoryRunActionCallbacks& callbacks) {
    QMenu* data = menu.addMenu(localizedText("Export Data…"));
    const bool running = row.status == "running";
    // The parent menu shows the submenu through its menuAction, so that action is disabled as well
    // as the submenu itself.
    data->setEnabled(!running && callbacks.canExportData);
    data->menuAction()->setEnabled(!running && callbacks.canExportData);
    const auto onExport = callbacks.onExportData;
    QObject::connect(data->addAction(localizedText("CSV…")), &QAction::triggered, &menu, [onExport] {
        if (onExport) onExport(HistoryDataExportFormat::csv);
    });
    QObject::connect(data->addAction(localizedText("JSON…")), &QAction::triggered, &menu, [onExport] {
        if (onExport) onExport(HistoryDataExportFormat::json);
    });

    // The choice decides between three forms: a single item, a submenu with one item per
    // destination, or a disabled placeholder.
    const HistoryVerifyDestinationChoice choice = historyVerifyDestinationChoice(row, verificationDestinations);
    const auto onVerify = callbacks.onVerify;
    switch (choice.kind) {
        case HistoryVerifyDestinationChoice::Kind::direct: {
            QAction* item = menu.addAction(localizedText("Verify destination…"));
            // The chosen destination is captured by value, so the lambda does not refer back into
            // the choice once this function returns.
            QObject::connect(item, &QAction::triggered, &menu, [onVerify, d = choice.destinations.front()] {
                if (onVerify) onVerify(d);
            });
            break;
        }
        case HistoryVerifyDestinationChoice::Kind::submenu: {
            QMenu* sub = menu.addMenu(localizedText("Verify destination…"));
            for (const RunReceiptDestination& destination : choice.destinations) {
                QAction* item = sub->addAction(menuText(destination.displayName));
                // Each submenu item also carries its destination's id as its action data.
                item->setData(QString::fromStdString(destination.destinationId));
                QObject::connect(item, &QAction::triggered, &menu, [onVerify, destination] {
                    if (onVerify) onVerify(destination);
                });
            }
            break;
        }
        case HistoryVerifyDestinationChoice::Kind::unavailable:
            // A verification run gets no verify item at all, not even a disabled one.
            if (row.kind != "verify") menu.addAction(localizedText("Verify destination…"))->setEnabled(false);
            break;
    }
}

// WA_OpaquePaintEvent tells Qt not to clear the background before painting; paintEvent keeps to
// this by filling the whole rect first.
HistoryRowView::HistoryRowView(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
}

// Nothing derived is cached: every text and width is recomputed at paint time from these fields. A
// nullopt for verificationDestinations means the run's drives are not known yet.
void HistoryRowView::setRun(const IngestRunRow& row, bool showsDestination, bool destinationMissing, bool isExpanded,
                            std::optional<std::vector<RunReceiptDestination>> verificationDestinations) {
    row_ = row;
    showsDestination_ = showsDestination;
    destinationMissing_ = destinationMissing;
    expanded_ = isExpanded;
    destinations_ = std::move(verificationDestinations);
    setAccessibleName(titleText());
    update();
}

// Camera name and card subfolder, joined by a middle dot.
QString HistoryRowView::titleText() const {
    return localizedFormat("%@ · %@",
                           {QString::fromStdString(row_.camName), QString::fromStdString(row_.cardSubfolder)});
}

// The whole failure text, without the counts span that shownTitleLine uses when shortening it.
std::optional<QString> HistoryRowView::failureText() const {
    const std::optional<Failure> said = failure();
    return said ? std::optional<QString>(said->text) : std::nullopt;
}

// Only cancelled and failed runs produce a failure; verification runs never do, whatever their
// status.
std::optional<HistoryRowView::Failure> HistoryRowView::failure() const {
    if (row_.kind == "verify") return std::nullopt;
    if (row_.status == "cancelled") {
        // A Cancel or a Quit during the safety backup: what the backup holds of the run's files, as the receipt says
        // it, once the run's drives are known.
        if (!destinations_) return std::nullopt;
        // A receipt holding only the status and destinations is built so that backupIncompleteText
        // can phrase the text the same way the receipt does.
        RunReceipt receipt;
        receipt.status = row_.status;
        receipt.destinations = *destinations_;
        std::optional<QString> text = backupIncompleteText(receipt, interfaceLanguage());
        if (!text) return std::nullopt;
        // The counts are whatever follows the last " · ", which is three characters long. For
        // "Backup incomplete · 3 of 10" the separator sits at index 17 of 27 characters, so counts
        // = 27 − 17 − 3 = 7, which is "3 of 10". Without a separator the whole text counts.
        const qsizetype dot = text->lastIndexOf(QStringLiteral(" · "));
        return Failure{*text, dot < 0 ? text->size() : text->size() - dot - 3, true};
    }
    // Statuses other than cancelled and failed show no failure.
    if (row_.status != "failed") return std::nullopt;
    const RunFileCounts counts = RunFileCounts::of(row_);
    // A stopped run (a card pulled, a full or pulled destination) says what stopped it and what it left, in the count
    // line's own words and numbers.
    if (!row_.stopReason.empty()) {
        const QString text = runStopHeadline(row_.stopReason, false, counts, row_.stopRoom);
        const QString shortfall = runShortfallText(counts);
        // The shortfall is treated as the counts only when the headline actually ends with it;
        // otherwise the counts length is 0 and nothing is kept whole.
        return Failure{text, !shortfall.isEmpty() && text.endsWith(shortfall) ? shortfall.size() : 0, true};
    }
    // Files that were never copied take precedence over failed ones, and that text is made up
    // entirely of counts.
    if (counts.notCopied > 0) {
        const QString text = localizedFormat("%1$lld of %2$lld not copied", {counts.notCopied, counts.total()});
        return Failure{text, text.size(), true};
    }
    const QString failed =
        localizedFormat("%1$lld of %2$lld failed", {std::max<std::int64_t>(counts.failed, 0), counts.total()});
    // Files that all failed for one cause: it follows the count, and gives way before it.
    const std::optional<QString> cause =
        sharedFailureCause(decodeFileIntegrityIssues(row_.integrityIssuesJson), interfaceLanguage());
    // Without one shared cause the whole "n of m failed" is counts. With a cause the counts come
    // first, so countsAtEnd is false and the cause is what gets cut first.
    if (!cause) return Failure{failed, failed.size(), true};
    return Failure{failed + QStringLiteral(" · ") + *cause, failed.size(), false};
}

std::unique_ptr<QMenu> HistoryRowView::makeContextMenu() {
    // The menu is parented to the row and owned by the returned pointer. A nullptr destination
    // list tells the menu builder that the drives are unknown.
    auto menu = std::make_unique<QMenu>(this);
    fillHistoryRunActionsMenu(*menu, row_, destinations_ ? &*destinations_ : nullptr, callbacks_);
    return menu;
}

namespace {

QFont historyCountFont() { return monospacedFont(11, QFont::Medium); }

// 16 + 118 + 14 = 148, where the main column starts.
int historyMainX() { return kPadding + kTimeWidth + kSpacing; }

// sizeX = width − 120, and the main width is sizeX − 14 − 148 = width − 282, clamped at 0. A
// 600-pixel row gives a 318-pixel main column.
int historyMainWidth(int rowWidth) {
    const int sizeX = rowWidth - kPadding - kChevronWidth - kSpacing - kSizeWidth;
    return std::max(sizeX - kSpacing - historyMainX(), 0);
}

QFont historyTitleFont() { return interfaceFont(13, QFont::DemiBold); }
QFont historyFailureFont() { return monospacedFont(10, QFont::DemiBold); }

// The narrowest the card's name is cut to before the failure's counts give way.
constexpr int kTitleMinimumWidth = 48;
// The narrowest the card's name is cut to before the failure's cause gives way: a name stays readable.
constexpr int kTitleReadableWidth = 140;

}  // namespace

HistoryRowView::TitleLine HistoryRowView::shownTitleLine() const {
    const int mainWidth = historyMainWidth(width());
    // Trailing space is the 7-pixel gap and the status chip, plus another gap and the badge for a
    // verification run, in the order paintEvent draws them.
    int trailing = 7 + historyStatusChipWidthOf(historyStatusLabel(row_));
    if (row_.kind == "verify") trailing += 7 + historyVerifyBadgeWidth();
    const QFontMetrics titleMetrics(historyTitleFont());
    const QFontMetrics failureMetrics(historyFailureFont());
    const std::optional<Failure> said = failure();
    // The card's name gives way first: down to a readable width the failure keeps its whole text, cause and counts;
    // below it the cause gives way, and the counts with an ellipsis and a letter before or after them keep their
    // room (elidedKeepingTail's least) down to the name's least.
    const int counts = said ? failureMetrics.horizontalAdvance(said->countsAtEnd ? said->text.right(said->counts)
                                                                                 : said->text.left(said->counts)) +
                                  failureMetrics.horizontalAdvance(QStringLiteral("\u2026W")) + 8
                            : 0;
    // The failure's full width, plus 8 pixels of slack.
    const int failureWhole = said ? failureMetrics.horizontalAdvance(said->text) + 8 : 0;
    const int whole = std::max(mainWidth - trailing, 0);
    // When the title and the whole failure fit together, the title keeps the full room. Otherwise
    // it gets the largest of three widths: what the whole failure leaves, what the counts leave
    // capped at 140, and at least 48. With whole 300, failure 200 and counts 80 this is max(100,
    // 140, 48) = 140.
    const int titleWidth = titleMetrics.horizontalAdvance(titleText()) + failureWhole <= whole
                               ? whole
                               : std::max({whole - failureWhole, std::min(whole - counts, kTitleReadableWidth),
                                           std::min(whole, kTitleMinimumWidth)});
    TitleLine line;
    line.title = titleMetrics.elidedText(titleText(), Qt::ElideRight, titleWidth);
    if (said) {
        // The failure begins after the title as actually elided, not at the width allowed for it,
        // so a title shorter than its allowance passes the spare room on to the failure.
        const int x = titleMetrics.horizontalAdvance(line.title) + trailing + 7;
        const int room = std::max(mainWidth - x, 0);
        // When the counts are at the end, elidedKeepingTail keeps them whole. When they are at the
        // start, right elision cuts the cause first and reaches the counts last.
        line.failure = said->countsAtEnd
                           ? elidedKeepingTail(said->text, said->counts, failureMetrics, room, Qt::ElideRight)
                           : failureMetrics.elidedText(said->text, Qt::ElideRight, room);
    }
    return line;
}

QString HistoryRowView::countText() const {
    // A row too narrow for the whole line (a stopped run's is the longest) leaves out the counts that are zero; only
    // a row too narrow for that as well cuts it short. Whatever is not the whole line has it as its tooltip.
    const QString counts = historyCounts(row_);
    // The font and width must match those paintEvent uses to draw this line, or the fit test would
    // disagree with what is painted.
    const QFontMetrics metrics(historyCountFont());
    const int mainWidth = historyMainWidth(width());
    if (metrics.horizontalAdvance(counts) <= mainWidth) return counts;
    return metrics.elidedText(historyCountsInShort(row_), Qt::ElideRight, mainWidth);
}

QString HistoryRowView::sizeText() const {
    // Formats the bytes the run wrote, worked out from the copied and backed-up file and byte
    // counts.
    return formatByteCount(
        historyBytesWritten(row_.filesCopied, row_.bytesCopied, row_.filesBackedUp, row_.bytesBackedUp));
}

void HistoryRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QString status = QString::fromStdString(row_.status);
    // Every pixel is filled first, which the opaque-paint attribute set in the constructor
    // requires.
    painter.fillRect(rect(), historyRowBackground(status));

    const int mainX = historyMainX();
    // The same formula historyMainWidth uses: width − 120.
    const int sizeX = width() - kPadding - kChevronWidth - kSpacing - kSizeWidth;
    const int mainWidth = historyMainWidth(width());

    // Start time.
    painter.setFont(monospacedFont(12, QFont::DemiBold));
    painter.setPen(palette::whiteAt(0.82f));
    painter.drawText(QRect(kPadding, 0, kTimeWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     historyTimestamp(row_.startedAt));

    // Main column: title line, count line, destination line; centred as a group, 5 apart.
    const QFont titleFont = historyTitleFont();
    const QFont countFont = historyCountFont();
    const QFont destinationFont = interfaceFont(10);
    // The title line is at least as tall as the chip, so the chip fits inside it.
    const int titleHeight = std::max(QFontMetrics(titleFont).height(), kHistoryChipHeight);
    const int countHeight = QFontMetrics(countFont).height();
    const int destinationHeight = showsDestination_ ? QFontMetrics(destinationFont).height() + 5 : 0;
    // Vertical centring of the two or three lines together; the destination line's own 5-pixel gap
    // is already included in destinationHeight.
    int y = (height() - (titleHeight + 5 + countHeight + destinationHeight)) / 2;

    const bool verify = row_.kind == "verify";
    const QString statusWords = historyStatusLabel(row_);
    const TitleLine line = shownTitleLine();
    painter.setFont(titleFont);
    painter.setPen(palette::whiteAt(0.9f));
    painter.drawText(QRect(mainX, y, std::max(mainWidth, 0), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     line.title);
    // Stepping over the title, then the badge and chip with a 7-pixel gap after each, matches the
    // trailing width and x that shownTitleLine reserved.
    int x = mainX + QFontMetrics(titleFont).horizontalAdvance(line.title) + 7;
    if (verify) {
        paintHistoryVerifyBadge(painter, QPoint(x, y + (titleHeight - kHistoryBadgeHeight) / 2));
        x += historyVerifyBadgeWidth() + 7;
    }
    paintHistoryStatusChip(painter, QPoint(x, y + (titleHeight - kHistoryChipHeight) / 2), status, statusWords);
    x += historyStatusChipWidthOf(statusWords) + 7;
    QString failureTip;
    if (line.failure) {
        const int room = std::max(mainX + mainWidth - x, 0);
        const std::optional<QString> whole = failureText();
        // The full failure goes into the tooltip only when the drawn one was shortened.
        if (whole && *line.failure != *whole) failureTip = *whole;
        painter.setFont(historyFailureFont());
        // A failed run shows its failure in the failed colour; a cancelled run's backup text uses
        // the warning colour.
        painter.setPen(row_.status == "failed" ? palette::runStatusFailedColor() : palette::runStatusWarningsColor());
        painter.drawText(QRect(x, y, room + 1, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, *line.failure);
    }
    // A shortened title goes first in the tooltip, with the failure text on the line below.
    if (line.title != titleText()) failureTip = failureTip.isEmpty() ? titleText() : titleText() + u'\n' + failureTip;
    y += titleHeight + 5;

    painter.setFont(countFont);
    painter.setPen(palette::secondaryTextColor());
    const QString counts = historyCounts(row_);
    const QString shownCounts = countText();
    painter.drawText(QRect(mainX, y, mainWidth, countHeight), Qt::AlignLeft | Qt::AlignVCenter, shownCounts);
    QStringList tips;
    if (!failureTip.isEmpty()) tips << failureTip;
    // The full count line is added to the tooltip only when countText returned something
    // different.
    if (shownCounts != counts) tips << counts;
    setToolTip(plainToolTip(tips.join(u'\n')));
    y += countHeight + 5;

    if (showsDestination_) {
        const QFontMetrics metrics(destinationFont);
        const QString missing = localizedText("Destination no longer exists");
        const QFont missingFont = interfaceFont(9);
        // When the destination is missing, the capsule's width (padding 4) plus a 6-pixel gap is
        // taken away from the folder name, which is elided in the middle so both its start and its
        // end stay visible.
        const int missingWidth = destinationMissing_ ? historyCapsuleWidth(missing, missingFont, 4) + 6 : 0;
        const QString folder = metrics.elidedText(historyDestinationFolderName(row_), Qt::ElideMiddle,
                                                  std::max(mainWidth - missingWidth, 0));
        painter.setFont(destinationFont);
        painter.setPen(palette::secondaryTextColor());
        const int lineHeight = metrics.height();
        painter.drawText(QRect(mainX, y, mainWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, folder);
        if (destinationMissing_) {
            const QColor orange = QColor::fromRgbF(1.0f, 0.58f, 0.0f);
            QColor fill = orange;
            fill.setAlphaF(0.1f);
            const int capsuleHeight = QFontMetrics(missingFont).height() + 2;
            // The capsule is placed 6 pixels after the folder name as drawn and centred vertically
            // on its line.
            paintHistoryCapsule(
                painter, QPoint(mainX + metrics.horizontalAdvance(folder) + 6, y + (lineHeight - capsuleHeight) / 2),
                missing, missingFont, orange, fill, QColor(), 4, capsuleHeight);
        }
    }

    // Size and duration, right-aligned.
    const QFont sizeFont = interfaceFont(12, QFont::DemiBold);
    const QFont durationFont = monospacedFont(11, QFont::Medium);
    const int sizeHeight = QFontMetrics(sizeFont).height();
    const int durationHeight = QFontMetrics(durationFont).height();
    // Size and duration are centred as their own pair, 5 pixels apart, independently of the main
    // column.
    const int sizeTop = (height() - (sizeHeight + 5 + durationHeight)) / 2;
    painter.setFont(sizeFont);
    painter.setPen(palette::whiteAt(0.82f));
    painter.drawText(QRect(sizeX, sizeTop, kSizeWidth, sizeHeight), Qt::AlignRight | Qt::AlignVCenter, sizeText());
    painter.setFont(durationFont);
    painter.setPen(palette::secondaryTextColor());
    painter.drawText(QRect(sizeX, sizeTop + sizeHeight + 5, kSizeWidth, durationHeight),
                     Qt::AlignRight | Qt::AlignVCenter, historyDurationText(row_));

    // Disclosure mark.
    const QString chevron = expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
    // The chevron points down when the row is expanded and right otherwise; its 10-pixel mark sits
    // one pixel into its 12-pixel column.
    const int chevronX = width() - kPadding - kChevronWidth;
    painter.drawPixmap(QRect(chevronX + 1, (height() - 10) / 2, 10, 10),
                       symbolPixmap(chevron, 10, palette::whiteAt(0.48f), devicePixelRatioF()));
}

void HistoryRowView::mousePressEvent(QMouseEvent* event) {
    // Only a left press arms a click. Accepting the event keeps it from reaching the parent.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void HistoryRowView::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs both the press and the release to be left-button, and the release must fall
    // inside the row, so dragging off the row cancels it. pressed_ is cleared on any release.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) emit toggled();
}

void HistoryRowView::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu = makeContextMenu();
    // exec blocks until the menu closes, and the menu is deleted when the pointer goes out of
    // scope.
    menu->exec(event->globalPos());
}

}  // namespace quivane::app
