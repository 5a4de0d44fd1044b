/*
 * Holds one template object with the proxy's settings and keeps it in step with a stream in the
 * object's shared storage. InitObject creates the template and then writes or reads the stream, so
 * it must succeed before the other methods can reach the settings. Callers get clones from
 * GetDataTemplate and hand changes back through SetDataTemplate, which also stores them; the text
 * form takes the same path.
 */
#include "hubx2/hubx2proxy.h"

#include <cstdio>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxutilcls/textcoder.h"
#include "template/streamstore.h"

namespace qxclass {

namespace {
constexpr const char16_t* kSettingsStreamName = u"SETTINGS";
}  // namespace

HRESULT THUBX2Proxy::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (AnswerInterface(riid, IID_IDataStorage, static_cast<IDataStorage*>(this), ppv)) return S_OK;
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}

// One routine for both directions, so that reading and writing use the same stream and format. It
// fails while there is no template.
HRESULT THUBX2Proxy::StoreSettings(bool bWrite) {
  if (!m_pTemplate) return E_FAIL;
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  if (!storage) return E_FAIL;
  return ExchangeMarshaledStream(storage.get(), kSettingsStreamName, m_pTemplate, bWrite);
}

HRESULT THUBX2Proxy::InitObject(DWORD dwMode) {
  std::fputs("\n. THUBX2Proxy::InitObject entered", stdout);
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(CLSID_HUBX2ProxyTemplate, nullptr, CLSCTX_ALL, IID_IHUBX2ProxyTemplate,
                          reinterpret_cast<void**>(&m_pTemplate));
  if (SUCCEEDED(hr)) {
    // A new object writes the template's initial values, so that a later normal open finds a
    // stream to read. In a mode not named here the template stays as created and the stream is not
    // touched.
    if (dwMode == F_OPEN_CREATE)
      hr = StoreSettings(true);
    else if (dwMode == F_OPEN_NORMAL || dwMode == F_OPEN_COPY)
      hr = StoreSettings(false);
  }
  std::printf("\n. THUBX2Proxy::InitObject exited with 0x%x", static_cast<unsigned>(hr));
  return hr;
}

void THUBX2Proxy::FinalRelease() {
  if (m_pTemplate) m_pTemplate->Release();
  m_pTemplate = nullptr;
  TUnknownContainerObject::FinalRelease();
}

// ServerName is left out when no copy of the template can be had; the base's properties are
// written all the same.
HRESULT THUBX2Proxy::GetTextProperty(ITextEncoder* pEncoder) {
  qx::ComPtr<IHUBX2ProxyTemplate> copy;
  if (pEncoder && SUCCEEDED(GetDataTemplate(IID_IHUBX2ProxyTemplate, copy.put_void())) && copy)
    pEncoder->AddValueString(u"ServerName", copy->GetCompName());
  return TUnknownContainerObject::GetTextProperty(pEncoder);
}

// The name is changed on a clone, so a name that SetCompName refuses leaves the live template as
// it was. Text without ServerName changes nothing and returns the base's result.
HRESULT THUBX2Proxy::SetTextProperty(ITextDecoder* pDecoder) {
  HRESULT hr = TUnknownContainerObject::SetTextProperty(pDecoder);
  if (FAILED(hr) || !pDecoder) return hr;
  qx::ComPtr<IHUBX2ProxyTemplate> copy;
  if (FAILED(GetDataTemplate(IID_IHUBX2ProxyTemplate, copy.put_void())) || !copy) return hr;
  qx::WStringHolder name;
  if (pDecoder->GetValueString(u"ServerName", name.get()) != S_OK) return hr;
  const std::u16string text = name.text();
  HRESULT set = copy->SetCompName(text.c_str());
  if (FAILED(set)) return set;
  return SetDataTemplate(copy.get());
}

// Of IDataStorage only the two template methods are implemented; the out pointer is cleared so
// that no caller picks up a stale value.
HRESULT THUBX2Proxy::GetTrend(REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}

HRESULT THUBX2Proxy::PutData(IUnknown*, DWORD) { return E_NOTIMPL; }

// Hands out a clone, so a caller's edits have no effect until they come back through
// SetDataTemplate.
HRESULT THUBX2Proxy::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!m_pTemplate) return E_FAIL;
  qx::ComPtr<IMarshaledObject> persist;
  HRESULT hr = m_pTemplate->QueryInterface(IID_IMarshaledObject, persist.put_void());
  if (FAILED(hr)) return hr;
  return persist->Clone(riid, ppv);
}

HRESULT THUBX2Proxy::SetDataTemplate(IUnknown* pTemplate) {
  if (!m_pTemplate) return E_FAIL;
  if (!pTemplate) return E_POINTER;
  qx::ComPtr<IMarshaledObject> persist;
  HRESULT hr = m_pTemplate->QueryInterface(IID_IMarshaledObject, persist.put_void());
  if (FAILED(hr)) return hr;
  // Copies the contents into the existing template instead of swapping the pointer, so the caller
  // keeps its own object.
  hr = persist->Assign(pTemplate);
  if (FAILED(hr)) return hr;
  hr = StoreSettings(true);
  if (FAILED(hr)) return hr;
  // Reached only when the new settings are in the stream.
  return TUnknownContainerObject::UpdateProp();
}

}  // namespace qxclass
