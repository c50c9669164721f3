/*
 * Draws named SVG symbols in a tint: symbolPixmap renders a resource into a square pixmap and
 * recolours it, and symbolIcon wraps a name and a tint in an icon engine that calls symbolPixmap
 * at each size it is asked for. Every entry point registers the resources first.
 */
#include "app/base/ui/symbols.hpp"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

// Resources in a static library are registered by hand, once.
static void registerSymbolResources() {
    // A function-local static runs its initialiser once, even with several threads, so
    // registration happens on first use only; Q_INIT_RESOURCE has to be called outside any
    // namespace, which is why this function sits at global scope.
    static const bool registered = [] {
        Q_INIT_RESOURCE(symbols);
        return true;
    }();
    (void)registered;
}

namespace quivane::app {

namespace {

QString resourcePath(const QString& name) { return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"); }

class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor tint) : name_(std::move(name)), tint_(tint) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor tint = tint_;
        // A disabled icon keeps its tint at 35% of its alpha.
        if (mode == QIcon::Disabled) tint.setAlphaF(tint.alphaF() * 0.35f);
        // The symbol stays square and centred: in a 24×16 rect the side is 16, drawn 4 pixels in
        // from the left and flush with the top.
        const int side = std::min(rect.width(), rect.height());
        const QPixmap pixmap = symbolPixmap(name_, side, tint, painter->device()->devicePixelRatioF());
        painter->drawPixmap(
            QRect(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side), pixmap);
    }
    // Draws through paint onto a transparent pixmap whose device ratio stays at its default of 1.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return out;
    }
    QIconEngine* clone() const override { return new SymbolIconEngine(name_, tint_); }

private:
    QString name_;
    QColor tint_;
};

}  // namespace

bool hasSymbol(const QString& name) {
    registerSymbolResources();
    return QFile::exists(resourcePath(name));
}

QPixmap symbolPixmap(const QString& name, int pixelSize, const QColor& tint, qreal devicePixelRatio) {
    registerSymbolResources();
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid() || pixelSize <= 0) return {};
    // Rendered at device pixels: 16 logical pixels at a ratio of 1.5 give 24, and never fewer than
    // 1.
    const int device = std::max(1, qRound(pixelSize * devicePixelRatio));
    QPixmap pixmap(device, device);
    pixmap.fill(Qt::transparent);
    {
        // The painter is scoped so that it has finished before the pixmap's ratio is set and the
        // pixmap is returned.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, device, device));
        // Keep the drawing's coverage, replace its colour with the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& tint) { return QIcon(new SymbolIconEngine(name, tint)); }

}  // namespace quivane::app
