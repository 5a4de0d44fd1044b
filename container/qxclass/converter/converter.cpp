// TBaseConverter: life cycle, streams, database row, text, data events and the storing of
// results of the calculated objects.
#include "converter/converter.h"

#include <algorithm>
#include <vector>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "nodes/nodeids.h"
#include "retention/streambytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/conthelper.h"
#include "qxutilcls/textcoder.h"
#include "retention/retention.h"
#include "template/streamstore.h"

namespace qxclass {

namespace {


constexpr DWORD kCnvMsgInitFailed = 602;
constexpr DWORD kCnvMsgNoAggregate = 603;
constexpr DWORD kCnvMsgTrendWrite = 3530;
constexpr DWORD kCnvCatTrendWrite = 2003;
constexpr const char16_t* kCnvArchTrend = u"ARCH";
// The filter's member that asks for the inner form of the archive query.
constexpr DWORD kCnvInnerQuery = 1;
constexpr DWORD kCnvAscending = 1;

// The row identity of an ancestor's template; false when the ancestor gives none.
bool cnvAncestorRowId(TUnknownContainerObject& o, REFCLSID clsid, LONG* pId, OBJID* pFound = nullptr) {
  // S_OK alone counts as found, so S_FALSE is treated like a missing ancestor. On false *pId is
  // not written and the caller's value stands, but *pFound may already be set, so it is to be read
  // after true only.
  qx::ComPtr<IDataStorage> ds;
  if (o.FindSubParent(clsid, IID_IDataStorage, ds.put_void(), pFound) != S_OK || !ds) return false;
  qx::ComPtr<IStructTemplate> t;
  if (FAILED(ds->GetDataTemplate(IID_IStructTemplate, t.put_void())) || !t) return false;
  *pId = t->GetId();
  return true;
}

// The filter of a look-up in an "ARCH" trend: ascending order, the inner query form when asked,
// and the time as both bounds. Only the first row is read: the filter asks for that row alone, so
// the archive walks the point's events in time order instead of every stored row of the span.
HRESULT cnvArchFilter(const FILETIME& time, bool inner, qx::ComPtr<IObjectSet>& out) {
  qx::ComPtr<IObjectSet> set;
  HRESULT hr = CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, set.put_void());
  if (SUCCEEDED(hr)) hr = set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IOrderTrendFilter);
  // The inner form is a member named by IID_IIntScalar itself. It is added only when asked for,
  // which is why its value is fetched and set under the same condition further down.
  if (SUCCEEDED(hr) && inner) hr = set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IIntScalar);
  if (SUCCEEDED(hr)) hr = set->AddSchema(&CLSID_TimeTrendFilter, &IID_ITimeTrendFilter, &IID_ITimeTrendFilter);
  if (SUCCEEDED(hr)) hr = set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_ILookupTrendFilter);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IIntScalar> order, join, lookup;
  qx::ComPtr<ITimeTrendFilter> window;
  if (FAILED(hr = set->GetMember(&IID_IOrderTrendFilter, IID_IIntScalar, order.put_void())) ||
      FAILED(hr = set->GetMember(&IID_ITimeTrendFilter, IID_ITimeTrendFilter, window.put_void())) ||
      FAILED(hr = set->GetMember(&IID_ILookupTrendFilter, IID_IIntScalar, lookup.put_void())))
    return hr;
  order->SetValue(kCnvAscending);
  lookup->SetValue(1);
  if (inner) {
    if (FAILED(hr = set->GetMember(&IID_IIntScalar, IID_IIntScalar, join.put_void()))) return hr;
    join->SetValue(kCnvInnerQuery);
  }
  // Begin and end are the same moment, so the look-up matches a row of exactly this time and not
  // the nearest one.
  window->SetBeginTime(time.dwLowDateTime, time.dwHighDateTime);
  window->SetEndTime(time.dwLowDateTime, time.dwHighDateTime);
  out = set;
  return S_OK;
}

// The first row of an "ARCH" look-up: S_FALSE when there is none.
HRESULT cnvFirstArchRow(ITrendStorage* storage, IUnknown* filter, qx::ComPtr<IObjectArray>& rows) {
  qx::ComPtr<ITrendDataIterator> it;
  HRESULT hr = storage->OpenTrend(kCnvArchTrend, filter, 6, IID_ITrendDataIterator, it.put_void());
  if (FAILED(hr)) return hr;
  if (!it) return E_FAIL;
  hr = it->Next(1, IID_IObjectArray, rows.put_void());
  if (FAILED(hr)) return hr;
  // S_FALSE keeps "no row" apart from a failed read. Both callers return anything but S_OK at
  // once, and their caller goes on after S_FALSE because it tests with FAILED.
  return rows && rows->GetCount() > 0 ? S_OK : S_FALSE;
}

}  // namespace

// Releases what the object may hold to its very end: the inspection value, the link to the source
// and the last source record. Templates, database object and output go earlier, in FinalRelease.
TBaseConverter::~TBaseConverter() {
  if (m_pInspData) m_pInspData->Release();
  m_pInspData = nullptr;
  if (m_pSourceInsp) m_pSourceInsp->Release();
  m_pSourceInsp = nullptr;
  if (m_pLastSource) m_pLastSource->Release();
  m_pLastSource = nullptr;
}

void TBaseConverter::LogError(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text) {
  Evt()->Error(msg, hr, cat, text, 0, 1, 0, 0);
}

// The tag serves as the row identity of the settings; -1 stands for an object without creation
// data.
LONG TBaseConverter::Tag() const {
  const CREATEDATA_tag* cd = GetCreationData();
  return cd ? static_cast<LONG>(cd->dwTag) : -1;
}

const CLSID* TBaseConverter::GetDataStorageClsid() { return &CLSID_TrendStorageCalc; }

std::u16string TBaseConverter::ObjectName() {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  const CREATEDATA_tag* cd = GetCreationData();
  // One character more than the 256 asked for and filled with zeros, so the text is terminated,
  // and a name that cannot be read comes back empty.
  char16_t name[257] = {};
  if (container && cd) container->GetObjectName(&cd->objid, 256, name, nullptr);
  return name;
}

