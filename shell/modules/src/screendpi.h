// The screen resolution the shell's dialogs are sized for: the horizontal logical dots per inch
// of the widget's screen. Tests set a fixed value.
#pragma once

class QWidget;

namespace qx::shell {

// The horizontal dots per inch for a widget (its screen, else the primary screen; 96 without
// any screen), or the value set by SetScreenDpiX.
int ScreenDpiX(const QWidget* widget);
// A fixed resolution for every later ScreenDpiX; 0 returns to the screen's.
void SetScreenDpiX(int dpi);

}  // namespace qx::shell
