/*
 * Exports one run's report or a whole project's report as a PDF. A run's export loads its data,
 * proposes a filename and asks a save chooser. It then probes the formats, draws and writes the
 * pages on a pool thread and reveals the file. A project's export assembles all runs in the
 * background, asks for a path, probes audio over first listings and draws and writes the same way.
 * The report_export helpers name files, set up the dialog, merge branding and file metadata, and
 * write through a byte-checking device, committing only when painter and writes all succeeded.
 * ReportExportServices holds outside dependencies as function objects; real() wires them.
 */
#include "app/reports/report_export_controller.hpp"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QIODevice>
#include <QPdfWriter>
#include <QPointer>
#include <QTimer>

#include "app/base/localization.hpp"
#include "app/base/thread_handoff.hpp"
#include "app/settings/application_bridge.hpp"
#include "app/platform/application_folders.hpp"
#include "app/platform/freed_memory.hpp"
#include "app/reports/report_pdf_renderer.hpp"
#include "app/reports/report_tables.hpp"
#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

namespace report_export {

namespace {

QString trimmedText(const std::optional<std::string>& text) {
    // An absent text becomes an empty string, which callers treat as "use the next fallback".
    return text ? QString::fromStdString(*text).trimmed() : QString();
}

QString isoDate(const QDateTime& moment, const QTimeZone& zone) {
    // Converted to the zone before the date is taken, so 23:30 UTC falls on the next day in a zone
    // two hours ahead.
    const QDate date = moment.toTimeZone(zone).date();
    // Zero-padded to YYYY-MM-DD: month 3 gives "03", day 7 gives "07".
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

bool droppedFromFilename(char32_t c) {
    // `c` is a whole code point; '/' and ':' are dropped as path separators.
    if (c == U'/' || c == U':') return true;
    // Line breaks: LF, VT, FF, CR, NEL, LS, PS.
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    const auto category = QChar::category(c);
    // Other_Control covers C0 and C1 controls including tab; Other_Format covers invisible format
    // characters such as zero-width joiners.
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Passes every byte on to the target and remembers whether any write fell short: the PDF writer itself does not.
class WriteCheckingDevice final : public QIODevice {
public:
    explicit WriteCheckingDevice(QIODevice& target) : target_(target) {}
    bool failed() const { return failed_; }

protected:
    // The device only writes; any read fails.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override {
        // After one short write every later write is refused, so no bytes land after a gap.
        if (failed_) return -1;
        const qint64 written = target_.write(data, length);
        // A partial write counts as a failure just like an error.
        if (written != length) {
            failed_ = true;
            return -1;
        }
        return written;
    }

private:
    QIODevice& target_;
    bool failed_ = false;
};

}  // namespace

QString safeFilenameComponent(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    // toUcs4 makes a surrogate pair one code point, so it is kept or dropped whole.
    for (const char32_t c : text.toUcs4()) {
        if (droppedFromFilename(c)) continue;
        kept += QString::fromUcs4(&c, 1);
    }
    kept = kept.trimmed();
    // "a/b: c" gives "ab c"; "  /:  " leaves nothing and gives "Card".
    return kept.isEmpty() ? QStringLiteral("Card") : kept;
}

QString defaultReportFilename(const IngestRunRow& row, const ReportData& report, const QString& projectName,
                              const QString& shootDay, const QTimeZone& zone) {
    // Camera name: the run's display name, else the row's camera name. Card name: display name,
    // then the card subfolder, then the card id untrimmed.
    QString camera = trimmedText(report.run.camDisplay);
    if (camera.isEmpty()) camera = QString::fromStdString(row.camName).trimmed();
    QString card = trimmedText(report.run.cardDisplay);
    if (card.isEmpty()) card = QString::fromStdString(row.cardSubfolder).trimmed();
    if (card.isEmpty()) card = QString::fromStdString(row.cardId);

    QStringList labels;
    // Empty labels are left out so no double spaces appear; the card is always appended, "Card"
    // when all its sources are empty.
    for (const QString& label : {projectName.trimmed(), shootDay.trimmed(), camera}) {
        if (!label.isEmpty()) labels << safeFilenameComponent(label);
    }
    labels << safeFilenameComponent(card);
    // Project "Nord", shoot day "Day 3", camera "A", card "A001" give "Quivane Report Nord Day 3 A
    // A001 YYYY-MM-DD.pdf", dated by the run's start in `zone`.
    return QStringLiteral("Quivane Report %1 %2.pdf")
        .arg(labels.join(QLatin1Char(' ')), isoDate(QDateTime::fromSecsSinceEpoch(report.run.startedAt), zone));
}

QString defaultProjectReportFilename(const QString& projectName, const QDateTime& date, const QTimeZone& zone) {
    // The project name always goes through safeFilenameComponent, so an empty name gives
    // "Quivane_Project_Report_Card_YYYY-MM-DD.pdf".
    return QStringLiteral("Quivane_Project_Report_%1_%2.pdf")
        .arg(safeFilenameComponent(projectName), isoDate(date, zone));
}

namespace {

platform::SaveChoice pdfChoice(const char* title, const QString& proposedName) {
    platform::SaveChoice choice;
    // Only the title differs between the two exports; the rest of the dialog text is shared.
    choice.title = localizedText(title);
    choice.message = localizedText("Choose where to save the report PDF.");
    choice.fileNameLabel = localizedText("Report name:");
    choice.buttonText = localizedText("Export");
    choice.proposedName = proposedName;
    choice.fileTypeName = QStringLiteral("PDF");
    choice.suffix = QStringLiteral("pdf");
    choice.canCreateFolders = true;
    return choice;
}

std::optional<QString> infoValue(const QMap<QString, QString>& projectInfo, QLatin1String key) {
    const auto found = projectInfo.constFind(QString(key));
    // A missing key gives none; a present but blank or whitespace-only value also gives none
    // through normalizedValue.
    if (found == projectInfo.constEnd()) return std::nullopt;
    return ReportProjectInfo::normalizedValue(*found);
}

}  // namespace

platform::SaveChoice reportSaveChoice(const QString& proposedName) {
    return pdfChoice("Export Quivane Report", proposedName);
}

platform::SaveChoice projectReportSaveChoice(const QString& proposedName) {
    return pdfChoice("Export Quivane Project Report", proposedName);
}

ReportProjectInfo projectReportInfo(const QMap<QString, QString>& projectInfo) {
    namespace keys = settings::keys;
    // Uses the same keys as the stored settings, read here from the project's own map instead.
    return ReportProjectInfo{infoValue(projectInfo, keys::ReportProjectInfoProduction),
                             infoValue(projectInfo, keys::ReportProjectInfoDirector),
                             infoValue(projectInfo, keys::ReportProjectInfoCinematographer),
                             infoValue(projectInfo, keys::ReportProjectInfoDIT),
                             infoValue(projectInfo, keys::ReportProjectInfoDataManager)};
}

ReportBranding singleRunBranding(const std::optional<ReportBranding>& stored,
                                 const QMap<QString, QString>& projectInfo) {
    ReportBranding branding;
    // Only company name and logo come from the stored branding; its project information is
    // replaced by the project's.
    if (stored) {
        branding.companyName = ReportBranding::normalizedCompanyName(stored->companyName);
        branding.logo = stored->logo;
    }
    branding.projectInfo = projectReportInfo(projectInfo);
    return branding;
}

std::map<std::string, ReportFileMediaMetadata> mergedFileMetadata(
    const ReportData& report, const std::optional<ReportVideoFormatSummary>& video,
    const std::optional<ReportAudioFormatSummary>& audio) {
    // File metadata without overrides first; video facts then replace the entry for their path,
    // and audio facts replace it again, so a path in both ends up with audio's entry whole.
    auto merged = ReportVideoFormatProbe::fileMetadata(report.files, {}, std::nullopt);
    if (video) {
        for (const auto& [relPath, facts] : video->fileMetadataByRelPath)
            merged.insert_or_assign(relPath, facts);
    }
    if (audio) {
        for (const auto& [relPath, facts] : audio->fileMetadataByRelPath)
            merged.insert_or_assign(relPath, facts);
    }
    return merged;
}

QString writeFailedText() { return localizedText("Could not write the PDF file."); }

std::expected<void, QString> writeReportPDF(const QString& path, const std::function<void(ReportPDFCanvas&)>& draw,
                                            const SaveFileOpener& openTarget) {
    // A failure to open the target or create the canvas is reported with the renderer's
    // context-creation text.
    const QString contextFailed = reportPDFRendererErrorText(ReportPDFRendererError::contextCreationFailed);
    std::unique_ptr<platform::AtomicFileWriter> file =
        openTarget ? openTarget(path) : std::make_unique<platform::AtomicFileWriter>(path);
    if (!file || !file->open(QIODevice::WriteOnly)) return std::unexpected(contextFailed);
    WriteCheckingDevice device(*file);
    // The wrapper must be open before QPdfWriter can write to it.
    device.open(QIODevice::WriteOnly);
    bool written = false;
    {
        QPdfWriter writer(&device);
        auto canvas = ReportPDFCanvas::open(writer);
        if (!canvas) {
            // Abandons the write, so the open target is not committed.
            file->cancelWriting();
            return std::unexpected(contextFailed);
        }
        draw(**canvas);
        // The painter ends before the file is judged: only then is the whole document on the device.
        written = (*canvas)->finish();
    }
    device.close();
    // Either a failed painter or a short write cancels the file; neither is committed.
    if (!written || device.failed()) {
        file->cancelWriting();
        return std::unexpected(writeFailedText());
    }
    // A failed commit is reported with the same text as a failed write.
    if (!file->commit()) return std::unexpected(writeFailedText());
    return {};
}

}  // namespace report_export

namespace {

template <typename T>
void whenFinished(QFuture<T> future, QObject* context, std::function<void(T)> done) {
    // Parented to `context`, and the connection's receiver is `context` too, so the handler never
    // runs after the context is destroyed.
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcher<T>::finished, context, [watcher, done = std::move(done)] {
        // deleteLater rather than delete, because this runs inside the watcher's own signal.
        watcher->deleteLater();
        done(handedOverResult(watcher->future()));
    });
    watcher->setFuture(std::move(future));
}

// An export's data (the runs' reports, the probes' results, the pages drawn) is let go once the export has ended and
// the event loop has dropped what held it; what the allocator kept of it is then given back, so the application does
// not stay hundreds of megabytes larger while idle after a big report.
HistoryExportDone returningMemoryAfter(HistoryExportDone done) {
    // The caller's `done` runs first; memory is released only afterwards.
    return [done = std::move(done)](HistoryExportOutcome outcome) {
        done(std::move(outcome));
        // Giving the pages back takes a while after a big export (a tenth of a second after a run of 10,000 files),
        // and the window would stand still meanwhile: a pool thread does it.
        QTimer::singleShot(std::chrono::milliseconds(500), QCoreApplication::instance(),
                           [] { handOverToPool([] { platform::returnFreedMemory(); }); });
    };
}

}  // namespace

