// The card row widgets, offscreen: sizes, positions and a few pixels (fonts differ between machines, so no whole
// images), the actions they send, and updates in place.
#include "app/card_session/animation_clock.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/bridge_client/report_warnings.hpp"
#include "app/history/run_display.hpp"
#include "app/base/display_format.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"
#include "app/card_session/ui/card_row_view.hpp"
#include "app/card_session/ui/destination_column_view.hpp"
#include "app/card_session/ui/editable_assignment_text.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/card_session/ui/identity_badge.hpp"
#include "app/shell/ui/main_content_view.hpp"
#include "app/card_session/ui/row_status_views.hpp"
#include "tests/app/support/fake_card_rows.hpp"
#include "tests/app/support/interface_language.hpp"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace quivane::app {
namespace {

using State = CardRowState;

CardRow cardRow(const std::string& id, State state) {
    CardRow row;
    row.id = id;
    row.state = state;
    row.camId = "cam-" + id;
    row.camName = "Cam A";
    row.camDisplayName = "Cam A";
    row.cardDisplayName = "Card 1";
    row.mountPath = "/media/" + id;
    row.destinationRoot = "/srv/RAID/Project";
    row.plan = PlanPreview{};
    row.plan->filesScanned = 20;
    row.plan->filesNew = 12;
    row.role = RowRole::sourceCard;
    return row;
}

CardRow verifyRow(State state) {
    CardRow row = cardRow("verify-1", state);
    row.isVerifyOnly = true;
    row.mountPath.reset();
    row.plan.reset();
    row.role = RowRole::verifyDestination;
    return row;
}

// Delivers what the widgets posted to themselves (layout requests, deferred updates): what they would do next has
// been done.
void deliverPosted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

// A window of the main window's width holding the rows.
struct Rows {
    FakeCardRows model;
    std::unique_ptr<CardRowListView> list = std::make_unique<CardRowListView>();

    explicit Rows(std::vector<CardRow> rows) {
        model.rowList = std::move(rows);
        list->setModel(&model);
        list->resize(980, 600);
        list->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }
    ~Rows() { list->setModel(nullptr); }
    CardRowView* row(const std::string& id) const { return list->rowView(id); }
    int xIn(QWidget* widget) const { return widget->mapTo(list.get(), QPoint(0, 0)).x(); }
};

bool nearColour(const QColor& actual, const QColor& expected, int tolerance = 3) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

TEST(CardRowView, EachStateKeepsTheColumnsInPlace) {
    const std::vector<State> states{State::empty,   State::detected,  State::scanning, State::ready,
                                    State::copying, State::verifying, State::done,     State::warning};
    std::vector<CardRow> rows;
    for (State state : states)
        rows.push_back(cardRow("card-" + std::to_string(static_cast<int>(state)), state));
    Rows shown(rows);

    std::optional<int> ejectX, destinationX, statusX;
    for (const CardRow& row : rows) {
        CardRowView* view = shown.row(row.id);
        ASSERT_NE(view, nullptr);
        SCOPED_TRACE(row.id);
        EXPECT_EQ(view->height(), 60);
        EXPECT_EQ(view->startSlot()->width(), 112);
        EXPECT_EQ(view->sourceActionSlot()->width(), 96);
        EXPECT_EQ(view->destination()->width(), 158);
        EXPECT_EQ(!view->startSlot()->button()->isHidden(), startSlotVisible(row));
        EXPECT_EQ(view->startActionable(), startButtonEnabled(row, false, false));
        EXPECT_EQ(view->leadingArrow()->active(), flowArrowsActive(row.state));
        EXPECT_EQ(view->status()->titleLabel()->text(), centerTitle(row.state));
        const int x = shown.xIn(view->sourceActionSlot());
        EXPECT_EQ(x, ejectX.value_or(x));
        ejectX = x;
        const int d = shown.xIn(view->destination());
        EXPECT_EQ(d, destinationX.value_or(d));
        destinationX = d;
        const int s = shown.xIn(view->status());
        EXPECT_EQ(s, statusX.value_or(s));
        statusX = s;
        // The column ends 14 from the right edge.
        EXPECT_EQ(x + 96, 980 - 14);
    }
    // Start hidden while copying keeps the Eject column where it is (checked above); the hidden button is not drawn.
    EXPECT_TRUE(shown.row("card-4")->startSlot()->button()->isHidden());
    EXPECT_FALSE(shown.row("card-3")->startSlot()->button()->isHidden());
}

TEST(CardRowView, TallRowsWithASafetyBackupOrForAFolderSource) {
    CardRow folder = cardRow("folder-1", State::ready);
    folder.isFolderSource = true;
    folder.mountPath = "/home/dit/DAY_01";
    folder.role = RowRole::folderSource;
    Rows shown({cardRow("card-1", State::ready), folder});
    EXPECT_EQ(shown.row("card-1")->height(), 60);
    CardRowView* source = shown.row("folder-1");
    EXPECT_EQ(source->height(), 72);
    ASSERT_NE(source->folderNameLabel(), nullptr);
    EXPECT_EQ(source->folderNameLabel()->text(), QStringLiteral("DAY_01"));
    EXPECT_EQ(source->sourceActionButton()->text(), localizedText("Remove"));
    EXPECT_TRUE(source->destination()->backupLine()->isHidden());

    BackupDestination backup;
    backup.displayName = "Backup";
    backup.rootPath = "/media/Backup/Cards";
    // The model's configured safety backup reaches every row when the rows are read again.
    shown.model.backup = backup;
    shown.list->reload();
    EXPECT_EQ(shown.row("card-1")->height(), 72);
    EXPECT_FALSE(shown.row("card-1")->destination()->backupLine()->isHidden());
    EXPECT_EQ(shown.row("card-1")->destination()->backupLine()->toolTip(),
              localizedFormat("Mirrors to %1$@ on %2$@", {QStringLiteral("Cards"), QStringLiteral("Backup")}));
    EXPECT_EQ(shown.xIn(shown.row("card-1")->sourceActionSlot()), shown.xIn(source->sourceActionSlot()));

    QTest::mouseClick(source->sourceActionButton(), Qt::LeftButton);
    EXPECT_EQ(shown.model.calls, std::vector<std::string>{"remove folder folder-1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.list->rowView("folder-1") == nullptr; }, 5000));
}

// A verification reads only the drive its row names: with a safety backup set up, the offload rows show its line,
// the verification row none (it keeps the rows' height).
TEST(CardRowView, AVerificationRowShowsOnlyTheDriveItReads) {
    Rows shown({cardRow("card-1", State::ready), verifyRow(State::verifying)});
    BackupDestination backup;
    backup.displayName = "SHUTTLE";
    backup.rootPath = "/media/SHUTTLE/Cards";
    shown.model.backup = backup;
    shown.list->reload();
    EXPECT_FALSE(shown.row("card-1")->destination()->backupLine()->isHidden());
    EXPECT_TRUE(shown.row("verify-1")->destination()->backupLine()->isHidden());
    EXPECT_EQ(shown.row("verify-1")->height(), shown.row("card-1")->height());
}

TEST(CardRowView, VerificationRowHidesStartAndEjectUntilItEndsThenRemovesItself) {
    Rows shown({verifyRow(State::verifying)});
    CardRowView* view = shown.row("verify-1");
    EXPECT_EQ(view->badge()->symbol(), QStringLiteral("checkmark.shield.fill"));
    EXPECT_EQ(view->badge()->fillColor(), palette::whiteAt(0.13f));
    EXPECT_TRUE(view->startSlot()->button()->isHidden());
    EXPECT_TRUE(view->sourceActionButton()->isHidden());
    EXPECT_EQ(view->sourceActionSlot()->width(), 96);
    // Hidden buttons are invisible to accessibility.
    for (QPushButton* button : {view->sourceActionButton(), view->startSlot()->button()}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        EXPECT_TRUE(accessible->state().invisible);
    }

    QTest::mouseClick(view->destination()->button(), Qt::LeftButton);
    EXPECT_TRUE(shown.model.calls.empty());

    shown.model.setRows({verifyRow(State::done)});
    EXPECT_EQ(shown.row("verify-1"), view);
    EXPECT_FALSE(view->sourceActionButton()->isHidden());
    EXPECT_EQ(view->sourceActionButton()->text(), localizedText("Remove"));
    EXPECT_TRUE(view->startSlot()->button()->isHidden());
    QTest::mouseClick(view->sourceActionButton(), Qt::LeftButton);
    EXPECT_EQ(shown.model.calls, std::vector<std::string>{"remove verification verify-1"});
}

TEST(CardRowView, BadgeIsDrawnInItsCameraColour) {
    CardRow b = cardRow("card-b", State::ready);
    b.camName = "Cam B";
    CardRow folder = cardRow("folder-1", State::ready);
    folder.isFolderSource = true;
    Rows shown({cardRow("card-a", State::ready), b, folder});
    for (const auto& [id, colour] : std::vector<std::pair<std::string, QColor>>{{"card-a", identityBadgeColor(0)},
                                                                                {"card-b", identityBadgeColor(1)}}) {
        BadgeView* badge = shown.row(id)->badge();
        EXPECT_EQ(badge->size(), QSize(32, 32));
        const QImage image = badge->grab().toImage();
        // Left of the letter, inside the rounded corners.
        EXPECT_TRUE(nearColour(image.pixelColor(5, 16), colour))
            << id << " " << image.pixelColor(5, 16).name().toStdString();
    }
    // A symbol tile is a faint white over the row surface.
    const QImage symbol = shown.row("folder-1")->badge()->grab().toImage();
    EXPECT_GT(symbol.pixelColor(4, 16).lightness(), palette::rowSurfaceColor().lightness());
    EXPECT_LT(symbol.pixelColor(4, 16).lightness(), 90);
}

// A plan too long for one line takes a second in the main window's width: it breaks between its parts, so no count
// ends a line with its words on the next, and the whole plan is read, in English and in Traditional Chinese.
TEST(CardRowView, ALongPlanBreaksBetweenItsPartsAndIsReadWhole) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        CardRow row = cardRow("card-1", State::ready);
        row.plan->filesScanned = 20000;
        row.plan->filesNew = 0;
        row.plan->filesAlreadyOffloaded = 20000;
        row.plan->filesNeedingBackup = 19424;
        Rows shown({row});
        deliverPosted();
        ElidedLabel* detail = shown.row("card-1")->status()->detailLabel();
        const QStringList lines = detail->shownLines(detail->width());
        SCOPED_TRACE(detail->text().toStdString());
        // The English plan needs both lines at this width; the Chinese one fits on one.
        ASSERT_EQ(lines.size(), language == Language::English ? 2 : 1) << lines.join(" | ").toStdString();
        const QString separator = QString::fromUtf8(" · ");
        QStringList parts = detail->text().split(separator);
        QStringList shownParts;
        for (const QString& line : lines) {
            QString trimmed = line;
            if (trimmed.endsWith(separator.trimmed())) trimmed.chop(separator.trimmed().size());
            shownParts << trimmed.trimmed().split(separator);
        }
        EXPECT_EQ(shownParts, parts) << lines.join(" | ").toStdString();
    }
}

TEST(CardRowView, PlaceholderLineIsClickableToItsFarRight) {
    Rows shown({});
    AddFolderSourcePlaceholderRow* line = shown.list->addFolderSourceRow();
    EXPECT_EQ(line->height(), 32);
    EXPECT_EQ(line->width(), 980);
    QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(line->width() - 2, 16));
    EXPECT_EQ(shown.model.calls, std::vector<std::string>{"add folder"});
    EXPECT_EQ(line->toolTip(), localizedText("Add folder source…"));
}

