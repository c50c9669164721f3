// Builds the main window when launching has finished, brings the same window back when it was closed, and owns
// the objects the windows share.
#pragma once

#include <QObject>
#include <QPointer>

namespace quivane::app {

class CardSessionModelPort;
class MainContentController;
class MainWindow;
class MainContentView;
class Updater;

class AppDelegate final : public QObject {
  Q_OBJECT

public:
  // The updater, and the card model when one is given, must outlive the delegate. Without a model the content
  // shows no rows.
  explicit AppDelegate(Updater& updater, CardSessionModelPort* model = nullptr, QObject* parent = nullptr);
  ~AppDelegate() override;

  // Creates the window (980 × 64 of content, at least 860 wide, centred, titled "Quivane") and shows it.
  void applicationDidFinishLaunching();
  // Shows the main window again, restored from the minimised state, raised and active. Nothing before launch.
  void showMainWindow();
  void applicationWillTerminate();

  MainWindow* window() const { return window_; }
  MainContentView* content() const { return content_; }
  MainContentController* contentController() const { return controller_; }

private:
  Updater& updater_;
  CardSessionModelPort* model_ = nullptr;
  MainContentController* controller_ = nullptr;
  MainWindow* window_ = nullptr;  // owned; hidden, never deleted, when closed
  MainContentView* content_ = nullptr;
};

}  // namespace quivane::app
