// A sound player that plays nothing and records every name it was asked to play, in order.
#pragma once

#include "app/platform/sound_player.hpp"

namespace quivane::app::test {

class FakeSoundPlayer final : public platform::SoundPlayer {
public:
    void play(const QString& name) override { played.append(name); }
    QStringList played;
};

}  // namespace quivane::app::test
