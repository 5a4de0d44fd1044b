// The inspection exchange collector: the file import, the set writer with its finders and the
// value sets handed to the point storages.
#include "xmlcollector.h"

#include "inspexport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjectsSup/formulaobjectssup.h"
#include "QXScriptEngine/QXScriptEngine.h"
#include "SurveyDataRecalcDAO/SurveyDataRecalcDAO.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "codes.h"
#include "qx/cnumber.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxcontsup/txtstruct.h"
#include "qxdao/mathlib.h"
#include "qxmath/units.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/textcode.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/registry.h"

using XCHECK::CHECK;

namespace qxcollectors {
namespace {

// The category under which this collector's events and most of its thrown checks are recorded.
// Container access goes under kCatContainer, and the query for the units object under kCatCom.
constexpr DWORD kCatExchange = 960;
constexpr DWORD kNoData = 961, kUnknownKind = 962, kNoStorage = 963, kSetMismatch = 964, kSameTime = 965, kNoPlant = 966,
                kNoShop = 967, kNoMachine = 968, kNoPoint = 969, kNothingToWrite = 970, kBadTextCode = 3470;
constexpr DWORD kExportSerializer = 3467, kExportFormatter = 3466, kUnexpected = 930;
// Two kinds of number share this list. kNoContainer, kNoStation and kNoCalculated are message
// codes for exceptions or the log, while kPhaseName, kEngineCreate, kEngineInit,
// kMachineDaoCreate, kMachineDaoInit and kSaving are text ids that end up in resourceText.
// kAnalysisOnly serves as both.
constexpr DWORD kNoContainer = 3463, kNoStation = 3475, kPhaseName = 3800, kEngineCreate = 3850, kEngineInit = 3851,
                kMachineDaoCreate = 3852, kMachineDaoInit = 3853, kNoCalculated = 3854, kSaving = 4401,
                kAnalysisOnly = 4574;
// As the direction of a record it makes FindPoint search by point number alone. The tacho point of
// a band is looked up that way, since the band record gives just its number.
constexpr ULONG kNoDirection = 0xFFFFFFFFu;
// A waveform in this unit is refused by FindWaveLike before a storage is looked at.
// WritePointMeasurement2 then enters the point number in m_skipped and passes the record over
// without an event.
constexpr LONG kUnitNeverMatched = 334;
// The number of bytes asked of the source at a time, and also the most it may return in one
// answer.
constexpr size_t kBlock = 8192;
constexpr HRESULT kBufferOverflow = static_cast<HRESULT>(0x8007006Fu);
constexpr HRESULT kShortWrite = static_cast<HRESULT>(0x8007001Du);

// The type library of the automation objects that the scripts see.
constexpr GUID kAutomationLib = {0x108EC676, 0x3D6B, 0x4F07, {0xB4, 0xCF, 0x29, 0xEF, 0x62, 0x57, 0x0C, 0xB7}};
constexpr CLSID kScriptEngineMgr = {0xA5A674D8, 0xB749, 0x488F, {0x92, 0xD9, 0xEB, 0x22, 0xA9, 0xFC, 0xA4, 0x17}};

// Takes the text in the default language and falls back to language 1033 (US English) when there
// is none. The result can still be empty, so a caller that needs a name must bring its own, as
// CreatePhaseStorage does.
std::u16string resourceText(UINT id) {
  std::u16string text(TResLoader(nullptr, 0).w(id).view());
  if (text.empty()) text = std::u16string(TResLoader(nullptr, 1033).w(id).view());
  return text;
}

// A wide text of at most n characters of a fixed field (stops at its terminator).
std::u16string field(const WCHAR* p, size_t n) {
  // The bound is tested before the character, so a field filled to its last place without a
  // terminator is read for n characters and no further. A field of 5 holding "AB" and a zero gives
  // "AB".
  size_t k = 0;
  while (k < n && p[k]) ++k;
  return std::u16string(reinterpret_cast<const char16_t*>(p), k);
}

std::u16string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::u16string fmt(const char* format, ...) {
  char buf[1100];
  va_list ap;
  va_start(ap, format);
  // vsnprintf returns the length the whole text would have had, not what was written. With 1500
  // bytes wanted, n is 1500 and the minimum below keeps the 1099 bytes that are in the buffer;
  // without it the string would be read past the buffer's end.
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return {};
  return qx::toUtf16(std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)));
}

std::string u8(const std::u16string& s) { return qx::toUtf8(s); }

// An absolute tolerance, whatever the size of the values: 10.004 agrees with 10, 10.02 does not. A
// NaN on either side compares false, so such a setting matches no storage.
bool agree(double a, double b) { return std::fabs(a - b) < 0.01; }

LONGLONG timeOf(const FILETIME& ft) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
// A set's time moved by its offset from UTC. The times and the offset are the file's: the
// difference is taken modulo 2^64, so that no value of theirs overflows.
LONGLONG shiftedTime(const FILETIME& ft, LONGLONG offset) {
  return static_cast<LONGLONG>(static_cast<ULONGLONG>(timeOf(ft)) - static_cast<ULONGLONG>(offset));
}
// The inverse of timeOf. It works on the bit pattern, so a time that came out negative after
// shiftedTime still splits into its two halves without loss.
FILETIME fileTime(LONGLONG t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(t));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(t) >> 32);
  return ft;
}

// The pointer from GetObjectContainer is attached, not copied, so the holder gives back the
// reference without adding one. The result may be null, and each caller tests it before use.
qx::ComPtr<IObjectContainer> containerOf(TUnknownContainerObject* self) {
  return qx::ComPtr<IObjectContainer>::attach(self->GetObjectContainer());
}

// Removes the working folder's file and the folder; never follows a link.
void removeWork(const std::string& folder, const std::string& file) {
  // The importer passes an empty file name when it did not get as far as creating the file. Errors
  // are swallowed here, so that a failed cleanup doesn't replace the result of the import itself.
  if (!file.empty()) ::unlink(file.c_str());
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);  // does not follow symbolic links
  }
}

// Makes the text the calling thread's COM error object, from which a client can read why Import
// failed. If the object can't be made the function returns quietly, and the caller still has its
// HRESULT.
void setErrorInfo(const std::u16string& text) {
  qx::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put())) || !create) return;
  create->SetGUID(GUID_NULL);
  create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
  create->SetSource(nullptr);
  create->SetHelpFile(nullptr);
  create->SetHelpContext(0);
  qx::ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
}

// Scoped holder of the container's operation.
class LockOp {
 public:
  // Without blocking there is no operation to hold: S_OK is returned, m_begun stays false and the
  // destructor does nothing. A failure to begin is returned, and ProcessInspectionSet then stops
  // before anything is written.
  HRESULT Begin(IObjectContainer* c, bool blocking) {
    if (!blocking) return S_OK;
    if (FAILED(c->QueryInterface(IID_IObjectContainerOpMgr, m_mgr.put_void())) || !m_mgr) return E_FAIL;
    BSTR title = SysAllocString(resourceText(kSaving).c_str());
    BSTR current = nullptr;
    const HRESULT hr = m_mgr->BeginOperation(title, 1, &current);
    SysFreeString(title);
    // BeginOperation may hand back a string through its last argument. It isn't used here but has
    // to be freed; SysFreeString accepts null.
    SysFreeString(current);
    if (FAILED(hr)) return hr;
    // Set after a successful begin and nowhere else, so that EndOperation is called exactly for an
    // operation this holder started.
    m_begun = true;
    return S_OK;
  }
  ~LockOp() {
    if (m_begun) m_mgr->EndOperation(1);
  }

 private:
  qx::ComPtr<IObjectContainerOpMgr> m_mgr;
  bool m_begun = false;
};

// Clears the flag of a running call when it ends.
struct BusyScope {
  // To be constructed only after the caller has won the flag by compare-and-exchange. A call that
  // lost returns E_PENDING before this object exists, and so can't clear the flag of the call
  // still running.
  std::atomic<bool>& flag;
  ~BusyScope() { flag.store(false); }
};

// Opens the object's data storage and takes one template from it. An object that can't be opened
// gives null, which callers treat as no match, whereas a storage that refuses the template throws.
// With pOpen the storage is handed out, so the caller can keep the object open beyond this call.
template <class T>
qx::ComPtr<T> templateOf(IObjectContainer* c, const OBJID& id, REFIID riid, qx::ComPtr<IDataStorage>* pOpen = nullptr) {
  qx::ComPtr<IDataStorage> storage;
  qx::ComPtr<T> t;
  if (FAILED(c->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage) return t;
  CHECK(storage->GetDataTemplate(riid, t.put_void()), kFunctionFailed, kCatContainer, 0);
  if (pOpen) *pOpen = std::move(storage);
  return t;
}

}  // namespace

// The name becomes the last part of a path in the working folder, so separators and the two dot
// names are refused because they would lead elsewhere. The limit counts UTF-8 bytes, not
// characters: 130 letters of two bytes each make 260 and are refused.
bool IsSafeFileName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t ch : name)
    if (ch == u'/' || ch == u'\\' || ch == 0) return false;
  return qx::toUtf8(name).size() <= 255;
}

// ---- the object ----

TCollectorXML::TCollectorXML() : TCollector(Form::kCollector) {}

TCollectorXML::~TCollectorXML() {
  m_pUnitsDiff.reset();
  m_byDescr.clear();
  m_byNumber.clear();
  m_skipped.clear();
}

