// TSafeKeepWorker: archive, restore and delete through the container server of a computer.
#include <QApplication>
#include <QListWidget>
#include <QMetaObject>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "qx/com.h"
#include "qx/hresult.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qx/zip.h"
#include "qxcont/manager.h"
#include "qxcontlogon/contlogon.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfwui/msgbox.h"
#include "safekeep.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace safekeep {

namespace {

// Runs one archive, restore or delete at a time, with state_ 1, 2 or 3 naming the running one and
// 0 meaning idle. Archive and restore are asynchronous: Start hands the server a transfer object
// and this worker as event sink, then returns to the event loop. The completion comes in through
// EvDataChanged, is moved to the owner's thread and judged in HandleEvent, which may delete the
// archived container through PostArchive before it queues Finish. Meanwhile a timer asks the
// manager whether the server still lives. Delete does its work in one blocking loop without
// events. Failures go through Report, which reads state_ and cookie_, so both are cleared only
// after it.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);

int Box(const std::u16string& text, const std::u16string& caption, UINT flags) {
  return MessageBoxW(nullptr, text.c_str(), caption.c_str(), flags);
}

}  // namespace

TSafeKeepWorker::TSafeKeepWorker(TMainForm* owner) : owner_(owner) {
  QObject::connect(&probe_, &QTimer::timeout, [this] { Probe(); });
}

// Idle gives an empty name, so whoever needs a caption or progress text must ask before state_
// goes back to 0.
std::u16string TSafeKeepWorker::OperationName() const {
  switch (state_) {
    case 1: return Text(14036);
    case 2: return Text(14037);
    case 3: return Text(14056);
    default: return {};
  }
}

// A value outside 0 to 100 leaves the bar where it is; callers pass -1 to change the text alone.
// The repaint is immediate because a blocking call or Pause often follows, during which no paint
// event is handled.
void TSafeKeepWorker::ProgressText(int value, const std::u16string& text) {
  if (!owner_) return;
  if (value >= 0 && value <= 100) owner_->SetProgressValue(value);
  owner_->SetStateText(OperationName() + u" - " + text);
  owner_->repaint();
}

void TSafeKeepWorker::Progress(int value, UINT textId) { ProgressText(value, Format(Text(textId), {value})); }

