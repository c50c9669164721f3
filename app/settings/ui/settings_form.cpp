#include "app/settings/ui/settings_form.hpp"

#include "app/base/fonts.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/two_line_label.hpp"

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
