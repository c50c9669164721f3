// The safety-backup status of a card: the catalog project of its primary destination, the engine's counts of the
// card's files on the backup, and one state word condensed from them.
#pragma once

#include <string_view>

#include "bridge/src/dto/replies.hpp"

namespace quivane::bridge::mirror {

// The state word of the counts and flags already in `status`, first rule that applies: nothing at all "idle";
// any failure "failed"; pending, copying or in progress "mirroring"; not all verified (or none expected) or some
// queued: "mirroring" while the primary copies are there and nothing is queued, else "queued"; otherwise "done".
std::string_view mirror_state(const MirrorStatusDto& status);

}  // namespace quivane::bridge::mirror
