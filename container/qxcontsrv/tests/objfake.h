// An object of the test process answering every interface of qxpl_proxyst, for the round trips
// through the generated proxies and for the fuzz target of the stubs: it records what it was
// given and never trusts more than the stubs hand it.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/parts.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/userprop.h"
#include "qxclass/nodes.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/recalcbands.h"
#include "qxcontsup/route.h"
#include "qxcontsup/txtstruct.h"
#include "qx/dispatch.h"
#include "qxdatcls/paneldata.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace qx::contsrv::test {

using qx::ComPtr;

// The result owns the reference that QueryInterface added. A null object or an unsupported
// interface gives an empty pointer instead of an error code, so the caller must test the result
// before using it.
template <class I>
ComPtr<I> Query(IUnknown* p) {
  ComPtr<I> r;
  if (p) p->QueryInterface(QX_UUIDOF(I), r.put_void());
  return r;
}

// Null becomes a visible marker, so a recorded null argument stays distinct from an empty string:
// null gives "<null>", while u"" gives an empty text.
inline std::u16string textOf(LPCWSTR s) { return s ? std::u16string(s) : u"<null>"; }

// A cursor of the served object: Next hands out an integer scalar (by value) holding the count.
class FakeIterator final : public qx::ComObject<FakeIterator, ITrendDataIterator> {
 public:
  // The result is created through CoCreateInstance, so the CLSID_IntScalar class must be available
  // in the process or its failure code is returned. Next(3) yields a scalar of 30, which ties the
  // value received to the count that was sent.
  HRESULT Next(LONG count, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    ComPtr<IIntScalar> value;
    HRESULT hr = CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, value.put_void());
    if (FAILED(hr)) return hr;
    value->SetValue(static_cast<ULONG>(count * 10));
    // The final QueryInterface takes the reference the caller receives; the local pointer drops
    // its own on return. A riid the scalar does not support ends here as a failure.
    return value->QueryInterface(riid, ppv);
  }
  HRESULT Skip(LONG count) override { return count < 0 ? E_INVALIDARG : S_OK; }
  // S_FALSE is a success code, so SUCCEEDED holds for it. FakeObject's own Reset answers S_OK, and
  // the result state differs as well (1 here, 0 there), which tells a call on this cursor from one
  // on the object.
  HRESULT Reset() override { return S_FALSE; }
  HRESULT Clone(ITrendDataIterator** pp) override {
    *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetResultState(LONG* state) override {
    *state = 1;
    return S_OK;
  }
};

