/*
 * Shows the progress and text of a running operation in the shell's status bar. Connect subscribes
 * to the source, whose notices set the position in the shared state and wake a refresh thread; the
 * text setters do the same. That thread never touches the status bar items but queues a redraw for
 * the user-interface thread, at most one at a time. The end notice clears the values, joins the
 * thread, makes one last redraw and ends the subscription.
 */
#include "qxfwui/statusobject.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qx/comptr.h"
#include "qxmodules/qxmodules.h"
#include "qxshell/qxshell.h"

namespace {

constexpr const char16_t* kCommonVisualModule = u"COMMON_VISUAL";
constexpr const char16_t* kStatusPathName = u"STATUS_PATH";
// The longest pause between two redraw requests when nothing wakes the thread.
constexpr auto kRefreshPeriod = std::chrono::milliseconds(1000);

// The shared visual objects module of the frame's shell, or null.
qx::ComPtr<IUserCommonVisualObjects> commonVisual(IEditObjectFrame* pFrame) {
  qx::ComPtr<IUserCommonVisualObjects> visual;
  if (!pFrame) return visual;
  qx::ComPtr<IUserModuleInteraction> host;
  if (FAILED(pFrame->QueryObject(SID_UserModuleInteraction, IID_IUserModuleInteraction, host.put_void())) || !host)
    return visual;
  // Any answer but S_OK, even another success code, counts as no module.
  if (host->GetModuleInterface(kCommonVisualModule, IID_IUserCommonVisualObjects, visual.put_void()) != S_OK)
    visual.reset();
  return visual;
}

// Without an application this is true, so Finish redraws directly; PostUpdate would do nothing
// then.
bool onUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

}  // namespace

// What the object and its refresh thread share. The mutex guards the texts, the position and
// the items; the items are used on the user-interface thread only.
struct TStatusObject::Shared : std::enable_shared_from_this<Shared> {
  std::mutex m;
  std::condition_variable cv;
  std::u16string text1, text2;
  LONG position = 0;
  // Remembers a wake-up that comes while Run is outside its wait, where the notification alone
  // would be lost.
  bool wake = false;
  bool stop = false;
  qx::ComPtr<IUserStatusBarProgressItem> progress;
  qx::ComPtr<IUserStatusBarTextItem> text;
  // The values the last Update took, which may lag behind text1, text2 and position. They are
  // recorded even when there are no items to show them.
  std::u16string shownText;
  LONG shownPosition = 0;
  // True from the queuing of a redraw until Update starts.
  bool updatePosted = false;
  std::thread thread;

  void Wake() {
    {
      std::lock_guard g(m);
      wake = true;
    }
    cv.notify_all();
  }

  // Redraws the items from the current values (user-interface thread).
  void Update() {
    qx::ComPtr<IUserStatusBarProgressItem> p;
    qx::ComPtr<IUserStatusBarTextItem> t;
    std::u16string shown;
    LONG pos = 0;
    {
      // The flag is cleared under the same lock that copies the values, so a value set later can
      // queue a new redraw. The items are called after the lock is gone, so a slow item does not
      // hold up the setters; the local pointers keep them alive meanwhile.
      std::lock_guard g(m);
      updatePosted = false;
      p = progress;
      t = text;
      shown = text1 + text2;
      pos = position;
      shownText = shown;
      shownPosition = pos;
    }
    if (p) p->SetPosition(pos);
    if (t) t->SetCaption(shown.c_str());
  }

