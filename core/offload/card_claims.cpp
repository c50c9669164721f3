#include "core/offload/card_claims.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/file_lock.hpp"
#include "core/platform/regular_file.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

struct Claim {
    fs::path source;
    fs::path destination_root;
};

// Every claim held in this process, under one mutex: a claim is taken and dropped once per run.
struct Claims {
    std::mutex mutex;
    std::list<Claim> held;
};

Claims& claims() {
    static Claims* const all = new Claims;
    return *all;
}

// Whether one of the two canonical folders is the other or lies within it.
bool overlap(const fs::path& a, const fs::path& b) {
    auto [at_a, at_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return at_a == a.end() || at_b == b.end();
}

}  // namespace

namespace card_claims_detail {

// The lock file of a card's runs in the root's ".quivane" folder, held open with the folder it lies in. Its file is
// removed as the lock goes, while still held, so nobody takes a lock on a file about to go; whoever opens the name
// later makes a new one.
// A ".quivane" folder the lock made is removed with it when nothing else has come into it, so a run that writes
// nothing else there (one without a catalog) leaves the root as it found it.
class DriveLock {
public:
    DriveLock(int folder_fd, fs::path folder, bool made_folder, std::string name, int fd)
        : folder_fd_(folder_fd),
          folder_(std::move(folder)),
          made_folder_(made_folder),
          name_(std::move(name)),
          fd_(fd) {}
    DriveLock(const DriveLock&) = delete;
    DriveLock& operator=(const DriveLock&) = delete;
    const std::string& name() const { return name_; }
    ~DriveLock() {
        auto& io = platform::file_io();
        const platform::FolderAt at{folder_fd_, folder_};
        auto held = io.fstat(fd_);
        auto named = io.lstat_at(at, name_);
        if (held && named && held->st_dev == named->st_dev && held->st_ino == named->st_ino) {
            (void)io.unlink_at(at, name_);
        }
        (void)io.close(fd_);
        ::close(folder_fd_);
        if (made_folder_) (void)::rmdir(folder_.c_str());
    }

private:
    int folder_fd_;
    fs::path folder_;
    bool made_folder_;
    std::string name_;
    int fd_;
};

}  // namespace card_claims_detail