// One object answering the interfaces of the library; it records what it was given.
class FakeObject final
    : public qx::ComObject<FakeObject, IDataStorage, IDBDataValue, IDBPointEvent, IDBEventLink, IDBMachineEvent,
                           IDBMachineValue, ITrendDataIterator, IWriteEventLog, IReadEventLog, IQueryRefData,
                           IObjectInterface, IShortcut, IEventHandler, IEventSource, IEventSourceInfo, IRecalcBands,
                           IExportStruct, IImportStruct, IStructExportNewFile, IQXMinimizeContainer, IRouteTransducer,
                           IRouteRotate, IRouteSynchroPoints, IFileTransferSync, IFileTransferAsync,
                           IQX_SystemOfUnits, IInspTimeRange, IMeasTimeRange, ICalcBaseParam, IUserPropStorage,
                           IUnknownContainerObject, IScheduledInspConfig, ITextProperty, IEventLogConfig,
                           IObjectRefCollectionInit, IVariableChanging, IPanelObject> {
 public:
  // IPanelObject: the list given last (a panel of the tree editor's panel page).
  HRESULT GetControls(IEnumPanelControlData** list) override {
    if (!controls_) return E_FAIL;
    return controls_->QueryInterface(IID_IEnumPanelControlData, reinterpret_cast<void**>(list));
  }
  HRESULT SetControls(IEnumPanelControlData* list) override {
    // A null list is refused before the assignment, so the list stored earlier stays in place and
    // GetControls keeps handing it out.
    if (!list) return E_POINTER;
    controls_ = list;
    return S_OK;
  }
  // IVariableChanging: the source and base told last.
  HRESULT VariableChanged(const OBJID* source, const OBJID* base) override {
    // Both ids are dereferenced without a test, so the caller must pass two non-null pointers.
    changed_ = {*source, *base};
    return S_OK;
  }
  // IObjectRefCollectionInit: the references as rows; the owner's contract is not used.
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  // The comma form used here and in many methods below does the assignment or call first and then
  // returns the result code on its right.
  HRESULT DeleteData() override { return refs_.clear(), S_OK; }
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* data) override {
    return qx::fillObjRefCollectionData(refs_, true, data);
  }
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag* data) override {
    // A count of zero passes without flags and leaves the collection empty. With a nonzero count
    // the flags are required, so the test of aFlags in the loop below holds on every pass.
    if (data->nCount && !data->aFlags) return E_INVALIDARG;  // as the collection: every entry has flags
    const std::vector<std::u16string> names = qx::splitMultiString(data->pszNames, data->nNamesLength, data->nCount);
    // Assigning default rows first discards everything from an earlier SetData, so a field not
    // supplied this time cannot keep an old value.
    refs_.assign(data->nCount, {});
    for (DWORD i = 0; i < data->nCount; ++i) {
      // The split may yield fewer names than nCount; the remaining rows keep their default name.
      // With three rows and two names, the third row still gets its flags and, if ids were given,
      // its id.
      if (i < names.size()) refs_[i].name = names[i];
      if (data->aFlags) refs_[i].flags = data->aFlags[i];
      if (data->aObjectId) refs_[i].id = data->aObjectId[i];
    }
    return S_OK;
  }
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler*) override { return S_OK; }
  // ITextProperty: the object's text as set.
  HRESULT GetTextProperty(WSTRING_tag* text) override { return qx::allocWString(property_, text); }
  HRESULT SetTextProperty(LPCWSTR text) override { return property_ = textOf(text), S_OK; }
  // IEventLogConfig: the configuration given last, a value object.
  HRESULT GetConfig(REFIID riid, void** ppv) override {
    // Until SetConfig has stored an object there is nothing to query, so the call fails.
    // Afterwards the caller receives the stored object itself under the requested interface, not a
    // copy made here.
    if (!logConfig_) return E_FAIL;
    return logConfig_->QueryInterface(riid, ppv);
  }
  HRESULT SetConfig(IUnknown* source) override {
    if (!source) return E_POINTER;
    logConfig_ = source;
    return S_OK;
  }
  // IScheduledInspConfig: one schedule, kept as given.
  HRESULT GetScheduleState() override { return schedule_.first ? S_OK : S_FALSE; }
  HRESULT ClearSchedule() override { return schedule_ = {}, S_OK; }
  HRESULT GetSchedule(DWORD* count, FILETIME* first) override {
    if (!schedule_.first) return E_PENDING;
    *count = schedule_.first;
    // The 64-bit time is split into the two halves of FILETIME; the cast to DWORD keeps the low 32
    // bits.
    first->dwLowDateTime = static_cast<DWORD>(schedule_.second);
    first->dwHighDateTime = static_cast<DWORD>(schedule_.second >> 32);
    return S_OK;
  }
  HRESULT SetSchedule(DWORD count, DWORD low, DWORD high) override {
    if (count < 1 || count > 4) return E_INVALIDARG;
    // The high half must be widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. For example, high 1 and low 2 are stored as 0x100000002, and GetSchedule returns
    // the same halves.
    schedule_ = {count, (static_cast<uint64_t>(high) << 32) | low};
    return S_OK;
  }
  // IDataStorage: the template is kept as it arrived; GetDataTemplate hands it out again.
  HRESULT GetTrend(REFIID, void** ppv) override {
    *ppv = nullptr;
    return S_FALSE;
  }
  HRESULT PutData(IUnknown* data, DWORD flags) override {
    data_ = data;
    flags_ = flags;
    return S_OK;
  }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    if (!template_) return E_FAIL;
    return template_->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown* t) override {
    // Null is accepted here, unlike in SetConfig, and clears the template, after which
    // GetDataTemplate fails with E_FAIL.
    template_ = t;
    return S_OK;
  }
  // IDBDataValue (GetMachineId, SetMachineId and OpenIterator serve IDBMachineValue as well).
  HRESULT GetSettingId(LONG* id) override { return *id = setting_, S_OK; }
  HRESULT SetSettingId(LONG id) override { return setting_ = id, S_OK; }
  // The point setting is derived from the setting by changing its sign: after SetSettingId(5) this
  // gives -5. The value given to SetPointSettingId is not stored and has no effect on it.
  HRESULT GetPointSettingId(LONG* id) override { return *id = -setting_, S_OK; }
  HRESULT SetPointSettingId(LONG) override { return S_OK; }
  HRESULT GetMachineId(LONG* id) override { return *id = machine_, S_OK; }
  HRESULT SetMachineId(LONG id) override { return machine_ = id, S_OK; }
  HRESULT GetSubMachineId(LONG* id) override { return *id = 0, S_OK; }
  HRESULT SetSubMachineId(LONG) override { return S_OK; }
  // The id pointer is optional, and the result code shows whether it arrived: event 4 with a
  // pointer gives id 5 and S_OK, while a null pointer gives S_FALSE. Data and comment are recorded
  // in both cases.
  HRESULT Insert(LONG event, IUnknown* data, LPCWSTR comment, LONG* id) override {
    data_ = data;
    text_ = textOf(comment);
    if (id) *id = event + 1;
    return id ? S_OK : S_FALSE;
  }
  HRESULT InsertValue(LONG, IUnknown*, LONG, LPCWSTR) override { return S_OK; }
  HRESULT OpenIterator(IUnknown* filter, LONG kind, REFIID riid, void** ppv) override {
    // The filter is recorded before the kind is checked, so it can be examined even when the call
    // ends in E_NOTIMPL.
    filter_ = filter;
    if (kind != 6) return E_NOTIMPL;
    // The new cursor is held only by a temporary here. QueryInterface adds the caller's reference
    // before that temporary is released, so the cursor lives on with the caller; if the interface
    // is refused, it is destroyed at once.
    return qx::makeObject<FakeIterator>()->QueryInterface(riid, ppv);
  }
  HRESULT Update(IUnknown*, LONG, LONG, LPCWSTR) override { return S_OK; }
  // IDBPointEvent, IDBEventLink, IDBMachineEvent, IDBMachineValue
  HRESULT SetEventPoint(LONG, LONG, LONG) override { return S_OK; }
  // This overload and the machine event one below share time_, so the time recorded is that of the
  // later call. The ids differ, 77 here and 1 there, which shows the overload that was reached.
  HRESULT InsertEvent(LONGLONG time, LONG, LONG, LPCWSTR comment, LONG* id) override {
    time_ = time;
    text_ = textOf(comment);
    if (id) *id = 77;
    return S_OK;
  }
  HRESULT LinkMachineEvents(LONG, LONG, LONG, LPCWSTR, LONG* id) override { return id ? (*id = -1, S_OK) : S_OK; }
  HRESULT LinkPointEvents(LONG, LONG, LONG, LPCWSTR, LONG*) override { return S_OK; }
  HRESULT LinkMachinePointEvents(LONG, LONG, LONG, LPCWSTR, LONG*) override { return S_OK; }
  HRESULT SetEventMachine(LONG) override { return S_OK; }
  HRESULT InsertEvent(LONGLONG time, LPCWSTR, LONG, LONG, LONG, LONG* id) override {
    time_ = time;
    return id ? (*id = 1, S_OK) : S_OK;
  }
  HRESULT Insert(IUnknown*, LPCWSTR, LONG* id) override { return *id = -1, S_OK; }
  HRESULT Update(LONG, LONG, LPCWSTR) override { return S_OK; }
  // ITrendDataIterator
  HRESULT Next(LONG, REFIID, void** ppv) override { return *ppv = nullptr, S_FALSE; }
  HRESULT Skip(LONG) override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Clone(ITrendDataIterator** pp) override { return *pp = nullptr, E_NOTIMPL; }
  HRESULT GetResultState(LONG* s) override { return *s = 0, S_OK; }
  // IWriteEventLog, IReadEventLog
  HRESULT Write(DWORD type, DWORD, DWORD, LPCWSTR text, LPCWSTR source, LPCWSTR text2, HRESULT hr, DWORD,
                LPCWSTR text3) override {
    // The four strings are joined in parameter order, so a swapped or lost argument shows in the
    // text: "a", null, "b" and "" give "a|<null>|b|".
    text_ = textOf(text) + u"|" + textOf(source) + u"|" + textOf(text2) + u"|" + textOf(text3);
    hr_ = hr;
    flags_ = type;
    return S_OK;
  }
  // Sizes from 16 to 65534 inclusive are accepted, but the value is not kept; GetSize reports 1000
  // regardless.
  HRESULT SetSize(DWORD n) override { return n < 16 || n > 65534 ? E_INVALIDARG : S_OK; }
  HRESULT Clear() override { return S_OK; }
  HRESULT Read(LONGLONG time, DWORD count, DWORD, DWORD, const LPCWSTR* patterns, DWORD n, IUnknown** list) override {
    time_ = time;
    flags_ = count;
    text_.clear();
    // Each pattern is closed with a semicolon, so the number of patterns can be read from the
    // text: "Plant*" and null give "Plant*;<null>;". The caller must supply n readable entries.
    for (DWORD i = 0; i < n; ++i) text_ += textOf(patterns[i]) + u";";
    *list = nullptr;
    return S_FALSE;
  }
  HRESULT GetLastTime(LONGLONG* t) override { return *t = time_, S_OK; }
  HRESULT GetSize(DWORD* n) override { return *n = 1000, S_OK; }
  // IUserPropStorage: property 0 is this object itself.
  HRESULT GetUserProp(DWORD id, DWORD, REFCLSID, REFIID riid, void** ppv) override {
    if (id != 0) return *ppv = nullptr, STG_E_FILENOTFOUND;
    return QueryInterface(riid, ppv);
  }
  HRESULT SetUserProp(DWORD id, DWORD, REFCLSID, IUnknown* value) override {
    if (!value) return E_POINTER;
    userProp_ = id;
    return S_OK;
  }
  // IUnknownContainerObject: the event log's name is kept ("<null>" for none).
  HRESULT GetObjectInfo(DWORD, OBJINFO_tag* info) override { return *info = {}, S_FALSE; }
  HRESULT QueryObject(REFCLSID, REFIID, void** ppv) override { return *ppv = nullptr, E_INVALIDARG; }
  HRESULT GetObjectStatusCode(DWORD* code) override { return *code = status_, S_OK; }
  HRESULT SetObjectStatusCode(DWORD code) override { return status_ = code, S_OK; }
  // The child's id is ignored; the code lands in the same status_ that SetObjectStatusCode writes,
  // so the later of the two calls wins.
  HRESULT ChildSetStatusCode(const OBJID*, DWORD code) override { return status_ = code, S_OK; }
  HRESULT UpdateProp() override { return S_OK; }
  HRESULT QueryEventLog(LPCSTR name, REFIID riid, void** ppv) override {
    logName_ = name ? name : "<null>";
    return QueryInterface(riid, ppv);
  }
  // IQueryRefData, IObjectInterface, IShortcut
  HRESULT QueryRefData(DWORD, DWORD, IUnknown*, REFGUID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT GetObjectInterface(REFCLSID, REFIID riid, void** ppv) override { return QueryInterface(riid, ppv); }
  HRESULT OpenTarget(IUnknown*, REFIID, void** ppv, DWORD) override { return *ppv = nullptr, E_FAIL; }
  HRESULT SetTarget(const OBJID* t) override { return target_ = *t, S_OK; }
  HRESULT GetTarget(OBJID* t) override { return *t = target_, S_OK; }
  HRESULT GetTargetClass(GUID* c) override { return *c = target_.guid, S_OK; }
  // IEventHandler, IEventSource, IEventSourceInfo: Advise calls the new handler back at once,
  // with this object as the sender and a value object as the data.
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  HRESULT Advise(IEventHandler* handler, DWORD* cookie, DWORD flags, IUnknown*) override {
    if (!handler) return E_POINTER;
    // A single handler is held. A further Advise replaces the earlier one without sending it
    // EvSourceTerminated, and the cookie is 1 again.
    handler_ = handler;
    ComPtr<IIntScalar> value;
    HRESULT hr = CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, value.put_void());
    if (FAILED(hr)) return hr;
    // The cookie is read as input before it is overwritten with 1 below, so this line must come
    // first. An incoming 41 reaches the handler as a scalar of 42.
    value->SetValue(*cookie + 1);
    // The cast picks one base as the sender, because the object inherits IUnknown through many
    // interfaces and a direct conversion would be ambiguous. The handler's own result code becomes
    // the result of Advise.
    hr = handler->EvDataChanged(static_cast<IDataStorage*>(this), flags, value.get());
    *cookie = 1;
    return hr;
  }
  HRESULT Unadvise(DWORD cookie) override {
    // Only the cookie that Advise gives is accepted, and only while a handler is held, so a second
    // Unadvise in a row fails.
    if (cookie != 1 || !handler_) return E_INVALIDARG;
    // The handler is told of the end while handler_ still holds it; clearing the pointer first
    // could release the object before the call.
    HRESULT hr = handler_->EvSourceTerminated(static_cast<IDataStorage*>(this));
    handler_ = nullptr;
    return hr;
  }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return S_OK; }
  HRESULT GetHandlerCount(DWORD* n) override { return *n = handler_ ? 1 : 0, S_OK; }
  HRESULT GetPersistentCount(DWORD* n) override { return *n = 0, S_OK; }
  // The support classes.
  HRESULT Recalculate(const OBJID* start) override { return target_ = *start, S_FALSE; }
  // The export writes text_ into the target's new file in chunks of 1,000 bytes; the import reads
  // the source's file into imported_ in chunks of 4,096 (both as the structure files go).
  HRESULT Export(IStructExportNewFile* target) override {
    if (!target) return E_POINTER;
    ComPtr<IFileTransferSync> file;
    HRESULT hr = target->NewFile(file.put());
    // A target may succeed without giving a file, as this class's own NewFile does with S_FALSE.
    // That ends the export with S_FALSE, not with an error.
    if (FAILED(hr) || !file) return FAILED(hr) ? hr : S_FALSE;
    // Each UTF-16 unit is narrowed to one char, so only text within the char range survives the
    // export unchanged.
    const std::string bytes(text_.begin(), text_.end());
    size_t at = 0;
    // The body runs at least once, so an empty text still sends one chunk of zero bytes with the
    // last-chunk mark, and the receiver learns that the file has ended.
    do {
      const size_t n = std::min<size_t>(1000, bytes.size() - at);
      const bool last = at + n == bytes.size();
      // Progress is the percentage sent before this chunk: 2500 bytes go as 1000, 1000 and 500
      // with 0, 40 and the last-chunk mark. An empty text takes the mark's branch, so the division
      // by its size is not evaluated.
      hr = file->WriteChunk(static_cast<ULONG>(n), reinterpret_cast<const BYTE*>(bytes.data() + at),
                            last ? FILETRANSFER_LAST_CHUNK : static_cast<LONG>(at * 100 / bytes.size()));
      at += n;
    } while (SUCCEEDED(hr) && at < bytes.size());
    return hr;
  }
  HRESULT Import(IFileTransferSync* source) override {
    if (!source) return E_POINTER;
    imported_.clear();
    // The bound ends the import with E_FAIL if the source does not mark a last chunk; at 4096
    // bytes requested each time, that is about 4 million bytes.
    for (int chunks = 0; chunks < 1000; ++chunks) {
      ULONG cb = 4096;
      BYTE* data = nullptr;
      LONG progress = 0;
      HRESULT hr = source->ReadChunk(&cb, &data, &progress);
      if (FAILED(hr)) return hr;
      // The chunk must be copied before it is freed, since the buffer belongs to this side once
      // ReadChunk succeeds. The length is the cb written back by the source, which may be less
      // than requested.
      imported_.append(reinterpret_cast<const char*>(data), cb);
      CoTaskMemFree(data);
      if (progress == FILETRANSFER_LAST_CHUNK) return S_OK;
    }
    return E_FAIL;
  }
  HRESULT NewFile(IFileTransferSync** pp) override { return *pp = nullptr, S_FALSE; }
  HRESULT Minimize() override { return S_OK; }
  HRESULT SetTransducer(OBJID channel, const ROUTE_TRANSDUCER_tag* data) override {
    // The channel must carry the guid of the current target, so SetTarget or another method that
    // writes target_ has to come first. The offset is not compared.
    if (channel.guid != target_.guid) return E_INVALIDARG;
    transducer_ = *data;
    return S_OK;
  }
  HRESULT GetTransducer(OBJID, ROUTE_TRANSDUCER_tag* data) override { return *data = transducer_, S_OK; }
  HRESULT SetRotatePoint(OBJID, OBJID rotate) override { return target_ = rotate, S_OK; }
  HRESULT GetRotatePoint(OBJID, OBJID* rotate) override { return *rotate = target_, S_OK; }
  HRESULT SetCustomRotationRreq(LONG v) override { return setting_ = v, S_OK; }
  HRESULT GetCustomRotationRreq(LONG* v) override { return *v = setting_, S_OK; }
  HRESULT SetCustomRegimeParams(LONG) override { return S_OK; }
  HRESULT GetCustomRegimeParams(LONG* v) override { return *v = 0, S_OK; }
  HRESULT AddSynchroPoint(OBJID, OBJID) override { return E_INVALIDARG; }
  HRESULT GetSynchroPoint(OBJID, OBJID* s) override { return *s = INVALID_OBJID, S_OK; }
  // IFileTransferSync: a file of the bytes "abc"; IFileTransferAsync: recorded only.
  HRESULT Configure(LONG mode, const OLECHAR* path) override { return text_ = textOf(path), setting_ = mode, S_OK; }
  HRESULT Latch() override { return S_OK; }
  HRESULT WriteChunk(ULONG cb, const BYTE* data, LONG) override {
    // Chunks are appended, and only Import empties imported_, so the bytes of successive files run
    // together. A null pointer adds nothing and still succeeds.
    if (data) imported_.append(reinterpret_cast<const char*>(data), cb);
    return S_OK;
  }
  // No read position is kept, so each call starts again at "a". A request of 4096 gives "abc" and
  // the last-chunk mark; a request of 2 gives "ab" with progress 50, however often it is repeated.
  // The caller frees the buffer with CoTaskMemFree.
  HRESULT ReadChunk(ULONG* pcb, BYTE** ppData, LONG* pProgress) override {
    const ULONG n = std::min<ULONG>(*pcb, 3);
    *ppData = static_cast<BYTE*>(CoTaskMemAlloc(n ? n : 1));
    if (!*ppData) return E_OUTOFMEMORY;
    std::memcpy(*ppData, "abc", n);
    *pcb = n;
    *pProgress = n < 3 ? 50 : FILETRANSFER_LAST_CHUNK;
    return S_OK;
  }
  HRESULT Abort() override { return S_OK; }
  // This is the same handler_ that Advise sets, so a handler given here is counted by
  // GetHandlerCount, can be ended with Unadvise(1), and replaces an advised one. Null clears it.
  HRESULT SetEventHandler(IEventHandler* handler) override { return handler_ = handler, S_OK; }
  HRESULT SetChunkSize(LONG cb) override { return cb <= 0 ? E_INVALIDARG : S_OK; }
  HRESULT SendFile(IFileTransferSync*, const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT ReceiveFile(IFileTransferSync*, const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT Cancel() override { return S_OK; }
  // The database services: the system of units, time ranges (S_FALSE without a time), a base value.
  HRESULT SetCurrentSystem(LONG system) override { return system_ = system, S_OK; }
  // A stored 0 is reported as 1, so system 0 does not read back as it was set.
  HRESULT GetCurrentSystem(LONG* system) override { return *system = system_ ? system_ : 1, S_OK; }
  HRESULT GetUnits(IDispatch** pp) override { return *pp = nullptr, E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  // Both inspection limits come from time_: 500 gives a maximum of 500 and a minimum of -500. Zero
  // counts as no time and gives S_FALSE, while the measurement limits below succeed even then.
  HRESULT GetMaxInspTime(LONGLONG* t) override { return *t = time_, time_ ? S_OK : S_FALSE; }
  HRESULT GetMinInspTime(LONGLONG* t) override { return *t = -time_, time_ ? S_OK : S_FALSE; }
  HRESULT SetMeasPoint(LONG point, LONG, LONG machine) override { return setting_ = point, machine_ = machine, S_OK; }
  HRESULT GetMaxMeasTime(LONGLONG* t) override { return *t = time_ + 1, S_OK; }
  HRESULT GetMinMeasTime(LONGLONG* t) override { return *t = time_ - 1, S_OK; }
  HRESULT CalcBaseParam(LONG, LONG, LONG, LONG, LONGLONG tMin, LONGLONG tMax, float* value) override {
    // Equal limits are a valid range and give 0. Limits of 10 and 25 give 7.5, half of their
    // difference.
    if (tMax < tMin) return S_FALSE;
    *value = static_cast<float>(tMax - tMin) / 2.0f;
    return S_OK;
  }

  ComPtr<IUnknown> data_, template_, filter_;
  ComPtr<IEventHandler> handler_;
  // Insert, InsertEvent, Write, Read and Configure all write this text, and Export sends it, so a
  // check must follow the call it concerns before another one overwrites it.
  std::u16string text_;
  std::string imported_;
  // Set by both InsertEvent overloads and by Read; GetLastTime and the time range methods answer
  // from it.
  LONGLONG time_ = 0;
  // setting_ is shared by the setting id, the custom rotation value, the mode of Configure and the
  // point of SetMeasPoint, and machine_ by SetMachineId and SetMeasPoint. The last writer decides
  // what the getters return.
  LONG setting_ = 0, machine_ = 0, system_ = 0;
  // Holds the flags of PutData, the type of Write or the count of Read, whichever was called last.
  DWORD flags_ = 0;
  HRESULT hr_ = S_OK;
  // Written by SetTarget, Recalculate and SetRotatePoint alike, so each of them also changes the
  // channel that SetTransducer accepts.
  OBJID target_{};
  // The start value lets a stored property 0 be told from no SetUserProp call at all.
  DWORD userProp_ = 0xFFFFFFFF;
  DWORD status_ = 0;
  std::string logName_;
  ROUTE_TRANSDUCER_tag transducer_{};
  std::pair<DWORD, uint64_t> schedule_{};  // count a day (0: none), first time
  std::u16string property_;
  ComPtr<IUnknown> logConfig_;
  std::vector<qx::ObjRefRow> refs_;
  std::pair<OBJID, OBJID> changed_{INVALID_OBJID, INVALID_OBJID};
  ComPtr<IEnumPanelControlData> controls_;
};

}  // namespace qx::contsrv::test
