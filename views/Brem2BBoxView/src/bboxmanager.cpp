/*
 * Coordinates the three workers behind the viewer: the file search, the configuration loader and
 * the data loader. A successful search hands its files to the configuration loader, and the data
 * loader reads the files marked as loaded once tags are requested. The views open in order
 * (initialize, machine, point) and closing an outer one closes the inner one first. The workers
 * report back through the sink methods, which update the shared lists and state and then notify.
 * The list lock guards the files and the configuration, the state lock the state and the search
 * number, and the notifications are sent with neither held.
 */
#include "bboxmanager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/errorinfo.h"
#include "qx/module.h"
#include "qx/resource.h"
#include "qx/text.h"

namespace bbox {

namespace {

std::u16string format(DWORD source, HMODULE module, DWORD id, LANGID language) {
  LPWSTR buffer = nullptr;
  // No arguments are passed for inserts, so placeholders such as %1 must be left as they are. The
  // system allocates the buffer, which is why it goes back through LocalFree.
  const DWORD n = FormatMessageW(source | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, module, id,
                                 language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::u16string text;
  if (buffer) {
    if (n) text.assign(buffer, n);
    LocalFree(buffer);
  }
  return text;
}

}  // namespace

// The library's resource library, loaded once.
HMODULE BBoxResourceModule() {
  // Mapped as data only, which is enough for strings and messages and runs no code of the library.
  // A failed load is remembered too and isn't tried again.
  static const HMODULE module = LoadLibraryExW(u"Brem2BBoxView.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  return module;
}

std::u16string BBoxString(UINT id, LANGID language) {
  HMODULE module = BBoxResourceModule();
  if (!module) return {};
  // The lookup takes the thread's language: it is switched for the call only.
  const LANGID old = qx::resourceLanguage();
  qx::setResourceLanguage(language);
  const WCHAR* text = nullptr;
  // With a buffer size of 0, LoadString stores a pointer to the resource itself. That text is
  // read-only and not null-terminated, so the returned length is needed to copy it.
  const int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  qx::setResourceLanguage(old);
  return n > 0 && text ? std::u16string(text, static_cast<size_t>(n)) : std::u16string();
}

std::u16string BBoxMessage(HRESULT hr, LANGID language) {
  const auto id = static_cast<DWORD>(hr);
  std::u16string text;
  // The library's own messages come first; the system's table is asked only when they have no
  // text. The result may still be empty.
  if (HMODULE m = BBoxResourceModule()) text = format(FORMAT_MESSAGE_FROM_HMODULE, m, id, language);
  if (text.empty()) {
    const DWORD system = ((id >> 16) & 0x1FFF) == 8 ? (id & 0xFFFF) : id;
    text = format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, system, language);
  }
  return text;
}

CBBoxViewManager::CBBoxViewManager()
    : searcher_(this, this), configLoader_(this), dataLoader_(this), language_(GetUserDefaultLCID()) {}

CBBoxViewManager::~CBBoxViewManager() = default;

// ---- IBrem2BBoxViewMgr ----

HRESULT CBBoxViewManager::Initialize(IUnknown*, IStorage*, ULONG) {
  if (initialized_) return ReportError(BBOX_E_INITIALIZED);
  // Each worker starts only if the one before returned exactly S_OK.
  HRESULT hr = searcher_.Start();
  if (hr == S_OK) hr = configLoader_.Start();
  if (hr == S_OK) hr = dataLoader_.Start();
  // A partial start is undone by stopping all three, whichever failed. A success code other than
  // S_OK, such as S_FALSE, is reported as E_FAIL so that the caller sees a failure.
  if (hr != S_OK) {
    searcher_.Stop();
    configLoader_.Stop();
    dataLoader_.Stop();
    return ReportError(FAILED(hr) ? hr : E_FAIL);
  }
  initialized_ = true;
  return S_OK;
}

HRESULT CBBoxViewManager::Finalize(IStorage* pStg) {
  if (!initialized_) return ReportError(BBOX_E_NOT_INITIALIZED);
  if (machineOpen_) {
    // Closes an open point view as well. If it fails, the manager stays initialized and its
    // workers keep running.
    HRESULT hr = CloseMachineView(pStg);
    if (FAILED(hr)) return hr;
  }
  // All workers are told to cancel before any is stopped, so they can wind down side by side.
  dataLoader_.Cancel();
  configLoader_.Cancel();
  searcher_.Cancel();
  OnBusy(false);
  searcher_.Stop();
  configLoader_.Stop();
  dataLoader_.Stop();
  initialized_ = false;
  return S_OK;
}

HRESULT CBBoxViewManager::OpenMachineView(IUnknown* pMachine, IStorage*) {
  if (!pMachine) return ReportError(E_INVALIDARG);
  if (machineOpen_) return ReportError(BBOX_E_MACHINE_OPEN);
  if (!initialized_) return ReportError(BBOX_E_NOT_INITIALIZED);
  qx::ComPtr<IBrem2BBoxView_Machine> machine;
  HRESULT hr = pMachine->QueryInterface(IID_IBrem2BBoxView_Machine, machine.put_void());
  if (FAILED(hr)) return ReportError(hr);
  LPWSTR path = nullptr;
  if (FAILED(hr = machine->getBBoxDataPath(&path))) return ReportError(hr);
  // A null path becomes an empty text. It is converted before the buffer is freed, and
  // CoTaskMemFree accepts null.
  std::string narrow = qx::toUtf8(path ? std::u16string_view(path) : std::u16string_view());
  CoTaskMemFree(path);
  ULONG number = 0;
  if (FAILED(hr = machine->getMachineID(&number))) return ReportError(hr);
  // The members change only after every query has succeeded, so a failed open leaves the manager
  // as it was.
  dataPath_ = std::move(narrow);
  machine_ = number;
  machineOpen_ = true;
  OnMachineViewChanged();
  if (FAILED(hr = StartSearch())) {
    // A view whose search cannot start is closed again, so that a retry can open it.
    machineOpen_ = false;
    OnMachineViewChanged();
    return ReportError(hr);
  }
  return S_OK;
}

HRESULT CBBoxViewManager::CloseMachineView(IStorage* pStg) {
  if (!machineOpen_) return ReportError(BBOX_E_MACHINE_NOT_OPEN);
  // The point view depends on the machine view and has to go first; if it can't be closed, the
  // machine view stays open.
  if (pointOpen_) {
    HRESULT hr = ClosePointView(pStg);
    if (FAILED(hr)) return hr;
  }
  searcher_.Cancel();
  configLoader_.Cancel();
  {
    std::lock_guard lock(listLock_);
    // Only the flag is dropped; config_ keeps its old content until the next ConfigRead.
    configLoaded_ = false;
  }
  machineOpen_ = false;
  OnMachineViewChanged();
  return S_OK;
}

HRESULT CBBoxViewManager::OpenPointView(IUnknown* pPoint, IStorage*) {
  if (!pPoint) return ReportError(E_INVALIDARG);
  if (!machineOpen_) return ReportError(BBOX_E_MACHINE_NOT_OPEN);
  if (pointOpen_) return ReportError(BBOX_E_POINT_OPEN);
  qx::ComPtr<IBrem2BBoxView_Point> point;
  HRESULT hr = pPoint->QueryInterface(IID_IBrem2BBoxView_Point, point.put_void());
  if (FAILED(hr)) return ReportError(hr);
  BYTE logic = 0;
  ULONG direction = 0;
  LPWSTR suffix = nullptr;
  // The calls stop at the first failure. The suffix comes last, so there is no buffer to free when
  // an earlier one fails.
  if (FAILED(hr = point->getLogicNum(&logic)) || FAILED(hr = point->getDirectionID(&direction)) ||
      FAILED(hr = point->getSuffix(&suffix)))
    return ReportError(hr);
  std::u16string text;
  // Takes at most three characters: ABCD becomes ABC. A null suffix gives an empty text.
  for (int i = 0; suffix && i < 3 && suffix[i]; ++i) text.push_back(suffix[i]);
  CoTaskMemFree(suffix);
  logicNum_ = logic;
  directionId_ = direction;
  suffix_ = std::move(text);
  pointOpen_ = true;
  OnPointViewChanged();
  return S_OK;
}

HRESULT CBBoxViewManager::ClosePointView(IStorage*) {
  if (!pointOpen_) return ReportError(BBOX_E_POINT_NOT_OPEN);
  dataLoader_.Cancel();
  pointOpen_ = false;
  OnPointViewChanged();
  return S_OK;
}

HRESULT CBBoxViewManager::Cancel() {
  dataLoader_.Cancel();
  configLoader_.Cancel();
  searcher_.Cancel();
  OnBusy(false);
  return S_OK;
}

// ---- operations of the control and the pages ----

void CBBoxViewManager::RequestTagData(USHORT tag1, USHORT tag2, USHORT tag3, USHORT tag4, bool reduce) {
  // The running request is ended even when no point view is open, and before reduce_ changes,
  // since the data worker reads that flag for each file.
  dataLoader_.Cancel();
  if (!pointOpen_) return;
  reduce_ = reduce;
  // A copy taken under the list lock, so a configuration loaded meanwhile can't change the one
  // this request uses.
  BBoxRecordConfig config = Configuration();
  dataLoader_.RequestTags(tag1, tag2, config, tag3, tag4);
}

void CBBoxViewManager::SetSelectedTags(USHORT t1, USHORT t2, USHORT t3, USHORT t4) {
  selected_[0] = t1;
  selected_[1] = t2;
  selected_[2] = t3;
  selected_[3] = t4;
}

void CBBoxViewManager::GetSelectedTags(USHORT* t1, USHORT* t2, USHORT* t3, USHORT* t4) const {
  if (t1) *t1 = selected_[0];
  if (t2) *t2 = selected_[1];
  if (t3) *t3 = selected_[2];
  if (t4) *t4 = selected_[3];
}

HRESULT CBBoxViewManager::Refresh() {
  dataLoader_.Cancel();
  configLoader_.Cancel();
  searcher_.Cancel();
  OnBusy(false);
  return StartSearch();
}

HRESULT CBBoxViewManager::StartSearch() {
  // The number is taken under the state lock, so that the search's done is matched by it.
  std::lock_guard lock(stateLock_);
  return searcher_.StartSearch(dataPath_.c_str(), machine_, &searchRequest_);
}

// Returns a copy, because a new search may clear the list as soon as the lock is released.
std::optional<CBBoxFileEntry> CBBoxViewManager::FindFile(ULONG fileId) {
  std::lock_guard lock(listLock_);
  for (const CBBoxFileEntry& e : files_) {
    if (e.Id() == fileId) return e;
  }
  return std::nullopt;
}

// Returns true when the file ends up in the wanted state, also if it was there already, in which
// case nothing is notified. False means an unknown id or a full display list.
bool CBBoxViewManager::SetFileLoaded(ULONG fileId, bool loaded) {
  CBBoxFileEntry copy;
  {
    std::lock_guard lock(listLock_);
    auto it = std::find_if(files_.begin(), files_.end(), [&](const CBBoxFileEntry& e) { return e.Id() == fileId; });
    if (it == files_.end()) return false;
    if (it->IsLoaded() == loaded) return true;
    // The loader takes its own list lock here while ours is held. That order is sound because the
    // loader sends its notifications without holding its lock.
    if (loaded && dataLoader_.FileCount() >= kMaxLoadedFiles) return false;
    it->SetLoaded(loaded);
    // Copied with the mark already set, so the loader can be called after the lock is released.
    copy = *it;
  }
  if (loaded) {
    dataLoader_.AddFile(&copy);
  } else {
    dataLoader_.RemoveFile(fileId);
  }
  OnFileLoadChanged(fileId, loaded);
  return true;
}

LCID CBBoxViewManager::GetViewerLanguage() {
  LCID lcid = GetUserDefaultLCID();
  const char* value = std::getenv("BBoxViewer.Encoding");
  // A value of 254 characters or more counts as not set.
  if (value && *value && std::strlen(value) < 254) {
    lcid = 0;
    // Reads the leading decimal digits and stops at the first other character: 1033x gives 1033,
    // and a value without a leading digit gives 0.
    for (const char* c = value; *c >= '0' && *c <= '9'; ++c) lcid = lcid * 10 + static_cast<LCID>(*c - '0');
  }
  language_ = lcid;
  return lcid;
}

// Attaches a description to the thread's COM error information and returns hr unchanged, so
// callers can return its result directly. If the error object can't be created, only the text is
// lost.
HRESULT CBBoxViewManager::ReportError(HRESULT hr) {
  qx::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put()))) return hr;
  create->SetGUID(IID_IBrem2BBoxView);
  // Kept in a variable because SetSource takes a pointer to non-const characters.
  std::u16string source = u"Brem2BBoxView.1";
  create->SetSource(source.data());
  std::u16string text = BBoxMessage(hr, LANGIDFROMLCID(GetViewerLanguage()));
  if (!text.empty()) create->SetDescription(text.data());
  qx::ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
  return hr;
}

