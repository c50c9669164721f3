// The history panel's widgets drawn offscreen: the panel docked under a main window and following it, the rows of
// each kind of run, the actions menu, the header, the empty states and a receipt.
#include "app/history/history_format.hpp"
#include "app/history/run_display.hpp"
#include "app/history/ui/history_panel.hpp"
#include "app/history/ui/history_receipt_view.hpp"
#include "app/history/ui/history_status_views.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/projects/project_store.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/base/palette.hpp"
#include "tests/app/history/scripted_history_actions.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_destination_bookmarks.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/app/support/interface_language.hpp"
#include "app/base/display_format.hpp"
#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <memory>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

using test::historyRun;
using test::receiptDestination;

// Composites a translucent colour over an opaque one per channel with straight alpha: top times
// alpha plus under times one minus alpha. For white at 0.1 over black each channel is 0.1, about
// 26 of 255. This is the colour a tinted chip should show once drawn over the row.
QColor over(const QColor& top, const QColor& under) {
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                            top.blueF() * a + under.blueF() * (1 - a));
}

// Compares red, green and blue within a tolerance in 0 to 255 units and ignores alpha; the default
// of 2 absorbs rounding in drawn colours.
bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether `length` pixels side by side in `area` have the colour (a filled shape, not a text's edge).
bool holdsRun(const QImage& image, const QRect& area, const QColor& colour, int length = 6, int tolerance = 2) {
    // Clamps the area to the image, so callers may pass rectangles that overhang the grab; each
    // row is scanned on its own, so a run never carries over from one row to the next.
    for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), image.height() - 1); ++y) {
        // Reset to zero on any pixel that differs, so only consecutive matches count; with the
        // default length, six matching pixels side by side are needed.
        int run = 0;
        for (int x = std::max(area.left(), 0); x <= std::min(area.right(), image.width() - 1); ++x) {
            run = near(image.pixelColor(x, y), colour, tolerance) ? run + 1 : 0;
            if (run >= length) return true;
        }
    }
    return false;
}

// Whether some pixel of `area` has the colour.
bool holdsColour(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 2) {
    // Same clamping as holdsRun, but one matching pixel is enough; used where the colour lies in
    // thin strokes or text rather than a filled shape.
    for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), image.height() - 1); ++y) {
        for (int x = std::max(area.left(), 0); x <= std::min(area.right(), image.width() - 1); ++x) {
            if (near(image.pixelColor(x, y), colour, tolerance)) return true;
        }
    }
    return false;
}

// A shown main window with a HistoryPanel docked to it, plus the scripted actions, defaults and
// bookmarks the panel reads.
struct PanelFixture {
    test::ScriptedHistoryActions script;
    test::FakeDefaultsStore defaults;
    test::FakeDestinationBookmarks bookmarks;
    QWidget main;
    std::unique_ptr<HistoryPanel> panel;

    PanelFixture() {
        main.setWindowTitle("Quivane");
        // The main window is 1000 wide and 64 high at (100, 100); every docked frame below is
        // derived from its frame geometry.
        main.setGeometry(100, 100, 1000, 64);
        main.show();
        // The panel is created only after the main window is exposed, so its window has a real
        // frame to dock under.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&main));
        panel = std::make_unique<HistoryPanel>(&main, defaults, bookmarks);
    }
    // Recomputed from the main window's current frame on each call, so after a move or resize it
    // is the new target.
    QRect expectedOpen() const { return historyPanelOpenFrame(main.frameGeometry()); }
};

TEST(HistoryPanelWindow, DockedUnderTheMainWindowFollowingItAndGoneWithIt) {
    PanelFixture f;
    // The first toggle opens the panel and creates its window; the script supplies the actions the
    // list will use.
    f.panel->controller().toggle(f.script.actions());
    HistoryPanelWindow* window = f.panel->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "History");
    // A frameless tool window of its own, not a child widget, so it must follow the main window's
    // geometry itself.
    EXPECT_TRUE(window->windowFlags() & Qt::Tool);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->isAttached());
    // It slides from the 1-pixel strip to 300 high in 0.18 s.
    EXPECT_EQ(window->animation()->duration(), 180);
    // The geometry animates, so the test waits for the slide to end at the open frame rather than
    // checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == f.expectedOpen(); }, 2000));
    const QRect mainFrame = f.main.frameGeometry();
    // The open frame starts 14 pixels in from each side of the main window's frame, just below it:
    // 28 narrower and 300 high.
    EXPECT_EQ(window->geometry(),
              QRect(mainFrame.x() + 14, mainFrame.y() + mainFrame.height(), mainFrame.width() - 28, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    const QImage image = window->grab().toImage();
    // The fill is checked at a point well inside the panel, away from the shadowed top edge.
    const QColor panelColour = QColor::fromRgbF(0.075f, 0.082f, 0.095f);
    EXPECT_TRUE(near(image.pixelColor(50, 150), panelColour));
    // The shadow darkens the top edge, where the panel meets the main window.
    EXPECT_LT(image.pixelColor(50, 1).lightness(), image.pixelColor(50, 150).lightness());
    // The list keeps 760, centred.
    ASSERT_NE(f.panel->list(), nullptr);
    // The list's x is half the spare width; for a 972-wide window that is (972 - 760) / 2 = 106.
    EXPECT_EQ(f.panel->list()->geometry(), QRect((window->width() - 760) / 2, 0, 760, 300));

    // After a move the panel re-docks at the recomputed open frame.
    f.main.move(300, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == f.expectedOpen(); }, 2000));
    // After a resize the width is awaited first, then the whole geometry must match the new frame.
    f.main.resize(1200, 64);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->geometry().width() == f.main.frameGeometry().width() - 28; }, 2000));
    EXPECT_EQ(window->geometry(), f.expectedOpen());

    // Minimising the main window hides the panel and marks the controller closed; restoring brings
    // both back at the recomputed frame.
    f.main.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
    EXPECT_FALSE(f.panel->controller().isOpen());
    f.main.setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 2000));
    EXPECT_TRUE(f.panel->controller().isOpen());
    EXPECT_EQ(window->geometry(), f.expectedOpen());

    // Closing the main window (it only hides) takes the panel with it.
    f.main.close();
    // Once the main window closes, the panel drops its window, so window() returns null, and the
    // controller stops observing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.panel->window() == nullptr; }, 2000));
    EXPECT_FALSE(f.panel->controller().isObserving());
}

TEST(HistoryPanelWindow, OpenCloseOpenQuicklyLeavesItOpenAndVisible) {
    PanelFixture f;
    f.panel->controller().toggle(f.script.actions());
    HistoryPanelWindow* window = f.panel->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == f.expectedOpen(); }, 2000));
    // The window's direct-child QPropertyAnimations are its slides, collected once so the same
    // objects are polled after the toggles.
    const QList<QPropertyAnimation*> slides = window->findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(slides.isEmpty());
    // True once every slide has stopped; comparing geometry alone could pass while an animation is
    // still running.
    const auto slid = [&] {
        return std::ranges::all_of(
            slides, [](const QPropertyAnimation* a) { return a->state() == QAbstractAnimation::Stopped; });
    };
    f.panel->controller().toggle(f.script.actions());  // closing
    // Waits only until the closing slide has moved the panel, so the next toggle lands mid-slide.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() != f.expectedOpen(); }, 2000));
    f.panel->controller().toggle(f.script.actions());  // opened again mid-slide
    ASSERT_TRUE(QTest::qWaitFor(slid, 5000));          // both slides are over
    // Delivers any events posted while the slides finished, so the checks below see their effects.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(f.panel->controller().isOpen());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry(), f.expectedOpen());
    // isOpen turns false at once on the toggle, while the window hides only after its slide, hence
    // the wait.
    f.panel->controller().toggle(f.script.actions());
    EXPECT_FALSE(f.panel->controller().isOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
}

// A run to draw with a label that names the case in failure messages.
struct RowCase {
    const char* name;
    IngestRunRow row;
};

