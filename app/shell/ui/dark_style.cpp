#include "app/shell/ui/dark_style.hpp"

#include "app/base/fonts.hpp"
#include "app/base/palette.hpp"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>

namespace quivane::app {

QPalette darkPalette() {
    const QColor background = palette::appBackgroundColor();
    const QColor surface = palette::rowSurfaceColor();
    const QColor text = palette::primaryTextColor();
    const QColor dimmed = palette::whiteAt(0.3f);
    QPalette p;
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, background);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, palette::secondaryTextColor());
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::ToolTipBase, surface);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor::fromRgbF(0.25f, 0.45f, 0.85f));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, palette::secondCameraInfoColor());
    p.setColor(QPalette::Light, palette::whiteAt(0.18f));
    p.setColor(QPalette::Midlight, palette::whiteAt(0.12f));
    p.setColor(QPalette::Mid, palette::whiteAt(0.08f));
    p.setColor(QPalette::Dark, QColor::fromRgbF(0.04f, 0.045f, 0.05f));
    p.setColor(QPalette::Shadow, Qt::black);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, dimmed);
    }
    return p;
}

namespace {

// Fusion outlines a check box or radio button in its window colour darkened, which on the dark window is black on
// near-black: an unchecked box could not be seen. The indicators get a light outline; everything else is Fusion's.
class DarkFusionStyle final : public QProxyStyle {
public:
    explicit DarkFusionStyle(QStyle* fusion) : QProxyStyle(fusion) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (button == nullptr || (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        QStyleOptionButton outlined(*button);
        // Fusion draws the outline as this colour darkened by 140 %, then lightened by 10 %: a mid grey.
        outlined.palette.setColor(QPalette::Window, QColor(160, 160, 160));
        QProxyStyle::drawPrimitive(element, &outlined, painter, widget);
    }
};

}  // namespace

void applyDarkAppearance(QApplication& application) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new DarkFusionStyle(fusion));
    QApplication::setPalette(darkPalette());
    application.setFont(interfaceFont(13));
}

}  // namespace quivane::app