// Tries the viewer's language, then the user's default. When neither has a text it returns false
// and leaves text untouched.
bool CBBoxViewManager::MessageText(HRESULT hr, std::string* text) const {
  LANGID language = LANGIDFROMLCID(const_cast<CBBoxViewManager*>(this)->GetViewerLanguage());
  std::u16string message = BBoxMessage(hr, language);
  if (message.empty()) message = BBoxMessage(hr, LANGIDFROMLCID(GetUserDefaultLCID()));
  if (message.empty() || !text) return false;
  *text = qx::toUtf8(message);
  return true;
}

LONG CBBoxViewManager::State() {
  std::lock_guard lock(stateLock_);
  return state_;
}

bool CBBoxViewManager::ConfigurationLoaded() {
  std::lock_guard lock(listLock_);
  return configLoaded_;
}

BBoxRecordConfig CBBoxViewManager::Configuration() {
  std::lock_guard lock(listLock_);
  return config_;
}

std::vector<CBBoxFileEntry> CBBoxViewManager::Files() {
  std::lock_guard lock(listLock_);
  return files_;
}

void CBBoxViewManager::SetState(LONG state) {
  {
    std::lock_guard lock(stateLock_);
    state_ = state;
  }
  // Called after the lock is released, so a handler may ask for the state; the mutex can't be
  // locked twice by one thread.
  OnStateChanged(state);
}