TEST(CardRowView, InfoPopoverOpensWithTheRowsFactsSurvivesProgressAndCloses) {
    CardRow row = cardRow("card-1", State::copying);
    row.volumeName = "A001 <b>bold</b>";
    row.plan->layoutDirectories = {"CAM_A", "CARD_1"};
    Rows shown({row});
    shown.list->setGeometry(0, 300, 980, 200);  // room above the row for the popover
    CardRowView* view = shown.row("card-1");
    EXPECT_FALSE(view->infoPresented());
    QTest::mouseClick(view->infoButton(), Qt::LeftButton);
    ASSERT_TRUE(view->infoPresented());
    CardRowInfoPopover* popover = view->infoPopover();
    EXPECT_EQ(popover->width(), 320);
    const QPoint buttonTop = view->infoButton()->mapToGlobal(QPoint(view->infoButton()->width() / 2, 0));
    EXPECT_EQ(popover->geometry().bottom() + 1, buttonTop.y());
    EXPECT_NEAR(popover->geometry().center().x(), buttonTop.x(), 1);
    const QList<InfoValueText*> values = popover->valueLabels();
    // Plain text, never markup, and selectable for copying.
    EXPECT_EQ(values[0]->toPlainText(), QStringLiteral("A001 <b>bold</b>"));
    EXPECT_TRUE(values[0]->isReadOnly());
    EXPECT_TRUE(values[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(values[4]->toPlainText(), QStringLiteral("Cam A · Card 1"));
    EXPECT_EQ(values[7]->toPlainText(), QStringLiteral("{CAM_A, CARD_1}"));
    EXPECT_EQ(values[8]->toPlainText(), QStringLiteral("20 files"));
    // Values sit inside the popover's 12 of padding.
    EXPECT_EQ(values[0]->geometry().right(), 320 - 12 - 1);

    // Progress leaves the popover open and a selection in it alone.
    values[4]->selectAll();
    row.progress.percent = 50;
    shown.model.setRows({row});
    EXPECT_EQ(shown.row("card-1"), view);
    EXPECT_TRUE(view->infoPresented());
    EXPECT_TRUE(values[4]->textCursor().hasSelection());

    QTest::mouseClick(view->infoButton(), Qt::LeftButton);
    EXPECT_FALSE(view->infoPresented());
}

TEST(CardRowView, LongPopoverValuesTakeTwoLinesShortenedInTheMiddleAtEveryWidth) {
    const QString path = QStringLiteral(
        "/media/dit/A_very_long_volume_folder/with/several/levels/of/folders/below/"
        "and/then/some/<i>more</i>/levels/CLIP_0001.mov");
    CardRow row = cardRow("card-1", State::ready);
    row.mountPath = path.toStdString();
    Rows shown({row});
    shown.list->setGeometry(0, 300, 980, 200);
    CardRowView* view = shown.row("card-1");
    view->toggleInfo();
    ASSERT_TRUE(view->infoPresented());
    InfoValueText* source = view->infoPopover()->valueLabels()[2];
    const auto lines = [](InfoValueText* text) { return text->document()->firstBlock().layout()->lineCount(); };
    EXPECT_EQ(lines(source), 2);
    EXPECT_EQ(source->document()->blockCount(), 1);
    EXPECT_TRUE(source->shownText().contains(QChar(0x2026)));
    EXPECT_TRUE(source->shownText().startsWith(QStringLiteral("/media/dit/")));
    EXPECT_TRUE(source->shownText().endsWith(QStringLiteral("CLIP_0001.mov")));
    EXPECT_EQ(source->toolTip(), plainToolTip(path));
    EXPECT_TRUE(source->toolTip().contains(QStringLiteral("&lt;i&gt;")));
    // Both lines show in full: the box is as tall as its two lines.
    EXPECT_GE(source->height(), static_cast<int>(source->document()->size().height()));
    EXPECT_LE(source->geometry().bottom(), view->infoPopover()->height());
    const QString volume = view->infoPopover()->valueLabels()[0]->shownText();
    EXPECT_EQ(volume, QStringLiteral("No source"));
    EXPECT_TRUE(view->infoPopover()->valueLabels()[0]->toolTip().isEmpty());

    // Shortened again when its width changes: wide, the whole value; narrow, still two lines.
    InfoValueText alone;
    alone.setValue(path);
    alone.resize(4000, 20);
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    EXPECT_EQ(alone.shownText(), path);
    EXPECT_TRUE(alone.toolTip().isEmpty());
    EXPECT_EQ(lines(&alone), 1);
    alone.resize(150, alone.height());
    QCoreApplication::processEvents();
    EXPECT_TRUE(alone.shownText().contains(QChar(0x2026)));
    EXPECT_EQ(lines(&alone), 2);
}

TEST(CardRowView, BadgeArrowsAndHiddenButtonsAreLeftOutOfTheAccessibilityTree) {
    Rows shown({cardRow("card-1", State::ready), verifyRow(State::verifying)});
    const auto reachable = [](QWidget* root) {
        std::set<QObject*> found;
        std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(root)};
        while (!pending.empty()) {
            QAccessibleInterface* each = pending.back();
            pending.pop_back();
            if (each == nullptr) continue;
            found.insert(each->object());
            for (int i = 0; i < each->childCount(); ++i)
                pending.push_back(each->child(i));
        }
        return found;
    };
    CardRowView* card = shown.row("card-1");
    const std::set<QObject*> cardTree = reachable(card);
    for (QObject* decoration :
         std::initializer_list<QObject*>{card->badge(), card->leadingArrow(), card->trailingArrow()}) {
        EXPECT_FALSE(cardTree.contains(decoration)) << decoration->metaObject()->className();
    }
    for (QObject* control :
         std::initializer_list<QObject*>{card->startSlot()->button(), card->sourceActionButton(), card->infoButton(),
                                         card->status()->detailLabel(), card->destination()->button()}) {
        EXPECT_TRUE(cardTree.contains(control)) << control->metaObject()->className();
    }
    // Pointing at the badge finds nothing of it.
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(card);
    const QPoint badgeCentre = card->badge()->mapToGlobal(card->badge()->rect().center());
    QAccessibleInterface* atBadge = row->childAt(badgeCentre.x(), badgeCentre.y());
    EXPECT_TRUE(atBadge == nullptr || atBadge->object() != card->badge());

    // A verification in progress has neither Start nor Eject to reach; once it has ended, Remove is there.
    CardRowView* verify = shown.row("verify-1");
    std::set<QObject*> verifyTree = reachable(verify);
    EXPECT_FALSE(verifyTree.contains(verify->startSlot()->button()));
    EXPECT_FALSE(verifyTree.contains(verify->sourceActionButton()));
    shown.model.setRows({cardRow("card-1", State::ready), verifyRow(State::done)});
    verifyTree = reachable(verify);
    EXPECT_TRUE(verifyTree.contains(verify->sourceActionButton()));
    EXPECT_FALSE(verifyTree.contains(verify->startSlot()->button()));
}

TEST(CardRowView, StatusColumnShowsProgressAndOnlyItChangesWithProgress) {
    CardRow row = cardRow("card-1", State::copying);
    row.progress.percent = 99.5;
    row.progress.filesDone = 12;
    row.progress.filesTotal = 340;
    row.progress.throughputMbps = 143.5;
    row.progress.etaSeconds = 61;
    Rows shown({row});
    CardRowView* view = shown.row("card-1");
    CenterStatusView* status = view->status();
    EXPECT_EQ(status->percentLabel()->text(), QStringLiteral("100%"));
    EXPECT_FALSE(status->timeLabel()->isHidden());
    EXPECT_EQ(status->timeLabel()->text(), finderEstimatedTimeRemainingText(61));
    EXPECT_EQ(status->detailLabel()->text(), centerDetail(row, row.destinationRoot));
    EXPECT_EQ(status->rail()->height(), 5);
    EXPECT_EQ(status->rail()->fillColor(), progressColor(State::copying, std::nullopt));

    // The rail is filled from the left up to its fraction.
    row.progress.percent = 50;
    row.progress.etaSeconds.reset();
    shown.model.setRows({row});
    EXPECT_TRUE(status->timeLabel()->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status->rail()->animating(); }, 2000));
    const QImage rail = status->rail()->grab().toImage();
    EXPECT_TRUE(nearColour(rail.pixelColor(rail.width() / 4, 2), progressColor(State::copying, std::nullopt), 8));
    EXPECT_FALSE(nearColour(rail.pixelColor(rail.width() * 3 / 4, 2), progressColor(State::copying, std::nullopt), 40));

    // Both arrows move on the shared clock while copying; it stops once nothing moves.
    EXPECT_TRUE(view->leadingArrow()->subscribed());
    EXPECT_TRUE(AnimationClock::shared().isRunning());
    row.state = State::done;
    shown.model.setRows({row});
    EXPECT_FALSE(view->leadingArrow()->active());
    EXPECT_FALSE(AnimationClock::shared().isRunning());
    EXPECT_EQ(view->leadingArrow()->appearanceAt(12.3), std::make_pair(kInactiveArrowOpacity, 0.0));
}