TEST(HistoryRowView, RowsOfEachKindOfRun) {
    // historyRun takes an id, a start time and a status; across these cases only status, kind and
    // counts differ.
    IngestRunRow completed = historyRun("1", 100, "completed");
    IngestRunRow warnings = historyRun("2", 100, "completed_with_warnings");
    IngestRunRow failed = historyRun("3", 100, "failed");
    // 3 copied, 2 skipped and 1 failed add up to the 6 in the expected "1 of 6 failed".
    failed.filesCopied = 3;
    failed.filesSkipped = 2;
    failed.filesFailed = 1;
    IngestRunRow running = historyRun("4", 100, "running");
    IngestRunRow verify = historyRun("5", 100, "failed");
    // A verify run with failed status and failed files: the case expects the extra white tint on
    // it and no failure badge.
    verify.kind = "verify";
    verify.filesFailed = 2;
    for (const RowCase& c : {RowCase{"completed", completed}, RowCase{"warnings", warnings}, RowCase{"failed", failed},
                             RowCase{"running", running}, RowCase{"verify", verify}}) {
        // Each case gets a fresh view at the list's width and the row height, so nothing carries
        // over from the previous case.
        HistoryRowView view;
        view.resize(760, HistoryRowView::kHeight);
        // The second and third flags govern the destination line and the fourth turns the chevron,
        // as the later tests show; all are off here.
        view.setRun(c.row, false, false, false, std::nullopt);
        const QImage image = view.grab().toImage();
        const QString status = QString::fromStdString(c.row.status);
        // The row background depends only on the status; pixel (4, 4) lies in the row's corner,
        // away from any text.
        const QColor background = historyRowBackground(status);
        EXPECT_TRUE(near(image.pixelColor(4, 4), background)) << c.name;
        // The chip's fill over the row, in the title line's part of the main column.
        const QRect titleArea(148, 0, 450, 34);
        // The chip's fill over the row background must appear as a run of at least six pixels in
        // the title area, which the edge of a glyph would not produce.
        EXPECT_TRUE(holdsRun(image, titleArea, over(historyStatusBackground(status), background))) << c.name;
        const bool isVerify = c.row.kind == "verify";
        // White at 0.1 over the background shows exactly when the run is a verify run.
        EXPECT_EQ(holdsRun(image, titleArea, over(palette::whiteAt(0.1f), background)), isVerify) << c.name;
        // The failure count, for a failed offload only.
        EXPECT_EQ(view.failureText(),
                  std::string(c.name) == "failed" ? std::optional<QString>("1 of 6 failed") : std::nullopt)
            << c.name;
    }
    // A failed run that stopped before it tried its files (a full destination) failed none: it says how many it
    // left.
    IngestRunRow full = historyRun("6", 100, "failed");
    // The expected badge has 20000 as both counts, so for this helper-made run the other counts
    // add nothing to the total.
    full.filesNotCopied = 20000;
    HistoryRowView fullView;
    fullView.setRun(full, false, false, false, std::nullopt);
    EXPECT_EQ(fullView.failureText(), std::optional<QString>("20000 of 20000 not copied"));
    // A run stopped mid-copy: the file in hand failed and the rest were never attempted. The badge says each in the
    // count line's words and numbers; with what stopped the run recorded, it names that first.
    IngestRunRow pulled = historyRun("8", 100, "failed");
    // 5343 + 0 + 1 + 14656 = 20000, the total in "14656 of 20000 not copied"; the badge counts the
    // files left, not the single failure.
    pulled.filesCopied = 5343;
    pulled.filesSkipped = 0;
    pulled.filesFailed = 1;
    pulled.filesNotCopied = 14656;
    HistoryRowView pulledView;
    pulledView.setRun(pulled, false, false, false, std::nullopt);
    EXPECT_EQ(pulledView.failureText(), std::optional<QString>("14656 of 20000 not copied"));
    // historyCounts is the full count line; the badge must use the same phrase, numbers included.
    EXPECT_TRUE(historyCounts(pulled).contains("failed 1 · not copied 14656"));
    // With a stop reason recorded, the badge leads with its words and keeps the counts after a
    // dash.
    pulled.stopReason = "source_disconnected";
    pulledView.setRun(pulled, false, false, false, std::nullopt);
    EXPECT_EQ(pulledView.failureText(),
              std::optional<QString>("Card removed during copy - failed 1 · not copied 14656"));

    // A cancelled run's counts at the panel's width: in fewer words but whole, in both languages, the whole line in
    // the row's tooltip; a wide row shows the whole line and needs none.
    IngestRunRow cancelled = historyRun("7", 100, "cancelled");
    // 5646 copied, 14354 not copied and one warning make a count line long enough to need the
    // short form at 760 in English.
    cancelled.filesCopied = 5646;
    cancelled.filesNotCopied = 14354;
    cancelled.warnings = 1;
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        // The scope switches the interface language for this block and restores it when it ends.
        test::InterfaceLanguageScope scope(language);
        for (const int width : {760, 1400}) {
            HistoryRowView cut;
            cut.resize(width, HistoryRowView::kHeight);
            cut.setRun(cancelled, false, false, false, std::nullopt);
            // grab lays out and paints the view, which is when it decides whether the full count
            // line fits.
            cut.grab();
            // The English line is the one too long for the panel; the Chinese one fits it whole.
            const bool shorter = width == 760 && language == Language::English;
            EXPECT_EQ(cut.countText(), shorter ? historyCountsInShort(cancelled) : historyCounts(cancelled)) << width;
            // Shortening happens only by choosing historyCountsInShort, never by eliding with an
            // ellipsis.
            EXPECT_FALSE(cut.countText().contains(QChar(0x2026))) << width;
            // The tooltip carries the full line only when the short form was shown; otherwise it
            // is empty.
            EXPECT_EQ(cut.toolTip(), shorter ? historyCounts(cancelled) : QString()) << width;
        }
    }

    // The chevron turns when the receipt is open.
    HistoryRowView view;
    view.resize(760, HistoryRowView::kHeight);
    view.setRun(completed, false, false, false, std::nullopt);
    // The chevron's box, 12 wide and 16 pixels in from the right edge of a 760-wide row.
    const QRect chevron(760 - 16 - 12, 20, 12, 22);
    const QImage closed = view.grab().toImage().copy(chevron);
    view.setRun(completed, false, false, true, std::nullopt);
    const QImage open = view.grab().toImage().copy(chevron);
    // The fourth setRun flag is the open state; the chevron's pixels must differ between closed
    // and open.
    EXPECT_NE(closed, open);
    // A tolerance of 30 because the chevron is a thin antialiased stroke whose pixels rarely hit
    // the exact colour.
    EXPECT_TRUE(holdsColour(view.grab().toImage(), chevron,
                            over(palette::whiteAt(0.48f), historyRowBackground("completed")), 30));

    // A click anywhere toggles once.
    int toggles = 0;
    // toggled is counted per emission; the click at (700, 10) is well away from the chevron's box.
    QObject::connect(&view, &HistoryRowView::toggled, [&] { ++toggles; });
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(700, 10));
    EXPECT_EQ(toggles, 1);
}

// A failed run's title line at the history list's real widths (the window at launch and at its narrowest, less the
// panel's insets), in both languages: a pulled card's shortfall and the files a name refusal failed are read whole
// with their numbers, and the one cause they failed for is named; a long card name gives way first. The whole of
// both is in the row's tooltip.
TEST(HistoryRowView, AFailedRunsTitleLineKeepsItsCountsWholeAndNamesItsOneCause) {
    // A card pulled mid-copy: one file failed, most were never attempted, and the stop reason is
    // recorded.
    IngestRunRow pulled = historyRun("1", 100, "failed");
    pulled.filesCopied = 5343;
    pulled.filesFailed = 1;
    pulled.filesNotCopied = 14656;
    pulled.stopReason = "source_disconnected";
    // Three files failed, all refused for the same reason and character, so the badge can name one
    // cause.
    IngestRunRow refused = historyRun("2", 100, "failed");
    refused.filesFailed = 3;
    refused.integrityIssuesJson =
        R"([{"path":"CLIPS/A:1.MOV","reason":"name_not_allowed","message":"m","refusedCharacter":":"},)"
        R"({"path":"CLIPS/A:2.MOV","reason":"name_not_allowed","message":"m","refusedCharacter":":"},)"
        R"({"path":"CLIPS/A:3.MOV","reason":"name_not_allowed","message":"m","refusedCharacter":":"}])";
    // A camera name long enough that the title must give way at both widths.
    const std::string longName = "A_CAMERA_UNIT_WITH_A_VERY_LONG_NAME_FROM_THE_RENTAL_HOUSE";
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        // The cause's words come from the function the view uses, so the check follows the wording
        // in either language.
        const QString cause =
            fileIssueWords(FileIntegrityIssue{"CLIPS/A:1.MOV", "name_not_allowed", "m", std::string(":")});
        const struct {
            const char* name;
            IngestRunRow row;
            QString counts;
            QString words;
        } cases[] = {
            {"pulled card", pulled, runShortfallText(RunFileCounts::of(pulled)),
             localizedText("Card removed during copy")},
            {"name refused", refused, localizedFormat("%1$lld of %2$lld failed", {3, 3}), cause},
        };
        for (const auto& c : cases) {
            for (const bool longTitle : {false, true}) {
                IngestRunRow row = c.row;
                if (longTitle) row.camName = longName;
                // 952 and 832 pixels: the two window widths less 14 on each side.
                for (const int width : {980 - 28, 860 - 28}) {
                    SCOPED_TRACE(std::string(c.name) + (longTitle ? " long" : "") + " " + std::to_string(width) +
                                 (language == Language::English ? " en" : " zh"));
                    HistoryRowView view;
                    view.resize(width, HistoryRowView::kHeight);
                    view.setRun(row, false, false, false, std::nullopt);
                    const QPixmap shot = view.grab();
                    // Only when QUIVANE_TEST_GRAB_DIR is set, each shot is saved for inspection;
                    // nothing checked depends on it.
                    if (const QByteArray dir = qgetenv("QUIVANE_TEST_GRAB_DIR"); !dir.isEmpty()) {
                        shot.save(QString::fromUtf8(dir) + QStringLiteral("/history-title-%1%2-%3-%4.png")
                                                               .arg(QString::fromUtf8(c.name).replace(' ', '-'))
                                                               .arg(longTitle ? "-long" : "")
                                                               .arg(width)
                                                               .arg(language == Language::English ? "en" : "zh"));
                    }
                    // shownTitleLine is what was actually drawn, possibly shortened; titleText and
                    // failureText are the full texts.
                    const HistoryRowView::TitleLine line = view.shownTitleLine();
                    ASSERT_TRUE(line.failure.has_value());
                    // The counts survive whole at every width, even when the badge itself is
                    // shortened.
                    EXPECT_TRUE(line.failure->contains(c.counts)) << line.failure->toStdString();
                    // The full badge text always names the cause.
                    EXPECT_TRUE(view.failureText()->contains(c.words)) << view.failureText()->toStdString();
                    // A drawn title that differs from the full one means the name was elided.
                    if (line.title != view.titleText()) {
                        // The name gave way, and is whole in the tooltip.
                        EXPECT_TRUE(longTitle);
                        EXPECT_TRUE(line.title.endsWith(QChar(0x2026))) << line.title.toStdString();
                        EXPECT_TRUE(view.toolTip().contains(QString::fromStdString(longName)));
                    }
                    // A shortened badge is allowed only with its full text in the tooltip and the
                    // title already cut to 20 characters or fewer.
                    if (*line.failure != *view.failureText()) {
                        EXPECT_TRUE(view.toolTip().contains(*view.failureText())) << view.toolTip().toStdString();
                        // The cause gives way only once the name has given way to a few letters.
                        EXPECT_LE(line.title.size(), 20) << line.title.toStdString();
                    }
                }
            }
        }
    }
}

