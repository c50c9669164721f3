#include "core/offload/copy_ahead.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quivane {

namespace {

// How long a paused writer sleeps before it looks at its stop request again.
constexpr std::chrono::milliseconds kPausePoll{50};

}  // namespace

// ---- Track ----

std::optional<CopyAhead::Step> CopyAhead::Track::next_for(std::chrono::milliseconds at_most) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, at_most, [&] { return taken_ < steps_.size(); })) return std::nullopt;
    Step step = std::move(steps_[taken_++]);
    if (taken_ == steps_.size()) {
        steps_.clear();
        taken_ = 0;
    }
    return step;
}

void CopyAhead::Track::abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
}

void CopyAhead::Track::push(Step step) {
    {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    // Only the thread that takes the file's turn waits for its steps.
    changed_.notify_one();
}

void CopyAhead::Track::push(std::vector<Step> steps) {
    {
        std::lock_guard lock(mutex_);
        if (steps_.empty()) {
            steps_ = std::move(steps);
        } else {
            for (Step& step : steps)
                steps_.push_back(std::move(step));
        }
    }
    changed_.notify_one();
}

bool CopyAhead::Track::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

// ---- the writing threads ----

// The pause and cancel point of a writing thread: it waits out a pause without announcing it (the ingest's thread
// does that), and stops at a cancel or when the file or the whole run is given up.
class CopyAhead::Progress final : public CopyProgress {
public:
    // `next_gone` receives what the drive check said when it ran for the next file before its source was read.
    // With `hold_steps` (a file that fits one block) its block is kept and handed over with its end, so the
    // ingest's thread, which waits for the end of such a file anyway, is woken once per file.
    Progress(const CopyAhead& owner, const CopyWriter& writer, const Job& job,
             std::optional<std::optional<CopyError>>& next_gone)
        : owner_(owner),
          writer_(writer),
          track_(*job.track),
          order_(job.order),
          next_gone_(next_gone),
          hold_steps_(owner.small(job)) {}

    // The steps held back, then the file's end.
    void finish(Written written) {
        held_.emplace_back(std::move(written));
        track_.push(std::move(held_));
    }

    std::expected<void, CopyError> cooperate() override {
        for (;;) {
            // A file given up is never reported as such: the ingest's thread has already decided its outcome, or
            // (a cancel it has not seen yet) will find the run cancelled when it gets there.
            if (owner_.given_up(order_) || track_.abandoned()) return std::unexpected(cancelled_copy_error());
            if (!owner_.control_) return {};
            if (owner_.control_->cancelled()) return std::unexpected(cancelled_copy_error());
            if (!owner_.control_->paused()) return {};
            owner_.control_->wait_while_paused(kPausePoll);
        }
    }
    void advance_bytes(std::uint64_t n) override {
        if (hold_steps_) {
            held_.emplace_back(n);
        } else {
            track_.push(Step{n});
        }
    }
    void transition(SessionState) override {}
    // The destination is checked before anything of the next file is touched, as it is before a file's own turn
    // (not for a file going into a folder this writer holds open: its own turn decides that again).
    bool may_read_ahead(const CopyRequest& next) override {
        if (writer_.holds_folder_for(next)) return true;
        next_gone_ = owner_.gone_();
        return !next_gone_->has_value();
    }
    std::optional<CopyError> destination_gone() override { return owner_.gone_(); }

private:
    const CopyAhead& owner_;
    const CopyWriter& writer_;
    Track& track_;
    const std::uint64_t order_;
    std::optional<std::optional<CopyError>>& next_gone_;
    const bool hold_steps_;
    std::vector<Step> held_;
};

CopyAhead::CopyAhead(SessionRuntime& runtime, std::size_t block_size, GoneCheck gone, std::size_t writers)
    : control_(runtime.control()), gone_(std::move(gone)), block_size_(std::max<std::size_t>(block_size, 1)) {
    writers_.push_back(std::make_unique<CopyWriter>(runtime, block_size));
    while (writers_.size() < writers)
        writers_.push_back(std::make_unique<CopyWriter>(block_size));
    for (std::size_t w = 0; w < writers_.size(); ++w)
        threads_.emplace_back([this, w] { run(w); });
}

CopyAhead::~CopyAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        closed_ = true;
    }
    queued_.notify_all();
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    // The placed copies no thread took are let go here.
    retired_.clear();
}

std::shared_ptr<CopyAhead::Track> CopyAhead::submit(CopyRequest request) {
    auto track = std::make_shared<Track>();
    bool front_small = false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(request), track, next_order_++});
        front_small = small(jobs_.front());
    }
    if (batching_ > 0) {
        queued_in_batch_ = true;
        batch_front_small_ = front_small;
    } else {
        wake(front_small);
    }
    return track;
}

CopyAhead::Batch::~Batch() {
    if (--ahead_.batching_ > 0 || !ahead_.queued_in_batch_) return;
    ahead_.queued_in_batch_ = false;
    // The thread woken takes its share of the files queued and wakes the next while files are left.
    ahead_.wake(ahead_.batch_front_small_);
}

void CopyAhead::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    changed_.notify_all();
}

void CopyAhead::retire(WrittenCopy placed) {
    std::lock_guard lock(mutex_);
    retired_.push_back(std::move(placed));
}

