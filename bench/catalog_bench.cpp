// History, receipts, reports and previews of a big catalog, timed through the C interface.
//
// Builds a catalog in a temporary folder: one real ingest of a card of 1,000 small files through the C interface
// (it lays down the engine's own schema, the project, its tier-0 destination and the copies on disk), then grows it
// with plain SQL, in one transaction of prepared statements, to --files files: runs of 1,000 files, each on a card
// of its own, every file with one verified tier-0 state. Then it times, through the C interface:
//   first call  - the first read-write call on the grown catalog (the one that sets up what the schema lacks)
//   list runs   - qv_list_ingest_runs_json of the project, and of every project
//   receipt     - qv_run_receipt_json of the real run, and of the big run
//   report      - qv_report_data_for_run_json of the real run (1,000 files), and of the big run
//   preview     - qv_preview_source_json of the real card, which returns with every file already offloaded
//   clear       - qv_clear_ingest_runs_json of the project (once, last: it hides every run)
// The big run (--big-run N files, default 60,000, 0 leaves it out) is one more run of N files on a card of its own,
// the real run's rows once per thousand under folders of their own, with its own record of its files; it comes on
// top of --files.
// Each call but the first and the clear runs --reps times; min, median and max are printed in milliseconds.
// --skip-clear leaves the clear out (on a catalog without the indexes it takes minutes at a million files).
//
// With --without-indexes the catalog loses every index that is not SQLite's own (those of keys and UNIQUE
// constraints) before it is grown, as a catalog made before those indexes existed; the first call then builds them.
// With --before-run-records the grown catalog is taken back to the shape before runs kept their own record of their
// files (version 70, no run_file_states); the first call then gives every run its record.
//
//   catalog_bench [--files N (default 1000000, a multiple of 1000)] [--big-run N] [--dir PATH] [--reps N]
//                 [--without-indexes] [--before-run-records] [--skip-clear] [--keep]
#include "bench/bench_help.hpp"
#include "quivane_bridge.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr std::int64_t kFilesPerRun = 1000;

struct Config {
    fs::path dir = fs::temp_directory_path();
    std::int64_t files = 1'000'000;
    std::int64_t big_run = 60'000;
    int reps = 7;
    bool without_indexes = false;
    bool before_run_records = false;
    bool keep = false;
    bool skip_clear = false;
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "catalog_bench: %s\n", what.c_str());
    std::exit(1);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Reply {
    int status = -1;
    std::string data;
    std::string error;
};

using Command = qv_result_t (*)(qv_context_t*, const uint8_t*, size_t);

Reply call(Command command, qv_context_t* ctx, const json& request) {
    const std::string text = request.dump();
    qv_result_t r = command(ctx, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Reply out{r.status, std::string(reinterpret_cast<const char*>(r.data), r.data_len),
              std::string(reinterpret_cast<const char*>(r.error), r.error_len)};
    qv_buffer_free(r.data, r.data_len);
    qv_buffer_free(r.error, r.error_len);
    return out;
}

Reply checked_call(const char* name, Command command, qv_context_t* ctx, const json& request) {
    Reply r = call(command, ctx, request);
    if (r.status != 0) die(std::string(name) + " failed: " + r.error);
    return r;
}

// The final event of `session_id`; `failures` gets the failures it said on the way.
json wait_for_session(qv_context_t* ctx, const std::string& session_id, std::string& failures) {
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    while (Clock::now() < deadline) {
        qv_result_t r = qv_event_next_json(ctx, 500);
        const std::string text(reinterpret_cast<const char*>(r.data), r.data_len);
        qv_buffer_free(r.data, r.data_len);
        qv_buffer_free(r.error, r.error_len);
        if (r.status != 0) die("event poll failed");
        const json envelope = json::parse(text);
        if (envelope["stream"] != "session") continue;
        const json& payload = envelope["payload"];
        const std::string id = payload.contains("progress") ? payload["progress"]["sessionId"] : payload["sessionId"];
        if (id != session_id) continue;
        if (payload["type"] == "finished") return payload;
        if (payload["type"] == "failure" && payload["path"] == "") die("ingest failed: " + payload.dump());
        if (payload["type"] == "failure") failures += " " + payload.dump();
    }
    die("no final event of the ingest");
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) die("cannot write " + path.string());
}

