/*
 * Translates between the engine's status words and the application's enums through fixed tables of
 * value and word pairs. Both directions search a table linearly, so a word and a value map to each
 * other only when they share a row; a word in no row gives the enum's unrecognised value, and a
 * value in no row gives the word "unrecognised". Row roles are only turned into words. The
 * engineWordOf and engineValueOf overloads give the same lookups chosen by type, the unused second
 * argument of engineValueOf only selecting the overload.
 */
#include "app/bridge_client/engine_words.hpp"

#include <array>
#include <utility>

namespace quivane::app {

namespace {

// Exact, case-sensitive comparison: "Failed" or " failed" fall through to the unrecognised value.
template <class Value, std::size_t N>
Value fromWord(const std::array<std::pair<Value, std::string_view>, N>& words, std::string_view word,
               Value unrecognised) {
    for (const auto& [value, known] : words) {
        if (known == word) return value;
    }
    return unrecognised;
}

// Reached for any value without a row, such as the unrecognised enumerators; read back,
// "unrecognised" matches no row and gives the unrecognised value again.
template <class Value, std::size_t N>
std::string_view toWord(const std::array<std::pair<Value, std::string_view>, N>& words, Value value) {
    for (const auto& [known, word] : words) {
        if (known == value) return word;
    }
    return "unrecognised";
}

constexpr std::array<std::pair<VolumeRole, std::string_view>, 4> kVolumeRoles{{
    {VolumeRole::sourceCard, "source_card"},
    {VolumeRole::destinationCandidate, "destination_candidate"},
    {VolumeRole::assignedDestination, "assigned_destination"},
    {VolumeRole::ignored, "ignored"},
}};

constexpr std::array<std::pair<RowRole, std::string_view>, 3> kRowRoles{{
    {RowRole::sourceCard, "source_card"},
    {RowRole::folderSource, "folder_source"},
    {RowRole::verifyDestination, "verify_destination"},
}};

// The engine's word for backingUp is "mirroring", not the enumerator's name; a reply saying
// "backing_up" would read as unrecognised.
constexpr std::array<std::pair<BackupState, std::string_view>, 5> kBackupStates{{
    {BackupState::idle, "idle"},
    {BackupState::backingUp, "mirroring"},
    {BackupState::queued, "queued"},
    {BackupState::done, "done"},
    {BackupState::failed, "failed"},
}};

constexpr std::array<std::pair<RunStatus, std::string_view>, 5> kRunStatuses{{
    {RunStatus::running, "running"},
    {RunStatus::completed, "completed"},
    {RunStatus::completedWithWarnings, "completed_with_warnings"},
    {RunStatus::failed, "failed"},
    {RunStatus::cancelled, "cancelled"},
}};

}  // namespace

VolumeRole volumeRoleFromWord(std::string_view word) { return fromWord(kVolumeRoles, word, VolumeRole::unrecognised); }
std::string_view volumeRoleWord(VolumeRole role) { return toWord(kVolumeRoles, role); }

std::string_view rowRoleWord(RowRole role) { return toWord(kRowRoles, role); }

BackupState backupStateFromWord(std::string_view word) {
    return fromWord(kBackupStates, word, BackupState::unrecognised);
}
std::string_view backupStateWord(BackupState state) { return toWord(kBackupStates, state); }

RunStatus runStatusFromWord(std::string_view word) { return fromWord(kRunStatuses, word, RunStatus::unrecognised); }
std::string_view runStatusWord(RunStatus status) { return toWord(kRunStatuses, status); }

std::string_view engineWordOf(VolumeRole role) { return volumeRoleWord(role); }
std::string_view engineWordOf(BackupState state) { return backupStateWord(state); }
std::string_view engineWordOf(RunStatus status) { return runStatusWord(status); }
VolumeRole engineValueOf(std::string_view word, VolumeRole) { return volumeRoleFromWord(word); }
BackupState engineValueOf(std::string_view word, BackupState) { return backupStateFromWord(word); }
RunStatus engineValueOf(std::string_view word, RunStatus) { return runStatusFromWord(word); }

}  // namespace quivane::app