TEST(HistoryRowView, DestinationLineOnlyForAllDestinations) {
    IngestRunRow row = historyRun("1");
    row.projectPath = "/Volumes/A/Shoot";
    HistoryRowView view;
    view.resize(760, HistoryRowView::kHeight);
    // No destination line, then the folder line, then the folder line marked missing; each must
    // draw differently.
    view.setRun(row, false, true, false, std::nullopt);
    const QImage without = view.grab().toImage();
    view.setRun(row, true, false, false, std::nullopt);
    const QImage folderOnly = view.grab().toImage();
    view.setRun(row, true, true, false, std::nullopt);
    const QImage missing = view.grab().toImage();
    EXPECT_NE(without, folderOnly);
    EXPECT_NE(folderOnly, missing);
    // Orange at 10% opacity over the completed row's background is the missing folder's tint,
    // sought in the row's second line.
    QColor orange = QColor::fromRgbF(1.0f, 0.58f, 0.0f);
    orange.setAlphaF(0.1f);
    EXPECT_TRUE(holdsColour(missing, QRect(148, 30, 450, 32), over(orange, historyRowBackground("completed"))));
}

// Flattens one menu level into text and enabled pairs; submenus are reached through each action's
// menu().
std::vector<std::pair<QString, bool>> itemsOf(const QMenu& menu) {
    std::vector<std::pair<QString, bool>> items;
    for (const QAction* action : menu.actions())
        items.emplace_back(action->text(), action->isEnabled());
    return items;
}

TEST(HistoryRunActionsMenu, ItemsAndEnabledStates) {
    using Items = std::vector<std::pair<QString, bool>>;
    const std::vector<RunReceiptDestination> none;
    const std::vector<RunReceiptDestination> one{receiptDestination("d1")};
    std::vector<RunReceiptDestination> two{receiptDestination("d1"), receiptDestination("d2")};
    two[1].displayName = "R&D <b>Backup</b>";
    IngestRunRow verify = historyRun("v");
    verify.kind = "verify";
    std::vector<std::string> verified;
    std::vector<HistoryDataExportFormat> exported;
    // The verify handler, the data-export handler and a flag saying a data export is installed.
    HistoryRunActionCallbacks callbacks{[&](const RunReceiptDestination& d) { verified.push_back(d.destinationId); },
                                        [&](HistoryDataExportFormat f) { exported.push_back(f); }, true};
    const struct {
        const char* name;
        IngestRunRow row;
        // Null means the receipt's destinations are not loaded yet, which the cases keep apart
        // from an empty list.
        const std::vector<RunReceiptDestination>* destinations;
        Items items;
    } cases[] = {
        {"not loaded", historyRun("a"), nullptr, {{"Export Data…", true}, {"Verify destination…", false}}},
        {"none", historyRun("a"), &none, {{"Export Data…", true}, {"Verify destination…", false}}},
        {"one", historyRun("a"), &one, {{"Export Data…", true}, {"Verify destination…", true}}},
        {"two", historyRun("a"), &two, {{"Export Data…", true}, {"Verify destination…", true}}},
        {"running", historyRun("r", 1, "running"), &two, {{"Export Data…", false}, {"Verify destination…", false}}},
        {"verify run", verify, &two, {{"Export Data…", true}}},
    };
    // In every case the first item owns a CSV and JSON submenu whose items stay enabled even when
    // Export Data itself is disabled; a verify run has no Verify item at all.
    for (const auto& c : cases) {
        QMenu menu;
        fillHistoryRunActionsMenu(menu, c.row, c.destinations, callbacks);
        EXPECT_EQ(itemsOf(menu), c.items) << c.name;
        QMenu* data = menu.actions().at(0)->menu();
        ASSERT_NE(data, nullptr) << c.name;
        EXPECT_EQ(itemsOf(*data), (Items{{"CSV…", true}, {"JSON…", true}})) << c.name;
    }

    QMenu menu;
    // With two destinations the Verify item owns a submenu with one item per destination.
    fillHistoryRunActionsMenu(menu, historyRun("a"), &two, callbacks);
    QMenu* sub = menu.actions().at(1)->menu();
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->actions().size(), 2);
    // Names are shown as they are: "&" is doubled so it is no shortcut, markup is not read.
    EXPECT_EQ(sub->actions().at(1)->text(), "R&&D <b>Backup</b>");
    // Triggers the second destination and the second export format, so the callbacks record d2 and
    // json.
    sub->actions().at(1)->trigger();
    menu.actions().at(0)->menu()->actions().at(1)->trigger();
    EXPECT_EQ(verified, std::vector<std::string>{"d2"});
    EXPECT_EQ(exported, std::vector<HistoryDataExportFormat>{HistoryDataExportFormat::json});

    // Without a data export installed, its items are not offered.
    QMenu bare;
    // With the installed flag false, Export Data is disabled although both callbacks exist.
    fillHistoryRunActionsMenu(bare, historyRun("a"), &one, {callbacks.onVerify, callbacks.onExportData, false});
    EXPECT_FALSE(bare.actions().at(0)->isEnabled());
}

// A shown HistoryListView whose scope is written to the defaults before construction, so the list
// starts in that scope.
struct ListFixture {
    test::ScriptedHistoryActions script;
    test::FakeDefaultsStore defaults;
    test::FakeDestinationBookmarks bookmarks;
    std::unique_ptr<HistoryListView> list;

    explicit ListFixture(HistoryScope scope = HistoryScope::currentDestination) {
        defaults.setValue(settings::keys::HistoryScope, historyScopeRawValue(scope));
        list = std::make_unique<HistoryListView>(script.actions(), defaults, bookmarks, nullptr, nullptr);
        // Every folder is reported to exist, so no row depends on the test machine's disks.
        list->model().setDirectoryExists([](const QString&) { return true; });
        list->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }
    // Answers the newest rows request, then processes events so queued updates are applied before
    // the checks.
    void answer(std::vector<IngestRunRow> rows) {
        // The last request is the newest; earlier ones stay unanswered.
        script.answerRows(script.rows.size() - 1, std::move(rows));
        QCoreApplication::processEvents();
    }
};