TEST(CardRowView, ALongFileNameGivesWayBeforeTheFiguresAndTheWordCopying) {
    for (Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        CardRow row = cardRow("card-1", State::copying);
        row.progress.filesDone = 12;
        row.progress.filesTotal = 340;
        row.progress.throughputMbps = 143.5;
        row.currentFile = "DCIM/100CANON/A_LONG_CLIP_NAME_FROM_A_CAMERA_THAT_NAMES_EVERYTHING_AT_LENGTH_0001.JPG";
        Rows shown({row});
        ElidedLabel* detail = shown.row("card-1")->status()->detailLabel();
        const QString whole = detail->text();
        ASSERT_TRUE(whole.endsWith(QString::fromStdString(*row.currentFile))) << whole.toStdString();
        const QString before = whole.left(whole.size() - static_cast<qsizetype>(row.currentFile->size()));
        const QString drawn = detail->shownText();
        ASSERT_NE(drawn, whole) << "the line fits: the case shows nothing";
        EXPECT_TRUE(drawn.startsWith(before)) << drawn.toStdString();
        EXPECT_TRUE(drawn.endsWith("0001.JPG")) << drawn.toStdString();
        EXPECT_LE(detail->fontMetrics().horizontalAdvance(drawn), detail->width()) << drawn.toStdString();
    }
}

