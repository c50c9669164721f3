// The status bar and its project menu drawn offscreen: colours, zones, counters, shortened names, buttons, menu.
#include "app/base/palette.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/projects/ui/project_menu.hpp"
#include "app/shell/ui/status_bar.hpp"
#include "tests/app/support/interface_language.hpp"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quivane::app {
namespace {

// Delivers what was posted (queued calls, layout requests, deferred updates): what the widgets would do next has been
// done.
void deliverPosted() {
    // A single pass may not be enough; the second pass delivers what the handlers of the first
    // pass posted in turn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

// Each call draws a fresh random id, so two projects with the same name are still told apart by
// id.
QuivaneProject project(const char* name) {
    QuivaneProject p;
    p.id = QUuid::createUuid();
    p.name = name;
    return p;
}

// The bar is shown at 980×32 and waited on until exposed, so geometry and grab() reflect a real
// layout; a failed wait is reported, not fatal.
struct ShownBar {
    StatusBar bar;
    ShownBar() {
        bar.resize(980, 32);
        bar.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&bar));
    }
};

// The bar's colour is sampled below the hairline at y=20, while the hairline itself is at y=0.
TEST(StatusBar, Is32HighOnItsColourUnderAHairline) {
    ShownBar shown;
    EXPECT_EQ(shown.bar.height(), 32);
    const QImage image = shown.bar.grab().toImage();
    EXPECT_EQ(image.pixelColor(400, 20).rgb(), QColor::fromRgbF(0.09f, 0.096f, 0.11f).rgb());
    // The expected hairline is the divider colour drawn over the bar colour, with white as the
    // divider's RGB and its alpha as the weight, applied channel by channel.
    QColor hairline = QColor::fromRgbF(0.09f, 0.096f, 0.11f);
    const QColor line = palette::hairlineDividerColor();
    // For example, with an alpha of 0.1, red becomes 0.09×0.9 + 1×0.1 = 0.181.
    const auto blend = [&](float under, float over) { return under * (1 - line.alphaF()) + over * line.alphaF(); };
    hairline.setRgbF(blend(hairline.redF(), 1), blend(hairline.greenF(), 1), blend(hairline.blueF(), 1));
    // Only red is compared, within 1, to allow for rounding; the next check makes sure the line
    // differs from the bar at all.
    EXPECT_NEAR(image.pixelColor(400, 0).red(), hairline.red(), 1);
    EXPECT_NE(image.pixelColor(400, 0).rgb(), image.pixelColor(400, 20).rgb());
}

// Counts set before setShowsCounts(true) are kept but hidden; the status label holds the zone
// until then.
TEST(StatusBar, ShowsTheStatusBeforeTheFirstStartAndTheCountersAfterIt) {
    ShownBar shown;
    StatusBar& bar = shown.bar;
    bar.setStatus("1 source card detected");
    bar.setCounts({1, 2, 0});
    EXPECT_TRUE(bar.statusLabel()->isVisible());
    EXPECT_EQ(bar.statusLabel()->text(), "1 source card detected");
    EXPECT_FALSE(bar.countersZone()->isVisible());

    bar.setShowsCounts(true);
    EXPECT_FALSE(bar.statusLabel()->isVisible());
    ASSERT_TRUE(bar.countersZone()->isVisible());
    // One row per counter, by index: copying or verifying, safe to remove, failed. A zero count is
    // dimmed to 0.58, and only the first counter turns active when it is not zero.
    const struct {
        std::int64_t count;
        float opacity;
        bool active;
        const char* tooltip;
    } expected[] = {{1, 0.82f, true, "1 card copying or verifying"},
                    {2, 0.82f, false, "2 cards safe to remove"},
                    {0, 0.58f, false, "0 cards failed"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bar.metric(i)->count(), expected[i].count) << i;
        EXPECT_FLOAT_EQ(bar.metric(i)->opacity(), expected[i].opacity) << i;
        EXPECT_EQ(bar.metric(i)->isActive(), expected[i].active) << i;
        EXPECT_EQ(bar.metric(i)->toolTip(), expected[i].tooltip) << i;
    }
}