void CopyAhead::wake(bool front_small) {
    // Any thread may take a small file, so one is woken; a larger one waits for the first thread, which may be
    // any of the sleepers.
    if (front_small) {
        queued_.notify_one();
    } else {
        queued_.notify_all();
    }
}

bool CopyAhead::given_up(std::uint64_t order) const {
    std::lock_guard lock(mutex_);
    return given_up_locked(order);
}

bool CopyAhead::given_up_locked(std::uint64_t order) const { return stopping_ || (ended_at_ && order > *ended_at_); }

void CopyAhead::end_after(std::uint64_t order) {
    {
        std::lock_guard lock(mutex_);
        ended_at_ = std::min(ended_at_.value_or(order), order);
    }
    // A thread that waits for a file it may write may now hand the queued ones back, and one that waits for its
    // turn to open sources may give them up.
    queued_.notify_all();
    changed_.notify_all();
}

void CopyAhead::open_in_turn(CopyWriter& writer, const std::vector<Job>& taken) {
    const std::uint64_t first = taken.front().order;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_turn_ == first || given_up_locked(first); });
        // Given up: the files end at their first cancel point, and no later file waits for its turn.
        if (open_turn_ != first) return;
    }
    for (const Job& job : taken) {
        if (given_up(job.order)) break;
        writer.open_ahead(job.request);
    }
    {
        std::lock_guard lock(mutex_);
        open_turn_ = taken.back().order + 1;
    }
    changed_.notify_all();
}

void CopyAhead::take_locked(std::vector<Job>& taken) {
    if (!small(jobs_.front()) || stopping_ || ended_at_) {
        taken.push_back(std::move(jobs_.front()));
        jobs_.pop_front();
        return;
    }
    std::size_t run = 0;
    while (run < jobs_.size() && small(jobs_[run]))
        ++run;
    // A share of the small files queued, so every thread has some to write and sync beside the others.
    const std::size_t share = std::clamp<std::size_t>(run / writers_.size(), 1, CopyPacing::kMaxFilesTaken);
    for (std::size_t k = 0; k < share; ++k) {
        taken.push_back(std::move(jobs_.front()));
        jobs_.pop_front();
    }
}

void CopyAhead::run(std::size_t w) {
    CopyWriter& writer = *writers_[w];
    const bool any_size = w == 0;
    // The files this thread took from the queue, in card order, their sources opened in their turn: the first is
    // written next, the second's source read ahead while that one syncs.
    std::deque<Job> mine;
    // The drive check of the second file, when it ran as that file's source was read ahead.
    std::optional<std::optional<CopyError>> checked;
    // Placed copies this thread took to let go: after its next file, which the loop waits for first.
    std::vector<WrittenCopy> retired;
    for (;;) {
        retired.clear();
        std::vector<Job> taken;
        std::optional<bool> front_small;
        {
            std::unique_lock lock(mutex_);
            // Files larger than one block wait for the first thread, unless they are only handed back.
            const auto may_take = [&] {
                return !jobs_.empty() && (any_size || stopping_ || ended_at_ || small(jobs_.front()));
            };
            if (mine.empty()) {
                queued_.wait(lock, [&] { return (closed_ && jobs_.empty()) || may_take(); });
                if (!may_take()) return;
            }
            if (!retired_.empty()) retired.swap(retired_);
            // More files are taken while this thread has fewer than two, so the next one's source is read ahead
            // while the last one syncs; none once the first is given up.
            if (mine.size() < 2 && may_take() && (mine.empty() || !given_up_locked(mine.front().order))) {
                take_locked(taken);
            }
            if (!jobs_.empty()) front_small = small(jobs_.front());
        }
        // The front of the queue moved on: a sleeping thread may take it.
        if (front_small && !taken.empty()) wake(*front_small);
        if (!taken.empty()) {
            if (!given_up(taken.front().order)) open_in_turn(writer, taken);
            for (Job& job : taken)
                mine.push_back(std::move(job));
        }
        Job job = std::move(mine.front());
        mine.pop_front();
        if (given_up(job.order)) {
            checked.reset();
            job.track->push(Written{std::unexpected(AttemptFailure{cancelled_copy_error()}), false});
            continue;
        }
        // The drive is looked at before a file is started, unless the file goes into a folder this writer holds
        // open on it: nothing of that file can land beneath the mount point of a drive gone meanwhile, and the
        // drive check after its folder's sync fails it with the drive's loss.
        std::optional<CopyError> gone;
        if (checked) {
            gone = std::move(*checked);
        } else if (!writer.holds_folder_for(job.request)) {
            gone = gone_();
        }
        checked.reset();
        if (gone) {
            job.track->push(Written{std::unexpected(AttemptFailure{*gone}), true});
            end_after(job.order);
            continue;
        }
        Progress progress(*this, writer, job, checked);
        const bool one_block = small(job);
        // The request goes with the written copy: nothing here looks at it again.
        auto written = writer.write(std::move(job.request), progress, mine.empty() ? nullptr : &mine.front().request);
        // A small copy is read back here, beside the other threads' copies, while the queuing thread places the
        // ones before it. A larger one is read back in its turn, while this thread writes the next.
        if (written && one_block) written->read_back(writer.read_back_buffer());
        if (!written) {
            const FileIssueReason reason = written.error().error.reason;
            if (is_fatal_reason(reason) || reason == FileIssueReason::CancelledByUser) end_after(job.order);
        }
        progress.finish(Written{std::move(written), false});
    }
}

}  // namespace quivane
