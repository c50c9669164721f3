// Large past runs for the application's benchmarks, made quickly: one small card is copied through the real bridge
// (which makes the catalog, its project, camera, card and primary destination, the way the application does), then
// SQLite adds runs of many files to that project directly, each with its own card, every file verified on the
// primary and, when asked, failed on a safety backup with one warning each. The files themselves are not written:
// the runs are what the catalog says. Also the process's resident memory, as /proc tells it.
#pragma once

#include <sqlite3.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "app/bridge_client/bridge_client.hpp"
#include "app/settings/application_bridge.hpp"
#include "app/card_session/card_session_model.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/settings/defaults_keys.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::bench {

namespace fs = std::filesystem;

// Resident memory in MiB (VmRSS of /proc/self/status).
inline double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    }
    return -1;
}

// Runs the event loop until `done` holds, `ms` milliseconds at most; whether it held.
template <class Predicate>
bool waitFor(Predicate done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void idle(int ms) {
    waitFor([] { return false; }, ms);
}

// A few files standing for a small card's photos.
inline void writeSmallCard(const fs::path& folder) {
    for (int i = 1; i <= 3; ++i) {
        test::write_file(folder / ("IMG_000" + std::to_string(i) + ".JPG"),
                         "\xFF\xD8\xFF\xFE" + std::string(static_cast<std::size_t>(60 * i), 'x') + "\xFF\xD9");
    }
}

// Copies `source` into `destination` through a bridge of its own and returns the run's id ("" on failure).
inline std::string ingestThroughBridge(const app::platform::DefaultsStore& defaults, const fs::path& source,
                                       const fs::path& destination, const std::string& name) {
    auto client = app::applicationBridgeFactory(defaults)();
    if (!client) return {};
    app::StartIngestRequest start;
    start.sessionId = "session-" + name;
    start.uiSlotId = "row-" + name;
    start.sourcePath = source.string();
    start.destinationRoot = destination.string();
    start.dateFolderOrganization = {false, "YYYY-MM-DD", "YYYY-MM-DD"};
    start.projectId = destination.string();
    start.camId = "cam-" + name;
    start.camName = "A Cam";
    start.cardId = "card-" + name;
    start.cardSubfolder = name;
    start.filterPreset = "recognized-media";
    start.destinationVolumes = std::vector<app::DestinationVolume>{{"primary", "RAID_A", destination.string()}};
    if (!(*client)->startIngest(start)) return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        auto envelope = (*client)->nextEvent(std::chrono::milliseconds(250));
        if (!envelope) return {};
        if (const auto* finished = std::get_if<app::event::Finished>(&envelope->payload)) {
            return finished->event.runId.value_or("");
        }
    }
    return {};
}

// Keeps the application's home, data and settings below `dir`, offscreen; before the application object is made.
inline void useFoldersBelow(const fs::path& dir) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", QByteArray::fromStdString((dir / "home").string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "data").string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
}

// The settings of an application working below `dir` into `destination`: an empty volumes folder, `destination` as
// the last destination.
inline void configureDestination(app::platform::DefaultsStore& defaults, const fs::path& dir,
                                 const fs::path& destination) {
    fs::create_directories(dir / "volumes");
    fs::create_directories(destination);
    defaults.setValue(QString(app::settings::keys::VolumesRoot), QString::fromStdString((dir / "volumes").string()));
    defaults.setValue(QString(app::settings::keys::LastDestinationRoot), QString::fromStdString(destination.string()));
}

// The catalog's first run: a small card "A001" below `dir` copied into `destination`; its run id, "" (said on
// stderr) when it did not finish.
inline std::string ingestFirstCard(const app::platform::DefaultsStore& defaults, const fs::path& dir,
                                   const fs::path& destination) {
    const fs::path card = dir / "cards" / "A001";
    writeSmallCard(card);
    std::string run = ingestThroughBridge(defaults, card, destination, "A001");
    if (run.empty()) std::fprintf(stderr, "the first ingest did not finish\n");
    return run;
}

// The catalog file below `folder` (the engine keeps it below XDG_DATA_HOME, else HOME).
// The card model over the real bridge with the settings in `defaults`, bootstrapped as the application starts it;
// nullptr when it did not start within 20 s.
inline std::unique_ptr<app::CardSessionModel> startedCardModel(app::platform::DefaultsStore& defaults,
                                                               app::platform::UnmountWatcher& unmounts) {
    app::CardSessionServices services;
    services.bridgeFactory = app::applicationBridgeFactory(defaults);
    services.defaults = &defaults;
    services.unmountWatcher = &unmounts;
    auto model = std::make_unique<app::CardSessionModel>(std::move(services));
    bool started = false;
    model->bootstrap([&] { started = true; });
    if (!waitFor([&] { return started; }, 20000)) return nullptr;
    return model;
}

