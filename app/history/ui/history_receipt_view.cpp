/*
 * The receipt view for one expanded run keeps a run row, a receipt state and a running total, and
 * rebuilds all its child widgets whenever one of them really changes. setRun and setState store
 * the new values and call rebuild, which empties the layout and picks one of four pictures:
 * running run, loading, failed, or loaded receipt. The HistoryReceiptModel holds the report
 * export's state; its changed signal restyles the export button and may raise an alert. After each
 * rebuild the view shows its parts, activates the layout and emits heightMayHaveChanged, so its
 * owner can measure it again through heightForWidth.
 */
#include "app/history/ui/history_receipt_view.hpp"

#include "app/bridge_client/events.hpp"
#include "app/bridge_client/report_warnings.hpp"
#include "app/history/ui/history_status_views.hpp"
#include "app/base/display_format.hpp"
#include "app/history/history_format.hpp"
#include "app/history/history_receipt_content.hpp"
#include "app/history/run_display.hpp"
#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/base/ui/symbols.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quivane::app {

namespace {

// Opaque background filled over the whole view in paintEvent; kFailureText colours the message for
// a receipt that could not be loaded.
const QColor kReceiptBackground = QColor::fromRgbF(0.095f, 0.104f, 0.12f);
const QColor kFailureText = QColor::fromRgbF(0.95f, 0.45f, 0.42f);

// Both text roles: inside the history list's scroll area a label draws its text in the Text role.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

// A plain-text label; `lines` 0 wraps without limit, 1 is one line.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, int lines, QWidget* parent) {
    // Plain text format keeps engine and card names that look like markup from being read as rich
    // text.
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColour(label, colour);
    if (lines != 1) {
        // Word wrap makes the label's height depend on its width; the policy set here must keep that, or the
        // receipt cannot be measured for the width it is given.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
        label->setWordWrap(true);
        if (lines > 1) label->setMaximumHeight(QFontMetrics(font).lineSpacing() * lines + 2);
    }
    return label;
}

ElidedLabel* elidedLabel(const QString& text, Qt::TextElideMode mode, const QFont& font, const QColor& colour,
                         QWidget* parent) {
    // The tooltip carries the whole text, since the label may shorten it with an ellipsis when
    // narrow.
    auto* label = new ElidedLabel(mode, parent);
    label->setFont(font);
    label->setColor(colour);
    label->setText(text);
    label->setToolTip(plainToolTip(text));
    return label;
}

// A rounded panel on black at 0.12 (the warnings and the destinations).
class DarkInset final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Same rounded fill as HistoryWarningsSection, so the destinations and the warnings look
    // alike.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.12f));
    }
};

}  // namespace

HistoryWarningsSection::HistoryWarningsSection(const std::vector<HistoryReceiptWarningGroup>& groups, QWidget* parent)
    : QWidget(parent) {
    // The section title comes first, then one block per group: header, each detail line, and the
    // optional "more" line.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    column->addWidget(plainLabel(localizedText("Warnings"), interfaceFont(11, QFont::DemiBold),
                                 palette::runStatusWarningsColor(), 1, this));
    for (const HistoryReceiptWarningGroup& group : groups) {
        auto* lines = new QVBoxLayout;
        lines->setSpacing(4);
        QLabel* header = plainLabel(group.header, interfaceFont(11, QFont::DemiBold), palette::whiteAt(0.88f), 1, this);
        if (!group.headerTip.isEmpty()) header->setToolTip(plainToolTip(group.headerTip));
        lines->addWidget(header);
        for (std::size_t i = 0; i < group.details.size(); ++i) {
            QLabel* detail = plainLabel(group.details[i], interfaceFont(10), palette::secondaryTextColor(), 0, this);
            // detailTips may be shorter than details; a detail without a tip, or with an empty
            // one, gets no tooltip.
            if (i < group.detailTips.size() && !group.detailTips[i].isEmpty()) {
                detail->setToolTip(plainToolTip(group.detailTips[i]));
            }
            lines->addWidget(detail);
        }
        if (group.more) {
            lines->addWidget(
                plainLabel(*group.more, interfaceFont(10, QFont::Medium), palette::secondaryTextColor(), 1, this));
        }
        column->addLayout(lines);
    }
}

void HistoryWarningsSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.12f));
}

