/*
 * Supplies the COM classes that the container creates and drives in its tests. g_classes ties each
 * CLSID to a name and a Create function, and QX_BASE_CLASS_DLL at the end turns that table into
 * the class library. The objects build on TContTestObject, which keeps its data in streams of the
 * object's own storage, and the derived classes add an interface or change one answer. Tests steer
 * and watch them through QXCONTTEST_ environment variables: some name a file to which lines are
 * appended, others set what a call answers. The variables are read at each call, so a test can
 * change them while objects live.
 */
#include "qxconttest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/contobjt.h"
#include "qxcont/guids.h"
#include "qxdbobj/dbservices.h"
#include "qxcont/runobj.h"
#include "qxutilcls/textcoder.h"

namespace {

// Every test object: remembers the record and mode it was made with; journals deletions of its
// data in a stream of its own storage.
class TContTestObject : public TUnknownContainerObject, public IContTestObject {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast picks the subobject of the requested interface, since the class inherits from
    // several interface bases. Any other IID, and a null ppv, is left to the base class.
    if (ppv && AnswerInterface(riid, IID_IContTestObject, static_cast<IContTestObject*>(this), ppv)) return S_OK;
    return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
  }

  // An object whose note is "refuse copy" cannot be built as a copy.
  HRESULT InitObject(DWORD dwMode) override {
    // Kept before the base class runs, so that GetCreateData reports the mode even if the
    // initialisation fails.
    mode_ = dwMode;
    const HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
    // Checked after the base class has succeeded, because Note reads the object's own storage. The
    // same note does no harm in the other open modes.
    if (SUCCEEDED(hr) && dwMode == F_OPEN_COPY && Note() == u"refuse copy") return kContTestRefused;
    return hr;
  }
  // The container deleted the object: its path goes into the file named by
  // QXCONTTEST_DELETED (one line each), so tests see which objects were told and in what order.
  HRESULT ReleaseContainer() override {
    // The result of the base class is dropped: the container gets S_OK whether or not the base
    // call or the journal worked.
    TUnknownContainerObject::ReleaseContainer();
    if (const char* file = std::getenv("QXCONTTEST_DELETED")) {
      if (FILE* f = std::fopen(file, "a")) {
        const std::u16string p = ObjectPath();
        std::string utf8;
        for (char16_t ch : p) utf8.push_back(static_cast<char>(ch < 0x80 ? ch : '?'));
        std::fprintf(f, "%s\n", utf8.c_str());
        std::fclose(f);
      }
    }
    return S_OK;
  }
  // The settings text: the value "Note", kept in the stream "note" of the object's own storage
  // (read whole).
  std::u16string Note() {
    auto own = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
    qx::ComPtr<IStream> st;
    std::u16string note;
    // A missing storage or stream is not an error: the note is then empty. Streams of a storage
    // are opened with exclusive sharing, so st must be gone before the note is opened again.
    if (own && SUCCEEDED(own->OpenStream(u"note", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, st.put()))) {
      char16_t buf[256];
      // got counts bytes, hence the division by 2. A note of 300 characters is 600 bytes: the
      // first read brings 512 bytes or 256 characters, the second 88 bytes or 44 characters, and
      // the third brings 0 and ends the loop.
      ULONG got = 0;
      while (SUCCEEDED(st->Read(buf, sizeof(buf), &got)) && got > 0) note.append(buf, got / 2);
    }
    return note;
  }
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override {
    const std::u16string note = Note();
    // An empty note writes no value at all, and SetTextProperty takes a missing value as "leave
    // the note alone".
    if (!note.empty()) pEncoder->AddValueString(u"Note", note.c_str());
    return S_OK;
  }
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override {
    WSTRING_tag v{};
    if (pDecoder->GetValueString(u"Note", &v) != S_OK) return S_OK;
    // Copied before the decoder's string is freed; a null text counts as an empty note.
    std::u16string note = v.pszText ? std::u16string(v.pszText) : std::u16string();
    CoTaskMemFree(v.pszText);
    // Refused before the storage is touched, so the earlier note survives.
    if (note == u"refuse") return kContTestRefused;
    auto own = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
    if (!own) return E_FAIL;
    qx::ComPtr<IStream> st;
    // STGM_CREATE replaces an existing stream, so a shorter note leaves no tail of the longer one.
    HRESULT hr = own->CreateStream(u"note", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, st.put());
    if (FAILED(hr)) return hr;
    // The text goes in without a terminator, as the stream's length gives the end: "abc" takes 6
    // bytes.
    return st->Write(note.data(), static_cast<ULONG>(note.size() * 2), nullptr);
  }
  HRESULT GetCreateData(CREATEDATA_tag* pData) override {
    if (!pData) return E_POINTER;
    // Without a creation record just dwMode is filled in and the caller's other fields stay as
    // they were. The mode is the one InitObject received, whatever the record says.
    const CREATEDATA_tag* d = GetCreationData();
    if (d) *pData = *d;
    pData->dwMode = mode_;
    return S_OK;
  }

