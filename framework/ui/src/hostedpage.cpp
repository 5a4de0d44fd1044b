/*
 * Hosts one COM edit page: creates it, sets up its panel, binds it to an object and answers
 * lookups for services and named controls. BindPage needs a page from CreatePage, and PlacePage
 * gives the panel the names FindObj and FindFrame that the lookups recognise. ReleasePage takes
 * down the page alone, while Release also drops the counted references taken in the constructor.
 */
#include "qxfwui/hostedpage.h"

#include <string_view>

#include "qx/com.h"
#include "qx/comptr.h"

THostedPage::THostedPage(IObjectContainer* pContainer, const OBJID& start, IEditObjectDragDrop* pDragDrop,
                         IClassesInfo* pClassesInfo)
    : m_pContainer(pContainer), m_Start(start), m_pDragDrop(pDragDrop), m_pClassesInfo(pClassesInfo) {
  if (m_pContainer) m_pContainer->AddRef();
  if (m_pDragDrop) m_pDragDrop->AddRef();
  if (m_pClassesInfo) m_pClassesInfo->AddRef();
}

THostedPage::~THostedPage() { Release(); }

HRESULT THostedPage::CreatePage(REFCLSID clsid, DWORD dwClsContext) {
  const HRESULT hr =
      CoCreateInstance(clsid, nullptr, dwClsContext, IID_IEditObject, reinterpret_cast<void**>(&m_pPage));
  // A success code with a null pointer is turned into E_FAIL, so success means that m_pPage is
  // set. An earlier page must go through ReleasePage first, because its pointer is overwritten
  // here.
  if (FAILED(hr) || !m_pPage) {
    m_pPage = nullptr;
    return FAILED(hr) ? hr : E_FAIL;
  }
  return hr;
}

// A failed step is reported through the callback, if there is one, and the remaining steps still
// run.
void THostedPage::PlacePage(IPanelControlData* pData, void (*failed)(const char* call)) {
  const auto check = [failed](HRESULT hr, const char* call) {
    if (FAILED(hr) && failed) failed(call);
  };
  check(pData->SetValue(5, F_PCD_D_ALIGN), "SetValue(F_PCD_D_ALIGN)");
  check(pData->SetValue(1, F_PCD_D_VISIBLE), "SetValue(F_PCD_D_VISIBLE)");
  check(pData->SetValue(1, F_PCD_D_ENABLE), "SetValue(F_PCD_D_ENABLE)");
  check(pData->SetName(u"FindObj", F_PCD_S_CONTROLNAME), "SetName(F_PCD_S_CONTROLNAME)");
  check(pData->SetName(u"FindFrame", F_PCD_S_PARENTNAME), "SetName(F_PCD_S_PARENTNAME)");
}

HRESULT THostedPage::BindPage() { return m_pPage ? m_pPage->BindToObject(m_pContainer, &m_Start, 0) : E_UNEXPECTED; }

void THostedPage::ReleasePage() {
  if (IEditObject* page = m_pPage) {
    // The member is cleared before the page is told to unbind, so a lookup made during these calls
    // no longer finds it.
    m_pPage = nullptr;
    page->UnbindFromObject();
    page->SetFrame(nullptr, FALSE);
    page->Release();
  }
}

void THostedPage::Release() {
  // The page goes first, while the container it was bound to is still referenced. Clearing each
  // pointer makes a second call, such as the destructor's, do nothing.
  ReleasePage();
  if (m_pDragDrop) m_pDragDrop->Release();
  m_pDragDrop = nullptr;
  if (m_pClassesInfo) m_pClassesInfo->Release();
  m_pClassesInfo = nullptr;
  if (m_pContainer) m_pContainer->Release();
  m_pContainer = nullptr;
}

HRESULT THostedPage::QueryObject(REFGUID service, REFIID riid, void** ppv) const {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (service == CLSID_EditObjectDragDrop && m_pDragDrop) return m_pDragDrop->QueryInterface(riid, ppv);
  if (service == CLSID_ClassesInfo && m_pClassesInfo) return m_pClassesInfo->QueryInterface(riid, ppv);
  return E_FAIL;
}

HRESULT THostedPage::FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) const {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pszName && std::u16string_view(pszName) == u"FindObj" && m_pPage) return m_pPage->QueryInterface(riid, ppv);
  return E_FAIL;
}

HRESULT THostedPage::FindPanelControl(LPCWSTR pszName, QWidget* window, QWidget** ppControl, DWORD dwFlag) const {
  if (!ppControl) return E_POINTER;
  *ppControl = nullptr;
  if (pszName && std::u16string_view(pszName) == u"FindFrame") {
    *ppControl = window;
    return window ? S_OK : E_FAIL;
  }
  // For FindObj the control comes from the page itself; other names already fail in
  // FindPanelObject.
  qx::ComPtr<IEditObject> page;
  const HRESULT hr = FindPanelObject(pszName, IID_IEditObject, page.put_void());
  if (FAILED(hr)) return hr;
  return page->GetControl(ppControl, dwFlag);
}