HRESULT TCollectorXML::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // An object in the course of being released gives out no further interfaces, since a new
  // reference would outlive it.
  if (IsReleasing()) {
    *ppv = nullptr;
    return E_FAIL;
  }
  void* p = nullptr;
  if (riid == IID_IInspectionImport)
    p = static_cast<IInspectionImport*>(this);
  else if (riid == IID_INonBlockedInspectionImport)
    p = static_cast<INonBlockedInspectionImport*>(this);
  else if (riid == IID_IInspectionExport)
    p = static_cast<IInspectionExport*>(this);
  else if (riid == IID_IProcessInspectionData)
    p = static_cast<IProcessInspectionData*>(this);
  // Interfaces not listed above belong to the base class, which does its own counting. The
  // reference is added here just for the four answered by this class.
  if (!p) return TCollector::NondelegatingQueryInterface(riid, ppv);
  *ppv = p;
  NondelegatingAddRef();
  return S_OK;
}

// After the base class has initialised the object, a created or copied one is registered as the
// container's global object under CLSID_XMLConverter. Other open modes leave with the base's
// result. The HRESULT returned at the end is that of the interface query, not of the registration.
HRESULT TCollectorXML::InitObject(DWORD dwMode) {
  HRESULT hr = TCollector::InitObject(dwMode);
  if (FAILED(hr) || (dwMode != F_OPEN_CREATE && dwMode != F_OPEN_COPY)) return hr;
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  if (!c) return E_POINTER;
  qx::ComPtr<IObjectContainerGlobals> globals;
  hr = c->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (SUCCEEDED(hr) && globals) globals->RegisterGlobalObject(CLSID_XMLConverter, &GetCreationData()->objid, TRUE);
  return hr;
}

HRESULT TCollectorXML::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IInspectionImport ? S_OK : TCollector::InterfaceSupportsErrorInfo(riid);
}

// Differs from ImportFile in the last argument: true holds the container's operation during the
// writing, false leaves it out. cchName is an upper limit, so a terminator before it ends the
// name.
HRESULT TCollectorXML::Import(IFileTransferSync* pFile, DWORD cchName, LPCWSTR pszName) {
  if (!pszName) return E_INVALIDARG;
  return ImportInspection(pFile, field(pszName, cchName), true);
}

HRESULT TCollectorXML::ImportFile(IFileTransferSync* pFile, DWORD cchName, LPCWSTR pszName) {
  if (!pszName) return E_INVALIDARG;
  return ImportInspection(pFile, field(pszName, cchName), false);
}

// Collects the inspection times in the range, builds the machine's data once and then produces one
// file per time, which is handed to the destination the callback supplies. No times in the range
// is a success with no file. Failures inside the try block are logged and reported as S_FALSE;
// files already transferred by then stay with the caller.
HRESULT TCollectorXML::Export(const FILETIME* pFrom, const FILETIME* pTo, const TMachineParams* pMachine,
                              DWORD dwFlags, IInspectionExportNewFile_cb* pCallback, IEventHandler* pProgress) {
  if (!pMachine || !pCallback) return E_POINTER;
  // The bounds are times as the container stores them (the local reading of the measuring
  // clock), compared as they stand.
  auto bound = [](const FILETIME* p, LONGLONG open) { return p ? timeOf(*p) : open; };
  auto progress = [&](ULONG percent) {
    if (pProgress) pProgress->EvDataChanged(nullptr, percent, nullptr);
  };
  bool built = false;
  try {
    // A missing lower bound is passed on as 0 and a missing upper bound as -1, the values that
    // stand for an open end.
    const LONGLONG from = bound(pFrom, 0), to = bound(pTo, -1);
    qx::ComPtr<IObjectContainer> c = containerOf(this);
    if (!c) XCHECK::_THROW_TXCheck(E_POINTER, kNoContainer, kCatExchange, 0);
    const std::vector<LONGLONG> times =
        ExportTimesList(c.get(), from, to, pMachine->machine, (dwFlags & kInspExportLastOnly) != 0);
    if (times.empty()) return S_OK;
    TmpDirHolder folder;
    qx::ComPtr<IHubx2_InspectionFormatter2> formatter;
    CHECK(CoCreateInstance(CLSID_CInspectionFormatter2, nullptr, CLSCTX_INPROC_SERVER, IID_IHubx2_InspectionFormatter2,
                           formatter.put_void()),
          kExportFormatter, kCatExchange, 0);
    if (!formatter) XCHECK::_THROW_TXCheck(E_POINTER, kExportFormatter, kCatExchange, 0);
    InspBuilder builder(c.get(), Evt());
    // The result is kept to the end: if Build answers false the files are still written, and the
    // call returns S_FALSE in place of S_OK.
    built = builder.Build(pMachine->machine);
    progress(0);
    // The spreadsheet choice gets the raw file for the caller's conversion.
    const bool zip = (dwFlags & kInspExportSpreadsheet) == 0 && (dwFlags & kInspExportZip) != 0;
    // The spreadsheet flag wins over the zip flag: with both set, zip is false and the callback is
    // asked for a "DAT" file.
    const char16_t* extension = zip ? u"ZIP" : u"DAT";
    const char16_t* saved = zip ? u"zip" : u"dat";  // the formatter's own extension
    const size_t n = times.size();
    for (size_t i = 0; i < n; ++i) {
      builder.SelectTime(times[i]);
      // Each file takes an equal share of the scale and reports at its half, three quarters and
      // end. With two times the values are 25, 37 and 50 for the first and 75, 87 and 100 for the
      // second.
      progress(static_cast<ULONG>((100 * i + 50) / n));
      const FILETIME when = fileTime(times[i]);
      LPWSTR name = nullptr;
      IFileTransferSync* dest = nullptr;
      DWORD reserved = 0;
      const HRESULT hr = pCallback->NewFile(&when, extension, &name, &dest, &reserved);
      // The destination and the name are taken over before hr is checked, so whatever the callback
      // returned along with a failure is still released.
      const qx::ComPtr<IFileTransferSync> destination = qx::ComPtr<IFileTransferSync>::attach(dest);
      const std::u16string base = name ? std::u16string(reinterpret_cast<const char16_t*>(name)) : std::u16string();
      CoTaskMemFree(name);
      CHECK(hr, kExportSerializer, kCatExchange, 0);
      // The base name is the callback's choice and goes into a path in the temporary folder, so it
      // is checked before InspTmpFile uses it.
      if (!IsExportBaseName(base)) XCHECK::_THROW_TXCheck(E_INVALIDARG, kExportSerializer, kCatExchange, base.c_str());
      if (!destination) XCHECK::_THROW_TXCheck(E_POINTER, kExportSerializer, kCatExchange, 0);
      InspTmpFile file(saved, base, folder);
      // The formatter adds the extension itself, so it gets the path without one. The lower-case
      // extension given to InspTmpFile must equal the one the formatter writes, or the transfer
      // would look for another file.
      const std::u16string path = qx::toUtf16(file.PathWithoutExtension());
      CHECK(formatter->Save(builder.Set(), path.c_str(), zip), kExportSerializer, kCatExchange, 0);
      progress(static_cast<ULONG>((100 * i + 75) / n));
      file.Transfer(destination.get(), nullptr);
      progress(static_cast<ULONG>((100 * i + 100) / n));
    }
    return built ? S_OK : S_FALSE;
  } catch (const XCHECK::TXCheck& x) {
    x.WriteError(Evt(), 0);
    return S_FALSE;
  } catch (...) {
    Evt()->Error(kUnexpected, E_UNEXPECTED, kCatExchange, nullptr, 0, 0, 0, 0);
    return S_FALSE;
  }
}

// ---- import ----

HRESULT TCollectorXML::ImportInspection(IFileTransferSync* pFile, const std::u16string& name, bool blocking) {
  // The formatter loads from a path, so the source is first copied block by block into a temporary
  // folder of its own. The file is then loaded, the folder removed and the record handed to
  // WriteProcessed. Failures up to that point are returned as HRESULTs.
  if (!pFile || !IsSafeFileName(name)) return E_INVALIDARG;
  bool expected = false;
  // Import, ImportFile and Process share this flag, because the matching works on members such as
  // m_kind, m_skipped and the point maps. A second call doesn't wait; it gets E_PENDING.
  if (!m_busy.compare_exchange_strong(expected, true)) return E_PENDING;
  BusyScope busy{m_busy};

  qx::ComPtr<IHubx2_InspectionFormatter2> formatter;
  HRESULT hr = CoCreateInstance(CLSID_CInspectionFormatter2, nullptr,
                                CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                IID_IHubx2_InspectionFormatter2, formatter.put_void());
  if (FAILED(hr)) return hr;

  const std::string tmp = TempRoot();
  const std::string fileName = u8(name);
  // The folder "qxinsp-XXXXXX" (13 characters and a separator) and the file below it.
  if (tmp.size() + 1 + 13 + 1 + fileName.size() > 260) return kBufferOverflow;
  // mkdtemp replaces the six X characters in this string, so the path is composed after it. The
  // folder is created with access for its owner alone.
  std::string folder = tmp + "/qxinsp-XXXXXX";
  if (!::mkdtemp(folder.data())) return ErrnoResult(errno);
  const std::string path = folder + "/" + fileName;
  int fd = -1;
  std::string made;
  try {
    // O_EXCL makes the open fail if anything already has that name, and O_NOFOLLOW refuses a
    // symbolic link, so the bytes go to a file made by this call.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw HR_excp{ErrnoResult(errno)};
    // Recorded once the file exists, so that the cleanup unlinks a file created here and nothing
    // else.
    made = path;
    NotifyProgress(0);
    // cb goes in as the size wanted and comes back as the size delivered. A percent of -1 marks
    // the last block, which may still carry data and is therefore written before the loop ends. A
    // source that leaves percent untouched is finished after one block.
    for (;;) {
      ULONG cb = kBlock;
      BYTE* data = nullptr;
      LONG percent = -1;
      hr = pFile->ReadChunk(&cb, &data, &percent);
      if (FAILED(hr)) {
        // The block belongs to this function even when the read failed, and each way out of the
        // loop frees it. CoTaskMemFree accepts null.
        CoTaskMemFree(data);
        throw HR_excp{hr};
      }
      // A source that answers with more than was asked, with no bytes for a count, or with no
      // bytes short of the end (which would be asked again without end) is faulty.
      if (cb > kBlock || (cb && !data) || (cb == 0 && percent != -1)) {
        CoTaskMemFree(data);
        throw HR_excp{E_UNEXPECTED};
      }
      size_t done = 0;
      while (done < cb) {
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped.
        const ssize_t n = ::write(fd, data + done, cb - done);
        if (n < 0) {
          // errno is saved first because freeing the block may change it.
          const int err = errno;
          CoTaskMemFree(data);
          throw HR_excp{ErrnoResult(err)};
        }
        // A write that takes nothing would repeat without end. Leaving the loop here makes done
        // smaller than cb, which is reported as kShortWrite once the block is freed.
        if (n == 0) break;
        done += static_cast<size_t>(n);
      }
      CoTaskMemFree(data);
      if (done < cb) throw HR_excp{kShortWrite};
      if (percent == -1) break;
      NotifyProgress(percent);
    }
    NotifyProgress(100);
    // A delayed write error can surface at close, so its result counts as part of the copy. fd is
    // set to -1 before the throw, since the handler would otherwise close the descriptor a second
    // time.
    if (::close(fd) != 0) {
      fd = -1;
      throw HR_excp{ErrnoResult(errno)};
    }
    fd = -1;
  } catch (const HR_excp& e) {
    if (fd >= 0) ::close(fd);
    removeWork(folder, made);
    return e.hr;
  }
  qx::ComPtr<IInspection2Data> set;
  hr = formatter->Load(qx::toUtf16(path).c_str(), set.put());
  // The file is needed until Load returns and not after it. It is removed before the result is
  // examined, so a file that fails to load leaves nothing behind either.
  removeWork(folder, made);
  if (FAILED(hr) || !set) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    // Seven consecutive codes of the formatter have a text of their own and the others share text
    // 13040. For example, 0x80040403 lies 3 above the first and gives text 13044, while 0x80040407
    // is outside the range and gives 13040.
    const DWORD first = 0x80040400u;
    const auto code = static_cast<DWORD>(hr);
    setErrorInfo(resourceText(code >= first && code <= first + 6 ? 13041 + (code - first) : 13040));
    return hr;
  }
  // The record is reached through the set and is not freed here. The set stays in scope until
  // WriteProcessed has returned, which keeps the record valid while it is read.
  TInspection2_struct* record = nullptr;
  hr = set->GetData(&record);
  if (FAILED(hr)) return hr;
  if (!record) return E_POINTER;
  return WriteProcessed(record, blocking);
}

