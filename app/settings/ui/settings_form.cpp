#include "app/settings/ui/settings_form.hpp"

#include "app/base/fonts.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/two_line_label.hpp"

#include <algorithm>

#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quivane::app::settings {

namespace {

constexpr int kFormMinimumWidth = 540;
constexpr int kFormPadding = 20;
// Captions are drawn at this fraction of the body text's size.
constexpr double kCaptionScale = 0.85;
// A wide window leaves the forms at this width beside the sidebar, so a row's label, picker and button stay together.
constexpr int kFormMaximumWidth = 720;

}  // namespace

SettingsFormPage::SettingsFormPage(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page keeps its minimum width and scrolls only up and down; the form takes the width it is given.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(kFormMinimumWidth);
    auto* body = new QWidget(scroll);
    body->setMaximumWidth(kFormMaximumWidth);
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(kFormPadding, kFormPadding, kFormPadding, kFormPadding);
    column_->setSpacing(16);
    column_->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    scroll->viewport()->installEventFilter(this);
    body->installEventFilter(this);
}

bool SettingsFormPage::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == scroll_->viewport() && event->type() == QEvent::Resize) ||
        (watched == column_->parentWidget() && event->type() == QEvent::LayoutRequest)) {
        fitBodyToWidth();
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsFormPage::fitBodyToWidth() {
    QWidget* body = column_->parentWidget();
    if (!column_->hasHeightForWidth()) return;
    const int width = std::min(scroll_->viewport()->width(), body->maximumWidth());
    // The height the sections take at this width (with its rows wrapped as they are laid out at it).
    body->setMinimumHeight(std::max(0, column_->totalHeightForWidth(width)));
}

QFormLayout* SettingsFormPage::addFormSection(const QString& title, const QString& objectName) {
    auto* group = new QGroupBox(title, column_->parentWidget());
    group->setObjectName(objectName);
    auto* form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Before the closing stretch.
    column_->insertWidget(column_->count() - 1, group);
    return form;
}

namespace {

void styleCaption(QWidget* label, CaptionStyle style, const QString& objectName) {
    label->setObjectName(objectName);
    label->setFont(scaledFont(label->font(), kCaptionScale));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     style == CaptionStyle::error ? palette::runStatusFailedColor() : palette::secondaryTextColor());
    label->setPalette(palette);
}

}  // namespace

QLabel* captionLabel(CaptionStyle style, QWidget* parent, const QString& objectName) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    styleCaption(label, style, objectName);
    return label;
}

TwoLineLabel* twoLineCaption(CaptionStyle style, QWidget* parent, const QString& objectName) {
    auto* label = new TwoLineLabel(parent);
    styleCaption(label, style, objectName);
    return label;
}

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& objectName) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    return label;
}

}  // namespace quivane::app::settings
