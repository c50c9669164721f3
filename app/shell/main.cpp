// Entry point of the desktop application. The smoke branch runs before any application object exists, so it needs
// no display.
#include <iostream>
#include <string>
#include <vector>

#include "app/shell/smoke.hpp"
#include "app/shell/ui/application.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    if (const auto count = quivane::app::smokeCountArgument(arguments)) {
        return quivane::app::runBridgeSmoke(*count, quivane::app::volumesRootArgument(arguments), std::cout);
    }
    return quivane::app::runWindowedApplication(argc, argv);
}