TEST(CardRowView, RailGlidesToANewFractionThenLeavesNothingRunning) {
    CardRow row = cardRow("card-1", State::verifying);
    row.progress.percent = 20;
    Rows shown({row});
    ProgressRail* rail = shown.row("card-1")->status()->rail();
    // The first value is drawn as it is.
    EXPECT_DOUBLE_EQ(rail->shownFraction(), 0.2);
    EXPECT_FALSE(rail->animating());

    row.progress.percent = 80;
    shown.model.setRows({row});
    EXPECT_DOUBLE_EQ(rail->fraction(), 0.8);
    EXPECT_TRUE(rail->animating());
    EXPECT_LT(rail->shownFraction(), 0.8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rail->animating(); }, 2000));
    EXPECT_DOUBLE_EQ(rail->shownFraction(), 0.8);

    // Done: "Done 100%" is never drawn beside a fill on its way; the fill is full at once, and neither it nor the
    // arrows keep anything ticking. So too when the last progress had already set off for full.
    for (const double lastProgress : {80.0, 100.0}) {
        row.state = State::verifying;
        row.progress.percent = 20;
        shown.model.setRows({row});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rail->animating(); }, 2000));
        row.progress.percent = lastProgress;
        shown.model.setRows({row});
        EXPECT_TRUE(rail->animating());
        row.state = State::done;
        row.progress.percent = 100;
        shown.model.setRows({row});
        EXPECT_FALSE(rail->animating()) << lastProgress;
        EXPECT_DOUBLE_EQ(rail->shownFraction(), 1.0) << lastProgress;
        EXPECT_FALSE(AnimationClock::shared().isRunning()) << lastProgress;
    }
    const QImage image = rail->grab().toImage();
    EXPECT_TRUE(nearColour(image.pixelColor(image.width() - 4, 2), progressColor(State::done, std::nullopt), 8));
}

TEST(CardRowView, ProgressRepaintsOnlyTheStatusColumn) {
    CardRow row = cardRow("card-1", State::done);  // still arrows, so only progress draws
    row.progress.percent = 40;
    Rows shown({row});
    CardRowView* view = shown.row("card-1");
    // Everything drawn now: the counting below sees only what the update draws.
    shown.list->repaint();
    deliverPosted();

    struct PaintCounter : QObject {
        std::map<QObject*, int> paints;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints[watched];
            return false;
        }
    } counter;
    const QList<QWidget*> others{view->badge(),
                                 view->cameraEditor(),
                                 view->cardEditor(),
                                 view->infoButton(),
                                 view->destination()->button(),
                                 view->startSlot()->button(),
                                 view->sourceActionButton(),
                                 view->leadingArrow(),
                                 view->trailingArrow()};
    for (QWidget* widget : others)
        widget->installEventFilter(&counter);
    view->status()->detailLabel()->installEventFilter(&counter);

    row.verifiedFiles = 7;  // a new detail text
    shown.model.setRows({row});
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints[view->status()->detailLabel()] > 0; }, 2000));
    // A repaint the update asked for later would come with what is still posted.
    deliverPosted();
    for (QWidget* widget : others)
        EXPECT_EQ(counter.paints[widget], 0) << widget->metaObject()->className();
}

TEST(CardRowView, RowsAreUpdatedInPlaceMovedAndRemoved) {
    Rows shown({cardRow("a", State::ready), cardRow("b", State::ready)});
    QPointer<CardRowView> a = shown.row("a");
    QPointer<CardRowView> b = shown.row("b");
    EXPECT_EQ(shown.list->rowViews(), (QList<CardRowView*>{a, b}));
    shown.model.setRows({cardRow("b", State::copying), cardRow("a", State::ready), cardRow("c", State::detected)});
    EXPECT_EQ(shown.row("a"), a.data());
    EXPECT_EQ(shown.row("b"), b.data());
    EXPECT_EQ(shown.list->rowViews().mid(0, 2), (QList<CardRowView*>{b, a}));
    EXPECT_LT(b->y(), a->y());
    shown.model.setRows({cardRow("c", State::detected)});
    deliverPosted();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(shown.list->contentHeight(), 60 + 32);
}

TEST(CardRowView, AChangedRowIsBoundAloneAndItsHeightFollows) {
    Rows shown({cardRow("a", State::copying), cardRow("b", State::copying)});
    // Row a's values change without being announced; then b's change is announced by its id.
    shown.model.rowList[0].progress.percent = 50;
    CardRow b = cardRow("b", State::copying);
    b.progress.percent = 30;
    shown.model.changeRow(b);
    EXPECT_EQ(shown.row("b")->row().progress.percent, 30);
    EXPECT_EQ(shown.row("a")->row().progress.percent, 0);

    // A folder source's row grows taller: the content's height follows the one row.
    CardRow folder = cardRow("a", State::copying);
    folder.isFolderSource = true;
    QSignalSpy height(shown.list.get(), &CardRowListView::contentHeightChanged);
    shown.model.changeRow(folder);
    EXPECT_EQ(shown.list->contentHeight(), 72 + 60 + 32);
    EXPECT_EQ(height.count(), 1);

    // A row the list does not have yet is a change of the list: it is shown.
    shown.model.rowList.push_back(cardRow("c", State::detected));
    shown.model.changeRow(shown.model.rowList.back());
    ASSERT_NE(shown.row("c"), nullptr);
    EXPECT_EQ(shown.list->rowViews().size(), 3);
}