namespace {

using card_claims_detail::DriveLock;

// What lies under the lock file's name is not a regular file (a pipe, a device, a folder, a link): no lock can be
// taken there, and the run does not go on without one.
constexpr int kNotALockFile = -1;
// A lock file is there that this user may not open (another user's, made by that user's run): it may be held, and the
// run does not go on without knowing.
constexpr int kLockOfAnotherUser = -2;

// The lock file's name: the card's folder as its file system knows it (device and inode).
std::string lock_file_name(const struct stat& card) {
    return "offload-" + std::to_string(card.st_dev) + "-" + std::to_string(card.st_ino) + ".lock";
}

fs::path lock_file_path(const fs::path& source, const fs::path& root) {
    auto card = platform::file_io().stat(source);
    return root / ".quivane" / (card ? lock_file_name(*card) : std::string("offload.lock"));
}

// The lock of `source`'s runs into the root whose ".quivane" folder is `folder`: held, refused (nullptr while another
// holder has it), not a file (kNotALockFile), or not to be had on this drive (another error, which leaves the claim
// without it).
std::expected<std::unique_ptr<DriveLock>, int> lock_on_drive(const fs::path& source, const fs::path& root) {
    auto& io = platform::file_io();
    auto card = io.stat(source);
    if (!card) return std::unexpected(card.error());
    const fs::path folder = root / ".quivane";
    auto made = make_durable_folders_beneath(root, folder);
    if (!made) return std::unexpected(made.error().error);
    const bool made_folder = !made->empty();
    auto folder_fd = platform::beneath().open_folder(root, folder);
    if (!folder_fd) return std::unexpected(folder_fd.error());
    const int held_folder = *folder_fd;
    const platform::FolderAt at{held_folder, folder};
    const std::string name = lock_file_name(*card);
    const auto give_up = [&](int error) {
        ::close(held_folder);
        if (made_folder) (void)::rmdir(folder.c_str());
        return std::unexpected(error);
    };
    // A file its last holder removed as it let go may be the one opened: a lock on it holds nothing, as the next
    // holder makes a new file under the name. Only the file the name leads to counts.
    for (int tries = 0; tries < 3; ++tries) {
        // Read-only is enough for the lock, and opens a file another user made. The open never waits (a pipe
        // under the name would hold it until a writer came), and only a regular file is a lock.
        auto fd = io.open_at(at, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (!fd && (fd.error() == EACCES || fd.error() == EPERM) && io.lstat_at(at, name)) {
            return give_up(kLockOfAnotherUser);
        }
        if (!fd) return give_up(fd.error() == ELOOP ? kNotALockFile : fd.error());
        platform::UniqueFd owned(*fd);
        if (auto st = io.fstat(owned.get()); !st || !S_ISREG(st->st_mode)) return give_up(kNotALockFile);
        if (const int err = platform::flock_retrying(owned.get(), LOCK_EX | LOCK_NB); err != 0) {
            if (err != EWOULDBLOCK) return give_up(err);
            ::close(held_folder);
            return std::unique_ptr<DriveLock>();
        }
        auto held = io.fstat(owned.get());
        auto named = io.lstat_at(at, name);
        if (held && named && held->st_dev == named->st_dev && held->st_ino == named->st_ino) {
            return std::make_unique<DriveLock>(held_folder, folder, made_folder, name, owned.release());
        }
    }
    ::close(held_folder);
    if (made_folder) (void)::rmdir(folder.c_str());
    return std::unique_ptr<DriveLock>();
}

// The refusal of a run of `source` into `destination_root` while another run of that card holds it (`whose`: who
// holds it, said after the root).
QuivaneError card_in_use(const fs::path& source, const fs::path& destination_root, std::string_view whose) {
    return QuivaneError::refused(source, kCardInUse,
                                 "this card is already being offloaded to " + path_display(destination_root) +
                                     std::string(whose) + ": start it again once that run has ended");
}

}  // namespace

struct CardRunClaim::Held {
    std::list<Claim>::iterator at;
    fs::path source;
    fs::path destination_root;
    std::unique_ptr<card_claims_detail::DriveLock> on_drive;
    std::vector<platform::UniqueFd> card_folders;  // each held under its lock
};

Result<CardRunClaim> CardRunClaim::take(const fs::path& source, const fs::path& destination_root) {
    auto canonical_source = canonicalize_with_missing(source);
    if (!canonical_source) return std::unexpected(canonical_source.error());
    auto canonical_root = canonicalize_with_missing(destination_root);
    if (!canonical_root) return std::unexpected(canonical_root.error());
    Claims& all = claims();
    const std::lock_guard lock(all.mutex);
    const bool busy = std::ranges::any_of(all.held, [&](const Claim& claim) {
        return claim.destination_root == *canonical_root && overlap(claim.source, *canonical_source);
    });
    if (busy) return std::unexpected(card_in_use(source, destination_root, ""));
    all.held.push_back(Claim{*canonical_source, *canonical_root});
    return CardRunClaim(std::make_unique<Held>(
        Held{std::prev(all.held.end()), std::move(*canonical_source), std::move(*canonical_root), nullptr, {}}));
}

Result<std::optional<CopyError>> CardRunClaim::hold_on_drive() {
    if (!held_ || held_->on_drive) return std::nullopt;
    auto lock = lock_on_drive(held_->source, held_->destination_root);
    if (!lock && lock.error() == kNotALockFile) {
        return std::unexpected(QuivaneError::io_message(
            lock_file_path(held_->source, held_->destination_root),
            std::string(platform::kNotRegularFileText) + ": remove it and start this card again"));
    }
    if (!lock && lock.error() == kLockOfAnotherUser) {
        return CopyError{"this card's lock file " +
                             path_display(lock_file_path(held_->source, held_->destination_root)) +
                             " is another user's and cannot be opened: another Quivane may be writing into " +
                             path_display(held_->destination_root) +
                             "; start this card again once that run has ended, or remove the file",
                         FileIssueReason::FolderInUse};
    }
    if (!lock) return std::nullopt;
    if (!*lock) {
        return std::unexpected(card_in_use(held_->source, held_->destination_root, " by another Quivane"));
    }
    held_->on_drive = std::move(*lock);
    return std::nullopt;
}

std::optional<std::string> CardRunClaim::drive_lock_name() const {
    if (!held_ || !held_->on_drive) return std::nullopt;
    return held_->on_drive->name();
}

std::optional<CopyError> CardRunClaim::hold_card_folder(const fs::path& root, const fs::path& folder,
                                                        std::vector<fs::path>& made) {
    if (!held_) return std::nullopt;
    auto way = platform::beneath().open_folder(root, folder);
    if (!way && way.error() == ENOENT) {
        // Made here, as the run would make it, so the lock is on the folder the copies go into.
        auto made_now = make_durable_folders_beneath(root, folder);
        if (!made_now) return std::nullopt;
        made.insert(made.end(), made_now->begin(), made_now->end());
        way = platform::beneath().open_folder(root, folder);
    }
    if (!way) return std::nullopt;
    const platform::UniqueFd path_only(*way);
    // The folder reached without a link is opened for reading through that descriptor ("." of a folder is that
    // folder): a lock needs an open file, and the folder is not synced.
    auto fd = platform::file_io().open_at(platform::FolderAt{path_only.get(), folder}, ".", O_RDONLY, 0);
    if (!fd) return std::nullopt;
    platform::UniqueFd owned(*fd);
    if (const int err = platform::flock_retrying(owned.get(), LOCK_EX | LOCK_NB); err != 0) {
        if (err != EWOULDBLOCK) return std::nullopt;
        return CopyError{"another Quivane is writing into " + path_display(folder) +
                             ": start this card again once that run has ended",
                         FileIssueReason::FolderInUse};
    }
    held_->card_folders.push_back(std::move(owned));
    return std::nullopt;
}

CardRunClaim::CardRunClaim(std::unique_ptr<Held> held) : held_(std::move(held)) {}
CardRunClaim::CardRunClaim(CardRunClaim&&) noexcept = default;
CardRunClaim& CardRunClaim::operator=(CardRunClaim&&) noexcept = default;

CardRunClaim::~CardRunClaim() {
    if (!held_) return;
    // The other processes' runs may start once this process's claim is gone too.
    held_->on_drive.reset();
    held_->card_folders.clear();
    Claims& all = claims();
    const std::lock_guard lock(all.mutex);
    all.held.erase(held_->at);
}

}  // namespace quivane
