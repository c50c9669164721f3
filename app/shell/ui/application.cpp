#include "app/shell/ui/application.hpp"

#include "app/settings/application_bridge.hpp"
#include "app/card_session/card_session_model.hpp"
#include "app/history/history_data_export.hpp"
#include "app/history/history_service.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/platform/desktop_notification_service.hpp"
#include "app/platform/file_reveal.hpp"
#include "app/platform/notification_service.hpp"
#include "app/platform/relauncher.hpp"
#include "app/platform/tone_player.hpp"
#include "app/platform/ui/qt_open_file_chooser.hpp"
#include "app/settings/defaults_arguments.hpp"
#include "app/settings/settings_model.hpp"
#include "app/shell/settings_services.hpp"
#include "app/platform/unmount_watcher.hpp"
#include "app/platform/ui/qt_folder_chooser.hpp"
#include "app/platform/ui/qt_save_chooser.hpp"
#include "app/platform/volume_facts.hpp"
#include "app/platform/owner_credential.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/publishing/publish_client.hpp"
#include "app/publishing/controller_publishing.hpp"
#include "app/publishing/projects_section_model.hpp"
#include "app/publishing/publish_controller.hpp"
#include "app/publishing/ui/projects_section_prompts.hpp"
#include "app/publishing/ui/projects_settings_page.hpp"
#include "app/reports/report_export_controller.hpp"
#include "app/reports/ui/report_export_sheet.hpp"
#include "app/shell/ui/main_window_alerts.hpp"
#include "app/base/font_files.hpp"
#include "app/base/localization.hpp"
#include "app/base/qt_translations.hpp"
#include "app/base/thread_handoff.hpp"
#include "app/base/ui/readable_tool_tips.hpp"
#include "app/shell/application_quit.hpp"
#include "app/shell/card_window_history.hpp"
#include "app/shell/single_instance.hpp"
#include "app/shell/updater.hpp"
#include "app/shell/ui/app_delegate.hpp"
#include "app/shell/ui/application_identity.hpp"
#include "app/shell/ui/card_model_wiring.hpp"
#include "app/shell/ui/dark_style.hpp"

#include <QPointer>
#include <QApplication>
#include <QLocale>
#include <QTextStream>
#include <QThreadPool>

#ifndef QUIVANE_VERSION
#define QUIVANE_VERSION "0"
#endif