// ---- growing the catalog with plain SQL ----

class Db {
public:
    explicit Db(const fs::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail("open");
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Db() { sqlite3_close_v2(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            fail(sql);
        }
        return stmt;
    }
    std::vector<std::string> texts(const std::string& sql) {
        sqlite3_stmt* stmt = prepare(sql);
        std::vector<std::string> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            out.emplace_back(text ? text : "");
        }
        sqlite3_finalize(stmt);
        return out;
    }
    std::int64_t integer(const std::string& sql) {
        sqlite3_stmt* stmt = prepare(sql);
        if (sqlite3_step(stmt) != SQLITE_ROW) fail(sql);
        const std::int64_t v = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return v;
    }
    // Binds texts and integers in order, runs the statement to its end and resets it.
    void run(sqlite3_stmt* stmt, std::initializer_list<std::variant<std::string, std::int64_t>> params) {
        int i = 1;
        for (const auto& p : params) {
            if (const auto* s = std::get_if<std::string>(&p)) {
                sqlite3_bind_text(stmt, i++, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(stmt, i++, std::get<std::int64_t>(p));
            }
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) fail(sqlite3_sql(stmt));
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    std::int64_t last_rowid() const { return sqlite3_last_insert_rowid(db_); }

private:
    [[noreturn]] void fail(const std::string& what) { die(what + ": " + sqlite3_errmsg(db_)); }
    sqlite3* db_ = nullptr;
};

struct RealRun {
    std::string id;
    std::string project_id;
    std::string card_id;
    std::string destination_id;
    std::int64_t first_file = 0;
    std::int64_t last_file = 0;
    std::int64_t started_at = 0;
};

RealRun describe_real_run(Db& db) {
    RealRun run;
    run.id = db.texts("SELECT id FROM ingest_runs")[0];
    run.project_id = db.texts("SELECT project_id FROM ingest_runs")[0];
    run.card_id = db.texts("SELECT card_id FROM ingest_runs")[0];
    run.destination_id = db.texts("SELECT destination_id FROM destination_file_states LIMIT 1")[0];
    run.first_file = db.integer("SELECT min(id) FROM files");
    run.last_file = db.integer("SELECT max(id) FROM files");
    run.started_at = db.integer("SELECT started_at FROM ingest_runs");
    if (run.last_file - run.first_file + 1 != kFilesPerRun) die("the real run did not record 1,000 files");
    return run;
}

// Every index of the catalog that is not SQLite's own, dropped.
void drop_added_indexes(Db& db) {
    for (const auto& name : db.texts("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")) {
        db.exec("DROP INDEX \"" + name + "\"");
    }
}

// Runs 1 .. runs-1 copy the real run's rows onto cards and runs of their own, started before it.
void grow(Db& db, const RealRun& real, std::int64_t runs) {
    db.exec("PRAGMA synchronous = OFF");
    db.exec("PRAGMA cache_size = -1048576");  // 1 GiB
    db.exec("BEGIN IMMEDIATE");
    sqlite3_stmt* card = db.prepare(
        "INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, marker_uuid, volume_uuid, "
        "volume_serial, fingerprint, volume_name, filesystem, camera_attribution_cache_key, camera_serial, "
        "camera_model, camera_lens, first_seen, last_seen) "
        "SELECT ?1, project_id, cam_id, ?2, identity_method, NULL, NULL, NULL, NULL, ?2, filesystem, NULL, "
        "camera_serial, camera_model, camera_lens, ?3, ?3 FROM cards WHERE project_id = ?4 AND id = ?5");
    sqlite3_stmt* run = db.prepare(
        "INSERT INTO ingest_runs(id, project_id, cam_id, card_id, cam_display, card_display, started_at, "
        "finished_at, status, files_copied, files_skipped, files_failed, files_filtered, warnings, bytes_copied, "
        "integrity_issues_json, warnings_json, destination_volumes_json, source_volume_json, log_path, kind, "
        "files_verified) "
        "SELECT ?1, project_id, cam_id, ?2, cam_display, ?3, ?4, ?4 + (finished_at - started_at), status, "
        "files_copied, files_skipped, files_failed, files_filtered, warnings, bytes_copied, integrity_issues_json, "
        "warnings_json, destination_volumes_json, source_volume_json, log_path, kind, files_verified "
        "FROM ingest_runs WHERE id = ?5");
    sqlite3_stmt* files = db.prepare(
        "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, mtime_unix, "
        "xxh64, dest_rel_path, copied_at, run_id, clip_meta_json) "
        "SELECT project_id, cam_id, ?1, src_rel_path, file_name, media_type, size, mtime_unix, xxh64, "
        "?2 || dest_rel_path, ?3, ?4, clip_meta_json FROM files WHERE id BETWEEN ?5 AND ?6 ORDER BY id");
    sqlite3_stmt* states = db.prepare(
        "INSERT INTO destination_file_states(project_id, destination_id, file_id, dest_rel_path, status, size, "
        "xxh64, verified_at, attempts, next_retry_at, last_error) "
        "SELECT project_id, ?1, id, dest_rel_path, 'verified', size, xxh64, copied_at, 1, NULL, NULL "
        "FROM files WHERE id BETWEEN ?2 AND ?3");
    for (std::int64_t k = 1; k < runs; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "B%07lld", static_cast<long long>(k));
        const std::string card_id = std::string("bench-card-") + name;
        const std::string run_id = std::string("bench-run-") + name;
        const std::int64_t started = real.started_at - (runs - k) * 600;
        db.run(card, {card_id, std::string(name), started, real.project_id, real.card_id});
        db.run(run, {run_id, card_id, std::string(name), started, real.id});
        db.run(files, {card_id, std::string("bench/") + name + "/", started, run_id, real.first_file, real.last_file});
        const std::int64_t last = db.last_rowid();
        db.run(states, {real.destination_id, last - kFilesPerRun + 1, last});
    }
    for (sqlite3_stmt* s : {card, run, files, states})
        sqlite3_finalize(s);
    db.exec("COMMIT");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

constexpr char kBigRun[] = "bench-run-big";

// The big run: `files` files (a multiple of 1,000) on a card of its own, the real run's rows once per thousand under
// folders of their own, each with its verified state and the run's record of it, started before every other run.
void grow_big_run(Db& db, const RealRun& real, std::int64_t runs, std::int64_t files) {
    db.exec("BEGIN IMMEDIATE");
    const std::string card_id = "bench-card-big";
    const std::int64_t started = real.started_at - (runs + 1) * 600;
    sqlite3_stmt* card = db.prepare(
        "INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, marker_uuid, volume_uuid, "
        "volume_serial, fingerprint, volume_name, filesystem, camera_attribution_cache_key, camera_serial, "
        "camera_model, camera_lens, first_seen, last_seen) "
        "SELECT ?1, project_id, cam_id, 'BIG', identity_method, NULL, NULL, NULL, NULL, 'BIG', filesystem, NULL, "
        "camera_serial, camera_model, camera_lens, ?2, ?2 FROM cards WHERE project_id = ?3 AND id = ?4");
    sqlite3_stmt* run = db.prepare(
        "INSERT INTO ingest_runs(id, project_id, cam_id, card_id, cam_display, card_display, started_at, "
        "finished_at, status, files_copied, files_skipped, files_failed, files_filtered, warnings, bytes_copied, "
        "integrity_issues_json, warnings_json, destination_volumes_json, source_volume_json, log_path, kind, "
        "files_verified) "
        "SELECT ?1, project_id, cam_id, ?2, cam_display, 'BIG', ?3, ?3 + (finished_at - started_at), status, "
        "files_copied * ?4, files_skipped, files_failed, files_filtered, warnings, bytes_copied * ?4, "
        "integrity_issues_json, warnings_json, destination_volumes_json, source_volume_json, log_path, kind, "
        "files_verified * ?4 FROM ingest_runs WHERE id = ?5");
    sqlite3_stmt* rows = db.prepare(
        "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, mtime_unix, "
        "xxh64, dest_rel_path, copied_at, run_id, clip_meta_json) "
        "SELECT project_id, cam_id, ?1, ?2 || src_rel_path, file_name, media_type, size, mtime_unix, xxh64, "
        "?2 || dest_rel_path, ?3, ?4, clip_meta_json FROM files WHERE id BETWEEN ?5 AND ?6 ORDER BY id");
    sqlite3_stmt* states = db.prepare(
        "INSERT INTO destination_file_states(project_id, destination_id, file_id, dest_rel_path, status, size, "
        "xxh64, verified_at, attempts, next_retry_at, last_error) "
        "SELECT project_id, ?1, id, dest_rel_path, 'verified', size, xxh64, copied_at, 1, NULL, NULL "
        "FROM files WHERE id BETWEEN ?2 AND ?3");
    sqlite3_stmt* records = db.prepare(
        "INSERT INTO run_file_states(run_id, project_id, file_id, action, destination_id, dest_rel_path, status, "
        "size, xxh64, verified_at) "
        "SELECT ?1, project_id, file_id + ?2, action, destination_id, ?3 || dest_rel_path, status, size, xxh64, "
        "verified_at FROM run_file_states WHERE run_id = ?4");
    db.run(card, {card_id, started, real.project_id, real.card_id});
    db.run(run, {std::string(kBigRun), card_id, started, files / kFilesPerRun, real.id});
    for (std::int64_t k = 0; k < files / kFilesPerRun; ++k) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "big/%03lld/", static_cast<long long>(k));
        db.run(rows, {card_id, std::string(folder), started, std::string(kBigRun), real.first_file, real.last_file});
        const std::int64_t first = db.last_rowid() - kFilesPerRun + 1;
        db.run(states, {real.destination_id, first, first + kFilesPerRun - 1});
        db.run(records, {std::string(kBigRun), first - real.first_file, std::string(folder), real.id});
    }
    for (sqlite3_stmt* s : {card, run, rows, states, records})
        sqlite3_finalize(s);
    db.exec("COMMIT");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// ---- timing ----

struct Figure {
    std::string name;
    std::vector<double> ms;
};

void print(const Figure& f) {
    std::vector<double> sorted = f.ms;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.size() == 1) {
        std::printf("  %-28s %10.2f ms\n", f.name.c_str(), sorted[0]);
    } else {
        std::printf("  %-28s min %8.2f ms   median %8.2f ms   max %8.2f ms\n", f.name.c_str(), sorted.front(),
                    sorted[sorted.size() / 2], sorted.back());
    }
}

