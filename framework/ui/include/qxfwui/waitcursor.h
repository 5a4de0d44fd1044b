// TWaitCursor: the hourglass for the length of a scope, in a GUI application only (nothing in a
// process without one). A message box shows the normal cursor: pause before it, resume after.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

class TWaitCursor {
 public:
  TWaitCursor() { resume(); }
  ~TWaitCursor() { pause(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
  void pause() {
    if (m_on && gui()) QGuiApplication::restoreOverrideCursor();
    m_on = false;
  }
  void resume() {
    if (!m_on && gui()) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    m_on = true;
  }

 private:
  static bool gui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }
  bool m_on = false;
};
