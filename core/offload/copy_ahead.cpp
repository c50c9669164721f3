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
    if (!changed_.wait_for(lock, at_most, [&] { return !steps_.empty(); })) return std::nullopt;
    Step step = std::move(steps_.front());
    steps_.pop_front();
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
    changed_.notify_all();
}

void CopyAhead::Track::push(std::vector<Step> steps) {
    {
        std::lock_guard lock(mutex_);
        for (Step& step : steps)
            steps_.push_back(std::move(step));
    }
    changed_.notify_all();
}

bool CopyAhead::Track::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

// ---- the writing thread ----

// The pause and cancel point of the writing thread: it waits out a pause without announcing it (the ingest's thread
// does that), and stops at a cancel or when the file or the whole run is given up.
class CopyAhead::Progress final : public CopyProgress {
public:
    // `next_gone` receives what the drive check said when it ran for the next file before its source was read.
    // With `hold_steps` (a file of less than one block) its block is kept and handed over with its end, so the
    // ingest's thread, which waits for the end of such a file anyway, is woken once per file.
    Progress(const CopyAhead& owner, Track& track, std::optional<std::optional<CopyError>>& next_gone, bool hold_steps)
        : owner_(owner), track_(track), next_gone_(next_gone), hold_steps_(hold_steps) {}

    // The steps held back, then the file's end.
    void finish(Written written) {
        held_.emplace_back(std::move(written));
        track_.push(std::move(held_));
    }

    std::expected<void, CopyError> cooperate() override {
        for (;;) {
            // A file given up is never reported as such: the ingest's thread has already decided its outcome, or
            // (a cancel it has not seen yet) will find the run cancelled when it gets there.
            if (owner_.stopping() || track_.abandoned()) return std::unexpected(cancelled_copy_error());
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
    // The destination is checked before anything of the next file is touched, as it is before a file's own turn.
    bool may_read_ahead(const CopyRequest&) override {
        next_gone_ = owner_.gone_();
        return !next_gone_->has_value();
    }
    std::optional<CopyError> destination_gone() override { return owner_.gone_(); }

private:
    const CopyAhead& owner_;
    Track& track_;
    std::optional<std::optional<CopyError>>& next_gone_;
    const bool hold_steps_;
    std::vector<Step> held_;
};

CopyAhead::CopyAhead(SessionRuntime& runtime, std::size_t block_size, GoneCheck gone)
    : control_(runtime.control()),
      gone_(std::move(gone)),
      block_size_(std::max<std::size_t>(block_size, 1)),
      writer_(runtime, block_size) {
    thread_ = std::thread([this] { run(); });
}

CopyAhead::~CopyAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::shared_ptr<CopyAhead::Track> CopyAhead::submit(CopyRequest request) {
    auto track = std::make_shared<Track>();
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(request), track});
    }
    changed_.notify_all();
    return track;
}

void CopyAhead::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

bool CopyAhead::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void CopyAhead::run() {
    // After a cancel or a fatal failure every later file would fail the same way; they come back unwritten.
    bool ended = false;
    // The drive check of the file at the head of the queue, when it ran as that file's source was read ahead.
    std::optional<std::optional<CopyError>> checked;
    for (;;) {
        Job job;
        std::optional<CopyRequest> next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            if (stopping_) ended = true;
            if (!jobs_.empty()) next = jobs_.front().request;
        }
        if (ended) {
            job.track->push(Written{std::unexpected(AttemptFailure{cancelled_copy_error()}), false});
            continue;
        }
        std::optional<CopyError> gone = checked ? std::move(*checked) : gone_();
        checked.reset();
        if (gone) {
            job.track->push(Written{std::unexpected(AttemptFailure{*gone}), true});
            ended = true;
            continue;
        }
        Progress progress(*this, *job.track, checked, job.request.candidate.size < block_size_);
        auto written = writer_.write(job.request, progress, next ? &*next : nullptr);
        if (!written) {
            const FileIssueReason reason = written.error().error.reason;
            if (is_fatal_reason(reason) || reason == FileIssueReason::CancelledByUser) ended = true;
        }
        progress.finish(Written{std::move(written), false});
    }
}

}  // namespace quivane