// Times `reps` calls; the reply of each is checked only after its call is timed.
Figure time_call(const char* name, int reps, const std::function<Reply()>& call_once,
                 const std::function<void(const Reply&)>& check = {}) {
    Figure f{name, {}};
    for (int i = 0; i < reps; ++i) {
        const auto start = Clock::now();
        const Reply reply = call_once();
        f.ms.push_back(ms_since(start));
        if (reply.status != 0) die(std::string(name) + " failed: " + reply.error);
        if (check) check(reply);
    }
    return f;
}

Config parse(int argc, char** argv) {
    Config c;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--files") {
            c.files = std::stoll(value());
        } else if (a == "--big-run") {
            c.big_run = std::stoll(value());
        } else if (a == "--dir") {
            c.dir = value();
        } else if (a == "--reps") {
            c.reps = std::max(1, std::stoi(value()));
        } else if (a == "--without-indexes") {
            c.without_indexes = true;
        } else if (a == "--before-run-records") {
            c.before_run_records = true;
        } else if (a == "--keep") {
            c.keep = true;
        } else if (a == "--skip-clear") {
            c.skip_clear = true;
        } else {
            die("unknown argument " + a);
        }
    }
    if (c.files < kFilesPerRun || c.files % kFilesPerRun != 0) die("--files must be a multiple of 1000");
    if (c.big_run < 0 || c.big_run % kFilesPerRun != 0) die("--big-run must be a multiple of 1000");
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(
        argc, argv,
        "usage: catalog_bench [--files N] [--big-run N] [--dir DIR] [--reps N] [--without-indexes]\n"
        "                     [--before-run-records] [--keep] [--skip-clear]\n"
        "  --files N               files in the catalog, a multiple of 1000 (default one million)\n"
        "  --big-run N             files of one more run, a multiple of 1000 (default 60000, 0 for none)\n"
        "  --dir DIR               folder the catalog and volumes are made in\n"
        "  --reps N                repetitions of each timing\n"
        "  --without-indexes       the catalog without its indexes\n"
        "  --before-run-records    the catalog of an earlier shape, without run records\n"
        "  --keep                  keep the generated catalog\n"
        "  --skip-clear            do not time clearing the history\n");
    const Config config = parse(argc, argv);
    std::mt19937_64 rng(std::random_device{}());
    const fs::path root = config.dir / ("quivane-catalog-bench-" + std::to_string(rng() % 1'000'000'000));
    const fs::path app_support = root / "app-support";
    const fs::path volumes = root / "volumes";
    const fs::path card = volumes / "CARD_A";
    // The destination lies outside the volumes root: a folder there that is no mount point is a drive not there.
    const fs::path master = root / "RAID" / "Master";
    const fs::path catalog = app_support / "catalog.sqlite3";
    fs::create_directories(app_support);
    fs::create_directories(master);
    for (int i = 0; i < kFilesPerRun; ++i) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "CLIPS/%02d/F%04d.bin", i / 100, i);
        write_file(card / rel, "file " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 97), 'x'));
    }

    const json context_config = {{"appSupportDir", app_support.native()}, {"volumesRoot", volumes.native()}};
    const std::string context_text = context_config.dump();
    qv_context_t* ctx = qv_context_create(reinterpret_cast<const uint8_t*>(context_text.data()), context_text.size());
    if (ctx == nullptr) die("no context");

    json preview = {
        {"sourcePath", card.native()},
        {"destinationRoot", master.native()},
        {"dateFolderOrganization", {{"enabled", false}, {"selectedFormatPreset", "YYYY-MM-DD"}, {"customFormat", ""}}},
        {"projectId", master.native()},
        {"camId", "A"},
        {"camName", "A"},
        {"cardId", "A001"},
        {"cardSubfolder", "A001"},
        {"cardIdentity", {{"fingerprint", "00000000000b3c40"}}},
        {"rememberCardsAutomatically", false},
        {"filterPreset", "all"},
        {"customExtensions", json::array()}};
    // The card carries its evidence, as the device list reports it: a returning card is known by it.
    json start = preview;
    start["sessionId"] = "bench";
    start["uiSlotId"] = "row-1";

    auto t = Clock::now();
    checked_call("start ingest", qv_start_ingest_json, ctx, {{"request", start}});
    std::string failures;
    const json finished = wait_for_session(ctx, "bench", failures);
    if (finished["filesCopied"] != kFilesPerRun) {
        die("the ingest copied " + finished["filesCopied"].dump() + "; failures:" + failures);
    }
    std::printf("real ingest of %lld files: %.0f ms\n", static_cast<long long>(kFilesPerRun), ms_since(t));

    const std::int64_t runs = config.files / kFilesPerRun;
    RealRun real;
    {
        Db db(catalog);
        real = describe_real_run(db);
        if (config.without_indexes) drop_added_indexes(db);
        t = Clock::now();
        grow(db, real, runs);
        if (config.big_run > 0) grow_big_run(db, real, runs, config.big_run);
        std::printf("grown to %lld files in %lld runs: %.0f ms, catalog %.0f MiB\n",
                    static_cast<long long>(db.integer("SELECT count(*) FROM files")), static_cast<long long>(runs),
                    ms_since(t), static_cast<double>(fs::file_size(catalog)) / (1 << 20));
        if (config.before_run_records) {
            db.exec("DROP TABLE run_file_states");
            db.exec("PRAGMA user_version = 70");
        }
    }

    const json project = {{"projectId", real.project_id}};
    std::vector<Figure> figures;
    figures.push_back(
        time_call("first call (list runs)", 1, [&] { return call(qv_list_ingest_runs_json, ctx, project); }));
    figures.push_back(time_call(
        "list runs of the project", config.reps, [&] { return call(qv_list_ingest_runs_json, ctx, project); },
        [&](const Reply& r) {
            const std::size_t listed = static_cast<std::size_t>(runs) + (config.big_run > 0 ? 1 : 0);
            if (json::parse(r.data).size() != listed) die("list runs: wrong count");
        }));
    figures.push_back(time_call("list runs of all projects", config.reps,
                                [&] { return call(qv_list_ingest_runs_json, ctx, json::object()); }));
    figures.push_back(time_call(
        "receipt", config.reps,
        [&] {
            return call(qv_run_receipt_json, ctx, {{"projectId", real.project_id}, {"runId", real.id}});
        },
        [&](const Reply& r) {
            if (json::parse(r.data)["destinations"][0]["verified"] != kFilesPerRun) die("receipt: " + r.data);
        }));
    figures.push_back(time_call(
        "report data (1,000 files)", config.reps,
        [&] {
            return call(qv_report_data_for_run_json, ctx, {{"runId", real.id}});
        },
        [&](const Reply& r) {
            if (json::parse(json::parse(r.data).get<std::string>())["files"].size() != kFilesPerRun) {
                die("report: wrong file count");
            }
        }));
    if (config.big_run > 0) {
        const std::string files = std::to_string(config.big_run / kFilesPerRun) + ",000 files";
        const auto count = static_cast<std::size_t>(config.big_run);
        figures.push_back(
            time_call(("receipt (" + files + ")").c_str(), config.reps,
                      [&] {
                          return call(qv_run_receipt_json, ctx, {{"projectId", real.project_id}, {"runId", kBigRun}});
                      },
                      [&](const Reply& r) {
                          if (json::parse(r.data)["destinations"][0]["verified"] != count)
                              die("big receipt: " + r.data);
                      }));
        figures.push_back(time_call(("report data (" + files + ")").c_str(), config.reps,
                                    [&] {
                                        return call(qv_report_data_for_run_json, ctx, {{"runId", kBigRun}});
                                    },
                                    [&](const Reply& r) {
                                        if (json::parse(json::parse(r.data).get<std::string>())["files"].size() !=
                                            count) {
                                            die("big report: wrong file count");
                                        }
                                    }));
    }
    figures.push_back(time_call(
        "preview of returning card", config.reps,
        [&] {
            return call(qv_preview_source_json, ctx, {{"request", preview}});
        },
        [&](const Reply& r) {
            if (json::parse(r.data)["filesAlreadyOffloaded"] != kFilesPerRun) die("preview: " + r.data);
        }));
    if (!config.skip_clear) {
        figures.push_back(
            time_call("clear of the project", 1, [&] { return call(qv_clear_ingest_runs_json, ctx, project); }));
    }

    std::printf("catalog of %lld files%s, through the C interface:\n", static_cast<long long>(config.files),
                config.without_indexes ? " (grown without indexes)" : "");
    for (const auto& f : figures)
        print(f);

    qv_context_shutdown(ctx);
    qv_context_free(ctx);
    if (config.keep) {
        std::printf("kept: %s\n", catalog.c_str());
    } else {
        fs::remove_all(root);
    }
    return 0;
}
