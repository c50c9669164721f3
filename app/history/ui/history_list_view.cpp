/*
 * Builds the history list widget: a header with a title, a scope picker, a search field and a
 * clear button, over a stacked content area that switches between a spinner, an error page, the
 * runs and an empty state. HistoryListView owns a HistoryListModel and reacts to its signals:
 * listChanged picks the page, scope and clearing changes restate the header, and confirmation and
 * export-alert changes open message boxes whose outcomes go back to the model. HistoryRowsArea
 * computes each filtered row's top offset, creates only as many row views as fit in view and
 * reuses them while scrolling, and places one receipt view under the expanded row. The rows area
 * holds a reference to the model, so the destructor deletes the content stack before the model
 * goes.
 */
#include "app/history/ui/history_list_view.hpp"

#include "app/history/ui/history_receipt_view.hpp"
#include "app/history/ui/history_status_views.hpp"
#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/symbols.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace quivane::app {

namespace {

// Both roles are set so the colour holds whether the widget paints with WindowText, as labels do,
// or with Text.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

// The format is set before the text, so error messages, names and paths are never read as rich
// text.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColour(label, colour);
    return label;
}

// Used both for the error page's margins and for the width the error text wraps to: 760 - 2 × 24 =
// 712 pixels.
constexpr int kErrorMargin = 24;

// The text broken into lines of `width` as a word-wrapped label would, kept to the first two: a longer text ends its
// second line with "…" (an error's start says what failed; its end is rarely read).
QString firstTwoLines(const QString& text, const QFont& font, int width) {
    // QTextLayout lays out one paragraph, so each explicit newline becomes a line separator to
    // force a break inside it.
    QString flowing = text;
    flowing.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    // A word wider than `width` is split rather than left to overflow the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QString first;
    int secondStart = -1;
    // Only two lines are made; the second is used only to learn where the rest of the text starts.
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (i == 0) {
            first = flowing.mid(line.textStart(), line.textLength()).trimmed();
        } else {
            // Its length is ignored: everything from here on is shortened into one line below.
            secondStart = line.textStart();
        }
    }
    layout.endLayout();
    // Text that fits on one line comes back as its trimmed first line alone.
    if (secondStart < 0) return first;
    QString rest = flowing.mid(secondStart);
    // Remaining breaks become spaces so the rest shortens as one line, e.g. "a\nb\nc" at a wide
    // width gives "a" then "b c".
    rest.replace(QChar::LineSeparator, u' ');
    // elidedText cuts the rest to `width` and ends it with "…" only when it does not fit.
    return first + u'\n' + QFontMetrics(font).elidedText(rest.trimmed(), Qt::ElideRight, width);
}

}  // namespace

// ---- Rows area ----------------------------------------------------------------------------------------------

HistoryRowsArea::HistoryRowsArea(HistoryListModel& model, HistoryReportExport* reportExport, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), reportExport_(reportExport) {
    setFrameShape(QFrame::NoFrame);
    // Rows are always laid out at the viewport's width, so there is never anything to scroll
    // sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Each arrow or wheel step moves the rows by 20 pixels.
    verticalScrollBar()->setSingleStep(20);
    // paintEvent fills the whole viewport itself, background and hairlines.
    viewport()->setAutoFillBackground(false);
    // List and expansion changes need new offsets; a change to one run's details goes to
    // refreshRun, which does a full layout only when that run is expanded.
    connect(&model_, &HistoryListModel::listChanged, this, &HistoryRowsArea::relayout);
    connect(&model_, &HistoryListModel::expandedRunChanged, this, &HistoryRowsArea::relayout);
    connect(&model_, &HistoryListModel::runDetailsChanged, this, &HistoryRowsArea::refreshRun);
}

