// Short sounds the application plays when a run ends and when the user previews a sound in the settings. Sounds are
// known by name, one of `soundNames()`; "None" means silence.
//
// Linux: TonePlayer (tone_player.hpp) plays tones the application generates itself. Test double: FakeSoundPlayer
// (tests/app/support/fake_sound_player.hpp), which records the names it was asked to play.
#pragma once

#include <QString>
#include <QStringList>

namespace quivane::app::platform {

// The sound names the settings offer, in the order they are listed.
const QStringList& soundNames();

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts playing the sound called `name` and returns at once. An unknown name, "None", or no audio output means
    // silence; nothing is reported and nothing fails. Main thread.
    virtual void play(const QString& name) = 0;
};

// Plays `name` unless sounds are off or the name is "None" or empty (the player is not even asked then).
void playNamedSound(SoundPlayer& player, const QString& name, bool soundsEnabled);

}  // namespace quivane::app::platform