inline fs::path findCatalog(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename() == "catalog.sqlite3") return entry.path();
    }
    return {};
}

class BigCatalog {
public:
    // Opens the catalog the first run made, and reads that run's project, camera and primary destination.
    BigCatalog(const fs::path& catalog, const std::string& firstRunId) {
        if (sqlite3_open(catalog.c_str(), &db_) != SQLITE_OK) return;
        exec("PRAGMA busy_timeout = 5000");
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_,
                           "SELECT r.project_id, r.cam_id, d.id, d.root_path FROM ingest_runs r JOIN destinations d "
                           "ON d.project_id = r.project_id AND d.tier = 0 WHERE r.id = ?1",
                           -1, &s, nullptr);
        sqlite3_bind_text(s, 1, firstRunId.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW) {
            project_ = text(s, 0);
            cam_ = text(s, 1);
            primary_ = text(s, 2);
            primaryRoot_ = text(s, 3);
        }
        sqlite3_finalize(s);
    }
    ~BigCatalog() { sqlite3_close(db_); }
    BigCatalog(const BigCatalog&) = delete;
    BigCatalog& operator=(const BigCatalog&) = delete;

    bool ready() const { return db_ != nullptr && !project_.empty(); }
    const std::string& projectId() const { return project_; }

    // A backup destination of the project (tier 1) named `name` at `root`.
    void addBackup(const std::string& name, const std::string& root) {
        backupRoot_ = root;
        backupName_ = name;
        run("INSERT INTO destinations(id, project_id, type, tier, priority, display_name, root_path, enabled, "
            "created_at, settings_json) VALUES('backup-bench', ?1, 'local_folder', 1, 0, ?2, ?3, 1, 1, '{}')",
            {project_, name, root});
    }

    // A finished run `id` of `files` files on a card of its own, started at `startedAt`: every file verified on the
    // primary; with `backupFailed`, every file failed on the backup with one warning, and counted failed.
    void addRun(const std::string& id, int files, std::int64_t startedAt, bool backupFailed) {
        exec("BEGIN");
        const std::string card = "card-" + id;
        run("INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, volume_name, first_seen, "
            "last_seen) VALUES(?1, ?2, ?3, ?4, 'fingerprint', 'CARD', 1, 1)",
            {card, project_, cam_, id});
        std::string warnings = "[";
        std::string volumes = "[{\"role\":\"primary\",\"rootPath\":\"" + primaryRoot_ + "\",\"volumeName\":\"RAID_A\"}";
        if (!backupRoot_.empty()) {
            volumes +=
                ",{\"role\":\"backup\",\"rootPath\":\"" + backupRoot_ + "\",\"volumeName\":\"" + backupName_ + "\"}";
        }
        volumes += "]";
        sqlite3_stmt* file = prepare(
            "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, mtime_unix, "
            "xxh64, dest_rel_path, copied_at, run_id) VALUES(?1, ?2, ?3, ?4, ?5, 'raw', ?6, ?7, ?8, ?9, ?10, ?11)");
        sqlite3_stmt* state = prepare(
            "INSERT INTO destination_file_states(project_id, destination_id, file_id, dest_rel_path, status, size, "
            "xxh64, verified_at, attempts, last_error) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, ?9)");
        char hash[17];
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "DSC%05d.ARW", i);
            const std::string rel = id + "/DCIM/" + std::to_string(100 + i / 9999) + "MSDCF/" + name;
            std::snprintf(hash, sizeof hash, "%016llx",
                          0x9e3779b97f4a7c15ull * static_cast<unsigned long long>(startedAt + i + 1));
            const std::int64_t size = 24'000'000 + i;
            bindAll(file, {project_, cam_, card, rel, name}, size, startedAt - 86400 + i, hash, rel, startedAt, id);
            step(file);
            const sqlite3_int64 fileId = sqlite3_last_insert_rowid(db_);
            bindState(state, primary_, fileId, rel, "verified", size, hash, startedAt + 60, nullptr);
            step(state);
            if (backupFailed) {
                const std::string message =
                    "safety backup copy failed: the drive holding " + backupRoot_ + " is not attached (" + rel + ")";
                bindState(state, "backup-bench", fileId, rel, "failed", size, hash, -1, message.c_str());
                step(state);
                if (i > 0) warnings += ',';
                warnings +=
                    "{\"message\":\"" + message + "\",\"reason\":\"dest_disconnected\",\"relPath\":\"" + rel + "\"}";
            }
        }
        warnings += "]";
        sqlite3_finalize(file);
        sqlite3_finalize(state);
        const std::int64_t failed = backupFailed ? files : 0;
        run("INSERT INTO ingest_runs(id, project_id, cam_id, card_id, cam_display, card_display, started_at, "
            "finished_at, status, files_copied, files_skipped, files_failed, files_filtered, warnings, bytes_copied, "
            "integrity_issues_json, warnings_json, destination_volumes_json, log_path) VALUES(?1, ?2, ?3, ?4, 'A Cam', "
            "?5, ?6, ?7, ?8, ?9, 0, ?10, 0, ?10, ?11, '[]', ?12, ?13, '')",
            {id, project_, cam_, card, id}, startedAt, startedAt + 3600,
            backupFailed ? "completed_with_warnings" : "completed", files, failed,
            static_cast<std::int64_t>(files) * 24'000'000, backupFailed ? warnings : std::string(), volumes);
        exec("COMMIT");
    }