namespace quivane::app {

int runWindowedApplication(int& argc, char** argv, platform::DefaultsStore& defaults) {
    // As given, before the toolkit removes its own options: a language relaunch starts the program with them again.
    const QStringList launchArguments = settings::argumentsFromArgv(argc, argv).mid(1);
    QApplication application(argc, argv);
    applyApplicationIdentity();
    // Closing the main window leaves the application running; "Quit Quivane" ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::defaultSocketPath());
    switch (instance.start()) {
        case SingleInstance::Outcome::alreadyRunning:
            return 0;
        case SingleInstance::Outcome::failed:
            // Without the socket a second launch opens a second window; that is better than not starting.
            QTextStream(stderr) << "Quivane: running without the single-instance socket: " << instance.errorText()
                                << '\n';
            break;
        case SingleInstance::Outcome::primary:
            break;
    }

    setInterfaceLanguage(languageForPreferences(defaults.value(QStringLiteral("AppleLanguages")), QLocale::system()));
    const QStringList missingFonts = loadInterfaceFonts();
    if (!missingFonts.isEmpty()) {
        QTextStream(stderr)
            << "Quivane: font files not found (from fonts-inter, fonts-dejavu-core, fonts-wqy-microhei): "
            << missingFonts.join(QStringLiteral(", ")) << '\n';
    }
    // Qt's own dialogs (the folder chooser) speak the interface language too.
    installQtTranslations(application, interfaceLanguage());
    applyDarkAppearance(application);
    ReadableToolTips readableToolTips;
    application.installEventFilter(&readableToolTips);

    // A past run's data, exported from the history panel; made before the delegate so it outlives the panel.
    platform::QtSaveChooser saveChooser;
    platform::DesktopFileReveal fileReveal;
    HistoryDataExport historyDataExport(saveChooser, fileReveal, QStringLiteral(QUIVANE_VERSION));
    // What the history panel and the reports read of the catalog, over a bridge client of its own; it follows the
    // card window once that exists.
    HistoryService history(applicationBridgeFactory(defaults));
    // A past run's PDF report, with its sheet.
    ReportExportController reportExportController(ReportExportServices::real(saveChooser, fileReveal, defaults));
    ReportExportFlow reportExportFlow(reportExportController, defaults);
    // Publishing to the web service, asked from the settings window's Projects section.
    platform::FileOwnerCredential ownerCredential;
    NetworkPublishClient publishClient;
    ProjectPublishController publishController(defaults, ownerCredential, publishClient,
                                               PublishServiceAddress::application());
    ControllerPublishing publishing(publishController, PublishServiceAddress::application());
    QtProjectsSectionPrompts projectsPrompts;
    FeedUpdater updater(FeedUpdater::buildFeedUrl(), QStringLiteral(QUIVANE_VERSION));
    // The settings window's model, made before the delegate that shows its window.
    platform::TonePlayer sounds;
    platform::QtOpenFileChooser logoChooser;
    platform::DetachedRelauncher relauncher;
    settings::SettingsServices settingsServices;
    settingsServices.defaults = &defaults;
    settingsServices.soundPlayer = &sounds;
    settingsServices.logoChooser = &logoChooser;
    settingsServices.relauncher = &relauncher;
    settingsServices.logoFiles = reportLogoFiles(ReportBrandingStore::applicationSupport());
    settingsServices.listDestinationCandidates = destinationCandidateListing(applicationBridgeFactory(defaults));
    settingsServices.launchArguments = launchArguments;
    settings::SettingsModel settingsModel(std::move(settingsServices));
    AppDelegate delegate(updater, defaults, ProjectStore::applicationSupport());
    delegate.setSettingsModel(&settingsModel);
    reportExportFlow.setProjects(&delegate.projectSelectionModel());
    delegate.setHistoryExports(&historyDataExport, &reportExportFlow);
    ProjectsSectionServices projectsServices;
    projectsServices.projects = &delegate.projectSelectionModel();
    projectsServices.defaults = &defaults;
    projectsServices.snapshotForSave = [&delegate, &defaults](std::function<void(SnapshotForSaveResult)> done) {
        delegate.projectSnapshotProvider().snapshotForSave(defaults, delegate.destinationCandidatesForSave(),
                                                           std::move(done));
    };
    projectsServices.exportProjectReport = [&reportExportController](const QuivaneProject& project,
                                                                     HistoryExportDone done) {
        reportExportController.exportProjectReport(project, std::move(done));
    };
    projectsServices.publishing = &publishing;
    projectsServices.prompts = &projectsPrompts;
    projectsServices.reveal = &fileReveal;
    ProjectsSectionModel projectsSection(std::move(projectsServices));
    QObject::connect(&settingsModel, &settings::SettingsModel::appeared, &projectsSection,
                     &ProjectsSectionModel::viewAppeared);
    delegate.setProjectsSettingsPage([&projectsSection, &publishController]() -> QWidget* {
        return new ProjectsSettingsPage(projectsSection, publishLinkSheetFactory(publishController));
    });

    // The card model lives as long as the window: for the whole process.
    platform::LinuxUnmountWatcher unmountWatcher;
    platform::LinuxVolumeFacts volumeFacts;
    platform::QtFolderChooser folderChooser;
    CardSessionServices services;
    services.bridgeFactory = applicationBridgeFactory(defaults);
    services.defaults = &defaults;
    services.projectSelection = &delegate.projectSelectionModel();
    services.unmountWatcher = &unmountWatcher;
    services.volumeFacts = &volumeFacts;
    services.folderChooser = &folderChooser;
    platform::DesktopNotificationService notifications;
    platform::GuiApplicationFocus focus;
    services.soundPlayer = &sounds;
    services.notifications = &notifications;
    services.applicationFocus = &focus;
    CardSessionModel cardModel(std::move(services));
    CardModelWiring wiring(delegate, cardModel, volumeFacts);
    // The settings window's drive list leaves out the drives the rows read from.
    settingsModel.setSourcePathsProvider([m = QPointer<CardSessionModel>(&cardModel)] {
        return m ? m->currentSourcePaths() : std::vector<std::string>{};
    });
    followCardWindow(history, cardModel);
    delegate.setHistoryOperations(&history);
    // "Quit Quivane" and the relaunch for a new language both end the application here.
    ApplicationQuit quit(cardModel, &QApplication::quit);
    QObject::connect(&delegate, &AppDelegate::quitRequested, &quit, &ApplicationQuit::request);
    QObject::connect(&settingsModel, &settings::SettingsModel::quitRequested, &quit, &ApplicationQuit::request,
                     Qt::QueuedConnection);
    QObject::connect(&instance, &SingleInstance::showRequested, &delegate, [&delegate] {
        delegate.showMainWindow();
        QTextStream(stderr) << "Quivane: showed the main window for another launch\n";
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    // A report export still probing must not hold the quit (nor a relaunch) until ExifTool ends.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { stopReportProbes(); });
    delegate.openMainWindow();
    if (MainWindowAlerts* alerts = delegate.alerts()) followCardModelAlerts(*alerts, cardModel);
    const int exitCode = QApplication::exec();
    // Work still running on the global pool at quit (a bookmark made, a drive checked, a listing read) reads the
    // delegate, the models and the services made above: it ends here, before they go, not when the application
    // object (made first, so gone last) waits for it. What it hands back is queued to the application object and
    // never run; each hand-back looks at its owner first.
    QThreadPool::globalInstance()->waitForDone();
    handoffPoolWorkWaitedFor();
    return exitCode;
}

}  // namespace quivane::app
