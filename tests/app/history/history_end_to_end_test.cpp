// The history list over the real bridge: runs of two folder sources copied into a temporary destination are listed
// newest first, found by camera name, show their receipt, are cleared from that destination only, and a
// destination verified again adds a verification run.
#include "app/card_session/application_bridge.hpp"
#include "app/card_session/slot_card_view_model.hpp"
#include "app/history/ui/history_list_view.hpp"
#include "app/history/ui/history_receipt_view.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/projects/project_store.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/base/app_notifications.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_destination_bookmarks.hpp"
#include "tests/app/support/fake_unmount_watcher.hpp"
#include "tests/app/support/folder_ingest.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/app/support/jpeg_image.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;

class HistoryEndToEnd : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-history-list-e2e"};
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    fs::path volumes = temp / "volumes";
    fs::path master = temp / "drive" / "Shoot";
    fs::path other = temp / "drive" / "Other";
    test::FakeDefaultsStore defaults{
        {{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}}};
    test::FakeUnmountWatcher unmounts;
    test::FakeDestinationBookmarks bookmarks;
    ProjectStore projects{QString::fromStdString((temp / "support").string())};
    std::unique_ptr<ProjectSelectionModel> selection;
    std::unique_ptr<SlotCardViewModel> model;

    void SetUp() override {
        fs::create_directories(volumes);
        fs::create_directories(master);
        fs::create_directories(other);
        defaults.setValue(settings::keys::LastDestinationRoot, QString::fromStdString(master.string()));
        selection = std::make_unique<ProjectSelectionModel>(projects, projects.projects(), defaults);
        SlotCardServices services;
        services.projectSelection = selection.get();
        services.bridgeFactory = applicationBridgeFactory(defaults);
        services.defaults = &defaults;
        services.unmountWatcher = &unmounts;
        model = std::make_unique<SlotCardViewModel>(std::move(services));
        ASSERT_TRUE(testing::bootstrapped(*model));
        ASSERT_EQ(model->bridgeMessage(), std::nullopt);
    }

    // Copies a folder of `files` JPEGs into `destination` as camera `cam`, through a client of its own.
    void ingest(const std::string& name, const std::string& cam, const fs::path& destination, int files) {
        const fs::path source = temp / "sources" / name;
        for (int i = 1; i <= files; ++i) {
            quivane::test::write_file(source / ("IMG_00" + std::to_string(i) + ".JPG"), test::jpegBytes(50 + i));
        }
        ASSERT_FALSE(testing::ingestFolder(defaults, {name, cam, name, source, destination}).empty());
    }

    std::unique_ptr<HistoryListView> openList() {
        auto list = std::make_unique<HistoryListView>(makeHistoryActions(*model, selection.get()), defaults, bookmarks,
                                                      nullptr, nullptr);
        list->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !list->model().isLoading(); }, 10000));
        return list;
    }

    static std::vector<std::string> listedCameras(HistoryListModel& list) {
        std::vector<std::string> cams;
        for (int index : list.filteredRows())
            cams.push_back(list.rows()[index].camName);
        return cams;
    }
};

TEST_F(HistoryEndToEnd, ListsSearchesShowsAReceiptClearsOneDestinationAndVerifiesAgain) {
    ingest("A001", "Cam A", master, 3);
    QTest::qWait(1100);  // a later start second, so the order is the engine's
    ingest("B001", "Café B", master, 2);
    ingest("C001", "Cam C", other, 1);

    auto list = openList();
    HistoryListModel& history = list->model();
    ASSERT_FALSE(history.errorMessage()) << history.errorMessage()->toStdString();
    EXPECT_EQ(listedCameras(history), (std::vector<std::string>{"Café B", "Cam A"}));
    EXPECT_EQ(list->contentState(), "rows");

    // The search folds case and accents.
    QTest::keyClicks(list->searchField(), "cafe");
    EXPECT_EQ(listedCameras(history), std::vector<std::string>{"Café B"});
    list->searchField()->clear();

    // The receipt of the older run: every file verified on the destination.
    const IngestRunRow older = history.rows()[1];
    history.toggle(older);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return history.receiptState(older.id).kind == HistoryReceiptState::Kind::loaded; }, 10000));
    QCoreApplication::processEvents();
    HistoryReceiptView* receipt = list->rowsArea()->receipt();
    ASSERT_NE(receipt, nullptr);
    const QStringList texts = receipt->shownTexts();
    EXPECT_TRUE(texts.contains("New: 3 · Total: 3")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("3/3"));
    EXPECT_TRUE(texts.contains("verified"));
    EXPECT_TRUE(texts.contains(QString::fromStdString(master.string())));

    // Verify destination… from the row's menu once the preload has read the receipts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return history.verificationDestinations(older.id) != nullptr; }, 10000));
    const std::size_t rowsBefore = model->rows().size();
    HistoryRowView* olderRow = nullptr;
    for (HistoryRowView* view : list->rowsArea()->visibleRows()) {
        if (view->row().id == older.id) olderRow = view;
    }
    ASSERT_NE(olderRow, nullptr);
    std::unique_ptr<QMenu> menu = olderRow->makeContextMenu();
    QAction* verify = menu->actions().at(1);
    ASSERT_EQ(verify->text(), "Verify destination…");
    ASSERT_TRUE(verify->isEnabled());
    verify->trigger();
    ASSERT_EQ(model->rows().size(), rowsBefore + 1);
    EXPECT_TRUE(model->rows().back().isVerifyOnly);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().back().state == SlotVisualState::done; }, 20000));
    emit AppNotifications::instance().historyRowsShouldReload(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.isLoading() && history.rows().size() == 3u; }, 10000));
    EXPECT_EQ(history.rows()[0].kind, std::optional<std::string>("verify"));

    // "Clear log" empties this destination's list, and only this destination's.
    list->clearLogButton()->click();
    ASSERT_NE(list->clearConfirmation(), nullptr);
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : list->clearConfirmation()->buttons()) {
        if (button->text() == "Clear log") confirm = button;
    }
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.isClearing(); }, 10000));
    EXPECT_FALSE(history.errorMessage());
    EXPECT_TRUE(history.rows().empty());
    EXPECT_EQ(list->contentState(), "empty");
    list->scopeButton(HistoryScope::allDestinations)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.isLoading(); }, 10000));
    EXPECT_EQ(listedCameras(history), std::vector<std::string>{"Cam C"});
}

}  // namespace
}  // namespace quivane::app
