// Real cards for the card benchmarks: cards of small photos written below a temporary volumes folder, the card
// session model over the real bridge listing them as the application does, every card previewed into a temporary
// destination and then started together, so the rows receive the engine's own events of real ingests. When the
// process may mount (root), the whole folder is a tmpfs mounted for the run: the engine then copies at memory speed
// and its events come as fast as it can make them, with nothing of the disk's load in the figures. Call after the
// QApplication is made; the folder is unmounted and removed when the cards go.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/unmount_watcher.hpp"
#include "app/platform/volume_facts.hpp"
#include "app/settings/application_bridge.hpp"
#include "bench/card_model_names.hpp"
#include "bench/main_thread_time.hpp"
#include "tests/app/support/fake_defaults_store.hpp"

namespace quivane::bench {

namespace fs = std::filesystem;

// `count` small photos (about 2 KB each) named IMG_100001.JPG and on, in `folder`.
inline void writePhotos(const fs::path& folder, int count) {
    fs::create_directories(folder);
    const std::string body(2000, 'p');
    for (int i = 1; i <= count; ++i) {
        std::ofstream out(folder / ("IMG_" + std::to_string(100000 + i) + ".JPG"), std::ios::binary);
        out << "\xFF\xD8\xFF\xE0" << body << i << "\xFF\xD9";
    }
}

// A tmpfs mounted on `folder` (made if missing) for as long as this lives, when the process may mount; the folder is
// removed at the end either way.
class TmpfsFolder {
public:
    TmpfsFolder(fs::path folder, bool mount) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
        mounted_ = mount && ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=4g") == 0;
    }
    ~TmpfsFolder() {
        if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
        std::error_code error;
        fs::remove_all(folder_, error);
    }
    TmpfsFolder(const TmpfsFolder&) = delete;
    TmpfsFolder& operator=(const TmpfsFolder&) = delete;

    bool mounted() const { return mounted_; }

private:
    fs::path folder_;
    bool mounted_ = false;
};

class RealCards {
public:
    // `cards` cards named A001, B001, ... of `photos` photos each.
    RealCards(int cards, int photos)
        : root_(fs::temp_directory_path() / ("quivane-real-cards-" + std::to_string(::getpid()))),
          folder_(root_, true),
          destination_(root_ / "RAID") {
        const fs::path volumes = root_ / "volumes";
        for (int i = 0; i < cards; ++i) {
            const std::string name = std::string(1, static_cast<char>('A' + i)) + "001";
            writePhotos(volumes / name / "DCIM" / "100TEST", photos);
        }
        fs::create_directories(destination_);
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root_ / "data").string()));
        defaults_ = std::make_unique<app::test::FakeDefaultsStore>(
            QVariantMap{{"QuivaneVolumesRoot", QString::fromStdString(volumes.string())}});
        app::CardSessionServices services;
        services.bridgeFactory = app::applicationBridgeFactory(*defaults_);
        services.defaults = defaults_.get();
        services.unmountWatcher = &unmounts_;
        services.volumeFacts = &volumeFacts_;
        model_ = std::make_unique<app::CardSessionModel>(std::move(services));
        cards_ = cards;
    }
    // The model goes first: its sessions end before the folder is unmounted.
    ~RealCards() { model_.reset(); }
    RealCards(const RealCards&) = delete;
    RealCards& operator=(const RealCards&) = delete;

    app::CardSessionModel& model() { return *model_; }
    bool onTmpfs() const { return folder_.mounted(); }
    // The rows' ids in row order, once listed.
    const std::vector<std::string>& rowIds() const { return rowIds_; }

    // Lists the cards and previews each into the destination; false (said on stderr) when that did not happen.
    bool list() {
        bool started = false;
        model_->bootstrap([&] { started = true; });
        const auto listed = [&] { return started && model_->rows().size() == static_cast<std::size_t>(cards_); };
        if (!waitFor(listed, std::chrono::seconds(30))) {
            std::fprintf(stderr, "real cards: %zu of %d cards listed\n", model_->rows().size(), cards_);
            return false;
        }
        model_->applyProjectPrimaryDestination(destination_.string());
        const auto allReady = [&] {
            return std::ranges::all_of(model_->rows(),
                                       [](const app::CardRow& row) { return row.state == app::CardRowState::ready; });
        };
        if (!waitFor(allReady, std::chrono::seconds(120))) {
            std::fprintf(stderr, "real cards: the cards were not previewed\n");
            return false;
        }
        rowIds_.clear();
        for (const app::CardRow& row : model_->rows())
            rowIds_.push_back(row.id);
        return true;
    }

    // Starts every row, as Start pressed on each in turn.
    void startAll() {
        for (const std::string& id : rowIds_)
            model_->startIngest(id, false);
    }

    // Every row has ended its run (done, or needing attention) and no session is left.
    bool allOver() const {
        return model_->startingRowIds().empty() && std::ranges::all_of(model_->rows(), [](const app::CardRow& row) {
                   return row.state == app::CardRowState::done || row.state == app::CardRowState::warning;
               });
    }
    // Rows that ended done.
    long doneRows() const {
        return std::ranges::count_if(model_->rows(),
                                     [](const app::CardRow& row) { return row.state == app::CardRowState::done; });
    }

private:
    fs::path root_;
    TmpfsFolder folder_;
    fs::path destination_;
    int cards_ = 0;
    std::unique_ptr<app::test::FakeDefaultsStore> defaults_;
    app::platform::LinuxUnmountWatcher unmounts_;
    app::platform::LinuxVolumeFacts volumeFacts_;
    std::unique_ptr<app::CardSessionModel> model_;
    std::vector<std::string> rowIds_;
};

}  // namespace quivane::bench