TEST(HistoryListView, HeaderAndBothEmptyStates) {
    ListFixture current;
    // 760 by 300, the size the panel gives its list.
    EXPECT_EQ(current.list->size(), QSize(760, 300));
    // Until the first rows request is answered the list shows its loading state.
    EXPECT_EQ(current.list->contentState(), "loading");
    current.answer({});
    EXPECT_EQ(current.list->contentState(), "empty");
    EXPECT_EQ(current.list->emptyHeadline()->text(), "No offload records for this destination folder");
    EXPECT_TRUE(current.list->emptyHint()->isVisible());
    // In the current destination the clear button is enabled, yet its tooltip still states the
    // scope rule.
    EXPECT_TRUE(current.list->clearLogButton()->isEnabled());
    EXPECT_EQ(current.list->clearLogButton()->toolTip(), "Switch to Current destination to clear its History.");
    EXPECT_TRUE(current.list->scopeButton(HistoryScope::currentDestination)->isChecked());
    // The idle enabled button's look, kept for comparison.
    const QImage enabled = current.list->clearLogButton()->grab().toImage();

    ListFixture all(HistoryScope::allDestinations);
    all.answer({});
    EXPECT_EQ(all.list->emptyHeadline()->text(), "No matching records");
    EXPECT_FALSE(all.list->emptyHint()->isVisible());
    EXPECT_TRUE(all.list->scopeButton(HistoryScope::allDestinations)->isChecked());
    EXPECT_FALSE(all.list->clearLogButton()->isEnabled());
    // The all-destinations list shows the same tooltip, with its button disabled.
    EXPECT_EQ(all.list->clearLogButton()->toolTip(), "Switch to Current destination to clear its History.");
    // Disabled by the scope, it keeps the colours of a button that is not clearing.
    EXPECT_EQ(all.list->clearLogButton()->grab().toImage(), enabled);

    // The confirmation, then the clear: the header dims and the scope is locked meanwhile.
    current.list->clearLogButton()->click();
    // The confirmation is reachable through the list, so the test presses its button without
    // running a modal loop.
    QMessageBox* confirmation = current.list->clearConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), "Clear History log?");
    // The confirming button is found by its text; its role in the box is not assumed.
    QAbstractButton* clear = nullptr;
    for (QAbstractButton* button : confirmation->buttons()) {
        if (button->text() == "Clear log") clear = button;
    }
    ASSERT_NE(clear, nullptr);
    clear->click();
    // Confirming sends one request that clears and then lists again.
    EXPECT_EQ(current.script.rows.back().request, HistoryRowsRequest::clearAndList);
    EXPECT_TRUE(current.list->clearLogButton()->isClearing());
    EXPECT_FALSE(current.list->clearLogButton()->isEnabled());
    // The scope buttons are locked while clearing, so the list cannot switch scope mid-clear.
    EXPECT_FALSE(current.list->scopeButton(HistoryScope::allDestinations)->isEnabled());
    EXPECT_NE(current.list->clearLogButton()->grab().toImage(), enabled);
    // Answering the clear-and-list request ends the clearing state.
    current.answer({});
    EXPECT_FALSE(current.list->clearLogButton()->isClearing());
}

TEST(HistoryListView, ErrorsAndMarkupAreShownAsPlainText) {
    ListFixture f;
    // Answers request 0, the list's first load, with an error whose text holds HTML tags.
    f.script.answerRows(0, std::unexpected(BridgeClientError::invalidPayload("<b>Bridge</b> is not ready")));
    EXPECT_EQ(f.list->contentState(), "error");
    EXPECT_EQ(f.list->errorLabel()->text(), "<b>Bridge</b> is not ready");
    // Plain-text format shows the tags as typed rather than rendering them.
    EXPECT_EQ(f.list->errorLabel()->textFormat(), Qt::PlainText);
}

TEST(HistoryListView, OnlyTheRowsInViewAreBuilt) {
    ListFixture f;
    std::vector<IngestRunRow> rows;
    // Runs run-1000 to run-1999 with falling start times, so run-1000 sorts first.
    for (int i = 0; i < 1000; ++i)
        rows.push_back(historyRun("run-" + std::to_string(1000 + i), 5000 - i));
    f.answer(rows);
    ASSERT_EQ(f.list->contentState(), "rows");
    HistoryRowsArea* area = f.list->rowsArea();
    // The most rows that can be in view at once: the viewport height plus one row, divided by a
    // row and its 1-pixel gap, plus one for a partly shown row. If kHeight were 60 with a
    // 300-pixel viewport, (300 + 60) / 61 + 1 = 6.
    const int inView = (area->viewport()->height() + HistoryRowView::kHeight) / (HistoryRowView::kHeight + 1) + 1;
    EXPECT_LE(area->builtRowCount(), inView);
    EXPECT_EQ(area->visibleRows().front()->row().id, "run-1000");
    // Scrolling to index 990 puts run-1990 first and still builds no more rows than the bound.
    area->scrollToRow(990);
    QCoreApplication::processEvents();
    EXPECT_LE(area->builtRowCount(), inView);
    EXPECT_EQ(area->visibleRows().front()->row().id, "run-1990");

    // A search narrows the rows in view at once.
    f.list->searchField()->setText("nothing like it");
    EXPECT_EQ(f.list->contentState(), "empty");
    EXPECT_EQ(f.list->emptyHeadline()->text(), "No matching records");
}

// The receipt call still unanswered for the run (the list's own preload asks for receipts as well).
std::size_t pendingReceipt(const test::ScriptedHistoryActions& script, const std::string& runId) {
    // Walks back from the newest request, so a reload's request is found before an older one for
    // the same run; with none it records a failure and returns size(), which callers must not use.
    for (std::size_t i = script.receipts.size(); i-- > 0;) {
        if (!script.receipts[i].answered && script.receipts[i].row.id == runId) return i;
    }
    ADD_FAILURE() << "no receipt request for " << runId;
    return script.receipts.size();
}

// Null when the run's row is not built, for instance when it is scrolled out of view.
HistoryRowView* shownRow(HistoryRowsArea* area, const std::string& runId) {
    for (HistoryRowView* view : area->visibleRows()) {
        if (view->row().id == runId) return view;
    }
    return nullptr;
}

