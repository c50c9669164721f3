/*
 * Turns a camera's model and serial into the texts shown for them. The model loses a leading maker
 * name, and the serial loses a leading copy of the trimmed model. The subtitle joins whichever
 * parts remain with a middle dot. The std::string entry point converts to QString and back, so the
 * QString helpers do the work.
 */
#include "app/base/camera_attribution.hpp"

namespace quivane::app {

namespace {

std::optional<QString> toQString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

}  // namespace

std::optional<std::string> formattedCameraAttributionSubtitle(const std::optional<std::string>& model,
                                                              const std::optional<std::string>& serial) {
    // The serial is compared with the raw model, not the shortened one: model "Canon EOS R5" and
    // serial "Canon EOS R5 123" give the serial "123".
    const std::optional<QString> shownModel = displayCameraAttributionModel(toQString(model));
    const std::optional<QString> shownSerial = displayCameraAttributionSerial(toQString(model), toQString(serial));
    if (shownModel && shownSerial) return (*shownModel + QStringLiteral(" \u00B7 ") + *shownSerial).toStdString();
    if (shownModel) return shownModel->toStdString();
    if (shownSerial) return shownSerial->toStdString();
    return std::nullopt;
}

std::optional<QString> displayCameraAttributionModel(const std::optional<QString>& model) {
    if (!model) return std::nullopt;
    const QString trimmed = model->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // A maker matches only when a space follows it, so "OM 1" loses "OM" but "OMD" is kept; the
    // first listed maker that matches wins.
    for (const char* maker : {"Canon", "Nikon", "Panasonic", "FUJIFILM", "OLYMPUS", "OM", "Leica"}) {
        const QString prefix = QString::fromLatin1(maker) + u' ';
        if (trimmed.startsWith(prefix)) return trimmed.mid(prefix.size()).trimmed();
    }
    return trimmed;
}

std::optional<QString> displayCameraAttributionSerial(const std::optional<QString>& model,
                                                      const std::optional<QString>& serial) {
    if (!serial) return std::nullopt;
    const QString trimmedSerial = serial->trimmed();
    if (trimmedSerial.isEmpty()) return std::nullopt;
    const QString trimmedModel = model ? model->trimmed() : QString();
    if (trimmedModel.isEmpty()) return trimmedSerial;
    const QString prefix = trimmedModel + u' ';
    if (trimmedSerial.startsWith(prefix)) return trimmedSerial.mid(prefix.size()).trimmed();
    return trimmedSerial;
}

}  // namespace quivane::app
