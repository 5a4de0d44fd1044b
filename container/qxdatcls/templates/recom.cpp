// The recommendation template: `Changed` and the list of recommendations, an enumeration array
// of the shared value objects (identifier i is Ary()[i], its text Desc(i)).
//
// Stream: Changed (4), then the list's own stream as the enumeration array writes it.
//
// The list is made when the template is initialised, in-process, by class identifier. Should the
// enumeration array class not be available, the template still exists without a list: the
// identifiers and bits answer as usual, everything that needs the list answers E_NOINTERFACE,
// and the template announces a stream of 0 bytes and refuses to write one, so marshalling it
// fails with E_NOINTERFACE instead of sending a packet nobody could read.
#include <new>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxdatcls/templates_recom.h"
#include "templates/creators_devices.h"
#include "templates/templatebase.h"

namespace qxdatcls {
namespace {

// Answers IStructTemplate as every template does, but has no record and no common fields: the
// identifiers read -1 and the texts empty, and their setters change nothing.
class TRecomTemplate final : public TUnknownT<TMarshaledObject, IRecomTemplate> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IStructTemplate || riid == IID_IRecomTemplate)
      return ReturnInterface(static_cast<IRecomTemplate*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  // Makes the list once; Clone initialises its copy before filling it, and the copy is
  // initialised again when it is handed out.
  HRESULT Init() override {
    HRESULT hr = TUnknownT::Init();
    if (FAILED(hr)) return hr;
    if (!m_list) {
      IMarshaledObject* list = nullptr;
      if (SUCCEEDED(CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject,
                                     reinterpret_cast<void**>(&list))))
        m_list = list;
    }
    return S_OK;
  }

  void FinalRelease() override {
    if (m_list) {
      m_list->Release();
      m_list = nullptr;
    }
    TUnknownT::FinalRelease();
  }

  // ---- IMarshaledObject ----
  const CLSID* GetClassId() override { return &CLSID_RecomTemplate; }

  ULONG GetStreamMaxSize() override { return m_list ? clampSize(uint64_t{4} + m_list->GetStreamMaxSize()) : 0; }

  HRESULT WriteStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    if (!m_list) return E_NOINTERFACE;
    HRESULT hr = writeU32(pstream, m_changed);
    return FAILED(hr) ? hr : m_list->WriteStream(pstream);
  }

  // The list keeps its pairs when its own read fails, so `Changed` is taken only after it.
  HRESULT ReadStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    if (!m_list) return E_NOINTERFACE;
    uint32_t changed = 0;
    HRESULT hr = readU32(pstream, &changed);
    if (SUCCEEDED(hr)) hr = m_list->ReadStream(pstream);
    if (FAILED(hr)) return hr;
    m_changed = changed;
    return S_OK;
  }

  HRESULT Clone(REFIID iid, void** ppobj) override {
    if (!ppobj) return E_POINTER;
    *ppobj = nullptr;
    if (!m_list) return E_NOINTERFACE;
    return CloneWith<TRecomTemplate>(iid, ppobj, [this](TRecomTemplate& copy) {
      HRESULT hr = copy.Init();
      return SUCCEEDED(hr) ? copy.Assign(static_cast<IRecomTemplate*>(this)) : hr;
    });
  }

  // `Changed` is taken from the source only when its list was copied.
  HRESULT Assign(IUnknown* pobj) override {
    if (!m_list) return E_NOINTERFACE;
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<IRecomTemplate> src;
    HRESULT hr = pobj->QueryInterface(IID_IRecomTemplate, src.put_void());
    if (FAILED(hr)) return hr;
    if (!src) return E_NOINTERFACE;
    qx::ComPtr<IEnumArray> list;
    if (FAILED(hr = src->GetRecomList(list.put()))) return hr;
    if (!list) return E_NOINTERFACE;
    const ULONG changed = src->GetChanged();
    if (FAILED(hr = m_list->Assign(list.get()))) return hr;
    m_changed = changed;
    return S_OK;
  }

  // ---- IStructTemplate ----
  LONG GetId() override { return -1; }
  HRESULT SetId(LONG) override { return E_NOTIMPL; }
  LONG GetParentId() override { return -1; }
  HRESULT SetParentId(LONG) override { return E_NOTIMPL; }
  LPCWSTR GetName() override { return u""; }
  HRESULT SetName(LPCWSTR) override { return E_NOTIMPL; }
  LPCWSTR GetTextCode() override { return u""; }
  HRESULT SetTextCode(LPCWSTR) override { return E_NOTIMPL; }
  LPCWSTR GetComment() override { return u""; }
  HRESULT SetComment(LPCWSTR) override { return E_NOTIMPL; }
  ULONG GetChanged() override { return m_changed; }
  HRESULT SetChanged(ULONG bits) override {
    m_changed = bits;
    return S_OK;
  }

  // ---- IRecomTemplate ----
  HRESULT GetRecomList(IEnumArray** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!m_list) return E_NOINTERFACE;
    return m_list->Clone(IID_IEnumArray, reinterpret_cast<void**>(out));
  }

  HRESULT SetRecomList(IUnknown* list) override {
    if (!m_list) return E_NOINTERFACE;
    HRESULT hr = m_list->Assign(list);
    if (SUCCEEDED(hr)) m_changed |= CH_RECOM_list;
    return hr;
  }

 private:
  ULONG m_changed = 0;
  IMarshaledObject* m_list = nullptr;  // the template's own enumeration array; never handed out
};

}  // namespace

HRESULT CreateRecomTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TRecomTemplate>(pUnkOuter, ppObj);
}

}  // namespace qxdatcls