void TSafeKeepWorker::Pause(int ms) {
  if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

// Returns an empty string on success and the finished message otherwise; manager is set only in
// the first case. A success code without an object is treated as E_NOINTERFACE.
std::u16string TSafeKeepWorker::Connect(const std::u16string& server, qx::ComPtr<IContainerManager>& manager) {
  // "localhost", the text of the "This computer" choice, is this computer's manager.
  const std::u16string target = qx::equalNoCase(server, u"localhost") ? std::u16string() : server;
  manager.reset();
  const HRESULT hr = qx::shell::logon::CreateRemoteContainerManager(target, manager.put());
  if (SUCCEEDED(hr) && manager) return {};
  manager.reset();
  const HRESULT code = FAILED(hr) ? hr : E_NOINTERFACE;
  const std::u16string computer = target.empty() ? Text(1112) : server;
  // Only a named computer gets the special text for denied access; on this computer the system's
  // own text is used.
  const std::u16string description = code == kAccessDenied && !target.empty() ? Text(17027) : SystemText(code);
  // The cast through uint32_t keeps the widening from extending the sign: 0x80070005 stays that
  // number instead of becoming 0xFFFFFFFF80070005.
  return Format(Text(1132), {computer, description, static_cast<long long>(static_cast<uint32_t>(code))});
}

// Each step runs only while no text was found, so a missing resource text falls through to the
// system's text and last to 14023. The offset in a range picks the text: 0x80040802 gives 3413 and
// 0x8004080B gives 3424. 0x80040806 and 0x80040807 belong to neither range.
std::u16string TSafeKeepWorker::ErrorText(HRESULT hr) {
  const uint32_t code = static_cast<uint32_t>(hr);
  std::u16string text;
  if (code >= 0x80040800u && code <= 0x80040805u) text = Text(3411 + (code - 0x80040800u));
  if (text.empty() && code >= 0x80040808u && code <= 0x8004080Eu) text = Text(3421 + (code - 0x80040808u));
  if (text.empty() && code == 0x80040402u) text = Text(14094);
  if (text.empty() && code == 0x80040403u) {
    text = Text(3540);
    if (!text.empty()) text += u".";
  }
  if (text.empty() && code == 0x80040404u) {
    text = Text(3541);
    if (!text.empty()) text += u".";
  }
  if (text.empty()) text = SystemText(hr);
  if (text.empty()) text = Text(14023);
  return text;
}

void TSafeKeepWorker::Report(HRESULT hr, const std::u16string& source, bool severe) {
  // A nonzero cookie_ means the server accepted the operation, so a failed start and a failure
  // after it get different messages. Callers must therefore report before they clear cookie_.
  const UINT message = cookie_ != 0 || state_ == 3 ? 14091 : 14090;
  const std::u16string details =
      Format(Text(14092), {OperationName(), server_.empty() ? Text(14039) : server_, container_, zipFile_,
                           static_cast<long long>(static_cast<uint32_t>(hr)), ErrorText(hr), source});
  // Level 1 shows no box and level 0 writes no error file; levels 2 and 3 do both.
  if (InterfaceLevel() != 1)
    LangMessageBox(nullptr, Text(message).c_str(), OperationName().c_str(),
                   MB_OK | MB_LMB_DETAILS | (severe ? MB_ICONERROR : MB_ICONWARNING), 0, nullptr, details.c_str(), 0);
  if (InterfaceLevel() != 0) WriteErrorFile(details);
  SetExitCodeValue(hr);
}

void TSafeKeepWorker::Start(int state, const std::u16string& server, const std::u16string& container,
                            const std::u16string& zipFile, int mode) {
  // Checked before any member is overwritten, because they describe the running operation. The
  // caption comes from the requested state, as OperationName would name the running one.
  if (state_ != 0) {
    Box(Text(14093), Text(state == 1 ? 14036 : 14037), MB_OK | MB_ICONWARNING);
    return;
  }
  server_ = server;
  container_ = container;
  zipFile_ = zipFile;
  mode_ = mode;
  state_ = state;
  Progress(0, 14080);
  try {
    // Every failed step throws, so that the handlers below are the one place that reports and
    // cleans up.
    auto fail = [](HRESULT hr, std::u16string source) { throw StartError{hr, std::move(source)}; };
    qx::ComPtr<IContainerManager> manager;
    const std::u16string error = Connect(server_, manager);
    if (!error.empty()) fail(kConnectFailed, error);
    // A server of another process sends the completion as an error object by value; its packet is
    // read only in a process that has loaded the object's library.
    if (!completionClass_)
      CoCreateInstance(CLSID_TARVErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, completionClass_.put_void());
    qx::ComPtr<IFileTransferSync> transfer;
    HRESULT hr = CoCreateInstance(CLSID_FileTransferSync, nullptr, CLSCTX_ALL, IID_IFileTransferSync,
                                  transfer.put_void());
    if (FAILED(hr) || !transfer) fail(FAILED(hr) ? hr : E_NOINTERFACE, u"CLSID_FileTransferSync");
    // An archive writes the zip file and a restore reads it; the object is configured and latched
    // before the server gets it.
    hr = transfer->Configure(state == 1 ? FILETRANSFER_MODE_WRITE : FILETRANSFER_MODE_READ, zipFile_.c_str());
    if (FAILED(hr)) fail(hr, u"IFileTransferSync->Configure()");
    hr = transfer->Latch();
    if (FAILED(hr)) fail(hr, u"IFileTransferSync->Latch()");
    hr = manager->QueryInterface(IID_ISafeKeepContainer, m_pBR.put_void());
    if (FAILED(hr) || !m_pBR) {
      m_pBR.reset();
      fail(FAILED(hr) ? hr : E_NOINTERFACE, u"ISafeKeepContainer");
    }
    DWORD cookie = 0;
    if (state == 1) {
      hr = m_pBR->BackupContainer(container_.c_str(), transfer.get(), this, &cookie);
      if (FAILED(hr)) fail(hr, u"IBackupContainer->BackupContainer()");
    } else {
      hr = m_pBR->RestoreContainer(transfer.get(), container_.c_str(), this, &cookie);
      if (FAILED(hr)) fail(hr, u"IBackupContainer->RestoreContainer()");
    }
    // Stored only after the server accepted the call; until then cookie_ must stay 0 for Report to
    // choose the message of a failed start.
    cookie_ = cookie;
    // The server holds its own references of the transfer object and the manager; this one is
    // kept to ask whether the server is still there.
    manager_ = std::move(manager);
    probe_.start(probeMs_);
  } catch (const StartError& e) {
    // Report comes first because Finish clears the state it names. Result 0 makes Finish clean up
    // without a second box.
    Report(e.hr, e.source, false);
    Finish(0);
  } catch (...) {
    Report(E_UNEXPECTED, u"catch(...)", true);
    Finish(0);
  }
}

void TSafeKeepWorker::Archive(const std::u16string& server, const std::u16string& container,
                              const std::u16string& zipFile, int mode) {
  Start(1, server, container, zipFile, mode);
}

void TSafeKeepWorker::Restore(const std::u16string& zipFile, const std::u16string& server,
                              const std::u16string& container) {
  Start(2, server, container, zipFile, 0);
}

// Type 2 is the completion and type 3 a progress value; other types are acknowledged and dropped.
HRESULT TSafeKeepWorker::EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) {
  if (dwType != 2 && dwType != 3) return S_OK;
  // The server's threads and the remote layer's loop call here; the wizard's widgets and the
  // operation's state belong to the owner's thread.
  qx::ComPtr<TSafeKeepWorker> self(this);
  // The queued call runs after this method has returned, so it carries its own references to the
  // worker and the data.
  qx::ComPtr<IUnknown> data(pData);
  {
    // Held over both the check and the posting, so Detach cannot clear owner_ between them. It is
    // released before the direct call below.
    std::lock_guard lock(ownerMutex_);
    if (!owner_) return S_OK;
    if (QThread::currentThread() != owner_->thread()) {
      QMetaObject::invokeMethod(
          owner_, [self, dwType, data] { self->HandleEvent(dwType, data.get()); }, Qt::QueuedConnection);
      return S_OK;
    }
  }
  HandleEvent(dwType, pData);
  return S_OK;
}