TEST(HistoryListView, AnOpenReceiptTakesItsHeightUnderItsRowInEveryState) {
    ListFixture f;
    f.answer({historyRun("a", 300), historyRun("b", 200), historyRun("c", 100)});
    ASSERT_EQ(f.list->contentState(), "rows");
    HistoryRowsArea* area = f.list->rowsArea();
    // Rows are newest first, so index 0 is run a, started at 300.
    const IngestRunRow a = f.list->model().rows().at(0);

    // The receipt lies under its row, holds every part of itself and the next run's row starts below it.
    const auto expectLaidOut = [&](const char* state) {
        // Processed first, so layout changes queued by the state change have happened.
        QCoreApplication::processEvents();
        HistoryReceiptView* receipt = area->receipt();
        ASSERT_NE(receipt, nullptr) << state;
        EXPECT_TRUE(receipt->isVisible()) << state;
        EXPECT_GT(receipt->height(), 0) << state;
        HistoryRowView* row = shownRow(area, "a");
        HistoryRowView* next = shownRow(area, "b");
        ASSERT_NE(row, nullptr) << state;
        EXPECT_EQ(receipt->y(), row->geometry().bottom() + 1) << state;
        if (next != nullptr) {
            EXPECT_GT(next->y(), receipt->geometry().bottom()) << state;
        }
        for (QWidget* part : receipt->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!part->isVisible()) continue;
            EXPECT_GT(part->height(), 0) << state;
            EXPECT_LE(part->geometry().bottom(), receipt->height() - 1) << state;
        }
    };

    // Toggling opens the receipt and asks for it; until answered its state is loading.
    f.list->model().toggle(a);
    ASSERT_EQ(f.list->model().receiptState("a").kind, HistoryReceiptState::Kind::loading);
    expectLaidOut("loading");

    // A receipt that failed to load still takes its space under the row.
    f.script.answerReceipt(pendingReceipt(f.script, "a"), std::unexpected(test::historyError("no such run")));
    ASSERT_EQ(f.list->model().receiptState("a").kind, HistoryReceiptState::Kind::failed);
    expectLaidOut("failed");

    // Asks again for run a; pendingReceipt then finds this newest unanswered request.
    f.list->model().loadReceipt(a, true);
    f.script.answerReceipt(pendingReceipt(f.script, "a"),
                           test::receiptWith({receiptDestination("d1"), receiptDestination("d2")}));
    ASSERT_EQ(f.list->model().receiptState("a").kind, HistoryReceiptState::Kind::loaded);
    expectLaidOut("loaded");
    EXPECT_TRUE(area->receipt()->reportButton()->isVisible());
    // The height with no warnings, the baseline for the next step.
    const int plainHeight = area->receipt()->height();

    f.list->model().loadReceipt(a, true);
    RunReceipt warned = test::receiptWith({receiptDestination("d1")});
    // Two collision warnings, one path 300 characters long so its line wraps and the receipt must
    // grow.
    warned.warningGroups = groupedReportWarnings(
        {{"A001/C0001.MP4", "name_collision_resolved", "renamed to C0001-1.MP4"},
         {"A001/" + std::string(300, 'w') + " long enough to wrap.MP4", "name_collision_resolved", "renamed"}});
    f.script.answerReceipt(pendingReceipt(f.script, "a"), warned);
    expectLaidOut("warnings");
    EXPECT_TRUE(area->receipt()->shownTexts().contains("Warnings"));
    EXPECT_GT(area->receipt()->height(), plainHeight);

    RunReceipt failing = test::receiptWith({receiptDestination("d1", 1, 3)});
    failing.failed = 2;
    failing.integrityIssuesJson = R"([{"path":"A001/C0003.MP4","reason":"integrity_suspect","message":"x"}])";
    f.list->model().loadReceipt(a, true);
    f.script.answerReceipt(pendingReceipt(f.script, "a"), failing);
    expectLaidOut("failures");
    EXPECT_TRUE(area->receipt()->shownTexts().contains("⚠ 2 file(s) failed — not verified. See Failed: 2 above."));
    EXPECT_FALSE(area->receipt()->shownTexts().contains("Not copied: 0"));
    // Drawn where it lives, inside the list's scroll area, the failure line keeps the failure colour.
    QLabel* failureLine = nullptr;
    for (QLabel* label : area->receipt()->findChildren<QLabel*>()) {
        if (label->text().startsWith(QString::fromUtf8("⚠ 2 file(s) failed"))) failureLine = label;
    }
    ASSERT_NE(failureLine, nullptr);
    const QImage drawn = f.list->grab().toImage();
    // The label's position mapped into the list and scaled by the grab's device pixel ratio, since
    // the grab is in device pixels.
    const QRect lineArea(failureLine->mapTo(f.list.get(), QPoint(0, 0)) * drawn.devicePixelRatio(),
                         failureLine->size() * drawn.devicePixelRatio());
    // A tolerance of 24 for antialiased text.
    EXPECT_TRUE(holdsColour(drawn, lineArea, palette::runStatusFailedColor(), 24));

    // A cancelled run: what it never attempted is said apart from the failures, which it has none of.
    RunReceipt cancelled = test::receiptWith({receiptDestination("d1", 5, 5)});
    cancelled.status = "cancelled";
    cancelled.notCopied = 14354;
    f.list->model().loadReceipt(a, true);
    f.script.answerReceipt(pendingReceipt(f.script, "a"), cancelled);
    expectLaidOut("cancelled");
    EXPECT_TRUE(area->receipt()->shownTexts().contains("Not copied: 14354"));
    EXPECT_FALSE(area->receipt()->shownTexts().contains("⚠ 0 file(s) failed — not verified. See Failed: 0 above."));
    EXPECT_FALSE(area->receipt()->shownTexts().contains("Backed up: 0"));

    // A start that copied nothing new and completed the card's backup: the copies it wrote there, and their bytes.
    RunReceipt backedUp = test::receiptWith({receiptDestination("d1", 120, 120), receiptDestination("d2", 120, 120)});
    backedUp.newCopied = 0;
    backedUp.alreadyOffloaded = 120;
    backedUp.totalForRun = 120;
    backedUp.filesBackedUp = 80;
    // The bytes are expected in formatByteCount's own form, so the test follows its units.
    backedUp.bytesBackedUp = 4'000'000'000;
    f.list->model().loadReceipt(a, true);
    f.script.answerReceipt(pendingReceipt(f.script, "a"), backedUp);
    expectLaidOut("backed up");
    EXPECT_TRUE(area->receipt()->shownTexts().contains("Backed up: 80"));
    EXPECT_TRUE(area->receipt()->shownTexts().contains(formatByteCount(4'000'000'000)));
}

TEST(HistoryListView, AReloadThatShortensTheListWhileAVerificationIsOpenKeepsTheRowsConsistent) {
    // All destinations, a search, the verification run expanded; then the other scope's shorter list arrives. The
    // pruned runs are announced while the list redraws, which must not read the old filter against the new rows.
    ListFixture f(HistoryScope::allDestinations);
    // Forty runs; the last six, i from 34, carry the camera name the search will match.
    std::vector<IngestRunRow> rows;
    for (int i = 0; i < 40; ++i) {
        rows.push_back(historyRun("run-" + std::to_string(100 + i), 1000 - i));
        if (i >= 34) rows.back().camName = "Zebra";  // the search's runs lie far down the long list
    }
    // The verification run, started at 500, is appended last, at index 40.
    IngestRunRow verify = historyRun("verify-1", 500);
    verify.kind = "verify";
    verify.camName = "Zebra";
    rows.push_back(verify);
    f.answer(rows);
    // Every offload's verify destinations are preloaded, one at a time.
    while (f.script.outstandingReceipts() > 0) {
        for (std::size_t i = 0; i < f.script.receipts.size(); ++i) {
            if (!f.script.receipts[i].answered && f.script.receipts[i].row.id != "verify-1") {
                f.script.answerReceipt(i, test::receiptWith({receiptDestination("d1")}));
            }
        }
    }
    ASSERT_GT(f.list->model().verificationDestinationCount(), 30u);
    f.list->searchField()->setText("zebra");
    // Indices into the full list: 34 to 39 are the matching offloads and 40 the verification;
    // lower-case "zebra" matched "Zebra".
    ASSERT_EQ(f.list->model().filteredRows(), (std::vector<int>{34, 35, 36, 37, 38, 39, 40}));
    f.list->model().toggle(verify);
    f.script.answerReceipt(pendingReceipt(f.script, "verify-1"), test::receiptWith({receiptDestination("d1")}));
    ASSERT_EQ(f.list->model().expandedRunID(), std::optional<std::string>("verify-1"));

    // The current destination's list: two runs, the verification second.
    f.list->scopeButton(HistoryScope::currentDestination)->click();
    f.answer({historyRun("run-100", 1000), verify});
    QCoreApplication::processEvents();
    // verify-1 is index 1 in the new list; the old indices 34 to 40 would be out of range here.
    EXPECT_EQ(f.list->model().filteredRows(), std::vector<int>{1});
    EXPECT_EQ(f.list->model().expandedRunID(), std::optional<std::string>("verify-1"));
    ASSERT_NE(f.list->rowsArea()->receipt(), nullptr);
    // The open receipt survives the reload because its run is still listed.
    EXPECT_EQ(f.list->rowsArea()->receipt()->row().id, "verify-1");
    ASSERT_EQ(f.list->rowsArea()->visibleRows().size(), 1u);
    EXPECT_EQ(f.list->rowsArea()->visibleRows().front()->row().id, "verify-1");

    // A failed reload empties the list the same way.
    f.list->model().load();
    f.script.answerRows(f.script.rows.size() - 1, std::unexpected(test::historyError("catalog gone")));
    EXPECT_EQ(f.list->contentState(), "error");
}

TEST(HistoryListView, AnOpenReceiptFollowsItsRunAndProject) {
    ListFixture f;
    // Run a is still running when the list first loads.
    f.answer({historyRun("a", 300, "running"), historyRun("b", 200)});
    f.list->model().toggle(f.list->model().rows().at(0));
    QCoreApplication::processEvents();
    HistoryReceiptView* receipt = f.list->rowsArea()->receipt();
    ASSERT_NE(receipt, nullptr);
    // A running run's receipt shows only the progress sentence.
    EXPECT_EQ(receipt->shownTexts(), QStringList{"Run in progress — see the progress bar above."});

    // The run ends: the reloaded list has it completed, and the receipt loads it rather than saying it runs.
    f.list->model().load();
    f.answer({historyRun("a", 300, "completed"), historyRun("b", 200)});
    QCoreApplication::processEvents();  // the receipt's reload is queued
    receipt = f.list->rowsArea()->receipt();
    ASSERT_NE(receipt, nullptr);
    EXPECT_EQ(receipt->row().status, "completed");
    EXPECT_FALSE(receipt->shownTexts().contains("Run in progress — see the progress bar above."));
    f.script.answerReceipt(pendingReceipt(f.script, "a"), test::receiptWith({receiptDestination("d1")}));
    // The default receipt from receiptWith reads "New: 3 · Total: 3".
    EXPECT_TRUE(f.list->rowsArea()->receipt()->shownTexts().contains("New: 3 · Total: 3"));
    // The report model follows the reloaded row too.
    EXPECT_EQ(f.list->rowsArea()->receipt()->reportModel().row().status, "completed");
}

TEST(HistoryListView, AnOpenReceiptsReportSheetStartsFromItsProjectAsSavedNow) {
    // Records each sheet's starting values and cancels at once, so no export runs.
    struct RecordingReportExport final : HistoryReportExport {
        void presentSheet(const HistoryReportSheetValues& values, const std::optional<QUuid>&, bool,
                          std::function<void(HistoryReportSheetValues)>, std::function<void()> onCancel) override {
            presented.push_back(values);
            onCancel();
        }
        void exportReport(const IngestRunRow&, const QString&, const QString&, const QMap<QString, QString>&,
                          HistoryReportDataLoader, HistoryExportDone) override {}
        std::vector<HistoryReportSheetValues> presented;
    } reports;
    // A temporary folder for the project store's files.
    quivane::test::TempDir dir("quivane-history-receipt-project");
    test::FakeDefaultsStore defaults;
    test::FakeDestinationBookmarks bookmarks;
    QuivaneProject project;
    project.id = QUuid::createUuid();
    project.name = "Feature";
    // The project's primary destination bookmark names the same folder as the run's projectPath
    // below.
    project.destinationBookmarks = {{ProjectDestinationRole::primary, "bookmark:/Volumes/A/Shoot"}};
    ProjectStore store(QString::fromStdString(dir.path().string()));
    store.setProjects({project});
    // Saved, so the selection model starts from the stored project.
    ASSERT_TRUE(store.save());
    ProjectSelectionModel projects(store, store.projects(), defaults);
    test::ScriptedHistoryActions script;
    // The actions get the selection model, so the receipt can look the project up; reports
    // receives the report sheet.
    HistoryListView list(script.actions(&projects), defaults, bookmarks, nullptr, &reports);
    list.model().setDirectoryExists([](const QString&) { return true; });
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    IngestRunRow run = historyRun("a");
    run.projectPath = "/Volumes/A/Shoot";
    script.answerRows(0, std::vector<IngestRunRow>{run});
    list.model().toggle(list.model().rows().at(0));
    script.answerReceipt(pendingReceipt(script, "a"), test::receiptWith({receiptDestination("d1")}));
    HistoryReceiptView* receipt = list.rowsArea()->receipt();
    ASSERT_NE(receipt, nullptr);
    ASSERT_TRUE(receipt->reportButton()->isEnabled());
    // The sheet opens with the project name as stored at click time.
    receipt->reportButton()->click();
    ASSERT_EQ(reports.presented.size(), 1u);
    EXPECT_EQ(reports.presented.back().projectName, "Feature");

    // Renamed while the receipt is open: the next sheet starts from the new name.
    ASSERT_TRUE(projects.rename(project.id, "Feature Day 2"));
    QCoreApplication::processEvents();
    // The same receipt view, not rebuilt, so the new name must be read when the button is clicked.
    ASSERT_EQ(list.rowsArea()->receipt(), receipt);
    receipt->reportButton()->click();
    ASSERT_EQ(reports.presented.size(), 2u);
    EXPECT_EQ(reports.presented.back().projectName, "Feature Day 2");
}

TEST(HistoryListView, AFailedDataExportIsShownAsPlainText) {
    struct FailingDataExport final : HistoryDataExportStarter {
        void exportData(const IngestRunRow&, HistoryDataExportFormat, HistoryReportDataLoader,
                        HistoryExportDone done) override {
            // Fails at once with markup and a link in the message.
            done(std::unexpected(QString("<b>A001</b> <a href='https://example.com'>card</a>")));
        }
    } exports;
    test::ScriptedHistoryActions script;
    test::FakeDefaultsStore defaults;
    test::FakeDestinationBookmarks bookmarks;
    HistoryListView list(script.actions(), defaults, bookmarks, &exports, nullptr);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    script.answerRows(0, std::vector<IngestRunRow>{historyRun("a")});
    // The export goes through the model; its failure raises an alert owned by the list.
    list.model().exportData(list.model().rows().at(0), HistoryDataExportFormat::csv);
    QMessageBox* alert = list.dataExportAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Data export failed");
    // The informative text still holds the raw markup, so nothing was stripped.
    EXPECT_TRUE(alert->informativeText().contains("<a href="));
    const QList<QLabel*> labels = alert->findChildren<QLabel*>();
    EXPECT_GE(labels.size(), 2);
    for (QLabel* label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    alert->close();
}

TEST(HistoryListView, ALongErrorShowsItsFirstTwoLinesEndingInAnEllipsis) {
    ListFixture f;
    QString message = "Catalog could not be read: ";
    for (int i = 0; i < 60; ++i)
        message += QString("word%1 ").arg(i);
    message += "the end";
    f.script.answerRows(0, std::unexpected(BridgeClientError::invalidPayload(message.toStdString())));
    ASSERT_EQ(f.list->contentState(), "error");
    QLabel* error = f.list->errorLabel();
    const QStringList lines = error->text().split('\n');
    // The label holds exactly two lines joined by a newline.
    ASSERT_EQ(lines.size(), 2) << error->text().toStdString();
    EXPECT_TRUE(lines[0].contains("Catalog could not be read: word0 word1"));
    // The second line ends in an ellipsis and the tail is gone.
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_FALSE(error->text().contains("the end"));
    // Processed so the label is laid out before it is measured.
    QCoreApplication::processEvents();
    // Both lines fit the label as it is laid out.
    const QFontMetrics metrics(error->font());
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), error->width()) << line.toStdString();
    // The label is at least two line spacings high, so neither line is clipped.
    EXPECT_GE(error->height(), metrics.lineSpacing() * 2);
}

TEST(HistoryReceiptView, LoadedReceiptWithEverySection) {
    IngestRunRow row = historyRun("a");
    RunReceipt receipt;
    receipt.newCopied = 12;
    receipt.totalForRun = 14;
    receipt.filtered = 1;
    receipt.failed = 2;
    receipt.warnings = 7;
    receipt.bytesCopied = 1'500'000;
    // One known reason and one unknown code; the expected texts show the unknown one as "Odd
    // Code".
    receipt.integrityIssuesJson = R"([{"path":"A001/C0001.MP4","reason":"integrity_suspect","message":"x"},)"
                                  R"({"path":"A001/C0002.MP4","reason":"odd_code","message":"y"}])";
    receipt.destinations = {receiptDestination("d1", 14, 14), receiptDestination("d2", 12, 14)};
    std::vector<ReportWarningDetail> warnings;
    // Seven warnings of one kind; the expected texts list five, f1 to f5, and "+2 more".
    for (int i = 1; i <= 7; ++i)
        warnings.push_back({"A001/f" + std::to_string(i), "name_collision_resolved", "renamed " + std::to_string(i)});
    receipt.warningGroups = groupedReportWarnings(warnings);
    HistoryReceiptState state;
    state.kind = HistoryReceiptState::Kind::loaded;
    state.receipt = receipt;

    // No report export is installed, so the report button is disabled.
    HistoryReceiptView view(row, std::nullopt, {}, nullptr);
    view.resize(760, 400);
    // The second argument's values appear in the expected texts as "12/12 · total 40/40".
    view.setState(state, {12, 40});
    const QStringList texts = view.shownTexts();
    for (const char* expected :
         {"New: 12 · Total: 14", "Filtered: 1 · Failed: 2 · Warnings: 7", "1.5 MB", "12/12 · total 40/40",
          "⚠ 2 file(s) failed — not verified. See Failed: 2 above.", "A001/C0001.MP4: File integrity suspect",
          "A001/C0002.MP4: Odd Code", "Warnings", "Name collision resolved · 7", "• A001/f1", "• A001/f5", "+2 more",
          "14/14", "12/14", "2 short"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected << "\n" << texts.join(" | ").toStdString();
    }
    EXPECT_FALSE(texts.contains("• A001/f6"));
    // The engine's sentence is behind the file it names, never in the receipt's body.
    EXPECT_FALSE(texts.join(" ").contains("renamed"));
    // A run with failed files: no destination counts as complete, and the drive holding all 14 of its copies still
    // lacks the 2 failed files rather than being "0 short".
    EXPECT_FALSE(texts.contains("verified"));
    EXPECT_FALSE(texts.contains("0 short"));
    EXPECT_EQ(texts.count("2 short"), 2);
    EXPECT_FALSE(view.reportButton()->isEnabled());  // no report export installed
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage image = view.grab().toImage();
    // The receipt's background, checked at a corner pixel.
    EXPECT_TRUE(near(image.pixelColor(3, 3), QColor::fromRgbF(0.095f, 0.104f, 0.12f)));

    // No failed files: the complete destination reads "verified" with the check mark's colour.
    receipt.failed = 0;
    receipt.integrityIssuesJson = "[]";
    receipt.warningGroups.reset();
    state.receipt = receipt;
    view.setState(state, {12, 12});
    const QStringList clean = view.shownTexts();
    EXPECT_TRUE(clean.contains("verified"));
    EXPECT_TRUE(clean.contains("2 short"));
    EXPECT_TRUE(clean.contains("12/12"));
    EXPECT_FALSE(clean.contains("Warnings"));
    QCoreApplication::processEvents();
    // The check mark's colour is drawn somewhere in the receipt.
    EXPECT_TRUE(holdsColour(view.grab().toImage(), view.rect(), palette::runStatusCompletedColor(), 3));

    // No destinations at all; the menu then has no active verify item.
    receipt.destinations.clear();
    state.receipt = receipt;
    view.setState(state, {12, 12});
    EXPECT_TRUE(view.shownTexts().contains("No destination records for this run"));
    std::unique_ptr<QMenu> menu = view.makeMoreActionsMenu();
    // Two items, Export Data and Verify, the second disabled.
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_FALSE(menu->actions().at(1)->isEnabled());
}

TEST(HistoryReceiptView, ADestinationTheRunDidNotUseIsNeitherVerifiedNorFailed) {
    IngestRunRow row = historyRun("a");
    // d2 holds 0 of 0: a destination the run never wrote to.
    RunReceipt receipt = test::receiptWith({receiptDestination("d1", 3, 3), receiptDestination("d2", 0, 0)});
    HistoryReceiptState state;
    state.kind = HistoryReceiptState::Kind::loaded;
    state.receipt = receipt;
    HistoryReceiptView view(row, std::nullopt, {}, nullptr);
    view.resize(760, 400);
    for (const std::int64_t failed : {0, 2}) {
        state.receipt.failed = failed;
        view.setState(state, {3, 3});
        const QStringList texts = view.shownTexts();
        EXPECT_TRUE(texts.contains("not used")) << texts.join(" | ").toStdString();
        EXPECT_FALSE(texts.contains("0/0"));
        // verified appears only with no failures, and then only for d1.
        EXPECT_EQ(texts.contains("verified"), failed == 0) << "only the drive that holds the files is verified";
        const QList<HistoryReceiptDestinationRow*> rows = view.findChildren<HistoryReceiptDestinationRow*>();
        ASSERT_EQ(rows.size(), 2);
        for (const HistoryReceiptDestinationRow* row : rows) {
            if (row->nameLabel()->text() != "Drive d2") continue;
            EXPECT_FALSE(row->isUsed());
            EXPECT_FALSE(row->isComplete());
            // A used-less destination shows an em dash instead of a count.
            EXPECT_EQ(row->countText(), "\u2014");
            EXPECT_EQ(row->detailText(), "not used") << "neither verified nor short, whatever failed elsewhere";
        }
    }
    // Its menu offers the one drive that holds the run's files.
    std::unique_ptr<QMenu> menu = view.makeMoreActionsMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(1)->menu(), nullptr);
    EXPECT_TRUE(menu->actions().at(1)->isEnabled());
}

// A backup the run never began says so whole, in both languages: its words are wider than the counts' column.
TEST(HistoryReceiptView, ABackupNeverStartedSaysSoWhole) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        // A tier-1 destination marked not started, with 0 of 5990 copies.
        RunReceiptDestination backup = receiptDestination("SPARE", 0, 5990);
        backup.tier = 1;
        backup.notStarted = true;
        RunReceipt receipt;
        receipt.failed = 1;
        receipt.destinations = {backup};
        // The row is built from historyReceiptContent's first destination, as the receipt itself
        // would build it.
        HistoryReceiptDestinationRow row(historyReceiptContent(receipt, {}).destinations.front());
        row.resize(746, 50);
        EXPECT_EQ(row.detailText(), localizedText("backup not started"));
        const QImage image = row.grab().toImage();
        // The detail line: the lower half of the counts, right of the names; its drawn extent in the failure colour.
        int left = image.width(), right = -1;
        // Scans the lower-right quarter for failure-coloured pixels within 60, recording the
        // leftmost and rightmost.
        for (int y = image.height() / 2; y < image.height(); ++y) {
            for (int x = image.width() / 2; x < image.width(); ++x) {
                if (!near(image.pixelColor(x, y), palette::runStatusFailedColor(), 60)) continue;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        ASSERT_GE(right, 0);
        const int needed = QFontMetrics(monospacedFont(10, QFont::DemiBold)).horizontalAdvance(row.detailText());
        // The drawn extent in logical pixels must reach 85% of the text's advance in the detail
        // font, so the words are not clipped.
        EXPECT_GE((right - left + 1) / image.devicePixelRatio(), needed * 0.85) << static_cast<int>(language);
    }
}

// A loaded receipt of 3 files, all verified, shown at the history panel's size.
std::unique_ptr<HistoryReceiptView> shownReceipt(const RunReceipt& receipt) {
    HistoryReceiptState state;
    state.kind = HistoryReceiptState::Kind::loaded;
    state.receipt = receipt;
    // No report loader and no report export; only the shown content is under test.
    auto view = std::make_unique<HistoryReceiptView>(historyRun("a"), std::nullopt, HistoryReportDataLoader{}, nullptr);
    view->resize(760, 400);
    // The second argument is the count pair setState takes, here 3 and 3.
    view->setState(state, {3, 3});
    view->show();
    return view;
}

// The receipt names each failed file with its reason in words of the interface language, drawn whole: the character
// of a name the drive refused shown and named, and never what the system said.
TEST(HistoryReceiptView, AFailedFileIsNamedWithItsReasonInWordsInBothLanguages) {
    const struct {
        Language language;
        const char* refused;
        const char* unread;
    } cases[] = {
        {Language::English,
         "DCIM/SAY\"HI\" TAKE 12 WIDE SHOT FROM THE BALCONY AT DUSK.MP4: Name the drive does not allow: the character "
         "“\"” (double quote)",
         "DCIM/C0002.MP4: Card read error"},
        {Language::TraditionalChinese,
         "DCIM/SAY\"HI\" TAKE 12 WIDE SHOT FROM THE BALCONY AT DUSK.MP4：硬碟不允許的名稱：字元「\"」（雙引號）",
         "DCIM/C0002.MP4：記憶卡讀取錯誤"},
    };
    for (const auto& c : cases) {
        test::InterfaceLanguageScope scope(c.language);
        RunReceipt receipt = test::receiptWith({receiptDestination("d1", 3, 3)});
        receipt.failed = 2;
        // One refused name whose engine message cites a path and the refused character, and one
        // read error whose message is the system's own.
        receipt.integrityIssuesJson =
            R"([{"path":"DCIM/SAY\"HI\" TAKE 12 WIDE SHOT FROM THE BALCONY AT DUSK.MP4","reason":"name_not_allowed","message":"name not allowed on this drive )"
            R"((the character '\"' is not allowed): /media/SHUTTLE/SAY\"HI\".MP4","refusedCharacter":"\""},)"
            R"json({"path":"DCIM/C0002.MP4","reason":"source_read_error",)json"
            R"json("message":"No such file or directory (os error 2)"}])json";
        const auto view = shownReceipt(receipt);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        const QStringList texts = view->shownTexts();
        for (const char* line : {c.refused, c.unread}) {
            EXPECT_TRUE(texts.contains(QString::fromUtf8(line))) << line << "\n" << texts.join(" | ").toStdString();
        }
        // The system's wording never reaches the receipt.
        EXPECT_FALSE(texts.join(u'|').contains(QStringLiteral("os error"))) << texts.join(" | ").toStdString();
        // Over as many lines as it takes, each of them in view.
        int lines = 0;
        for (const QLabel* label : view->findChildren<QLabel*>()) {
            if (!label->text().startsWith(QStringLiteral("DCIM/"))) continue;
            ++lines;
            EXPECT_TRUE(label->wordWrap()) << label->text().toStdString();
            // Each label is at least as tall as its text needs at its width, so wrapped lines are
            // not cut.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
        // Exactly two labels start with "DCIM/", one per failed file.
        EXPECT_EQ(lines, 2);
    }
}

