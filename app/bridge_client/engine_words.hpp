// The closed lists of words the engine reports a volume's role, a safety backup's state and how a run ended with,
// read once where the bridge's JSON is read, and the role of a row of the main window. Past that edge the
// application decides by these values, never by the words.
//
// A word the engine may add later is not an error: it reads as `unrecognised`, which every caller treats as none of
// the words it knows (a volume that is no source card, a backup neither running nor failed nor done, a run that
// neither completed nor failed). The records keep each word as it came beside its value (`EngineWord`), so what is
// shown, stored or sent again is the engine's own word, a new one included.
#pragma once

#include <string>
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
enum class BackupState { idle, backingUp, queued, done, failed, unrecognised };
BackupState backupStateFromWord(std::string_view word);
std::string_view backupStateWord(BackupState state);

// How a run ended, as its "finished" event says.
enum class RunStatus { running, completed, completedWithWarnings, failed, cancelled, unrecognised };
RunStatus runStatusFromWord(std::string_view word);
std::string_view runStatusWord(RunStatus status);

// A word of one of the lists above as the engine sent it, with the value the application decides by. Made from a
// value, it holds that value's word. Compares with a value by the value alone; two of them compare by both.
template <class Value>
struct EngineWord {
    Value value = Value::unrecognised;
    std::string word = std::string(engineWordOf(Value::unrecognised));

    EngineWord() = default;
    EngineWord(Value v) : value(v), word(engineWordOf(v)) {}  // NOLINT: a value stands for its own word
    static EngineWord fromWord(std::string_view text) {
        EngineWord read;
        read.value = engineValueOf(text, Value::unrecognised);
        read.word = std::string(text);
        return read;
    }
    operator Value() const { return value; }  // NOLINT: decisions read the value

    bool operator==(const EngineWord&) const = default;
    friend bool operator==(const EngineWord& read, Value v) { return read.value == v; }
};

// The word of each value, and the value of each word (`unrecognised` for one the list does not hold), for
// `EngineWord`.
std::string_view engineWordOf(VolumeRole role);
std::string_view engineWordOf(BackupState state);
std::string_view engineWordOf(RunStatus status);
VolumeRole engineValueOf(std::string_view word, VolumeRole);
BackupState engineValueOf(std::string_view word, BackupState);
RunStatus engineValueOf(std::string_view word, RunStatus);

using VolumeRoleWord = EngineWord<VolumeRole>;
using BackupStateWord = EngineWord<BackupState>;
using RunStatusWord = EngineWord<RunStatus>;

}  // namespace quivane::app