// The lambdas capture a QPointer to the model and a copy of the row, so a callback fired after the
// model is gone does nothing. canExportData is read once, when the callbacks are built.
HistoryRunActionCallbacks HistoryRowsArea::callbacksFor(const IngestRunRow& row) {
    HistoryRunActionCallbacks callbacks;
    QPointer<HistoryListModel> model(&model_);
    callbacks.onVerify = [model, row](const RunReceiptDestination& destination) {
        if (model != nullptr) model->verifyDestination(row, destination);
    };
    callbacks.onExportData = [model, row](HistoryDataExportFormat format) {
        if (model != nullptr) model->exportData(row, format);
    };
    callbacks.canExportData = model_.canExportData();
    return callbacks;
}

// Finds the expanded run's position among the filtered rows and keeps the one receipt view in step
// with it.
void HistoryRowsArea::syncReceipt() {
    const std::optional<std::string>& expanded = model_.expandedRunID();
    const std::vector<int>& filtered = model_.filteredRows();
    // Stays -1 when no run is expanded or the expanded run is filtered out.
    expandedIndex_ = -1;
    if (expanded) {
        // A linear scan by run id over the filtered rows.
        for (std::size_t i = 0; i < filtered.size(); ++i) {
            if (model_.rows()[filtered[i]].id == *expanded) {
                expandedIndex_ = static_cast<int>(i);
                break;
            }
        }
    }
    // With nothing expanded the receipt is hidden at once and deleted when control returns to the
    // event loop, so any call still running in it finishes first.
    if (!expanded) {
        if (receipt_ != nullptr) {
            receipt_->hide();
            receipt_->deleteLater();
            receipt_ = nullptr;
        }
        return;
    }
    // Expanded but filtered out, e.g. by a search: the receipt is only hidden, so it comes back as
    // it was if the run shows again.
    if (expandedIndex_ < 0) {
        if (receipt_ != nullptr) receipt_->hide();
        return;
    }
    const IngestRunRow& row = model_.rows()[filtered[expandedIndex_]];
    // A different run gets a new receipt view; the same run is updated in place and keeps its
    // view.
    if (receipt_ == nullptr || receipt_->row().id != row.id) {
        if (receipt_ != nullptr) receipt_->deleteLater();
        receipt_ = new HistoryReceiptView(row, model_.project(row), model_.actions().loadReportData, reportExport_,
                                          viewport());
    } else {
        // The same run as the list has it now (it may have ended) and its project as saved now.
        receipt_->setRun(row, model_.project(row));
    }
    // Callbacks and state are set on every sync, for a new receipt and a reused one alike.
    receipt_->setCallbacks(callbacksFor(row));
    receipt_->setState(model_.receiptState(row.id), model_.runningTotal(row));
}

// Recomputes where each row starts, the scroll range and the placed views; syncReceipt runs first
// because the offsets depend on the receipt's height.
void HistoryRowsArea::relayout() {
    syncReceipt();
    const std::vector<int>& filtered = model_.filteredRows();
    const int width = viewport()->width();
    // The receipt's height depends on the viewport width, so a resize changes the offsets.
    const int receiptHeight = (expandedIndex_ >= 0 && receipt_ != nullptr) ? receipt_->heightForWidth(width) : 0;
    // One more entry than rows: the last holds the total content height.
    offsets_.assign(filtered.size() + 1, 0);
    int y = 0;
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        offsets_[i] = y;
        y += HistoryRowView::kHeight;
        // Example with rows of height H and the second row expanded with a 200-pixel receipt: the
        // offsets are 0, H+1 and 2H+202, and the total is 3H+202.
        if (static_cast<int>(i) == expandedIndex_) y += receiptHeight;
        if (i + 1 < filtered.size()) y += 1;  // the hairline between groups
    }
    offsets_[filtered.size()] = y;
    verticalScrollBar()->setPageStep(viewport()->height());
    // Content shorter than the viewport gives a range of 0 to 0, so nothing scrolls.
    verticalScrollBar()->setRange(0, std::max(0, y - viewport()->height()));
    placeVisible();
    viewport()->update();
}

