// The program entry of the shell and its application object.
#pragma once

#include <QApplication>

namespace qx::shell {

// The application: an exception that reaches the event loop shows the exception box and ends
// the process at once with exit code -1 (255); no module is asked or destroyed.
class TShellApplication : public QApplication {
 public:
  TShellApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Runs the shell; returns its exit code.
int QxMain(int argc, char** argv);

}  // namespace qx::shell
