// Ending the application, from "Quit Quivane" and from the relaunch that applies a new language: every session that
// runs is cancelled and given a few seconds to record its end (its run "cancelled", with the counts of what it did),
// then the event loop ends. A run that cannot end in that time stays as the engine left it; the next offload of its
// card resumes it. Whatever else has to stop before the process ends belongs in request().
#pragma once

#include <QObject>
#include <chrono>
#include <functional>

namespace quivane::app {

class CardSessionModel;

class ApplicationQuit final : public QObject {
    Q_OBJECT

public:
    // How long the sessions are given to end.
    static constexpr std::chrono::milliseconds sessionEndBound{5000};

    // `quit` ends the event loop (QCoreApplication::quit in the application). The model must outlive this object.
    ApplicationQuit(CardSessionModel& cards, std::function<void()> quit, QObject* parent = nullptr);

    // Ends the application as described above; asked again while it waits, it does nothing more.
    void request();
    bool requested() const { return requested_; }

private:
    CardSessionModel& cards_;
    std::function<void()> quit_;
    bool requested_ = false;
};

}  // namespace quivane::app
