/*
 * Serves reference tables by kind and builds the caption of a measurement point from one of them.
 * A request maps the kind to a row, takes or creates the row's query object under the cache lock,
 * and then runs it against the archive outside the lock. InitObject registers the object as a
 * global one in two of its modes and attaches the system of units, which is optional.
 * BuildPointCaption comes in from the other side: it finds the registered object through the
 * container and asks it for the direction table. The cached query objects and the units are held
 * until FinalRelease.
 */
#include "refdata/refdata.h"

#include <string>

#include "nodes/nodeids.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_point.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/registry.h"

namespace qxclass {

namespace {

// The kinds of reference data and the database query class that serves each, searched from the
// first row.
struct RefDataKind {
  // Addresses rather than copies, so the table does not depend on the GUID constants being
  // initialised before it.
  const GUID* kind;
  const CLSID* clsid;
};

// The row number doubles as the cache key, so two kinds with the same class still get a query
// object each. The size is repeated as the loop bound in KindRow and must change with it.
const RefDataKind kRefDataKinds[20] = {
    {&REFDATA_ENUM_GROUP_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_SEGMENT_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_OUTPUT_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_SPECTRUM_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_WINDOW_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_AVERAGE_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_AVERAGE_SYNC_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_TRANSDUCER_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_DEVICE_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_MODEL_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_SUB_MODEL_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_LINK_TYPES, &CLSID_DBRefDataDesc},
    {&REFDATA_AGENT_TYPES, &CLSID_DBRefDataDescShort},
    {&REFDATA_NOTATION_TYPES, &CLSID_DBRefDataDescShort},
    {&REFDATA_PARAM_REGION_TYPES, &CLSID_DBRefDataDescShort},
    {&REFDATA_UNIT_GROUP_TYPES, &CLSID_DBRefDataDescShort},
    {&REFDATA_UNIT_TYPES, &CLSID_DBRefDataDescShortSymbol},
    {&REFDATA_DIRECTION_TYPES, &CLSID_DBRefDataDescShortSymbol},
    {&REFDATA_ENUM_TYPES, &CLSID_DBRefDataDescGroup},
    {&REFDATA_UNIT_TYPE_GROUP_LINKS, &CLSID_DBRefDataDescGroup},
};

// Appends a word to a caption, a single space before it unless the caption is empty or already
// ends with one.
void appendWord(std::u16string& caption, const std::u16string& word) {
  // An empty word adds nothing, not even the space. "12" and "H" give "12 H", and so do "12 " and
  // "H".
  if (word.empty()) return;
  if (!caption.empty() && caption.back() != u' ') caption.push_back(u' ');
  caption += word;
}

}  // namespace

// Compares GUID values, not addresses, so a caller's own copy of a kind is found as well.
int TRefData::KindRow(REFGUID kind) {
  for (int i = 0; i < 20; ++i)
    if (*kRefDataKinds[i].kind == kind) return i;
  return -1;
}

// Takes the lock because another thread may be adding to the map in QueryRefData.
size_t TRefData::CachedQueries() {
  std::lock_guard<std::mutex> lock(m_cacheLock);
  return m_cache.size();
}

HRESULT TRefData::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (AnswerInterface(riid, IID_IQueryRefData, static_cast<IQueryRefData*>(this), ppv)) return S_OK;
  // The units are a separate aggregated object, so the request is passed to its inner unknown.
  // Without units the base class answers.
  if (riid == IID_IQX_SystemOfUnits && m_pUnits) return m_pUnits->QueryInterface(riid, ppv);
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TRefData::QueryRefData(DWORD dwLanguage, DWORD dwArgument, IUnknown* pFilter, REFGUID kind, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An unknown kind is turned away before the lock is taken or anything is created.
  const int row = KindRow(kind);
  if (row < 0) return E_NOINTERFACE;
  qx::ComPtr<IDBQueryRefData> query;
  {
    // The lock spans both lookup and creation; released between them, two threads could each
    // create an object for the same row. It ends before the database is asked, so a slow table
    // does not block other requests.
    std::lock_guard<std::mutex> lock(m_cacheLock);
    auto it = m_cache.find(static_cast<ULONG>(row));
    if (it != m_cache.end()) {
      // The query pointer gets its own reference, which keeps the object usable after the lock is
      // gone.
      HRESULT hr = it->second->QueryInterface(IID_IDBQueryRefData, query.put_void());
      if (FAILED(hr)) return hr;
    } else {
      HRESULT hr = CoCreateInstance(*kRefDataKinds[row].clsid, nullptr, CLSCTX_ALL, IID_IDBQueryRefData,
                                    query.put_void());
      if (FAILED(hr)) return hr;
      IUnknown* unk = nullptr;
      // The reference gained here passes to the map and is given back in FinalRelease. Nothing is
      // entered when a step fails, so the next request tries again.
      hr = query->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk));
      if (FAILED(hr)) return hr;
      m_cache.emplace(static_cast<ULONG>(row), unk);
    }
  }
  qx::ComPtr<IUnknown> archive;
  // The archive is looked up on each request, not kept. If it is missing the error is logged, and
  // the query object stays cached for a later try.
  HRESULT hr = QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void());
  if (FAILED(hr)) return XCHECK::EVT_ERROR(hr, Evt(), nodeids::kMsgNoArchive, nodeids::kCatContainer, 0);
  hr = query->QueryRefData(archive.get(), dwLanguage, dwArgument, pFilter, kind, ppv);
  // Other success codes become S_OK, so S_OK alone does not prove that a table came back;
  // BuildPointCaption tests the pointer too.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TRefData::InitObject(DWORD dwMode) {
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  if (dwMode == 1 || dwMode == 5) {
    qx::ComPtr<IObjectContainerGlobals> globals;
    if (SUCCEEDED(QueryObject(CLSID_ObjectContainer, IID_IObjectContainerGlobals, globals.put_void()))) {
      // Without creation data the registration is made with INVALID_OBJID.
      OBJID self = GetCreationData() ? GetCreationData()->objid : INVALID_OBJID;
      globals->RegisterGlobalObject(CLSID_RefData, &self, TRUE);
    }
  }
  // Units from an earlier call are kept and only connected again below. COM requires IID_IUnknown
  // when an object is created with an outer one, which is why the interface is not asked for
  // directly.
  if (!m_pUnits) {
    // Without the system of units the object serves the reference tables all the same.
    if (FAILED(CoCreateInstance(CLSID_DBSystemOfUnits, static_cast<IUnknownContainerObject*>(this), CLSCTX_ALL,
                                IID_IUnknown, reinterpret_cast<void**>(&m_pUnits))))
      m_pUnits = nullptr;
  }
  if (m_pUnits) {
    // A missing archive leaves the units unconnected and does not fail the initialisation.
    qx::ComPtr<IDBConnectableObject> connect;
    if (SUCCEEDED(m_pUnits->QueryInterface(IID_IDBConnectableObject, connect.put_void()))) {
      qx::ComPtr<IUnknown> archive;
      if (SUCCEEDED(QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void())))
        connect->SetSource(archive.get());
    }
  }
  return S_OK;
}

