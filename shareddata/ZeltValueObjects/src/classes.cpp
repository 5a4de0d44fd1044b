// The class table of ZeltValueObjects and the helpers every class shares.
#include "objects.h"

#include "qx/livecount.h"

namespace zvo {

namespace {
// Objects are made and released by the thousand, on any thread: counted apart by thread.
constinit qx::LiveCount g_liveObjects;
}  // namespace

LONG liveObjectCount() { return g_liveObjects.value(); }
LiveObject::LiveObject() noexcept { g_liveObjects.add(); }
// LiveObject is a base of the array classes, so this runs after the object's own members are
// destroyed: the count falls only once its strings and buffers are gone.
LiveObject::~LiveObject() { g_liveObjects.remove(); }

// Makes a new object of class clsid, without an outer, and lets it copy self through Assign, so a
// clone holds just what Assign carries over. iid is asked for last; if the copy lacks it, the
// ComPtr releases the copy and the caller gets the failure.
HRESULT cloneObject(REFCLSID clsid, IUnknown* self, REFIID iid, void** ppobj) {
  if (!ppobj) return E_INVALIDARG;
  *ppobj = nullptr;
  qx::ComPtr<IMarshaledObject> copy;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IMarshaledObject,
                                copy.put_void());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = copy->Assign(self))) return hr;
  return copy->QueryInterface(iid, ppobj);
}

std::u16string textOf(BSTR s) {
  if (!s) return {};
  std::u16string_view v(s, SysStringLen(s));
  // find gives npos when there is no zero, and substr then keeps the whole text. A BSTR of length
  // 5 holding "ab", a zero and "cd" gives "ab".
  return std::u16string(v.substr(0, v.find(u'\0')));
}

HRESULT newBstr(std::u16string_view s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  // For length 0 SysAllocStringLen returns an empty string and not null, even from a null pointer,
  // so null here means that the allocation failed.
  return *out ? S_OK : E_OUTOFMEMORY;
}

namespace {

// Registration order of the classes.
const qx::ServerClass kClasses[] = {
    {&CLSID_ObjectRefArray, u"ZeltValueObjects.ObjectRefArray.1", u"ZeltValueObjects.ObjectRefArray",
     u"ObjectRefArray Class", u"Both", &createObjectRefArray},
    {&CLSID_FloatScalar, u"ZeltValueObjects.FloatScalar.1", u"ZeltValueObjects.FloatScalar", u"FloatScalar Class",
     u"Both", &createFloatScalar},
    {&CLSID_ByteScalar, u"ZeltValueObjects.ByteScalar.1", u"ZeltValueObjects.ByteScalar", u"ByteScalar Class",
     u"Both", &createByteScalar},
    {&CLSID_WordScalar, u"ZeltValueObjects.WordScalar.1", u"ZeltValueObjects.WordScalar", u"WordScalar Class",
     u"Both", &createWordScalar},
    {&CLSID_IntScalar, u"ZeltValueObjects.IntScalar.1", u"ZeltValueObjects.IntScalar", u"IntScalar Class", u"Both",
     &createIntScalar},
    {&CLSID_FloatArray, u"ZeltValueObjects.FloatArray.1", u"ZeltValueObjects.FloatArray", u"FloatArray Class",
     u"Both", &createFloatArray},
    {&CLSID_ByteArray, u"ZeltValueObjects.ByteArray.1", u"ZeltValueObjects.ByteArray", u"ByteArray Class", u"Both",
     &createByteArray},
    {&CLSID_WordArray, u"ZeltValueObjects.WordArray.1", u"ZeltValueObjects.WordArray", u"WordArray Class", u"Both",
     &createWordArray},
    {&CLSID_IntArray, u"ZeltValueObjects.IntArray.1", u"ZeltValueObjects.IntArray", u"IntArray Class", u"Both",
     &createIntArray},
    {&CLSID_BSTRArray, u"ZeltValueObjects.BSTRArray.1", u"ZeltValueObjects.BSTRArray", u"BSTRArray Class", u"Both",
     &createBSTRArray},
    {&CLSID_EnumArray, u"ZeltValueObjects.EnumArray.1", u"ZeltValueObjects.EnumArray", u"EnumArray Class", u"Both",
     &createEnumArray},
    {&CLSID_IntEnum, u"ZeltValueObjects.IntEnum.1", u"ZeltValueObjects.IntEnum", u"IntEnum Class", u"Both",
     &createIntEnum},
};

const qx::ServerInfo kInfo = {
    .appId = &APPID_ZeltValueObjects,
    .appIdName = u"ZeltValueObjects",
    .moduleName = u"ZeltValueObjects.DLL",
    .typeLibId = &LIBID_ZeltValueObjectsLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"ZeltValueObjectsLib",
    .programmable = true,
    .liveObjects = &liveObjectCount,
};

}  // namespace

// The span only views the static table, so it stays valid as long as the module is loaded.
std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

// Runs over the same table that serverClasses gives out, so a class added there is listed too.
// module.cpp calls this from a static initialiser, so the table and the CLSIDs must not depend on
// dynamic initialisation in another source file, whose order is not fixed.
void registerValueObjectClasses() {
  for (const qx::ServerClass& c : kClasses) qx::registerValueObjectClass(*c.clsid);
}

}  // namespace zvo