// Either notice replaces both the status and the counters; its text is plain, so markup is never
// interpreted.
TEST(StatusBar, BothNoticesTakeTheLeftZoneInTheFailureColour) {
    ShownBar shown;
    StatusBar& bar = shown.bar;
    bar.setShowsCounts(true);
    for (const LeftZoneNotice& notice : {LeftZoneNotice{"Bridge failed to start", "libquivane_bridge.so: not found"},
                                         LeftZoneNotice{"Project destination unavailable", "<b>Feature</b>"}}) {
        bar.setNotice(notice);
        ASSERT_TRUE(bar.noticeLabel()->isVisible());
        EXPECT_EQ(bar.noticeLabel()->text(), notice.text);
        EXPECT_EQ(bar.noticeLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(bar.noticeLabel()->palette().color(QPalette::WindowText), palette::runStatusFailedColor());
        EXPECT_FALSE(bar.countersZone()->isVisible());
        EXPECT_FALSE(bar.statusLabel()->isVisible());
    }
    // The tooltip belongs to the last notice; its name is HTML-escaped inside a pre-wrap
    // paragraph.
    EXPECT_EQ(bar.noticeLabel()->toolTip(), "<p style='white-space:pre-wrap'>&lt;b&gt;Feature&lt;/b&gt;</p>")
        << "a name that looks like markup is shown as it is";
    // Clearing the notice brings back the counters, since setShowsCounts(true) is still in effect.
    bar.setNotice(std::nullopt);
    EXPECT_FALSE(bar.noticeLabel()->isVisible());
    EXPECT_TRUE(bar.countersZone()->isVisible());
}

// With no destination, both labels show "--" and the destination is dimmed to alpha 0.58; a name
// raises it to 0.9.
TEST(StatusBar, DestinationDimmedWhenNoneAndALongNameShortenedInTheMiddleWithItsWholeTooltip) {
    ShownBar shown;
    StatusBar& bar = shown.bar;
    EXPECT_EQ(bar.destinationLabel()->shownText(), "--");
    EXPECT_NEAR(bar.destinationLabel()->color().alphaF(), 0.58, 0.01);
    EXPECT_EQ(bar.freeSpaceLabel()->shownText(), "--");

    const QString name = "A_Very_Long_Destination_Folder_Name_For_The_Feature_Shoot_Day_01";
    bar.setDestinationLabel(name);
    // Elision depends on the width after layout, so posted layout work is delivered first.
    deliverPosted();
    EXPECT_NEAR(bar.destinationLabel()->color().alphaF(), 0.9, 0.01);
    EXPECT_LE(bar.destinationLabel()->width(), 180);
    const QString shownText = bar.destinationLabel()->shownText();
    // The name is shortened in the middle: U+2026 stands between the kept head and the kept tail.
    EXPECT_TRUE(shownText.contains(QChar(0x2026))) << shownText.toStdString();
    EXPECT_TRUE(shownText.startsWith("A_Very")) << shownText.toStdString();
    EXPECT_TRUE(shownText.endsWith("Day_01")) << shownText.toStdString();
    EXPECT_EQ(bar.destinationLabel()->toolTip(), name);
}

// The four points are three corners and the centre of the 24×24 button, and each click must count.
TEST(StatusBar, HistoryAndSettingsAnswerAnywhereInTheirSquares) {
    ShownBar shown;
    StatusBar& bar = shown.bar;
    QSignalSpy history(&bar, &StatusBar::openHistory);
    QSignalSpy settings(&bar, &StatusBar::openSettings);
    EXPECT_EQ(bar.historyButton()->size(), QSize(24, 24));
    EXPECT_EQ(bar.historyButton()->toolTip(), "History");
    EXPECT_EQ(bar.settingsButton()->toolTip(), "Settings");
    for (const QPoint point : {QPoint(0, 0), QPoint(23, 23), QPoint(12, 12), QPoint(23, 0)}) {
        QTest::mouseClick(bar.historyButton(), Qt::LeftButton, {}, point);
        QTest::mouseClick(bar.settingsButton(), Qt::LeftButton, {}, point);
    }
    EXPECT_EQ(history.count(), 4);
    EXPECT_EQ(settings.count(), 4);
    EXPECT_GT(bar.settingsButton()->geometry().right(), bar.historyButton()->geometry().right());
    // width()-1 is the bar's last pixel column, so this is a right margin of 14 pixels.
    EXPECT_EQ(bar.width() - 1 - bar.settingsButton()->geometry().right(), 14);
}

// The menu is turned into strings: "-" for a separator and "✓ " before the marked item. No action
// may be checkable, so the mark must come from isMarkedSelected and not from a Qt check state.
QStringList items(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        EXPECT_FALSE(action->isCheckable()) << action->text().toStdString();
        texts << (action->isSeparator() ? QString("-")
                                        : (ProjectMenu::isMarkedSelected(action) ? "✓ " : "") + action->text());
    }
    return texts;
}

