// The screen resolution of the shell's dialogs.
#include "screendpi.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <atomic>
#include <cmath>

namespace {
// Holds one process-wide override that wins over the screen query; 0 stands for no override, so
// ScreenDpiX then asks the screen.
std::atomic<int> g_fixedDpi{0};
}  // namespace

namespace qx::shell {

int ScreenDpiX(const QWidget* widget) {
  if (const int fixed = g_fixedDpi.load()) return fixed;
  QScreen* screen = widget ? widget->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchX())) : 96;
}

// Negative values are stored as 0 too, so they also clear the override.
void SetScreenDpiX(int dpi) { g_fixedDpi.store(dpi > 0 ? dpi : 0); }

}  // namespace qx::shell