bool CBBoxViewManager::StateIs(LONG state) {
  std::lock_guard lock(stateLock_);
  return state_ == state;
}

// ---- search worker ----

void CBBoxViewManager::SearchStarted(ULONG) {
  SetState(BBoxState_Search);
  OnSearchStarted();
  // The loader's list is emptied along with ours, so no file of the old search is read under the
  // new one.
  dataLoader_.ClearFiles();
  std::vector<ULONG> unmarked;
  {
    std::lock_guard lock(listLock_);
    for (const CBBoxFileEntry& e : files_) {
      // The ids are collected first and notified after the lock is released, when the files are
      // already gone from the list.
      if (e.IsLoaded()) unmarked.push_back(e.Id());
    }
    files_.clear();
  }
  for (ULONG id : unmarked) OnFileLoadChanged(id, false);
}

void CBBoxViewManager::FileFound(const CBBoxFileEntry& entry) {
  {
    std::lock_guard lock(listLock_);
    files_.push_back(entry);
  }
  OnFileChanged(entry.Id());
}

void CBBoxViewManager::SearchDone(LONG status, HRESULT hr, ULONG request) {
  {
    // Only the done of the latest search counts, whatever the state moved to meanwhile.
    std::lock_guard lock(stateLock_);
    // If a refresh starts search 5 while 4 is still ending, the done of 4 finds 5 here and is
    // ignored.
    if (request != searchRequest_) return;
  }
  OnSearchDone(status, hr);
  if (status == 0) {
    std::vector<CBBoxFileEntry> files = Files();
    // The state stays at searching until ConfigStarted moves it on; only a search without success
    // goes straight back to work below.
    configLoader_.RequestConfiguration(&files);
  } else if (StateIs(BBoxState_Search)) {
    SetState(BBoxState_Work);
  }
}

