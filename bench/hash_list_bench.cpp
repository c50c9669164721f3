// The hash-list step of a small card, against a catalog that holds many rows of another project.
//
// Ingests a card of three small files through the engine (which lays down the catalog, the project, its destination
// and the copies), then times the run's hash-list step (write_mhl_run_lists, read on
// a connection of its own, the list written and removed again) twice: on that catalog, and after the catalog gained
// --foreign verified copies of another project on another destination, added with plain SQL in one transaction.
// For each it prints the median, min and max in milliseconds of --reps steps and the memory one step adds at its peak
// (the process's peak resident size reset before the step, less its resident size then).
// With --explain it also prints the query plan of the rows read for one root.
//
//   hash_list_bench [--foreign N (default 1000000)] [--reps N (default 15)] [--dir PATH] [--explain]
#include "bench/bench_help.hpp"
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/catalog/sqlite.hpp"
#include "core/mhl/hash_lists.hpp"
#include "core/offload/pipeline.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Ingests a three-file card through the engine to build a real catalog, then times that run's
// hash-list step twice on the same catalog file: first as the ingest left it, then after
// `add_foreign_rows` has added another project's verified copies in place. The first timing must
// come before that call, because the catalog is changed for good. `time_step` owns its connection
// and, on each repetition, clears the list folder, samples resident memory, resets the peak, then
// builds `HashListRows` and calls `write_mhl_run_lists`. The two medians and peaks are subtracted
// to show what the foreign rows cost.
struct Config {
    fs::path dir = fs::temp_directory_path();
    std::int64_t foreign = 1'000'000;
    int reps = 15;
    bool explain = false;
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "hash_list_bench: %s\n", what.c_str());
    std::exit(1);
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) die("cannot write " + path.string());
}

// A value of /proc/self/status in KiB.
std::int64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atoll(line.c_str() + n + 1);
    }
    return -1;
}

void reset_peak() {
    // On Linux, writing 5 to clear_refs resets the process's VmHWM (peak resident size) to its
    // current resident size. A later VmHWM read then shows the peak since this point only.
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    // Dies with SQLite's own message, or "?" when none was given.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        die(sql + ": " + (error ? error : "?"));
    }
}

