// The standard parts of a container object: text property, user property storage and rollback
// client.
#include <cstdio>
#include <string>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "parts.h"
#include "qx/com.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/guids.h"
#include "qxutilcls/textcoder.h"

namespace qxbasecf {

// ---- text property ----

HRESULT TTextProperty::GetTextProperty(WSTRING_tag* pText) {
  if (!pText) return E_POINTER;
  // The lock is held through the owner's call and the text fetch, so two callers never build the
  // text at the same time.
  std::lock_guard lk(m_lock);
  std::fputs("\nGetBegin", stdout);
  qx::ComPtr<ITextEncoder> encoder;
  HRESULT hr = CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_SERVER, IID_ITextEncoder, encoder.put_void());
  if (SUCCEEDED(hr)) {
    // The object's own failure is the caller's answer too: its text would be incomplete.
    hr = m_owner->GetTextProperty(encoder.get());
    // The text is taken only after the owner has succeeded; on an earlier failure nothing is
    // written to pText here.
    if (SUCCEEDED(hr)) hr = encoder->GetText(pText);
  }
  // Released by hand, so that the encoder is gone before the closing trace line is printed and
  // before the lock is dropped.
  encoder.reset();
  std::fputs("GetEnd", stdout);
  std::fflush(stdout);
  // Any success code, such as S_FALSE, becomes S_OK; failures pass through unchanged.
  return FAILED(hr) ? hr : S_OK;
}

// The decoder takes the text first, so the owner is never called with text that the decoder
// refused.
HRESULT TTextProperty::SetTextProperty(LPCWSTR pszText) {
  qx::ComPtr<ITextDecoder> decoder;
  HRESULT hr = CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_SERVER, IID_ITextDecoder, decoder.put_void());
  if (FAILED(hr)) return hr;
  hr = decoder->SetText(pszText);
  if (FAILED(hr)) return hr;
  return m_owner->SetTextProperty(decoder.get());
}

// ---- user property storage ----

namespace {

// "{CLSID}" in registry form, and "_<id>" in decimal digits when the id is not 0.
std::u16string userPropStreamName(DWORD id, REFCLSID clsid) {
  // A GUID in registry form takes 38 characters and a terminating null, 39 in all, so 40 is
  // enough.
  char16_t buf[40] = {};
  StringFromGUID2(clsid, buf, 40);
  std::u16string name = buf;
  // Id 0 gives the bare "{CLSID}" and id 12 gives "{CLSID}_12", so one class can hold a separate
  // value for each id.
  if (id) {
    name += u'_';
    for (char c : std::to_string(id)) name += static_cast<char16_t>(c);
  }
  return name;
}

// Structured storage requires exclusive sharing for a stream opened inside a storage.
constexpr DWORD kPartsStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

}  // namespace

// Loads the value into a new object of class clsid and hands out its clone as riid. A stream that
// cannot be opened returns the storage's error; reading never creates one.
HRESULT TUserPropStorage::GetUserProp(DWORD dwPropId, DWORD, REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::lock_guard lk(m_lock);
  // Attach takes over the reference that the call returned, so the storage is released on every
  // way out.
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(m_owner->GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_UNEXPECTED;
  qx::ComPtr<IStream> stream;
  HRESULT hr =
      storage->OpenStream(userPropStreamName(dwPropId, clsid).c_str(), nullptr, kPartsStreamMode, 0, stream.put());
  if (FAILED(hr)) return hr;
  try {
    qx::ComPtr<IMarshaledObject> prop;
    XCHECK::CHECK(CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IMarshaledObject, prop.put_void()), 501, 500,
                  0);
    hr = prop->ReadStream(stream.get());
    if (FAILED(hr)) return hr;
    // The caller gets an independent copy: changing it changes nothing stored.
    return prop->Clone(riid, ppv);
  } catch (const XCHECK::TXCheck& x) {
    // The exception stops here and becomes an HRESULT, because a COM caller cannot handle a C++
    // exception.
    return x.hResult();
  }
}