// ---- configuration worker ----

void CBBoxViewManager::ConfigStarted() {
  {
    std::lock_guard lock(listLock_);
    configLoaded_ = false;
  }
  SetState(BBoxState_CfgLoading);
  OnConfigurationStarted();
}

void CBBoxViewManager::ConfigFileStarted(ULONG fileId) { FileStarted(fileId); }

// Stores the configuration and its flag in one locked step, so nobody sees the flag with the old
// data. Listeners hear of it through ConfigDone.
void CBBoxViewManager::ConfigRead(ULONG, const BBoxRecordConfig& config) {
  std::lock_guard lock(listLock_);
  config_ = config;
  configLoaded_ = true;
}

void CBBoxViewManager::ConfigFileFailed(ULONG fileId, HRESULT hr, ITndFileError* error) {
  FileFailed(fileId, hr, error);
}

void CBBoxViewManager::ConfigDone(LONG status) {
  // If the state has moved on, for example because a new search began, this done must neither
  // reset it nor be announced.
  if (!StateIs(BBoxState_CfgLoading)) return;
  SetState(BBoxState_Work);
  OnConfigurationDone(status);
}

// ---- data worker ----

void CBBoxViewManager::DataStarted() {
  OnBusy(true);
  SetState(BBoxState_DataLoading);
}

