#include "minimize.h"

#include "qxdbobj/dbobjects.h"
#include "refseed.h"

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxcont/runobj.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"

namespace qxcontsup {

HRESULT classDisplayName(IClassEnumerator* pEnum, const GUID& clsid, std::u16string& name) {
  if (!pEnum) return E_POINTER;
  CLASSINFO_tag info{};
  const HRESULT hr = pEnum->GetClassInfo(clsid, F_ENUMCLASS_CLSID | F_ENUMCLASS_NAME | F_ENUMCLASS_ICON |
                                                    F_ENUMCLASS_LOCALE, &info);
  const std::u16string className = info.pszName ? std::u16string(info.pszName) : std::u16string();
  const std::string library = info.pszLocaleDll && *info.pszLocaleDll ? qx::toUtf8(info.pszLocaleDll) : std::string();
  const DWORD id = info.dwLocaleNameId;
  CoTaskMemFree(info.pszName);
  CoTaskMemFree(info.pszIcon);
  CoTaskMemFree(info.pszLocaleDll);
  if (FAILED(hr)) return hr;
  if (id != 0) {
    const wstrclass::wstring text = TResLoader(library.empty() ? nullptr : library.c_str()).w(id);
    if (!text.view().empty()) {
      name = std::u16string(text.view());
      return S_OK;
    }
  }
  name = className;
  return S_FALSE;
}

HRESULT TQXMinimizeContainer::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAgregateableObjectConfig)
    return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
  if (riid == IID_IQXMinimizeContainer) return ReturnInterface(static_cast<IQXMinimizeContainer*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TQXMinimizeContainer::FinalRelease() {
  if (container_) container_->Release();
  container_ = nullptr;
  TUnknownT::FinalRelease();
}

HRESULT TQXMinimizeContainer::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  qx::ComPtr<IObjectContainer> c;
  const HRESULT hr = pContainer->QueryInterface(IID_IObjectContainer, c.put_void());
  if (FAILED(hr)) return hr;
  if (container_) container_->Release();
  container_ = c.detach();
  return hr;
}

HRESULT TQXMinimizeContainer::SetObject(IUnknownContainerObject* pObject) {
  if (!pObject || !container_) return E_INVALIDARG;
  qx::ObjInfoHolder info;
  const HRESULT hr = pObject->GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
  if (FAILED(hr)) return hr;
  if (info->nCount < 1 || !info->aObjectId) return E_FAIL;
  object_ = info->aObjectId[0];
  return S_OK;
}

