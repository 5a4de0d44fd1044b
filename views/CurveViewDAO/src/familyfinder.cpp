/*
 * Lists, creates and deletes the trend families kept under an object, and holds the library's
 * shared start-up context. FindFamilies makes an array, hands it to the caller and lets
 * ListFamilies fill it with one item per family; failures inside the listing travel as EvData
 * exceptions, which FindFamilies logs and turns into a returned code. Listing also remembers the
 * families folder, which CreateFamily reuses, or creates under the bound object when none is
 * known. The container must be set before these calls, and the object before a call that falls
 * back on it.
 */
#include <cstring>

#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "curveviewdao.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxdao/evdata.h"
#include "qxdao/report.h"
#include "qxdao/startup.h"

using qx::dao::EvData;

namespace {

constexpr DWORD kFamilySearchSource = 4210;  // "Database Search for Trend Sets DAO"
// Message ids for EvData by kind of step: searching the folder, making or filling an item, asking
// for an interface.
constexpr DWORD kCannotFindChildren = 4220;
constexpr DWORD kCannotCreate = 4221;
constexpr DWORD kCannotQuery = 4222;
constexpr DWORD kChildrenMask = F_OBJINFO_OBJID | F_OBJINFO_CLSID;
constexpr DWORD kFamiliesMask = F_OBJINFO_OBJID | F_OBJINFO_NAME;

// The group argument of CreateObject: every bit set (no group).
constexpr GUID kNoGroup = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// Compares all bytes of the id; m_folder stays all zero until a folder is found or created, which
// is what both callers test.
bool IsZero(const OBJID& id) {
  static const OBJID zero{};
  return std::memcmp(&id, &zero, sizeof(OBJID)) == 0;
}

// Throws only for failure codes. S_FALSE passes, so ListFamilies has to test for it after the
// search.
void CheckFinder(HRESULT hr, DWORD messageId) {
  if (FAILED(hr)) throw EvData(hr, messageId, kFamilySearchSource);
}

}  // namespace

// Both statics are built once, on the first call. The modules come first because the context keeps
// their address, which stays valid as both live to the end of the library.
const CurveViewServerContext& CurveViewServer() {
  static qx::dao::MessageModules modules({u"CurveViewDAO.dll"});
  static const CurveViewServerContext context = [] {
    qx::dao::ServerSettings s = qx::dao::StartServer();
    return CurveViewServerContext{s.textLocale, s.language, &modules};
  }();
  return context;
}

DWORD ReferenceLanguage(const CurveViewServerContext& context) {
  return context.language ? context.language : context.textLocale;
}

TQXPL_FamilyFinderDAO::TQXPL_FamilyFinderDAO(IUnknown* pUnkOuter, const CurveViewServerContext& context)
    : TUnknownT(pUnkOuter), context_(context) {}

HRESULT TQXPL_FamilyFinderDAO::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IQXPL_RazAdid_FamilyFinder)
    return ReturnInterface(static_cast<IQXPL_RazAdid_FamilyFinder*>(this), ppv);
  if (ppv && riid == IID_IObjectInterfaceInit) return ReturnInterface(static_cast<IObjectInterfaceInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TQXPL_FamilyFinderDAO::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  m_pContainer = pContainer;
  return S_OK;
}

// The id is kept beside the pointer as the default node of FindFamilies and the parent of a new
// folder. A failed binding changes neither member.
HRESULT TQXPL_FamilyFinderDAO::SetObject(IUnknownContainerObject* pObject) {
  qx::ComPtr<IUnknownContainerObject> object;
  OBJID id{};
  HRESULT hr = curveview::BoundObject(pObject, object, id);
  if (FAILED(hr)) return hr;
  m_pObject = object.get();  // its container holds it for the object's life
  m_object = id;
  return S_OK;
}