// report_ is built from the same row as row_; no widgets exist until the first setState, because
// rebuild only runs once a state is known.
HistoryReceiptView::HistoryReceiptView(const IngestRunRow& row, std::optional<QuivaneProject> project,
                                       HistoryReportDataLoader loader, HistoryReportExport* reportExport,
                                       QWidget* parent)
    : QWidget(parent), row_(row), report_(row, std::move(project), std::move(loader), reportExport) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(16, 12, 16, 12);
    layout_->setSpacing(10);
    // Any change in the report model restyles the export button and may open the alert; both do
    // nothing when their widget is absent.
    connect(&report_, &HistoryReceiptModel::changed, this, [this] {
        styleReportButton();
        showReportAlert();
    });
}

void HistoryReceiptView::setRun(const IngestRunRow& row, std::optional<QuivaneProject> project) {
    // The model always takes the latest row and project, even when nothing drawn changes, so the
    // report sheet starts from the current project.
    report_.setRun(row, std::move(project));
    if (row == row_) return;
    row_ = row;
    // Without a state there is nothing drawn to replace; the next setState draws the new row.
    if (state_) rebuild();
}

void HistoryReceiptView::setState(const HistoryReceiptState& state, const HistoryRunningTotal& runningTotal) {
    // An identical state and total return early, so no widgets are torn down and no height change
    // is signalled.
    if (state_ && *state_ == state && runningTotal_ == runningTotal) return;
    state_ = state;
    runningTotal_ = runningTotal;
    rebuild();
}

