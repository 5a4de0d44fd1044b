#include "template/streamstore.h"

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/com.h"

namespace qxclass {

HRESULT OpenOrCreateStream(IStorage* pStorage, const char16_t* pszName, qx::ComPtr<IStream>& stream) {
  if (!pStorage) return E_FAIL;
  constexpr DWORD kMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  HRESULT hr = pStorage->OpenStream(pszName, nullptr, kMode, 0, stream.put());
  if (FAILED(hr)) hr = pStorage->CreateStream(pszName, kMode | STGM_CREATE, 0, 0, stream.put());
  return hr;
}

void TruncateHere(IStream* pStream) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  if (SUCCEEDED(pStream->Seek(zero, STREAM_SEEK_CUR, &end))) pStream->SetSize(end);
}

HRESULT ExchangeMarshaledStream(IStorage* pStorage, const char16_t* pszName, IUnknown* pObject, bool bWrite) {
  if (!pStorage || !pObject) return E_FAIL;
  qx::ComPtr<IStream> stream;
  HRESULT hr = OpenOrCreateStream(pStorage, pszName, stream);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IMarshaledObject> persist;
  hr = pObject->QueryInterface(IID_IMarshaledObject, persist.put_void());
  if (FAILED(hr)) return hr;
  if (!bWrite) return persist->ReadStream(stream.get());
  hr = persist->WriteStream(stream.get());
  if (SUCCEEDED(hr)) TruncateHere(stream.get());
  return hr;
}

}  // namespace qxclass