ReportExportServices ReportExportServices::real(platform::SaveChooser& chooser, platform::FileReveal& reveal,
                                                platform::DefaultsStore& defaults) {
    ReportExportServices services;
    services.chooser = &chooser;
    services.reveal = &reveal;
    // `defaults` is held by reference and must outlive the services; branding is read afresh on
    // each export.
    services.storedBranding = [&defaults] {
        return ReportBrandingStore::applicationSupport().brandingForExport(defaults);
    };
    services.runFormatsProbe = [](std::shared_ptr<const ReportData> report, QObject* context,
                                  std::function<void(ReportRunFormats)> done) {
        ReportRunFormatsProbe::probe(std::move(report), context, std::move(done));
    };
    services.projectAudioProbe = [](std::vector<ReportData> reports, QObject* context,
                                    std::function<void(std::map<std::string, ReportAudioFormatSummary>)> done) {
        whenFinished(ReportAudioFormatProbe::probe(std::move(reports)), context, std::move(done));
    };
    services.assembleProject = [&defaults](std::vector<std::string> runIDs, QObject* context,
                                           std::function<void(BridgeResult<ProjectReportAssembly>)> done) {
        // Each project export gets a new client factory from the current settings and the current
        // catalog path.
        assembleProjectReportInBackground(std::move(runIDs), applicationBridgeFactory(defaults),
                                          platform::engineCatalogFile(), context, std::move(done));
    };
    services.timeZone = [] { return QTimeZone::systemTimeZone(); };
    // UTC; filenames and printed times convert it to `timeZone()`.
    services.now = [] { return QDateTime::currentDateTimeUtc(); };
    return services;
}