 protected:
  DWORD mode_ = 0;
};

// A shortcut stores nothing but the OBJID of its target, as raw bytes in the stream "target".
// OpenTarget and GetTargetClass read it anew at each call and hand it to the object's container,
// so they follow a changed target at once. Before the first SetTarget they fail with the error of
// the missing stream.
class TShortcut : public TContTestObject, public IShortcut {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && AnswerInterface(riid, IID_IShortcut, static_cast<IShortcut*>(this), ppv)) return S_OK;
    return TContTestObject::NondelegatingQueryInterface(riid, ppv);
  }

  HRESULT OpenTarget(IUnknown* pOuter, REFIID riid, void** ppv, DWORD dwMode) override {
    OBJID t;
    HRESULT hr = GetTarget(&t);
    if (FAILED(hr)) return hr;
    auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (!c) return E_FAIL;
    return c->OpenObject(&t, pOuter, riid, ppv, dwMode);
  }
  HRESULT SetTarget(const OBJID* pTarget) override {
    if (!pTarget) return E_POINTER;
    auto own = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
    if (!own) return E_FAIL;
    qx::ComPtr<IStream> s;
    HRESULT hr = own->CreateStream(u"target", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put());
    if (FAILED(hr)) return hr;
    return s->Write(pTarget, sizeof(OBJID), nullptr);
  }
  HRESULT GetTarget(OBJID* pTarget) override {
    if (!pTarget) return E_POINTER;
    auto own = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
    if (!own) return E_FAIL;
    qx::ComPtr<IStream> s;
    HRESULT hr = own->OpenStream(u"target", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put());
    if (FAILED(hr)) return hr;
    ULONG got = 0;
    hr = s->Read(pTarget, sizeof(OBJID), &got);
    // A read may succeed with fewer bytes than asked for, so an incomplete id is turned into
    // E_FAIL.
    return FAILED(hr) ? hr : got == sizeof(OBJID) ? S_OK : E_FAIL;
  }
  HRESULT GetTargetClass(GUID* pClass) override {
    OBJID t;
    HRESULT hr = GetTarget(&t);
    if (FAILED(hr)) return hr;
    auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (!c) return E_FAIL;
    return c->GetObjectClass(&t, pClass);
  }
};

