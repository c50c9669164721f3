// Entry point of the desktop application. The smoke branch runs before any application object exists, so it needs
// no display.
#include <iostream>
#include <string>
#include <vector>

#include "app/base/thread_handoff.hpp"
#include "app/platform/application_folders.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/platform/process_wait.hpp"
#include "app/settings/defaults_arguments.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/settings/launch_defaults.hpp"
#include "app/shell/smoke.hpp"
#include "app/shell/ui/application.hpp"

int main(int argc, char** argv) {
    using namespace quivane::app;
    const std::vector<std::string> arguments(argv, argv + argc);
    // A relaunch waits for the process that started it to end first: that one may still be writing the settings
    // file, so nothing here opens it, nor anything else, before it is gone.
    if (const auto pid = platform::waitForExitArgument(arguments)) platform::waitForProcessExit(*pid);

    // The settings come next: the registered default and the one-time legacy copy, before any other mode.
    platform::LinuxDefaultsStore defaults(platform::applicationConfigFolder(),
                                          settings::parseDefaultsArguments(settings::argumentsFromArgv(argc, argv)));
    settings::runLaunchDefaultsHooks(defaults, settings::currentBuildInfo());

    if (const auto count = quivane::app::smokeCountArgument(arguments)) {
        return quivane::app::runBridgeSmoke(*count, settings::bridgeVolumesRoot(defaults), std::cout);
    }
    const int status = quivane::app::runWindowedApplication(argc, argv, defaults);
    // The application object waited for the pool's work as it went; the statics that work read go after this.
    handoffPoolWorkWaitedFor();
    return status;
}
