// The history list over the real bridge: runs of two folder sources copied into a temporary destination are listed
// newest first, found by camera name, show their receipt, are cleared from that destination only, and a
// destination verified again adds a verification run.
#include "app/settings/application_bridge.hpp"
#include "app/card_session/card_session_model.hpp"
#include "app/history/history_format.hpp"
#include "app/history/history_service.hpp"
#include "app/history/ui/history_list_view.hpp"
#include "app/history/ui/history_receipt_view.hpp"
#include "app/history/ui/history_status_views.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/projects/project_store.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/shell/card_window_history.hpp"
#include "app/base/app_notifications.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_destination_bookmarks.hpp"
#include "tests/app/support/await_result.hpp"
#include "tests/app/support/fake_unmount_watcher.hpp"
#include "tests/app/support/folder_ingest.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/app/support/jpeg_image.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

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

// Copies folders of JPEGs through the real bridge and drives the history list panel over the
// result. The fixture wires a CardSessionModel with fake defaults, a fake unmount watcher and a
// temporary project store, and passes it with the history service to followCardWindow. ingest
// copies a folder as one camera, openList shows a HistoryListView and waits for its first load,
// and listedCameras reads the cameras in shown order. The tests cover listing, search, receipts,
// verifying again and clearing, then an unreadable history file, then verifying against a
// separately mounted backup drive.
class HistoryEndToEnd : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-history-list-e2e"};
    // Points the run history into temp, so every test begins with none.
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
    std::unique_ptr<CardSessionModel> model;
    // Declared after defaults, so defaults already exists when the bridge factory receives it.
    HistoryService service{applicationBridgeFactory(defaults)};

    void SetUp() override {
        fs::create_directories(volumes);
        fs::create_directories(master);
        fs::create_directories(other);
        // With the last destination set to master, the list opens on master's runs. Cam C, copied
        // into other, stays hidden until the all-destinations scope is chosen.
        defaults.setValue(settings::keys::LastDestinationRoot, QString::fromStdString(master.string()));
        selection = std::make_unique<ProjectSelectionModel>(projects, projects.projects(), defaults);
        CardSessionServices services;
        services.projectSelection = selection.get();
        services.bridgeFactory = applicationBridgeFactory(defaults);
        services.defaults = &defaults;
        services.unmountWatcher = &unmounts;
        model = std::make_unique<CardSessionModel>(std::move(services));
        followCardWindow(service, *model);
        // The bridge must be up with no message before any ingest.
        ASSERT_TRUE(testing::bootstrapped(*model));
        ASSERT_EQ(model->bridgeMessage(), std::nullopt);
    }

    // Copies a folder of `files` JPEGs into `destination` as camera `cam`, through a client of its own.
    void ingest(const std::string& name, const std::string& cam, const fs::path& destination, int files) {
        const fs::path source = temp / "sources" / name;
        for (int i = 1; i <= files; ++i) {
            // Content differs per file (50 + i), so every copy gets its own hash.
            quivane::test::write_file(source / ("IMG_00" + std::to_string(i) + ".JPG"), test::jpegBytes(50 + i));
        }
        ASSERT_FALSE(testing::ingestFolder(defaults, {name, cam, name, source, destination}).empty());
    }

    std::unique_ptr<HistoryListView> openList() {
        auto list = std::make_unique<HistoryListView>(makeHistoryActions(service, selection.get()), defaults, bookmarks,
                                                      nullptr, nullptr);
        list->show();
        // Waits up to ten seconds for the first load, so callers see rows at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !list->model().isLoading(); }, 10000));
        return list;
    }

    // filteredRows holds indices into rows() in shown order, so the result follows the search and
    // the list order.
    static std::vector<std::string> listedCameras(HistoryListModel& list) {
        std::vector<std::string> cams;
        for (int index : list.filteredRows())
            cams.push_back(list.rows()[index].camName);
        return cams;
    }
};

TEST_F(HistoryEndToEnd, ListsSearchesShowsAReceiptClearsOneDestinationAndVerifiesAgain) {
    ingest("A001", "Cam A", master, 3);
    // The runs start in different seconds, so newest first puts B001 above A001 with no tie.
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
    // Lets the view rebuild around the loaded receipt before its texts are read.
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
    // The second action of the row menu is the verify entry.
    QAction* verify = menu->actions().at(1);
    ASSERT_EQ(verify->text(), "Verify destination…");
    ASSERT_TRUE(verify->isEnabled());
    verify->trigger();
    // Triggering the entry adds a verify-only row to the card session model at once.
    ASSERT_EQ(model->rows().size(), rowsBefore + 1);
    EXPECT_TRUE(model->rows().back().isVerifyOnly);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().back().state == CardRowState::done; }, 20000));
    // The reload is signalled by hand. The list then holds three rows with the verification
    // newest.
    emit AppNotifications::instance().historyRowsShouldReload(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.isLoading() && history.rows().size() == 3u; }, 10000));
    EXPECT_EQ(history.rows()[0].kind, std::optional<std::string>("verify"));

    // "Clear log" empties this destination's list, and only this destination's.
    list->clearLogButton()->click();
    ASSERT_NE(list->clearConfirmation(), nullptr);
    QAbstractButton* confirm = nullptr;
    // The confirm button is found by its text.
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
    // All destinations now lists only Cam C, whose run went to other; the three master rows were
    // cleared.
    EXPECT_EQ(listedCameras(history), std::vector<std::string>{"Cam C"});
}