void HistoryReceiptView::rebuild() {
    // Cleared first because the button and menu button are deleted below; styleReportButton and
    // the accessors then see null until a loaded receipt builds them again.
    reportButton_ = nullptr;
    moreActions_ = nullptr;
    // Deleting a taken item frees the layout entry and any nested layout, but not the widgets in
    // it; the loop below deals with those.
    while (QLayoutItem* item = layout_->takeAt(0))
        delete item;
    // The alert is kept so an open message box survives a rebuild. Every other direct child is
    // hidden and unparented at once, so it leaves findChildren and the new parts are not mixed
    // with old ones. Its destruction waits for the event loop.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == alert_) continue;
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }

    const QString cam = QString::fromStdString(row_.camName);
    const QString card = QString::fromStdString(row_.cardSubfolder);
    using Kind = HistoryReceiptState::Kind;
    // The running check comes before the state, so a running run shows this note whatever its
    // receipt state is.
    if (row_.status == "running") {
        layout_->addWidget(plainLabel(localizedText("Run in progress — see the progress bar above."),
                                      interfaceFont(12, QFont::Medium), palette::secondaryTextColor(), 1, this));
    } else if (state_->kind == Kind::idle || state_->kind == Kind::loading) {
        auto* line = new QWidget(this);
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->setSpacing(8);
        lineLayout->addWidget(new HistorySpinner(line));
        lineLayout->addWidget(
            elidedLabel(localizedFormat("Loading receipt for %1$@ · %2$@", {cam, card}), Qt::ElideRight,
                        interfaceFont(12, QFont::Medium), palette::secondaryTextColor(), line),
            1);
        layout_->addWidget(line);
    } else if (state_->kind == Kind::failed) {
        // Said in the interface language, naming the receipt; what the engine answered goes behind it.
        QLabel* said = plainLabel(localizedFormat("The receipt for %1$@ · %2$@ could not be loaded", {cam, card}),
                                  interfaceFont(12, QFont::Medium), kFailureText, 3, this);
        said->setToolTip(plainToolTip(state_->failure));
        layout_->addWidget(said);
    } else {
        // Verify runs are marked by the row's kind, which changes how the content is worded.
        const HistoryReceiptContent content =
            historyReceiptContent(state_->receipt, runningTotal_, row_.kind == "verify");
        // Counts bar.
        auto* bar = new QWidget(this);
        auto* barLayout = new QHBoxLayout(bar);
        barLayout->setContentsMargins(0, 0, 0, 0);
        barLayout->setSpacing(14);
        barLayout->addWidget(
            plainLabel(content.newAndTotal, interfaceFont(12, QFont::DemiBold), palette::whiteAt(0.9f), 1, bar));
        barLayout->addWidget(
            plainLabel(content.otherCounts, interfaceFont(12, QFont::DemiBold), palette::secondaryTextColor(), 1, bar));
        if (content.notCopied) {
            barLayout->addWidget(plainLabel(*content.notCopied, interfaceFont(12, QFont::DemiBold),
                                            palette::runStatusWarningsColor(), 1, bar));
        }
        if (content.backedUp) {
            barLayout->addWidget(
                plainLabel(*content.backedUp, interfaceFont(12, QFont::DemiBold), palette::whiteAt(0.9f), 1, bar));
        }
        barLayout->addWidget(
            plainLabel(content.bytes, monospacedFont(12, QFont::DemiBold), palette::whiteAt(0.78f), 1, bar));
        barLayout->addStretch(1);
        reportButton_ = new QPushButton(localizedText("Export Report…"), bar);
        reportButton_->setFont(interfaceFont(11, QFont::DemiBold));
        reportButton_->setFixedHeight(22);
        reportButton_->setToolTip(localizedText("Export Report…"));
        reportButton_->setCursor(Qt::ArrowCursor);
        // The click only asks the model to open the report sheet; whether the button can be
        // clicked is set by styleReportButton.
        connect(reportButton_, &QPushButton::clicked, &report_, &HistoryReceiptModel::openReportSheet);
        barLayout->addWidget(reportButton_);
        moreActions_ = new QToolButton(bar);
        moreActions_->setFixedSize(28, 22);
        moreActions_->setIcon(symbolIcon(QStringLiteral("ellipsis"), palette::whiteAt(0.86f)));
        moreActions_->setIconSize(QSize(13, 13));
        moreActions_->setToolTip(localizedText("More actions"));
        moreActions_->setAccessibleName(localizedText("More actions"));
        moreActions_->setPopupMode(QToolButton::InstantPopup);
        moreActions_->setStyleSheet(QStringLiteral(
            "QToolButton { background: rgba(255,255,255,31); border: 1px solid rgba(255,255,255,46); border-radius: "
            "5px; } QToolButton::menu-indicator { image: none; width: 0; }"));
        auto* menu = new QMenu(moreActions_);
        // The menu is cleared and refilled each time it is about to show, so it uses the current
        // state and the callbacks as they are then, even ones set after this rebuild.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            menu->clear();
            if (state_ && state_->kind == HistoryReceiptState::Kind::loaded) {
                fillHistoryRunActionsMenu(*menu, row_, &state_->receipt.destinations, callbacks_);
            }
        });
        moreActions_->setMenu(menu);
        barLayout->addWidget(moreActions_);
        // Styled once here after creation; later model changes restyle it through the changed
        // connection made in the constructor.
        styleReportButton();
        layout_->addWidget(bar);

        // Running total.
        layout_->addWidget(plainLabel(
            content.runningTotal, monospacedFont(11, QFont::DemiBold),
            [&] {
                // Green when the running total is complete, the failure red otherwise, both at
                // alpha 0.92.
                QColor c = content.runningTotalComplete ? palette::appPositiveColor() : palette::runStatusFailedColor();
                c.setAlphaF(0.92f);
                return c;
            }(),
            1, this));
        if (content.headline) {
            const QColor colour = content.headline->tone == HistoryReceiptNote::Tone::failed
                                      ? palette::runStatusFailedColor()
                                      : palette::runStatusWarningsColor();
            layout_->addWidget(plainLabel(content.headline->text, interfaceFont(11, QFont::DemiBold), colour, 1, this));
        }
        if (!content.issues.empty()) {
            auto* list = new QWidget(this);
            auto* listLayout = new QVBoxLayout(list);
            listLayout->setContentsMargins(0, 0, 0, 0);
            listLayout->setSpacing(4);
            // A long path goes on over the next lines: the file and its reason are read whole.
            for (const QString& issue : content.issues) {
                listLayout->addWidget(
                    plainLabel(issue, interfaceFont(11, QFont::DemiBold), palette::runStatusWarningsColor(), 0, list));
            }
            layout_->addWidget(list);
        }
        for (const QString& note : content.copyNotes) {
            layout_->addWidget(
                plainLabel(note, interfaceFont(11, QFont::Medium), palette::runStatusWarningsColor(), 0, this));
        }
        if (!content.warnings.empty()) layout_->addWidget(new HistoryWarningsSection(content.warnings, this));
        if (content.destinations.empty()) {
            layout_->addWidget(plainLabel(localizedText("No destination records for this run"),
                                          interfaceFont(12, QFont::Medium), palette::secondaryTextColor(), 1, this));
        } else {
            auto* inset = new DarkInset(this);
            auto* rows = new QVBoxLayout(inset);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(0);
            for (std::size_t i = 0; i < content.destinations.size(); ++i) {
                rows->addWidget(new HistoryReceiptDestinationRow(content.destinations[i], inset));
                // Hairlines go only between rows: three destinations give three rows and two
                // hairlines.
                if (i + 1 < content.destinations.size()) rows->addWidget(new HistoryHairline(inset));
            }
            layout_->addWidget(inset);
        }
    }
    // The trailing stretch keeps the parts packed at the top when the view is taller than its
    // content.
    layout_->addStretch(1);
    // Qt shows a widget laid out into a visible receipt only later, and measures it as empty until then: shown now,
    // the receipt's height counts every part at once.
    for (int i = 0; i < layout_->count(); ++i) {
        if (QWidget* part = layout_->itemAt(i)->widget()) part->show();
    }
    // Activating now, rather than on the next event, lets heightForWidth report the new parts as
    // soon as the signal below is handled.
    layout_->activate();
    updateGeometry();
    emit heightMayHaveChanged();
}

