// The camera a card or a run was shot with, as the card rows and the reports show it: the model without its maker's
// name, the serial without a repeated model, and the two joined on one line.
#pragma once

#include <QString>

#include <optional>
#include <string>

namespace quivane::app {

// "<model> · <serial>" from their display forms, either alone when the other is missing; nothing when both are.
std::optional<std::string> formattedCameraAttributionSubtitle(const std::optional<std::string>& model,
                                                              const std::optional<std::string>& serial);

// Camera model without a leading maker name ("Canon EOS R5" -> "EOS R5"); none when missing or blank.
std::optional<QString> displayCameraAttributionModel(const std::optional<QString>& model);
// Serial without a leading "<model> "; none when missing or blank.
std::optional<QString> displayCameraAttributionSerial(const std::optional<QString>& model,
                                                      const std::optional<QString>& serial);

}  // namespace quivane::app
