/*
 * Condenses a card's safety-backup counts and the primary's availability into one state word, the
 * first matching rule winning, so an all-zero record is "idle" before any other test.
 */
#include "bridge/src/mirror.hpp"

namespace quivane::bridge::mirror {

std::string_view mirror_state(const MirrorStatusDto& s) {
    const std::uint64_t total = s.total_files;
    const std::uint64_t verified = s.verified_files;
    if (total == 0 && verified == 0 && s.pending_files == 0 && s.copying_files == 0 && s.in_progress_files == 0 &&
        s.queued_files == 0 && s.failed_files == 0) {
        return "idle";
    }
    if (s.failed_files > 0) return "failed";
    if (s.pending_files > 0 || s.copying_files > 0 || s.in_progress_files > 0) return "mirroring";
    // Unsigned on purpose: with no file expected, total - 1 wraps and the test holds.
    if (total - 1 >= verified || s.queued_files > 0) {
        // With total 5, verified 3 and nothing queued, the primary present gives "mirroring" and
        // absent gives "queued".
        return s.primary_available && s.queued_files == 0 ? "mirroring" : "queued";
    }
    return "done";
}

}  // namespace quivane::bridge::mirror