std::u16string TBaseConverter::ClassDisplayText(REFCLSID clsid) {
  qx::ComPtr<IClassEnumerator> classes;
  if (FAILED(QueryObject(CLSID_ObjectContainer, IID_IClassEnumerator, classes.put_void())) || !classes) return {};
  CLASSINFO_tag info{};
  std::u16string out;
  if (SUCCEEDED(classes->GetClassInfo(clsid, F_ENUMCLASS_NAME, &info)) && info.pszName) out = info.pszName;
  // The strings of the class information belong to the caller. All three are freed whichever were
  // filled, as CoTaskMemFree accepts null.
  CoTaskMemFree(info.pszName);
  CoTaskMemFree(info.pszIcon);
  CoTaskMemFree(info.pszLocaleDll);
  return out;
}

// ---- IUnknown ----

HRESULT TBaseConverter::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (Closing()) return E_FAIL;
  if (AnswerInterface(riid, IID_IDataStorage, static_cast<IDataStorage*>(this), ppv) ||
      AnswerInterface(riid, IID_IDeleteData, static_cast<IDeleteData*>(this), ppv) ||
      AnswerInterface(riid, IID_IRealTimeTrends, static_cast<IRealTimeTrends*>(this), ppv) ||
      AnswerInterface(riid, IID_IQXPL_ContainerObject_InspData, static_cast<IQXPL_ContainerObject_InspData*>(this),
                      ppv) ||
      AnswerInterface(riid, IID_IQXPL_ContainerObject_CalculateInspData,
                      static_cast<IQXPL_ContainerObject_CalculateInspData*>(this), ppv))
    return S_OK;
  // The database connection interface is answered by the inner database object and only for an
  // object that owns its row; for a link the request goes on to the base class.
  if (riid == IID_IDBConnectableObject && !m_bReadOnly && m_pDbObject) return m_pDbObject->QueryInterface(riid, ppv);
  return TDataContainerObject::NondelegatingQueryInterface(riid, ppv);
}

// ---- templates ----

