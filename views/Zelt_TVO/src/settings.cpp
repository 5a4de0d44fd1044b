/*
 * Keeps one settings group in a storage that the caller passes in, as a versioned stream and, in
 * the combined variant, a sub-storage beside it. Save writes the 24-byte envelope and then hands
 * the same stream to the subclass's Write; Load checks the envelope first, so Read starts exactly
 * at the record's first byte. The combined variant runs the stream part first and then passes the
 * sub-storage to SaveSub or LoadSub.
 */
#include "settings.h"

#include <cstring>

#include "qx/comptr.h"
#include "qxchart/stgparams.h"

namespace tvo {

using qx::chart::HasStgElement;
using qx::chart::ReadStreamBytes;
using qx::chart::WriteStreamBytes;

HRESULT CStgParams::Save(IStorage* storage) {
  if (!storage || streamName_.empty()) return S_FALSE;
  qx::ComPtr<IStream> stream;
  if (!HasStgElement(storage, streamName_, STGTY_STREAM) ||
      FAILED(storage->OpenStream(streamName_.c_str(), nullptr, kStgOpenMode, 0, stream.put()))) {
    // A stream that exists but cannot be opened also arrives here, and the create mode then
    // replaces it.
    stream.reset();
    const HRESULT hr = storage->CreateStream(streamName_.c_str(), kStgCreateMode, 0, 0, stream.put());
    if (FAILED(hr)) return hr;
  }
  uint8_t envelope[kEnvelopeBytes];
  std::memcpy(envelope, kEnvelopeHeader.data(), kEnvelopeHeader.size());
  // Lowest byte first whatever the host's byte order: version 1 becomes 01 00 00 00 at offsets 20
  // to 23.
  for (int i = 0; i < 4; ++i) envelope[20 + i] = static_cast<uint8_t>(kEnvelopeVersion >> (8 * i));
  if (FAILED(WriteStreamBytes(stream.get(), envelope, sizeof envelope)) || FAILED(Write(stream.get())))
    return TVO_E_STG_WRITE;
  return S_OK;
}

HRESULT CStgParams::Load(IStorage* storage) {
  if (!storage || streamName_.empty()) return S_FALSE;
  if (!HasStgElement(storage, streamName_, STGTY_STREAM)) {
    SetDefaults();
    return S_FALSE;
  }
  qx::ComPtr<IStream> stream;
  HRESULT hr = storage->OpenStream(streamName_.c_str(), nullptr, kStgOpenMode, 0, stream.put());
  if (FAILED(hr)) {
    SetDefaults();
    return hr;
  }
  uint8_t envelope[kEnvelopeBytes];
  if (FAILED(ReadStreamBytes(stream.get(), envelope, sizeof envelope)) ||
      std::memcmp(envelope, kEnvelopeHeader.data(), kEnvelopeHeader.size()) != 0) {
    SetDefaults();
    return TVO_E_STG_READ;
  }
  uint32_t version = 0;
  for (int i = 0; i < 4; ++i) version |= static_cast<uint32_t>(envelope[20 + i]) << (8 * i);
  if (version < 1) {
    SetDefaults();
    return TVO_E_STG_READ;
  }
  // A record read only in part would be a mix of old and new values.
  if (FAILED(hr = Read(stream.get()))) {
    SetDefaults();
    return hr;
  }
  // Set only after Read has succeeded, so a failed load keeps the earlier version and Read itself
  // still sees the old one.
  version_ = version;
  return S_OK;
}

HRESULT CStgCombiParams::Save(IStorage* storage) {
  // An empty stream name answers S_FALSE, which is no failure, so the sub-storage is still
  // written.
  HRESULT hr = CStgParams::Save(storage);
  if (FAILED(hr)) return hr;
  if (!storage || subName_.empty()) return S_FALSE;
  qx::ComPtr<IStorage> sub;
  if (!HasStgElement(storage, subName_, STGTY_STORAGE) ||
      FAILED(storage->OpenStorage(subName_.c_str(), nullptr, kStgOpenMode, nullptr, 0, sub.put()))) {
    sub.reset();
    if (FAILED(hr = storage->CreateStorage(subName_.c_str(), kStgCreateMode, 0, 0, sub.put()))) return hr;
  }
  return FAILED(SaveSub(sub.get())) ? TVO_E_STG_WRITE : S_OK;
}

HRESULT CStgCombiParams::Load(IStorage* storage) {
  // Kept rather than returned at once, so that an unreadable stream does not stop the sub-storage
  // from loading.
  const HRESULT stream = CStgParams::Load(storage);
  if (!storage || subName_.empty()) return S_FALSE;
  if (!HasStgElement(storage, subName_, STGTY_STORAGE)) {
    SetSubDefaults();
    return S_FALSE;
  }
  qx::ComPtr<IStorage> sub;
  HRESULT hr = storage->OpenStorage(subName_.c_str(), nullptr, kStgOpenMode, nullptr, 0, sub.put());
  if (FAILED(hr)) return hr;
  if (FAILED(LoadSub(sub.get()))) {
    SetSubDefaults();
    return TVO_E_STG_READ;
  }
  // The stream's failure is not hidden by a readable sub-storage.
  return FAILED(stream) ? stream : S_OK;
}

}  // namespace tvo