private:
    static std::string text(sqlite3_stmt* s, int i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return t ? t : "";
    }
    void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db_));
        }
        return s;
    }
    void step(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) std::fprintf(stderr, "step: %s\n", sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }
    void run(const char* sql, std::initializer_list<std::string> texts) {
        sqlite3_stmt* s = prepare(sql);
        int i = 1;
        for (const std::string& t : texts)
            sqlite3_bind_text(s, i++, t.c_str(), -1, SQLITE_TRANSIENT);
        step(s);
        sqlite3_finalize(s);
    }
    // The run row: five texts, then started, finished, status, files, failed, bytes, warnings JSON (NULL when
    // empty) and the volumes JSON.
    void run(const char* sql, std::initializer_list<std::string> texts, std::int64_t started, std::int64_t finished,
             const char* status, std::int64_t files, std::int64_t failed, std::int64_t bytes,
             const std::string& warnings, const std::string& volumes) {
        sqlite3_stmt* s = prepare(sql);
        int i = 1;
        for (const std::string& t : texts)
            sqlite3_bind_text(s, i++, t.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 6, started);
        sqlite3_bind_int64(s, 7, finished);
        sqlite3_bind_text(s, 8, status, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 9, files);
        sqlite3_bind_int64(s, 10, failed);
        sqlite3_bind_int64(s, 11, bytes);
        if (warnings.empty()) {
            sqlite3_bind_null(s, 12);
        } else {
            sqlite3_bind_text(s, 12, warnings.c_str(), -1, SQLITE_TRANSIENT);
        }
        sqlite3_bind_text(s, 13, volumes.c_str(), -1, SQLITE_TRANSIENT);
        step(s);
        sqlite3_finalize(s);
    }
    void bindAll(sqlite3_stmt* s, std::initializer_list<std::string> texts, std::int64_t size, std::int64_t mtime,
                 const char* hash, const std::string& dest, std::int64_t copied, const std::string& runId) {
        int i = 1;
        for (const std::string& t : texts)
            sqlite3_bind_text(s, i++, t.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 6, size);
        sqlite3_bind_int64(s, 7, mtime);
        sqlite3_bind_text(s, 8, hash, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 9, dest.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 10, copied);
        sqlite3_bind_text(s, 11, runId.c_str(), -1, SQLITE_TRANSIENT);
    }
    void bindState(sqlite3_stmt* s, const std::string& destination, sqlite3_int64 fileId, const std::string& rel,
                   const char* status, std::int64_t size, const char* hash, std::int64_t verifiedAt,
                   const char* error) {
        sqlite3_bind_text(s, 1, project_.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, destination.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 3, fileId);
        sqlite3_bind_text(s, 4, rel.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 5, status, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 6, size);
        sqlite3_bind_text(s, 7, hash, -1, SQLITE_TRANSIENT);
        if (verifiedAt < 0) {
            sqlite3_bind_null(s, 8);
        } else {
            sqlite3_bind_int64(s, 8, verifiedAt);
        }
        if (error == nullptr) {
            sqlite3_bind_null(s, 9);
        } else {
            sqlite3_bind_text(s, 9, error, -1, SQLITE_TRANSIENT);
        }
    }

    sqlite3* db_ = nullptr;
    std::string project_;
    std::string cam_;
    std::string primary_;
    std::string primaryRoot_;
    std::string backupRoot_;
    std::string backupName_;
};

}  // namespace quivane::bench