// A run history file of random bytes: said in the interface language with the way forward, left byte for byte as
// it is until the user asks, then kept beside under a name of its own while a new history begins.
TEST(HistoryUnreadable, IsSaidAndSetAsideOnlyOnTheUsersWord) {
    quivane::test::TempDir temp{"quivane-history-unreadable"};
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    const fs::path catalog = temp / "data" / "com.quivane.app" / "catalog.sqlite3";
    // 32 KiB filled by a fixed formula, so the exact bytes can be compared later.
    std::string noise(32 * 1024, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    quivane::test::write_file(catalog, noise);
    const fs::path volumes = temp / "volumes";
    const fs::path master = temp / "drive" / "Shoot";
    fs::create_directories(volumes);
    fs::create_directories(master);
    test::FakeDefaultsStore defaults{{{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())},
                                      {settings::keys::HistoryScope, QStringLiteral("allDestinations")}}};
    test::FakeDestinationBookmarks bookmarks;
    HistoryService service{applicationBridgeFactory(defaults)};
    auto list =
        std::make_unique<HistoryListView>(makeHistoryActions(service, nullptr), defaults, bookmarks, nullptr, nullptr);
    HistoryListModel& history = list->model();
    ASSERT_EQ(history.scope(), HistoryScope::allDestinations);
    list->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.isLoading(); }, 10000));

    const QString where = QString::fromStdString(catalog.string());
    EXPECT_TRUE(history.historyUnreadable());
    EXPECT_EQ(history.errorMessage(), "The run history file cannot be read; it was left as it is at " + where + ".");
    EXPECT_EQ(list->contentState(), "error");
    ASSERT_TRUE(list->setAsideButton()->isVisible());
    EXPECT_EQ(list->setAsideButton()->text(), "Set Aside and Start a New History");
    // When this variable is set, screenshots of the panel are saved into that folder.
    const QByteArray grabs = qgetenv("QUIVANE_TEST_GRAB_DIR");
    list->resize(HistoryListView::kWidth, 300);
    if (!grabs.isEmpty()) list->grab().save(QString::fromUtf8(grabs) + "/history-unreadable-en.png");
    // The button is drawn as the panel's own, dark with light words, and holds its words whole.
    {
        QPushButton* button = list->setAsideButton();
        const QImage panel = list->grab().toImage();
        // A point three pixels inside the button's left edge, halfway down, in list coordinates;
        // lightness below 90 counts as dark.
        const QPoint inside = button->mapTo(list.get(), QPoint(3, button->height() / 2));
        EXPECT_LT(panel.pixelColor(inside).lightness(), 90) << panel.pixelColor(inside).name().toStdString();
        // The button must be at least as wide as its text, so no word is cut.
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()));
    }
    {
        // A second list in Chinese reads the same unreadable file; both the message and the button
        // are translated.
        test::InterfaceLanguageScope chinese(Language::TraditionalChinese);
        HistoryListView chineseList(makeHistoryActions(service, nullptr), defaults, bookmarks, nullptr, nullptr);
        chineseList.resize(HistoryListView::kWidth, 300);
        chineseList.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chineseList.model().isLoading(); }, 10000));
        EXPECT_EQ(chineseList.model().errorMessage(), "無法讀取執行紀錄檔；它已原封不動留在 " + where + "。");
        EXPECT_EQ(chineseList.setAsideButton()->text(), "移到一旁並開始新的紀錄");
        if (!grabs.isEmpty()) chineseList.grab().save(QString::fromUtf8(grabs) + "/history-unreadable-zh.png");
    }

    // Read twice, the file is left byte for byte as it is, alone.
    EXPECT_EQ(quivane::test::read_file(catalog), noise);
    std::vector<fs::path> beside;
    for (const auto& entry : fs::directory_iterator(catalog.parent_path()))
        if (entry.is_regular_file()) beside.push_back(entry.path());
    EXPECT_EQ(beside, std::vector<fs::path>{catalog});

    // The user's word: the old file is kept beside, unchanged, and offloads work again.
    list->setAsideButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.isSettingAside() && !history.isLoading(); }, 10000));
    EXPECT_FALSE(history.errorMessage());
    EXPECT_FALSE(history.historyUnreadable());
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(catalog.parent_path()))
        if (entry.path().filename().string().starts_with("catalog.sqlite3.unreadable-")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(quivane::test::read_file(kept[0]), noise);
    EXPECT_EQ(history.emptyHint(), "The unreadable run history file was kept as " +
                                       QString::fromStdString(kept[0].string()) + "; a new history was begun.");
    const fs::path source = temp / "sources" / "A001";
    quivane::test::write_file(source / "IMG_001.JPG", test::jpegBytes(51));
    // A new ingest succeeds, the new history lists exactly that run, and the kept file is still
    // unchanged.
    EXPECT_FALSE(testing::ingestFolder(defaults, {"A001", "Cam A", "A001", source, master}).empty());
    history.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.isLoading(); }, 10000));
    EXPECT_EQ(history.rows().size(), 1u);
    EXPECT_EQ(quivane::test::read_file(kept[0]), noise);
}

