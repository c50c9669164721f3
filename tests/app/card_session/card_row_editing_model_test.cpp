// The card rows over the card session model and a scripted bridge, offscreen: a name typed into a row and not yet
// committed reaches the start request when Start is pressed.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/card_session/card_session_rows.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"
#include "app/card_session/ui/card_row_view.hpp"
#include "app/card_session/ui/editable_assignment_text.hpp"
#include "tests/app/card_session/model_support.hpp"

namespace quivane::app::testing {
namespace {

// The name is typed into the camera editor and never committed with Return or focus change before
// Start is clicked. The start request and the model's row must both carry the typed text.
TEST(CardRowEditing, StartPressedWhileANameIsTypedStartsWithThatName) {
    ModelHarness h;
    h.volumes.addVolume("/media/u/CARD", "U-CARD", "CARD");
    h.bridge->on.listDevices.returns({sourceCard("/media/u/CARD", "U-CARD", "fp-CARD")});
    CardSessionModel& model = h.make();
    ASSERT_TRUE(h.bootstrap());
    const std::string rowId = model.rows().at(0).id;
    h.chooser.choose("/srv/dest");
    model.chooseDestination(rowId);
    // Start is only actionable on a ready row, so the test waits up to 5 s for the chosen
    // destination to make the row ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().at(0).state == CardRowState::ready; }, 5000));

    CardSessionRows rows(model);
    CardRowListView list;
    list.setModel(&rows);
    list.resize(980, 300);
    list.show();
    // The mouse and key clicks below need a shown, exposed widget.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    CardRowView* view = list.rowView(rowId);
    ASSERT_NE(view, nullptr);

    EditableAssignmentText* camera = view->cameraEditor();
    QTest::mouseClick(camera, Qt::LeftButton);
    // A click on the assignment text opens its editor.
    ASSERT_TRUE(camera->editor().editing());
    // Selecting all first makes the typed text replace the current name instead of adding to it.
    camera->field()->selectAll();
    QTest::keyClicks(camera->field(), QStringLiteral("Cam Z"));
    ASSERT_TRUE(view->startActionable());
    QTest::mouseClick(view->startSlot()->button(), Qt::LeftButton);

    // The scripted bridge records calls; this waits until a startIngest call exists before reading
    // its "request" argument.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bridge->calls("startIngest").empty(); }, 5000));
    const auto request = h.bridge->calls("startIngest").front().arguments["request"];
    EXPECT_EQ(request["camName"], "Cam Z");
    EXPECT_EQ(request["camDisplay"], "Cam Z");
    EXPECT_EQ(model.rows().at(0).camName, "Cam Z");
    list.setModel(nullptr);
}

}  // namespace
}  // namespace quivane::app::testing