HRESULT TQXMinimizeContainer::createMainRoot(const GUID& clsid, const char16_t* name, OBJID* created) {
  std::u16string display;
  if (!name) {
    // The class's display name, as the editing controls' classes information object gives it
    // over the container's class enumerator.
    qx::ComPtr<IClassesInfo> info;
    HRESULT hr = CoCreateInstance(CLSID_ClassesInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IClassesInfo, info.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IClassesInfoInit> init;
    hr = info->QueryInterface(IID_IClassesInfoInit, init.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IClassEnumerator> classes;
    hr = container_->QueryInterface(IID_IClassEnumerator, classes.put_void());
    if (FAILED(hr)) return hr;
    hr = init->CreateObject(classes.get());
    if (FAILED(hr)) return hr;
    const char16_t* text = info->GetClassDisplayName(clsid);
    if (!text || !*text) return E_FAIL;
    display = text;
    name = display.c_str();
  }
  OBJID id = INVALID_OBJID;
  const HRESULT hr = container_->CreateObject(&root_, name, &clsid, CLSID_RootNode, &id);
  if (SUCCEEDED(hr) && created) *created = id;
  return hr;
}

HRESULT TQXMinimizeContainer::Minimize() {
  if (!container_) return E_UNEXPECTED;
  qx::ComPtr<IContainerMode> mode;
  HRESULT hr = container_->QueryInterface(IID_IContainerMode, mode.put_void());
  if (FAILED(hr)) return hr;
  DWORD before = 0;
  hr = mode->getMode(&before);
  if (FAILED(hr)) return hr;
  hr = run(mode.get());
  // A failure part-way leaves the container in the mode it had, so calculation goes on.
  if (FAILED(hr)) mode->setMode(before);
  return hr;
}

HRESULT TQXMinimizeContainer::run(IContainerMode* mode) {
  HRESULT hr = mode->setMode(2);
  if (FAILED(hr)) return hr;
  hr = container_->GetRootObject(&root_);
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder children;
  hr = container_->EnumChildren(&root_, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IRunObjectContainer> run;
  hr = container_->QueryInterface(IID_IRunObjectContainer, run.put_void());
  if (FAILED(hr)) return hr;
  hr = run->StopAllObjects();
  if (FAILED(hr)) return hr;

  // The all-ones event class: no change events for the deletions.
  const GUID quiet = INVALID_GUID;
  auto isMain = [](const GUID& c) {
    return c == CLSID_PlantRootNode || c == CLSID_MachineRootNode || c == CLSID_ElementRootNode ||
           c == CLSID_TransducerModelsRootNode || c == CLSID_ZELTGraphics || c == CLSID_RefData ||
           c == CLSID_XMLConverter;
  };
  const DWORD n = children->aObjectId && children->aClassId ? children->nCount : 0;
  for (DWORD i = 0; i < n; ++i) {
    if (!isMain(children->aClassId[i])) continue;
    hr = container_->DeleteTree(&children->aObjectId[i], quiet);
    if (FAILED(hr)) return hr;
  }
  // The archives last: the other objects may still use their database while they go.
  for (DWORD i = 0; i < n; ++i) {
    if (children->aClassId[i] != CLSID_Archive) continue;
    hr = container_->DeleteTree(&children->aObjectId[i], quiet);
    if (FAILED(hr)) return hr;
  }

  qx::ComPtr<IPrivateContainer> priv;
  hr = container_->QueryInterface(IID_IPrivateContainer, priv.put_void());
  if (FAILED(hr)) return hr;
  char16_t name[260] = {};
  hr = priv->GetContainerName(260, name);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);  // 0x8007007A

  if (FAILED(hr = createMainRoot(CLSID_PlantRootNode, name, nullptr))) return hr;
  if (FAILED(hr = createMainRoot(CLSID_MachineRootNode, nullptr, nullptr))) return hr;
  if (FAILED(hr = createMainRoot(CLSID_ElementRootNode, nullptr, nullptr))) return hr;
  if (FAILED(hr = createMainRoot(CLSID_TransducerModelsRootNode, nullptr, nullptr))) return hr;
  OBJID id = INVALID_OBJID;
  if (FAILED(hr = container_->CreateObject(&root_, u"TZELTGraphics", &CLSID_ZELTGraphics, CLSID_RootNode, &id)))
    return hr;
  OBJID archive = INVALID_OBJID;
  if (FAILED(hr = container_->CreateObject(&root_, u"Archive", &CLSID_Archive, CLSID_RootNode, &archive))) return hr;
  RUN_OBJECT_PROP_tag prop{};
  prop.dwStartType = kRunStartAutomatic;
  if (FAILED(hr = run->SetRunObjectProp(&archive, F_ROP_STARTTYPE, &prop))) return hr;
  if (FAILED(hr = container_->CreateObject(&root_, u"XML_CONVERTER", &CLSID_XMLConverter, CLSID_RootNode, &id)))
    return hr;
  if (FAILED(hr = mode->setMode(F_MODE_ANALYSIS))) return hr;
  if (FAILED(hr = run->RunAllObjects())) return hr;
  OBJID tables = INVALID_OBJID;
  if (FAILED(hr = container_->CreateObject(&root_, u"Reference tables", &CLSID_RefData, CLSID_RootNode, &tables)))
    return hr;
  if (FAILED(hr = container_->CreateObject(&tables, u"List Of Recommendations", &CLSID_RecomNode, CLSID_RefData, &id)))
    return hr;
  // The units, unit groups, systems of units and directions, when the database has none yet.
  qx::ComPtr<IDBConnectionSource> source;
  if (FAILED(hr = container_->OpenObject(&archive, nullptr, IID_IDBConnectionSource, source.put_void(), 0)))
    return hr;
  qx::ComPtr<IARVConnection> connection;
  if (!source || FAILED(hr = source->GetConnection(connection.put())) || !connection) return FAILED(hr) ? hr : E_FAIL;
  hr = FillReferenceTables(connection.get());
  if (FAILED(hr)) return hr;
  // The standard objects are no step a user can take back: their creations leave the undo journal,
  // which keeps it for the users' own steps. Left there, they stood oldest in it for good, and as a
  // tree commits its steps only from the journal's start up to the first step of another client,
  // nothing done in a tree was ever committed: its steps, deleted objects included, outlived every
  // session and stayed undoable after a restart. A container holding older steps keeps them all.
  qx::ComPtr<IRollbackServer> journal;
  if (SUCCEEDED(container_->QueryInterface(IID_IRollbackServer, journal.put_void())) && journal) {
    journal->FlushRollback(0, &CLSID_RootNode);
    journal->FlushRollback(0, &CLSID_RefData);
  }
  return S_OK;
}

}  // namespace qxcontsup