// Shows the pooled views for the rows that overlap the viewport and hides the rest; it reads the
// model on each call, so rows scrolled into view are always current.
void HistoryRowsArea::placeVisible() {
    const std::vector<int>& filtered = model_.filteredRows();
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    const int width = viewport()->width();
    // The search leaves out the total at the end. Its result is the first row starting below
    // `top`, and the row before it is the one containing `top`. With offsets 0, 61, 122 and top 70
    // it finds 122, so drawing starts at row 1.
    const auto first = std::upper_bound(offsets_.begin(), offsets_.end() - 1, top);
    // With no rows the searched range is empty and the result is begin, which gives index 0, and
    // the loop does not run.
    std::size_t index = first == offsets_.begin() ? 0 : static_cast<std::size_t>(first - offsets_.begin() - 1);
    std::size_t used = 0;
    const bool showsDestination = model_.scope() == HistoryScope::allDestinations;
    for (; index < filtered.size() && offsets_[index] < bottom; ++index) {
        // The pool grows only when more rows are in view than views exist, so its size is the most
        // rows ever shown at once.
        if (used == pool_.size()) {
            auto* view = new HistoryRowView(viewport());
            // The lambda reads view->row() when clicked, so a reused view toggles whichever run it
            // shows at that moment.
            connect(view, &HistoryRowView::toggled, this, [this, view] { model_.toggle(view->row()); });
            pool_.push_back(view);
        }
        HistoryRowView* view = pool_[used++];
        const IngestRunRow& row = model_.rows()[filtered[index]];
        const std::vector<RunReceiptDestination>* destinations = model_.verificationDestinations(row.id);
        view->setRun(row, showsDestination, model_.destinationMissing(row), model_.expandedRunID() == row.id,
                     destinations != nullptr ? std::optional(*destinations) : std::nullopt);
        view->setCallbacks(callbacksFor(row));
        // The position is the row's content offset minus the scroll value, in viewport
        // coordinates.
        view->setGeometry(0, offsets_[index] - top, width, HistoryRowView::kHeight);
        view->show();
        if (static_cast<int>(index) == expandedIndex_ && receipt_ != nullptr) {
            receipt_->setGeometry(0, offsets_[index] + HistoryRowView::kHeight - top, width,
                                  receipt_->heightForWidth(width));
            receipt_->show();
        }
    }
    // Views beyond the ones used are hidden, not deleted, so they can be reused.
    for (std::size_t i = used; i < pool_.size(); ++i)
        pool_[i]->hide();
    // The expanded row's group spans from its offset to the next one, receipt included; the
    // receipt is hidden when that span does not meet the window from top to bottom.
    if (receipt_ != nullptr &&
        (expandedIndex_ < 0 || offsets_[expandedIndex_] >= bottom || offsets_[expandedIndex_ + 1] <= top)) {
        receipt_->hide();
    }
}

void HistoryRowsArea::refreshRun(const QString& runId) {
    const std::string id = runId.toStdString();
    if (model_.expandedRunID() == id) {
        relayout();  // the receipt's height may change
        return;
    }
    // Otherwise only a visible view showing that run is updated, keeping its row data and expanded
    // flag; runs out of view are refreshed by placeVisible when they scroll in.
    for (HistoryRowView* view : pool_) {
        if (view->isVisible() && view->row().id == id) {
            const std::vector<RunReceiptDestination>* destinations = model_.verificationDestinations(id);
            view->setRun(view->row(), model_.scope() == HistoryScope::allDestinations,
                         model_.destinationMissing(view->row()), view->isExpanded(),
                         destinations != nullptr ? std::optional(*destinations) : std::nullopt);
        }
    }
}

std::vector<HistoryRowView*> HistoryRowsArea::visibleRows() const {
    std::vector<HistoryRowView*> shown;
    for (HistoryRowView* view : pool_) {
        if (view->isVisible()) shown.push_back(view);
    }
    // Sorting by y gives top-to-bottom order without depending on the order of the pool.
    std::ranges::sort(shown, [](const HistoryRowView* a, const HistoryRowView* b) { return a->y() < b->y(); });
    return shown;
}

void HistoryRowsArea::scrollToRow(int index) {
    // Indexes outside the filtered rows are ignored; setValue clamps to the range, so the last
    // rows cannot reach the top.
    if (index < 0 || index >= static_cast<int>(offsets_.size()) - 1) return;
    verticalScrollBar()->setValue(offsets_[index]);
}

