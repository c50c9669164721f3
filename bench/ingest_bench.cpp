// Ingest throughput against a plain copy and against the usual manual check (copy, then hash both sides).
//
// Generates a synthetic card in a temporary folder and, in one run, times:
//   ingest  - the engine's ingest without a catalog: copy with streaming XXH64 and read-back verification
//   catalog - the same ingest with a catalog, so each file's record is included
//   plain   - read, write, fsync per file, no hash
//   manual  - plain copy, then XXH64 of the source and of the copy read back from the medium
// Every scenario starts with the source's cached pages dropped, so each reads the card from the medium; the plain copy
// and the manual check list the card before their clock starts. In the same run the bench measures the medium
// itself (a direct write with its sync and a direct read of a sample file beside the sides' output, and XXH64 over a
// buffer in memory) and prints each side as a share of the limit the medium and the hash set for a card copied,
// hashed and read back when card and drive share it: max(S/R_card, S/W + S/R_drive, S/H). A virtual disk's speed
// can swing twofold within minutes, so the medium is measured between every two sides and each side is set against
// the mean of the limits measured just before and just after it; the sides run for --rounds rounds (default 3),
// forward in one round and backward in the next, and the figures printed are the medians. For the ingests it
// also prints where the time went, from their events: the card scanned (its camera facts are read beside what
// follows), the run opened,
// the first bytes of the first copy, the copies proven and the end. Each side
// runs in a child process of its own, so its page faults (minor and major) and its peak resident memory come from
// getrusage of that child alone; the faults are given with the helper programs it ran (ExifTool) and for its own
// process. The processor time of all the side's threads and their context switches during its timed stretch (helper
// programs apart) are given whole and per file.
//
// With --backup (or --mirror), each scenario also runs the ingest with a catalog and a safety backup on a drive of its
// own (see the backup drive below) and times its two legs: primary (scan to SourceSafeToRemove: copy, hash, read-back,
// catalog) and backup (SourceSafeToRemove to finalizing: every verified copy proven and copied to the backup, read back
// there). The backup leg runs twice, with the primary copies still cached from their read-back ("warm", as an ingest
// leaves them) and with them dropped ("cold"), and the bench times one separate XXH64 read of the primary copies: the
// read a backup would need on top if it proved its source before copying instead of while copying.
//
// With --returning, each scenario instead offloads the card once with a catalog and then offloads it again as a card
// that returns known by its fingerprint only (no marker, no volume UUID): it times that second ingest and gives its
// storage reads (the card's cached pages dropped first), the files it copied and skipped, and the bytes and files
// it added under the destination. Each already-offloaded file is read once from the card to prove it is the
// catalogued one; nothing is written to the destination.
//
// With --first-return N, the small card (2,000 files) is put on a drive of its own (an ext4 image on a loop
// device) and offloaded with a catalog onto another such drive; the catalog's note of which drive holds the copies
// is then taken out, as in a catalog written before drives were noted, and the card returns known by its
// fingerprint only, so every copy is proven from the drive and every card file by its bytes. It prints, for N
// rounds and their median, the bytes the engine read from the card and from the destination drive (at its file I/O
// seam, whether the pages were cached or not) and those the drives themselves gave (each drive's own read counter,
// /sys/block/<loop>/stat, after the drives' cached pages were dropped), as multiples of the card's bytes, and the
// time it took. Needs root and loop devices.
//
// With --safety N, each scenario instead runs N rounds of three sides, one after another in each round: a plain copy,
// the catalogued ingest without a backup, and the same ingest with a safety backup on a drive of its own. It
// prints each round and the medians of: the extra time the safety backup adds (the ingest with a backup minus the
// ingest without) against the plain copy, and the backup leg alone (SourceSafeToRemove to finalizing) against the plain
// copy.
//
// With --only SIDE (ingest, catalog, plain or manual), each scenario runs that one side alone, in the bench's own
// process, so a profiler (perf record, strace -c) attached to the bench sees nothing else of the scenario but the
// card's generation.
//
//   ingest_bench [--dir PATH] [--rounds N] [--large N] [--large-mib N] [--stills N] [--still-mib N] [--sidecars N]
//                [--small N] [--small-kib N] [--scenario card|small|both] [--backup] [--safety N] [--returning]
//                [--first-return N] [--only SIDE]
#include "bench/bench_help.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/offload/pipeline.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/loop_drive.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sqlite3.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Config {
    fs::path dir;
    int large = 12;
    int large_mib = 128;
    int stills = 100;
    int still_mib = 4;
    int sidecars = 300;
    int small = 2000;
    int small_kib = 16;
    std::string scenario = "both";
    bool backup = false;
    int safety_rounds = 0;
    bool returning = false;
    int first_return_rounds = 0;
    std::string only;
    int rounds = 3;
};

void die(const std::string& what) {
    std::fprintf(stderr, "ingest_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void write_random_file(const fs::path& path, std::uint64_t size, std::mt19937_64& rng) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("create " + path.string());
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    while (size > 0) {
        for (auto& w : block)
            w = rng();
        const std::size_t n = std::min<std::uint64_t>(size, block.size() * sizeof(std::uint64_t));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) die("write " + path.string());
        size -= n;
    }
    ::fsync(fd);
    ::close(fd);
}

std::vector<fs::path> list_files(const fs::path& root) {
    std::vector<fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root));
    }
    std::sort(files.begin(), files.end());
    return files;
}

void drop_cache(const fs::path& root) {
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

std::uint64_t total_bytes(const fs::path& root) {
    std::uint64_t sum = 0;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) sum += e.file_size();
    }
    return sum;
}

std::uint64_t storage_read_bytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "read_bytes:") return value;
    }
    return 0;
}

constexpr std::size_t kBuffer = 4 << 20;

