/*
 * Gives the data access objects their shared context and the steps by which they attach to an
 * object container. Server() runs the start-up on its first call and keeps the result until the
 * library goes. An object binds the container first, which fetches the archive's connection, and
 * then its point: BindPointSignal identifies the object, checks that it is a point and takes its
 * first child as the signal. The container and the point object are kept as raw pointers, so both
 * must outlive their user.
 */
#include "server.h"

#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/text.h"
#include "qxdao/mathlib.h"
#include "qxdao/startup.h"
#include "qxdbobj/dbobjects.h"
#include "qxfw/classinfo.h"

namespace wavescope {

// ---- The library ----

LANGID ServerContext::TextLanguage() const { return language ? language : static_cast<LANGID>(GetUserDefaultLCID()); }

TResLoader ServerContext::Strings(const char* library, LANGID lang) const {
  return TResLoader(library ? library : resourceDll.c_str(), lang ? lang : TextLanguage(), cache);
}

// The view is copied into a string of its own before the temporary loader is destroyed at the end
// of the expression.
std::u16string ServerContext::LoadString(UINT id) const { return std::u16string(Strings().w(id).view()); }

const ServerContext& Server() {
  // Freed with the library: the mathematics library and every cached resource library.
  static qx::dao::ZeltMath math(qx::dao::ZeltMath::installedFile(), true);
  // Built after the mathematics object, whose address it keeps; statics are destroyed in reverse
  // order, so that address stays valid as long as the context exists.
  static const ServerContext context = [] {
    const qx::dao::ServerSettings s = qx::dao::StartServer(u"zeltrsrc.dll");
    ServerContext c;
    c.resourceDll = qx::toUtf8(s.resourceDll);
    c.language = s.language;
    c.math = &math;
    c.cache = &tovik_win32::ModuleLibraryCache();
    return c;
  }();
  return context;
}

std::u16string ClassIconText(IObjectContainer* container, const CLSID& clsid) {
  qx::ComPtr<IClassEnumerator> classes;
  if (!container || FAILED(container->QueryInterface(IID_IClassEnumerator, classes.put_void())) || !classes) return {};
  mconthelper::TClassInfoList list;
  if (FAILED(list.Fill(classes.get()))) return {};
  const int i = list.IndexOfClsid(clsid);
  // A null icon is caught as well, since a string cannot be built from a null pointer.
  if (i < 0 || !list.Icon(i)) return {};
  return list.Icon(i);
}

// ---- Shared parts of the objects ----

HRESULT ContainerBinding::Bind(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  // Stored before the first call that can fail. The source and the connection are stored together
  // at the end, so a failed call leaves those two as they were.
  container = pContainer;
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> archive;
  if (FAILED(hr = globals->OpenGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void()))) return hr;
  if (!archive) return E_FAIL;
  qx::ComPtr<IDBConnectionSource> source;
  if (FAILED(hr = archive->QueryInterface(IID_IDBConnectionSource, source.put_void()))) return hr;
  qx::ComPtr<IARVConnection> conn;
  if (FAILED(hr = source->GetConnection(conn.put()))) return hr;
  if (!conn) return E_FAIL;
  connectionSource = std::move(source);
  connection = std::move(conn);
  return S_OK;
}

// The connection goes before the source it came from; the container pointer holds no reference and
// stays set.
void ContainerBinding::Release() {
  connection.reset();
  connectionSource.reset();
}

HRESULT IdentifyObject(IUnknownContainerObject* pObject, IUnknownContainerObject** kept, OBJID* id, CLSID* clsid) {
  if (!pObject) return E_INVALIDARG;
  qx::ComPtr<IUnknownContainerObject> object;
  HRESULT hr = pObject->QueryInterface(IID_IUnknownContainerObject, object.put_void());
  if (FAILED(hr)) return hr;
  *kept = object.get();  // its container holds it for the helper's life
  qx::ObjInfoHolder info;
  if (FAILED(hr = object->GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get()))) return hr;
  // Entry 0 is read next, so an empty answer or a missing array ends here.
  if (info->nCount == 0 || !info->aObjectId || !info->aClassId) return E_FAIL;
  *id = info->aObjectId[0];
  *clsid = info->aClassId[0];
  return S_OK;
}

HRESULT ChildrenOf(IObjectContainer* container, const OBJID& parent, std::vector<ChildInfo>& children) {
  children.clear();
  qx::ObjInfoHolder info;
  HRESULT hr = container->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
  // S_FALSE also leaves here, with an empty list, so callers must compare with S_OK instead of
  // using SUCCEEDED.
  if (hr != S_OK) return hr;
  if (!info->aObjectId || !info->aClassId) return S_OK;
  for (DWORD i = 0; i < info->nCount; ++i) children.push_back({info->aObjectId[i], info->aClassId[i]});
  return S_OK;
}

HRESULT BindPointSignal(IObjectContainer* container, IUnknownContainerObject* pObject, IUnknownContainerObject** kept,
                        OBJID* point, ChildInfo* signal) {
  if (!pObject) return E_INVALIDARG;
  if (!container) return E_UNEXPECTED;
  CLSID clsid = GUID_NULL;
  HRESULT hr = IdentifyObject(pObject, kept, point, &clsid);
  if (FAILED(hr)) return hr;
  if (clsid != CLSID_PointNode) return E_NOTIMPL;
  std::vector<ChildInfo> children;
  if (ChildrenOf(container, *point, children) != S_OK || children.empty()) return E_FAIL;
  *signal = children[0];
  return S_OK;
}

}  // namespace wavescope