// The entry for an inspection that is already loaded: it skips the file stage and always writes
// under the container's operation. WriteProcessed handles its own exceptions, so the handlers here
// serve the steps that obtain the record.
HRESULT TCollectorXML::Process(IUnknown* pInspection) {
  if (!pInspection) return E_INVALIDARG;
  bool expected = false;
  if (!m_busy.compare_exchange_strong(expected, true)) return E_PENDING;
  BusyScope busy{m_busy};
  try {
    qx::ComPtr<IInspection2Data> data;
    CHECK(pInspection->QueryInterface(IID_IInspection2Data, data.put_void()), kFunctionFailed, kCatExchange, 0);
    TInspection2_struct* record = nullptr;
    CHECK(data->GetData(&record), kFunctionFailed, kCatExchange, 0);
    if (!record) XCHECK::_THROW_TXCheck(E_POINTER, kFunctionFailed, kCatExchange, 0);
    return WriteProcessed(record, true);
  } catch (const XCHECK::TXCheck& x) {
    x.WriteError(Evt(), 0);
    ClearMachineEvents();
    return x.hResult();
  } catch (...) {
    ClearMachineEvents();
    return E_UNEXPECTED;
  }
}

// The border between the throwing code and the COM callers: a failed check is logged and becomes
// its HRESULT, anything else becomes E_UNEXPECTED. The machine events are cleared here as well,
// because an exception thrown early in ProcessInspectionSet comes before its own cleanup object
// exists.
HRESULT TCollectorXML::WriteProcessed(const TInspection2_struct* pSet, bool blocking) {
  try {
    return ProcessInspectionSet(pSet, blocking);
  } catch (const XCHECK::TXCheck& x) {
    x.WriteError(Evt(), 0);
    ClearMachineEvents();
    return x.hResult();
  } catch (...) {
    ClearMachineEvents();
    return E_UNEXPECTED;
  }
}

// ---- events ----

void TCollectorXML::Event(DWORD message, const std::u16string& text) {
  // m_secondLock keeps writes to the event log apart. Code that already holds it must not call
  // Event or ErrorRecord, which take it again.
  std::lock_guard lock(m_secondLock);
  Evt()->Write(1, message, S_FALSE, kCatExchange, text.c_str(), 0, 1, 0, 0);
}

// The member pointer selects which method of the log is called, so one routine serves several
// severities. GetErrorInfo also removes the thread's error object, so its description is appended
// to this message and can't turn up under a later one.
void WriteEventMessage(IEventLogHelper* pHelper, EventLogOperation op, DWORD message, HRESULT hr, DWORD category,
                       DWORD textId, bool withErrorInfo) {
  if (!pHelper || !op) return;
  std::u16string text = resourceText(textId);
  qx::ComPtr<IErrorInfo> info;
  if (withErrorInfo && GetErrorInfo(0, info.put()) == S_OK && info) {
    BSTR d = nullptr;
    if (SUCCEEDED(info->GetDescription(&d)) && d && *d) text += u"\n" + std::u16string(d);
    SysFreeString(d);
  }
  (pHelper->*op)(message, hr, category, text.c_str(), 0, 0, 0, 0);
}

void TCollectorXML::ErrorRecord(DWORD message, HRESULT hr, DWORD textMessage) {
  std::lock_guard lock(m_secondLock);
  WriteEventMessage(Evt(), &IEventLogHelper::Error, message, hr, kCatExchange, textMessage, true);
}

// Used for event texts, so a failure gives an empty string and not an error. The container's text
// is copied and then freed here.
std::u16string TCollectorXML::PathOf(const OBJID& id) {
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  WSTRING_tag path{};
  if (!c || FAILED(c->GetPathToSubParent(&id, nullptr, nullptr, &path)) || !path.pszText) return {};
  std::u16string text(path.pszText);
  CoTaskMemFree(path.pszText);
  return text;
}

// ---- numbers of the plant objects ----

HRESULT TCollectorXML::ObjectNumber(IObjectContainer* c, const OBJID& id, ULONG* pNumber) {
  // Reads the number from the object's text code. There are three outcomes: S_OK with a number,
  // S_FALSE for a code that is not a number (an event is written) and a failure when the object
  // can't be read. The station search treats the last two differently, so they must stay distinct.
  qx::ComPtr<IDataStorage> storage;
  HRESULT hr = c->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!storage) return E_POINTER;
  qx::ComPtr<IStructTemplate> t;
  if (FAILED(hr = storage->GetDataTemplate(IID_IStructTemplate, t.put_void()))) return hr;
  if (!t) return E_POINTER;
  const LPCWSTR code = t->GetTextCode();
  if (SUCCEEDED(hr = qx::textCodeNumber(code, pNumber))) return S_OK;
  // The object takes no set: its data are skipped, the others' imported.
  Event(kBadTextCode, PathOf(id) + u" \"" + (code ? std::u16string(code) : std::u16string()) + u"\"");
  return S_FALSE;
}

bool TCollectorXML::FindByNumber(IObjectContainer* c, const OBJID& start, const GUID& clsid, ULONG number,
                                 OBJID* pFound) {
  // Looks through the existing descendants of one class and takes the first with the wanted
  // number. Objects that can't be read or have no usable number count as not matching, but a
  // failure of the listing itself throws. When nothing is found, pFound is left as it was.
  qx::ObjInfoHolder list;
  CHECK(c->FindSubChildren(&start, &clsid, nullptr, F_OBJ_EXISTS, F_OBJINFO_OBJID, list.get()), kFunctionFailed,
        kCatContainer, 0);
  for (DWORD i = 0; i < list->nCount && list->aObjectId; ++i) {
    ULONG n = 0;
    if (ObjectNumber(c, list->aObjectId[i], &n) == S_OK && n == number) {
      *pFound = list->aObjectId[i];
      return true;
    }
  }
  return false;
}

// ---- the set ----

