// The ASC MHL generations a finished DIT-mode ingest adds: one per destination that holds the card's copies (the
// tier-0 destination, then every backup the run worked on) and whose history does not list them all yet, each in
// the `ascmhl` folder of the card's scope on that destination, with its chain entry. A generation never stands
// outside its chain: none is written while the folder's chain file cannot take one, one the chain update then
// fails on is removed again, and one a writer cut off before its chain entry left behind is given its entry by the
// next run that looks at the folder, before that run adds a generation or finds none needed.
//
// Every generation lists all verified copies the catalog knows for the card on that destination under the scope
// (this run's and earlier runs'). Nothing here fails the ingest: a failed destination becomes one warning
// "mhl_write_skipped" and the next destination is still processed. All catalog reads go through the rows reader of
// the card it is handed (the ingest's own connection, or a read-only one); the step never takes a pooled
// connection of its own. Runs on the calling thread; the chain's mending, the generation write and its chain entry
// hold the ascmhl folder's lock as one span.
#pragma once

#include "core/asc_mhl/chain.hpp"
#include "core/asc_mhl/manifest.hpp"
#include "core/asc_mhl/writer.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/hash_list/writer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quivane::asc_mhl {

// The card's verified copies on one destination.
struct AscMhlManifestSnapshot {
    std::filesystem::path root;                 // canonical destination root joined with the card scope prefix
    std::vector<manifest::ManifestFile> files;  // in query order
};

// Adds a generation for the primary destination and for every backup destination the run worked on, whatever the
// run's end (a cancelled or failed run's verified copies are listed too), unless the run placed no new copy there
// and the history's latest generation already lists every verified copy there; a destination whose drive `gone`
// says left (by its id) gets none. One warning per destination whose generation failed, in target order. In place
// of a generation that cannot be scoped (no usable card scope) the warning says why. A `stop` that answers true
// (asked before every destination after the first, and before every one of the Backups part) leaves the rest
// unwritten. `part` names the part of them a call writes.
//
// Which card folders get one: every one the run lists (a run in DIT mode), or only those that already hold an ASC MHL
// history (a run in another mode: a card folder an earlier run gave a history keeps it whole, whatever the mode is
// now; a folder without one, or whose scope cannot be told, is passed over without a word).
enum class AscMhlFolders : std::uint8_t { Every, WithHistory };
std::vector<FileWarning> write_asc_mhl_generations(const HashListCard& card, const HashListRun& run,
                                                   const std::function<bool()>& stop = {},
                                                   const HashListDrivesGone& gone = {},
                                                   HashListPart part = HashListPart::Every,
                                                   AscMhlFolders folders = AscMhlFolders::Every);

// The ASC MHL generations of a run as one of its hash-list writers (write_asc_mhl_generations); it leaves out no
// file.
class AscMhlWriter final : public HashListWriter {
public:
    explicit AscMhlWriter(HashListCard card, AscMhlFolders folders = AscMhlFolders::Every)
        : card_(std::move(card)), folders_(folders) {}

    HashListOutcome write(const HashListRun& run, HashListPart part, const std::function<bool()>& stop,
                          const HashListDrivesGone& gone) override;

private:
    HashListCard card_;
    AscMhlFolders folders_;
};

// The verified copies of the card on `destination_id` under the card scope, checked against the disk (gone or
// resized copies and rows outside the scope are left out). None when the destination is unknown, disabled or not
// mounted. A negative size or an invalid checksum fails naming the catalog file; an uninspectable copy is Io.
Result<std::optional<AscMhlManifestSnapshot>> asc_mhl_manifest_snapshot_for_layout(const HashListCard& card,
                                                                                   std::string_view destination_id);

// `path` without the leading components of `prefix` (the whole path for an empty prefix); none when it does not
// start with them or nothing is left. Empty and "." components are ignored on both sides.
std::optional<std::string> strip_manifest_prefix(std::string_view path, std::string_view prefix);

// Io with the error's own path and error for an I/O failure; else invalid data naming `path` with the display text.
QuivaneError quivane_error_from_asc_manifest_render(const std::filesystem::path& path,
                                                    const manifest::ManifestRenderError& error);
QuivaneError quivane_error_from_generation_write(const writer::GenerationWriteError& error);
QuivaneError quivane_error_from_chain_write(const chain::ChainWriteError& error);

}  // namespace quivane::asc_mhl