HRESULT TQXPL_FamilyFinderDAO::ListFamilies(const OBJID& node, IZeltCommon_ObjectRefArray* result) {
  {
    qx::ObjInfoHolder children;
    m_pContainer->EnumChildren(&node, kChildrenMask, children.get());  // its result is not tested
    if (children->nCount == 0 || !children->aObjectId || !children->aClassId) return S_FALSE;
    bool found = false;
    for (DWORD i = 0; i < children->nCount && !found; ++i) {
      if (children->aClassId[i] == CLSID_TrendsFamilyNode) {
        // Kept in the member, not a local, so that CreateFamily puts new families into the same
        // folder. The first child of the folder class wins.
        m_folder = children->aObjectId[i];
        found = true;
      }
    }
    if (!found && IsZero(m_folder)) return S_FALSE;
  }

  qx::ObjInfoHolder families;
  HRESULT hr = m_pContainer->FindSubChildren(&m_folder, &CLSID_TrendsFamily, nullptr, 0, kFamiliesMask, families.get());
  CheckFinder(hr, kCannotFindChildren);
  // No families is not an error: S_FALSE goes back and the caller's array stays empty.
  if (hr == S_FALSE || families->nCount == 0 || !families->aObjectId) return S_FALSE;
  const std::vector<std::u16string> names = families.names();

  for (DWORD i = 0; i < families->nCount; ++i) {
    // Two objects are made for each family: a reference that carries the id, and an item that
    // carries the reference and the name. Only the item goes into the array.
    qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> item;
    CheckFinder(CoCreateInstance(CLSID_QXPL_ValueObjects_ContainerObjectID, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IQXPL_ValueObjects_ContainerObjectID, item.put_void()),
                kCannotCreate);
    if (!item) throw EvData(E_NOINTERFACE, kCannotCreate, kFamilySearchSource);
    qx::ComPtr<IUnknown> itemUnknown;
    CheckFinder(item->QueryInterface(IID_IUnknown, itemUnknown.put_void()), kCannotQuery);

    qx::ComPtr<IQXPL_ValueObjects_OBJID> reference;
    CoCreateInstance(CLSID_QXPL_ValueObjects_OBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPL_ValueObjects_OBJID,
                     reference.put_void());
    // The creation result above is not kept, so this null test is what catches its failure,
    // reported as E_NOINTERFACE.
    if (!reference) throw EvData(E_NOINTERFACE, kCannotCreate, kFamilySearchSource);
    reference->Set(families->aObjectId[i]);
    qx::ComPtr<IUnknown> referenceUnknown;
    CheckFinder(reference->QueryInterface(IID_IUnknown, referenceUnknown.put_void()), kCannotQuery);
    CheckFinder(item->SetObject(referenceUnknown.get()), kCannotCreate);

    // The name list may be shorter than the count; a family past its end gets an empty name
    // instead of a read out of range.
    const std::u16string name = i < names.size() ? names[i] : std::u16string();
    qx::Bstr bname(name.c_str(), static_cast<UINT>(name.size()));
    item->SetName(bname.get());
    CheckFinder(result->Add(itemUnknown.get()), kCannotCreate);
  }
  return S_OK;
}

HRESULT TQXPL_FamilyFinderDAO::FindFamilies(const OBJID* pNode, IUnknown** ppFamilies) {
  if (!ppFamilies) return E_INVALIDARG;
  *ppFamilies = nullptr;
  if (!m_pContainer) return E_UNEXPECTED;
  const OBJID node = pNode ? *pNode : m_object;

  qx::ComPtr<IZeltCommon_ObjectRefArray> result;
  HRESULT hr = CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                                result.put_void());
  if (FAILED(hr)) return hr;
  if (!result) return E_NOINTERFACE;
  result->setObjectTypeIID(IID_IQXPL_ValueObjects_ContainerObjectID);
  // The caller gets its reference before the listing runs, so a listing that ends with S_FALSE
  // still hands out an empty array.
  if (FAILED(hr = result->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppFamilies)))) return hr;

  try {
    return ListFamilies(node, result.get());
  } catch (const EvData& error) {
    // An exception must not cross the COM call, so it ends here: first a log entry with the path
    // of the bound object, then the report that supplies the returned code.
    qx::WStringHolder path;
    m_pContainer->GetPathToSubParent(&m_object, nullptr, nullptr, path.get());
    const std::u16string text = path.text();
    error.WriteToLog(m_pObject, text.c_str(), *context_.modules, context_.textLocale);  // its failure is ignored
    return qx::dao::ReportFailure({125, "FamilyFinder_DAO_Impl", "TQXPL_FamilyFinderDAO::FindFamilies"}, error.hr,
                                  *context_.modules, context_.textLocale);
  }
}

HRESULT TQXPL_FamilyFinderDAO::DeleteFamily(OBJID family) {
  if (!m_pContainer) return E_UNEXPECTED;
  return m_pContainer->DeleteObject(&family);
}

HRESULT TQXPL_FamilyFinderDAO::CreateFamily(BSTR name, OBJID* pFamily) {
  if (!pFamily) return E_INVALIDARG;
  if (!m_pContainer) return E_UNEXPECTED;
  if (IsZero(m_folder)) {
    OBJID folder{};
    // Without its folder a family would land under an empty identity: stop at the folder's failure.
    HRESULT hr = m_pContainer->CreateObject(&m_object, u"FamilyNode", &CLSID_TrendsFamilyNode, kNoGroup, &folder);
    if (FAILED(hr)) return hr;
    // Stored only after success: after a failed creation the id is still zero and the next call
    // tries again.
    m_folder = folder;
  }
  return m_pContainer->CreateObject(&m_folder, name, &CLSID_TrendsFamily, kNoGroup, pFamily);
}