void plain_copy_file(const fs::path& from, const fs::path& to, std::vector<char>& buffer) {
    fs::create_directories(to.parent_path());
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) die("open for copy");
    while (true) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) die("read");
        if (n == 0) break;
        if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) die("write");
    }
    ::fsync(out);
    ::close(in);
    ::close(out);
}

std::uint64_t hash_file(const fs::path& path, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open for hash");
    XXH64_state_t* state = XXH64_createState();
    XXH64_reset(state, 0);
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) die("read for hash");
        if (n == 0) break;
        XXH64_update(state, buffer.data(), static_cast<std::size_t>(n));
    }
    const std::uint64_t h = XXH64_digest(state);
    XXH64_freeState(state);
    ::close(fd);
    return h;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What a timed stretch of this process cost beside its wall time: the processor time of all its threads and their
// context switches (a thread waiting on another, or put off the processor), from getrusage before and after.
struct ProcessUse {
    double cpu_seconds = 0;
    long switches = 0;
};

ProcessUse process_use_now() {
    struct rusage now {};
    ::getrusage(RUSAGE_SELF, &now);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return ProcessUse{seconds(now.ru_utime) + seconds(now.ru_stime), now.ru_nvcsw + now.ru_nivcsw};
}

ProcessUse process_use_since(const ProcessUse& start) {
    const ProcessUse now = process_use_now();
    return ProcessUse{now.cpu_seconds - start.cpu_seconds, now.switches - start.switches};
}

// The card is listed before the clock starts: the listing's own calls (a path made relative per file) are no part of
// a copy, and timed they would flatter every ratio against it.
double plain_copy(const fs::path& card, const fs::path& dest, ProcessUse* use = nullptr) {
    std::vector<char> buffer(kBuffer);
    const auto files = list_files(card);
    drop_cache(card);
    const ProcessUse before = process_use_now();
    const auto start = Clock::now();
    for (const auto& rel : files)
        plain_copy_file(card / rel, dest / rel, buffer);
    const double seconds = seconds_since(start);
    if (use != nullptr) *use = process_use_since(before);
    return seconds;
}

double manual_check(const fs::path& card, const fs::path& dest) {
    std::vector<char> buffer(kBuffer);
    const auto files = list_files(card);
    drop_cache(card);
    const auto start = Clock::now();
    for (const auto& rel : files)
        plain_copy_file(card / rel, dest / rel, buffer);
    drop_cache(card);
    drop_cache(dest);
    for (const auto& rel : files) {
        if (hash_file(card / rel, buffer) != hash_file(dest / rel, buffer)) {
            std::fprintf(stderr, "ingest_bench: manual check mismatch on %s\n", rel.c_str());
            std::exit(1);
        }
    }
    return seconds_since(start);
}

// What the medium and the hash give on their own, in the same run as the sides they are set against: a direct
// (O_DIRECT) write of a sample file with its sync, its direct read, and XXH64 over a buffer in memory. A folder whose
// file system takes no direct I/O (tmpfs) is measured through the cache, its pages dropped before the read.
struct MediumFigures {
    double write_mib_s = 0;
    double read_mib_s = 0;
    double hash_mib_s = 0;
    bool direct = true;
};

