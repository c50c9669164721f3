// The writer: one attempt of a copy up to the synced temporary file. It makes the destination's folders, creates the
// temporary file (copy_temp.cpp) under its lock, writes the source's blocks through the session's read-ahead ring
// (copy_buffers.hpp) while hashing them, checks the expected checksum, syncs, drops the copy's cached pages and
// checks sizes and the source's identity. Placing the copy (copy_place.cpp) is the next step. Calls the file I/O
// seam, the durable folders (copy_folders.cpp) and the error mapping (copy.cpp).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/copy_buffers.hpp"
#include "core/ingest/copy_internal.hpp"
#include "core/ingest/integrity.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/file_flags.hpp"
#include "core/platform/regular_file.hpp"

namespace quivane {

using namespace copy_detail;

namespace {

// The folders one writer keeps ready (and open) at most.
constexpr std::size_t kMaxReadyFolders = 32;

// The ready folder a copy for `request` goes into, by destination root and folder, spelled into `key`; nothing
// without a root. Asked up to three times for each file, so the folder is cut from the destination's spelling and
// the key spelled into a buffer kept for it.
void spell_ready_folder_key(const CopyRequest& request, std::string& key) {
    key.clear();
    if (request.destination_root.empty()) return;
    key += request.destination_root.native();
    key += '\0';
    if (const auto cut = platform::plain_folder_and_name(request.destination.native())) {
        key += cut->first;
    } else {
        key += request.destination.parent_path().native();
    }
}

// Creates the folders a copy goes into, each new one made durable in its parent (beneath `root`, when given,
// without following a link). Returns the folders that were missing, innermost first. A folder name the drive
// refuses fails the copy as such (refused_name_error), naming the first folder that could not be made.
std::expected<std::vector<fs::path>, CopyError> mkdir_for(const fs::path& root, const fs::path& parent,
                                                          CopyProgress& progress) {
    auto made = root.empty() ? make_durable_folders(parent) : make_durable_folders_beneath(root, parent);
    if (made) return std::move(*made);
    const int error = made.error().error;
    fs::path missing = parent;
    while (missing.has_relative_path() && !file_io().stat(missing.parent_path()))
        missing = missing.parent_path();
    const bool within_root = root.empty() || (missing != root && path_relative_to_root(missing, root) != missing);
    if (within_root && !file_io().stat(missing)) {
        if (auto refused = refused_name_error(missing, error, progress)) return std::unexpected(std::move(*refused));
    }
    return std::unexpected(map_dest_io(made.error().folder, IoError::from_errno(error)));
}

// Removes folders made for a copy, innermost first, as long as they are empty; errors are ignored.
void remove_made_folders(const std::vector<fs::path>& made) {
    for (const fs::path& folder : made) {
        if (::rmdir(folder.c_str()) != 0) return;
    }
}

// What a copy needs of its source before the first block: its metadata and an open descriptor, or the error of
// the step that failed.
struct OpenedSource {
    fs::path path;
    std::optional<UniqueFd> fd;
    struct stat st {};
    bool hidden = false;
    bool in_memory = false;      // its file system keeps it in memory: there is nothing to read ahead
    bool through_cache = false;  // to be read from the medium, it will be read through its driver's cache
    IoError error;
};

// Opens a source that is read in blocks of `block_size`. Its metadata is the descriptor's own, so what is later
// compared with it is the file that was read. `devices` holds what was asked of each source device. A source to be
// read `from_medium` has its cached pages dropped, and its device's where a user-space driver serves it.
OpenedSource open_source(const fs::path& path, std::size_t block_size, std::unordered_map<dev_t, SourceDevice>& devices,
                         bool from_medium) {
    OpenedSource source;
    source.path = path;
    // A source is a regular file when it is scanned; a pipe put in its place since then must not hold the copy.
    auto fd = platform::open_regular_for_reading(path, 0, source.st);
    if (!fd) {
        source.error = std::move(fd.error());
        return source;
    }
    source.fd.emplace(std::move(*fd));
    // A file read in one block gains nothing from a larger read-ahead.
    if (static_cast<std::uint64_t>(source.st.st_size) > block_size) {
        file_io().advise(source.fd->get(), platform::Advice::Sequential);
    }
    auto& flags = platform::Facility<platform::FileFlags>::get();
    auto [device, added] = devices.try_emplace(source.st.st_dev);
    if (added) {
        device->second = {flags.keeps_hidden(source.fd->get()), platform::kept_in_memory(source.fd->get()), {}};
    }
    source.hidden = device->second.keeps_hidden && flags.hidden(path, source.fd->get());
    source.in_memory = device->second.in_memory;
    if (from_medium && !source.in_memory) {
        file_io().advise(source.fd->get(), platform::Advice::DontNeed);
        if (!device->second.route) device->second.route = platform::read_back_route(path.parent_path());
        source.through_cache = !platform::ready_read_from_medium(*device->second.route);
    }
    return source;
}

// Why a source opened on `opened` (its descriptor's own metadata) is not the card's file: it lies on another device
// than the card's mount and the card's folder has left that mount (a card taken away while its folder stays, which
// shows the disk beneath under the card's names). The device was read when the source was opened; the mount is
// looked up only when the devices differ.
std::optional<CopyError> card_left(const CopyRequest& request, const struct stat& opened) {
    if (!request.source_mount || opened.st_dev == request.source_mount->device) return std::nullopt;
    const auto now = platform::mount_identity(request.source_root);
    if (now && *now == *request.source_mount) return std::nullopt;
    return CopyError{"the source is not there: " + path_display(request.source_root),
                     FileIssueReason::SourceDisconnected};
}

}  // namespace

WrittenCopy::WrittenCopy(std::unique_ptr<State> state) : s_(std::move(state)) {}
WrittenCopy::WrittenCopy(WrittenCopy&&) noexcept = default;
WrittenCopy& WrittenCopy::operator=(WrittenCopy&&) noexcept = default;
WrittenCopy::~WrittenCopy() = default;
std::uint64_t WrittenCopy::hash() const { return s_->hash; }
std::uint64_t WrittenCopy::size() const { return s_->copied; }
const fs::path& WrittenCopy::folder() const { return s_->parent; }

// A source opened ahead, with the reader already reading it when it could be opened.
struct CopyWriter::Prefetch {
    OpenedSource source;
    bool attached = false;  // the reader thread reads it
};

CopyWriter::CopyWriter(SessionRuntime& runtime, std::size_t block_size) {
    block_size = std::max<std::size_t>(block_size, 1);
    auto& held = runtime.copy_buffers();
    if (!held || held->block_size() != block_size) {
        held.reset();
        held = std::make_shared<CopyBuffers>(block_size);
    }
    buffers_ = held;
}

CopyWriter::CopyWriter(std::size_t block_size)
    : buffers_(std::make_shared<CopyBuffers>(std::max<std::size_t>(block_size, 1))) {}

CopyWriter::~CopyWriter() { drop_prefetch(); }

std::span<std::byte> CopyWriter::read_back_buffer() { return buffers_->read_back_buffer(); }

void CopyWriter::drop_prefetch() {
    if (!prefetched_) return;
    if (prefetched_->attached) buffers_->detach();
    prefetched_.reset();
}

bool CopyWriter::holds_folder_for(const CopyRequest& request) const {
    spell_ready_folder_key(request, asked_key_);
    if (asked_key_.empty()) return false;
    const auto ready = ready_folders_.find(asked_key_);
    return ready != ready_folders_.end() && ready->second.held && !ready->second.held->stale.load();
}

CopyWriter::ReadyFolder CopyWriter::ready_folder(const CopyRequest& request, const fs::path& folder) {
    ReadyFolder ready{name_max_of(folder), platform::read_back_route(folder), nullptr};
    if (request.destination_root.empty()) return ready;
    auto& root = held_roots_[request.destination_root.native()];
    if (!root) {
        auto fd = platform::open_root_folder(request.destination_root);
        if (!fd) return ready;
        root = std::make_shared<const OwnedFd>(*fd);
    }
    // A folder that cannot be opened beneath the root now (it was just made) is used by its path, as it was
    // before folders were held.
    auto fd = platform::beneath().open_folder_from(root->get(), request.destination_root, folder);
    if (fd) {
        ready.held = std::make_shared<HeldFolder>(request.destination_root, root, folder, *fd);
        ready.in_memory = platform::kept_in_memory(ready.held->fd.get());
    }
    return ready;
}

platform::NameRules CopyWriter::name_rules_for(const CopyRequest& request) {
    if (request.destination_root.empty()) return platform::name_rules_of(request.destination.parent_path());
    auto [found, added] = name_rules_.try_emplace(request.destination_root.native());
    if (added) found->second = platform::name_rules_of(request.destination_root);
    return found->second;
}

std::size_t CopyWriter::root_name_max_for(const CopyRequest& request) {
    auto [found, added] = root_name_max_.try_emplace(request.destination_root.native());
    if (added) found->second = drive_name_max(request.destination_root);
    return found->second;
}

void CopyWriter::open_ahead(const CopyRequest& request) {
    auto opened = std::make_unique<Prefetch>();
    opened->source =
        open_source(request.source_file, buffers_->block_size(), source_devices_, request.source_from_medium);
    opened_.push_back(std::move(opened));
}

std::unique_ptr<CopyWriter::Prefetch> CopyWriter::take_opened(const CopyRequest& request) {
    // Sources are taken up in the order they were opened: one opened before this request's was given up.
    const auto found = std::ranges::find_if(
        opened_, [&](const std::unique_ptr<Prefetch>& opened) { return opened->source.path == request.source_file; });
    if (found == opened_.end()) return nullptr;
    std::unique_ptr<Prefetch> taken = std::move(*found);
    opened_.erase(opened_.begin(), found + 1);
    return taken;
}

void CopyWriter::prefetch(const CopyRequest& next) {
    drop_prefetch();
    std::unique_ptr<Prefetch> ahead = take_opened(next);
    if (!ahead) {
        ahead = std::make_unique<Prefetch>();
        ahead->source = open_source(next.source_file, buffers_->block_size(), source_devices_, next.source_from_medium);
    }
    if (ahead->source.fd) {
        if (fits_one_block(next.candidate.size, buffers_->block_size())) {
            // A file that fits one block is read in one call at its turn; the kernel reads it into its cache
            // meanwhile, which spares the hand-offs to and from the reader thread. A file kept in memory is there
            // already.
            if (!ahead->source.in_memory) file_io().advise(ahead->source.fd->get(), platform::Advice::WillNeed);
        } else {
            buffers_->attach(ahead->source.fd->get(), true);
            ahead->attached = true;
        }
    }
    prefetched_ = std::move(ahead);
}

// One attempt, read top to bottom in the order its steps touch the drive: folders, temporary file, blocks, checksum,
// sync, dropped pages, sizes, source identity. It stays one function (longer than the others) because every way
// out must undo what the steps before it made (the folders made, the folder forgotten, the reader detached, the
// temporary file discarded), and those are held in its locals; split, the order of the steps and the undoing would
// no longer be seen together.
std::expected<WrittenCopy, AttemptFailure> CopyWriter::write(const CopyRequest& request, CopyProgress& progress,
                                                             const CopyRequest* next) {
    return write(CopyRequest(request), progress, next);
}

std::expected<WrittenCopy, AttemptFailure> CopyWriter::write(CopyRequest&& taken, CopyProgress& progress,
                                                             const CopyRequest* next) {
    auto& io = file_io();
    const auto fail = [](CopyError error, bool retry = false) {
        return std::unexpected(AttemptFailure{std::move(error), retry});
    };
    // A source read ahead for this request is taken up (the reader already reads it); one for another is dropped.
    if (prefetched_ && prefetched_->source.path != taken.source_file) drop_prefetch();
    OpenedSource source;
    bool attached = false;
    if (prefetched_) {
        source = std::move(prefetched_->source);
        attached = prefetched_->attached;
        prefetched_.reset();
    } else if (std::unique_ptr<Prefetch> opened = take_opened(taken)) {
        source = std::move(opened->source);
    }
    // The reader lets go of this file's descriptor on every way out, before the descriptor is closed.
    struct Detach {
        CopyWriter& writer;
        bool attached = false;
        ~Detach() {
            if (attached) writer.buffers_->detach();
        }
    } detach{*this, attached};

    if (auto ok = progress.cooperate(); !ok) return fail(ok.error());

    auto state = std::make_unique<WrittenCopy::State>();
    state->request = std::move(taken);
    const CopyRequest& request = state->request;
    const CandidateFile& candidate = request.candidate;
    // The destination's folder and name as parent_path() and filename() give them, cut from its spelling when it is
    // a plain one.
    const auto cut = platform::plain_folder_and_name(request.destination.native());
    state->parent = cut ? fs::path(cut->first) : request.destination.parent_path();
    if (state->parent.empty()) {
        return fail(
            CopyError{"destination has no parent: " + path_display(request.destination), FileIssueReason::PathTooLong});
    }
    // So does a path longer than the system takes: its folders are not made part of the way.
    if (auto too_long = path_too_long_for_copy(request.destination)) return fail(std::move(*too_long));
    // A name the drive has no form for fails the file alone, before a folder or a byte of it is made: a driver
    // that took such a name could not list its folder afterwards.
    // A drive without rules of its own (platform::NameRules{}) refuses no name: there is nothing to look at.
    if (const platform::NameRules rules = name_rules_for(request); !(rules == platform::NameRules{})) {
        const fs::path below_root = request.destination_root.empty()
                                        ? request.destination.filename()
                                        : path_relative_to_root(request.destination, request.destination_root);
        if (auto refused = path_refused_by_drive(below_root, rules)) {
            return fail(name_not_allowed_error(request.destination, *refused));
        }
    }
    // So does a folder name on its way longer than the drive takes: the folders above it are not made for nothing.
    // (The file's own name is measured against its folder once that is there.)
    if (!request.destination_root.empty()) {
        const std::size_t name_max = root_name_max_for(request);
        const fs::path below_root = path_relative_to_root(request.destination, request.destination_root);
        if (auto long_name = name_too_long_in(below_root.parent_path(), name_max, name_rules_for(request))) {
            return fail(name_too_long_error(request.destination, *long_name, name_max));
        }
    }
    // A folder this writer already placed a temporary file in, under the same root, is ready: it is held open, and
    // the way to it is not walked again before the file is made, only after the copy is renamed, as for every copy.
    // A held folder whose last copy failed that proof is opened anew.
    spell_ready_folder_key(request, folder_key_);
    const std::string& folder_key = folder_key_;
    auto ready = folder_key.empty() ? ready_folders_.end() : ready_folders_.find(folder_key);
    if (ready != ready_folders_.end() && ready->second.held && ready->second.held->stale.load()) {
        ready_folders_.erase(ready);
        ready = ready_folders_.end();
    }
    const bool folder_was_ready = ready != ready_folders_.end();
    std::vector<fs::path> made;
    ReadyFolder folder;
    if (folder_was_ready) {
        folder = ready->second;
    } else {
        auto made_now = mkdir_for(request.destination_root, state->parent, progress);
        if (!made_now) return fail(made_now.error());
        made = std::move(*made_now);
        folder = ready_folder(request, state->parent);
    }
    const std::size_t name_max = folder.name_max;
    state->route = folder.route;
    // From here on a failure forgets the folder, so the next copy into it makes it again if need be.
    const auto forget_folder = [&] {
        if (!folder_key.empty()) ready_folders_.erase(folder_key);
    };
    if ((cut ? cut->second.size() : request.destination.filename().native().size()) > name_max) {
        remove_made_folders(made);
        return fail(CopyError{"file name too long for the destination (at most " + std::to_string(name_max) +
                                  " bytes): " + path_display(request.destination),
                              FileIssueReason::PathTooLong});
    }
    auto temp_path_made = temp_path_for(request.destination, name_max);
    if (!temp_path_made) return fail(temp_path_made.error());
    state->temp_path = std::move(*temp_path_made);
    const fs::path& temp_path = state->temp_path;

    const std::size_t block_size = buffers_->block_size();
    // The source is looked at after the destination, so a destination fault is the one reported.
    if (source.path.empty()) {
        source = open_source(request.source_file, block_size, source_devices_, request.source_from_medium);
    }
    if (!source.fd) {
        return fail(map_source_io(request.source_root, request.source_file, source.error));
    }
    if (auto gone = card_left(request, source.st)) return fail(std::move(*gone));
    state->source_meta = SourceMetadata{source.st, source.hidden};
    state->source_read_through_cache = source.through_cache;

    const auto create_temp = [&]() -> std::expected<TempFile, int> {
        // The copy is written only where the destination root leads without links.
        auto created = TempFile::create(temp_path, request.destination_root, folder.held);
        if (created || created.error() != EEXIST) return created;
        // Something holds the temporary name: a file a crash left behind is removed, one a running copy holds is
        // left alone (and the name stays taken).
        if (auto stale = remove_partial_if_unused(temp_path); !stale) return std::unexpected(stale.error());
        return TempFile::create(temp_path, request.destination_root, folder.held);
    };
    auto created = create_temp();
    bool folder_opened_now = !folder_was_ready;
    if (!created && folder_was_ready && (created.error() == ENOENT || created.error() == ENOTDIR)) {
        // The folder went away since the last copy into it: made again, as for a first copy.
        forget_folder();
        auto made_now = mkdir_for(request.destination_root, state->parent, progress);
        if (!made_now) return fail(made_now.error());
        made = std::move(*made_now);
        folder = ready_folder(request, state->parent);
        folder_opened_now = true;
        created = create_temp();
    }
    if (!created) {
        forget_folder();
        // The temporary name carries the file's own name: a name the drive refuses is refused here.
        // The folders made for it stay: another writer may be placing a copy of its own in them already.
        if (auto refused = refused_name_error(request.destination, created.error(), progress)) {
            return fail(std::move(*refused));
        }
        return fail(map_dest_io(temp_path, IoError::from_errno(created.error())));
    }
    state->temp.emplace(std::move(*created));
    // The drive was there before this file was started; if it is gone now, the folders and the temporary file may
    // have been made on the disk beneath its mount point, and are taken away again. A folder held open since an
    // earlier copy stays on the drive it was opened on (a drive unmounted since keeps it in its detached file
    // system, which the drive check after the copy's folder sync finds), so the file made in it is not looked at
    // here again.
    if (auto gone = folder_opened_now || !folder.held ? progress.destination_gone() : std::nullopt) {
        state->temp.reset();
        (void)io.unlink(temp_path);
        remove_made_folders(made);
        forget_folder();
        return fail(std::move(*gone));
    }
    if (!folder_key.empty() && !ready_folders_.contains(folder_key)) {
        // Each ready folder holds a descriptor: a card of many folders is written with a bounded number of them
        // open, the others opened again when their turn comes back.
        if (ready_folders_.size() >= kMaxReadyFolders) ready_folders_.clear();
        ready_folders_.emplace(folder_key, folder);
    }
    TempFile& temp = *state->temp;
    const DisconnectProbe dest_probe{state->parent, temp.device()};
    const dev_t source_device = source.st.st_dev;
    auto source_error = [&](int err) {
        return map_source_io(request.source_root, request.source_file, IoError::from_errno(err), source_device);
    };
    auto dest_error = [&](const IoError& err) { return map_dest_io(temp_path, err, dest_probe); };

    IntegrityInspector inspector(inspection_kind_for_path(candidate.relative_path));

    // A file that fits one block gains nothing from a reader thread: it is read on this one.
    const bool one_block = fits_one_block(candidate.size, block_size);
    if (!detach.attached) {
        buffers_->attach(source.fd->get(), !one_block);
        detach.attached = true;
    }
    std::uint64_t copied = 0;
    for (;;) {
        if (auto ok = progress.cooperate(); !ok) return fail(ok.error());
        const CopyBuffers::Block block = buffers_->next();
        if (block.error != 0) return fail(source_error(block.error));
        if (block.bytes.empty()) break;
        inspector.feed(block.bytes);
        if (auto w = write_all(temp.fd(), block.bytes); !w) return fail(dest_error(w.error()));
        // Start the write-back now so the final sync has little left to wait for (a file that fits one block is
        // synced right away anyway).
        if (!one_block) io.start_writeback(temp.fd(), copied, block.bytes.size());
        progress.advance_bytes(block.bytes.size());
        copied = saturating_add(copied, block.bytes.size());
        // A file read on this thread in one block ends with a short read that brought it to the size it had when it
        // was opened: the read that would find nothing more is spared. A file that grew since is caught by the look
        // at its size after the sync.
        if (one_block && block.bytes.size() < block_size && copied == static_cast<std::uint64_t>(source.st.st_size)) {
            break;
        }
    }
    const std::uint64_t hash = buffers_->digest();
    buffers_->detach();
    detach.attached = false;
    if (request.expected_source_hash && hash != *request.expected_source_hash) {
        // Bytes that are not the known ones are never placed; reading them again would not make them right.
        return fail(CopyError{
            "source checksum no longer matches the expected checksum for " + path_display(request.source_file),
            FileIssueReason::ChecksumMismatch});
    }
    // The next file's source is read while this copy syncs.
    if (next != nullptr && progress.may_read_ahead(*next)) prefetch(*next);

    if (auto synced = io.fsync(temp.fd()); !synced) return fail(dest_error(IoError::from_errno(synced.error())));
    auto temp_st = io.fstat(temp.fd());
    if (!temp_st) return fail(dest_error(IoError::from_errno(temp_st.error())));
    // The pages are clean after the sync; dropping them makes the read-back come from the medium. A copy made in a
    // held folder whose file system keeps its files in memory has no medium behind them: there the pages are the
    // file, and the hint would do nothing.
    if (!(folder.in_memory && temp.held() == folder.held)) io.advise(temp.fd(), platform::Advice::DontNeed);

    const auto temp_size = static_cast<std::uint64_t>(temp_st->st_size);
    if (temp_size != candidate.size || copied != candidate.size) {
        return fail(CopyError{"copied size mismatch for " +
                                  path_display(path_on_source(request.source_root, request.source_file)) +
                                  ": source=" + std::to_string(candidate.size) + " dest=" + std::to_string(temp_size),
                              FileIssueReason::ChecksumMismatch},
                    true);
    }

    // A source rewritten in place while it was read gives a copy that matches neither version: its size, times or
    // file must still be those it had when it was opened.
    if (auto now = io.fstat(source.fd->get());
        !now || !same_file(*now, source.st) || now->st_size != source.st.st_size ||
        now->st_mtim.tv_sec != source.st.st_mtim.tv_sec || now->st_mtim.tv_nsec != source.st.st_mtim.tv_nsec ||
        now->st_ctim.tv_sec != source.st.st_ctim.tv_sec || now->st_ctim.tv_nsec != source.st.st_ctim.tv_nsec) {
        return fail(CopyError{"source changed while it was copied: " +
                                  path_display(path_on_source(request.source_root, request.source_file)),
                              FileIssueReason::SourceReadError},
                    true);
    }

    state->warning = inspector.warning(candidate.relative_path, source.fd->get(), candidate.size);
    state->hash = hash;
    state->copied = copied;
    return WrittenCopy(std::move(state));
}

}  // namespace quivane