// Another project with its own card, run, destination and `rows` verified copies, made from the real run's rows.
void add_foreign_rows(const fs::path& catalog, const fs::path& foreign_root, std::int64_t rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(catalog.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("open catalog");
    sqlite3_busy_timeout(db, 5000);
    exec(db, "PRAGMA synchronous = OFF");
    exec(db, "BEGIN IMMEDIATE");
    // The foreign project copies the first existing project, with "-foreign" added to its path.
    // Its cams and cards below keep their ids and only change `project_id`.
    exec(db,
         "INSERT INTO projects(id, name, project_path, created_at, settings_json) "
         "SELECT 'Foreign', 'Foreign', project_path || '-foreign', created_at, settings_json FROM projects LIMIT 1");
    exec(db, "INSERT INTO cams(id, project_id, name, created_at) SELECT id, 'Foreign', name, created_at FROM cams");
    exec(db,
         "INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, marker_uuid, volume_uuid, "
         "volume_serial, fingerprint, volume_name, filesystem, camera_attribution_cache_key, camera_serial, "
         "camera_model, camera_lens, first_seen, last_seen) "
         "SELECT id, 'Foreign', cam_id, card_subfolder, identity_method, NULL, NULL, NULL, NULL, volume_name, "
         "filesystem, NULL, camera_serial, camera_model, camera_lens, first_seen, last_seen FROM cards");
    // Run ids get "-foreign" added, and the files insert below picks one of these runs as its
    // `run_id`.
    exec(db,
         "INSERT INTO ingest_runs(id, project_id, cam_id, card_id, cam_display, card_display, started_at, "
         "finished_at, status, files_copied, files_skipped, files_failed, files_filtered, warnings, bytes_copied, "
         "integrity_issues_json, warnings_json, destination_volumes_json, source_volume_json, log_path, kind, "
         "files_verified) "
         "SELECT id || '-foreign', 'Foreign', cam_id, card_id, cam_display, card_display, started_at, finished_at, "
         "status, files_copied, files_skipped, files_failed, files_filtered, warnings, bytes_copied, "
         "integrity_issues_json, warnings_json, destination_volumes_json, source_volume_json, log_path, kind, "
         "files_verified FROM ingest_runs");
    // The foreign destination gets a root of its own, so its rows differ from the real
    // destination's by both project and root.
    exec(db,
         "INSERT INTO destinations(id, project_id, type, tier, priority, display_name, root_path, "
         "stable_volume_uuid, provider, provider_account_label, enabled, created_at, last_seen_at, settings_json) "
         "SELECT 'foreign-destination', 'Foreign', type, tier, priority, display_name, '" +
             foreign_root.string() +
             "', NULL, provider, provider_account_label, enabled, created_at, last_seen_at, settings_json "
             "FROM destinations LIMIT 1");
    // The recursive CTE counts from 1 to `rows`. Row i=255 becomes 'DCIM/F255.DAT', size 1255,
    // xxh64 '00000000000000ff'. Its other columns come from one existing file. The base row is
    // always produced, so `rows` of 0 or less still inserts one file.
    exec(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
             ") "
             "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, mtime_unix, "
             "xxh64, dest_rel_path, copied_at, run_id, clip_meta_json) "
             "SELECT 'Foreign', f.cam_id, f.card_id, 'DCIM/F' || n.i || '.DAT', 'F' || n.i || '.DAT', "
             "f.media_type, 1000 + n.i, f.mtime_unix, printf('%016x', n.i), 'X/DCIM/F' || n.i || '.DAT', "
             "f.copied_at, r.id, NULL FROM n, (SELECT * FROM files LIMIT 1) f, "
             "(SELECT id FROM ingest_runs WHERE project_id = 'Foreign' LIMIT 1) r");
    // Every foreign file gets exactly one 'verified' state on the foreign destination, with one
    // attempt and its copy time as the verification time.
    exec(db,
         "INSERT INTO destination_file_states(project_id, destination_id, file_id, dest_rel_path, status, size, "
         "xxh64, verified_at, attempts, next_retry_at, last_error) "
         "SELECT 'Foreign', 'foreign-destination', id, dest_rel_path, 'verified', size, xxh64, copied_at, 1, NULL, "
         "NULL FROM files WHERE project_id = 'Foreign'");
    exec(db, "COMMIT");
    // Moves the transaction's pages from the WAL into the main file and empties the WAL before the
    // second timing.
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close_v2(db);
}

// `peak_added_kib` is the largest over all repetitions; `lists` counts the .mhl files left by the
// last repetition.
struct Figure {
    double median = 0, min = 0, max = 0;
    std::int64_t peak_added_kib = 0;
    std::size_t lists = 0;
};

Figure time_step(const Config& config, const fs::path& catalog, const fs::path& dest,
                 const quivane::IngestResult& result) {
    // A connection of its own, opened once and reused by every repetition, so opening the catalog
    // is never part of the time.
    auto connection = quivane::sqlite::Connection::open(catalog, SQLITE_OPEN_READWRITE);
    if (!connection) die("open catalog: " + connection.error().message);
    const fs::path lists = quivane::mhl_storage_dir(dest / result.date_folder);
    std::vector<double> times;
    Figure figure;
    for (int rep = 0; rep < config.reps; ++rep) {
        std::error_code ec;
        // Removed so each repetition writes its lists from nothing. The error_code form keeps a
        // missing folder on the first repetition from throwing.
        fs::remove_all(lists, ec);
        // Resident size is read before the peak is reset. VmHWM minus this value is then what the
        // step added on top of the memory already in use.
        const std::int64_t resident = status_kib("VmRSS");
        reset_peak();
        const auto start = Clock::now();
        // Built inside the timed span, so setting up the row reader counts as part of the step.
        quivane::HashListRows rows(*connection, catalog);
        const auto warnings = quivane::write_mhl_run_lists(rows, quivane::HashListRun::of(dest, result));
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        figure.peak_added_kib = std::max(figure.peak_added_kib, status_kib("VmHWM") - resident);
        if (!warnings.empty()) die("the hash-list step warned: " + warnings.front().message);
        // Reset on each repetition, so only the last repetition's count remains.
        figure.lists = 0;
        for (const auto& entry : fs::directory_iterator(lists))
            figure.lists += entry.path().extension() == ".mhl";
    }
    std::sort(times.begin(), times.end());
    // With 15 reps this is index 7, the 8th of 15 sorted times; with an even count it is the upper
    // of the two middle values.
    figure.median = times[times.size() / 2];
    figure.min = times.front();
    figure.max = times.back();
    return figure;
}

void print(const char* name, const Figure& f) {
    std::printf("%-28s median %8.2f ms  min %8.2f  max %8.2f  peak added %6lld KiB  lists %zu\n", name, f.median, f.min,
                f.max, static_cast<long long>(f.peak_added_kib), f.lists);
}

// Prints SQLite's plan for the query written below. The parameter is left unbound, which SQLite
// treats as NULL. Column 3 of EXPLAIN QUERY PLAN holds the plan's detail text.
void explain(const fs::path& catalog) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(catalog.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("open catalog");
    sqlite3_stmt* stmt = nullptr;
    // CROSS JOIN makes SQLite keep `destinations` as the outer loop, so the plan shows how
    // `destination_file_states` is searched for each destination.
    const char* sql =
        "EXPLAIN QUERY PLAN SELECT d.root_path, dfs.dest_rel_path, dfs.size, dfs.xxh64 FROM destinations d CROSS "
        "JOIN destination_file_states dfs ON dfs.project_id = d.project_id AND dfs.destination_id = d.id "
        "WHERE d.enabled = 1 AND dfs.status = 'verified' AND d.root_path IN (?1) "
        "ORDER BY d.tier, dfs.dest_rel_path, dfs.verified_at";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::printf("  plan: %s\n", reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
}

Config parse(int argc, char** argv) {
    Config c;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value for " + a);
            return argv[++i];
        };
        if (a == "--foreign") {
            // `atoll` and `atoi` give 0 for text that is not a number. Reps is raised to at least
            // 1, so the median index is always valid.
            c.foreign = std::atoll(value().c_str());
        } else if (a == "--reps") {
            c.reps = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--dir") {
            c.dir = value();
        } else if (a == "--explain") {
            c.explain = true;
        } else {
            die("unknown argument " + a);
        }
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(argc, argv,
                                     "usage: hash_list_bench [--foreign N] [--reps N] [--dir DIR] [--explain]\n"
                                     "  --foreign N  rows of other destinations and projects in the catalog\n"
                                     "  --reps N     repetitions timed\n"
                                     "  --dir DIR    folder the catalog and copies are made in\n"
                                     "  --explain    print the query plans\n");
    const Config config = parse(argc, argv);
    // mkdtemp replaces the trailing XXXXXX of the full path in place, which is why the path is
    // copied into a writable string first.
    char name[] = "quivane-hash-list-XXXXXX";
    const fs::path pattern = config.dir / name;
    std::string buffer = pattern.string();
    if (::mkdtemp(buffer.data()) == nullptr) die("cannot make a folder under " + config.dir.string());
    const fs::path root = buffer;
    const fs::path card = root / "CARD";
    const fs::path dest = root / "dest";
    const fs::path catalog = root / "app" / "catalog.sqlite3";
    // Three files of 4096, 4097 and 4098 bytes, filled with 'a', 'b' and 'c'.
    for (int i = 0; i < 3; ++i)
        write_file(card / "DCIM" / ("C000" + std::to_string(i) + ".DAT"), std::string(4096 + i, 'a' + i));
    // The folder that `add_foreign_rows` records as the foreign destination's root.
    fs::create_directories(root / "foreign");

    quivane::IngestOptions options;
    quivane::CatalogConfig c;
    c.catalog_path = catalog;
    c.project_id = "Feature";
    c.cam_id = "cam-1";
    c.cam_name = "A-Cam";
    c.card_id = "card-1";
    c.card_subfolder = "A001";
    c.card_identity.fingerprint = "0123456789abcdef";
    c.card_identity.volume_name = "CARD";
    options.catalog = c;
    options.filter = quivane::FilterPreset::preset(quivane::FilterPreset::Kind::All);
    // The real ingest lays down the schema, the project, the destination and the copies. Every
    // later step reads or extends what it wrote.
    auto ran = quivane::ingest_with_events(card, dest, options, std::nullopt, {});
    if (!ran) die("ingest: " + ran.error().display());
    // Both timings need a complete run of all three files; any other result stops the bench before
    // anything is timed.
    if (ran->files_copied != 3 || !ran->source_safe_to_remove) die("the card was not copied");

    const Figure own = time_step(config, catalog, dest, *ran);
    // Called after the first timing: it grows the same catalog in place, so the order of these
    // calls decides what each figure measures.
    add_foreign_rows(catalog, root / "foreign", config.foreign);
    if (config.explain) explain(catalog);
    const Figure crowded = time_step(config, catalog, dest, *ran);
    std::printf("hash-list step of a 3-file card, %d reps\n", config.reps);
    print("own rows only", own);
    const std::string label = "with " + std::to_string(config.foreign) + " foreign rows";
    print(label.c_str(), crowded);
    // Both differences subtract the figure of own rows from the figure with foreign rows; the
    // memory difference compares peaks, each the largest of its reps.
    std::printf("added by the foreign rows: %.2f ms (median), %lld KiB (peak)\n", crowded.median - own.median,
                static_cast<long long>(crowded.peak_added_kib - own.peak_added_kib));
    std::error_code ec;
    // Errors are ignored, so a folder that cannot be fully removed does not change the exit
    // status.
    fs::remove_all(root, ec);
    return 0;
}
