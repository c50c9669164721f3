// The Linux sound player: each name of the settings' list is a short tone of our own making, generated once as a
// WAV file in a private temporary folder and played with QSoundEffect.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTemporaryDir>

#include "app/platform/sound_player.hpp"

class QSoundEffect;

namespace quivane::app::platform {

// The tone for `name` as a complete WAV file (PCM, 16-bit, mono, 44.1 kHz, under one second); empty for "None" and
// for names not in the list. Each name has its own tone; the same name always gives the same bytes.
QByteArray toneWav(const QString& name);

class TonePlayer final : public QObject, public SoundPlayer {
    Q_OBJECT
public:
    explicit TonePlayer(QObject* parent = nullptr);
    ~TonePlayer() override;

    // Silence when there is no audio output, the tone cannot be written, or the name is not a tone.
    void play(const QString& name) override;

    // The WAV file written for `name` so far; "" before its first play or when it has no tone.
    QString toneFile(const QString& name) const;

private:
    QSoundEffect* effectFor(const QString& name);

    QTemporaryDir folder_;
    QHash<QString, QSoundEffect*> effects_;
    QHash<QString, QString> files_;
};

}  // namespace quivane::app::platform