HRESULT TBaseConverter::CreateDataTemplate() {
  // Creates the object's own template and fetches the parent's. The own template is one object
  // held by three counted pointers: for its stream, for its general fields and, through the slot,
  // for the derived class. Every way out with an error releases whatever was obtained so far.
  try {
    XCHECK::CHECK(CoCreateInstance(GetTemplateClsid(), nullptr, CLSCTX_ALL, IID_IMarshaledObject,
                                   reinterpret_cast<void**>(&m_pTemplatePersist)),
                  nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
    XCHECK::CHECK(m_pTemplatePersist->QueryInterface(IID_IStructTemplate, reinterpret_cast<void**>(&m_pTemplate)),
                  nodeids::kMsgQuery, nodeids::kCatCom, 0);
    XCHECK::CHECK(m_pTemplatePersist->QueryInterface(GetTemplateIid(), reinterpret_cast<void**>(GetTemplateSlot())),
                  nodeids::kMsgQuery, nodeids::kCatCom, 0);
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (!container) XCHECK::CHECK(E_UNEXPECTED, nodeids::kMsgCall, nodeids::kCatObject, 0);
    const CREATEDATA_tag* cd = GetCreationData();
    if (!cd || !qx::isValidObjid(cd->parentId)) XCHECK::CHECK(E_INVALIDARG, nodeids::kMsgCall, nodeids::kCatObject, 0);
    // The parent must store data: its open result is the answer otherwise.
    qx::ComPtr<IDataStorage> parent;
    HRESULT hr = container->OpenObject(&cd->parentId, nullptr, IID_IDataStorage, parent.put_void(), 0);
    if (FAILED(hr) || !parent) {
      ReleaseTemplates();
      return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    // The derived class says which kind of template it needs from its parent. A parent of the
    // wrong kind fails here, and its answer becomes the result of the open.
    hr = parent->GetDataTemplate(GetSourceTemplateIid(), reinterpret_cast<void**>(GetSourceTemplateSlot()));
    if (FAILED(hr)) {
      ReleaseTemplates();
      return hr;
    }
    XCHECK::CHECK((*GetSourceTemplateSlot())->QueryInterface(IID_IMarshaledObject,
                                                             reinterpret_cast<void**>(&m_pSourceTemplate)),
                  nodeids::kMsgQuery, nodeids::kCatCom, 0);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    ReleaseTemplates();
    return e.WriteError(Evt(), 0);
  } catch (...) {
    ReleaseTemplates();
    return E_UNEXPECTED;
  }
}

// Also runs after a partly failed CreateDataTemplate, so each pointer is cleared as it is released
// and a later call finds nothing left. The slots come from virtual methods of the derived class,
// so this cannot wait for the base destructor.
void TBaseConverter::ReleaseTemplates() {
  for (IUnknown** slot : {GetTemplateSlot(), GetSourceTemplateSlot()})
    if (slot) ReleaseAndClear(*slot);
  ReleaseAndClear(m_pTemplate, m_pTemplatePersist, m_pSourceTemplate);
}

// ---- streams ----

HRESULT TBaseConverter::LoadState() {
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  // The words start with the values held, and the members are set only after a successful read, so
  // a failure changes nothing. The order of the four words has to be the same as in SaveState.
  DWORD w[4] = {m_bStored, static_cast<DWORD>(m_lDbMachineId), static_cast<DWORD>(m_lDbPointId),
                static_cast<DWORD>(m_lDbSubMachineId)};
  const HRESULT hr = LoadStateWords(storage.get(), kConverterStream, w, 4);
  if (FAILED(hr)) return hr;
  m_bStored = w[0];
  m_lDbMachineId = static_cast<LONG>(w[1]);
  m_lDbPointId = static_cast<LONG>(w[2]);
  m_lDbSubMachineId = static_cast<LONG>(w[3]);
  return S_OK;
}

// The state goes to the object's own storage, not to the shared one, so a link keeps its own
// stored flag and machine identities although it uses its source's settings.
HRESULT TBaseConverter::SaveState() {
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  const DWORD w[4] = {m_bStored, static_cast<DWORD>(m_lDbMachineId), static_cast<DWORD>(m_lDbPointId),
                      static_cast<DWORD>(m_lDbSubMachineId)};
  return SaveStateWords(storage.get(), kConverterStream, w, 4);
}

HRESULT TBaseConverter::LoadSettings() {
  HRESULT hr = LoadState();
  if (FAILED(hr)) return hr;
  if (!m_pTemplatePersist) return E_FAIL;
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  qx::ComPtr<IStream> s;
  hr = OpenOrCreateStream(storage.get(), kConverterStream, s);
  if (FAILED(hr)) return hr;
  // The stream holds the template first and the object path after it; the path can be found only
  // once the template has read its own part.
  hr = m_pTemplatePersist->ReadStream(s.get());
  if (FAILED(hr)) return hr;
  // A path that cannot be read leaves the one held.
  BYTE probe[1];
  ULONG got = 0;
  LARGE_INTEGER back{};
  ULARGE_INTEGER at{};
  // Tries one byte to learn whether anything follows the template, then seeks back so that the
  // path is read from its first byte. A stream that ends after the template keeps the path already
  // held.
  if (SUCCEEDED(s->Seek(back, STREAM_SEEK_CUR, &at)) && SUCCEEDED(s->Read(probe, 1, &got)) && got == 1) {
    back.QuadPart = static_cast<LONGLONG>(at.QuadPart);
    s->Seek(back, STREAM_SEEK_SET, nullptr);
    m_objectPath = ReadRetentionPath(s.get());
  }
  return S_OK;
}

HRESULT TBaseConverter::SaveSettings() {
  // The state is saved first and for links too; the shared settings follow only for an object that
  // owns them.
  HRESULT hr = SaveState();
  if (FAILED(hr)) return hr;
  // A linked converter's shared storage is its source's: it never writes it.
  if (m_bReadOnly) return S_OK;
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  return SaveSettingsStream(storage.get(), kConverterStream, m_pTemplatePersist, m_objectPath);
}

// ---- database object ----

HRESULT TBaseConverter::CreateDbObject() {
  return CreateSettingsDbObject(*this, GetDbObjectClsid(), m_pTemplate, m_pDbObject, m_pDbRecord, m_bNoArchive);
}

HRESULT TBaseConverter::InitTemplateFromContainer() {
  // The answer is not used here: an object left without a database record still opens, and
  // UpdateProp reports the missing record when it has to write the row.
  CreateDbObject();
  if (!m_pTemplate) return E_FAIL;
  // The row takes its identity from the tag and its name from the container, so a copy gets those
  // of its new place. The parent identity is the row of the point above.
  m_pTemplate->SetId(Tag());
  m_pTemplate->SetName(ObjectName().c_str());
  LONG point = -1;
  qx::ComPtr<IDataStorage> ds;
  const HRESULT hr = FindSubParent(CLSID_PointNode, IID_IDataStorage, ds.put_void(), nullptr);
  if (hr != S_OK || !ds) {
    const std::u16string text = ClassDisplayText(CLSID_PointNode);
    // S_FALSE from the search is a success code, so it is turned into E_FAIL; otherwise a missing
    // point would look like success.
    const HRESULT answer = FAILED(hr) ? hr : E_FAIL;
    LogError(nodeids::kMsgNotFound, answer, nodeids::kCatContainer, text.c_str());
    return answer;
  }
  if (cnvAncestorRowId(*this, CLSID_PointNode, &point)) m_pTemplate->SetParentId(point);
  return S_OK;
}

void TBaseConverter::ReadMachineIds() {
  LONG id = -1;
  // An ancestor that is missing or gives no row leaves the identity held so far. The second
  // look-up can reuse id because it is written on success only.
  if (cnvAncestorRowId(*this, CLSID_MachineNode, &id)) m_lDbMachineId = id;
  OBJID element = INVALID_OBJID;
  if (cnvAncestorRowId(*this, CLSID_ElemModelNode, &id, &element)) {
    m_lDbSubMachineId = id;
    m_subMachine = element;
  }
}

void TBaseConverter::ReadPointId(IDataStorage* point) {
  if (!point) return;
  qx::ComPtr<IStructTemplate> t;
  if (FAILED(point->GetDataTemplate(IID_IStructTemplate, t.put_void())) || !t) return;
  // Reached only with a readable template, so a point that cannot be read leaves the identity as
  // it was.
  m_lDbPointId = t->GetId();
}

HRESULT TBaseConverter::ResetDbIds() {
  if (m_pTemplate) {
    m_pTemplate->SetId(-1);
    m_pTemplate->SetParentId(-1);
  }
  // With the stored flag at 0 the next UpdateProp inserts a new row instead of updating the row of
  // the object this one was copied from.
  m_bStored = 0;
  m_bModified = true;
  return S_OK;
}

HRESULT TBaseConverter::SubscribeSources() {
  if (!m_pEvents) return E_UNEXPECTED;
  // The parent, its data kept, advised persistently for this object.
  return m_pEvents->Add(u"Source", u"", kConverterSourceFlags, 0);
}

// ---- life cycle ----

HRESULT TBaseConverter::InitObject(DWORD dwMode) {
  // The opens below (the parent, the parent's own parents, each one's database row) ask for the
  // container's archive and this object's point again and again. Both stay open until this open
  // ends, so each is made once here and every later request finds it open.
  qx::ComPtr<IUnknown> archive;
  QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void());
  qx::ComPtr<IDataStorage> point;
  if (FindSubParent(CLSID_PointNode, IID_IDataStorage, point.put_void(), nullptr) != S_OK) point.reset();
  // The base has to be ready before the rest: the trend interfaces, the storages and the parent
  // that the next steps ask for come from it or through it.
  HRESULT hr = TDataContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  qx::ComPtr<ITrendStorageConfig> config;
  hr = TDataContainerObject::NondelegatingQueryInterface(IID_ITrendStorageConfig, config.put_void());
  if (SUCCEEDED(hr)) {
    hr = TDataContainerObject::NondelegatingQueryInterface(IID_ITrendWriteData, reinterpret_cast<void**>(&m_pTrendWriter));
    // The writer is part of this very object. Keeping the counted reference would make the object
    // hold itself and never be released, so the pointer is kept without one and is merely cleared
    // in FinalRelease.
    if (SUCCEEDED(hr)) m_pTrendWriter->Release();  // a part of this object
  }
  if (FAILED(hr)) {
    m_pTrendWriter = nullptr;
    LogError(nodeids::kMsgQuery, hr, nodeids::kCatCom);
    return hr;
  }
  hr = CreateDataTemplate();
  if (FAILED(hr)) return hr;
  const CREATEDATA_tag* cd = GetCreationData();
  // A link shares the settings of its source. From here on the flag decides that it writes no
  // settings, owns no row and makes no subscriptions.
  m_bReadOnly = cd && (cd->dwFlags & F_OBJ_LINKED) != 0;
  ReadPointId(point.get());
  m_pEvents = GetDataEventHandler();

  {
    std::lock_guard<std::recursive_mutex> lock(m_templateLock);
    switch (dwMode) {
      case kConverterOpenNew: {
        // Failed defaults are logged and the object is opened all the same, with the record its
        // template was created with.
        const HRESULT d = SetDefaults();
        if (FAILED(d)) LogError(kCnvMsgInitFailed, d, nodeids::kCatObject);
        if (!m_bReadOnly) InitTemplateFromContainer();
        ReadMachineIds();
        hr = SaveSettings();
        // Subscriptions are made after the settings were saved, and not for a link. A failure here
        // fails the whole open.
        if (SUCCEEDED(hr) && !m_bReadOnly) hr = SubscribeSources();
        break;
      }
      case kConverterOpenExisting:
        hr = LoadSettings();
        if (SUCCEEDED(hr) && !m_bReadOnly) CreateDbObject();
        break;
      case kConverterOpenCopy: {
        hr = LoadSettings();
        if (FAILED(hr)) break;
        if (!m_bReadOnly) {
          // Has to be read before ResetDbIds sets the identity to -1; the old value is needed
          // below to name the rows stored under it.
          const LONG before = m_pTemplate ? m_pTemplate->GetId() : -1;
          ResetDbIds();
          InitTemplateFromContainer();
          // The copied subscriptions are dropped first, so that the object listens to its parent
          // at the new place and not also to the old one.
          hr = m_pEvents ? m_pEvents->Clear() : E_UNEXPECTED;
          if (SUCCEEDED(hr)) hr = SubscribeSources();
          if (FAILED(hr)) break;
          // The results a moved object stored before the move stay its own, once its source goes.
          const ArchivedValues values = GetArchivedValues();
          const LONG now = m_pTemplate ? m_pTemplate->GetId() : -1;
          // Applies to a moved object that had a row: with 12 before and 40 now, the value rows
          // whose setting column holds 12 are announced as belonging to 40. A class without a
          // value table, such as the bands set, skips this.
          if (IsMovedCopy(*this) && values.table && before >= 0)
            ExpectMovedRows(*this, {before}, {now}, {{values.table, {{values.settingColumn, before, now}}}});
        } else {
          m_bStored = 0;  // a link owns no row
        }
        ReadMachineIds();
        hr = SaveSettings();
        break;
      }
      // Other modes load and save nothing here; the object goes on with a freshly created
      // template.
      default:
        hr = S_OK;
        break;
    }
  }
  if (FAILED(hr)) return hr;

  // A container that does not tell its mode counts as mode 0 and is not asked again.
  qx::ComPtr<IContainerMode> mode;
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  DWORD value = 0;
  if (!container || FAILED(container->QueryInterface(IID_IContainerMode, mode.put_void())) || !mode ||
      FAILED(mode->getMode(&value))) {
    LogError(nodeids::kMsgQuery, E_NOINTERFACE, nodeids::kCatCom);
    value = 0;
  }
  m_dwContainerMode = value;
  // The inspection link is opened in analysis mode alone and to the first source. A container that
  // is missing left the mode at 0, so the pointer can be used here. If the source cannot be opened
  // the object still works, without inspection calculations.
  if (m_dwContainerMode == F_MODE_ANALYSIS && m_pEvents && m_pEvents->Count() > 0) {
    const OBJID source = m_pEvents->Objid(0);
    const HRESULT open = container->OpenObject(&source, nullptr, IID_IQXPL_ContainerObject_InspData,
                                               reinterpret_cast<void**>(&m_pSourceInsp), 0);
    if (FAILED(open)) {
      m_pSourceInsp = nullptr;
      LogError(nodeids::kMsgQuery, open, nodeids::kCatCom);
    }
  }

  IUnknown* output = nullptr;
  // Comes after the identities are settled, because the derived class configures the archive with
  // them. The returned reference is kept in m_pOutput until FinalRelease.
  hr = MakeOutputData(config.get(), &output);
  if (FAILED(hr)) {
    LogError(kCnvMsgInitFailed, hr, nodeids::kCatObject);
    return hr;
  }
  m_pOutput = output;
  // Last step on purpose: an event that came in earlier would find no output, and PrepareOutput
  // would refuse it.
  AdviseEventSources(true);
  return S_OK;
}

// Sets the flag and tries to write the row in the same call. When the write fails the flag stays,
// so the change is not lost.
HRESULT TBaseConverter::MarkModified() {
  m_bModified = true;
  return UpdateProp();
}

HRESULT TBaseConverter::UpdateProp() {
  // A link has no row to write, and neither has an object without an archive; both go straight to
  // the base class below.
  if (!m_bReadOnly && !m_bNoArchive) {
    if (!m_pDbRecord) {
      const std::u16string text = ClassDisplayText(GetDbObjectClsid());
      LogError(kCnvMsgNoAggregate, E_NOINTERFACE, nodeids::kCatObject, text.c_str());
    } else {
      std::lock_guard<std::recursive_mutex> lock(m_templateLock);
      // An object without a stored row is inserted even when nothing was changed; one with a row
      // is updated only after a change.
      if (m_bModified || !m_bStored) {
        try {
          if (m_bStored)
            XCHECK::CHECK(m_pDbRecord->Update(), nodeids::kMsgInsert, nodeids::kCatSql, 1);
          else
            XCHECK::CHECK(m_pDbRecord->Insert(), nodeids::kMsgInsert, nodeids::kCatSql, 1);
        } catch (const XCHECK::TXCheck& e) {
          // The modified flag stays set: the next UpdateProp writes the row again.
          e.WriteError(Evt(), 0);
          return E_FAIL;
        } catch (...) {
          return E_UNEXPECTED;
        }
        // The flags are cleared after the row has been written and not before, so a failed write
        // leaves the change bits of the template standing as well. The stored flag is then saved,
        // so that the next open updates this row and does not insert a second one.
        m_bModified = false;
        if (m_pTemplate) m_pTemplate->SetChanged(0);
        const bool inserted = !m_bStored;
        m_bStored = 1;
        SaveSettings();
        if (inserted) SaveState();
      }
    }
  }
  const HRESULT hr = TDataContainerObject::UpdateProp();
  if (FAILED(hr)) LogError(nodeids::kMsgCall, hr, nodeids::kCatObject);
  return hr;
}

HRESULT TBaseConverter::RenameObject(LPCWSTR pszNewName) {
  // The container's name is changed first and decides the result; the name in the row follows only
  // when that worked. A link is done at this point, since it has no row.
  HRESULT hr = TDataContainerObject::RenameObject(pszNewName);
  if (FAILED(hr)) {
    LogError(nodeids::kMsgCall, hr, nodeids::kCatObject);
    return hr;
  }
  if (m_bReadOnly) return S_OK;
  std::lock_guard<std::recursive_mutex> lock(m_templateLock);
  if (!m_pTemplate) return E_FAIL;
  m_pTemplate->SetName(pszNewName);
  hr = MarkModified();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TBaseConverter::ReleaseContainer() {
  {
    // The source of a move: its results are its copy's now.
    std::lock_guard<std::recursive_mutex> lock(m_templateLock);
    // Runs while the template still has its identity and before any row is deleted below.
    if (!m_bReadOnly && m_pTemplate) SettleMovedRows(*this, {m_pTemplate->GetId()});
  }
  // A link deleted as moved away leaves its results to the link made anew at the new place.
  if (m_lDbMachineId != -1 && !m_bNoArchive && !IsMovedAway()) {
    const HRESULT hr = DeleteAllData(0);
    if (FAILED(hr)) LogError(nodeids::kMsgDelete, hr, nodeids::kCatSql);
  }
  if (!m_bReadOnly) {
    // The subscriptions go before the row, so that no new source data is asked for on behalf of an
    // object being deleted.
    if (m_pEvents) m_pEvents->Clear();
    std::lock_guard<std::recursive_mutex> lock(m_templateLock);
    if (m_pDbRecord && m_bStored && !m_bNoArchive)
      XCHECK::EVT_ERROR(m_pDbRecord->Delete(), Evt(), nodeids::kMsgDelete, nodeids::kCatSql, 1);
    // Cleared and saved whatever the deletion answered: its error is only logged, and a second
    // call does not try to delete the row again.
    m_bStored = 0;
    SaveState();
  }
  const HRESULT hr = TDataContainerObject::ReleaseContainer();
  std::lock_guard<std::recursive_mutex> main(m_mainLock);
  m_pHandler = nullptr;
  m_dwCookie = 0;
  return hr;
}

void TBaseConverter::FinalRelease() {
  // The order matters: first no further events are requested, then the closing counter makes the
  // public methods refuse calls, and only then are the parts they use taken away.
  UnadviseEventSources();
  ++m_closing;
  {
    std::lock_guard<std::recursive_mutex> main(m_mainLock);
    m_pHandler = nullptr;
  }
  // The record pointer is cleared before the database object is released, so it never outlives
  // that object.
  m_pDbRecord = nullptr;
  if (m_pDbObject) m_pDbObject->Release();
  m_pDbObject = nullptr;
  if (m_pOutput) m_pOutput->Release();
  m_pOutput = nullptr;
  m_pTrendWriter = nullptr;
  // Done here and not in the destructor, where the virtual slots of the derived class could no
  // longer be reached.
  ReleaseTemplates();
  TDataContainerObject::FinalRelease();
}

DWORD TBaseConverter::GetTndStrPostfix(char16_t* pBuffer, DWORD cchBuffer) {
  if (!pBuffer) return 0;
  DWORD written = 0;
  // For a link the postfix comes from its source; when the helper gives none, the base class
  // answers with the object's own.
  if (LinkSourceTndPostfix(*this, pBuffer, cchBuffer, &written)) return written;
  return TDataContainerObject::GetTndStrPostfix(pBuffer, cchBuffer);
}

// ---- text ----

HRESULT TBaseConverter::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> lock(m_templateLock);
    IStructTemplate* t = m_pTemplate;
    pEncoder->AddValueString(u"db_comment", t ? t->GetComment() : u"");
    pEncoder->AddValueString(u"RefObjectPath", m_objectPath.c_str());
    pEncoder->AddComment(u"Read Access");
    // The values from here on are for reading: SetTextProperty takes only db_comment back from
    // this part. Without a template the texts are empty and the identities -1.
    pEncoder->AddValueString(u"db_name", t ? t->GetName() : u"");
    pEncoder->AddValueLong(u"db_id", t ? t->GetId() : -1);
    pEncoder->AddValueLong(u"db_parent_id", t ? t->GetParentId() : -1);
    pEncoder->AddValueLong(u"m_lDbMachineId", m_lDbMachineId);
    pEncoder->AddValueLong(u"m_lDbSubMachineId", m_lDbSubMachineId);
  }
  return TDataContainerObject::GetTextProperty(pEncoder);
}

