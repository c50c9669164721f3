// How long one answer to the window's backup-status poll takes for a card of many files whose backup is done.
//
// Generates a card of N small files in a temporary folder and offloads it with a catalog to a folder on the same
// disk, with its safety backup in another folder there; --other-files adds that many files of other cards beside
// the card's folder on the backup (a project's backup holds every card of the shoot). Then asks the status of the
// card's backup --polls times and prints the median and slowest answer, with the counts of the last one. With
// --cold 1 the system's caches are dropped before each poll (needs root), as on a drive whose folders are not in
// memory. With --keep 1 the folder stays, and a later run given it (--dir) times the answers without making the
// card again.
//
//   backup_status_bench [--dir PATH] [--files N] [--other-files N] [--polls N] [--cold 0|1] [--keep 0|1]
#include "bench/bench_help.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/offload/backup_status.hpp"
#include "core/offload/pipeline.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Config {
    fs::path dir;
    int files = 60000;
    int other_files = 0;
    int polls = 9;
    bool cold = false;
    bool keep = false;
};

Config parse(int argc, char** argv) {
    Config c;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--dir") c.dir = argv[i + 1];
        if (key == "--files") c.files = std::atoi(argv[i + 1]);
        if (key == "--other-files") c.other_files = std::atoi(argv[i + 1]);
        if (key == "--polls") c.polls = std::max(1, std::atoi(argv[i + 1]));
        if (key == "--cold") c.cold = std::atoi(argv[i + 1]) != 0;
        if (key == "--keep") c.keep = std::atoi(argv[i + 1]) != 0;
    }
    if (c.dir.empty())
        c.dir = fs::temp_directory_path() / ("quivane-backup-status-bench-" + std::to_string(::getpid()));
    return c;
}

void write_files(const fs::path& folder, int count, const char* prefix) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%06d.DAT", prefix, i);
        std::ofstream(folder / name, std::ios::binary) << name;
    }
}

void drop_caches() {
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(
        argc, argv,
        "usage: backup_status_bench [--files N] [--other-files N] [--polls N] [--cold 0|1] [--keep 0|1] [--dir DIR]\n"
        "  --files N        files on the card\n"
        "  --other-files N  files of other cards already on the backup\n"
        "  --polls N        status answers timed\n"
        "  --cold 0|1       drop the system's caches before each answer (root)\n"
        "  --keep 0|1       keep the folder, and time a kept one again without making it\n"
        "  --dir DIR        folder the card and drives are made in\n");
    const Config config = parse(argc, argv);
    const fs::path card = config.dir / "card";
    const fs::path master = config.dir / "master";
    const fs::path backup = config.dir / "backup";
    const fs::path catalog_path = config.dir / "app" / "catalog.sqlite3";
    const bool made = fs::exists(catalog_path);
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const auto finish = [&](int code) {
        if (!config.keep) fs::remove_all(config.dir);
        return code;
    };
    if (!made) {
        write_files(card / "DCIM" / "100CANON", config.files, "C");
        write_files(backup / "Other" / "B001", config.other_files, "B");
        quivane::IngestOptions options;
        quivane::CatalogConfig catalog;
        catalog.catalog_path = catalog_path;
        catalog.project_id = "bench";
        catalog.cam_id = "A";
        catalog.cam_name = "A";
        catalog.card_id = "A001";
        catalog.card_subfolder = "A001";
        options.catalog = catalog;
        options.filter = quivane::FilterPreset::preset(quivane::FilterPreset::Kind::All);
        options.safety_backups = {{quivane::BackupSpec::local_backup(backup, 0)}, true};
        const Clock::time_point started = Clock::now();
        auto result =
            quivane::ingest_with_events(card, master, options, std::nullopt, [](const quivane::EngineEvent&) {});
        if (!result) {
            std::fprintf(stderr, "the run failed: %s\n", result.error().display().c_str());
            return finish(1);
        }
        std::printf("files %d (and %d of other cards on the backup); offloaded with its backup in %.1f s, status %s\n",
                    config.files, config.other_files, seconds(Clock::now() - started),
                    std::string(quivane::run_status_name(result->status)).c_str());
    }
    auto project = quivane::destination_project_id(catalog_path, master);
    if (!project) {
        std::fprintf(stderr, "no project: %s\n", project.error().display().c_str());
        return finish(1);
    }

    std::vector<double> millis;
    quivane::CardBackupStatus last;
    for (int i = 0; i < config.polls; ++i) {
        if (config.cold) drop_caches();
        const Clock::time_point asked = Clock::now();
        auto status = quivane::backup_status_for_card(catalog_path, *project, "A001", backup, "Backup");
        millis.push_back(seconds(Clock::now() - asked) * 1000.0);
        if (!status) {
            std::fprintf(stderr, "the status failed: %s\n", status.error().display().c_str());
            return finish(1);
        }
        last = *status;
    }
    std::vector<double> sorted = millis;
    std::sort(sorted.begin(), sorted.end());
    std::printf("backup status%s: median %.1f ms, slowest %.1f ms over %d answers\n", config.cold ? " (cold)" : "",
                sorted[sorted.size() / 2], sorted.back(), config.polls);
    std::printf("counts: %llu total, %llu verified, %llu pending, %llu not copied, %llu in progress\n",
                static_cast<unsigned long long>(last.total_files), static_cast<unsigned long long>(last.verified_files),
                static_cast<unsigned long long>(last.pending_files),
                static_cast<unsigned long long>(last.not_copied_files),
                static_cast<unsigned long long>(last.in_progress_files));
    return finish(0);
}