HRESULT TCollectorXML::ProcessInspectionSet(const TInspection2_struct* pSet, bool blocking) {
  // Checks the container, finds plant and shop by number, then treats the machines one by one:
  // match the points, store their values, calculate, recalculate. S_FALSE means that something was
  // left out while the rest was stored. Nothing is rolled back, so machines finished before a
  // failure stay written.
  if (!pSet) return E_INVALIDARG;
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  if (!c) XCHECK::_THROW_TXCheck(E_POINTER, kNoContainer, kCatExchange, 0);
  // 1. The minimising mode rebuilds the roots: a set written then would be lost.
  qx::ComPtr<IContainerMode> modes;
  HRESULT hr = c->QueryInterface(IID_IContainerMode, modes.put_void());
  if (FAILED(hr)) return hr;
  DWORD mode = 0;
  if (FAILED(hr = modes->getMode(&mode))) return hr;
  if (mode == 2) {
    const std::u16string text = resourceText(kAnalysisOnly);
    // Written directly and not through Event, because Event records a message with S_FALSE and
    // this one is an error with E_ABORT. The lock is the one Event uses.
    std::lock_guard lock(m_secondLock);
    Evt()->Error(kAnalysisOnly, E_ABORT, kCatExchange, text.c_str(), 0, 1, 0, 0);
    return E_ABORT;
  }
  // 2. Units of the current system.
  m_pUnitsDiff.reset();
  {
    // The unit relations are fetched anew for each set. Convertible answers false without them and
    // no value would find a storage, so a failure here is thrown and not passed over.
    qx::ComPtr<IObjectContainerGlobals> globals;
    CHECK(c->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), kQueryFailed, kCatCom, 0);
    qx::ComPtr<IQX_SystemOfUnits> units;
    CHECK(globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, units.put_void()), kFunctionFailed,
          kCatExchange, 0);
    CHECK(units->GetUnitsDiff(IID_IZeltDict_SystemOfUnitsDiff, m_pUnitsDiff.put_void()), kFunctionFailed, kCatExchange,
          0);
    if (!m_pUnitsDiff) XCHECK::_THROW_TXCheck(E_FAIL, kFunctionFailed, kCatExchange, 0);
  }
  // 3. The container's operation for the whole writing.
  LockOp op;
  // op is declared before the engine and the two cleanup objects, and locals are destroyed in
  // reverse. The lists are cleared and the engine finalised first, and the container's operation
  // ends last.
  if (FAILED(hr = op.Begin(c.get(), blocking))) return hr;
  // 4. The script engine of the calculated parameters.
  qx::ComPtr<IQXScriptEngineMgr> engine;
  if (FAILED(hr = CoCreateInstance(kScriptEngineMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IQXScriptEngineMgr,
                                   engine.put_void())) ||
      !engine) {
    // A missing engine doesn't stop the import. It is logged and the pointer is cleared, so the
    // measured values are stored and CalculateMachine is skipped for each machine.
    ErrorRecord(kNoCalculated, FAILED(hr) ? hr : E_FAIL, kEngineCreate);
    engine.reset();
  } else if (FAILED(hr = engine->Initialize(kAutomationLib, 1, 0, LOCALE_USER_DEFAULT))) {
    ErrorRecord(kNoCalculated, hr, kEngineInit);
    engine.reset();
  }
  // Holds the engine by reference and is declared after it, so Finalize runs while the pointer is
  // still held. When the engine was reset, nothing is called.
  struct EngineEnd {
    qx::ComPtr<IQXScriptEngineMgr>& e;
    ~EngineEnd() {
      if (e) e->Finalize();
    }
  } engineEnd{engine};
  // Runs on every way out from here, early returns and exceptions included, so that cached events
  // and open band parents don't carry over into the next set.
  struct ListEnd {
    TCollectorXML* self;
    ~ListEnd() {
      self->ClearMachineEvents();
      self->ReleaseBandParents();
    }
  } listEnd{this};

  // The names appear in event texts alone; the matching goes by the numbers. A plant that was
  // renamed in the container is therefore still found.
  const std::u16string plantName = field(pSet->CompanyName, 255), stationName = field(pSet->PlantName, 255),
                       shopName = field(pSet->ShopName, 255);
  // 5. Plant and station.
  OBJID root{}, plants{}, plant{}, parent{};
  CHECK(c->GetRootObject(&root), kFunctionFailed, kCatContainer, 0);
  bool havePlants = false;
  {
    qx::ObjInfoHolder list;
    CHECK(c->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, list.get()), kFunctionFailed, kCatContainer, 0);
    for (DWORD i = 0; i < list->nCount && list->aObjectId && list->aClassId; ++i)
      if (list->aClassId[i] == CLSID_PlantRootNode) {
        plants = list->aObjectId[i];
        havePlants = true;
        break;
      }
  }
  // The bias is in minutes and a FILETIME counts units of 100 ns, so one minute is 600,000,000.
  // The cast through LONG reads the field as signed: a bias of -180 gives -108,000,000,000, and
  // shiftedTime, which subtracts, moves the time three hours forward.
  const LONGLONG offset = static_cast<LONGLONG>(static_cast<LONG>(pSet->bias)) * 600000000LL;
  // The company number is tried first and the plant number then picks one of its stations. If no
  // station has it but both numbers are equal, say 5 and 5, the shops are looked for directly
  // below plant 5. If the company isn't found, a plant with the number PlantID is taken.
  if (havePlants && FindByNumber(c.get(), plants, CLSID_PlantNode, pSet->CompanyID, &plant)) {
    qx::ObjInfoHolder stations;
    CHECK(c->FindSubChildren(&plant, &CLSID_StationNode, nullptr, F_OBJ_EXISTS, F_OBJINFO_OBJID, stations.get()),
          kFunctionFailed, kCatContainer, 0);
    bool found = false;
    for (DWORD i = 0; i < stations->nCount && stations->aObjectId && !found; ++i) {
      ULONG n = 0;
      const HRESULT numbered = ObjectNumber(c.get(), stations->aObjectId[i], &n);
      // Unlike in FindByNumber, a station that can't be read ends the import here. A station whose
      // code is merely unusable is passed over.
      if (FAILED(numbered)) XCHECK::_THROW_TXCheck(static_cast<HRESULT>(0x80070003u), kNoStation, kCatObject, 0);
      if (numbered == S_OK && n == pSet->PlantID) {
        parent = stations->aObjectId[i];
        found = true;
      }
    }
    if (!found) {
      if (pSet->PlantID != pSet->CompanyID) {
        Event(kNoPlant, fmt("%s %u   %s %u", u8(plantName).c_str(), static_cast<unsigned>(pSet->CompanyID),
                            u8(stationName).c_str(), static_cast<unsigned>(pSet->PlantID)));
        // Nothing has been stored at this point, so S_FALSE with the event tells the caller that
        // the whole set was left out.
        return S_FALSE;
      }
      parent = plant;
    }
  } else if (havePlants && FindByNumber(c.get(), plants, CLSID_PlantNode, pSet->PlantID, &plant)) {
    parent = plant;
  } else {
    Event(kNoPlant, fmt("%s %u", u8(stationName).c_str(), static_cast<unsigned>(pSet->PlantID)));
    return S_FALSE;
  }
  // 6. Machine shop.
  OBJID shop{};
  if (!FindByNumber(c.get(), parent, CLSID_SegmentNode, pSet->ShopID, &shop)) {
    Event(kNoShop,
          fmt("%s\\ %s %u", u8(PathOf(parent)).c_str(), u8(shopName).c_str(), static_cast<unsigned>(pSet->ShopID)));
    return S_FALSE;
  }
  // 8. Machines.
  const DWORD n = pSet->Machines ? pSet->Machines->GetCount() : 0;
  // The buffer is fetched only for a count above zero, so a missing list, an empty list and a
  // missing buffer all arrive at the same test.
  const TInspMachine_struct* machines = n ? pSet->Machines->GetBuffer() : nullptr;
  if (!machines) {
    Event(kNothingToWrite, fmt("%s %u   %s %u", u8(plantName).c_str(), static_cast<unsigned>(pSet->CompanyID),
                               u8(stationName).c_str(), static_cast<unsigned>(pSet->PlantID)));
    return S_FALSE;
  }
  // Set once a machine or a point record is left out and never cleared again. It turns the final
  // result into S_FALSE even if the following records are stored.
  bool skipped = false;
  const std::u16string shopPath = PathOf(shop);
  for (DWORD i = 0; i < n; ++i) {
    const TInspMachine_struct& m = machines[i];
    // Point numbers may repeat from one machine to the next, so the skipped numbers must not carry
    // over. Clearing m_inspectionOpened makes the first record stored for this machine ensure its
    // machine event.
    m_skipped.clear();
    m_inspectionOpened = false;
    OBJID machine{};
    if (!FindByNumber(c.get(), shop, CLSID_MachineNode, m.MachineID, &machine)) {
      skipped = true;
      Event(kNoMachine, fmt("%s\\ %s %u", u8(shopPath).c_str(), u8(field(m.Name, 255)).c_str(),
                            static_cast<unsigned>(m.MachineID)));
      continue;
    }
    m_machine = machine;
    const DWORD points = m.Points ? m.Points->GetCount() : 0;
    const TInspPoint_struct* records = points ? m.Points->GetBuffer() : nullptr;
    if (!records) {
      Event(kNothingToWrite, fmt("%s %u   %s %u", u8(plantName).c_str(), static_cast<unsigned>(pSet->CompanyID),
                                 u8(stationName).c_str(), static_cast<unsigned>(pSet->PlantID)));
      skipped = true;
      continue;
    }
    // The machine's start is shifted by the same offset as the point times further down, so the
    // event and its values lie on one clock.
    m_EventTime = shiftedTime(m.StartTimeLocal, offset);
    // Has to run before the first FindPoint, which searches these maps and nothing else. If the
    // machine has no points the maps stay empty, and each record is then reported as an unknown
    // point.
    BuildPointMaps(machine);
    const std::u16string machinePath = PathOf(machine);
    for (DWORD j = 0; j < points; ++j) {
      const TInspPoint_struct& p = records[j];
      OBJID point{};
      if (FindPoint(p.PointNum, p.DirCode, &point) != S_OK) {
        skipped = true;
        Event(kNoPoint, fmt("%s\\??? %u %s %s", u8(machinePath).c_str(), static_cast<unsigned>(p.PointNum),
                            u8(field(p.Dir, 5)).c_str(), u8(field(p.Abbrev, 16)).c_str()));
        continue;
      }
      // CHECK throws on a failure, which ends the whole set. What remains is S_OK for a record
      // that is done with and S_FALSE for one left out, with its event already written.
      hr = CHECK(WritePointMeasurement2(point, &p, machine, shiftedTime(p.Time, offset)), kFunctionFailed, kCatExchange,
                 0);
      if (hr == S_FALSE) {
        skipped = true;
      } else if (hr == S_OK) {
        // Machines share the scale equally and points share their machine's part. For the second
        // of 2 machines and the second of its 4 points this is 50 * (1 + 0.5) = 75. A record that
        // was left out sends no progress.
        const double position = 100.0 / n * (i + (j + 1.0) / points);
        NotifyProgress(static_cast<LONG>(position));
      }
    }
    // The band parents are closed before the calculations, which work on the same machine.
    ReleaseBandParents();
    // Calculation comes after all the points of the machine, because the formulas work on the
    // inspection as a whole, and the recalculation of the stored inspection follows it. A failure
    // of CalculateMachine is logged, but one of RecalculateMachine ends the set before the
    // remaining machines.
    if (engine) CalculateMachine(engine.get(), machine);
    if (FAILED(hr = RecalculateMachine(machine))) return hr;
  }
  return skipped ? S_FALSE : S_OK;
}