// The deltas are ignored: each view is placed again from the scroll bar's value instead of being
// scrolled in place.
void HistoryRowsArea::scrollContentsBy(int, int) {
    placeVisible();
    viewport()->update();
}

void HistoryRowsArea::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Width changes the receipt's height and height changes the scroll range, so the layout is
    // redone in full.
    relayout();
}

void HistoryRowsArea::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette::appBackgroundColor());
    // Hairlines between the groups in view.
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    // One hairline one pixel above each row start except the first, in the pixel gap relayout
    // leaves between groups. Offsets rise, so the loop stops after the first one below the view.
    for (std::size_t i = 1; i + 1 < offsets_.size(); ++i) {
        if (offsets_[i] < top) continue;
        if (offsets_[i] > bottom) break;
        painter.fillRect(QRect(0, offsets_[i] - 1 - top, viewport()->width(), 1), palette::hairlineDividerColor());
    }
}

// ---- Clear log button ----------------------------------------------------------------------------------------

HistoryClearLogButton::HistoryClearLogButton(QWidget* parent) : QAbstractButton(parent) {
    setText(localizedText("Clear log"));
    setFont(interfaceFont(12, QFont::DemiBold));
    setAccessibleName(localizedText("Clear log"));
    // The tooltip says where clearing is possible; setEnabled in showHeader decides whether a
    // click does anything.
    setToolTip(localizedText("Switch to Current destination to clear its History."));
    setFixedHeight(24);
    // Called after setFont, so the width is the demibold text's width plus 18 pixels.
    setFixedWidth(sizeHint().width());
    setCursor(Qt::ArrowCursor);
}

void HistoryClearLogButton::setClearing(bool clearing) {
    // Repaints only when the state actually changes.
    if (clearing == clearing_) return;
    clearing_ = clearing;
    update();
}

QSize HistoryClearLogButton::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 18, 24}; }

void HistoryClearLogButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half a pixel so the one-pixel antialiased border lands on pixel centres.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    // While a clear runs the fill, the border and the text are all dimmer.
    painter.fillPath(shape, palette::whiteAt(clearing_ ? 0.06f : 0.12f));
    painter.setPen(QPen(palette::whiteAt(clearing_ ? 0.08f : 0.18f), 1));
    painter.drawPath(shape);
    painter.setPen(palette::whiteAt(clearing_ ? 0.34f : 0.82f));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- List ------------------------------------------------------------------------------------------------------

