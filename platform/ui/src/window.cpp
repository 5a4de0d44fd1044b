// Window messages as Qt events, the registry of message names and of windows known to worker
// threads, and the GUI-thread helpers.
#include "qx/ui/window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QScreen>
#include <QWidget>

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "qx/text.h"

namespace {

// Registered message names, keyed by their upper-cased form.
struct MessageNames {
  std::mutex mutex;  // guards names and next
  std::unordered_map<std::u16string, UINT> names;
  UINT next = kFirstRegisteredMessage;
};

MessageNames& messageNames() {
  static MessageNames* names = new MessageNames;  // lives to the end of the process
  return *names;
}

// Windows that worker threads may address. A worker cannot ask Qt whether a pointer is still a
// widget, so the GUI thread records every window it hands out a message for and drops it when
// the widget is destroyed. A worker posts while holding the lock, so a widget can not finish
// dying between the check and the post: its destroyed() handler waits for the lock, and Qt
// removes the events posted to a widget after that handler.
struct WindowRegistry {
  std::mutex mutex;  // guards live
  std::unordered_set<const QWidget*> live;
};

WindowRegistry& windowRegistry() {
  static WindowRegistry* registry = new WindowRegistry;  // lives to the end of the process
  return *registry;
}

bool isRegistered(const QWidget* w) {
  auto& r = windowRegistry();
  std::lock_guard lock(r.mutex);
  return r.live.count(w) != 0;
}

// On the GUI thread: whether the handle is an existing widget, registering it if so. The
// pointer is only compared, never followed, until it is known to be a widget.
bool ensureKnownOnGuiThread(HWND hwnd) {
  if (!hwnd) return false;
  if (isRegistered(hwnd)) return true;
  if (!QApplication::allWidgets().contains(hwnd)) return false;
  qx::ui::registerWindow(hwnd);
  return true;
}

LRESULT deliverSent(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  qx::ui::WindowMessageEvent ev(msg, wParam, lParam, true);
  QCoreApplication::sendEvent(hwnd, &ev);
  return ev.result();
}

UINT registerName(std::u16string_view name) {
  if (name.empty()) return 0;
  auto& n = messageNames();
  std::u16string key = qx::toUpper(name);
  std::lock_guard lock(n.mutex);
  if (auto it = n.names.find(key); it != n.names.end()) return it->second;
  if (n.next > kLastRegisteredMessage) return 0;
  UINT id = n.next++;
  n.names.emplace(std::move(key), id);
  return id;
}

}  // namespace

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name) return 0;
  return registerName(std::u16string_view(name, qx::strlen16(name)));
}

UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name) return 0;
  return registerName(qx::toUtf16(name));
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd || !QCoreApplication::instance()) return FALSE;
  if (qx::ui::isGuiThread()) {
    if (!ensureKnownOnGuiThread(hwnd)) return FALSE;
    QCoreApplication::postEvent(hwnd, new qx::ui::WindowMessageEvent(msg, wParam, lParam));
    return TRUE;
  }
  auto& r = windowRegistry();
  std::lock_guard lock(r.mutex);
  if (!r.live.count(hwnd)) return FALSE;
  QCoreApplication::postEvent(hwnd, new qx::ui::WindowMessageEvent(msg, wParam, lParam));
  return TRUE;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(hwnd, msg, wParam, lParam);
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!hwnd || !app) return 0;
  if (qx::ui::isGuiThread()) {
    if (!ensureKnownOnGuiThread(hwnd)) return 0;
    return deliverSent(hwnd, msg, wParam, lParam);
  }
  if (!isRegistered(hwnd)) return 0;
  // The window may die before the GUI thread gets to the call: it is checked again there. If
  // the application goes away first, Qt releases the waiting caller and the result stays 0.
  LRESULT result = 0;
  QMetaObject::invokeMethod(
      app,
      [&] {
        if (ensureKnownOnGuiThread(hwnd)) result = deliverSent(hwnd, msg, wParam, lParam);
      },
      Qt::BlockingQueuedConnection);
  return result;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(hwnd, msg, wParam, lParam);
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_CLOSE:
      if (hwnd) hwnd->close();
      return 0;
    case WM_QUIT:
      PostQuitMessage(static_cast<int>(wParam));
      return 0;
    default:
      return 0;
  }
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  qx::ui::postToGui([exitCode] { QCoreApplication::exit(exitCode); });
}