ReportExportController::ReportExportController(ReportExportServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

void ReportExportController::exportReport(const IngestRunRow& row, const QString& projectName, const QString& shootDay,
                                          const QMap<QString, QString>& projectInfo,
                                          const HistoryReportDataLoader& loader, HistoryExportDone done) {
    // Without a loader, `done` gets an error at once, before wrapping, so no memory return is
    // scheduled.
    if (!loader) return done(std::unexpected(localizedText("Bridge is not ready")));
    done = returningMemoryAfter(std::move(done));
    QPointer<ReportExportController> self(this);
    loader(row, [self, row, projectName, shootDay, projectInfo,
                 done = std::move(done)](BridgeResult<ReportData> loaded) mutable {
        // A destroyed controller means `done` is never called.
        if (!self) return;
        if (!loaded) return done(std::unexpected(QString::fromStdString(loaded.error().description())));
        auto& services = self->services_;
        const QString proposed =
            report_export::defaultReportFilename(row, *loaded, projectName, shootDay, services.timeZone());
        const std::optional<QString> chosen =
            services.chooser->chooseSaveFile(report_export::reportSaveChoice(proposed));
        // The chooser is modal: the controller may have gone meanwhile.
        if (!self) return;
        // A cancelled chooser reports an empty optional, which is neither an error nor a path.
        if (!chosen) return done(std::optional<QString>());
        const ReportBranding branding = report_export::singleRunBranding(
            services.storedBranding ? services.storedBranding() : std::nullopt, projectInfo);
        // The probes and the pages share the report; its formats come back on the main thread.
        auto report = std::make_shared<const ReportData>(std::move(*loaded));
        services.runFormatsProbe(report, self,
                                 [self, report, row, projectName, shootDay, branding, path = *chosen,
                                  done](ReportRunFormats formats) mutable {
                                     // The probe's callback may arrive after the controller is
                                     // destroyed; nothing is written then.
                                     if (!self) return;
                                     // The pages take the report and the probes' answers along: what the export held is
                                     // let go off the main thread once the file is written.
                                     self->writeRunReport(path, std::move(report), row, projectName, shootDay, branding,
                                                          std::move(formats.video), std::move(formats.audio), done);
                                 });
    });
}

void ReportExportController::writeRunReport(const QString& path, std::shared_ptr<const ReportData> report,
                                            const IngestRunRow& row, const QString& projectName,
                                            const QString& shootDay, const ReportBranding& branding,
                                            ReportVideoFormats video, ReportAudioFormatSummary audio,
                                            const HistoryExportDone& done) {
    // The pages of a run of many files take seconds to draw and write: a pool thread draws them on the PDF writer
    // (painting on a PDF device off the main thread is supported), and the window answers meanwhile.
    loadReportFonts();
    runOffMainThread(
        this,
        [path, report = std::move(report), row, projectName, shootDay, branding, video = std::move(video),
         audio = std::move(audio), openTarget = services_.openTarget] {
            return report_export::writeReportPDF(
                path,
                [&](ReportPDFCanvas& canvas) {
                    ReportPDFRenderer::drawSummaryPage(*report, row, projectName, shootDay, video, audio, branding,
                                                       canvas);
                    // Turns the probe's video result into the optional summary mergedFileMetadata
                    // takes; an absent one adds no video facts.
                    const auto videoSummary = video ? std::optional(*video) : std::nullopt;
                    ReportPDFRenderer::drawFilesPages(
                        *report, report_export::mergedFileMetadata(*report, videoSummary, audio), canvas);
                },
                openTarget);
        },
        [this, path, done](std::expected<void, QString> written) {
            if (!written) return done(std::unexpected(written.error()));
            // The file is revealed only after a successful write and commit, before `done` gets
            // the path.
            services_.reveal->reveal(path);
            done(std::optional<QString>(path));
        });
}

void ReportExportController::exportProjectReport(const QuivaneProject& project, HistoryExportDone done) {
    done = returningMemoryAfter(std::move(done));
    std::vector<std::string> runIDs;
    // Run ids are converted in the project's order, so the assembly keeps that order.
    for (const QString& id : project.runIds)
        runIDs.push_back(id.toStdString());
    QPointer<ReportExportController> self(this);
    // `this` serves as the context: if the controller is destroyed first, the assembly's result is
    // dropped.
    services_.assembleProject(
        std::move(runIDs), this,
        [self, project, done = std::move(done)](BridgeResult<ProjectReportAssembly> assembled) mutable {
            if (!self) return;
            // Any fatal assembly failure ends the export before the chooser opens; runs merely
            // unavailable do not.
            if (!assembled) return done(std::unexpected(QString::fromStdString(assembled.error().description())));
            auto& services = self->services_;
            const QString proposed =
                report_export::defaultProjectReportFilename(project.name, services.now(), services.timeZone());
            const auto chosen = services.chooser->chooseSaveFile(report_export::projectReportSaveChoice(proposed));
            if (!self) return;
            if (!chosen) return done(std::optional<QString>());
            // The project's report carries the company name and logo; its own information travels beside them.
            std::optional<ReportBranding> branding;
            // Project information is left empty here; drawProjectSummaryPage gets the project's
            // own separately.
            if (const auto stored = services.storedBranding ? services.storedBranding() : std::nullopt) {
                branding = ReportBranding{ReportBranding::normalizedCompanyName(stored->companyName), stored->logo, {}};
            }
            auto assembly = std::make_shared<ProjectReportAssembly>(std::move(*assembled));
            const QString path = *chosen;
            // The audio formats count each sound file of the project once, however many runs list it.
            auto firsts =
                std::make_shared<std::vector<ReportData>>(ReportPDFRenderer::projectFirstListings(assembly->reports));
            services.projectAudioProbe(
                *firsts, self,
                [self, assembly, firsts, project, branding, path,
                 done](std::map<std::string, ReportAudioFormatSummary> audio) mutable {
                    if (!self) return;
                    auto& services = self->services_;
                    // The time printed is read now, after the chooser and the probe.
                    const QDateTime generatedAt = services.now();
                    const QTimeZone zone = services.timeZone();
                    // The pages are worked out, drawn and written on a pool thread, as a run's are.
                    loadReportFonts();
                    runOffMainThread(
                        self,
                        [assembly = std::move(assembly), firsts = std::move(firsts), audio = std::move(audio), project,
                         branding, path, zone, generatedAt, openTarget = services.openTarget] {
                            // Worked out on the pool thread, since it goes through every report.
                            const auto overview = ReportPDFRenderer::projectReportOverview(assembly->reports, zone);
                            const auto audioRows = ReportAudioFormatProbe::aggregate(*firsts, audio);
                            return report_export::writeReportPDF(
                                path,
                                [&](ReportPDFCanvas& canvas) {
                                    ReportPDFRenderer::drawProjectSummaryPage(
                                        project.name, report_export::projectReportInfo(project.projectInfo), overview,
                                        assembly->unavailableRunCount, audioRows, branding, zone, generatedAt, canvas);
                                    ReportPDFRenderer::drawProjectDayPages(overview.days, zone, canvas);
                                },
                                openTarget);
                        },
                        [self, path, done](std::expected<void, QString> written) {
                            if (!written) return done(std::unexpected(written.error()));
                            // Revealed only once the PDF was written and committed.
                            self->services_.reveal->reveal(path);
                            done(std::optional<QString>(path));
                        });
                });
        });
}

}  // namespace quivane::app
