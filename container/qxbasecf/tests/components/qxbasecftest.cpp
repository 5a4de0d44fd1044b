// The test class library: two container object classes and nothing else; its entry points are
// those of the container library's class-library factory.
#include "qxbasecftest.h"

#include <cstring>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/classdll.h"

namespace {

// Both bases bring their own IUnknown methods. The final overrides below serve both and forward to
// the nondelegating ones, so a reference taken through either interface lands in one count.
class TTestObject : public TUnknownContainerObject, public ITestContainerObject {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_ITestContainerObject) {
      AddRef();
      *ppv = static_cast<ITestContainerObject*>(this);
      return S_OK;
    }
    return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) final { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() final { return NondelegatingAddRef(); }
  ULONG Release() final { return NondelegatingRelease(); }

  // The mode is recorded even if the base fails; the caller still gets the base's result.
  HRESULT InitObject(DWORD dwMode) override {
    HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
    mode_ = dwMode;
    return hr;
  }
  // The base runs first and its result is dropped; the outcome depends on the marker stream alone.
  // attach takes over the reference that GetObjectStorage returns, and STGM_CREATE replaces a
  // stream left by an earlier call.
  HRESULT ReleaseContainer() override {
    TUnknownContainerObject::ReleaseContainer();
    auto own = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
    if (!own) return E_UNEXPECTED;
    qx::ComPtr<IStream> s;
    return own->CreateStream(kReleasedStream, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s);
  }

  HRESULT GetInitMode(DWORD* pdwMode) override {
    *pdwMode = mode_;
    return S_OK;
  }
  HRESULT GetPath(LPWSTR* ppszPath) override {
    std::u16string p = ObjectPath();
    *ppszPath = static_cast<LPWSTR>(CoTaskMemAlloc((p.size() + 1) * sizeof(char16_t)));
    if (!*ppszPath) return E_OUTOFMEMORY;
    // The copy includes the terminating zero: 6 characters take (6 + 1) * 2 = 14 bytes.
    std::memcpy(*ppszPath, p.c_str(), (p.size() + 1) * sizeof(char16_t));
    return S_OK;
  }

 private:
  DWORD mode_ = 0;
};

// Category and viewer lists end with a null pointer.
const CATID* const kNodeCategories[] = {&CATID_StructureNode, nullptr};
const CLSID* const kNodeViewers[] = {&CLSID_BaseCfTestViewerA, &CLSID_BaseCfTestViewerB, nullptr};

// Both classes share one creator and differ only in what is registered. The row with a null class
// id ends the table and must stay last.
CLASSDLL_ENTRY_tag g_classes[] = {
    {&CLSID_BaseCfTestNode, kNodeCategories, kNodeViewers, u"Test node", u",ICON_TREE",
     CreateContainerObject<TTestObject>, 2206, nullptr, nullptr},
    {&CLSID_BaseCfTestPlain, nullptr, nullptr, nullptr, nullptr, CreateContainerObject<TTestObject>, 0, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

QX_BASE_CLASS_DLL(g_classes)