HRESULT TUserPropStorage::SetUserProp(DWORD dwPropId, DWORD, REFCLSID clsid, IUnknown* pValue) {
  if (!pValue) return E_POINTER;
  std::lock_guard lk(m_lock);
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(m_owner->GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_UNEXPECTED;
  std::u16string name = userPropStreamName(dwPropId, clsid);
  qx::ComPtr<IStream> stream;
  HRESULT hr = storage->OpenStream(name.c_str(), nullptr, kPartsStreamMode, 0, stream.put());
  // The first write for an id and class finds no stream, so it is created under the same name that
  // GetUserProp will open.
  if (FAILED(hr)) hr = storage->CreateStream(name.c_str(), kPartsStreamMode | STGM_CREATE, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  try {
    qx::ComPtr<IMarshaledObject> prop;
    XCHECK::CHECK(CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IMarshaledObject, prop.put_void()), 501, 500,
                  0);
    // The value goes through an object of class clsid, the class that GetUserProp creates to read
    // it, so writer and reader share one format.
    hr = prop->Assign(pValue);
    if (FAILED(hr)) return hr;
    // Written to memory first: a value that fails to write leaves the stored one as it was, and
    // a shorter value leaves no tail of the longer one behind.
    qx::ComPtr<IStream> buffer;
    // With a null handle and TRUE the stream allocates its own memory and frees it on the last
    // release.
    hr = CreateStreamOnHGlobal(nullptr, TRUE, buffer.put());
    if (SUCCEEDED(hr)) hr = prop->WriteStream(buffer.get());
    if (FAILED(hr)) return hr;
    ULARGE_INTEGER size{}, zero{}, read{}, written{};
    // After the write the position is the end of the data, so a move by zero yields its length:
    // 120 bytes written give size 120. The rewind must follow, or CopyTo would start at the end.
    hr = buffer->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &size);
    if (SUCCEEDED(hr)) hr = buffer->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) hr = stream->SetSize(zero);
    if (SUCCEEDED(hr)) hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) hr = buffer->CopyTo(stream.get(), size, &read, &written);
    // CopyTo can succeed with fewer bytes than asked: 100 written of 120 is reported as a full
    // medium.
    if (SUCCEEDED(hr) && written.QuadPart != size.QuadPart) hr = STG_E_MEDIUMFULL;
    return FAILED(hr) ? hr : S_OK;
  } catch (const XCHECK::TXCheck& x) {
    return x.hResult();
  }
}

// ---- rollback client ----

TRollbackClient::TRollbackClient(TUnknownContainerObject* owner) : TPart(owner) {
  // The result is not checked: without a rollback server m_server stays null, and the three
  // methods that need it return E_FAIL.
  owner->QueryObject(CLSID_ObjectContainer, IID_IRollbackServer, m_server.put_void());
}

// Applying and flushing go to the owner object, while allocating, freeing and adding records go to
// the container's server.
HRESULT TRollbackClient::DoRollback(const ROLLBACKDATA_tag* pHead, IStream* pData) {
  return m_owner->DoRollback(pHead, pData);
}
HRESULT TRollbackClient::FlushRollbackData(const ROLLBACKDATA_tag* pHead, IStream* pData) {
  return m_owner->FlushRollbackData(pHead, pData);
}
HRESULT TRollbackClient::AllocRollbackData(IStream** ppStream, OBJID* pRecord) {
  return m_server ? m_server->CreateRollbackData(ppStream, pRecord) : E_FAIL;
}
HRESULT TRollbackClient::FreeRollbackData(const OBJID* pRecord) {
  return m_server ? m_server->DeleteRollbackData(pRecord) : E_FAIL;
}
HRESULT TRollbackClient::AddRollbackRecord(const ROLLBACKDATA_tag* pHead, const OBJID* pRecord) {
  return m_server ? m_server->AddRollbackEntry(pHead, pRecord, &GUID_NULL) : E_FAIL;
}

}  // namespace qxbasecf
