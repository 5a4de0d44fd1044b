/*
 * Opens or makes streams in an object's storage and passes state through them.
 * ExchangeMarshaledStream does a whole exchange: OpenOrCreateStream supplies the stream, the
 * object reads or writes itself there, and TruncateHere cuts what an earlier, longer state left.
 * ReadIntoMemory stands apart, for callers that already hold a stream.
 */
#include "template/streamstore.h"

#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/com.h"
#include "qx/storage.h"

namespace qxclass {

HRESULT OpenOrCreateStream(IStorage* pStorage, const char16_t* pszName, qx::ComPtr<IStream>& stream) {
  if (!pStorage) return E_FAIL;
  // Structured storage opens a stream inside a storage in exclusive mode only.
  constexpr DWORD kMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  HRESULT hr = pStorage->OpenStream(pszName, nullptr, kMode, 0, stream.put());
  if (FAILED(hr)) hr = pStorage->CreateStream(pszName, kMode | STGM_CREATE, 0, 0, stream.put());
  return hr;
}

qx::ComPtr<IStream> ReadIntoMemory(IStream* pStream) {
  // Settings streams hold a few hundred bytes; anything beyond this is read where it is.
  constexpr uint64_t kMaxCopy = 1u << 20;
  if (!pStream) return {};
  ULARGE_INTEGER at{};
  STATSTG st{};
  if (FAILED(pStream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at))) return {};
  if (FAILED(pStream->Stat(&st, STATFLAG_NONAME))) return {};
  if (st.pwcsName) CoTaskMemFree(st.pwcsName);
  // A 300-byte stream at position 100 yields 200 bytes. The position is compared first because the
  // unsigned difference would wrap.
  if (st.cbSize.QuadPart < at.QuadPart || st.cbSize.QuadPart - at.QuadPart > kMaxCopy) return {};
  const ULONG size = static_cast<ULONG>(st.cbSize.QuadPart - at.QuadPart);
  // Needed once Read may have moved the position; the returns above have consumed nothing.
  auto back = [&]() -> qx::ComPtr<IStream> {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(at.QuadPart);
    pStream->Seek(to, STREAM_SEEK_SET, nullptr);
    return {};
  };
  std::vector<BYTE> bytes(size);
  ULONG got = 0;
  if (size && (FAILED(pStream->Read(bytes.data(), size, &got)) || got != size)) return back();
  qx::ComPtr<IStream> copy;
  // TRUE lets the stream free its memory with its last reference.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, copy.put())) || !copy) return back();
  ULONG put = 0;
  if (size && (FAILED(copy->Write(bytes.data(), size, &put)) || put != size)) return back();
  if (FAILED(copy->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return back();
  return copy;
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
  // Only a finished write leaves the position at the end of the new state.
  if (SUCCEEDED(hr)) TruncateHere(stream.get());
  return hr;
}

}  // namespace qxclass