// The list and its point are reset together. With the list alone cleared, FindBandStorage would
// still take the old point for the current one.
void TCollectorXML::ReleaseBandParents() {
  m_bandParents.clear();
  m_bandParentsPoint = INVALID_OBJID;
}

// Gives the formula object the container, then the machine's first model, then lets it calculate
// for the inspection with the script engine. The order matters: Calculate needs both set before.
// Each failure is logged and ends the calculation, not the import.
void TCollectorXML::CalculateMachine(IUnknown* engine, const OBJID& machine) {
  qx::ComPtr<IObjectSet> set;
  if (CreateInspectionSet(&machine, set.put()) != S_OK) return;  // nothing of the machine stored
  qx::ComPtr<IObjectInterfaceInit> init;
  qx::ComPtr<IFormulaObject> formulas;
  HRESULT hr = CoCreateInstance(CLSID_CalculateMachineParamsDAO, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IObjectInterfaceInit, init.put_void());
  if (SUCCEEDED(hr)) hr = init->QueryInterface(IID_IFormulaObject, formulas.put_void());
  if (FAILED(hr) || !formulas) {
    ErrorRecord(kNoCalculated, FAILED(hr) ? hr : E_FAIL, kMachineDaoCreate);
    return;
  }
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  // From here each step runs only if hr is still a success, so the first failure skips the rest
  // and is logged once below. A machine without a model ends up there too, as E_FAIL.
  hr = c ? init->SetContainer(c.get()) : E_POINTER;
  qx::ComPtr<IUnknownContainerObject> model;
  if (SUCCEEDED(hr)) {
    qx::ObjInfoHolder models;
    hr = c->FindSubChildren(&machine, &CLSID_MachineModelNode, nullptr, 0, F_OBJINFO_OBJID, models.get());
    if (SUCCEEDED(hr) && (!models->nCount || !models->aObjectId)) hr = E_FAIL;
    if (SUCCEEDED(hr))
      hr = c->OpenObject(&models->aObjectId[0], nullptr, IID_IUnknownContainerObject, model.put_void(), 0);
  }
  if (SUCCEEDED(hr)) hr = init->SetObject(model.get());
  if (FAILED(hr)) {
    ErrorRecord(kNoCalculated, hr, kMachineDaoInit);
    return;
  }
  formulas->Calculate(set.get(), engine);  // a formula that fails leaves its value out
}

HRESULT TCollectorXML::RecalculateMachine(const OBJID& machine) {
  qx::ComPtr<IObjectSet> set;
  // No inspection for the machine means that none of its records was stored, so there is nothing
  // to recalculate and that counts as success.
  if (CreateInspectionSet(&machine, set.put()) != S_OK) return S_OK;
  qx::ComPtr<IIntArray> numbers;
  HRESULT hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, numbers.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IInspData> insp;
  if (FAILED(hr = set->QueryInterface(IID_IInspData, insp.put_void()))) return hr;
  INSPDATA_tag d{};
  if (FAILED(hr = insp->GetInspData(&d))) return hr;
  // CreateInspectionSet puts the machine event's id into value0, so the array holds that one id
  // and the recalculation is confined to this inspection.
  numbers->Add(d.value0);
  // The recalculation of the machine's stored inspections; its failures leave the values as written.
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  qx::ComPtr<IObjectInterface> objects;
  qx::ComPtr<IQXPL_InspectionDataRecalculating2> recalc;
  if (c && SUCCEEDED(c->OpenObject(&machine, nullptr, IID_IObjectInterface, objects.put_void(), 0)) && objects &&
      SUCCEEDED(objects->GetObjectInterface(CLSID_SurveyDataRecalcDAO, IID_IQXPL_InspectionDataRecalculating2,
                                            recalc.put_void())) &&
      recalc)
    recalc->RecalculateRegions_MachineEvents(numbers.get());
  return S_OK;
}

// ---- matching of machines and points ----

HRESULT TCollectorXML::BuildPointMaps(const OBJID& machine) {
  // Collects the points of one machine under two keys: number with direction, and number alone.
  // Points of the previous machine are dropped first, or a record could be matched to a point of
  // the wrong machine. A point that can't be opened throws and so ends the set.
  m_byDescr.clear();
  m_byNumber.clear();
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  if (!c) XCHECK::_THROW_TXCheck(E_POINTER, kNoContainer, kCatExchange, 0);
  qx::ObjInfoHolder list;
  CHECK(c->FindSubChildren(&machine, &CLSID_PointNode, nullptr, F_OBJ_EXISTS, F_OBJINFO_OBJID, list.get()),
        kFunctionFailed, kCatContainer, 0);
  if (!list->nCount || !list->aObjectId) return S_FALSE;
  for (DWORD i = 0; i < list->nCount; ++i) {
    const OBJID& id = list->aObjectId[i];
    qx::ComPtr<IDataStorage> storage;
    CHECK(c->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0), kFunctionFailed, kCatContainer, 0);
    qx::ComPtr<IPtLinkTemplate> link;
    qx::ComPtr<IPointTemplate> pt;
    CHECK(storage->GetDataTemplate(IID_IPtLinkTemplate, link.put_void()), kFunctionFailed, kCatContainer, 0);
    CHECK(storage->GetDataTemplate(IID_IPointTemplate, pt.put_void()), kFunctionFailed, kCatContainer, 0);
    // The two halves of the key come from different templates of the same point: the number from
    // the link's own, the direction from the point's.
    const PointDescr d{static_cast<ULONG>(link->GetPtr()->point_number),
                       static_cast<ULONG>(pt->GetPtr()->direction_type_id)};
    m_byDescr.emplace(d, id);  // the first one listed stays
    // emplace doesn't replace an existing entry. If point 7 is listed with direction 1 and then
    // with direction 2, a search by number alone gives the one with direction 1.
    m_byNumber.emplace(d.number, id);
  }
  return S_OK;
}

HRESULT TCollectorXML::FindPoint(ULONG number, ULONG direction, OBJID* pPoint) {
  // A record without a direction is looked up by number in the second map; otherwise number and
  // direction must both match. S_FALSE leaves pPoint unset, so callers must test for S_OK.
  if (direction == kNoDirection) {
    auto it = m_byNumber.find(number);
    if (it == m_byNumber.end()) return S_FALSE;
    *pPoint = it->second;
    return S_OK;
  }
  auto it = m_byDescr.find(PointDescr{number, direction});
  if (it == m_byDescr.end()) return S_FALSE;
  *pPoint = it->second;
  return S_OK;
}

// ---- storage matching ----

// The reference data's groups say which units stand for one quantity; of those pairs only what the
// mathematics library converts can be stored (a value of a pair it refuses matches no storage, and
// its settings mismatch is reported).
bool TCollectorXML::Convertible(LONG storageUnit, LONG valueUnit) {
  // Both sources must agree, and without the unit relations nothing is convertible. Mind the
  // argument order: the relations take the storage's unit first, the mathematics library the
  // value's unit first.
  return m_pUnitsDiff &&
         m_pUnitsDiff->IsUnitsConvertable(static_cast<EN_UNIT_TYPES_tag>(storageUnit),
                                          static_cast<EN_UNIT_TYPES_tag>(valueUnit)) == S_OK &&
         qxmath::UnitValueIsConvertible(valueUnit, storageUnit);
}

HRESULT TCollectorXML::FirstStorageChildren(const OBJID& point, OBJINFO_tag* pInfo) {
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  if (!c) return E_POINTER;
  // Lists the point's descendants of the class in m_kind, which WritePointMeasurement2 must have
  // set for the current record. A point without such a storage is reported here, and the finders
  // then return S_FALSE. The list belongs to the caller's holder.
  const HRESULT hr = c->FindSubChildren(&point, &m_kind, nullptr, 0, F_OBJINFO_OBJID | F_OBJINFO_CLSID, pInfo);
  if (FAILED(hr) || !pInfo->nCount || !pInfo->aObjectId) {
    Event(kNoStorage, PathOf(point));
    return S_FALSE;
  }
  return S_OK;
}

HRESULT TCollectorXML::FindParamStorage(const OBJID& point, LONG unit, StorageMatch* pMatch) {
  qx::ObjInfoHolder list;
  if (FirstStorageChildren(point, list.get()) != S_OK) return S_FALSE;
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  // Just the first storage of the kind is considered. If its unit doesn't fit, the record is a
  // mismatch even when the point has further ones.
  auto t = templateOf<IParamTemplate>(c.get(), list->aObjectId[0], IID_IParamTemplate);
  if (!t || !Convertible(t->GetPtr()->unit_type_id, unit)) return S_FALSE;
  pMatch->storage = list->aObjectId[0];
  pMatch->measuredUnit = unit;
  pMatch->storageUnit = t->GetPtr()->unit_type_id;
  return S_OK;
}

HRESULT TCollectorXML::FindBandAsParamStorage(const OBJID& point, const TInspBand_struct* pBand, StorageMatch* pMatch) {
  return FindParamStorage(point, static_cast<LONG>(pBand->UnitTypeCode), pMatch);
}

// The settings common to both wave record types, so that one comparison serves both.
// FindWaveStorage and FindWave2Storage fill it by position; a field moved or inserted here must be
// moved in both lists as well.
struct TCollectorXML::WaveSettings {
  LONG unit;
  double highFrequency;
  ULONG samples;
  ULONG averageType;
  double attenuation;
  ULONG averages;
  ULONG syncType;
};

