#include "app/reports/ui/report_export_sheet.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/reports/report_sheet_project_info.hpp"
#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

namespace {

constexpr std::array<const char*, 5> kInfoLabels{"Production", "Director", "Cinematographer", "DIT", "Data Manager"};

QLabel* label(const QString& text, int pointSize, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont font = interfaceFont(pointSize, QFont::DemiBold);
    l->setFont(font);
    return l;
}

QLineEdit* field(const QString& title, const QString& text, const QString& placeholder, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setAccessibleName(title);
    edit->setPlaceholderText(placeholder);
    edit->setFont(interfaceFont(13));
    return edit;
}

}  // namespace

ReportExportSheet::ReportExportSheet(const HistoryReportSheetValues& values, bool isExporting, QWidget* parent)
    : QDialog(parent), startInfo_(values.projectInfo) {
    setWindowTitle(localizedText("Export Report"));
    setFixedWidth(380);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, palette::appBackgroundColor());
    colours.setColor(QPalette::WindowText, palette::whiteAt(0.92f));
    setPalette(colours);
    setAutoFillBackground(true);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(14);
    stack->addWidget(label(localizedText("Export Report"), 16, this));

    const QString nameTitle = localizedText("Project name (optional)");
    stack->addWidget(label(nameTitle, 12, this));
    projectName_ = field(nameTitle, values.projectName, localizedText("e.g. Sunset Wedding"), this);
    stack->addWidget(projectName_);
    const QString dayTitle = localizedText("Shoot day (optional)");
    stack->addWidget(label(dayTitle, 12, this));
    shootDay_ = field(dayTitle, values.shootDay, localizedText("e.g. Day 3"), this);
    stack->addWidget(shootDay_);

    stack->addSpacing(2);
    stack->addWidget(label(localizedText("Project info"), 13, this));
    for (std::size_t i = 0; i < kInfoLabels.size(); ++i) {
        auto* item = new QVBoxLayout();
        item->setSpacing(6);
        const QString title = localizedText(kInfoLabels[i]);
        item->addWidget(label(title, 12, this));
        info_[i] = field(title, values.projectInfo.value(QString(settings::projectInfoKeys[i])), QString(), this);
        item->addWidget(info_[i]);
        stack->addLayout(item);
    }
    // A taller sheet keeps the fields together and puts the room above the buttons.
    stack->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new QPushButton(localizedText("Cancel"), this);
    cancel_->setAutoDefault(false);
    export_ = new QPushButton(localizedText("Export"), this);
    export_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(export_);
    stack->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(export_, &QPushButton::clicked, this, &QDialog::accept);
    setExporting(isExporting);
}

HistoryReportSheetValues ReportExportSheet::values() const {
    HistoryReportSheetValues values;
    values.projectName = projectName_->text();
    values.shootDay = shootDay_->text();
    // Keys the sheet started with stay; each field writes its own key, also when it was emptied. A field never
    // touched and absent at the start stays absent, so Cancel without edits compares equal to the project.
    values.projectInfo = startInfo_;
    for (std::size_t i = 0; i < info_.size(); ++i) {
        const QString key(settings::projectInfoKeys[i]);
        if (info_[i]->isModified() || startInfo_.contains(key) || !info_[i]->text().isEmpty()) {
            values.projectInfo.insert(key, info_[i]->text());
        }
    }
    return values;
}

void ReportExportSheet::setExporting(bool exporting) {
    projectName_->setEnabled(!exporting);
    shootDay_->setEnabled(!exporting);
    for (QLineEdit* edit : info_)
        edit->setEnabled(!exporting);
    cancel_->setEnabled(!exporting);
    export_->setEnabled(!exporting);
    export_->setText(exporting ? localizedText("Exporting...") : localizedText("Export"));
}

void ReportExportSheet::done(int result) {
    if (!closed_) {
        closed_ = true;
        emit closing(result == QDialog::Accepted, values());
    }
    QDialog::done(result);
}

ReportExportFlow::ReportExportFlow(ReportExportController& controller, platform::DefaultsStore& defaults,
                                   std::function<QWidget*()> parentWindow, QObject* parent)
    : QObject(parent),
      controller_(controller),
      defaults_(defaults),
      parentWindow_(parentWindow ? std::move(parentWindow) : [] { return QApplication::activeWindow(); }) {}

void ReportExportFlow::presentSheet(const HistoryReportSheetValues& values, const std::optional<QUuid>& projectID,
                                    bool isExporting, std::function<void(HistoryReportSheetValues)> onExport,
                                    std::function<void()> onCancel) {
    HistoryReportSheetValues start = values;
    if (!projectID) start.projectInfo = reportProjectInfoFromDefaults(defaults_);
    // The project as saved now, not as the caller last saw it: the sheet writes its fields back as it closes, so a
    // stale start would put an earlier name or crew back into the project.
    if (projectID && projects_ != nullptr) {
        for (const QuivaneProject& saved : projects_->projects()) {
            if (saved.id != *projectID) continue;
            start.projectName = saved.name;
            start.projectInfo = saved.projectInfo;
        }
    }
    if (sheet_) sheet_->reject();
    // The window the sheet opens over stays when the sheet goes: a failure to save is shown over it, never over the
    // closing sheet, which would take the alert with it.
    const QPointer<QWidget> over = parentWindow_();
    auto* sheet = new ReportExportSheet(start, isExporting, over);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet_ = sheet;
    connect(sheet, &ReportExportSheet::closing, this,
            [this, projectID, over, onExport = std::move(onExport), onCancel = std::move(onCancel)](
                bool exportRequested, const HistoryReportSheetValues& edited) {
                // Saved before the sheet goes, so a failure is shown over the window it came from.
                const auto failed = projects_ != nullptr
                                        ? persistReportProjectInfo(*projects_, defaults_, projectID, edited.projectInfo)
                                        : std::nullopt;
                if (failed) {
                    showAlert(localizedText("Project could not be saved"), *failed, over);
                }
                if (exportRequested) {
                    if (onExport) onExport(edited);
                } else if (onCancel) {
                    onCancel();
                }
            });
    sheet->open();
}

void ReportExportFlow::exportReport(const IngestRunRow& row, const QString& projectName, const QString& shootDay,
                                    const QMap<QString, QString>& projectInfo, HistoryReportDataLoader loader,
                                    HistoryExportDone done) {
    controller_.exportReport(row, projectName, shootDay, projectInfo, loader, std::move(done));
}

void ReportExportFlow::showAlert(const QString& title, const QString& message, QWidget* over) {
    if (alert_) alert_->close();
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, over);
    // The message may carry names typed by users or read from cards: never rich text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    for (QLabel* l : box->findChildren<QLabel*>())
        l->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    alert_ = box;
    box->open();
}

}  // namespace quivane::app