void HistoryReceiptView::styleReportButton() {
    // The button exists only for a loaded receipt; for the other states there is nothing to style.
    if (reportButton_ == nullptr) return;
    const bool enabled = report_.canExportReport();
    reportButton_->setEnabled(enabled);
    const int text = enabled ? 219 : 107;   // white at 0.86 / 0.42
    const int fill = enabled ? 31 : 15;     // 0.12 / 0.06
    const int outline = enabled ? 46 : 20;  // 0.18 / 0.08
    // The whole sheet is replaced on each call, so switching between enabled and disabled swaps
    // every colour together.
    reportButton_->setStyleSheet(
        QStringLiteral("QPushButton { color: rgba(255,255,255,%1); background: rgba(255,255,255,%2); border: 1px solid "
                       "rgba(255,255,255,%3); border-radius: 5px; padding: 0 8px; }")
            .arg(text)
            .arg(fill)
            .arg(outline));
}

void HistoryReceiptView::showReportAlert() {
    const std::optional<HistoryAlert>& alert = report_.reportAlert();
    // Only one alert at a time: while alert_ still points at an open box, a new alert waits. The
    // QPointer becomes null once the box is deleted on close.
    if (!alert || alert_ != nullptr) return;
    alert_ = new QMessageBox(QMessageBox::Warning, alert->title, alert->title, QMessageBox::Ok, this);
    alert_->setTextFormat(Qt::PlainText);
    alert_->setInformativeText(alert->message);
    // Qt takes an informative text that looks like markup for rich text; the message carries names from cards.
    for (QLabel* label : alert_->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the box in any way tells the model to drop its alert, so the same alert is not shown
    // again.
    connect(alert_, &QMessageBox::finished, &report_, &HistoryReceiptModel::dismissReportAlert);
    // open() shows the box window-modal and returns at once, so the rebuild and the signals go on
    // running.
    alert_->open();
}

std::unique_ptr<QMenu> HistoryReceiptView::makeMoreActionsMenu() {
    // Filled the same way as the menu built in rebuild; the caller owns the returned menu, and it
    // is empty unless a receipt is loaded.
    auto menu = std::make_unique<QMenu>(this);
    if (state_ && state_->kind == HistoryReceiptState::Kind::loaded) {
        fillHistoryRunActionsMenu(*menu, row_, &state_->receipt.destinations, callbacks_);
    }
    return menu;
}

QStringList HistoryReceiptView::shownTexts() const {
    QStringList texts;
    const auto collect = [&texts](const QWidget* widget) {
        if (const auto* label = qobject_cast<const QLabel*>(widget)) texts << label->text();
        if (const auto* elided = qobject_cast<const ElidedLabel*>(widget)) texts << elided->text();
        if (const auto* destination = qobject_cast<const HistoryReceiptDestinationRow*>(widget)) {
            texts << destination->roleText() << destination->countText() << destination->detailText();
        }
    };
    // findChildren searches recursively, so texts in nested rows, the counts bar and the warnings
    // section are collected as well.
    for (const QWidget* child : findChildren<QWidget*>())
        collect(child);
    return texts;
}

int HistoryReceiptView::heightForWidth(int width) const {
    // A receipt without wrapped text (loading, a running run, most loaded ones) has no height for width of its
    // own: its layout's size hint is its height then.
    if (layout_->hasHeightForWidth()) return layout_->totalHeightForWidth(width);
    return layout_->totalSizeHint().height();
}

void HistoryReceiptView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kReceiptBackground);
}

}  // namespace quivane::app
