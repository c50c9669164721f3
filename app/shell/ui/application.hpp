// The windowed run of the application, after the command-line modes that end before any window exists.
#pragma once

namespace quivane::app {

namespace platform {
class DefaultsStore;
}

// Creates the application object and, unless another instance is running (then it asks that one to show its
// window and returns 0), the dark main window; runs the event loop and returns its exit status. `defaults` is the
// user's settings store, its launch hooks already run; it must outlive the call.
int runWindowedApplication(int& argc, char** argv, platform::DefaultsStore& defaults);

}  // namespace quivane::app
