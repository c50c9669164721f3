/*
 * Builds the Copy Destinations form: a bold heading over the backup summary, the safety backup
 * checkbox, a drive picker row and a rescan row with a status caption. Each widget sends user
 * actions straight to the SettingsModel. Both settingChanged and viewStateChanged rerun refresh,
 * which rewrites every widget from the model. Refresh holds signal blockers while it writes, so
 * the redraw is not sent back as a user change. All widgets must exist before the first refresh
 * call at the end of the constructor.
 */
#include "app/settings/ui/destinations_settings_page.hpp"

#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/symbols.hpp"
#include "app/base/ui/two_line_label.hpp"
#include "app/base/ui/picker_wheel_guard.hpp"
#include "app/settings/settings_model.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace quivane::app::settings {

DestinationsSettingsPage::DestinationsSettingsPage(SettingsModel& model, QWidget* parent)
    : SettingsFormPage(parent), model_(model) {
    setObjectName(QStringLiteral("destinationsSettingsPage"));
    QFormLayout* form = addFormSection(localizedText("Copy Destinations"), QStringLiteral("destinationsSection"));

    auto* heading = new QWidget(this);
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(0, 0, 0, 0);
    headingColumn->setSpacing(4);
    QLabel* title = plainLabel(localizedText("Safety backup destination"), heading);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    headingColumn->addWidget(title);
    summary_ = twoLineCaption(CaptionStyle::secondary, heading, QStringLiteral("backupSummary"));
    headingColumn->addWidget(summary_);
    form->addRow(heading);

    enabled_ = new QCheckBox(localizedText("Safety backup"), this);
    enabled_->setObjectName(QStringLiteral("backupEnabled"));
    form->addRow(enabled_);

    pickerRow_ = new QWidget(this);
    pickerRow_->setObjectName(QStringLiteral("backupDriveRow"));
    auto* pickerLayout = new QHBoxLayout(pickerRow_);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->addWidget(plainLabel(localizedText("Backup drive"), pickerRow_));
    picker_ = new QComboBox(pickerRow_);
    picker_->setObjectName(QStringLiteral("backupDrivePicker"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    guardPickerFromWheel(picker_);
    pickerLayout->addWidget(picker_, 1);
    form->addRow(pickerRow_);

    rescanRow_ = new QWidget(this);
    rescanRow_->setObjectName(QStringLiteral("rescanRow"));
    auto* rescanLayout = new QHBoxLayout(rescanRow_);
    rescanLayout->setContentsMargins(0, 0, 0, 0);
    rescan_ = new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise"), palette::primaryTextColor()),
                              localizedText("Rescan drives"), rescanRow_);
    rescan_->setObjectName(QStringLiteral("rescanDrives"));
    rescanLayout->addWidget(rescan_, 0, Qt::AlignVCenter);
    status_ = captionLabel(CaptionStyle::secondary, rescanRow_, QStringLiteral("candidateStatus"));
    status_->setWordWrap(false);
    rescanLayout->addWidget(status_, 0, Qt::AlignVCenter);
    rescanLayout->addStretch(1);
    form->addRow(rescanRow_);

    // No feedback loop arises, because refresh sets the box under a QSignalBlocker and so emits no
    // toggled.
    connect(enabled_, &QCheckBox::toggled, &model_, &SettingsModel::setBackupEnabled);
    // The activated signal fires only on a user pick, never for setCurrentIndex in refresh. Item
    // data is the mount path, and the placeholder's data is an empty string.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        model_.chooseBackupCandidateRoot(picker_->itemData(index).toString());
        // The placeholder writes nothing: the picker shows again the drive that is stored and stays in use.
        refresh();
    });
    connect(rescan_, &QPushButton::clicked, &model_, &SettingsModel::refreshDestinationCandidates);
    connect(&model_, &SettingsModel::settingChanged, this, &DestinationsSettingsPage::refresh);
    connect(&model_, &SettingsModel::viewStateChanged, this, &DestinationsSettingsPage::refresh);
    // Fills the widgets once, before any model signal has arrived.
    refresh();
}

void DestinationsSettingsPage::refresh() {
    summary_->setText(model_.backupSummary());
    const bool on = model_.backupEnabled();
    {
        const QSignalBlocker blocker(enabled_);
        enabled_->setChecked(on);
    }
    // The picker and rescan rows exist only while backup is on. The heading, summary and checkbox
    // stay visible either way.
    pickerRow_->setVisible(on);
    rescanRow_->setVisible(on);

    const std::vector<VolumeCandidate> offered = model_.destinationLikeCandidates();
    {
        const QSignalBlocker blocker(picker_);
        // The list is rebuilt on every refresh, in the order destinationLikeCandidates returns.
        // Index 0 is always the placeholder with empty data.
        picker_->clear();
        picker_->addItem(localizedText("Choose mounted volume"), QString());
        for (const VolumeCandidate& candidate : offered) {
            picker_->addItem(QString::fromStdString(candidate.volumeName), QString::fromStdString(candidate.mountPath));
        }
        // findData gives -1 when the stored root is not among the offered mount paths, for example
        // a drive that is no longer listed. The max clamps -1 to 0, so the placeholder shows
        // instead of a blank picker.
        picker_->setCurrentIndex(std::max(0, picker_->findData(model_.selectedBackupCandidateRoot())));
    }
    // With no candidates only the placeholder remains, so the picker is disabled rather than
    // offering a single useless entry.
    picker_->setEnabled(!offered.empty());
    // The rescan button is disabled for as long as the model reports that candidates are loading.
    rescan_->setEnabled(!model_.isLoadingDestinationCandidates());
    const std::optional<QString> status = model_.destinationCandidateStatus();
    status_->setText(status.value_or(QString()));
    // A missing status hides the caption. A present but empty status shows it with no text.
    status_->setVisible(status.has_value());
}

}  // namespace quivane::app::settings