  // Asks the user-interface thread to redraw, once until it has (any thread).
  void PostUpdate() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    {
      std::lock_guard g(m);
      if (updatePosted) return;
      updatePosted = true;
    }
    // The queued call holds its own reference, so the shared state survives a status object
    // destroyed before the call runs.
    QMetaObject::invokeMethod(app, [self = shared_from_this()] { self->Update(); }, Qt::QueuedConnection);
  }

  // Asks for the first redraw at once, then after each wake-up or period. The lock is let go
  // around PostUpdate, which takes the same non-recursive mutex. Once stop is seen no further
  // redraw is asked for here.
  void Run() {
    std::unique_lock l(m);
    while (!stop) {
      l.unlock();
      PostUpdate();
      l.lock();
      cv.wait_for(l, kRefreshPeriod, [this] { return wake || stop; });
      // Wake-ups that came before this point merge: three quick SetText calls may give a single
      // redraw.
      wake = false;
    }
  }
};

TStatusObject::TStatusObject(IEditObjectFrame* pFrame, IUnknown* pSource, bool bTextItem, IUnknown* pUnkOuter)
    : TUnknownT(pUnkOuter), m_pFrame(pFrame), m_pSource(pSource), m_shared(std::make_shared<Shared>()) {
  if (m_pFrame) m_pFrame->AddRef();
  if (m_pSource) m_pSource->AddRef();
  qx::ComPtr<IUserCommonVisualObjects> visual = commonVisual(m_pFrame);
  if (visual) {
    // The module stays loaded while the items are used.
    qx::ComPtr<IUserModuleReferenses> refs;
    if (SUCCEEDED(visual->QueryInterface(IID_IUserModuleReferenses, refs.put_void())) && refs) {
      refs->Lock();
      // The destructor gives back a module reference only if this one was taken.
      m_bModuleLocked = true;
    }
    qx::ComPtr<IUserStatusBarProgressItem> progress;
    if (FAILED(visual->GetCommonObjectIface(qx::kStatusProgressBarName, GUID_StatusBarProgressItem,
                                            IID_IUserStatusBarProgressItem, progress.put_void())))
      progress.reset();
    qx::ComPtr<IUserStatusBarTextItem> text;
    if (FAILED(visual->GetCommonObjectIface(bTextItem ? qx::kStatusTextName : kStatusPathName, GUID_StatusBarTextItem,
                                            IID_IUserStatusBarTextItem, text.put_void())))
      text.reset();
    if (progress) {
      progress->SetMin(0);
      progress->SetMax(100);
      LONG flags = 0;
      if (SUCCEEDED(progress->GetFlags(&flags))) progress->SetFlags(flags | 1);  // visible
    }
    // No lock is needed yet, as the refresh thread starts only below.
    m_shared->progress = progress;
    m_shared->text = text;
  }
  // The thread captures the shared state and not this object.
  m_shared->thread = std::thread([s = m_shared] { s->Run(); });
}

TStatusObject::~TStatusObject() {
  // Comes first, so that no new redraw is queued while the items go; a std::thread destroyed while
  // still joinable would also end the program.
  StopThread();
  {
    // An update still queued for the user-interface thread finds no items.
    std::lock_guard g(m_shared->m);
    m_shared->progress.reset();
    m_shared->text.reset();
  }
  if (m_bModuleLocked) {
    // The module is looked up again through the frame, which is why the frame is released last.
    // The items above are dropped before the module's lock is given back.
    qx::ComPtr<IUserCommonVisualObjects> visual = commonVisual(m_pFrame);
    qx::ComPtr<IUserModuleReferenses> refs;
    if (visual && SUCCEEDED(visual->QueryInterface(IID_IUserModuleReferenses, refs.put_void())) && refs)
      refs->ReleaseReference();
  }
  if (m_pConnection) {
    m_pConnection->Unadvise(m_dwCookie);
    m_pConnection->Release();
  }
  if (m_pSource) m_pSource->Release();
  if (m_pFrame) m_pFrame->Release();
}