HRESULT TBaseConverter::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  TDataContainerObject::SetTextProperty(pDecoder);
  {
    std::lock_guard<std::recursive_mutex> lock(m_templateLock);
    if (!m_pTemplate) return E_FAIL;
    WSTRING_tag v{0, nullptr};
    // S_OK means the key was there: a missing key keeps the comment, while an empty one clears it.
    // The text returned is the caller's to free.
    if (pDecoder->GetValueString(u"db_comment", &v) == S_OK) m_pTemplate->SetComment(v.pszText ? v.pszText : u"");
    CoTaskMemFree(v.pszText);
    // Called even without a comment in the text, because a derived class has already put its own
    // settings into the template and counts on the row being written here.
    MarkModified();
  }
  const HRESULT hr = AdviseEventSources(true);
  return FAILED(hr) ? hr : S_OK;
}

// ---- events ----

HRESULT TBaseConverter::EvDataChanged(IUnknown* pSender, DWORD dwValue, IUnknown* pData) {
  // The path of a new source record: check, prepare the output with the record's time and names,
  // keep the record, let the derived class convert it, store the result. The main lock is held
  // throughout, so events are worked off one at a time.
  if (Closing()) return E_FAIL;
  std::lock_guard<std::recursive_mutex> main(m_mainLock);
  if (dwValue == kRetentionNotifySettings) return OnSourceChanged(pSender, pData);
  // Other notifications, and data for an object that does not calculate, are accepted with S_OK
  // and ignored.
  if (dwValue != kRetentionNotifyData || !IsCalculated()) return S_OK;
  if (!pSender || !pData) return E_FAIL;
  if (!CanConvert()) return E_INVALIDARG;
  // Precedes the conversion because Convert fills in the value alone; time, kind, inspection data
  // and trend name of the result come from the source record.
  if (FAILED(PrepareOutput(pData))) return E_FAIL;

  if (m_pLastSource) m_pLastSource->Release();
  // The sender's own reference keeps pData alive during this call, so the old record may be
  // released first even if it is the same object.
  m_pLastSource = pData;
  m_pLastSource->AddRef();
  DATAATTR_tag attr{};
  qx::ComPtr<IDataAttr> attrPart;
  qx::ComPtr<IArchId> arch;
  HRESULT hr = pData->QueryInterface(IID_IDataAttr, attrPart.put_void());
  if (SUCCEEDED(hr)) hr = attrPart->GetAttr(&attr);
  if (SUCCEEDED(hr)) hr = pData->QueryInterface(IID_IArchId, arch.put_void());
  if (FAILED(hr)) return hr;
  LPCWSTR name = arch->GetArchId();
  // An ordinary record without a trend name is not converted; it has been kept as the last source
  // record all the same.
  if (attr.value0 == kConverterKindOrdinary && (!name || !*name)) return S_FALSE;

  // Refreshes the current data of the sources, which Convert asks the event handler for. The
  // answer is returned only when there is no source to convert from.
  const HRESULT current = GetSourcesCurrentData();
  if (!m_pEvents) return E_FAIL;
  if (m_pEvents->Count() == 0) return current;
  hr = Convert(pSender, m_pEvents, m_pOutput);
  // S_FALSE from the derived class means that there is no result, so nothing is stored or passed
  // on.
  if (hr != S_OK) return hr;
  return StoreResult(m_pOutput);
}