HRESULT TCollectorXML::FindWaveLike(const OBJID& point, const WaveSettings& w, StorageMatch* pMatch) {
  // Tested before the storages are listed, so a point without a wave storage causes no event for
  // such a record.
  if (w.unit == kUnitNeverMatched) return S_FALSE;
  qx::ObjInfoHolder list;
  if (FirstStorageChildren(point, list.get()) != S_OK) return S_FALSE;
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  auto t = templateOf<IWaveTemplate>(c.get(), list->aObjectId[0], IID_IWaveTemplate);
  if (!t) return S_FALSE;
  const WAVEREC_tag& r = *t->GetPtr();
  // Frequencies and attenuation may differ by less than 0.01, while counts and type codes must be
  // equal. One difference is enough to refuse the storage, since samples taken with other settings
  // would not be comparable with those stored there.
  if (!Convertible(r.unit_type_id, w.unit) || !agree(r.high_frequency_system, w.highFrequency) ||
      static_cast<ULONG>(r.samples_system) != w.samples || static_cast<ULONG>(r.average_type_id) != w.averageType ||
      !agree(r.average_attenuation, w.attenuation) || static_cast<ULONG>(r.average_number) != w.averages ||
      static_cast<ULONG>(r.average_sync_type_id) != w.syncType)
    return S_FALSE;
  pMatch->storage = list->aObjectId[0];
  pMatch->measuredUnit = w.unit;
  pMatch->storageUnit = r.unit_type_id;
  return S_OK;
}

HRESULT TCollectorXML::FindWaveStorage(const OBJID& point, const TInspWave_struct* p, StorageMatch* pMatch) {
  return FindWaveLike(point,
                      {static_cast<LONG>(p->UnitTypeCode), p->HighFreqSetting, p->SamplesSetting, p->AverageType,
                       p->AverageAttenuation, p->AverageNumber, p->AverageSyncType},
                      pMatch);
}

HRESULT TCollectorXML::FindWave2Storage(const OBJID& point, const TInspWave2_struct* p, StorageMatch* pMatch) {
  return FindWaveLike(point,
                      {static_cast<LONG>(p->UnitTypeCode), p->HighFreqSetting, p->SamplesSetting, p->AverageType,
                       p->AverageAttenuation, p->AverageNumber, p->AverageSyncType},
                      pMatch);
}

HRESULT TCollectorXML::FindSpectrumStorage(const OBJID& point, const TInspSpectrum_struct* s, StorageMatch* pMatch) {
  qx::ObjInfoHolder list;
  if (FirstStorageChildren(point, list.get()) != S_OK) return S_FALSE;
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  auto t = templateOf<ISpectrumTemplate>(c.get(), list->aObjectId[0], IID_ISpectrumTemplate);
  if (!t) return S_FALSE;
  const SPECTRUMREC_tag& r = *t->GetPtr();
  bool ok = Convertible(r.unit_type_id, s->UnitTypeCode) && static_cast<ULONG>(r.spectrum_type_id) == s->SpectrumType &&
            agree(r.high_frequency_system, s->HighFreqSetting) && agree(r.low_frequency_system, s->LowFreqSetting) &&
            r.lines_system == s->LineCountSetting && static_cast<ULONG>(r.window_type_id) == s->WindowType &&
            static_cast<ULONG>(r.is_envelope) == s->IsEnvelope;
  // The filter settings count for an envelope storage alone. For a plain spectrum they are not
  // compared, so whatever the record holds in these fields doesn't prevent a match.
  if (ok && r.is_envelope)
    ok = agree(r.filter_center_frequency, s->FilterCenterFreq) &&
         static_cast<ULONG>(r.filter_passband_setup_id) == s->FilterPassbandSetup &&
         agree(r.filter_passband, s->FilterPassband);
  if (!ok) return S_FALSE;
  pMatch->storage = list->aObjectId[0];
  pMatch->measuredUnit = s->UnitTypeCode;
  pMatch->storageUnit = r.unit_type_id;
  return S_OK;
}

HRESULT TCollectorXML::GetStorageTachoSource(const OBJID& band, OBJID* pSource) {
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  if (!c) return E_POINTER;
  return BandTachoSource(c.get(), band, pSource);
}

HRESULT TCollectorXML::CreatePhaseStorage(const OBJID& band, OBJID* pPhase) {
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  if (!c) XCHECK::_THROW_TXCheck(E_POINTER, kNoContainer, kCatExchange, 0);
  // If the band is a link, the phase is created below the object at the end of the chain. The loop
  // stops when there is no source or an object names itself, and the limit of 64 steps ends a
  // chain that runs in a circle.
  OBJID real = band, source{};
  for (int guard = 0; guard < 64 && c->GetLinkSource(&real, &source, 1) == S_OK && !(source == real); ++guard)
    real = source;
  std::u16string name = resourceText(kPhaseName);
  if (name.empty()) name = u"Phase";
  OBJID made{};
  CHECK(c->CreateObject(&real, name.c_str(), &CLSID_CalcPhase, INVALID_GUID, &made), kFunctionFailed, kCatContainer, 0);
  *pPhase = INVALID_OBJID;
  // The phase is looked for below the band that was passed in, because a link shows its own object
  // for the phase just created below its source, and values belong to that one.
  qx::ObjInfoHolder list;
  if (SUCCEEDED(c->FindSubChildren(&band, &CLSID_CalcPhase, nullptr, 0, F_OBJINFO_OBJID, list.get())) && list->nCount &&
      list->aObjectId)
    *pPhase = list->aObjectId[0];
  else if (!(real == band))
    *pPhase = INVALID_OBJID;
  if (*pPhase == INVALID_OBJID) *pPhase = made;  // the link shows none yet: the phase just made
  return S_OK;
}

// Checks first whether the record's combination of types can be stored at all and resolves its
// tacho point, then goes through the point's bands and takes the first that fits in range, unit,
// type, centre and tacho source. A phase is found or created for the match if the record has one.
HRESULT TCollectorXML::FindBandStorage(const OBJID& point, const TInspBand_struct* b, StorageMatch* pMatch) {
  pMatch->phase = INVALID_OBJID;
  double central = 0;
  bool tachoCondition = false;
  bool hzCentre = false;  // a relative band centred on a frequency in Hz, as the export writes it
  OBJID tacho = INVALID_OBJID;
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  if (!c) return E_POINTER;
  // Value type 1 carries a frequency description. Frequency type 1 goes with band type 1 and
  // nothing else, while types 2 and 3 need another band type and have a centre. Types 2 and 3 of
  // the value need no description; type 4 returns S_FALSE here and is tried as a parameter by the
  // caller.
  if (b->ValueType == 1) {
    if (b->FreqType == 1) {
      if (b->BandType != 1) return S_FALSE;
    } else if (b->FreqType == 3) {
      if (b->BandType == 1) return S_FALSE;
      central = b->Fc;
      // A number of zero sets no condition on the tacho. Otherwise the point must exist on this
      // machine and have exactly one child, as with more it would be unclear which object to
      // compare with the band's source.
      if (b->TachoPointNum) {
        OBJID tp{};
        if (FindPoint(b->TachoPointNum, kNoDirection, &tp) != S_OK) return S_FALSE;
        qx::ObjInfoHolder kids;
        if (FAILED(c->EnumChildren(&tp, F_OBJINFO_OBJID, kids.get())) || kids->nCount != 1 || !kids->aObjectId)
          return S_FALSE;
        tacho = kids->aObjectId[0];
        tachoCondition = true;
      }
    } else if (b->FreqType == 2) {
      if (b->BandType == 1) return S_FALSE;
      central = b->Fc;
      hzCentre = true;
    } else {
      return S_FALSE;
    }
  } else if (b->ValueType != 2 && b->ValueType != 3) {
    return S_FALSE;
  }
  qx::ObjInfoHolder list;
  if (FirstStorageChildren(point, list.get()) != S_OK) return S_FALSE;
  // A band opens its parent (the bands set) to take its template, and the set opens its own
  // parent in turn; the bands of one set share it. Once a band has opened, its parent is kept
  // open for this point's records, so it is made once, not once a band and a record.
  if (!(m_bandParentsPoint == point)) {
    m_bandParents.clear();
    m_bandParentsPoint = point;
  }
  for (DWORD i = 0; i < list->nCount; ++i) {
    const OBJID& id = list->aObjectId[i];
    // The band stays open while it is compared (its tacho source opens it again).
    qx::ComPtr<IDataStorage> open;
    auto t = templateOf<IParamTemplate>(c.get(), id, IID_IParamTemplate, std::addressof(open));
    if (!t) continue;
    OBJID parent = INVALID_OBJID;
    // Each parent is opened once: the list is searched before the call. One that can't be opened
    // is simply not kept, and the comparison goes on without it.
    if (SUCCEEDED(c->GetParent(&id, &parent)) && qx::isValidObjid(parent) &&
        std::none_of(m_bandParents.begin(), m_bandParents.end(), [&](const auto& e) { return e.first == parent; })) {
      qx::ComPtr<IUnknown> set;
      if (SUCCEEDED(c->OpenObject(&parent, nullptr, IID_IUnknown, set.put_void(), 0)) && set)
        m_bandParents.emplace_back(parent, std::move(set));
    }
    const PARAMREC_tag& r = *t->GetPtr();
    float storageCentral = 0;
    if (b->ValueType == 1) {
      const LPCWSTR text = t->GetBandCentralFrequency();
      const std::string centre = text ? u8(std::u16string(text)) : std::string();
      if (hzCentre) {
        // Only a storage centred on a plain frequency matches.
        char rest = 0;
        // The second conversion catches text after the number, so exactly one may succeed. "25.0"
        // gives 1 and is taken; "25.0 x" gives 2 and "$ 1" gives 0, and both storages are passed
        // over.
        if (qx::sscanfC(centre.c_str(), " %f %c", &storageCentral, &rest) != 1) continue;
      } else if (qx::sscanfC(centre.c_str(), " $ %f", &storageCentral) != 1) {
        // A centre written as "$ 2" is read as 2. Text of another form gives 0, which then agrees
        // only with a record whose own centre is 0.
        storageCentral = 0;
      }
      // The lower limit is compared without its sign, so -0.5 in the storage agrees with 0.5 in
      // the record. The upper limit is compared with its sign.
      if (!agree(std::fabs(r.band_low_range), std::fabs(b->Flow)) || !agree(r.band_high_range, b->Fhigh)) continue;
    }
    if (!Convertible(r.unit_type_id, static_cast<LONG>(b->UnitTypeCode))) continue;
    // The value type decides the band type that the storage must have: 2 asks for 6, 3 asks for 5,
    // and otherwise the record's own band type is wanted.
    const LONG wanted = b->ValueType == 2 ? 6 : b->ValueType == 3 ? 5 : static_cast<LONG>(b->BandType);
    if (r.band_type_id != wanted) continue;
    if (!(r.Attributes & SETTING_ATTR_measured)) continue;
    // These two band types are placed by their centre, so the range alone doesn't identify them.
    // For a centre in Hz the frequency is enough; otherwise the storage must also have a tacho
    // source, and it must be the record's own if the record names one.
    if (r.band_type_id == 2 || r.band_type_id == 3) {
      if (hzCentre) {
        if (!agree(storageCentral, central)) continue;
      } else {
        OBJID source{};
        if (GetStorageTachoSource(id, &source) != S_OK) continue;
        if (!agree(storageCentral, central)) continue;
        if (tachoCondition && !(source == tacho)) continue;
      }
    }
    pMatch->storage = id;
    pMatch->measuredUnit = static_cast<LONG>(b->UnitTypeCode);
    pMatch->storageUnit = r.unit_type_id;
    open.reset();  // closed before a phase is made below it, as it was
    // A phase that already exists below the band is used again. One is created only when the
    // record brings a phase value and the band has no place for it.
    if ((r.band_type_id == 2 || r.band_type_id == 3) && b->Phase) {
      qx::ObjInfoHolder phases;
      if (SUCCEEDED(c->FindSubChildren(&id, &CLSID_CalcPhase, nullptr, 0, F_OBJINFO_OBJID, phases.get())) &&
          phases->nCount && phases->aObjectId)
        pMatch->phase = phases->aObjectId[0];
      else
        CreatePhaseStorage(id, &pMatch->phase);
    }
    return S_OK;
  }
  return S_FALSE;
}