// A run whose hash list a drive could not be given: the receipt says the list is missing, that the card's next start
// writes it, and where and why (the list's folder, in English with the system's answer; the engine's whole sentence
// only behind it as its tooltip), each line whole.
TEST(HistoryReceiptView, AHashListNotWrittenIsSaidMissingAndWhy) {
    const std::string why =
        "mhl_write_skipped: classic MHL write failed for /media/SHUTTLE: failed to access "
        "/media/SHUTTLE/.quivane/mhl: Read-only file system (os error 30)";
    const struct {
        Language language;
        const char* title;
        std::string detail;
    } cases[] = {
        {Language::English, "Hash list missing - the card's next start writes it · 1",
         "• /media/SHUTTLE/.quivane/mhl: Read-only file system (os error 30)"},
        {Language::TraditionalChinese, "雜湊清單缺漏 - 記憶卡下次開始時寫入 · 1", "• /media/SHUTTLE/.quivane/mhl"},
    };
    for (const auto& c : cases) {
        test::InterfaceLanguageScope scope(c.language);
        RunReceipt receipt = test::receiptWith({receiptDestination("d1", 3, 3)});
        receipt.warnings = 1;
        // One warning whose path is the hash list's folder and whose message is the engine's full
        // sentence.
        receipt.warningGroups =
            groupedReportWarnings({ReportWarningDetail{"/media/SHUTTLE/.quivane/mhl", "mhl_write_skipped", why}});
        const auto view = shownReceipt(receipt);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        const QStringList texts = view->shownTexts();
        for (const QString& line : {QString::fromUtf8(c.title), QString::fromStdString(c.detail)}) {
            EXPECT_TRUE(texts.contains(line)) << line.toStdString() << "\n" << texts.join(" | ").toStdString();
        }
        // The warning's code never reaches the receipt.
        EXPECT_FALSE(texts.join(" ").contains("mhl_write_skipped")) << texts.join(" | ").toStdString();
        for (const QLabel* label : view->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("• "))) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            }
        }
        // Only when QUIVANE_TEST_GRAB_DIR is set, each receipt is saved for inspection.
        if (const QByteArray dir = qgetenv("QUIVANE_TEST_GRAB_DIR"); !dir.isEmpty()) {
            view->grab().save(QString::fromUtf8(dir) +
                              QStringLiteral("/receipt-%1.png").arg(static_cast<int>(c.language)));
        }
    }
}