HRESULT TBaseConverter::EvSourceTerminated(IUnknown*) { return S_OK; }

HRESULT TBaseConverter::Advise(IEventHandler* pSink, DWORD* pdwCookie) {
  if (Closing()) return E_FAIL;
  std::lock_guard<std::recursive_mutex> main(m_mainLock);
  // There is room for one subscriber: a new one replaces the one before, whose cookie is then no
  // longer accepted by Unadvise. A null sink removes the subscriber and gets cookie 0.
  m_pHandler = pSink;
  m_dwCookie = pSink ? m_dwNextCookie++ : 0;
  // Keeps 0 free as the sign for "no subscriber": after the highest DWORD value the counter wraps
  // to 0 and goes on with 1.
  if (m_dwNextCookie == 0) m_dwNextCookie = 1;
  if (pdwCookie) *pdwCookie = m_dwCookie;
  return S_OK;
}

HRESULT TBaseConverter::Unadvise(DWORD dwCookie) {
  std::lock_guard<std::recursive_mutex> main(m_mainLock);
  // Another subscriber's cookie removes nothing.
  if (!m_pHandler || dwCookie != m_dwCookie) return E_INVALIDARG;
  m_pHandler = nullptr;
  m_dwCookie = 0;
  return S_OK;
}

HRESULT TBaseConverter::PrepareOutput(IUnknown* pSource) {
  if (!pSource || !m_pOutput) return E_FAIL;
  DATAATTR_tag from{};
  INSPDATA_tag insp = qx::defaultInspData();
  qx::ComPtr<IDataAttr> srcAttr, outAttr;
  qx::ComPtr<IInspData> srcInsp, outInsp;
  qx::ComPtr<IArchId> srcArch, outArch;
  HRESULT hr;
  // Everything is read from the source before anything is set in the output, so an unreadable
  // source leaves the output as it was.
  if (FAILED(hr = pSource->QueryInterface(IID_IDataAttr, srcAttr.put_void())) || FAILED(hr = srcAttr->GetAttr(&from)) ||
      FAILED(hr = pSource->QueryInterface(IID_IInspData, srcInsp.put_void())) ||
      FAILED(hr = srcInsp->GetInspData(&insp)) || FAILED(hr = pSource->QueryInterface(IID_IArchId, srcArch.put_void())))
    return hr;
  // Starts from the defaults and takes over the time, value0 (the kind of the record) and value3
  // (the event identity). value2 keeps its default because it names a data row, and the source's
  // row is not this object's.
  DATAATTR_tag attr = qx::defaultDataAttr();
  attr.time = from.time;
  attr.value0 = from.value0;
  attr.value3 = from.value3;
  LPCWSTR name = srcArch->GetArchId();
  if (FAILED(hr = m_pOutput->QueryInterface(IID_IDataAttr, outAttr.put_void())) ||
      FAILED(hr = outAttr->SetAttr(&attr)) || FAILED(hr = m_pOutput->QueryInterface(IID_IInspData, outInsp.put_void())) ||
      FAILED(hr = outInsp->SetInspData(&insp)) || FAILED(hr = m_pOutput->QueryInterface(IID_IArchId, outArch.put_void())))
    return hr;
  return outArch->SetArchId(name ? name : u"");
}