// ---- writing ----

HRESULT TCollectorXML::CreateInspectionSet(const OBJID* pMachine, IObjectSet** ppSet) {
  // Makes an empty set that stands for the machine's current inspection, with its time and event
  // id. S_FALSE with a null set means the machine has no event, which its two callers take as
  // nothing to do.
  if (!pMachine || !ppSet) return E_INVALIDARG;
  *ppSet = nullptr;
  qx::ComPtr<IObjectSet> set;
  HRESULT hr = CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, set.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IArchId> arch;
  if (SUCCEEDED(set->QueryInterface(IID_IArchId, arch.put_void())) && arch) arch->SetArchId(u"INSP");
  INSP_INFO_tag rec;
  if (FindMachineEvent(*pMachine, &rec) != S_OK) return S_FALSE;
  qx::ComPtr<IInspData> insp;
  if (FAILED(hr = set->QueryInterface(IID_IInspData, insp.put_void()))) return hr;
  INSPDATA_tag d{};
  d.time = fileTime(rec.time);
  d.value0 = rec.eventId;
  insp->SetInspData(&d);
  *ppSet = set.detach();
  return S_OK;
}

HRESULT TCollectorXML::CreateValueSet(LONGLONG time, const OBJID& machine, IObjectSet** ppSet) {
  // Prepares the part common to all stored values: the validity and comment members, the measuring
  // time and the link to the machine's inspection. The value itself is added by the caller. ppSet
  // is set at the very end, so a failure leaves it untouched.
  qx::ComPtr<IObjectSet> set;
  HRESULT hr =
      CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                       IID_IObjectSet, set.put_void());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity))) return hr;
  if (FAILED(hr = set->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment))) return hr;
  qx::ComPtr<IDataAttr> attr;
  if (FAILED(hr = set->QueryInterface(IID_IDataAttr, attr.put_void()))) return hr;
  DATAATTR_tag a{};
  a.time = fileTime(time);
  a.value0 = 0x20000000;
  a.value2 = a.value3 = a.value4 = -1;
  if (FAILED(hr = attr->SetAttr(&a))) return hr;
  qx::ComPtr<IInspData> insp;
  if (FAILED(hr = set->QueryInterface(IID_IInspData, insp.put_void()))) return hr;
  INSP_INFO_tag rec;
  // The event has to exist by now. WritePointMeasurement2 sees to this by calling
  // EnsureMachineEvent before it creates its first value set for a machine.
  FindMachineEvent(machine, &rec);
  INSPDATA_tag d{};
  d.time = fileTime(rec.time);
  d.value0 = rec.eventId;
  insp->SetInspData(&d);
  qx::ComPtr<IArchId> arch;
  if (SUCCEEDED(set->QueryInterface(IID_IArchId, arch.put_void())) && arch) arch->SetArchId(u"INSP");
  *ppSet = set.detach();
  return S_OK;
}

namespace {

HRESULT putScalar(IObjectSet* set, float value, bool withEnum) {
  // The member is declared first and fetched afterwards under the same id; GetMember can find only
  // what a schema has added.
  HRESULT hr = set->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData);
  if (FAILED(hr)) return hr;
  if (withEnum && FAILED(hr = set->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment))) return hr;
  qx::ComPtr<IFloatScalar> s;
  if (FAILED(hr = set->GetMember(&IID_IDbParamData, IID_IFloatScalar, s.put_void()))) return hr;
  return s->SetValue(value);
}

}  // namespace

