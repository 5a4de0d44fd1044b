// A stand-in for the object tree editor module as the status bar meets it: it finds "STATUSBAR"
// through its host object and locks it, sends the interface font event (8, points) with a null
// sender, and hands status texts posted by a worker thread to a text item on the main thread,
// once a second (the newest text of that second).
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <mutex>
#include <optional>
#include <string>

#include "hostmain.h"
#include "qx/com.h"
#include "qxmodules/qxmodules.h"

namespace qx::shell::bars_test {

class FakeTreeEditor {
 public:
  // Takes over the host object's reference.
  explicit FakeTreeEditor(UserHostMain* host, int intervalMs = 1000) : host_(host) {
    IUserModuleInteraction* h = host_;
    if (h->GetModuleInterface(u"STATUSBAR", IID_IUserStatusBar, bar_.put_void()) == S_OK && bar_) {
      bar_->QueryInterface(IID_IUserEventHandler, sink_.put_void());
      if (bar_->QueryInterface(IID_IUserModuleReferenses, lock_.put_void()) == S_OK) lock_->Lock();
    }
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start();
  }
  ~FakeTreeEditor() {
    timer_.stop();
    if (lock_) lock_->ReleaseReference();
    item_.reset();
    lock_.reset();
    sink_.reset();
    bar_.reset();
    static_cast<IUserModuleInteraction*>(host_)->Release();
  }
  FakeTreeEditor(const FakeTreeEditor&) = delete;
  FakeTreeEditor& operator=(const FakeTreeEditor&) = delete;

  bool Connected() const { return bar_ && sink_ && lock_; }
  // The user changed the interface font size.
  void SendFontSize(LONG points) { sink_->OnEvent(nullptr, USER_EVENT_SCALE_CHANGED, points); }
  void FollowItem(const char16_t* name) { bar_->GetByName(name, IID_IUserStatusBarTextItem, item_.put_void()); }
  // From any thread: the newest status text, shown at the next tick.
  void PostStatus(const std::u16string& text) {
    std::lock_guard<std::mutex> g(mutex_);
    pending_ = text;
  }
  int HandedOver() const { return handedOver_; }
  int MainThreadMisses() const { return misses_; }

 private:
  void tick() {
    std::optional<std::u16string> text;
    {
      std::lock_guard<std::mutex> g(mutex_);
      text.swap(pending_);
    }
    if (!text || !item_) return;
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++misses_;
    item_->SetCaption(text->c_str());
    ++handedOver_;
  }

  UserHostMain* host_;
  qx::ComPtr<IUserStatusBar> bar_;
  qx::ComPtr<IUserEventHandler> sink_;
  qx::ComPtr<IUserModuleReferenses> lock_;
  qx::ComPtr<IUserStatusBarTextItem> item_;
  QTimer timer_;
  std::mutex mutex_;  // guards pending_
  std::optional<std::u16string> pending_;
  int handedOver_ = 0;
  int misses_ = 0;
};

}  // namespace qx::shell::bars_test