MediumFigures measure_medium(const fs::path& dir, std::uint64_t bytes) {
    constexpr std::size_t kAlign = 4096;
    bytes = std::max<std::uint64_t>(kBuffer, bytes / kBuffer * kBuffer);
    void* raw = nullptr;
    if (::posix_memalign(&raw, kAlign, kBuffer) != 0) die("posix_memalign");
    std::unique_ptr<char, decltype(&std::free)> block(static_cast<char*>(raw), &std::free);
    std::mt19937_64 rng(11);
    for (std::size_t i = 0; i < kBuffer / sizeof(std::uint64_t); ++i) {
        const std::uint64_t w = rng();
        std::memcpy(block.get() + i * sizeof w, &w, sizeof w);
    }
    fs::create_directories(dir);
    const fs::path sample = dir / "medium-sample.bin";
    MediumFigures figures;
    int out = ::open(sample.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_DIRECT, 0644);
    if (out < 0 && errno == EINVAL) {
        figures.direct = false;
        out = ::open(sample.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (out < 0) die("create " + sample.string());
    const double mib = static_cast<double>(bytes) / (1 << 20);
    auto start = Clock::now();
    for (std::uint64_t done = 0; done < bytes; done += kBuffer) {
        if (::write(out, block.get(), kBuffer) != static_cast<ssize_t>(kBuffer)) die("write " + sample.string());
    }
    ::fsync(out);
    figures.write_mib_s = mib / seconds_since(start);
    if (!figures.direct) ::posix_fadvise(out, 0, 0, POSIX_FADV_DONTNEED);
    ::close(out);

    const int in = ::open(sample.c_str(), O_RDONLY | O_CLOEXEC | (figures.direct ? O_DIRECT : 0));
    if (in < 0) die("open " + sample.string());
    start = Clock::now();
    while (true) {
        const ssize_t n = ::read(in, block.get(), kBuffer);
        if (n < 0) die("read " + sample.string());
        if (n == 0) break;
    }
    figures.read_mib_s = mib / seconds_since(start);
    ::close(in);
    fs::remove(sample);

    // The hash over the same amount of bytes, from memory.
    XXH64_state_t* state = XXH64_createState();
    XXH64_reset(state, 0);
    start = Clock::now();
    for (std::uint64_t done = 0; done < bytes; done += kBuffer)
        XXH64_update(state, block.get(), kBuffer);
    volatile std::uint64_t sink = XXH64_digest(state);
    (void)sink;
    figures.hash_mib_s = mib / seconds_since(start);
    XXH64_freeState(state);
    return figures;
}

// The least time `mib` of a card can take to be copied, hashed and read back when the card and the drive are on this
// one medium: max(S/R_card, S/W + S/R_drive, S/H).
double limit_seconds(const MediumFigures& m, double mib) {
    return std::max({mib / m.read_mib_s, mib / m.write_mib_s + mib / m.read_mib_s, mib / m.hash_mib_s});
}

// When an ingest reached each of its steps, in seconds from its start, from the events it sent (0 for a step it did
// not reach): the card scanned (Planning), the run opened and its room checked (Copying),
// the first bytes of the first copy, every copy proven (the files' last progress) and its end.
struct IngestPhases {
    double planning = 0;
    double copying = 0;
    double first_bytes = 0;
    double copies_done = 0;
};

struct IngestFigures {
    double seconds = 0;
    std::uint64_t read_bytes = 0;
    long own_faults = 0;  // minor and major page faults of the side's own process, helper programs apart
    ProcessUse use;       // of the timed stretch alone, helper programs apart
    IngestPhases phases;
};

quivane::CatalogConfig bench_catalog(const fs::path& base) {
    quivane::CatalogConfig catalog;
    catalog.catalog_path = base / "catalog.sqlite3";
    catalog.project_id = "Bench";
    catalog.cam_id = "cam-1";
    catalog.cam_name = "A";
    catalog.card_id = "card-1";
    catalog.card_subfolder = "A001";
    catalog.card_identity.fingerprint = "0123456789abcdef";
    catalog.card_identity.volume_name = "CARD";
    return catalog;
}

// The engine's ingest into `dest`; with `catalog_base`, with a catalog kept there (each file's record included).
IngestFigures engine_ingest(const fs::path& card, const fs::path& dest,
                            const std::optional<fs::path>& catalog_base = std::nullopt) {
    quivane::IngestOptions options;
    options.filter = quivane::FilterPreset::preset(quivane::FilterPreset::Kind::All);
    options.include_cam_folder = false;
    options.include_card_folder = false;
    if (catalog_base) {
        fs::create_directories(*catalog_base);
        options.catalog = bench_catalog(*catalog_base);
    }
    drop_cache(card);
    IngestFigures figures;
    const auto reads_before = storage_read_bytes();
    const ProcessUse use_before = process_use_now();
    const auto start = Clock::now();
    IngestPhases& phases = figures.phases;
    auto sink = [&](const quivane::EngineEvent& event) {
        const quivane::ProgressSnapshot* progress = nullptr;
        if (const auto* changed = std::get_if<quivane::event::StateChanged>(&event)) {
            progress = &changed->progress;
            const double now = seconds_since(start);
            if (progress->state == quivane::SessionState::Planning && phases.planning == 0) phases.planning = now;
            if (progress->state == quivane::SessionState::Copying && phases.copying == 0) phases.copying = now;
        } else if (const auto* moved = std::get_if<quivane::event::Progress>(&event)) {
            progress = &moved->progress;
        }
        if (progress == nullptr || progress->bytes_done == 0) return;
        if (phases.first_bytes == 0) phases.first_bytes = seconds_since(start);
        if (progress->bytes_done == progress->bytes_total && phases.copies_done == 0) {
            phases.copies_done = seconds_since(start);
        }
    };
    auto result = quivane::ingest_with_events(card, dest, std::move(options), std::nullopt, sink);
    figures.seconds = seconds_since(start);
    figures.use = process_use_since(use_before);
    figures.read_bytes = storage_read_bytes() - reads_before;
    if (!result) {
        std::fprintf(stderr, "ingest_bench: ingest failed: %s\n", result.error().display().c_str());
        std::exit(1);
    }
    if (result->files_failed != 0) {
        std::fprintf(stderr, "ingest_bench: ingest failed %llu files\n",
                     static_cast<unsigned long long>(result->files_failed));
        std::exit(1);
    }
    return figures;
}

struct BackupFigures {
    double total_seconds = 0;
    double primary_seconds = 0;
    double backup_seconds = 0;
    std::uint64_t backup_read_bytes = 0;  // from the medium, during the backup leg
};

// One catalogued ingest with a backup; `cold` drops the primary copies' cached pages before the backup leg.
// The engine leaves out a backup on the primary's own file system (it would be no second copy), so the backup gets a
// drive of its own: an ext4 image on a loop device, kept in `base`, so both drives still share the bench's disk as
// a backup on a second partition of it would. Made and mounted before the clock starts.
BackupFigures ingest_with_backup(const fs::path& card, const fs::path& base, bool cold) {
    fs::create_directories(base);
    const auto card_mib = static_cast<unsigned>(total_bytes(card) >> 20);
    quivane::test::LoopDrive backup_drive(base / "backup.img", base / "backup-drive", card_mib + card_mib / 8 + 256);
    if (!backup_drive.mounted()) {
        std::fprintf(stderr, "ingest_bench: no drive for the backup: %s\n", backup_drive.why().c_str());
        std::exit(1);
    }
    quivane::IngestOptions options;
    options.filter = quivane::FilterPreset::preset(quivane::FilterPreset::Kind::All);
    options.include_cam_folder = false;
    options.include_card_folder = false;
    options.catalog = bench_catalog(base);
    options.safety_backups.enabled = true;
    options.safety_backups.destinations = {quivane::BackupSpec::local_backup(base / "backup-drive" / "mirror", 0)};
    const fs::path dest = base / "primary";

    drop_cache(card);
    BackupFigures figures;
    const auto start = Clock::now();
    Clock::time_point backup_start{};
    Clock::time_point backup_end{};
    std::uint64_t reads_at_backup_start = 0;
    auto sink = [&](const quivane::EngineEvent& event) {
        if (std::holds_alternative<quivane::event::SourceSafeToRemove>(event)) {
            figures.primary_seconds = seconds_since(start);
            if (cold) drop_cache(dest);
            reads_at_backup_start = storage_read_bytes();
            backup_start = Clock::now();
        } else if (const auto* changed = std::get_if<quivane::event::StateChanged>(&event)) {
            if (changed->progress.state == quivane::SessionState::Finalizing) {
                backup_end = Clock::now();
                figures.backup_read_bytes = storage_read_bytes() - reads_at_backup_start;
            }
        }
    };
    auto result = quivane::ingest_with_events(card, dest, std::move(options), std::nullopt, sink);
    if (!result) {
        std::fprintf(stderr, "ingest_bench: mirrored ingest failed: %s\n", result.error().display().c_str());
        std::exit(1);
    }
    std::uint64_t backed_up = 0;
    for (const auto& r : result->destination_results) {
        if (r.status == quivane::DestinationFileStatus::Verified) ++backed_up;
    }
    if (result->files_failed != 0 || backed_up != result->files_copied) {
        std::fprintf(stderr, "ingest_bench: mirrored ingest: %llu failed, %llu of %llu mirrored\n",
                     static_cast<unsigned long long>(result->files_failed), static_cast<unsigned long long>(backed_up),
                     static_cast<unsigned long long>(result->files_copied));
        std::exit(1);
    }
    figures.backup_seconds = std::chrono::duration<double>(backup_end - backup_start).count();
    figures.total_seconds = seconds_since(start);
    return figures;
}

// Files and bytes under `root`.
std::pair<std::size_t, std::uint64_t> tree_size(const fs::path& root) {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        ++files;
        bytes += e.file_size();
    }
    return {files, bytes};
}

void run_returning_scenario(const std::string& name, const fs::path& card, const fs::path& base) {
    const double mib = static_cast<double>(total_bytes(card)) / (1 << 20);
    const std::size_t count = list_files(card).size();
    const fs::path dest = base / "dest";
    const IngestFigures first = engine_ingest(card, dest, base);
    const auto [files_before, bytes_before] = tree_size(dest);

    quivane::IngestOptions options;
    options.filter = quivane::FilterPreset::preset(quivane::FilterPreset::Kind::All);
    options.include_cam_folder = false;
    options.include_card_folder = false;
    options.catalog = bench_catalog(base);
    drop_cache(card);
    drop_cache(dest);
    const auto reads_before = storage_read_bytes();
    const auto start = Clock::now();
    auto result = quivane::ingest_with_events(card, dest, std::move(options), std::nullopt, {});
    const double seconds = seconds_since(start);
    const std::uint64_t read = storage_read_bytes() - reads_before;
    if (!result || result->files_failed != 0) {
        std::fprintf(stderr, "ingest_bench: returning ingest failed\n");
        std::exit(1);
    }
    const auto [files_after, bytes_after] = tree_size(dest);
    std::printf("scenario %s returning: %zu files, %.1f MiB\n", name.c_str(), count, mib);
    std::printf("  first offload             %8.3f s\n", first.seconds);
    std::printf(
        "  returning (fingerprint)   %8.3f s  storage read %.1f MiB (%.2f x the card)  copied %llu  skipped %llu"
        "  written to the destination %lld files %lld bytes\n",
        seconds, static_cast<double>(read) / (1 << 20), static_cast<double>(read) / (mib * (1 << 20)),
        static_cast<unsigned long long>(result->files_copied), static_cast<unsigned long long>(result->files_skipped),
        static_cast<long long>(files_after) - static_cast<long long>(files_before),
        static_cast<long long>(bytes_after) - static_cast<long long>(bytes_before));
    fs::remove_all(base);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Bytes read from a block device so far, from its own counters (sectors of 512 bytes).
std::uint64_t device_read_bytes(const std::string& device) {
    std::ifstream stat("/sys/block/" + fs::path(device).filename().string() + "/stat");
    std::uint64_t reads = 0;
    std::uint64_t merged = 0;
    std::uint64_t sectors = 0;
    stat >> reads >> merged >> sectors;
    return sectors * 512;
}

struct FirstReturnFigures {
    double seconds = 0;
    double card_reads = 0;          // bytes the engine read from the card, in cards
    double drive_reads = 0;         // bytes the engine read from the destination drive, in cards
    double card_device_reads = 0;   // bytes the card's drive gave, in cards
    double drive_device_reads = 0;  // bytes the destination drive gave, in cards
    unsigned long long copied = 0;
    unsigned long long skipped = 0;
};

// One round of --first-return: `files` files of `kib` KiB on a card drive, offloaded, the drive note taken out of the
// catalog, then the return measured.
FirstReturnFigures first_return_round(const fs::path& base, int files, int kib, std::mt19937_64& rng) {
    fs::remove_all(base);
    fs::create_directories(base);
    const unsigned mib = static_cast<unsigned>(static_cast<std::uint64_t>(files) * kib / 1024 * 2 + 64);
    quivane::test::LoopDrive card_drive(base / "card.img", base / "card-drive", mib);
    quivane::test::LoopDrive dest_drive(base / "dest.img", base / "dest-drive", mib);
    if (!card_drive.mounted() || !dest_drive.mounted()) {
        std::fprintf(stderr, "ingest_bench: %s\n", (card_drive.mounted() ? dest_drive : card_drive).why().c_str());
        std::exit(1);
    }
    const fs::path card = base / "card-drive" / "CARD";
    for (int i = 0; i < files; ++i) {
        write_random_file(card / ("D" + std::to_string(i / 200)) / ("F" + std::to_string(i) + ".WAV"),
                          static_cast<std::uint64_t>(kib) << 10, rng);
    }
    const double card_bytes = static_cast<double>(total_bytes(card));
    const fs::path dest = base / "dest-drive" / "Master";
    engine_ingest(card, dest, base);

    // The catalog as a version that kept no drive notes left it.
    {
        auto db = quivane::sqlite::Connection::open(base / "catalog.sqlite3", SQLITE_OPEN_READWRITE);
        if (!db || !db->execute("DELETE FROM settings WHERE key LIKE 'destination.drive.%'", {})) {
            std::fprintf(stderr, "ingest_bench: cannot take the drive note out of the catalog\n");
            std::exit(1);
        }
    }
    ::sync();
    drop_cache(card);
    drop_cache(dest);
    quivane::IngestOptions options;
    options.filter = quivane::FilterPreset::preset(quivane::FilterPreset::Kind::All);
    options.include_cam_folder = false;
    options.include_card_folder = false;
    options.catalog = bench_catalog(base);
    const std::uint64_t card_before = device_read_bytes(card_drive.device());
    const std::uint64_t dest_before = device_read_bytes(dest_drive.device());
    FirstReturnFigures figures;
    {
        quivane::test::FaultyFileIo counted;  // counts, arms no fault
        const auto start = Clock::now();
        auto result = quivane::ingest_with_events(card, dest, std::move(options), std::nullopt, {});
        figures.seconds = seconds_since(start);
        if (!result || result->files_failed != 0) {
            std::fprintf(stderr, "ingest_bench: the return failed\n");
            std::exit(1);
        }
        figures.copied = result->files_copied;
        figures.skipped = result->files_skipped;
        figures.card_reads = static_cast<double>(counted.bytes_read_under(card)) / card_bytes;
        figures.drive_reads = static_cast<double>(counted.bytes_read_under(dest)) / card_bytes;
    }
    figures.card_device_reads = static_cast<double>(device_read_bytes(card_drive.device()) - card_before) / card_bytes;
    figures.drive_device_reads = static_cast<double>(device_read_bytes(dest_drive.device()) - dest_before) / card_bytes;
    return figures;
}

void run_first_return(const Config& config) {
    std::mt19937_64 rng(7);
    std::vector<double> card_reads;
    std::vector<double> drive_reads;
    std::vector<double> card_device_reads;
    std::vector<double> drive_device_reads;
    std::vector<double> seconds;
    std::printf("first return of a %d-file card (%d KiB each) on a catalog without drive notes, %d rounds\n",
                config.small, config.small_kib, config.first_return_rounds);
    for (int round = 0; round < config.first_return_rounds; ++round) {
        // Each round in a folder of its own: the engine keeps a catalog it opened open for the process's life, so
        // a catalog removed and made again at the same path would not be the one it writes to.
        const FirstReturnFigures f = first_return_round(config.dir / ("first-return-" + std::to_string(round + 1)),
                                                        config.small, config.small_kib, rng);
        card_reads.push_back(f.card_reads);
        drive_reads.push_back(f.drive_reads);
        card_device_reads.push_back(f.card_device_reads);
        drive_device_reads.push_back(f.drive_device_reads);
        seconds.push_back(f.seconds);
        std::printf(
            "  round %d  %7.3f s  read from the card %.2f x the card, from the drive %.2f x"
            "  (the drives gave %.2f x and %.2f x)  copied %llu  skipped %llu\n",
            round + 1, f.seconds, f.card_reads, f.drive_reads, f.card_device_reads, f.drive_device_reads, f.copied,
            f.skipped);
    }
    fs::remove_all(config.dir / "first-return");
    std::printf(
        "  median %7.3f s  read from the card %.2f x the card, from the drive %.2f x"
        "  (the drives gave %.2f x and %.2f x)\n",
        median(seconds), median(card_reads), median(drive_reads), median(card_device_reads),
        median(drive_device_reads));
}

void run_backup_scenario(const fs::path& card, const fs::path& base, double mib) {
    for (const bool cold : {false, true}) {
        const fs::path run = base / (cold ? "mirror-cold" : "mirror-warm");
        const BackupFigures f = ingest_with_backup(card, run, cold);
        std::printf("  with catalog and mirror (%s primary copies)\n", cold ? "cold" : "warm");
        std::printf("    primary leg             %8.3f s  %8.1f MiB/s\n", f.primary_seconds, mib / f.primary_seconds);
        std::printf("    mirror leg              %8.3f s  %8.1f MiB/s  storage read %.1f MiB  mirror/primary %.3f\n",
                    f.backup_seconds, mib / f.backup_seconds, static_cast<double>(f.backup_read_bytes) / (1 << 20),
                    f.primary_seconds / f.backup_seconds);
        if (cold) {
            // What a separate proof read of the primary copies would add to the backup leg.
            std::vector<char> buffer(kBuffer);
            const fs::path primary = run / "primary";
            drop_cache(primary);
            const auto start = Clock::now();
            for (const auto& rel : list_files(primary)) {
                if (rel.extension() != ".sqlite3") (void)hash_file(primary / rel, buffer);
            }
            const double proof = seconds_since(start);
            std::printf("    separate proof read     %8.3f s  %8.1f MiB/s  (saved by proving while copying)\n", proof,
                        mib / proof);
        }
        fs::remove_all(run);
    }
}

// Rounds of plain copy, ingest without a backup and ingest with one, each side in a child process of its own so no side
// inherits another's memory; every side starts with the card's cached pages dropped.
void run_safety_rounds(const Config& config, const std::string& name, const fs::path& card) {
    const double mib = static_cast<double>(total_bytes(card)) / (1 << 20);
    const fs::path base = config.dir / ("safety-" + name);
    std::printf("scenario %s: %zu files, %.1f MiB, %d rounds (plain, ingest, ingest with safety backup)\n",
                name.c_str(), list_files(card).size(), mib, config.safety_rounds);
    std::vector<double> extra_ratios;
    std::vector<double> leg_ratios;
    for (int round = 0; round < config.safety_rounds; ++round) {
        double times[3] = {};
        double leg = 0;
        for (int side = 0; side < 3; ++side) {
            fs::remove_all(base);
            int fds[2];
            if (::pipe(fds) != 0) die("pipe");
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child < 0) die("fork");
            if (child == 0) {
                ::close(fds[0]);
                double out[2] = {};
                if (side == 0) {
                    out[0] = plain_copy(card, base / "plain");
                } else if (side == 1) {
                    out[0] = engine_ingest(card, base / "dest", base).seconds;
                } else {
                    const BackupFigures f = ingest_with_backup(card, base, false);
                    out[0] = f.total_seconds;
                    out[1] = f.backup_seconds;
                }
                const bool sent = ::write(fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out);
                std::fflush(nullptr);
                ::_exit(sent ? 0 : 1);
            }
            ::close(fds[1]);
            double out[2] = {};
            const bool got = ::read(fds[0], out, sizeof out) == static_cast<ssize_t>(sizeof out);
            ::close(fds[0]);
            int status = 0;
            if (::waitpid(child, &status, 0) != child || !got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "ingest_bench: safety round side %d failed\n", side);
                std::exit(1);
            }
            times[side] = out[0];
            if (side == 2) leg = out[1];
        }
        fs::remove_all(base);
        const double extra = (times[2] - times[1]) / times[0];
        extra_ratios.push_back(extra);
        leg_ratios.push_back(leg / times[0]);
        std::printf(
            "  round %2d  plain %7.3f s  ingest %7.3f s  with safety backup %7.3f s (mirror leg %7.3f s)"
            "  extra/plain %6.3f  leg/plain %6.3f\n",
            round + 1, times[0], times[1], times[2], leg, extra, leg / times[0]);
    }
    std::printf("  median extra/plain %.3f   median mirror leg/plain %.3f\n", median(extra_ratios), median(leg_ratios));
}