void TRefData::FinalRelease() {
  {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    // The map holds plain counted pointers, so each is released by hand before the map is cleared.
    for (auto& [row, query] : m_cache) query->Release();
    m_cache.clear();
  }
  if (m_pUnits) m_pUnits->Release();
  m_pUnits = nullptr;
  TUnknownContainerObject::FinalRelease();
}

// A configured language of 0 counts as not set.
DWORD RefDataLanguage() {
  const LANGID configured = qx::fw::ConfiguredLanguage();
  return configured ? configured : qx::fw::UserDefaultLanguage();
}

// The point and its two templates are required, while direction and code are extras. Number 12,
// direction "H" and code "DE" give "12 H DE"; without a direction the result is "12 DE".
HRESULT BuildPointCaption(IObjectContainer* pContainer, const OBJID& point, std::u16string& caption) {
  caption.clear();
  if (!pContainer) return S_FALSE;
  qx::ComPtr<IDataStorage> ds;
  if (FAILED(pContainer->OpenObject(&point, nullptr, IID_IDataStorage, ds.put_void(), 0)) || !ds) return S_FALSE;
  qx::ComPtr<IPointTemplate> settings;
  qx::ComPtr<IPtLinkTemplate> link;
  if (FAILED(ds->GetDataTemplate(IID_IPointTemplate, settings.put_void())) || !settings) return S_FALSE;
  if (FAILED(ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void())) || !link) return S_FALSE;
  const LONG number = link->GetPtr()->point_number;
  if (number < 1) {
    caption = u"#";
  } else {
    const std::string digits = std::to_string(number);
    // The digits are plain ASCII, so widening them one by one to UTF-16 is exact.
    caption.assign(digits.begin(), digits.end());
  }
  qx::ComPtr<IObjectContainerGlobals> globals;
  qx::ComPtr<IQueryRefData> refData;
  qx::ComPtr<IODRefDataDescShortSymbol> directions;
  // Each step needs the one before it, and the first failure skips only the direction word.
  if (SUCCEEDED(pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) &&
      SUCCEEDED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void())) &&
      SUCCEEDED(refData->QueryRefData(RefDataLanguage(), 1, nullptr, REFDATA_DIRECTION_TYPES, directions.put_void())) &&
      directions) {
    const ULONG row = directions->FindId(settings->GetPtr()->direction_type_id);
    // A row at or past the count means the direction id was not found.
    if (row < directions->GetCount()) {
      LPCWSTR name = directions->GetDesc(row);
      if (name) appendWord(caption, name);
    }
  }
  LPCWSTR code = settings->GetTextCode();
  if (code) appendWord(caption, code);
  return S_OK;
}

}  // namespace qxclass
