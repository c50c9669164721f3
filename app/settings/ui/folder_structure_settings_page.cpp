/*
 * Builds the Folder Structure form: checkboxes for DIT mode, XML copying and shoot-date folders; a
 * format picker of presets plus a Custom entry; a custom pattern field with an error caption; and
 * an output path preview. User edits go to the model's draft setters. Every settingChanged or
 * viewStateChanged reruns refresh, which re-reads all values under signal blockers and then sets
 * visibility. The format row and preview appear only with date folders on. The custom row also
 * needs the Custom entry selected. A validation message replaces the two preview rows.
 */
#include "app/settings/ui/folder_structure_settings_page.hpp"

#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/ui/two_line_label.hpp"
#include "app/base/ui/picker_wheel_guard.hpp"
#include "app/bridge_client/date_folders.hpp"
#include "app/settings/settings_model.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quivane::app::settings {

namespace {

// Keeps plainLabel's font family and size and only makes it bold.
QLabel* headline(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

FolderStructureSettingsPage::FolderStructureSettingsPage(SettingsModel& model, QWidget* parent)
    : SettingsFormPage(parent), model_(model) {
    setObjectName(QStringLiteral("folderStructureSettingsPage"));
    QFormLayout* form = addFormSection(localizedText("Folder Structure"), QStringLiteral("folderStructureSection"));

    auto* dit = new QWidget(this);
    auto* ditColumn = new QVBoxLayout(dit);
    ditColumn->setContentsMargins(0, 0, 0, 0);
    ditColumn->setSpacing(3);
    ditMode_ = new QCheckBox(localizedText("DIT mode"), dit);
    ditMode_->setObjectName(QStringLiteral("ditMode"));
    ditColumn->addWidget(ditMode_);
    QLabel* ditCaption = captionLabel(CaptionStyle::secondary, dit, QStringLiteral("ditModeCaption"));
    ditCaption->setText(localizedText("Generate ASC MHL & full folder copy"));
    ditColumn->addWidget(ditCaption);
    form->addRow(dit);

    copyXml_ = new QCheckBox(localizedText("Copy XML files"), this);
    copyXml_->setObjectName(QStringLiteral("copyXmlFiles"));
    form->addRow(copyXml_);
    dateFolders_ = new QCheckBox(localizedText("Create shoot-date folders"), this);
    dateFolders_->setObjectName(QStringLiteral("dateFolders"));
    form->addRow(dateFolders_);

    formatRow_ = new QWidget(this);
    formatRow_->setObjectName(QStringLiteral("dateFolderFormatRow"));
    auto* formatLayout = new QHBoxLayout(formatRow_);
    formatLayout->setContentsMargins(0, 0, 0, 0);
    formatLayout->addWidget(plainLabel(localizedText("Date folder format"), formatRow_));
    format_ = new QComboBox(formatRow_);
    format_->setObjectName(QStringLiteral("dateFolderFormat"));
    guardPickerFromWheel(format_);
    // Each preset's text is both its label and its data, so findData(preset) in refresh matches
    // the model's string directly.
    for (std::string_view preset : dateFolderFormatPresets) {
        // A string_view need not be null-terminated, so its size is passed explicitly.
        const QString text = QString::fromUtf8(preset.data(), static_cast<qsizetype>(preset.size()));
        format_->addItem(text, text);
    }
    // The Custom entry shows a translated label but carries the selector string as data. Refresh
    // compares the draft preset with this same selector to decide whether the custom row shows.
    format_->addItem(
        localizedText("Custom"),
        QString::fromUtf8(dateFolderCustomSelector.data(), static_cast<qsizetype>(dateFolderCustomSelector.size())));
    formatLayout->addWidget(format_, 1);
    form->addRow(formatRow_);

    customRow_ = new QWidget(this);
    customRow_->setObjectName(QStringLiteral("customFormatRow"));
    auto* customColumn = new QVBoxLayout(customRow_);
    customColumn->setContentsMargins(0, 0, 0, 0);
    customColumn->setSpacing(3);
    auto* customLine = new QHBoxLayout;
    customLine->addWidget(plainLabel(localizedText("Custom format"), customRow_));
    custom_ = new QLineEdit(customRow_);
    custom_->setObjectName(QStringLiteral("customFormat"));
    // The pattern field uses the system fixed-pitch font, passed through sizedLike with the
    // field's current font.
    custom_->setFont(sizedLike(QFontDatabase::systemFont(QFontDatabase::FixedFont), custom_->font()));
    customLine->addWidget(custom_, 1);
    customColumn->addLayout(customLine);
    customMessage_ = captionLabel(CaptionStyle::error, customRow_, QStringLiteral("customFormatMessage"));
    customColumn->addWidget(customMessage_);
    form->addRow(customRow_);

    preview_ = new QWidget(this);
    preview_->setObjectName(QStringLiteral("outputPathPreview"));
    auto* previewColumn = new QVBoxLayout(preview_);
    previewColumn->setContentsMargins(0, 4, 0, 0);
    previewColumn->setSpacing(8);
    previewColumn->addWidget(headline(localizedText("Output path preview"), preview_));
    previewMessage_ = captionLabel(CaptionStyle::error, preview_, QStringLiteral("previewMessage"));
    previewColumn->addWidget(previewMessage_);
    // A separate container holds the two preview rows, so a validation message can hide both at
    // once while the headline stays visible.
    previewRows_ = new QWidget(preview_);
    auto* rowsColumn = new QVBoxLayout(previewRows_);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(8);
    // previewRow assigns primary_ and backup_ through its reference parameter. They must be set
    // before refresh writes to them.
    rowsColumn->addWidget(previewRow(localizedText("Primary copy"), QStringLiteral("primaryPreview"), primary_));
    rowsColumn->addWidget(previewRow(localizedText("Safety backup"), QStringLiteral("backupPreview"), backup_));
    previewColumn->addWidget(previewRows_);
    form->addRow(preview_);

    connect(ditMode_, &QCheckBox::toggled, &model_, &SettingsModel::setAscMhlDitModeEnabled);
    connect(copyXml_, &QCheckBox::toggled, &model_, &SettingsModel::setCopyCameraSidecarFiles);
    connect(dateFolders_, &QCheckBox::toggled, &model_, &SettingsModel::setDateFolderEnabled);
    // The activated signal carries only user picks. The data sent is either the preset text or the
    // custom selector.
    connect(format_, &QComboBox::activated, this,
            [this](int index) { model_.setDateFolderDraftFormatPreset(format_->itemData(index).toString()); });
    // textEdited, unlike textChanged, ignores the setText in refresh, so restoring the model's
    // draft is never sent back.
    connect(custom_, &QLineEdit::textEdited, &model_, &SettingsModel::setDateFolderCustomFormatDraft);
    connect(&model_, &SettingsModel::settingChanged, this, &FolderStructureSettingsPage::refresh);
    connect(&model_, &SettingsModel::viewStateChanged, this, &FolderStructureSettingsPage::refresh);
    refresh();
}

// Builds one titled preview row and returns it. The new value label is written into the caller's
// pointer through `value`. The title is also used as the row's accessible name.
QWidget* FolderStructureSettingsPage::previewRow(const QString& title, const QString& objectName,
                                                 TwoLineLabel*& value) {
    auto* row = new QWidget(this);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    // The caption's object name gets a "Title" suffix, for example "primaryPreviewTitle" beside
    // the value label "primaryPreview".
    QLabel* heading = captionLabel(CaptionStyle::secondary, row, objectName + QStringLiteral("Title"));
    heading->setText(title);
    column->addWidget(heading);
    value = twoLineCaption(CaptionStyle::secondary, row, objectName);
    value->setFont(sizedLike(QFontDatabase::systemFont(QFontDatabase::FixedFont), value->font()));
    column->addWidget(value);
    row->setAccessibleName(title);
    return row;
}

void FolderStructureSettingsPage::refresh() {
    // Sets the box without emitting toggled, so the model is not told of its own value.
    const auto check = [](QCheckBox* box, bool on) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    };
    check(ditMode_, model_.ascMhlDitModeEnabled());
    check(copyXml_, model_.copyCameraSidecarFiles());
    const bool dateFolders = model_.dateFolderEnabled();
    check(dateFolders_, dateFolders);

    const QString& preset = model_.dateFolderDraftFormatPreset();
    {
        const QSignalBlocker blocker(format_);
        // An unknown preset makes findData return -1, and setCurrentIndex(-1) leaves the picker
        // with no entry selected.
        format_->setCurrentIndex(format_->findData(preset));
    }
    // Text is rewritten only when it differs from the draft, because setText moves the cursor to
    // the end and would disrupt typing.
    if (custom_->text() != model_.dateFolderCustomFormatDraft()) {
        const QSignalBlocker blocker(custom_);
        custom_->setText(model_.dateFolderCustomFormatDraft());
    }
    // One optional message drives both error captions: under the custom field and in the preview
    // block.
    const std::optional<QString> message = model_.dateFolderDraftValidationMessage();
    customMessage_->setText(message.value_or(QString()));
    customMessage_->setVisible(message.has_value());
    previewMessage_->setText(message.value_or(QString()));
    previewMessage_->setVisible(message.has_value());
    previewRows_->setVisible(!message.has_value());
    // Preview texts are updated even while hidden, so they are current as soon as the block
    // reappears.
    primary_->setText(model_.primaryDateFolderPreview());
    backup_->setText(model_.backupDateFolderPreview());

    formatRow_->setVisible(dateFolders);
    // The custom row needs both date folders on and the draft preset equal to the custom selector.
    customRow_->setVisible(dateFolders && preset == QLatin1String(dateFolderCustomSelector));
    preview_->setVisible(dateFolders);
}

}  // namespace quivane::app::settings