// One side of a scenario, run in a child process: its time, its storage reads and the child's own resource use.
struct SideFigures {
    double seconds = 0;
    std::uint64_t read_bytes = 0;
    long minor_faults = 0;
    long major_faults = 0;
    long peak_rss_kib = 0;
    long own_faults = 0;
    ProcessUse use;
    IngestPhases phases;
};

template <typename Run>
SideFigures measure_side(const char* name, Run run) {
    int fds[2];
    if (::pipe(fds) != 0) die("pipe");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) die("fork");
    if (child == 0) {
        ::close(fds[0]);
        IngestFigures f = run();
        struct rusage own {};
        ::getrusage(RUSAGE_SELF, &own);
        f.own_faults = own.ru_minflt + own.ru_majflt;
        const bool sent = ::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
        std::fflush(nullptr);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    IngestFigures f;
    const bool got = ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) die("wait4");
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ingest_bench: side %s failed\n", name);
        std::exit(1);
    }
    return SideFigures{f.seconds,       f.read_bytes, usage.ru_minflt, usage.ru_majflt,
                       usage.ru_maxrss, f.own_faults, f.use,           f.phases};
}

void print_side(const char* label, const SideFigures& f, double mib, std::size_t files) {
    std::printf("  %-25s %8.3f s  %8.1f MiB/s  faults %7ld minor %4ld major (own process %6ld)  peak %7.1f MiB", label,
                f.seconds, mib / f.seconds, f.minor_faults, f.major_faults, f.own_faults,
                static_cast<double>(f.peak_rss_kib) / 1024);
    if (f.read_bytes != 0) std::printf("  storage read %.1f MiB", static_cast<double>(f.read_bytes) / (1 << 20));
    if (f.use.cpu_seconds > 0) {
        const double n = static_cast<double>(std::max<std::size_t>(files, 1));
        std::printf("\n  %-25s processor %7.3f s (%.1f us a file)  context switches %ld (%.2f a file)", "",
                    f.use.cpu_seconds, f.use.cpu_seconds * 1e6 / n, f.use.switches,
                    static_cast<double>(f.use.switches) / n);
    }
    std::printf("\n");
}