class TRunObject : public TContTestObject, public IRunObject {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && AnswerInterface(riid, IID_IRunObject, static_cast<IRunObject*>(this), ppv)) return S_OK;
    return TContTestObject::NondelegatingQueryInterface(riid, ppv);
  }
  // With callBack_ set, the object queries its own container while the container is still waiting
  // for Start. If the container held a lock over Start that IsRunObjectRunning needs as well, the
  // join would never return.
  HRESULT Start() override {
    HRESULT hr = S_OK;
    if (callBack_) {
      // Asks the container from another thread while Start runs.
      std::thread t([&] {
        auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
        qx::ComPtr<IRunObjectContainer> rc;
        if (!c || FAILED(c->QueryInterface(IID_IRunObjectContainer, rc.put_void()))) {
          hr = E_FAIL;
          return;
        }
        const OBJID self = GetCreationData()->objid;
        hr = rc->IsRunObjectRunning(&self);  // S_FALSE: not running until Start returns
        if (hr == S_FALSE) hr = S_OK;
      });
      // The thread writes hr and uses this by reference, so it has to end before hr is read or
      // Start returns.
      t.join();
    }
    // Written even when the query from the other thread failed: the line tells that Start was
    // called, not that it succeeded.
    record("start");
    return hr;
  }
  HRESULT Reserved() override { return S_OK; }
  HRESULT Stop() override {
    record("stop");
    return S_OK;
  }
  // Set by the constructor of TCallbackRun; a plain TRunObject starts without asking the
  // container.
  bool callBack_ = false;

 private:
  // "start Path" and "stop Path" lines go into the file named by QXCONTTEST_RUNLOG.
  void record(const char* what) {
    if (const char* file = std::getenv("QXCONTTEST_RUNLOG")) {
      if (FILE* f = std::fopen(file, "a")) {
        std::string utf8;
        for (char16_t ch : ObjectPath()) utf8.push_back(static_cast<char>(ch < 0x80 ? ch : '?'));
        std::fprintf(f, "%s %s\n", what, utf8.c_str());
        std::fclose(f);
      }
    }
  }
};

class TCallbackRun : public TRunObject {
 public:
  TCallbackRun() { callBack_ = true; }
};

// Answers the change-reporting interface of reference collections with its IUnknown.
class TRefCollection : public TContTestObject {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The caller gets the IContTestObject pointer under this IID, so the IUnknown methods are all
    // it can use through it.
    if (ppv && AnswerInterface(riid, IID_ContTestRefCollectionNotify, static_cast<IContTestObject*>(this), ppv))
      return S_OK;
    return TContTestObject::NondelegatingQueryInterface(riid, ppv);
  }
};

// Refuses creation before the base class has done anything. Opening an existing object or making a
// copy goes the normal way.
class TRefuse : public TContTestObject {
 public:
  HRESULT InitObject(DWORD dwMode) override {
    if (dwMode == F_OPEN_CREATE) return kContTestRefused;
    return TContTestObject::InitObject(dwMode);
  }
};

class TNoRename : public TContTestObject {
 public:
  HRESULT RenameObject(LPCWSTR) override { return kContTestRefused; }
};

// Stands in for a database archive. ReadVersion answers from the environment alone and does not
// read back the stream that WriteVersion fills.
class TArchive : public TContTestObject, public IDBVersionInfo, public IDBSizeInfo {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && AnswerInterface(riid, IID_IDBVersionInfo, static_cast<IDBVersionInfo*>(this), ppv)) return S_OK;
    if (ppv && AnswerInterface(riid, IID_IDBSizeInfo, static_cast<IDBSizeInfo*>(this), ppv)) return S_OK;
    return TContTestObject::NondelegatingQueryInterface(riid, ppv);
  }

  // The database's answer comes from QXCONTTEST_DBVERSION ("major.minor.release", or "none"
  // for a database without a version).
  HRESULT ReadVersion(DWORD* pCurrent, DWORD* pCompatible) override {
    const char* v = std::getenv("QXCONTTEST_DBVERSION");
    // An unset variable and "none" both mean no version; the output arrays are then left
    // untouched.
    if (!v || std::strcmp(v, "none") == 0) return S_FALSE;
    unsigned a = 0, b = 0, c = 0;
    // All three numbers are required: "3.2" converts only two and gives E_FAIL.
    if (std::sscanf(v, "%u.%u.%u", &a, &b, &c) != 3) return E_FAIL;
    // Like a real database: the current triple is the container format, the compatible triple
    // the database version.
    const DWORD format[3] = {3, 2, 53};
    const DWORD t[3] = {a, b, c};
    // 12 bytes are the three DWORDs of a triple. Either pointer may be null when the caller wants
    // just the other one.
    if (pCurrent) std::memcpy(pCurrent, format, 12);
    if (pCompatible) std::memcpy(pCompatible, t, 12);
    return S_OK;
  }
  // A database of 3 MiB data and 1 MiB log.
  HRESULT GetDataSize(ULONGLONG* pSize) override {
    if (!pSize) return E_POINTER;
    *pSize = 3u << 20;
    return S_OK;
  }
  HRESULT GetLogSize(ULONGLONG* pSize) override {
    if (!pSize) return E_POINTER;
    *pSize = 1u << 20;
    return S_OK;
  }
  HRESULT WriteVersion(const DWORD* pCurrent, const DWORD* pCompatible) override {
    if (!pCurrent || !pCompatible) return E_POINTER;
    // The presence of the variable counts, not its value, so "0" makes the call fail too. Nothing
    // has been stored by then.
    if (std::getenv("QXCONTTEST_WRITEVERSION_FAILS")) return E_FAIL;  // a database update that fails
    auto own = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
    if (!own) return E_FAIL;
    qx::ComPtr<IStream> s;
    HRESULT hr = own->CreateStream(u"version", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put());
    if (FAILED(hr)) return hr;
    // The stream holds 24 bytes: the current triple in v[0] to v[2], the compatible one in v[3] to
    // v[5].
    DWORD v[6];
    std::memcpy(v, pCurrent, 12);
    std::memcpy(v + 3, pCompatible, 12);
    return s->Write(v, sizeof(v), nullptr);
  }
};

