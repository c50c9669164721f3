// The closed lists of words the engine reports a volume's role, a safety backup's state and how a run ended with,
// read once where the bridge's JSON is read, and the role of a row of the main window. Past that edge the
// application compares these values, never the words.
//
// A word the engine may add later is not an error: it reads as `unrecognised`, which every caller treats as none of
// the words it knows (a volume that is no source card, a backup neither running nor failed nor done, a run that
// neither completed nor failed). Written back, each value is the word it was read from; `unrecognised` writes
// "unrecognised".
#pragma once

#include <string_view>

namespace quivane::app {

// How the engine classifies a mounted volume.
enum class VolumeRole { sourceCard, destinationCandidate, assignedDestination, ignored, unrecognised };
VolumeRole volumeRoleFromWord(std::string_view word);
std::string_view volumeRoleWord(VolumeRole role);

// A row of the main window: an inserted card, an added folder, or a past run's destination verified again.
enum class RowRole { sourceCard, folderSource, verifyDestination };
std::string_view rowRoleWord(RowRole role);

// A safety backup's state as the engine last reported it.
enum class MirrorState { idle, mirroring, queued, done, failed, unrecognised };
MirrorState mirrorStateFromWord(std::string_view word);
std::string_view mirrorStateWord(MirrorState state);

// How a run ended, as its "finished" event says.
enum class RunStatus { running, completed, completedWithWarnings, failed, cancelled, unrecognised };
RunStatus runStatusFromWord(std::string_view word);
std::string_view runStatusWord(RunStatus status);

}  // namespace quivane::app