TEST_F(HistoryEndToEnd, ADriveARunWasNeverGivenIsNotListedAndAVerificationShowsTheDriveItRead) {
    const fs::path shuttle = temp / "shuttle" / "Shoot";
    // The backup drive of its own: a folder on the master's drive would hold no second copy.
    quivane::test::TestMount shuttleDrive(shuttle.parent_path());
    // Without a separate tmpfs mount, the backup would sit on master's drive, so the test is
    // skipped.
    if (!shuttleDrive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << shuttleDrive.why();
    const DestinationVolume raid{"primary", "RAID_A", master.string()};
    const DestinationVolume backup{"backup", "SHUTTLE", shuttle.string()};
    const auto card = [&](const std::string& name) {
        const fs::path source = temp / "sources" / name;
        for (int i = 1; i <= 3; ++i) {
            quivane::test::write_file(source / ("IMG_00" + std::to_string(i) + ".JPG"), test::jpegBytes(40 + i));
        }
        return source;
    };
    // A001 while the backup drive was away; A002 onto both drives.
    testing::FolderIngest alone{"A001", "Cam A", "A001", card("A001"), master};
    // A001 is given only RAID_A, as if the backup drive were away.
    alone.destinationVolumes = std::vector{raid};
    ASSERT_FALSE(testing::ingestFolder(defaults, alone).empty());
    QTest::qWait(1100);
    testing::FolderIngest both{"A002", "Cam A", "A002", card("A002"), master};
    // A002 also gets SHUTTLE as its backup.
    both.backup = BackupDestination{"SHUTTLE", shuttle.string(), std::nullopt, std::nullopt};
    both.destinationVolumes = std::vector{raid, backup};
    ASSERT_FALSE(testing::ingestFolder(defaults, both).empty());

    auto list = openList();
    HistoryListModel& history = list->model();
    ASSERT_EQ(history.rows().size(), 2u);
    // Newest first, so A002 is row 0 and A001 row 1.
    const IngestRunRow backedUp = history.rows()[0];
    const IngestRunRow primaryOnly = history.rows()[1];
    ASSERT_EQ(primaryOnly.cardSubfolder, "A001");
    // The safety backup of A002 is written after its run ends.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto receipt = testing::await<RunReceipt>([&](auto done) { service.runReceipt(backedUp, done); });
            return receipt && receipt->destinations.size() == 2u && receipt->destinations[1].verified == 3;
        },
        20000));

    // A001's receipt: its drive by its volume name; the backup it was never given is not its drive and not listed.
    history.toggle(primaryOnly);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return history.receiptState(primaryOnly.id).kind == HistoryReceiptState::Kind::loaded; }, 10000));
    QCoreApplication::processEvents();
    const RunReceipt first = history.receiptState(primaryOnly.id).receipt;
    ASSERT_EQ(first.destinations.size(), 1u);
    EXPECT_EQ(first.destinations[0].displayName, "RAID_A");
    QStringList texts = list->rowsArea()->receipt()->shownTexts();
    EXPECT_TRUE(texts.contains("3/3")) << texts.join(" | ").toStdString();
    // The receipt shows neither the drive A001 was never given, nor an empty "0/0" count, nor the
    // text "Tier 0 LocalFolder".
    EXPECT_FALSE(texts.contains("SHUTTLE"));
    EXPECT_FALSE(texts.contains("0/0"));
    EXPECT_FALSE(texts.contains("Tier 0 LocalFolder"));

    // Only the drive that holds A001's files is offered for verifying A001; A002 offers both, by name.
    ASSERT_TRUE(QTest::qWaitFor([&] { return history.verificationDestinations(backedUp.id) != nullptr; }, 10000));
    // Returns the menu of the visible row with that id, or an empty pointer when no visible row
    // matches.
    const auto menuOf = [&](const std::string& runId) {
        for (HistoryRowView* view : list->rowsArea()->visibleRows()) {
            if (view->row().id == runId) return view->makeContextMenu();
        }
        return std::unique_ptr<QMenu>();
    };
    std::unique_ptr<QMenu> firstMenu = menuOf(primaryOnly.id);
    ASSERT_TRUE(firstMenu);
    // A run with one destination gets a single verify item with no submenu.
    EXPECT_EQ(firstMenu->actions().at(1)->menu(), nullptr) << "one destination: a single item, no submenu";
    std::unique_ptr<QMenu> secondMenu = menuOf(backedUp.id);
    ASSERT_TRUE(secondMenu && secondMenu->actions().at(1)->menu());
    const QList<QAction*> drives = secondMenu->actions().at(1)->menu()->actions();
    ASSERT_EQ(drives.size(), 2);
    EXPECT_EQ(drives[0]->text(), "RAID_A");
    EXPECT_EQ(drives[1]->text(), "SHUTTLE");

    // The backup copy of one file damaged, then SHUTTLE verified for A002.
    fs::path copy;
    // Takes one JPEG copy on SHUTTLE and flips a single bit in its middle byte, so the size stays
    // the same and the hash changes.
    for (const auto& entry : fs::recursive_directory_iterator(shuttle)) {
        if (entry.path().extension() == ".JPG") copy = entry.path();
    }
    ASSERT_FALSE(copy.empty());
    std::string bytes = quivane::test::read_file(copy);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    quivane::test::write_file(copy, bytes);
    // Verifying SHUTTLE adds a row for that volume, which ends in a warning because one copy no
    // longer matches.
    drives[1]->trigger();
    EXPECT_EQ(model->rows().back().volumeName, std::optional<std::string>("SHUTTLE"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().back().state == CardRowState::warning; }, 20000));
    emit AppNotifications::instance().historyRowsShouldReload(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.isLoading() && history.rows().size() == 3u; }, 10000));
    const IngestRunRow verification = history.rows()[0];
    ASSERT_EQ(verification.kind, std::optional<std::string>("verify"));
    EXPECT_EQ(verification.verifiedDestination, std::optional<std::string>("SHUTTLE"));
    // The verification row's destination folder name is the drive it read.
    EXPECT_EQ(historyDestinationFolderName(verification), "SHUTTLE");

    // Found by the badge it shows.
    history.setSearchText(QStringLiteral("verify"));
    // Only the verification row matches the search "verify".
    ASSERT_EQ(history.filteredRows().size(), 1u);
    EXPECT_EQ(history.rows()[history.filteredRows()[0]].id, verification.id);
    history.setSearchText(QString());

    // Its receipt: SHUTTLE with what it checked there, RAID_A not used (never a failure).
    history.toggle(verification);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return history.receiptState(verification.id).kind == HistoryReceiptState::Kind::loaded; }, 10000));
    QCoreApplication::processEvents();
    const RunReceipt checked = history.receiptState(verification.id).receipt;
    ASSERT_EQ(checked.destinations.size(), 2u);
    EXPECT_EQ(checked.destinations[0].displayName, "RAID_A");
    // RAID_A was not read in this run: its total is 0 and it is shown as "not used", not as a
    // failure.
    EXPECT_EQ(checked.destinations[0].total, 0);
    EXPECT_EQ(checked.destinations[1].displayName, "SHUTTLE");
    // Two of the three copies on SHUTTLE verify, and the damaged one is shown as "1 short".
    EXPECT_EQ(checked.destinations[1].verified, 2);
    EXPECT_EQ(checked.destinations[1].total, 3);
    std::vector<const HistoryReceiptDestinationRow*> shown;
    for (const auto* row : list->rowsArea()->receipt()->findChildren<HistoryReceiptDestinationRow*>()) {
        shown.push_back(row);
    }
    ASSERT_EQ(shown.size(), 2u);
    // The rows are matched by their name label, not by the order findChildren returns.
    for (const auto* row : shown) {
        if (row->nameLabel()->text() == "RAID_A") {
            EXPECT_FALSE(row->isUsed());
            EXPECT_EQ(row->detailText(), "not used");
        } else {
            EXPECT_TRUE(row->isUsed());
            EXPECT_EQ(row->countText(), "2/3");
            EXPECT_EQ(row->detailText(), "1 short");
        }
    }
}

}  // namespace
}  // namespace quivane::app