// One side of a scenario on its own, in this process.
void run_one_side(const Config& config, const std::string& name, const fs::path& card) {
    const double mib = static_cast<double>(total_bytes(card)) / (1 << 20);
    const fs::path base = config.dir / ("out-" + name);
    double seconds = 0;
    std::optional<IngestPhases> phases;
    if (config.only == "ingest") {
        const IngestFigures f = engine_ingest(card, base / "ingest");
        seconds = f.seconds;
        phases = f.phases;
    } else if (config.only == "catalog") {
        const IngestFigures f = engine_ingest(card, base / "catalog" / "dest", base / "catalog");
        seconds = f.seconds;
        phases = f.phases;
    } else if (config.only == "plain") {
        seconds = plain_copy(card, base / "plain");
    } else if (config.only == "manual") {
        seconds = manual_check(card, base / "manual");
    } else {
        std::fprintf(stderr, "ingest_bench: unknown side %s\n", config.only.c_str());
        std::exit(2);
    }
    fs::remove_all(base);
    std::printf("scenario %s: %s %8.3f s  %8.1f MiB/s\n", name.c_str(), config.only.c_str(), seconds, mib / seconds);
    if (phases) {
        std::printf("  scanned %.3f s  run opened %.3f s  first bytes %.3f s  copies proven %.3f s\n", phases->planning,
                    phases->copying, phases->first_bytes, phases->copies_done);
    }
}

