// Starting this application again once the running one has ended, so a change that takes effect at start (the
// interface language) applies.
//
// Linux: DetachedRelauncher below starts the application's own executable as a detached process; the arguments
// begin with "--wait-for-exit <pid>", which makes the new process wait for this one to end (process_wait.hpp).
// Test double: FakeRelauncher (tests/app/support/fake_relauncher.hpp), which records the arguments.
#pragma once

#include <QStringList>

namespace quivane::app::platform {

class Relauncher {
public:
    virtual ~Relauncher() = default;
    // Starts the application with `arguments`, detached from this process. False when it could not be started.
    virtual bool startDetached(const QStringList& arguments) = 0;
};

// Starts QCoreApplication::applicationFilePath(): the executable this process runs, never a name looked up in PATH
// or taken from argv[0].
class DetachedRelauncher final : public Relauncher {
public:
    bool startDetached(const QStringList& arguments) override;
};

}  // namespace quivane::app::platform