TEST(CardRowView, CameraNameEditedInPlaceSurvivesProgressAndCommitsWithTheCardName) {
    Rows shown({cardRow("card-1", State::ready)});
    CardRowView* view = shown.row("card-1");
    std::vector<std::pair<QUuid, bool>> reports;
    QObject::connect(shown.list.get(), &CardRowListView::inlineEditorActiveChanged,
                     [&](const QUuid& id, bool active) { reports.emplace_back(id, active); });
    EditableAssignmentText* camera = view->cameraEditor();
    EXPECT_EQ(camera->height(), 22);
    EXPECT_LE(camera->width(), 70);
    QTest::mouseClick(camera, Qt::LeftButton);
    ASSERT_TRUE(camera->editor().editing());
    ASSERT_FALSE(camera->field()->isHidden());
    EXPECT_EQ(camera->field()->text(), QStringLiteral("Cam A"));

    camera->field()->selectAll();
    QTest::keyClicks(camera->field(), QStringLiteral("  Cam B "));
    // Switching to another window keeps the edit going.
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(camera->field(), &away);
    EXPECT_TRUE(camera->editor().editing());
    // A model update while typing leaves the draft alone.
    CardRow updated = cardRow("card-1", State::ready);
    updated.camDisplayName = "Cam Q";
    shown.model.setRows({updated});
    EXPECT_EQ(camera->field()->text(), QStringLiteral("  Cam B "));
    QTest::keyClick(camera->field(), Qt::Key_Return);
    EXPECT_EQ(shown.model.calls, std::vector<std::string>{"assign card-1 'Cam B ' 'Card 1'"});
    EXPECT_TRUE(camera->field()->isHidden());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().second, true);
    EXPECT_EQ(reports.back(), std::make_pair(camera->editor().editorId(), false));

    // A click elsewhere in the window commits the card name with the camera name the row has now.
    QTest::mouseClick(view->cardEditor(), Qt::LeftButton);
    ASSERT_TRUE(view->cardEditor()->editor().editing());
    view->cardEditor()->field()->selectAll();
    QTest::keyClicks(view->cardEditor()->field(), QStringLiteral(" Card 9"));
    QFocusEvent clickedElsewhere(QEvent::FocusOut, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(view->cardEditor()->field(), &clickedElsewhere);
    EXPECT_FALSE(view->cardEditor()->editor().editing());
    ASSERT_EQ(shown.model.calls.size(), 2u);
    EXPECT_EQ(shown.model.calls[1], "assign card-1 'Cam Q' 'Card 9'");

    // Read-only rows do not open the editor, and an edit in progress is cancelled when the row starts copying.
    QTest::mouseClick(view->cardEditor(), Qt::LeftButton);
    ASSERT_TRUE(view->cardEditor()->editor().editing());
    shown.model.setRows({cardRow("card-1", State::copying)});
    EXPECT_FALSE(view->cardEditor()->editor().editing());
    QTest::mouseClick(view->cardEditor(), Qt::LeftButton);
    EXPECT_FALSE(view->cardEditor()->editor().editing());
    EXPECT_EQ(shown.model.calls.size(), 2u);
}

TEST(CardRowView, APressAnywhereOutsideTheNameFieldCommitsTheDraftFirst) {
    Rows shown({cardRow("card-1", State::ready), cardRow("card-2", State::ready)});
    CardRowView* view = shown.row("card-1");
    EditableAssignmentText* camera = view->cameraEditor();
    const auto typeInto = [&](EditableAssignmentText* editor, const QString& text) {
        QTest::mouseClick(editor, Qt::LeftButton);
        ASSERT_TRUE(editor->editor().editing());
        editor->field()->selectAll();
        QTest::keyClicks(editor->field(), text);
    };

    // The row's own surface (its padding), which takes no focus.
    typeInto(camera, QStringLiteral("Cam Z"));
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(4, view->height() / 2));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(4, view->height() / 2));
    EXPECT_FALSE(camera->editor().editing());
    ASSERT_EQ(shown.model.calls, std::vector<std::string>{"assign card-1 'Cam Z' 'Card 1'"});

    // Another row's status.
    typeInto(view->cardEditor(), QStringLiteral("Card 7"));
    QTest::mouseClick(shown.row("card-2")->status(), Qt::LeftButton);
    EXPECT_FALSE(view->cardEditor()->editor().editing());
    ASSERT_EQ(shown.model.calls.size(), 2u);
    EXPECT_EQ(shown.model.calls[1], "assign card-1 'Cam A' 'Card 7'");

    // A button: the name first, then the button's own action.
    typeInto(camera, QStringLiteral("Cam Y"));
    QTest::mouseClick(view->startSlot()->button(), Qt::LeftButton);
    EXPECT_EQ(shown.model.calls,
              (std::vector<std::string>{"assign card-1 'Cam Z' 'Card 1'", "assign card-1 'Cam A' 'Card 7'",
                                        "assign card-1 'Cam Y' 'Card 1'", "start card-1"}));
    // Presses inside the field itself leave the edit going.
    typeInto(camera, QStringLiteral("Cam X"));
    QTest::mouseClick(camera->field(), Qt::LeftButton);
    EXPECT_TRUE(camera->editor().editing());
    QTest::keyClick(camera->field(), Qt::Key_Escape);
}

TEST(CardRowView, ALongCardNameEndsInAnEllipsisWithinItsColumn) {
    CardRow row = cardRow("card-1", State::ready);
    row.camDisplayName = "Camera Unit Alpha";
    row.cardDisplayName = "Card 1 Alexa Mini LF Reel 0042";
    Rows shown({row});
    CardRowView* view = shown.row("card-1");
    deliverPosted();
    for (EditableAssignmentText* editor : {view->cameraEditor(), view->cardEditor()}) {
        EXPECT_TRUE(editor->label()->shownText().endsWith(QStringLiteral("…")))
            << editor->label()->shownText().toStdString();
    }
    // The card name is shortened inside the room its row gives it, not cut off by the column's edge.
    QWidget* column = view->cameraEditor()->parentWidget();
    while (column != nullptr && column->parentWidget() != view->content())
        column = column->parentWidget();
    ASSERT_NE(column, nullptr);
    const QRect card(view->cardEditor()->mapTo(column, QPoint(0, 0)), view->cardEditor()->size());
    EXPECT_LE(card.right(), column->width() - 1);
    // Grabbed: the shortened name with its ellipsis runs up to the end of the label's room.
    ElidedLabel* label = view->cardEditor()->label();
    const QImage image = label->grab().toImage();
    const QColor background = image.pixelColor(0, 0);
    int lastDrawn = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) > 80) lastDrawn = x;
        }
    }
    EXPECT_GT(lastDrawn, image.width() - 12 * image.devicePixelRatio());
}