// Where an ingest's time went, from its events: before its first copy (the card scanned, the
// run opened and its room checked, the first bytes) and the copies themselves.
void print_phases(const char* label, const SideFigures& f) {
    const IngestPhases& p = f.phases;
    std::printf(
        "  %-25s scanned %.3f s  run opened %.3f s  first bytes %.3f s  copies proven %.3f s"
        "  end %.3f s  (before the first bytes %.3f s, copies %.3f s, after them %.3f s)\n",
        label, p.planning, p.copying, p.first_bytes, p.copies_done, f.seconds, p.first_bytes,
        p.copies_done - p.first_bytes, f.seconds - p.copies_done);
}

// The medians of the sides' rounds and the medium's measurements, each side against the limit the medium set just
// before and just after it.
struct SideRounds {
    const char* name;
    std::vector<SideFigures> runs;
    std::vector<double> shares;       // of the side's own limit, per round
    std::vector<double> limit_mib_s;  // that limit, per round
    const SideFigures& median_run() const {
        std::vector<std::size_t> order(runs.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return runs[a].seconds < runs[b].seconds; });
        return runs[order[(order.size() - 1) / 2]];
    }
};

void run_scenario(const Config& config, const std::string& name, const fs::path& card) {
    if (!config.only.empty()) {
        run_one_side(config, name, card);
        return;
    }
    const double mib = static_cast<double>(total_bytes(card)) / (1 << 20);
    const std::size_t count = list_files(card).size();
    const fs::path base = config.dir / ("out-" + name);
    // At most 1 GiB of the card's size: enough for a steady figure, little more time than a side takes anyway.
    const std::uint64_t sample_bytes = std::min<std::uint64_t>(total_bytes(card), std::uint64_t{1} << 30);
    // The medium is measured between the sides, each side's output removed first, so the drive is as full as when
    // the side ran and its write-back is over.
    const auto medium_now = [&] {
        const int fd = ::open(config.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
        return measure_medium(base / "medium", sample_bytes);
    };

    const std::function<IngestFigures()> sides[] = {
        [&] { return engine_ingest(card, base / "ingest"); },
        [&] { return engine_ingest(card, base / "catalog" / "dest", base / "catalog"); },
        [&] {
            IngestFigures f;
            f.seconds = plain_copy(card, base / "plain", &f.use);
            return f;
        },
        [&] {
            IngestFigures f;
            f.seconds = manual_check(card, base / "manual");
            return f;
        },
    };
    SideRounds rounds[] = {
        {"ingest", {}, {}, {}}, {"catalog", {}, {}, {}}, {"plain", {}, {}, {}}, {"manual", {}, {}, {}}};
    std::vector<MediumFigures> media;
    const int round_count = std::max(1, config.rounds);
    std::vector<std::string> round_lines;
    for (int round = 0; round < round_count; ++round) {
        // The sides take turns: forward in one round, backward in the next, so none is always timed first.
        MediumFigures before = medium_now();
        media.push_back(before);
        std::string line = "  round " + std::to_string(round + 1) + " ";
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t s = round % 2 == 0 ? k : 3 - k;
            const SideFigures f = measure_side(rounds[s].name, sides[s]);
            fs::remove_all(base);
            const MediumFigures after = medium_now();
            media.push_back(after);
            const double limit = (limit_seconds(before, mib) + limit_seconds(after, mib)) / 2;
            rounds[s].runs.push_back(f);
            rounds[s].shares.push_back(limit / f.seconds);
            rounds[s].limit_mib_s.push_back(mib / limit);
            char part[160];
            std::snprintf(part, sizeof part, " %s %.3f s share %.3f (limit %.1f MiB/s)", rounds[s].name, f.seconds,
                          limit / f.seconds, mib / limit);
            line += part;
            before = after;
        }
        round_lines.push_back(std::move(line));
    }
    fs::remove_all(base);

    const SideFigures& ingest = rounds[0].median_run();
    const SideFigures& catalog = rounds[1].median_run();
    const SideFigures& plain = rounds[2].median_run();
    const SideFigures& manual = rounds[3].median_run();
    std::printf("scenario %s: %zu files, %.1f MiB\n", name.c_str(), count, mib);
    print_side("ingest (copy+hash+verify)", ingest, mib, count);
    print_side("ingest with catalog", catalog, mib, count);
    print_side("plain copy", plain, mib, count);
    print_side("manual copy then check", manual, mib, count);
    std::printf(
        "  throughput ingest/plain %.3f   ingest/manual %.3f   time ingest/plain %.3f   "
        "time catalog/plain %.3f\n",
        plain.seconds / ingest.seconds, manual.seconds / ingest.seconds, ingest.seconds / plain.seconds,
        catalog.seconds / plain.seconds);
    std::vector<double> writes;
    std::vector<double> reads;
    std::vector<double> hashes;
    std::vector<double> limits;
    for (const MediumFigures& m : media) {
        writes.push_back(m.write_mib_s);
        reads.push_back(m.read_mib_s);
        hashes.push_back(m.hash_mib_s);
        limits.push_back(mib / limit_seconds(m, mib));
    }
    std::printf(
        "  medium (%s)  write %.1f MiB/s  read %.1f MiB/s  XXH64 %.1f MiB/s  limit %.1f MiB/s"
        " (max(S/R_card, S/W + S/R_drive, S/H), card and drive on this one medium)\n",
        media.front().direct ? "direct I/O" : "cached, pages dropped", median(writes), median(reads), median(hashes),
        median(limits));
    std::printf(
        "  share of the limit: ingest %.3f   catalog %.3f   plain %.3f   manual %.3f"
        "   (time against the plain copy: ingest %.3f   catalog %.3f)\n",
        median(rounds[0].shares), median(rounds[1].shares), median(rounds[2].shares), median(rounds[3].shares),
        ingest.seconds / plain.seconds, catalog.seconds / plain.seconds);
    // With helper programs: the ExifTool the run starts for camera facts is a process of its own.
    std::printf(
        "  faults ingest/plain %.1f   catalog/plain %.1f   own process only: ingest/plain %.1f   "
        "catalog/plain %.1f\n",
        static_cast<double>(ingest.minor_faults + ingest.major_faults) /
            static_cast<double>(std::max(1L, plain.minor_faults + plain.major_faults)),
        static_cast<double>(catalog.minor_faults + catalog.major_faults) /
            static_cast<double>(std::max(1L, plain.minor_faults + plain.major_faults)),
        static_cast<double>(ingest.own_faults) / static_cast<double>(std::max(1L, plain.own_faults)),
        static_cast<double>(catalog.own_faults) / static_cast<double>(std::max(1L, plain.own_faults)));
    std::printf(
        "  each side against its own limit, the medium measured just before and just after it (%d rounds, the"
        " sides forward then backward; the medium ranged %.1f to %.1f MiB/s)\n",
        round_count, *std::min_element(limits.begin(), limits.end()), *std::max_element(limits.begin(), limits.end()));
    for (const std::string& line : round_lines)
        std::printf("%s\n", line.c_str());
    std::printf("  median share of its own limit: ingest %.3f   catalog %.3f   plain %.3f   manual %.3f\n",
                median(rounds[0].shares), median(rounds[1].shares), median(rounds[2].shares), median(rounds[3].shares));
    print_phases("phases ingest", ingest);
    print_phases("phases catalog", catalog);
    if (config.backup) {
        run_backup_scenario(card, base, mib);
        fs::remove_all(base);
    }
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(
        argc, argv,
        "usage: ingest_bench [--scenario card|small|both] [--only SIDE] [--rounds N] [--dir DIR] [--large N]\n"
        "                    [--large-mib N] [--stills N] [--still-mib N] [--sidecars N] [--small N] [--small-kib N]\n"
        "                    [--backup] [--safety ROUNDS] [--returning] [--first-return ROUNDS]\n"
        "  --scenario NAME        card (large files), small (2,000 small files) or both (default)\n"
        "  --only SIDE            time one side only (ingest, catalog, plain, manual)\n"
        "  --rounds N             rounds of the four sides, forward then backward (default 3)\n"
        "  --dir DIR              folder the card and destinations are made in\n"
        "  --large N, --large-mib N   large files on the card and their size (default 12 of 128 MiB)\n"
        "  --stills N, --still-mib N  stills on the card and their size (default 100 of 4 MiB)\n"
        "  --sidecars N           camera sidecar files on the card (default 300)\n"
        "  --small N, --small-kib N   small files and their size (default 2000 of 16 KiB)\n"
        "  --backup, --mirror     with a safety backup\n"
        "  --safety ROUNDS        rounds of the safety-backup timing\n"
        "  --returning            offload the card a second time\n"
        "  --first-return ROUNDS  bytes a first return reads from the card and the drive, on two loop drives\n");
    Config config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ingest_bench: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--dir")
            config.dir = next();
        else if (arg == "--large")
            config.large = std::stoi(next());
        else if (arg == "--large-mib")
            config.large_mib = std::stoi(next());
        else if (arg == "--stills")
            config.stills = std::stoi(next());
        else if (arg == "--still-mib")
            config.still_mib = std::stoi(next());
        else if (arg == "--sidecars")
            config.sidecars = std::stoi(next());
        else if (arg == "--small")
            config.small = std::stoi(next());
        else if (arg == "--small-kib")
            config.small_kib = std::stoi(next());
        else if (arg == "--scenario")
            config.scenario = next();
        else if (arg == "--backup" || arg == "--mirror")
            config.backup = true;
        else if (arg == "--safety")
            config.safety_rounds = std::stoi(next());
        else if (arg == "--returning")
            config.returning = true;
        else if (arg == "--first-return")
            config.first_return_rounds = std::stoi(next());
        else if (arg == "--only")
            config.only = next();
        else if (arg == "--rounds")
            config.rounds = std::stoi(next());
        else {
            std::fprintf(stderr, "ingest_bench: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const bool own_dir = config.dir.empty();
    if (own_dir) {
        std::string tmpl = (fs::temp_directory_path() / "quivane-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
        config.dir = tmpl;
    }
    if (config.first_return_rounds > 0) {
        run_first_return(config);
        if (own_dir) fs::remove_all(config.dir);
        return 0;
    }
    std::mt19937_64 rng(42);
    if (config.scenario == "card" || config.scenario == "both") {
        const fs::path card = config.dir / "card";
        for (int i = 0; i < config.large; ++i) {
            write_random_file(card / "PRIVATE/M4ROOT/CLIP" / ("C" + std::to_string(1000 + i) + ".MP4"),
                              static_cast<std::uint64_t>(config.large_mib) << 20, rng);
        }
        for (int i = 0; i < config.stills; ++i) {
            write_random_file(card / "DCIM/100CANON" / ("IMG_" + std::to_string(1000 + i) + ".CR3"),
                              static_cast<std::uint64_t>(config.still_mib) << 20, rng);
        }
        for (int i = 0; i < config.sidecars; ++i) {
            write_random_file(card / "PRIVATE/M4ROOT/META" / ("M" + std::to_string(1000 + i) + ".XML"), 3000, rng);
        }
        if (config.returning)
            run_returning_scenario("card", card, config.dir / "out-card-returning");
        else if (config.safety_rounds > 0)
            run_safety_rounds(config, "card", card);
        else
            run_scenario(config, "card", card);
        fs::remove_all(card);
    }
    if (config.scenario == "small" || config.scenario == "both") {
        const fs::path card = config.dir / "small";
        for (int i = 0; i < config.small; ++i) {
            write_random_file(card / ("D" + std::to_string(i / 200)) / ("F" + std::to_string(i) + ".WAV"),
                              static_cast<std::uint64_t>(config.small_kib) << 10, rng);
        }
        if (config.returning)
            run_returning_scenario("small", card, config.dir / "out-small-returning");
        else if (config.safety_rounds > 0)
            run_safety_rounds(config, "small", card);
        else
            run_scenario(config, "small", card);
        fs::remove_all(card);
    }
    if (own_dir) fs::remove_all(config.dir);
    return 0;
}
