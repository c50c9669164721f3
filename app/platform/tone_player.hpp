// The Linux sound player: each name of the settings' list is a short tone of our own making, generated once as a
// WAV file in a private temporary folder and played with QSoundEffect. The folder is made when the first tone is
// written and removed with the player, so a run that plays nothing leaves nothing in the temporary folder.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTemporaryDir>
#include <memory>

#include "app/platform/sound_player.hpp"

class QSoundEffect;

namespace quivane::app::platform {

// The tone for `name` as a complete WAV file (PCM, 16-bit, mono, 44.1 kHz, under one second); empty for "None" and
// for names not in the list. Each name has its own tone; the same name always gives the same bytes.
QByteArray toneWav(const QString& name);

class TonePlayer final : public QObject, public SoundPlayer {
    Q_OBJECT
public:
    // The tone folder is made in `tempRoot`, the user's temporary folder when empty.
    explicit TonePlayer(QObject* parent = nullptr, QString tempRoot = {});
    ~TonePlayer() override;

    // Silence when there is no audio output, the tone cannot be written, or the name is not a tone.
    void play(const QString& name) override;

    // The WAV file written for `name` so far; "" before its first play or when it has no tone.
    QString toneFile(const QString& name) const;
    // The folder the tones are written to; "" until the first tone is written.
    QString toneFolder() const;

private:
    // Writes the tone's WAV file once; its path, or "" when it cannot be written.
    QString writeTone(const QString& name);
    QSoundEffect* effectFor(const QString& name, const QString& path);

    QString tempRoot_;
    std::unique_ptr<QTemporaryDir> folder_;
    QHash<QString, QSoundEffect*> effects_;
    QHash<QString, QString> files_;
};

}  // namespace quivane::app::platform