// A backup drive pulled during the run: the receipt's detail says, in the window's language, that files were not
// backed up to that folder because its drive was not there, not the folder's path alone; the engine's sentence is its
// tooltip.
TEST(HistoryReceiptView, APulledBackupDriveSaysWhatItLeft) {
    const std::string why =
        "12 file(s) were not copied to SHUTTLE: failed to write /media/SHUTTLE/Backup: No such device";
    const struct {
        Language language;
        const char* title;
        const char* detail;
    } cases[] = {
        {Language::English, "Backup drive disconnected · 1",
         "• Files not backed up to /media/SHUTTLE/Backup: the drive was not connected"},
        {Language::TraditionalChinese, "備份硬碟已中斷連線 · 1",
         "• 檔案未備份至 /media/SHUTTLE/Backup：硬碟當時未連接"},
    };
    for (const auto& c : cases) {
        test::InterfaceLanguageScope scope(c.language);
        RunReceipt receipt = test::receiptWith({receiptDestination("d1", 3, 3)});
        receipt.warnings = 1;
        // One disconnection warning whose path is the backup folder.
        receipt.warningGroups =
            groupedReportWarnings({ReportWarningDetail{"/media/SHUTTLE/Backup", "dest_disconnected", why}});
        const auto view = shownReceipt(receipt);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        const QStringList texts = view->shownTexts();
        for (const char* line : {c.title, c.detail}) {
            EXPECT_TRUE(texts.contains(QString::fromUtf8(line))) << line << "\n" << texts.join(" | ").toStdString();
        }
        const QList<QLabel*> labels = view->findChildren<QLabel*>();
        const auto detail = std::ranges::find_if(
            labels, [&](const QLabel* label) { return label->text() == QString::fromUtf8(c.detail); });
        ASSERT_NE(detail, labels.end());
        // The detail line's tooltip carries the engine's sentence whole.
        EXPECT_TRUE((*detail)->toolTip().contains(QString::fromStdString(why))) << (*detail)->toolTip().toStdString();
    }
}