TEST(ProjectMenu, ListsNoProjectTheProjectsAndSaveWithOneCheck) {
    ProjectMenu menu;
    // The width stays 145 whether or not a project is selected.
    EXPECT_EQ(menu.width(), 145);
    EXPECT_EQ(menu.toolTip(), "Project");
    EXPECT_EQ(items(menu.projectMenu()), (QStringList{"✓ No Project", "-", "Save Current Setup as Project…"}));
    EXPECT_EQ(menu.labelText(), "No Project");

    const QuivaneProject alpha = project("Alpha");
    const QuivaneProject beta = project("Beta");
    const QuivaneProject betaTwin = project("Beta");
    // The twin shares beta's name but not its id.
    menu.setProjects({alpha, beta, betaTwin}, beta.id);
    EXPECT_EQ(items(menu.projectMenu()),
              (QStringList{"No Project", "Alpha", "✓ Beta", "Beta", "-", "Save Current Setup as Project…"}));
    EXPECT_EQ(menu.labelText(), "Beta");
    EXPECT_EQ(menu.accessibleName(), "Project: Beta");
    EXPECT_EQ(menu.width(), 145);

    QSignalSpy none(&menu, &ProjectMenu::selectNoProject);
    QSignalSpy chosen(&menu, &ProjectMenu::selectProject);
    QSignalSpy save(&menu, &ProjectMenu::saveCurrentSetup);
    const QList<QAction*> actions = menu.projectMenu()->actions();
    // Indices: 0 No Project, 1 Alpha, 2 Beta, 3 the twin, 4 separator, 5 Save. Triggering 3 then 2
    // gives the twin first, then beta.
    actions[3]->trigger();
    actions[2]->trigger();
    actions[0]->trigger();
    actions[5]->trigger();
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen[0][0].value<QUuid>(), betaTwin.id) << "same names, separate items";
    EXPECT_EQ(chosen[1][0].value<QUuid>(), beta.id) << "the selected one answers all the same";
    EXPECT_EQ(none.count(), 1);
    EXPECT_EQ(save.count(), 1);

    // Choosing the selected project again keeps its mark (the menu is not rebuilt, nothing toggles).
    actions[2]->trigger();
    // Triggering the selected item again leaves the list, and its single mark, as they were.
    EXPECT_EQ(items(menu.projectMenu()),
              (QStringList{"No Project", "Alpha", "✓ Beta", "Beta", "-", "Save Current Setup as Project…"}));

    // A selection whose project is gone marks nothing.
    menu.setProjects({alpha}, beta.id);
    // No project with beta's id is left, so the label falls back to "No Project".
    EXPECT_EQ(items(menu.projectMenu()), (QStringList{"No Project", "Alpha", "-", "Save Current Setup as Project…"}));
    EXPECT_EQ(menu.labelText(), "No Project");
}

}  // namespace
}  // namespace quivane::app

namespace quivane::app {
namespace {

// Whether any pixel of `area` in `image` differs from `background` by more than a little.
bool drawsIn(const QImage& image, const QRect& area, const QColor& background) {
    // A pixel counts as drawn when its channel differences add up to more than 60. For example,
    // (55,55,50) against (30,30,30) gives 25+25+20 = 70. The scan stops at the first such pixel.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                60) {
                return true;
            }
        }
    }
    return false;
}