HRESULT TBaseConverter::StoreResult(IUnknown* pOutput) {
  if (Closing()) return E_FAIL;
  if (!pOutput || !m_pOutput) return E_POINTER;
  qx::ComPtr<IMarshaledObject> prototype, clonePersist;
  // Works on a clone of the prototype, which is stored and handed to the subscriber. The prototype
  // itself is used again for the next result and must not be changed by the writing.
  HRESULT hr = m_pOutput->QueryInterface(IID_IMarshaledObject, prototype.put_void());
  if (SUCCEEDED(hr)) hr = prototype->Clone(IID_IMarshaledObject, clonePersist.put_void());
  if (SUCCEEDED(hr)) hr = clonePersist->Assign(pOutput);
  if (FAILED(hr)) return hr;
  IUnknown* clone = clonePersist.get();

  if (m_pTrendWriter) {
    qx::ComPtr<IDataAttr> attrPart;
    qx::ComPtr<IArchId> arch;
    DATAATTR_tag attr = qx::defaultDataAttr();
    if (FAILED(hr = clone->QueryInterface(IID_IDataAttr, attrPart.put_void())) || FAILED(hr = attrPart->GetAttr(&attr)) ||
        FAILED(hr = clone->QueryInterface(IID_IArchId, arch.put_void())))
      return hr;
    LPCWSTR named = arch->GetArchId();
    const std::u16string name = named ? named : u"";
    // The archive trend is written by this method alone, as a copy further down; a result that
    // bears this name itself is refused.
    if (name == kCnvArchTrend) return E_INVALIDARG;
    if (attr.value0 == kConverterKindOrdinary) {
      // A record of a named trend goes to its name; one without a name to the unnamed trend.
      hr = m_pTrendWriter->WriteData(name.empty() ? u"" : nullptr, clone);
      if (FAILED(hr)) {
        LogError(kCnvMsgTrendWrite, E_FAIL, kCnvCatTrendWrite);
        return E_FAIL;
      }
    } else if (attr.value0 == kConverterKindInspection) {
      qx::ComPtr<IInspData> inspPart;
      INSPDATA_tag insp = qx::defaultInspData();
      if (FAILED(hr = clone->QueryInterface(IID_IInspData, inspPart.put_void())) ||
          FAILED(hr = inspPart->GetInspData(&insp)))
        return hr;
      // An inspection result takes event and time from the source's archive row. If the source has
      // a row at the inspection time with event 57, value3 becomes 57 and the time that row's.
      // S_FALSE passes as success: where no row is found the event is -1 and the time stays.
      if (FAILED(hr = FindSourceArchiveRecord(insp.time, &attr.value3, &attr.time))) return hr;
      if (FAILED(hr = attrPart->SetAttr(&attr))) return hr;
      if (KeepArchiveCopy()) {
        // Searched with the time just taken over, since the object's own archive row bears that
        // time and not necessarily the one set before. An existing row gives its data identity,
        // otherwise value2 is -1.
        if (FAILED(hr = FindOwnArchiveId(attr.time, &attr.value2))) return hr;
        if (FAILED(hr = attrPart->SetAttr(&attr))) return hr;
      }
      // Remembered before the writes, because the archive may put a new event into the clone; the
      // attributes are read again below to learn it.
      const LONG eventBefore = attr.value3;
      // The named trend is written first and the archive copy second; if the first write fails
      // there is no copy either.
      if (FAILED(hr = m_pTrendWriter->WriteData(name.c_str(), clone))) return hr;
      if (KeepArchiveCopy() && FAILED(hr = m_pTrendWriter->WriteData(kCnvArchTrend, clone))) return hr;
      // Without a source record of the inspection the archive made a point event of the value's
      // own: it belongs to the inspection as the source's would.
      if (KeepArchiveCopy() && eventBefore == -1 && insp.value0 != -1 && !m_bNoArchive) {
        try {
          DATAATTR_tag now = qx::defaultDataAttr();
          XCHECK::CHECK(attrPart->GetAttr(&now), nodeids::kMsgCall, nodeids::kCatObject, 0);
          auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
          if (now.value3 != -1) LinkPointEventToInspection(container.get(), now.value3, insp.value0);
        } catch (const XCHECK::TXCheck& e) {
          return e.WriteError(Evt(), 0);
        }
      }
    }
    // Records of other kinds are passed on without being stored.
  }
  // Locked here as well, since PutData comes in without the main lock. The subscriber gets the
  // clone with the attributes as they are after the writes, also when there is no trend writer.
  std::lock_guard<std::recursive_mutex> main(m_mainLock);
  if (!m_pHandler) return S_OK;
  return m_pHandler->EvDataChanged(static_cast<IUnknownContainerObject*>(this), kRetentionNotifyData, clone);
}