TEST(HistoryReceiptView, RunningLoadingAndFailedStates) {
    HistoryReceiptState loaded;
    loaded.kind = HistoryReceiptState::Kind::loaded;
    HistoryReceiptView running(historyRun("r", 1, "running"), std::nullopt, {}, nullptr);
    // A running row shows the progress sentence even when handed a loaded state.
    running.setState(loaded, {});
    EXPECT_EQ(running.shownTexts(), QStringList{"Run in progress — see the progress bar above."});

    HistoryReceiptView view(historyRun("a"), std::nullopt, {}, nullptr);
    // A default state is loading, and names the run's camera and card.
    view.setState({}, {});
    EXPECT_TRUE(view.shownTexts().contains("Loading receipt for Cam A · Card 1"));

    // A receipt that could not be read says so in the interface language, in place of "loading"; what the engine
    // answered is behind it, its markup shown as typed.
    HistoryReceiptState failed;
    failed.kind = HistoryReceiptState::Kind::failed;
    failed.failure = "<i>engine_error</i>: no rows";
    for (const auto& [language, words] :
         {std::pair{Language::English, "The receipt for Cam A · Card 1 could not be loaded"},
          std::pair{Language::TraditionalChinese, "無法載入 Cam A · Card 1 的收據"}}) {
        test::InterfaceLanguageScope scope(language);
        HistoryReceiptView unread(historyRun("a"), std::nullopt, {}, nullptr);
        unread.setState(failed, {});
        EXPECT_EQ(unread.shownTexts(), QStringList{QString::fromUtf8(words)});
        const QList<QLabel*> labels = unread.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(labels.size(), 1);
        // The tooltip equals plainToolTip of the failure, the form in which its markup is shown as
        // typed.
        EXPECT_EQ(labels[0]->toolTip(), plainToolTip(failed.failure));
    }
}

TEST(HistoryReceiptView, AFailedReportExportIsShownAsPlainText) {
    // The failure names a card; markup in it is shown as typed, never rendered.
    struct FailingReportExport final : HistoryReportExport {
        // Presents nothing and goes straight to export with the given values; the export then
        // fails.
        void presentSheet(const HistoryReportSheetValues& values, const std::optional<QUuid>&, bool,
                          std::function<void(HistoryReportSheetValues)> onExport, std::function<void()>) override {
            onExport(values);
        }
        void exportReport(const IngestRunRow&, const QString&, const QString&, const QMap<QString, QString>&,
                          HistoryReportDataLoader, HistoryExportDone done) override {
            done(std::unexpected(QString("<b>A001</b> <a href='x'>card</a>")));
        }
    } reports;
    HistoryReceiptView view(
        historyRun("a"), std::nullopt, [](const IngestRunRow&, HistoryCompletion<ReportData>) {}, &reports);
    // Opening the sheet runs the export, whose failure leaves an alert among the view's children.
    view.reportModel().openReportSheet();
    auto* alert = view.findChild<QMessageBox*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->informativeText().contains("<b>A001</b>"));
    for (QLabel* label : alert->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    alert->close();
}

}  // namespace
}  // namespace quivane::app

namespace quivane::app {
namespace {

TEST(HistoryPanelInline, WhereWindowsCannotBePlacedThePanelIsAnAreaTheWindowGrowsFor) {
    // Wayland platforms get the inline area; xcb and offscreen keep the separate window.
    EXPECT_TRUE(historyPanelNeedsInlineArea("wayland"));
    EXPECT_TRUE(historyPanelNeedsInlineArea("wayland-egl"));
    EXPECT_FALSE(historyPanelNeedsInlineArea("xcb"));
    EXPECT_FALSE(historyPanelNeedsInlineArea("offscreen"));

    test::ScriptedHistoryActions script;
    test::FakeDefaultsStore defaults;
    test::FakeDestinationBookmarks bookmarks;
    QWidget main;
    main.setGeometry(100, 100, 1000, 64);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    std::vector<int> extras;
    // The parent, the height the area starts below, and a callback that grows the window by the
    // given extra height.
    HistoryPanelArea area{&main, [] { return 64; },
                          [&](int extra) {
                              extras.push_back(extra);
                              main.resize(1000, 64 + extra);
                          }};
    HistoryPanel panel(&main, defaults, bookmarks, nullptr, area);
    panel.controller().toggle(script.actions());
    // With an inline area there is no separate panel window.
    EXPECT_EQ(panel.window(), nullptr);
    HistoryPanelInlineArea* inlineArea = panel.inlineArea();
    ASSERT_NE(inlineArea, nullptr);
    EXPECT_EQ(inlineArea->parentWidget(), &main);
    ASSERT_TRUE(QTest::qWaitFor([&] { return inlineArea->height() == 300; }, 2000));
    // 14 in from each side of the 1000-wide window gives 972 wide, starting at y 64 and 300 high.
    EXPECT_EQ(inlineArea->geometry(), QRect(14, 64, 972, 300));
    EXPECT_EQ(extras.back(), 300);
    // More than two recorded heights show the area grew in steps rather than jumping open.
    EXPECT_GT(extras.size(), 2u);  // it slid open
    // 64 + 300.
    EXPECT_EQ(main.height(), 364);
    ASSERT_NE(panel.list(), nullptr);
    EXPECT_EQ(panel.list()->geometry(), QRect((972 - 760) / 2, 0, 760, 300));

    panel.controller().toggle(script.actions());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inlineArea->isVisible(); }, 2000));
    // Closing reports an extra of 0 and the window returns to 64 high.
    EXPECT_EQ(extras.back(), 0);
    EXPECT_EQ(main.height(), 64);
}

}  // namespace

}  // namespace quivane::app