HRESULT TStatusObject::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEventHandler) return ReturnInterface(static_cast<IEventHandler*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// Returns S_OK when there is no source or the connection exists. A source without IEventSource is
// dropped, so a second call then returns S_OK unconnected; after a failed Advise the source is
// kept and the call can be repeated.
HRESULT TStatusObject::Connect() {
  if (!m_pSource || m_pConnection) return S_OK;
  IEventSource* source = nullptr;
  HRESULT hr = m_pSource->QueryInterface(IID_IEventSource, reinterpret_cast<void**>(&source));
  if (FAILED(hr) || !source) {
    m_pSource->Release();
    m_pSource = nullptr;
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  hr = source->Advise(static_cast<IEventHandler*>(this), &m_dwCookie, 0, nullptr);
  if (FAILED(hr)) {
    source->Release();
    return hr;
  }
  // The reference from QueryInterface passes to m_pConnection, and Finish or the destructor
  // releases it.
  m_pConnection = source;
  return hr;
}

// Sets the first half of the caption; SetObjectText sets the second. "Load " and "Table" show as
// "Load Table", with no separator added.
void TStatusObject::SetText(std::u16string text) {
  {
    std::lock_guard g(m_shared->m);
    m_shared->text1 = std::move(text);
  }
  m_shared->Wake();
}

void TStatusObject::SetObjectText(std::u16string text) {
  {
    std::lock_guard g(m_shared->m);
    m_shared->text2 = std::move(text);
  }
  m_shared->Wake();
}

// Can be called repeatedly, since the thread is joinable only the first time. stop is set under
// the mutex so that Run cannot miss it between testing its condition and going to sleep.
void TStatusObject::StopThread() {
  {
    std::lock_guard g(m_shared->m);
    m_shared->stop = true;
  }
  m_shared->cv.notify_all();
  if (m_shared->thread.joinable()) m_shared->thread.join();
}

void TStatusObject::Finish() {
  bool again = false;
  {
    std::lock_guard g(m_shared->m);
    m_shared->text1.clear();
    m_shared->text2.clear();
    m_shared->position = 0;
    // Only StopThread sets stop, so finding it set here means that an earlier finish has already
    // run.
    again = m_shared->stop;
  }
  // A second finish finds the thread ended: the display stays as the first one left it.
  if (again) return;
  // The thread never waits for the user-interface thread, so this join ends within one wake-up
  // on any thread.
  StopThread();
  // The last redraw shows the empty text and position 0.
  if (onUiThread())
    m_shared->Update();
  else
    m_shared->PostUpdate();
  if (m_pConnection) {
    m_pConnection->Unadvise(m_dwCookie);
    m_pConnection->Release();
    m_pConnection = nullptr;
  }
}

// dwType carries either the new position or the end mark: 45 moves the bar to 45, while -1 as a
// DWORD finishes. Notices that bring data are ignored, and the position is stored without a range
// check.
HRESULT TStatusObject::EvDataChanged(IUnknown* /*pSender*/, DWORD dwType, IUnknown* pData) {
  if (pData) return S_OK;
  if (dwType == static_cast<DWORD>(-1)) {
    Finish();
    return S_OK;
  }
  {
    std::lock_guard g(m_shared->m);
    m_shared->position = static_cast<LONG>(dwType);
  }
  m_shared->Wake();
  return S_OK;
}

HRESULT TStatusObject::EvSourceTerminated(IUnknown* pSender) {
  return EvDataChanged(pSender, static_cast<DWORD>(-1), nullptr);
}

// Follows SetText only after a redraw has run, whereas CurrentText changes at once.
std::u16string TStatusObject::DisplayedText() const {
  std::lock_guard g(m_shared->m);
  return m_shared->shownText;
}

LONG TStatusObject::DisplayedPosition() const {
  std::lock_guard g(m_shared->m);
  return m_shared->shownPosition;
}

std::u16string TStatusObject::CurrentText() const {
  std::lock_guard g(m_shared->m);
  return m_shared->text1 + m_shared->text2;
}

LONG TStatusObject::CurrentPosition() const {
  std::lock_guard g(m_shared->m);
  return m_shared->position;
}
