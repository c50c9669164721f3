#pragma once
// The link token, link and failure the publishing tests share: a token of the service's form, the link the
// service answers with for it, and a failure with a given code.
#include "app/publishing/publish_protocol.hpp"

#include <QString>

namespace quivane::app::testing {

inline const QString kToken = QStringLiteral("AbCdEfGhIjKlMnOpQr_-09");
inline const QString kLink = QStringLiteral("https://publish.example/r/") + kToken;

inline ProjectPublishError failed(const char* code) { return ProjectPublishError::failed(QString::fromUtf8(code)); }

}  // namespace quivane::app::testing