// The lists end with a null pointer, because a table entry holds just the address of the array and
// no count.
const CATID* const kStructure[] = {&CATID_StructureNode, nullptr};
// The event log: every record's source goes into the file named by QXCONTTEST_EVENTLOG.
class TEventLogObject : public TContTestObject, public IWriteEventLog {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && AnswerInterface(riid, IID_IWriteEventLog, static_cast<IWriteEventLog*>(this), ppv)) return S_OK;
    return TContTestObject::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT Write(DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR pszSource, LPCWSTR, HRESULT, DWORD, LPCWSTR) override {
    if (const char* file = std::getenv("QXCONTTEST_EVENTLOG")) {
      if (FILE* f = std::fopen(file, "a")) {
        std::string utf8;
        // A null source writes an empty line, so the file still has one line per record.
        for (const char16_t* p = pszSource; p && *p; ++p) utf8.push_back(static_cast<char>(*p < 0x80 ? *p : '?'));
        std::fprintf(f, "%s\n", utf8.c_str());
        std::fclose(f);
      }
    }
    return S_OK;
  }
  // Succeeds without effect, as does Clear: the file named by QXCONTTEST_EVENTLOG is never
  // shortened here.
  HRESULT SetSize(DWORD) override { return S_OK; }
  HRESULT Clear() override { return S_OK; }
};

// The reference-data global object as far as the backup reads it: the system of units, taken
// from QXCONTTEST_UNITS (absent: the call fails).
class TRefDataUnits : public TContTestObject, public IQX_SystemOfUnits {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && AnswerInterface(riid, IID_IQX_SystemOfUnits, static_cast<IQX_SystemOfUnits*>(this), ppv)) return S_OK;
    return TContTestObject::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT SetCurrentSystem(LONG) override { return E_NOTIMPL; }
  HRESULT GetCurrentSystem(LONG* p) override {
    const char* v = std::getenv("QXCONTTEST_UNITS");
    // The number is read with atoi: "1" gives 1, and text that is no number gives 0 with S_OK.
    if (!p || !v) return E_FAIL;
    *p = std::atoi(v);
    return S_OK;
  }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID, void**) override { return E_NOTIMPL; }
};

