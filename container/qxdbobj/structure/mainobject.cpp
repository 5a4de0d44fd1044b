// TDBMainObject: the container's main database object; it enumerates nothing.
#include "classes.h"
#include "frame/dbframe.h"

namespace qxdbobj {
namespace {

// Implements the container's main object as an aggregatable COM object that offers
// IDBStructEnumCreator but answers its CreateEnum with E_NOTIMPL.
class TDBMainObject final : public TDBConnectableObject, public IDBStructEnumCreator {
 public:
  using TDBConnectableObject::TDBConnectableObject;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IDBStructEnumCreator) return ReturnInterface(static_cast<IDBStructEnumCreator*>(this), ppv);
    return TDBConnectableObject::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return (riid == IID_IDBStructEnumCreator || riid == IID_IDBConnectableObject) ? S_OK : S_FALSE;
  }
  // Callers of the interface reach the outer unknown through these three methods, so identity and
  // reference count are those of the whole aggregate. The object's own interfaces are found in
  // NondelegatingQueryInterface, which must not forward here, or a query could go round in
  // circles.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pUnkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_pUnkOuter->AddRef(); }
  ULONG Release() override { return m_pUnkOuter->Release(); }

  STDMETHOD(CreateEnum)(LONG, IUnknown**) override { return E_NOTIMPL; }
};

}  // namespace

HRESULT CreateMainObject(IUnknown* outer, TUnknown** obj) { return CreateFrameworkObject<TDBMainObject>(outer, obj); }

}  // namespace qxdbobj