HRESULT TSafeKeepWorker::EvSourceTerminated(IUnknown*) { return S_OK; }

void TSafeKeepWorker::StopProbe() {
  probe_.stop();
  manager_.reset();
}

void TSafeKeepWorker::Probe() {
  if ((state_ != 1 && state_ != 2) || !manager_) return StopProbe();
  DWORD count = 0;
  WSTRING_tag names{};
  const HRESULT hr = manager_->EnumContainers(&count, &names);
  if (SUCCEEDED(hr)) CoTaskMemFree(names.pszText);
  // Only this code counts as a lost server; after any other result, even a failure, the operation
  // goes on waiting.
  if (hr != RPC_E_DISCONNECTED) return;
  // The server is gone: no completion comes, and there is nothing left to revoke.
  StopProbe();
  Report(hr, u"IContainerManager->EnumContainers()", true);
  // Dropped before Finish, which would otherwise call Revoke on the lost server.
  m_pBR.reset();
  cookie_ = 0;
  Finish(3);
}

void TSafeKeepWorker::Detach() {
  {
    // Clearing owner_ first stops new events from being queued; those already queued find it null
    // in HandleEvent and do nothing.
    std::lock_guard lock(ownerMutex_);
    owner_ = nullptr;
  }
  if (m_pBR) {
    m_pBR->Revoke(cookie_);
    m_pBR.reset();
  }
  StopProbe();
  cookie_ = 0;
  state_ = 0;
}