HistoryListView::HistoryListView(HistoryActions actions, platform::DefaultsStore& defaults,
                                 const platform::DestinationBookmarks& bookmarks, HistoryDataExportStarter* dataExport,
                                 HistoryReportExport* reportExport, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<HistoryListModel>(std::move(actions), defaults, bookmarks, dataExport)) {
    setFixedSize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QWidget(this);
    header->setFixedHeight(62);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 18, 16, 0);
    headerRow->setSpacing(10);
    headerRow->setAlignment(Qt::AlignTop);
    headerRow->addWidget(plainLabel(localizedText("History"), interfaceFont(16, QFont::DemiBold), Qt::white, header), 0,
                         Qt::AlignVCenter);

    auto* picker = new QWidget(header);
    picker->setFixedSize(250, 24);
    picker->setAccessibleName(localizedText("History scope"));
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    // Exclusive, so at most one scope segment is checked at a time.
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    // %1 takes each segment's own corner rounding, so the two buttons read as one rounded control.
    const QString segment = QStringLiteral(
        "QPushButton { color: rgba(255,255,255,209); background: rgba(255,255,255,20); border: 1px solid "
        "rgba(255,255,255,31); padding: 0 6px; %1 } QPushButton:checked { background: rgba(255,255,255,56); color: "
        "white; } QPushButton:disabled { color: rgba(255,255,255,90); }");
    current_ = new QPushButton(historyScopeLabel(HistoryScope::currentDestination), picker);
    all_ = new QPushButton(historyScopeLabel(HistoryScope::allDestinations), picker);
    current_->setStyleSheet(
        segment.arg(QStringLiteral("border-top-left-radius: 5px; border-bottom-left-radius: 5px;")));
    all_->setStyleSheet(segment.arg(QStringLiteral("border-top-right-radius: 5px; border-bottom-right-radius: 5px;")));
    for (QPushButton* button : {current_, all_}) {
        button->setCheckable(true);
        button->setFont(interfaceFont(11, QFont::Medium));
        button->setFixedHeight(22);
        button->setCursor(Qt::ArrowCursor);
        group->addButton(button);
        pickerRow->addWidget(button, 1);
    }
    headerRow->addWidget(picker, 0, Qt::AlignVCenter);
    // A click only asks the model; the checked state is set again by showHeader when the model
    // emits scopeChanged.
    connect(current_, &QPushButton::clicked, this, [this] { model_->setScope(HistoryScope::currentDestination); });
    connect(all_, &QPushButton::clicked, this, [this] { model_->setScope(HistoryScope::allDestinations); });

    auto* searchBox = new QWidget(header);
    searchBox->setObjectName(QStringLiteral("searchBox"));
    searchBox->setMinimumWidth(100);
    searchBox->setStyleSheet(QStringLiteral("#searchBox { background: rgba(255,255,255,20); border-radius: 5px; }"));
    // A plain QWidget paints its style-sheet background only with this attribute.
    searchBox->setAttribute(Qt::WA_StyledBackground);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(5, 5, 5, 5);
    searchRow->setSpacing(5);
    auto* glass = new QLabel(searchBox);
    glass->setPixmap(
        symbolPixmap(QStringLiteral("magnifyingglass"), 11, palette::secondaryTextColor(), devicePixelRatioF()));
    searchRow->addWidget(glass);
    search_ = new QLineEdit(searchBox);
    search_->setFrame(false);
    search_->setFont(interfaceFont(11));
    search_->setPlaceholderText(localizedText("Search history"));
    search_->setAccessibleName(localizedText("Search history"));
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
    searchRow->addWidget(search_, 1);
    headerRow->addWidget(searchBox, 1, Qt::AlignVCenter);
    // Each keystroke sends the whole text to the model, which refilters and emits listChanged.
    connect(search_, &QLineEdit::textChanged, model_.get(), &HistoryListModel::setSearchText);

    headerRow->addStretch(0);
    clear_ = new HistoryClearLogButton(header);
    headerRow->addWidget(clear_, 0, Qt::AlignVCenter);
    // A click only requests a clear; the confirmation opens when the model emits
    // clearConfirmationChanged.
    connect(clear_, &QAbstractButton::clicked, model_.get(), &HistoryListModel::requestClear);
    column->addWidget(header);
    column->addWidget(new HistoryHairline(this));

    // Content.
    content_ = new QStackedWidget(this);
    loading_ = new QWidget(content_);
    auto* loadingLayout = new QVBoxLayout(loading_);
    loadingLayout->addWidget(new HistorySpinner(loading_), 0, Qt::AlignCenter);
    content_->addWidget(loading_);

    auto* errorPage = new QWidget(content_);
    auto* errorLayout = new QVBoxLayout(errorPage);
    errorLayout->setContentsMargins(kErrorMargin, kErrorMargin, kErrorMargin, kErrorMargin);
    // The message and its way forward stay together, in the middle of the page.
    errorLayout->setSpacing(14);
    errorLayout->addStretch(1);
    error_ = plainLabel(QString(), interfaceFont(12, QFont::Medium), QColor::fromRgbF(0.95f, 0.45f, 0.42f), errorPage);
    // Two lines at most, broken and shortened by showContent (firstTwoLines), centred.
    error_->setAlignment(Qt::AlignCenter);
    // Two lines of the label's font plus 2 pixels, matching what firstTwoLines gives it.
    error_->setMaximumHeight(QFontMetrics(error_->font()).lineSpacing() * 2 + 2);
    errorLayout->addWidget(error_, 0, Qt::AlignCenter);
    // Offered only for a run history file the engine cannot read: the user's word to set it aside.
    setAside_ = new QPushButton(localizedText("Set Aside and Start a New History"), errorPage);
    setAside_->setFont(interfaceFont(11, QFont::DemiBold));
    setAside_->setFixedHeight(22);
    setAside_->setCursor(Qt::ArrowCursor);
    // Drawn as the panel's other buttons are, light on its dark ground.
    setAside_->setStyleSheet(QStringLiteral(
        "QPushButton { color: rgba(255,255,255,219); background: rgba(255,255,255,31); border: 1px solid "
        "rgba(255,255,255,46); border-radius: 5px; padding: 0 10px; } QPushButton:pressed { background: "
        "rgba(255,255,255,56); } QPushButton:disabled { color: rgba(255,255,255,107); background: "
        "rgba(255,255,255,15); border-color: rgba(255,255,255,20); }"));
    // Stays hidden until showContent finds the history unreadable.
    setAside_->setVisible(false);
    errorLayout->addWidget(setAside_, 0, Qt::AlignCenter);
    errorLayout->addStretch(1);
    connect(setAside_, &QPushButton::clicked, this, [this] { model_->setAsideUnreadableHistory(); });
    content_->addWidget(errorPage);

    // The rows area keeps a reference to the model, so it must be destroyed first; see the
    // destructor.
    rows_ = new HistoryRowsArea(*model_, reportExport, content_);
    content_->addWidget(rows_);

    empty_ = new QWidget(content_);
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setContentsMargins(40, 0, 40, 0);
    emptyLayout->setSpacing(6);
    emptyLayout->addStretch(1);
    emptyHeadline_ = plainLabel(QString(), interfaceFont(13, QFont::Medium), palette::whiteAt(0.62f), empty_);
    emptyHeadline_->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyHeadline_);
    emptyHint_ = plainLabel(QString(), interfaceFont(11), palette::whiteAt(0.42f), empty_);
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    emptyLayout->addWidget(emptyHint_);
    emptyLayout->addStretch(1);
    content_->addWidget(empty_);
    column->addWidget(content_, 1);

    // Each page and dialog is driven only by these model signals; the two calls below set the
    // starting state.
    connect(model_.get(), &HistoryListModel::listChanged, this, &HistoryListView::showContent);
    connect(model_.get(), &HistoryListModel::scopeChanged, this, &HistoryListView::showHeader);
    connect(model_.get(), &HistoryListModel::clearingChanged, this, &HistoryListView::showHeader);
    connect(model_.get(), &HistoryListModel::clearConfirmationChanged, this, &HistoryListView::showClearConfirmation);
    connect(model_.get(), &HistoryListModel::dataExportAlertChanged, this, &HistoryListView::showDataExportAlert);
    showHeader();
    showContent();
}