// Every interface of an object answers for the object itself.
QX_CONTAINER_FINAL(TContTestObject);
// The table below takes Create from the doubled names, such as TShortcutTShortcut, and not from
// the classes themselves.
QX_CONTAINER_FINAL(TShortcut);
QX_CONTAINER_FINAL(TRunObject);
QX_CONTAINER_FINAL(TCallbackRun);
QX_CONTAINER_FINAL(TRefCollection);
QX_CONTAINER_FINAL(TRefuse);
QX_CONTAINER_FINAL(TNoRename);
QX_CONTAINER_FINAL(TArchive);
QX_CONTAINER_FINAL(TEventLogObject);
QX_CONTAINER_FINAL(TRefDataUnits);

const CATID* const kDataStorage[] = {&CATID_DataStorage, nullptr};
// Viewer A is the one that the enumerator tests expect for Machine until SetClassViewers changes
// it.
const CLSID* const kMachineViewers[] = {&CLSID_ContTestViewerA, nullptr};

// An entry gives the CLSID, the category list, the viewer list, the name, the icon, the Create
// function and the locale id of the name; Machine, with ",ICON_TREE" and 2206, uses them all.
// Several CLSIDs share the Create of TContTestObject and differ only in their table data. The row
// of nulls ends the table, so new classes go before it.
CLASSDLL_ENTRY_tag g_classes[] = {
    {&CLSID_RootNode, nullptr, nullptr, u"RootNode", nullptr, TContTestObjectTContTestObject::Create, 0, nullptr,
     nullptr},
    {&CLSID_Shortcut, nullptr, nullptr, u"Shortcut", nullptr, TShortcutTShortcut::Create, 0, nullptr, nullptr},
    {&CLSID_ContTestPlain, nullptr, nullptr, u"Plain", nullptr, TContTestObjectTContTestObject::Create, 0, nullptr,
     nullptr},
    {&CLSID_ContTestMachine, kStructure, kMachineViewers, u"Machine", u",ICON_TREE",
     TContTestObjectTContTestObject::Create, 2206, nullptr, nullptr},
    {&CLSID_ContTestRun, nullptr, nullptr, u"RunObject", nullptr, TRunObjectTRunObject::Create, 0, nullptr, nullptr},
    {&CLSID_ContTestRefCollection, nullptr, nullptr, u"RefCollection", nullptr, TRefCollectionTRefCollection::Create, 0,
     nullptr, nullptr},
    {&CLSID_ContTestRefuse, nullptr, nullptr, u"Refuse", nullptr, TRefuseTRefuse::Create, 0, nullptr, nullptr},
    {&CLSID_ContTestNoRename, nullptr, nullptr, u"NoRename", nullptr, TNoRenameTNoRename::Create, 0, nullptr, nullptr},
    {&CLSID_ContTestArchive, nullptr, nullptr, u"Archive", nullptr, TArchiveTArchive::Create, 0, nullptr, nullptr},
    {&CLSID_ContTestCallbackRun, nullptr, nullptr, u"CallbackRun", nullptr, TCallbackRunTCallbackRun::Create, 0,
     nullptr, nullptr},
    {&CLSID_TransducerModelsRootNode, nullptr, nullptr, u"TransducerModelsRootNode", nullptr,
     TContTestObjectTContTestObject::Create, 0, nullptr, nullptr},
    {&CLSID_TransducerNode, nullptr, nullptr, u"TransducerNode", nullptr, TContTestObjectTContTestObject::Create, 0,
     nullptr, nullptr},
    {&CLSID_ContTestData, kDataStorage, nullptr, u"DataStore", nullptr, TContTestObjectTContTestObject::Create, 0,
     nullptr, nullptr},
    {&CLSID_EventLog, nullptr, nullptr, u"Eventlog", nullptr, TEventLogObjectTEventLogObject::Create, 0, nullptr,
     nullptr},
    {&CLSID_PlantRootNode, nullptr, nullptr, u"PlantRootNode", nullptr, TContTestObjectTContTestObject::Create, 0,
     nullptr, nullptr},
    {&CLSID_RefData, nullptr, nullptr, u"RefData", nullptr, TRefDataUnitsTRefDataUnits::Create, 0, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

// Stands outside the unnamed namespace, whose names have internal linkage and could not be reached
// from other modules.
QX_BASE_CLASS_DLL(g_classes)