BOOL IsWindow(HWND hwnd) {
  if (!hwnd || !QCoreApplication::instance()) return FALSE;
  if (qx::ui::isGuiThread()) return QApplication::allWidgets().contains(hwnd) ? TRUE : FALSE;
  return isRegistered(hwnd) ? TRUE : FALSE;
}

namespace qx::ui {

WindowMessageEvent::WindowMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam, bool sent)
    : QEvent(eventType()), msg_(msg), wParam_(wParam), lParam_(lParam), sent_(sent) {}

QEvent::Type WindowMessageEvent::eventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

WindowMessageEvent* WindowMessageEvent::cast(QEvent* e) {
  return e && e->type() == eventType() ? static_cast<WindowMessageEvent*>(e) : nullptr;
}

// Sits on the window as an event filter and turns its window messages into calls of the
// target's onWindowMessage. A child of the window, so it dies with it.
class MessageTarget::Filter : public QObject {
 public:
  Filter(QWidget* window, MessageTarget* target) : QObject(window), target_(target) {}

  void detach() noexcept { target_ = nullptr; }

  bool eventFilter(QObject* watched, QEvent* e) override {
    WindowMessageEvent* m = WindowMessageEvent::cast(e);
    if (!m || !target_ || watched != target_->window_) return false;
    // A handler ends its window with close() or deleteLater(), never by deleting it here.
    HWND window = target_->window_;
    bool handled = true;
    LRESULT r = target_->onWindowMessage(m->message(), m->wParam(), m->lParam(), handled);
    if (!handled) r = DefWindowProcW(window, m->message(), m->wParam(), m->lParam());
    m->setResult(r);
    return true;
  }

 private:
  MessageTarget* target_;
};

MessageTarget::MessageTarget(QWidget* window) : window_(window), filter_(nullptr) {
  if (!window_) return;
  auto* f = new Filter(window_, this);
  window_->installEventFilter(f);
  filter_ = f;
  registerWindow(window_);
  // When the window dies first, its child filter goes with it: forget both.
  QObject::connect(f, &QObject::destroyed, [this] {
    filter_ = nullptr;
    window_ = nullptr;
  });
}

MessageTarget::~MessageTarget() {
  if (filter_) {
    auto* f = static_cast<Filter*>(filter_);
    f->detach();
    // Disconnect first: deleting the filter must not call back into this half-destroyed object.
    QObject::disconnect(f, &QObject::destroyed, nullptr, nullptr);
    delete f;
  }
}

LRESULT MessageTarget::onWindowMessage(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

void registerWindow(HWND hwnd) {
  if (!hwnd) return;
  auto& r = windowRegistry();
  {
    std::lock_guard lock(r.mutex);
    if (!r.live.insert(hwnd).second) return;
  }
  // Direct connection: runs inside the widget's destructor, on the GUI thread.
  QObject::connect(hwnd, &QObject::destroyed, [hwnd] {
    auto& reg = windowRegistry();
    std::lock_guard lock(reg.mutex);
    reg.live.erase(hwnd);
  });
}

bool isGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void processEvents(int maxMilliseconds) {
  if (!QCoreApplication::instance()) return;
  if (maxMilliseconds <= 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } else {
    QCoreApplication::processEvents(QEventLoop::AllEvents, maxMilliseconds);
  }
}

bool postToGui(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!fn || !app) return false;
  return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void centreOnScreen(QWidget* window) {
  if (!window) return;
  if (const QScreen* s = window->screen()) window->move(s->availableGeometry().center() - window->rect().center());
}

}  // namespace qx::ui
