// What the card session model is given (its services) and the small values its operations hand back.
#pragma once

#include <QString>
#include <compare>
#include <cstdint>
#include <string>
#include <variant>

#include "app/bridge_client/bridge_client.hpp"
#include "app/bridge_client/requests.hpp"
#include "app/card_session/card_row.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/platform/folder_chooser.hpp"
#include "app/platform/notification_service.hpp"
#include "app/platform/sound_player.hpp"
#include "app/platform/unmount_watcher.hpp"
#include "app/platform/volume_facts.hpp"

namespace quivane::app {

class ProjectSelectionModel;

// A card that was already started automatically.
struct AutoStartRecognitionKey {
    std::string rowID;
    std::string mountPath;
    std::string cardID;
    std::string identityMethod;

    auto operator<=>(const AutoStartRecognitionKey&) const = default;
};

// The three counts of a removal: rows gone (no running session); rows interrupted (session running, card not yet
// safe to remove); rows finished (session running, card already safe to remove).
struct RowRemovalOutcome {
    std::int64_t removed = 0;
    std::int64_t interrupted = 0;
    std::int64_t finished = 0;

    bool operator==(const RowRemovalOutcome&) const = default;
};

// What building a start request gives: the request, or the question to ask first.
using StartRequestBuildResult = std::variant<StartIngestRequest, BackupUnavailablePrompt>;

// What the model is given. The pointers must outlive the model; `projectSelection` and `unmountWatcher` may be null.
struct CardSessionServices {
    // Opens a bridge client: once for the model's long-lived client (bootstrap), and for each short-lived piece of
    // work. Its clients use a 500 ms device-watch poll and the configured volumes root.
    BridgeClientFactory bridgeFactory;
    platform::DefaultsStore* defaults = nullptr;
    ProjectSelectionModel* projectSelection = nullptr;
    platform::UnmountWatcher* unmountWatcher = nullptr;
    const platform::VolumeFacts* volumeFacts = nullptr;  // the name of the volume holding a path
    platform::Clock* clock = nullptr;
    platform::FolderChooser* folderChooser = nullptr;  // destinations and folder sources; null: every choice cancels
    platform::SoundPlayer* soundPlayer = nullptr;      // completion sounds; null: silence
    platform::NotificationService* notifications = nullptr;        // completion notifications; null: none
    const platform::ApplicationFocus* applicationFocus = nullptr;  // null: counts as frontmost (nothing posted)
};

// The row text of a destination whose drive went away.
QString destinationUnavailableText();

// How the bridge's start-up ended, as the status bar reads it: not over yet, up, or failed with the reason the
// client gave. A failed start stays failed until a later start comes up.
struct BridgeStartup {
    enum class State { pending, ready, failed };
    State state = State::pending;
    QString failureMessage;  // only when failed

    bool operator==(const BridgeStartup&) const = default;
};

}  // namespace quivane::app