void CBBoxViewManager::DataFileStarted(ULONG fileId) { FileStarted(fileId); }

void CBBoxViewManager::DataFileFailed(ULONG fileId, HRESULT hr, ITndFileError* error) {
  FileFailed(fileId, hr, error);
}

void CBBoxViewManager::DataReady(ULONG fileId, BBoxTagData& data) {
  // Reduces the loader's samples in place, so listeners get only the reduced data.
  if (reduce_) ReduceBySpeed(data);
  OnDataReady(fileId, data);
}

void CBBoxViewManager::DataDone(LONG) {
  if (StateIs(BBoxState_DataLoading)) SetState(BBoxState_Work);
  // Sent whatever the state is, to pair with the busy notice of DataStarted.
  OnBusy(false);
}

// Clears the result of an earlier attempt. The id may be unknown, since a new search empties the
// list while a worker is still on an old file; then nothing is notified.
void CBBoxViewManager::FileStarted(ULONG fileId) {
  bool present = false;
  {
    std::lock_guard lock(listLock_);
    for (CBBoxFileEntry& e : files_) {
      if (e.Id() == fileId) {
        e.SetResult(S_OK);
        present = true;
        break;
      }
    }
  }
  if (present) OnFileChanged(fileId);
}

void CBBoxViewManager::FileFailed(ULONG fileId, HRESULT hr, IUnknown* error) {
  bool present = false;
  {
    std::lock_guard lock(listLock_);
    for (CBBoxFileEntry& e : files_) {
      if (e.Id() == fileId) {
        // The failure is kept with the entry, so later copies from Files or FindFile carry it
        // until the file is started again.
        e.SetResult(hr);
        present = true;
        break;
      }
    }
  }
  if (present) OnFileError(fileId, hr, error);
}

}  // namespace bbox
