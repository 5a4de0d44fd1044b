// Windows and window messages. A window handle is the QWidget* of the window. Messages between
// modules keep their Windows form (a number and two parameters) and travel as a
// qx::ui::WindowMessageEvent posted or sent to the target widget, so a form reacts to them like
// a window procedure (see qx::ui::MessageTarget).
//
// Threads: widgets are touched on the GUI thread only (the thread of the QApplication).
// PostMessage may be called from any thread. SendMessage called on the GUI thread delivers at
// once; from another thread it blocks until the GUI thread has handled the message, so a GUI
// thread that waits for that worker without running its event loop deadlocks, as on Windows.
#pragma once

#include <functional>

#include <QEvent>

#include "qx/types.h"

class QObject;
class QWidget;

using HWND = QWidget*;

// Message numbers of the system's code. Numbers below WM_USER are delivered like any other
// message: only WM_CLOSE and WM_QUIT have a default action (DefWindowProcW).
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;
// Registered message numbers are handed out from this range.
inline constexpr UINT kFirstRegisteredMessage = 0xC000;
inline constexpr UINT kLastRegisteredMessage = 0xFFFF;

inline constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;

// The same name (compared without case) gives the same number in the whole process, in
// 0xC000-0xFFFF. A null or empty name, or an exhausted range, gives 0. Thread-safe.
UINT RegisterWindowMessageW(LPCWSTR name);
UINT RegisterWindowMessageA(LPCSTR name);  // UTF-8

// Queues the message for the window and returns at once. FALSE for a null window, a window
// that no longer exists (it is never touched then) or when no QApplication exists.
// A window that exists but was never seen by this layer (see qx::ui::registerWindow) can be
// found from the GUI thread only; a worker thread gets FALSE for it.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Delivers the message and returns the result its receiver set (0 when nobody handled it,
// or when the window does not exist).
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Default action: WM_CLOSE closes the window (QWidget::close), WM_QUIT ends the application's
// event loop with wParam as exit code; every other message gives 0. GUI thread only.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Ends the application's event loop with the code once control returns to it. Any thread.
void PostQuitMessage(int exitCode);
// Whether the handle names an existing window (GUI thread: any widget; other threads: a
// window known to this layer).
BOOL IsWindow(HWND hwnd);

namespace qx::ui {

// The event that carries a window message. Its type is registered with Qt once per process.
class WindowMessageEvent : public QEvent {
 public:
  WindowMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam, bool sent = false);

  static QEvent::Type eventType();
  // The event as a window message, or null for any other event.
  static WindowMessageEvent* cast(QEvent* e);

  UINT message() const noexcept { return msg_; }
  WPARAM wParam() const noexcept { return wParam_; }
  LPARAM lParam() const noexcept { return lParam_; }
  // Sent messages hand the result back to the sender; posted ones drop it.
  bool isSent() const noexcept { return sent_; }
  LRESULT result() const noexcept { return result_; }
  void setResult(LRESULT r) noexcept { result_ = r; }

 private:
  UINT msg_;
  WPARAM wParam_;
  LPARAM lParam_;
  bool sent_;
  LRESULT result_ = 0;
};

// The window procedure of a form: construct it with the form's widget and override
// onWindowMessage. Usually mixed into the form itself:
//   class MyForm : public QWidget, public qx::ui::MessageTarget {
//     MyForm() : MessageTarget(this) {}
//     LRESULT onWindowMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override;
//   };
// It may also be a separate object attached to any widget; it detaches when either dies.
// The target makes the window known to worker threads (registerWindow).
class MessageTarget {
 public:
  explicit MessageTarget(QWidget* window);
  virtual ~MessageTarget();
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  HWND windowHandle() const noexcept { return window_; }

  // Called on the GUI thread for every window message of the window, posted or sent.
  // `handled` starts true; leave it false to get the default action (DefWindowProcW), whose
  // result is then the message's result. The base implementation handles nothing.
  virtual LRESULT onWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);

 private:
  class Filter;
  friend class Filter;
  HWND window_;
  QObject* filter_;  // owned by the window (its child); cleared when it dies
};

// Makes a widget known as a window to worker threads, until it is destroyed. Windows that get
// a message from the GUI thread or have a MessageTarget are known already. GUI thread only.
void registerWindow(HWND hwnd);

// Whether the calling thread is the thread of the QApplication (false without one).
bool isGuiThread();

// Handles the pending events of the calling thread (normally the GUI thread), for at most about
// maxMilliseconds: events that keep arriving do not hold the caller longer. 0 handles what is
// pending now, once. Without an application it does nothing.
void processEvents(int maxMilliseconds);

// Moves a top-level window to the middle of its screen's available area ("centred on the
// desktop"); a window placement without a window manager would leave it at the top left.
void centreOnScreen(QWidget* window);

// Runs fn on the GUI thread once control returns to its event loop; safe from any thread.
// False (and fn dropped) when fn is empty or no application exists. A worker hands its
// results to the user interface this way and never touches a widget itself.
bool postToGui(std::function<void()> fn);

}  // namespace qx::ui