// A camera named at length takes the room its column has to spare, rather than being cut to a few letters with the
// rest of the column empty, and its whole name is in the tooltip; a short card name keeps its room.
TEST(CardRowView, ALongCameraNameTakesTheRoomItsColumnHas) {
    CardRow drone = cardRow("drone", State::ready);
    drone.camDisplayName = "Drone \"Mavic\", 2nd";
    Rows shown({drone});
    deliverPosted();
    EditableAssignmentText* camera = shown.row("drone")->cameraEditor();
    EditableAssignmentText* card = shown.row("drone")->cardEditor();
    const QRect column = camera->parentWidget()->parentWidget()->geometry();
    EXPECT_GT(camera->width(), 70);
    EXPECT_TRUE(camera->label()->shownText().startsWith(QStringLiteral("Drone \"M")));
    EXPECT_EQ(camera->toolTip(), plainToolTip(QStringLiteral("Drone \"Mavic\", 2nd")));
    EXPECT_EQ(card->label()->shownText(), QStringLiteral("Card 1"));
    EXPECT_EQ(card->toolTip(), localizedText("Edit Card name"));
    // The names and the info button fill the column: no room is left over while a name is shortened.
    const QWidget* info = shown.row("drone")->infoButton();
    EXPECT_GE(info->mapTo(camera->parentWidget()->parentWidget(), QPoint(info->width(), 0)).x(), column.width() - 4);
}

// The first column of `widget` where anything is drawn over its background.
int firstDrawnColumn(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    const QColor background = image.pixelColor(image.width() - 1, 0);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) > 40)
                return static_cast<int>(x / image.devicePixelRatio());
        }
    }
    return -1;
}

TEST(CardRowView, InAWideWindowTheRegionsStayTogetherAndTheRowIsCentred) {
    Rows shown({cardRow("card-1", State::ready)});
    shown.list->resize(1500, 600);
    deliverPosted();
    CardRowView* view = shown.row("card-1");
    ASSERT_EQ(view->width(), 1500);
    QWidget* content = view->content();
    const int left = content->x();
    const int right = view->width() - content->geometry().right() - 1;
    EXPECT_EQ(content->width(), content->maximumWidth());
    EXPECT_LE(content->width(), 1000);
    EXPECT_NEAR(left, right, 1);
    // The badge stands next to its names, and the last region ends the content.
    const int badgeRight = view->badge()->mapTo(view, QPoint(view->badge()->width(), 0)).x();
    const int namesLeft = view->cameraEditor()->mapTo(view, QPoint(0, 0)).x();
    EXPECT_LE(namesLeft - badgeRight, 12);
    const int ejectRight = view->sourceActionSlot()->mapTo(view, QPoint(view->sourceActionSlot()->width(), 0)).x();
    EXPECT_EQ(ejectRight, content->geometry().right() + 1);
    // The add-folder line under the rows starts where their content starts.
    EXPECT_NEAR(firstDrawnColumn(shown.list->addFolderSourceRow()), left, 1);
    // At the usual width nothing moves apart either.
    shown.list->resize(980, 600);
    deliverPosted();
    EXPECT_EQ(view->content()->x(), 14);
    EXPECT_NEAR(firstDrawnColumn(shown.list->addFolderSourceRow()), 14, 1);
}