// QRect::right() is left+width-1, so a 4-pixel gap puts the chevron at name.right()+1+4.
TEST(ProjectMenu, TheChevronFollowsTheNameAndTheRestOfTheLabelIsEmpty) {
    ShownBar shown;
    ProjectMenu* menu = shown.bar.projectMenu();
    const QuivaneProject beta = project("Beta");
    menu->setProjects({beta}, beta.id);
    deliverPosted();
    const QRect name = menu->nameLabel()->geometry();
    const QRect chevron = menu->chevron()->geometry();
    EXPECT_EQ(chevron.left(), name.right() + 1 + 4);
    EXPECT_LT(chevron.right(), 100) << "a short name leaves the chevron near it, not at the far end";
    const QImage image = menu->grab().toImage();
    // The background is sampled at x=144, the last column of the 145-wide menu.
    const QColor background = image.pixelColor(144, 2);
    EXPECT_TRUE(drawsIn(image, chevron.adjusted(0, 0, 0, 0), background));
    // The strip starts one pixel past the chevron and ends at column 143. For example, with
    // chevron.right() = 60 it spans x 62..143, a width of 82.
    EXPECT_FALSE(drawsIn(image, QRect(chevron.right() + 2, 0, 145 - chevron.right() - 3, image.height()), background));

    // A long name is shortened at its tail and the chevron still fits within the 145.
    const QuivaneProject longName = project("A Very Long Production Title For The Second Unit");
    menu->setProjects({longName}, longName.id);
    deliverPosted();
    // The label is shortened at its tail, not in the middle as the destination is.
    EXPECT_TRUE(menu->nameLabel()->text().endsWith(QStringLiteral("…")));
    EXPECT_LE(menu->chevron()->geometry().right(), 144);
}

// The project's name is light on the dark bar, "No Project" included, in both languages: drawn dark it read as if
// struck through.
TEST(ProjectMenu, TheNameIsDrawnLightOnTheBar) {
    // Each language gets its own scope and its own freshly shown bar.
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        ShownBar shown;
        ProjectMenu* menu = shown.bar.projectMenu();
        menu->setProjects({}, std::nullopt);
        deliverPosted();
        const QImage image = shown.bar.grab().toImage();
        // The grab covers the whole bar, so the label's origin is mapped into bar coordinates.
        const QRect name(menu->nameLabel()->mapTo(&shown.bar, QPoint(0, 0)), menu->nameLabel()->size());
        int brightest = 0;
        for (int y = name.top(); y <= name.bottom(); ++y) {
            for (int x = name.left(); x <= name.right(); ++x)
                brightest = std::max(brightest, qGray(image.pixel(x, y)));
        }
        // At least one pixel must have a gray level above 180; a name drawn dark would stay below
        // that.
        EXPECT_GT(brightest, 180) << menu->labelText().toStdString();
    }
}

// A stack walk over accessible children collects every object reachable from the bar; null
// interfaces are skipped.
TEST(StatusBar, TheDotsBetweenItemsAreLeftOutOfTheAccessibilityTree) {
    ShownBar shown;
    std::set<QObject*> reachable;
    std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(&shown.bar)};
    while (!pending.empty()) {
        QAccessibleInterface* each = pending.back();
        pending.pop_back();
        if (each == nullptr) continue;
        reachable.insert(each->object());
        for (int i = 0; i < each->childCount(); ++i)
            pending.push_back(each->child(i));
    }
    int dots = 0;
    for (QLabel* label : shown.bar.findChildren<QLabel*>()) {
        if (label->text() != QStringLiteral("·")) continue;
        ++dots;
        EXPECT_FALSE(reachable.contains(label));
    }
    // Exactly two dot labels exist, so the loop did check something.
    EXPECT_EQ(dots, 2);
    EXPECT_TRUE(reachable.contains(shown.bar.projectMenu()));
}

// Popup items are sized and grabbed without opening the menu on screen.
TEST(ProjectMenu, OnlyTheSelectedItemDrawsAMarkAndNoItemAnEmptyBox) {
    ProjectMenu menu;
    const QuivaneProject alpha = project("Alpha");
    const QuivaneProject beta = project("Beta");
    menu.setProjects({alpha, beta}, beta.id);
    QMenu* popup = menu.projectMenu();
    popup->ensurePolished();
    popup->resize(popup->sizeHint());
    const QImage image = popup->grab().toImage();
    for (QAction* action : popup->actions()) {
        if (action->isSeparator()) continue;
        const QRect item = popup->actionGeometry(action);
        // The column before the title, where Qt draws check boxes and icons.
        const QRect lead(item.left() + 2, item.top() + 2, 20, item.height() - 4);
        // The background is sampled near the item's right edge at its vertical centre, away from
        // text and mark.
        const QColor background = image.pixelColor(item.right() - 3, item.center().y());
        EXPECT_EQ(drawsIn(image, lead, background), action->text() == "Beta")
            << action->text().toStdString() << " item " << item.x() << "," << item.y() << " " << item.width() << "x"
            << item.height() << " image " << image.width() << "x" << image.height();
    }
}

}  // namespace
}  // namespace quivane::app
