/*
 * Holds the list of sound names the settings offer, and the check that keeps silent choices from
 * reaching a player.
 */
#include "app/platform/sound_player.hpp"

namespace quivane::app::platform {

// The list is built once, on the first call.
const QStringList& soundNames() {
    static const QStringList names = {"None", "Glass", "Ping", "Pop",    "Blow",      "Bottle", "Frog", "Funk",
                                      "Hero", "Morse", "Purr", "Sosumi", "Submarine", "Tink",   "Basso"};
    return names;
}

void playNamedSound(SoundPlayer& player, const QString& name, bool soundsEnabled) {
    if (!soundsEnabled || name.isEmpty() || name == QLatin1String("None")) return;
    player.play(name);
}

}  // namespace quivane::app::platform