TEST(CardRowView, DestinationButtonNamesTheFolderAndOpensTheChooser) {
    CardRow none = cardRow("none", State::detected);
    none.destinationRoot.reset();
    Rows shown({cardRow("card-1", State::ready), none});
    DestinationButton* button = shown.row("card-1")->destination()->button();
    EXPECT_EQ(button->nameLabel()->text(), QStringLiteral("Project"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("/srv/RAID/Project"));
    DestinationButton* empty = shown.row("none")->destination()->button();
    EXPECT_EQ(empty->nameLabel()->text(), localizedText("Choose destination"));
    EXPECT_EQ(empty->nameLabel()->color(), palette::secondaryTextColor());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(shown.model.calls, std::vector<std::string>{"choose card-1"});

    CardRow longName = cardRow("card-1", State::ready);
    longName.destinationRoot = "/srv/A_very_long_destination_folder_name_that_cannot_fit_in_the_column_END";
    shown.model.setRows({longName});
    const QString drawn = button->nameLabel()->shownText();
    EXPECT_TRUE(drawn.startsWith(QStringLiteral("A_")));
    EXPECT_TRUE(drawn.endsWith(QStringLiteral("END")));
    EXPECT_TRUE(drawn.contains(QChar(0x2026)));

    // A path that looks like markup is shown as it is, in the tooltip too.
    CardRow markup = cardRow("card-1", State::ready);
    markup.destinationRoot = "/srv/<b>Project";
    shown.model.setRows({markup});
    EXPECT_EQ(button->nameLabel()->text(), QStringLiteral("<b>Project"));
    EXPECT_TRUE(button->toolTip().contains(QStringLiteral("/srv/&lt;b&gt;Project")));
    EXPECT_FALSE(button->toolTip().contains(QStringLiteral("<b>")));
}

struct ShortcutWindow {
    FakeCardRows model;
    QWidget window;
    CardRowListView* list = new CardRowListView(&window);

    explicit ShortcutWindow(std::vector<CardRow> rows) {
        model.rowList = std::move(rows);
        list->setModel(&model);
        window.resize(980, 400);
        list->resize(980, 400);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

TEST(CardRowShortcuts, SpaceStartsTheOneReadyRowAndNoneOfSeveral) {
    ShortcutWindow one({cardRow("a", State::ready), cardRow("b", State::copying)});
    QTest::keyClick(&one.window, Qt::Key_Space);
    EXPECT_EQ(one.model.calls, std::vector<std::string>{"start a"});

    ShortcutWindow two({cardRow("a", State::ready), cardRow("b", State::ready)});
    QTest::mouseMove(&two.window, QPoint(400, 300));  // below the rows
    QTest::keyClick(&two.window, Qt::Key_Space);
    EXPECT_TRUE(two.model.calls.empty());
    // With several, the one under the pointer.
    QTest::mouseMove(two.list->rowView("b"), QPoint(300, 30));
    QTest::keyClick(&two.window, Qt::Key_Space);
    EXPECT_EQ(two.model.calls, std::vector<std::string>{"start b"});

    // Space typed into any text field (here a multi-line one) stays there.
    two.model.calls.clear();
    auto* notes = new QPlainTextEdit(&two.window);
    notes->show();
    notes->setFocus();
    QTest::keyClick(notes, Qt::Key_Space);
    EXPECT_TRUE(two.model.calls.empty());
    EXPECT_EQ(notes->toPlainText(), QStringLiteral(" "));

    // A starting row, or a refreshing model, takes no Space.
    one.model.calls.clear();
    one.model.starting = {"a"};
    one.model.setRows(one.model.rowList);
    QTest::keyClick(&one.window, Qt::Key_Space);
    EXPECT_TRUE(one.model.calls.empty());
}

TEST(CardRowShortcuts, ControlEEjectsOnlyWhatMayBeEjected) {
    ShortcutWindow shown({cardRow("a", State::ready)});
    shown.model.ejectable["a"] = false;
    shown.model.setRows(shown.model.rowList);
    QTest::keyClick(&shown.window, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(shown.model.calls.empty());
    shown.model.ejectable["a"] = true;
    shown.model.setRows(shown.model.rowList);
    QTest::keyClick(&shown.window, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(shown.model.calls, std::vector<std::string>{"eject a"});

    // Not while a text field has the focus.
    shown.model.calls.clear();
    auto* field = new QLineEdit(&shown.window);
    field->show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(shown.model.calls.empty());
}

TEST(MainContent, CardRowsReplaceTheStandInsAndSizeTheContent) {
    FakeCardRows model;
    CardRow folder = cardRow("folder-1", State::ready);
    folder.isFolderSource = true;
    model.rowList = {cardRow("card-1", State::ready), folder};
    MainContentView content;
    content.resize(980, 300);
    content.setCardRows(&model);
    content.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
    EXPECT_EQ(content.contentHeight(), 60.5 + 72.5 + 32 + 32);
    EXPECT_EQ(content.rowList()->rowViews().size(), 2);
    model.setRows({cardRow("card-1", State::ready)});
    EXPECT_EQ(content.contentHeight(), 60.5 + 32 + 32);
    content.setCardRows(nullptr);
}

// At the default window width the status column says its longest lines whole, in English and in Traditional Chinese:
// the plans of a returning card whose backup lacks files and of a card with every kind of file, a done row with its
// backup, a done row whose hash list is missing, a full drive, a pulled card. A line too long for one line goes on in a
// second, broken between its parts, never cut in a word; a plan too long for two says each part in fewer words.
// What the backup line says of its drive is read whole on the row, at the row's real width and in both languages: a
// drive not connected keeps its "not connected" and gives up part of its name instead; a name the column has room
// for is read whole, the folder's name giving way first; the whole line is the tooltip.
TEST(CardRowView, TheBackupLineKeepsWhatItSaysOfTheDriveWhole) {
    struct Case {
        const char* name;
        std::string driveName;
        std::optional<std::string> volumeUuid;
        bool gone;
    };
    const Case cases[] = {
        {"a short name not connected", "BACKUP", std::nullopt, true},
        {"the longest name not connected", "SHUTTLE_BACKUP_DRIVE_OF_THE_SECOND_UNIT_2026", std::nullopt, true},
        {"a long name by its drive", "T7_SHUTTLE", "U-T7", false},
        {"a long name beside its folder", "T7_SHUTTLE", std::nullopt, false},
    };
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (language == Language::English ? " en" : " zh"));
            Rows shown({cardRow("a", State::ready), cardRow("b", State::done)});
            shown.model.backup = BackupDestination{c.driveName, "/media/u/" + c.driveName + "/Shoot", c.volumeUuid, {}};
            shown.model.backupGone = c.gone;
            shown.model.setRows(shown.model.rowList);
            deliverPosted();
            if (const QByteArray grabs = qgetenv("QUIVANE_TEST_GRAB_DIR"); !grabs.isEmpty()) {
                shown.list->grab().save(QString::fromUtf8(grabs) + "/row-backup-" +
                                        QString::fromUtf8(c.name).replace(u' ', u'-') + "-" + languageCode(language) +
                                        ".png");
            }
            for (const char* id : {"a", "b"}) {
                BackupDestinationLine* line = shown.row(id)->destination()->backupLine();
                ASSERT_TRUE(line->isVisible());
                const BackupLinePresentation said =
                    backupLinePresentation(*shown.model.backup, false, c.gone, language);
                const QString drawn = line->driveLabel()->shownText();
                if (c.gone) {
                    // The words whole; what is left of the name begins as the name does.
                    const QString words = said.driveText.right(said.driveStateLength);
                    ASSERT_FALSE(words.isEmpty());
                    EXPECT_TRUE(drawn.endsWith(words)) << drawn.toStdString();
                    EXPECT_TRUE(drawn.startsWith(QString::fromStdString(c.driveName).left(2))) << drawn.toStdString();
                } else {
                    EXPECT_EQ(drawn, said.driveText);
                }
                EXPECT_EQ(line->toolTip(), said.helpText);
            }
        }
    }
}

TEST(CardRowView, TheDetailLineHoldsWholeWordsAtTheDefaultWidth) {
    struct Case {
        const char* name;
        void (*make)(CardRow&);
        // Words read on one line, whatever the line breaks: a count with what it counts.
        QString (*together)(Language) = nullptr;
    };
    const Case cases[] = {
        {"checks and a backup that lacks files",
         [](CardRow& row) {
             row.plan->filesNew = 0;
             row.plan->filesToCheck = 16816;
             row.plan->filesAlreadyOffloaded = 20000;
             row.plan->filesNeedingBackup = 19424;
             row.plan->filesFiltered = 12;
         }},
        {"new files, checks, a backup that lacks files and refused names",
         [](CardRow& row) {
             row.plan->filesNew = 12345;
             row.plan->bytesToCopy = 987'654'321'098;
             row.plan->filesNameRefused = 1234;
             row.plan->filesToCheck = 16816;
             row.plan->filesAlreadyOffloaded = 20000;
             row.plan->filesNeedingBackup = 19424;
             row.plan->filesFiltered = 123;
         }},
        {"new files with names the backup refuses",
         [](CardRow& row) {
             row.plan->filesNew = 12345;
             row.plan->bytesToCopy = 987'654'321'098;
             row.plan->filesNameRefusedByBackup = 1234;
             row.plan->filesAlreadyOffloaded = 5990;
             row.plan->filesFiltered = 123;
         }},
        {"done with its backup",
         [](CardRow& row) {
             row.state = State::done;
             row.alreadyVerifiedFiles = 6000;
             row.backupState = BackupState::backingUp;
             row.backupVerifiedFiles = 5988;
             row.backupTotalFiles = 6000;
         }},
        {"a hash list missing",
         [](CardRow& row) {
             row.state = State::done;
             row.verifiedFiles = 6000;
             row.issueTone = IssueTone::warning;
             row.issueSummary = localizedWarningReason("mhl_write_skipped").toStdString();
         }},
        {"a full drive",
         [](CardRow& row) {
             row.state = State::warning;
             row.issueTone = IssueTone::failed;
             row.issueSummary = localizedFormat("%1$@: %2$@ needed, %3$@ free",
                                                {localizedText("Destination drive full"), "90 MB", "66.9 MB"})
                                    .toStdString();
         }},
        {"a pulled card",
         [](CardRow& row) {
             row.state = State::warning;
             row.issueTone = IssueTone::failed;
             row.issueSummary = runStopHeadline("source_disconnected", false, {5000, 0, 0, 1, 5268, 1}).toStdString();
         }},
        {"a destination pulled",
         [](CardRow& row) {
             row.state = State::warning;
             row.issueTone = IssueTone::failed;
             row.issueSummary = runStopHeadline("dest_disconnected", false, {6705, 0, 0, 1, 13294, 1}).toStdString();
         }},
        {"a full backup drive",
         [](CardRow& row) {
             row.state = State::done;
             row.verifiedFiles = 20000;
             row.issueTone = IssueTone::warning;
             row.issueSummary = localizedFormat("%1$@: %2$@ needed, %3$@ free",
                                                {localizedText("Backup drive full"), "50.7 MB", "13.1 MB"})
                                    .toStdString();
             row.backupState = BackupState::failed;
             row.backupFailedFiles = 1;
         }},
        {"a backup a Quit ended",
         [](CardRow& row) {
             row.state = State::done;
             row.verifiedFiles = 20000;
             row.backupState = BackupState::queued;
             row.backupVerifiedFiles = 5988;
             row.backupTotalFiles = 20000;
             row.backupNotCopiedFiles = 14012;
         },
         [](Language language) {
             return localizedFormat("Backup incomplete · %1$lld of %2$lld", {5988, 20000}, language);
         }},
        {"a twin's plan, with the folder another card goes to",
         [](CardRow& row) {
             row.plan->filesNew = 0;
             row.plan->filesToCheck = 16816;
             row.plan->filesAlreadyOffloaded = 16816;
             row.plan->filesFiltered = 12;
             row.plan->otherCardFolder = "2026-12-14/Cam A/Card 12 (2)";
         }},
        {"a typed name refused", [](CardRow& row) { row.refusedName = "Day 1/Interviews/Card 12"; }},
        {"a typed name taken, beside the title", [](CardRow& row) { row.takenName = "Card 12"; }},
        {"waits for Start, beside the title", [](CardRow& row) { row.autoStartWithheld = true; }},
        {"waits for Start, beside a backup that lacks files",
         [](CardRow& row) {
             row.autoStartWithheld = true;
             row.plan->filesNew = 0;
             row.plan->filesToCheck = 0;
             row.plan->filesAlreadyOffloaded = 20000;
             row.plan->filesNeedingBackup = 19424;
         }},
        {"a backup that failed",
         [](CardRow& row) {
             row.state = State::done;
             row.verifiedFiles = 20000;
             row.backupState = BackupState::failed;
             row.backupFailedFiles = 12;
             row.backupVerifiedFiles = 19988;
             row.backupTotalFiles = 20000;
         }},
    };
    for (Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (language == Language::English ? " (en)" : " (zh-Hant)"));
            CardRow row = cardRow("card-1", State::ready);
            c.make(row);
            Rows shown({row});
            deliverPosted();
            CardRowView* view = shown.row("card-1");
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->height(), 60);
            const ElidedLabel* detail = view->status()->detailLabel();
            const QStringList lines = detail->shownLines(detail->width());
            EXPECT_LE(lines.size(), 2);
            EXPECT_GE(detail->height(), static_cast<int>(lines.size()) * detail->fontMetrics().height());
            QString shownText = lines.join(QString());
            // The plan as it is, or in fewer words where it does not fit whole; the tooltip then says it whole, a part
            // a line, no line wider than the screen.
            QString whole = detail->textAt(detail->width());
            if (whole != detail->text()) {
                EXPECT_EQ(detail->toolTip().split(u'\n'), detail->text().split(QString::fromUtf8(" · ")));
                for (const QString& line : detail->toolTip().split(u'\n'))
                    EXPECT_LT(detail->fontMetrics().horizontalAdvance(line),
                              view->screen()->availableGeometry().width());
            }
            EXPECT_FALSE(shownText.contains(QChar(0x2026))) << shownText.toStdString();
            // A note beside the title is read whole too.
            if (const ElidedLabel* note = view->status()->noteLabel(); note->isVisible()) {
                EXPECT_FALSE(note->shownText().contains(QChar(0x2026))) << note->shownText().toStdString();
            }
            EXPECT_EQ(shownText.remove(u' '), whole.remove(u' ')) << lines.join(u'|').toStdString();
            for (const QString& line : lines)
                EXPECT_LE(detail->fontMetrics().horizontalAdvance(line), detail->width()) << line.toStdString();
            // A line ends between two parts of the text, never inside one (a count apart from its words).
            const QString separator = QString::fromUtf8(" · ");
            for (qsizetype i = 0; i + 1 < lines.size(); ++i)
                EXPECT_TRUE(lines[i].endsWith(separator.trimmed())) << lines.join(u'|').toStdString();
            if (c.together != nullptr) {
                const QString together = c.together(language);
                EXPECT_TRUE(std::ranges::any_of(lines, [&](const QString& line) { return line.contains(together); }))
                    << lines.join(u'|').toStdString();
            }
            if (const QByteArray dir = qgetenv("QUIVANE_TEST_GRAB_DIR"); !dir.isEmpty()) {
                static int grabbed = 0;
                shown.list->grab().save(QString::fromUtf8(dir) + QStringLiteral("/row-%1.png").arg(++grabbed));
            }
        }
    }
}