HRESULT TBaseConverter::FindSourceArchiveRecord(const FILETIME& time, LONG* pEventId, FILETIME* pTime) {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) return E_UNEXPECTED;
  OBJID point = INVALID_OBJID;
  // Leaves both outputs untouched when there is no point or when it has no children, so the caller
  // keeps the event and time it had.
  if (FindSubParent(CLSID_PointNode, IID_IUnknown, nullptr, &point) != S_OK) return S_FALSE;
  mconthelper::TObjectInfo children;
  HRESULT hr = container->EnumChildren(&point, F_OBJINFO_OBJID, &children);
  if (FAILED(hr)) return hr;
  if (children.nCount == 0 || !children.aObjectId) return S_FALSE;
  // Without a record of the inspection the value keeps its own time (a time of 0 would put it
  // where no trend reads it) and gets a point event of its own.
  *pEventId = -1;
  qx::ComPtr<ITrendStorage> storage;
  // The search goes to the first child of the point, which need not be this object's direct
  // parent.
  if (FAILED(hr = container->OpenObject(&children.aObjectId[0], nullptr, IID_ITrendStorage, storage.put_void(), 0)))
    return hr;
  qx::ComPtr<IObjectSet> filter;
  if (FAILED(hr = cnvArchFilter(time, true, filter))) return hr;
  qx::ComPtr<IObjectArray> rows;
  if ((hr = cnvFirstArchRow(storage.get(), filter.get(), rows)) != S_OK) return hr;
  qx::ComPtr<IIntScalar> event;
  qx::ComPtr<ITimeScalar> at;
  if (FAILED(hr = rows->GetMember(0, &IID_IDbEventId, IID_IIntScalar, event.put_void())) ||
      FAILED(hr = rows->GetMember(0, &IID_IDbTime, IID_ITimeScalar, at.put_void())))
    return hr;
  *pEventId = static_cast<LONG>(event->GetValue());
  // The 64-bit time is split into the two halves of a FILETIME: 0x0000000200000001 gives 1 in the
  // low and 2 in the high part.
  const uint64_t t = at->GetValue();
  *pTime = FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  return S_OK;
}