// model_ is destroyed only after this body, when the members are.
HistoryListView::~HistoryListView() {
    // The rows area refers to the model; it goes first.
    delete content_;
}

QPushButton* HistoryListView::scopeButton(HistoryScope scope) const {
    return scope == HistoryScope::allDestinations ? all_ : current_;
}

void HistoryListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Called on every show, not just the first.
    model_->start();
}

void HistoryListView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette::appBackgroundColor());
}

void HistoryListView::showHeader() {
    // Disabled while a clear runs, so the scope cannot change mid-clear; the clear button follows
    // canClear.
    current_->setChecked(model_->scope() == HistoryScope::currentDestination);
    all_->setChecked(model_->scope() == HistoryScope::allDestinations);
    current_->setEnabled(!model_->isClearing());
    all_->setEnabled(!model_->isClearing());
    clear_->setClearing(model_->isClearing());
    clear_->setEnabled(model_->canClear());
}

QString HistoryListView::contentState() const {
    if (content_->currentWidget() == loading_) return QStringLiteral("loading");
    if (content_->currentWidget() == rows_) return QStringLiteral("rows");
    if (content_->currentWidget() == empty_) return QStringLiteral("empty");
    // Any other page is the error page.
    return QStringLiteral("error");
}

void HistoryListView::showContent() {
    // Loading wins over an error, an error over rows, and rows over the empty state.
    if (model_->isLoading()) {
        content_->setCurrentWidget(loading_);
    } else if (model_->errorMessage()) {
        // Wraps at 760 - 2 × 24 = 712 pixels, the error page's inner width.
        error_->setText(firstTwoLines(*model_->errorMessage(), error_->font(), kWidth - 2 * kErrorMargin));
        setAside_->setVisible(model_->historyUnreadable());
        setAside_->setEnabled(!model_->isSettingAside());
        // The error page is reached through its label's parent, the page widget.
        content_->setCurrentWidget(error_->parentWidget());
    } else if (!model_->filteredRows().empty()) {
        content_->setCurrentWidget(rows_);
    } else {
        emptyHeadline_->setText(model_->emptyHeadline());
        const std::optional<QString> hint = model_->emptyHint();
        emptyHint_->setText(hint.value_or(QString()));
        // Hidden when there is no hint, so no empty line is left under the headline.
        emptyHint_->setVisible(hint.has_value());
        content_->setCurrentWidget(empty_);
    }
}

