// The application's icons: monochrome SVGs of our own in Qt resources (":/symbols/<name>.svg"), named after the
// symbols the views ask for ("checkmark.shield.fill", "eject.fill", ...) and tinted when drawn.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quivane::app {

bool hasSymbol(const QString& name);
// The symbol drawn into a square of `pixelSize` logical pixels in the tint (its alpha included); a null pixmap for
// an unknown name.
QPixmap symbolPixmap(const QString& name, int pixelSize, const QColor& tint, qreal devicePixelRatio = 1.0);
// An icon of the symbol in the tint, drawn at whatever size it is asked for.
QIcon symbolIcon(const QString& name, const QColor& tint);

}  // namespace quivane::app