HRESULT TBaseConverter::FindOwnArchiveId(const FILETIME& time, LONG* pDataId) {
  *pDataId = -1;
  qx::ComPtr<ITrendStorage> storage;
  // Asks this object's own trend storage and not the source's. Without a row at that time the
  // answer is S_FALSE with -1, which the caller treats as a new row.
  HRESULT hr = TDataContainerObject::NondelegatingQueryInterface(IID_ITrendStorage, storage.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IObjectSet> filter;
  if (FAILED(hr = cnvArchFilter(time, false, filter))) return hr;
  qx::ComPtr<IObjectArray> rows;
  if ((hr = cnvFirstArchRow(storage.get(), filter.get(), rows)) != S_OK) return hr;
  qx::ComPtr<IIntScalar> data;
  if (FAILED(hr = rows->GetMember(0, &IID_IDbDataId, IID_IIntScalar, data.put_void()))) return hr;
  *pDataId = static_cast<LONG>(data->GetValue());
  return S_OK;
}

// ---- IDataStorage ----

HRESULT TBaseConverter::GetTrend(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (Closing() || !m_pTrendWriter) return E_FAIL;
  // A null name is passed here, while GetRealTimeTrend below passes on the name it is given; both
  // go through the writer set in InitObject and fail without it.
  return m_pTrendWriter->ReadData(nullptr, riid, ppv);
}

HRESULT TBaseConverter::GetRealTimeTrend(LPCWSTR pszName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (Closing() || !m_pTrendWriter) return E_FAIL;
  return m_pTrendWriter->ReadData(pszName, riid, ppv);
}

HRESULT TBaseConverter::PutData(IUnknown* pData, DWORD) {
  if (Closing()) return E_FAIL;
  // A calculating object takes no values from outside; S_FALSE says so without being an error, and
  // comes before the data pointer is checked. Otherwise the value goes the same way as a
  // calculated one and reaches the subscriber too.
  if (IsCalculated()) return S_FALSE;
  if (!pData) return E_POINTER;
  return StoreResult(pData);
}

HRESULT TBaseConverter::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (Closing()) return E_FAIL;
  std::lock_guard<std::recursive_mutex> lock(m_templateLock);
  if (!m_pTemplatePersist) return E_FAIL;
  // The dictionary view is built anew for each request. Any other interface gets a clone of the
  // template, so a caller's changes take effect only when handed back through SetDataTemplate.
  if (riid == IID_IZeltDict_StructProp) return BuildDictView(riid, ppv);
  return m_pTemplatePersist->Clone(riid, ppv);
}

HRESULT TBaseConverter::BuildDictView(REFIID riid, void** ppv) {
  // A derived class without a dictionary form gives GUID_NULL. GetDataTemplate calls this with the
  // template lock held, which the reading of m_pTemplate needs.
  if (!m_pTemplate || GetDictPropClsid() == GUID_NULL) return E_NOINTERFACE;
  try {
    qx::ComPtr<IZeltDict_StructProp> structProp;
    XCHECK::CHECK(CoCreateInstance(GetDictPropClsid(), nullptr, CLSCTX_ALL, IID_IZeltDict_StructProp,
                                   structProp.put_void()),
                  nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
    DescribeTemplate(structProp.get(), m_pTemplate, Tag());
    return structProp->QueryInterface(riid, ppv);
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TBaseConverter::SetDataTemplate(IUnknown* pTemplate) {
  if (!pTemplate) return E_POINTER;
  if (Closing()) return E_FAIL;
  std::lock_guard<std::recursive_mutex> lock(m_templateLock);
  // A linked converter ignores template changes.
  if (m_bReadOnly) return S_OK;
  if (!m_pTemplatePersist) return E_FAIL;
  // Nothing is written or deleted when the assignment fails. After it the row is written at once,
  // and linked data is cleared only for changes that matter to the results.
  HRESULT hr = m_pTemplatePersist->Assign(pTemplate);
  if (FAILED(hr)) return hr;
  MarkModified();
  qx::ComPtr<IStructTemplate> given;
  if (FAILED(pTemplate->QueryInterface(IID_IStructTemplate, given.put_void())) || !given) return S_OK;
  // The bits are taken from the given template because writing the row has already cleared those
  // of the object's own. A class whose mask is 0, such as the calculated phase, never clears data
  // here.
  if ((given->GetChanged() & GetChangeMask()) == 0) return S_OK;
  try {
    return ClearLinkedData();
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TBaseConverter::ClearLinkedData() { return DeleteLinkedData(*this, m_bReadOnly, true); }

// ---- IDeleteData ----

HRESULT TBaseConverter::DeleteRange(LONGLONG, LONGLONG) { return E_NOTIMPL; }

HRESULT TBaseConverter::DeleteAllData(DWORD dwFlags) {
  // Only a linked converter owns stored values of its own.
  if (!m_bReadOnly) return S_OK;
  qx::ComPtr<IUnknown> archive;
  // Without an open archive there are no stored values to remove, so this counts as success and
  // the deletion of the object goes on.
  if (FAILED(OpenContainerArchive(*this, archive.put()))) return S_OK;
  try {
    return DeleteOwnValues(*this, archive.get(), dwFlags);
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---- IQXPL_ContainerObject_InspData ----

void TBaseConverter::ReplaceInspData(IUnknown* pValue) {
  // The new reference is taken before the old one is released, so setting the same value again is
  // harmless. The old value is released after the lock has been left, because its destruction may
  // run other code and this mutex is not recursive.
  if (pValue) pValue->AddRef();
  IUnknown* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_inspLock);
    old = m_pInspData;
    m_pInspData = pValue;
  }
  if (old) old->Release();
}

HRESULT TBaseConverter::setInspData(IUnknown* pValue) {
  if (!pValue) return E_INVALIDARG;
  qx::ComPtr<IUnknown> kind, identity;
  // The value must offer the interface of the derived class's data kind; that pointer serves only
  // as the test. What is kept is the IUnknown identity, from which getInspData later asks the
  // interface a caller wants.
  HRESULT hr = pValue->QueryInterface(GetInspDataIid(), kind.put_void());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = pValue->QueryInterface(IID_IUnknown, identity.put_void()))) return hr;
  ReplaceInspData(identity.get());
  return S_OK;
}

HRESULT TBaseConverter::getInspData(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<IUnknown> held;
  {
    std::lock_guard<std::mutex> lock(m_inspLock);
    // A reference is taken under the lock and the interface is asked for outside it, so a value
    // replaced meanwhile stays alive for this caller. With no value set the answer is E_POINTER.
    held = m_pInspData;
  }
  if (!held) return E_POINTER;
  return held->QueryInterface(riid, ppv);
}

HRESULT TBaseConverter::clearInspData() {
  ReplaceInspData(nullptr);
  return S_OK;
}

HRESULT TBaseConverter::createInspData(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<IUnknown> value;
  // The new value is only handed to the caller; it becomes the held one when it is passed to
  // setInspData.
  HRESULT hr = CoCreateInstance(GetInspDataClsid(), nullptr, CLSCTX_ALL, IID_IUnknown, value.put_void());
  if (FAILED(hr)) return hr;
  return value->QueryInterface(riid, ppv);
}

// The default for kinds without a calculation on request; TCalcSpectrum overrides it and gives the
// same answer while it does not calculate.
HRESULT TBaseConverter::calculateInspData(IUnknown*) { return E_NOTIMPL; }

}  // namespace qxclass