void TSafeKeepWorker::HandleEvent(DWORD type, IUnknown* data) {
  // Asked again here because a queued event may arrive after Detach or Finish.
  if (!owner_ || (state_ != 1 && state_ != 2)) return;
  if (type == 3) {
    qx::ComPtr<IIntScalar> scalar;
    if (data && SUCCEEDED(data->QueryInterface(IID_IIntScalar, scalar.put_void())) && scalar)
      Progress(static_cast<int>(scalar->GetValue()), 14081);
    return;
  }
  StopProbe();  // the completion came
  qx::ComPtr<IARVGetErrorInfo> info;
  if (data) data->QueryInterface(IID_IARVGetErrorInfo, info.put_void());
  // Failure is the starting point: only a readable result of exactly 0 leads to PostArchive. Even
  // S_FALSE counts as failed, so no container is deleted after it.
  HRESULT result = E_FAIL;
  int finish = 3;
  if (!info || FAILED(info->GetHR(&result))) {
    // The outcome is unknown: the operation counts as failed and nothing is deleted after it.
    Report(E_FAIL, u"IARVGetErrorInfo->GetHR", true);
  } else if (result != 0) {
    OLECHAR* text = nullptr;
    std::u16string description;
    if (FAILED(info->GetDescription(&text)))
      Report(E_FAIL, u"IARVGetErrorInfo->GetDescription", true);
    else if (text)
      description = text;
    CoTaskMemFree(text);
    Report(result, u"IARVGetErrorInfo " + description, false);
  } else {
    finish = PostArchive() ? 2 : 3;
  }
  // Finish runs from the event loop after this handler has returned, so Revoke is not called from
  // inside the server's own event call.
  qx::ComPtr<TSafeKeepWorker> self(this);
  QMetaObject::invokeMethod(
      owner_, [self, finish] { self->Finish(finish); }, Qt::QueuedConnection);
}

bool TSafeKeepWorker::ArchiveWritten() const {
  std::error_code ec;
  const std::filesystem::path path(qx::toUtf8(zipFile_));
  // On an error file_size returns the largest value, not 0, so ec has to be tested after it.
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 || ec) return false;
  qx::zip::Reader reader;
  if (FAILED(reader.open(path)) || reader.count() == 0) return false;
  // Every entry is read whole, its size and CRC checked, as a restore reads it: a directory that
  // lists entries whose bytes do not unpack is no archive to delete the container for.
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) return false;
  qx::zip::Entry entry;
  uint64_t seen = 0;
  HRESULT hr;
  while ((hr = reader.next(entry)) == S_OK && reader.extractTo(entry, sink) == S_OK) ++seen;
  ::close(sink);
  // A failed extraction leaves hr at S_OK, so it cannot pass for the regular end, S_FALSE. With
  // three entries and a bad second one, the loop stops with seen at 1.
  return hr == S_FALSE && seen == reader.count();
}

