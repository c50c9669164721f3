// How long one answer to the window's backup-status poll takes for a card of many files whose backup is done.
//
// Generates a card of N small files in a temporary folder and offloads it with a catalog to a folder on the same
// disk, with its safety backup on a drive of its own (the engine leaves out a backup on the primary's file system,
// which would be no second copy): an ext4 image on a loop device in the same folder, attached and mounted for the
// bench's run (needs root and loop devices). --other-files adds that many files of other cards beside the card's
// folder on the backup (a project's backup holds every card of the shoot), which the poll must not walk. Then asks
// the status of the card's backup --polls times and prints the median and slowest answer, with the counts of the
// last one, which say whether the backup was made. With --cold 1 the system's caches are dropped before each poll
// (needs root), as on a drive whose folders are not in memory. With --returns N the card comes back N times after
// its first offload, each time offloaded again with its backup (every file found recorded and backed up already),
// and each of those runs is timed before the polls.
//
//   backup_status_bench [--dir PATH] [--files N] [--other-files N] [--polls N] [--cold 0|1] [--returns N]
#include "bench/bench_help.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/offload/backup_status.hpp"
#include "core/offload/pipeline.hpp"
#include "tests/support/loop_drive.hpp"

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
    int other_files = 100000;
    int polls = 9;
    bool cold = false;
    int returns = 0;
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
        if (key == "--returns") c.returns = std::max(0, std::atoi(argv[i + 1]));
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

// Offloads the card with its backup, then times the polls. 0 when every answer came.
int run(const Config& config, const fs::path& card, const fs::path& master, const fs::path& backup,
        const fs::path& catalog_path) {
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    write_files(card / "DCIM" / "100CANON", config.files, "C");
    write_files(backup / "Other" / "B001", config.other_files, "B");
    for (int round = 0; round <= config.returns; ++round) {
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
            return 1;
        }
        std::printf(
            "%s: files %d (and %d of other cards on the backup); offloaded with its backup in %.2f s, status "
            "%s, %llu copied, %llu skipped, %zu backup results\n",
            round == 0 ? "first" : "return", config.files, config.other_files, seconds(Clock::now() - started),
            std::string(quivane::run_status_name(result->status)).c_str(),
            static_cast<unsigned long long>(result->files_copied),
            static_cast<unsigned long long>(result->files_skipped), result->destination_results.size());
    }
    auto project = quivane::destination_project_id(catalog_path, master);
    if (!project) {
        std::fprintf(stderr, "no project: %s\n", project.error().display().c_str());
        return 1;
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
            return 1;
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
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(
        argc, argv,
        "usage: backup_status_bench [--files N] [--other-files N] [--polls N] [--cold 0|1] [--dir DIR]\n"
        "  --files N        files on the card (60000)\n"
        "  --other-files N  files of other cards beside the card's folder on the backup (100000)\n"
        "  --polls N        status answers timed\n"
        "  --cold 0|1       drop the system's caches before each answer (root)\n"
        "  --returns N      offload the card again N times after the first, each timed\n"
        "  --dir DIR        folder the card, the destination and the backup drive's image are made in (removed)\n");
    const Config config = parse(argc, argv);
    const fs::path card = config.dir / "card";
    const fs::path master = config.dir / "master";
    const fs::path backup = config.dir / "backup-drive" / "Backup";
    const fs::path catalog_path = config.dir / "app" / "catalog.sqlite3";
    fs::create_directories(config.dir);
    const auto finish = [&](int code) {
        fs::remove_all(config.dir);
        return code;
    };
    {
        // Room for every file in a block and an inode of its own (ext4 gives one inode for each 16 KiB).
        const auto files = static_cast<unsigned>(config.files + config.other_files);
        quivane::test::LoopDrive backup_drive(config.dir / "backup.img", config.dir / "backup-drive",
                                              files / 1024 * 24 + 256);
        if (!backup_drive.mounted()) {
            std::fprintf(stderr, "no drive for the backup: %s\n", backup_drive.why().c_str());
            return finish(1);
        }
        const int code = run(config, card, master, backup, catalog_path);
        if (code != 0) return finish(code);
    }
    return finish(0);
}