// What a finished row says, it says once and in the user's words: a failed backup's title says it failed and the
// line how far it got; a verification, with no card in any reader, says what it verified, not that a card is safe to
// remove.
TEST(CardRowView, AFinishedRowSaysWhatHappenedOnce) {
    CardRow failedBackup = cardRow("card-1", State::done);
    failedBackup.verifiedFiles = 400;
    failedBackup.backupState = BackupState::failed;
    failedBackup.backupFailedFiles = 3;
    failedBackup.backupVerifiedFiles = 397;
    failedBackup.backupTotalFiles = 400;
    CardRow verification = verifyRow(State::done);
    verification.verifiedFiles = 6;
    verification.issueSummary = localizedFormat("verified %1$lld · failed %2$lld", {6, 0}).toStdString();
    verification.issueTone = IssueTone::info;
    const struct {
        Language language;
        QString backupTitle;
        QString backupDetail;
        QString verificationDetail;
    } cases[] = {
        {Language::English, "Backup failed", "Safe to remove - 400 files verified · 397 of 400 backed up",
         "6 files verified"},
        {Language::TraditionalChinese, "備份失敗", "可安全移除 - 已驗證 400 個檔案 · 已備份 400 個中的 397 個",
         "已驗證 6 個檔案"},
    };
    for (const auto& c : cases) {
        test::InterfaceLanguageScope scope(c.language);
        Rows shown({failedBackup, verification});
        deliverPosted();
        const CenterStatusView* backup = shown.row("card-1")->status();
        EXPECT_EQ(backup->titleLabel()->text(), c.backupTitle);
        EXPECT_EQ(backup->detailLabel()->text(), c.backupDetail);
        EXPECT_FALSE(backup->detailLabel()->text().contains(QStringLiteral("mirror"), Qt::CaseInsensitive));
        const CenterStatusView* verified = shown.row("verify-1")->status();
        EXPECT_EQ(verified->detailLabel()->text(), c.verificationDetail);
    }
}

}  // namespace
}  // namespace quivane::app