// Driven by the model: when no confirmation is presented any open box is closed, and when one is
// already open nothing more is created.
void HistoryListView::showClearConfirmation() {
    if (!model_->clearConfirmationPresented()) {
        if (confirmation_ != nullptr) confirmation_->close();
        return;
    }
    if (confirmation_ != nullptr) return;
    confirmation_ = new QMessageBox(this);
    // Deleted on close; confirmation_ is a QPointer, so it turns null and a later request makes a
    // new box.
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_->setIcon(QMessageBox::Warning);
    confirmation_->setWindowTitle(localizedText("Clear History log?"));
    confirmation_->setText(localizedText("Clear History log?"));
    confirmation_->setInformativeText(
        localizedText("Clearing hides History entries for the current project only. It does not delete copied media, "
                      "cards, destinations, catalog file records, or reports."));
    confirmation_->setTextFormat(Qt::PlainText);  // after the informative label exists, so it applies to it too
    QPushButton* cancel = confirmation_->addButton(localizedText("Cancel"), QMessageBox::RejectRole);
    QPushButton* clear = confirmation_->addButton(localizedText("Clear log"), QMessageBox::DestructiveRole);
    // Cancel is both default and escape, so Enter or Escape never clears.
    confirmation_->setDefaultButton(cancel);
    confirmation_->setEscapeButton(cancel);
    QPointer<HistoryListModel> model(model_.get());
    connect(confirmation_, &QMessageBox::buttonClicked, this, [model, clear](QAbstractButton* button) {
        if (model == nullptr) return;
        if (button == clear) {
            model->confirmClear();
        } else {
            model->dismissClearConfirmation();
        }
    });
    // finished fires on every close, so each way out reports a dismissal, including after Clear
    // has confirmed.
    connect(confirmation_, &QMessageBox::finished, this, [model] {
        if (model != nullptr) model->dismissClearConfirmation();
    });
    // open() shows the box window-modal and returns at once.
    confirmation_->open();
}

void HistoryListView::showDataExportAlert() {
    const std::optional<HistoryAlert>& alert = model_->dataExportAlert();
    // Opens only when the model has an alert and none is showing; a cleared alert does not close
    // an open one.
    if (!alert || dataAlert_ != nullptr) return;
    dataAlert_ = new QMessageBox(QMessageBox::Warning, alert->title, alert->title, QMessageBox::Ok, this);
    // The informative label is made by setInformativeText and takes the text format set after it: the message
    // carries names and paths, never markup.
    dataAlert_->setInformativeText(alert->message);
    dataAlert_->setTextFormat(Qt::PlainText);
    // Every label the box already holds is also set to plain text.
    for (QLabel* label : dataAlert_->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    dataAlert_->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<HistoryListModel> model(model_.get());
    // Closing the box in any way tells the model the alert was seen.
    connect(dataAlert_, &QMessageBox::finished, this, [model] {
        if (model != nullptr) model->dismissDataExportAlert();
    });
    dataAlert_->open();
}

}  // namespace quivane::app
