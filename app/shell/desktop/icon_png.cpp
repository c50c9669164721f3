// Build step: renders the application's SVG icon into a square PNG for the hicolor theme's fixed sizes.
//   quivane_icon_png <icon.svg> <side in pixels> <out.png>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdlib>

int main(int argc, char** argv) {
    // No display is needed to draw into an image.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    QTextStream err(stderr);
    if (argc != 4) {
        err << "usage: quivane_icon_png ICON.svg SIDE OUT.png\n";
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    bool sideOk = false;
    const int side = QString::fromLocal8Bit(argv[2]).toInt(&sideOk);
    const QString target = QString::fromLocal8Bit(argv[3]);
    QSvgRenderer renderer(source);
    if (!renderer.isValid() || !sideOk || side <= 0) {
        err << "quivane_icon_png: cannot render " << source << " at " << argv[2] << '\n';
        return 1;
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    if (!image.save(target, "PNG")) {
        err << "quivane_icon_png: cannot write " << target << '\n';
        return 1;
    }
    return 0;
}