// Determines the record's kind, finds its storage, converts the values, refuses a duplicate time
// and only then fills and stores the value set. S_OK means the record is done with, S_FALSE that
// it was left out with an event; a failure ends the whole set through the caller's CHECK.
HRESULT TCollectorXML::WritePointMeasurement2(const OBJID& point, const TInspPoint_struct* pRecord,
                                              const OBJID& machine, LONGLONG time) {
  qx::ComPtr<IObjectContainer> c = containerOf(this);
  if (!c) return E_POINTER;
  GUID cls{};
  HRESULT hr = c->GetObjectClass(&point, &cls);
  if (FAILED(hr)) return hr;
  if (cls != CLSID_PointNode || !pRecord) return E_INVALIDARG;
  // The point's path names it in the events only.
  if (!pRecord->Item) {
    Event(kNoData, PathOf(point));
    return S_FALSE;
  }
  qx::ComPtr<IInspBand> band;
  qx::ComPtr<IInspParam> param;
  qx::ComPtr<IInspWave> wave;
  qx::ComPtr<IInspWave2> wave2;
  qx::ComPtr<IInspSpectrum> spectrum;
  // The kinds are tried in turn and the first that offers both the interface and data is taken.
  // The choice is put in m_kind, on which all the finders below depend.
  IUnknown* item = pRecord->Item;
  if (SUCCEEDED(item->QueryInterface(IID_IInspBand, band.put_void())) && band && band->GetData())
    m_kind = CLSID_CalcBand;
  else if (SUCCEEDED(item->QueryInterface(IID_IInspParam, param.put_void())) && param && param->GetData())
    m_kind = CLSID_RetentionParam;
  else if (SUCCEEDED(item->QueryInterface(IID_IInspWave, wave.put_void())) && wave && wave->GetData())
    m_kind = CLSID_RetentionWave;
  else if (SUCCEEDED(item->QueryInterface(IID_IInspWave2, wave2.put_void())) && wave2 && wave2->GetData())
    m_kind = CLSID_RetentionWave;
  else if (SUCCEEDED(item->QueryInterface(IID_IInspSpectrum, spectrum.put_void())) && spectrum && spectrum->GetData())
    m_kind = spectrum->GetData()->IsEnvelope ? CLSID_RetentionEnvSpectrum : CLSID_RetentionSpectrum;
  else {
    Event(kUnknownKind, PathOf(point));
    return S_FALSE;
  }
  const ULONG number = pRecord->PointNum;
  StorageMatch match;
  bool bandAsParam = false;
  if (band) {
    // A number in m_skipped saves the search for its band altogether. This works for bands that
    // come after the waveform of the same number, as the entry is made when that waveform is
    // handled.
    hr = m_skipped.count(number) ? S_FALSE : FindBandStorage(point, band->GetData(), &match);
    if (hr == S_FALSE && band->GetData()->ValueType == 4) {
      // m_kind must change before the second search, or it would list the point's bands again and
      // not its parameters. bandAsParam later keeps out the comment member and the phase, which
      // belong to real bands.
      m_kind = CLSID_RetentionParam;
      hr = FindBandAsParamStorage(point, band->GetData(), &match);
      bandAsParam = true;
    }
  } else if (param) {
    hr = FindParamStorage(point, static_cast<LONG>(param->GetData()->UnitTypeCode), &match);
  } else if (wave) {
    hr = FindWaveStorage(point, wave->GetData(), &match);
  } else if (wave2) {
    hr = FindWave2Storage(point, wave2->GetData(), &match);
  } else {
    hr = FindSpectrumStorage(point, spectrum->GetData(), &match);
  }
  if (FAILED(hr)) return hr;
  if (hr != S_OK) {
    std::u16string details;
    if (band) {
      const TInspBand_struct& b = *band->GetData();
      details =
          fmt("[Band] Unit=%u, central_freq_type=%u, wTachoPointNum=%u, rCentralFreq=%f, band_type=%u, "
              "band_low_range=%f, band_high_range = %f, wszUnit=%s value_type = %u",
              static_cast<unsigned>(b.UnitTypeCode), static_cast<unsigned>(b.FreqType),
              static_cast<unsigned>(b.TachoPointNum), static_cast<double>(b.Fc), static_cast<unsigned>(b.BandType),
              static_cast<double>(b.Flow), static_cast<double>(b.Fhigh), u8(field(b.UnitType, 16)).c_str(),
              static_cast<unsigned>(b.ValueType));
    } else if (param) {
      details = u"[Param] ";
    } else if (wave || wave2) {
      details = u"[Wave] ";
      const ULONG unit = wave ? wave->GetData()->UnitTypeCode : wave2->GetData()->UnitTypeCode;
      // Marks the number, so that this record and later unmatched ones with the same number on
      // this machine end quietly.
      if (unit == kUnitNeverMatched) m_skipped.emplace(number, INVALID_OBJID);
    } else {
      details = u"[Spectrum] ";
    }
    if (details.size() > 1024) details.resize(1024);
    // S_OK, not S_FALSE: a number passed over on purpose must not make the whole set count as
    // incomplete.
    if (m_skipped.count(number)) return S_OK;
    Event(kSetMismatch, PathOf(point) + details);
    return S_FALSE;
  }
  // The values in the storage's unit, before anything is stored: a value the mathematics library
  // does not convert is skipped with its record, and the set goes on.
  const LONG from = match.measuredUnit, to = match.storageUnit;
  float scalar = 0;
  std::vector<float> samples;
  bool sampled = false;  // the value object holds samples (float or raw), perhaps none
  if (band) {
    scalar = band->GetData()->Value;
  } else if (param) {
    scalar = param->GetData()->Value;
  } else {
    // Waveforms and spectra: the float values, or the raw samples scaled and shifted.
    IUnknown* values = wave ? wave->GetData()->Values : wave2 ? wave2->GetData()->Values : spectrum->GetData()->Lines;
    // A spectrum has neither scale nor shift, so 1 and 0 leave its raw samples as they are. For a
    // waveform, a raw sample of 200 with scale 0.5 and shift -10 becomes 90.
    const float scale = wave ? wave->GetData()->Scale : wave2 ? wave2->GetData()->Scale : 1.0f;
    const float shift = wave ? wave->GetData()->Offset : wave2 ? wave2->GetData()->Offset : 0.0f;
    qx::ComPtr<IFloatArray> floats;
    qx::ComPtr<IWordArray> words;
    if (values && SUCCEEDED(values->QueryInterface(IID_IFloatArray, floats.put_void())) && floats) {
      const DWORD k = floats->GetCount();
      if (k && !floats->Ary()) return E_POINTER;
      // The values are copied because the conversion below works in place and the record must keep
      // its own.
      samples.assign(floats->Ary(), floats->Ary() + k);
      sampled = true;
    } else if (values && SUCCEEDED(values->QueryInterface(IID_IWordArray, words.put_void())) && words) {
      const DWORD k = words->GetCount();
      const WORD* raw = words->Ary();
      if (k && !raw) return E_POINTER;
      samples.resize(k);
      for (DWORD i = 0; i < k; ++i) samples[i] = static_cast<float>(raw[i]) * scale + shift;
      sampled = true;
    }
  }
  {
    // A single value is treated as an array of one, so both forms go through the same conversion.
    // With no samples the count is 0.
    float* converted = band || param ? &scalar : samples.data();
    const size_t count = band || param ? 1 : samples.size();
    const HRESULT conv = qx::dao::ZeltMath::installed().ConvertValues(converted, count, from, to);
    if (FAILED(conv)) {
      Event(kSetMismatch, PathOf(point) + fmt(" [Unit] %d -> %d: 0x%08X", static_cast<int>(from), static_cast<int>(to),
                                              static_cast<unsigned>(conv)));
      return S_FALSE;
    }
  }
  qx::ComPtr<IDataStorage> storage, phaseStorage;
  if (FAILED(hr = c->OpenObject(&match.storage, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
  // A phase is written only if the record has one and a storage was found or created for it. Its
  // storage is opened now, before anything is stored, so a failure to open it doesn't leave the
  // band's value without its phase.
  const bool withPhase = band && !bandAsParam && !(match.phase == INVALID_OBJID) && band->GetData()->Phase;
  if (withPhase && FAILED(hr = c->OpenObject(&match.phase, nullptr, IID_IDataStorage, phaseStorage.put_void(), 0)))
    return hr;
  qx::ComPtr<IUnknown> storageObject;
  storage->QueryInterface(IID_IUnknown, storageObject.put_void());
  // S_OK means that the storage already has a record at this time. Importing the same file again
  // therefore stores nothing twice; each record is reported and left out.
  hr = HasArchiveRecord(storageObject.get(), time);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) {
    Event(kSameTime, PathOf(point));
    return S_FALSE;
  }
  // Done as late as this so that a machine whose records are all refused or already present gets
  // no event from the import. It must still come before CreateValueSet, which reads the event's
  // time and id.
  if (!m_inspectionOpened) {
    EnsureMachineEvent(machine);
    m_inspectionOpened = true;
  }
  qx::ComPtr<IObjectSet> set, phaseSet;
  if (FAILED(hr = CreateValueSet(time, machine, set.put()))) return hr;
  if (withPhase && FAILED(hr = CreateValueSet(time, machine, phaseSet.put()))) return hr;
  if (band) {
    if (FAILED(hr = putScalar(set.get(), scalar, !bandAsParam))) return hr;
    if (withPhase) {
      qx::ComPtr<IInspPhase> phase;
      if (FAILED(hr = band->GetData()->Phase->QueryInterface(IID_IInspPhase, phase.put_void()))) return hr;
      // The phase value is stored as it stands; the unit conversion above applies to the band's
      // value.
      if (FAILED(hr = putScalar(phaseSet.get(), phase->GetData()->Value, true))) return hr;
    }
  } else if (param) {
    if (FAILED(hr = putScalar(set.get(), scalar, false))) return hr;
  } else {
    const GUID& member = spectrum ? IID_IDbSpectrumData : IID_IDbWaveData;
    if (FAILED(hr = set->AddSchema(&CLSID_FloatArray, &IID_IFloatArray, &member))) return hr;
    qx::ComPtr<IFloatArray> target;
    if (FAILED(hr = set->GetMember(&member, IID_IFloatArray, target.put_void()))) return hr;
    // A record without a readable value object leaves the array as the schema made it. An empty
    // one allocates zero elements and skips the copy.
    if (sampled) {
      if (FAILED(hr = target->Alloc(static_cast<ULONG>(samples.size())))) return hr;
      if (!samples.empty()) std::memcpy(target->Ary(), samples.data(), samples.size() * sizeof(float));
    }
    // Synchronous marks of a waveform: all marks in one array, one record per entry with marks.
    IInspSyncArray* sync = wave ? wave->GetData()->Sync : wave2 ? wave2->GetData()->Sync : nullptr;
    if (sync && sync->GetCount()) {
      qx::ComPtr<IIntArray> marks;
      qx::ComPtr<ISyncArray> records;
      if (FAILED(
              hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, marks.put_void())) ||
          FAILED(hr = CoCreateInstance(CLSID_SyncArray, nullptr, CLSCTX_INPROC_SERVER, IID_ISyncArray,
                                       records.put_void())))
        return hr;
      const TInspSyncWave2_struct* e = sync->GetBuffer();
      // The marks array is allocated once for all entries: grown one mark at a time, the work
      // grew with the square of the count.
      uint64_t total = 0;
      // Summed in 64 bits so that many large entries can't wrap around to a small total, which
      // would make the copies below run past the array. Alloc takes 32 bits, hence the limit on
      // the next line.
      for (DWORD i = 0; e && i < sync->GetCount(); ++i) total += e[i].Numbers ? e[i].Numbers->GetCount() : 0;
      if (total > UINT32_MAX) return E_OUTOFMEMORY;
      if (FAILED(hr = marks->Alloc(static_cast<ULONG>(total)))) return hr;
      ULONG at = 0;
      for (DWORD i = 0; e && i < sync->GetCount(); ++i) {
        const DWORD k = e[i].Numbers ? e[i].Numbers->GetCount() : 0;
        if (!k) continue;
        // The marks lie one after another and each record holds its count, so the order of the two
        // arrays must agree. Entries with 3, 0 and 2 marks give five marks and two records, with
        // counts 3 and 2.
        std::memcpy(marks->Ary() + at, e[i].Numbers->Ary(), k * sizeof(ULONG));
        at += k;
        const TSYNCRO_tag rec{static_cast<LONG>(k), static_cast<LONG>(e[i].Resolution), 0, e[i].PointNum};
        if (FAILED(hr = records->Add(&rec))) return hr;
      }
      // If no entry had marks, neither array is added, and the waveform is stored like one without
      // synchronous marks.
      if (records->GetCount()) {
        if (FAILED(hr = set->AddSchema(&CLSID_IntArray, &IID_IIntArray, &IID_IIntArray)) ||
            FAILED(hr = set->AssignTo(&IID_IIntArray, marks.get())) ||
            FAILED(hr = set->AddSchema(&CLSID_SyncArray, &IID_ISyncArray, &IID_ISyncArray)) ||
            FAILED(hr = set->AssignTo(&IID_ISyncArray, records.get())))
          return hr;
      }
    }
  }
  // The band's value is stored first and its phase after it, and a failure of the first keeps the
  // phase from being stored alone. The second result replaces the first as the return value.
  hr = storage->PutData(set.get(), 0);
  if (FAILED(hr)) return hr;
  if (withPhase) hr = phaseStorage->PutData(phaseSet.get(), 0);
  return hr;
}

}  // namespace qxcollectors