// Tells whether the whole operation still counts as successful. A restore, or an archive with mode
// 0, has nothing more to do and returns true.
bool TSafeKeepWorker::PostArchive() {
  if (state_ != 1 || mode_ == 0) return true;
  if (mode_ == 2) {
    Progress(-1, 14086);
    // The container goes only when the archive is there and reads as a zip with its entries.
    if (!ArchiveWritten()) {
      Report(static_cast<HRESULT>(0x8004080Bu), Text(14042), false);
      return false;
    }
    Pause(pauseDelete_);
    qx::ComPtr<IContainerManager> manager;
    // A new connection is needed, since HandleEvent released manager_ through StopProbe.
    const std::u16string error = Connect(server_, manager);
    if (!error.empty()) {
      Report(kConnectFailed, error, false);
      return false;
    }
    const HRESULT hr = manager->DeleteContainer(container_.c_str());
    if (FAILED(hr)) {
      Report(hr, Text(14042), false);
      return false;
    }
    return true;
  }
  Progress(-1, 14087);
  Pause(pauseDelete_);
  qx::ComPtr<IContainerManager> manager;
  const std::u16string error = Connect(server_, manager);
  if (!error.empty()) {
    Report(kConnectFailed, error, false);
    return false;
  }
  // Deleting the data alone is not carried out.
  Report(E_NOTIMPL, Text(14043), false);
  return false;
}

void TSafeKeepWorker::Finish(int result) {
  // Makes a late call harmless, such as one still queued when Detach reset the state.
  if (state_ == 0) return;
  StopProbe();
  Progress(-1, 14082);
  Pause(pauseFinish_);
  if (m_pBR) {
    const HRESULT hr = m_pBR->Revoke(cookie_);
    if (FAILED(hr)) Report(hr, u"TSafeKeepWorker::m_pBR->Revoke()", true);
    cookie_ = 0;
    m_pBR.reset();
  }
  if (result != 0) {
    const bool failed = result == 3;
    const std::u16string text = Text(failed ? 14085 : 14083);
    ProgressText(0, text);
    const int level = InterfaceLevel();
    // Levels 0 and 3 show either outcome, level 2 only a failure and level 1 nothing.
    if (level == 0 || (level == 2 && failed) || level == 3)
      Box(text, OperationName(), MB_OK | (failed ? MB_ICONWARNING : MB_ICONINFORMATION));
    if (level == 0 && owner_) owner_->ShowPage(0);
  }
  // Cleared last: the texts above need the operation's name, and Start and Delete refuse new work
  // while a box is open.
  state_ = 0;
}

void TSafeKeepWorker::Delete(const std::u16string& server, QListWidget* list) {
  if (state_ != 0) {
    Box(Text(14093), Text(14056), MB_OK | MB_ICONWARNING);
    return;
  }
  int result = 2;
  server_ = server;
  container_.clear();
  // Until the loop below sets one name at a time, a report names the whole list, such as "A,B".
  for (int i = 0; i < list->count(); ++i) {
    if (i) container_ += u",";
    container_ += list->item(i)->text().toStdU16String();
  }
  zipFile_.clear();
  mode_ = 0;
  state_ = 3;
  Progress(0, 14080);
  try {
    qx::ComPtr<IContainerManager> manager;
    const std::u16string error = Connect(server_, manager);
    if (!error.empty()) {
      Report(kConnectFailed, error, false);
      Finish(0);
      return;
    }
    Progress(5, 14081);
    int selected = 0;
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->isSelected()) ++selected;
    int k = 0;
    for (int i = 0; i < list->count(); ++i) {
      if (!list->item(i)->isSelected()) continue;
      ++k;
      container_ = list->item(i)->text().toStdU16String();
      const HRESULT hr = manager->DeleteContainer(container_.c_str());
      if (FAILED(hr)) {
        Report(hr, Text(14056), false);
        // One refusal marks the run as failed, but the remaining containers are still tried.
        result = 3;
      }
      // Multiplying before the integer division keeps the steps even and ends at 100: four
      // selected containers give 28, 52, 76 and 100. With none selected this division is never
      // reached.
      Progress(k * 95 / selected + 5, 14081);
      // Lets the window react between deletions; state_ is 3, so an operation requested meanwhile
      // is refused.
      QCoreApplication::processEvents();
      Pause(pauseDelete_);
    }
    manager.reset();
    Finish(result);
  } catch (...) {
    Report(E_UNEXPECTED, u"catch(...)", true);
    Finish(3);
  }
}

}  // namespace safekeep
