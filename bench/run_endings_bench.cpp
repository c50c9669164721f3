// How soon a run ends once its safety-backup drive is pulled, or is full.
//
// Generates a card of N small files in a temporary folder, offloads it with a catalog to a folder on the same disk,
// with its safety backup on a tmpfs mounted in the temporary folder (needs root). As the card is announced safe to
// remove, before the backup's first file, the tmpfs is unmounted lazily, as a desktop does with a busy drive that is
// pulled. Prints the time from the unmount to the first warning that the backup is gone (where the rest of the
// backup's files fail in one transaction, they are recorded by then), to the end of the run, and the run's backup
// outcome. With --full-kib the backup's tmpfs has that much room and stays: the backup fills it, and the times are
// counted from the card's announcement, to the first warning and to the end, with the number of warnings. With
// --dit 1 the run lists its copies in ASC MHL generations, as in DIT mode, in place of classic lists.
//
//   run_endings_bench [--dir PATH] [--files N] [--file-kib N] [--full-kib N] [--dit 1]
#include "bench/bench_help.hpp"
#include "core/offload/pipeline.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Config {
    fs::path dir;
    int files = 20000;
    int file_kib = 4;
    int full_kib = 0;  // a backup with this much room that stays, in place of one that is pulled
    bool dit = false;
};

Config parse(int argc, char** argv) {
    Config c;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--dir") c.dir = argv[i + 1];
        if (key == "--files") c.files = std::atoi(argv[i + 1]);
        if (key == "--file-kib") c.file_kib = std::atoi(argv[i + 1]);
        if (key == "--full-kib") c.full_kib = std::atoi(argv[i + 1]);
        if (key == "--dit") c.dit = std::atoi(argv[i + 1]) != 0;
    }
    if (c.dir.empty()) c.dir = fs::temp_directory_path() / ("quivane-run-endings-bench-" + std::to_string(::getpid()));
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(
        argc, argv,
        "usage: run_endings_bench [--files N] [--file-kib N] [--full-kib N] [--dit 0|1] [--dir DIR]\n"
        "  --files N     files on the card\n"
        "  --file-kib N  size of each file\n"
        "  --full-kib N  room on the backup's tmpfs (the backup fills it) instead of pulling it\n"
        "  --dit 0|1     DIT mode (ASC MHL lists, the card's own layout)\n"
        "  --dir DIR     folder the card and drives are made in\n");
    const Config config = parse(argc, argv);
    const fs::path card = config.dir / "card";
    const fs::path master = config.dir / "master";
    const fs::path drive = config.dir / "drive";
    const fs::path backup = drive / "Backup";
    fs::create_directories(card / "DCIM" / "100CANON");
    fs::create_directories(drive);
    const std::string bytes(static_cast<std::size_t>(config.file_kib) * 1024, 'q');
    for (int i = 0; i < config.files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "C%06d.DAT", i);
        std::string content = bytes;
        std::memcpy(content.data(), name, std::strlen(name));
        std::ofstream(card / "DCIM" / "100CANON" / name, std::ios::binary) << content;
    }
    const std::string size = config.full_kib > 0 ? "size=" + std::to_string(config.full_kib) + "k" : "size=2g";
    if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        std::fprintf(stderr, "cannot mount a tmpfs at %s: %s (run as root)\n", drive.c_str(), std::strerror(errno));
        fs::remove_all(config.dir);
        return 1;
    }
    fs::create_directories(backup);

    quivane::IngestOptions options;
    quivane::CatalogConfig catalog;
    catalog.catalog_path = config.dir / "app" / "catalog.sqlite3";
    catalog.project_id = "bench";
    catalog.cam_id = "A";
    catalog.cam_name = "A";
    catalog.card_id = "A001";
    catalog.card_subfolder = "A001";
    options.catalog = catalog;
    options.filter = quivane::FilterPreset::preset(quivane::FilterPreset::Kind::All);
    options.safety_backups = {{quivane::BackupSpec::local_backup(backup, 0)}, true};
    options.hash_lists = config.dit ? quivane::HashListFormats{quivane::HashListFormat::AscMhl}
                                    : quivane::HashListFormats{quivane::HashListFormat::Mhl};
    options.keep_card_layout = config.dit;
    options.copy_every_file = config.dit;
    options.keep_folder_hidden_attribute = config.dit;

    Clock::time_point pulled{};
    Clock::time_point told{};
    bool unmounted = false;
    std::size_t warnings = 0;
    quivane::EventSink sink = [&](const quivane::EngineEvent& e) {
        if (const auto* warning = std::get_if<quivane::event::Warning>(&e)) {
            ++warnings;
            if (told == Clock::time_point{}) told = Clock::now();
            (void)warning;
            return;
        }
        if (!std::holds_alternative<quivane::event::SourceSafeToRemove>(e)) return;
        if (config.full_kib == 0) unmounted = ::umount2(drive.c_str(), MNT_DETACH) == 0;
        pulled = Clock::now();
    };
    const Clock::time_point started = Clock::now();
    auto result = quivane::ingest_with_events(card, master, options, std::nullopt, sink);
    const Clock::time_point ended = Clock::now();
    if (!unmounted) ::umount2(drive.c_str(), MNT_DETACH);

    if (!result) {
        std::fprintf(stderr, "the run failed: %s\n", result.error().display().c_str());
        fs::remove_all(config.dir);
        return 1;
    }
    std::size_t failed = 0;
    for (const auto& r : result->destination_results)
        failed += r.status == quivane::DestinationFileStatus::Failed;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    if (config.full_kib > 0) {
        ::umount2(drive.c_str(), MNT_DETACH);
        std::printf("files %d of %d KiB; card copied in %.2f s; backup drive of %d KiB\n", config.files,
                    config.file_kib, seconds(pulled - started), config.full_kib);
        if (told != Clock::time_point{}) {
            std::printf("first backup warning %.3f s after the card was safe to remove\n", seconds(told - pulled));
        }
        std::printf(
            "run ended %.3f s after the card was safe to remove: status %s, %zu backup files failed, %zu warning "
            "events, %zu warnings\n",
            seconds(ended - pulled), std::string(quivane::run_status_name(result->status)).c_str(), failed, warnings,
            result->warnings.size());
        fs::remove_all(config.dir);
        return 0;
    }
    std::printf("files %d of %d KiB; card copied in %.2f s; backup drive pulled as the backup began\n", config.files,
                config.file_kib, seconds(pulled - started));
    if (told != Clock::time_point{}) {
        std::printf("first backup warning %.3f s after the unmount\n", seconds(told - pulled));
    }
    std::printf("run ended %.3f s after the unmount: status %s, %zu backup files failed, %zu warnings\n",
                seconds(ended - pulled), std::string(quivane::run_status_name(result->status)).c_str(), failed,
                result->warnings.size());
    fs::remove_all(config.dir);
    return 0;
}
