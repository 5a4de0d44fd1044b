// Memory streams for the tests of stream and marshalled forms.
#include <gtest/gtest.h>

#include <utility>

#include "qx/bytes.h"
#include "qx/marshal.h"
#include "qx/storage.h"
#include "qx/teststreams.h"

namespace qx::test {

// A storage can't be created read-only with content in place, so an empty one is made in memory,
// committed and opened again for reading.
qx::ComPtr<IStorage> readOnlyStorage() {
  qx::ComPtr<ILockBytes> bytes;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
  {
    // This scope releases the writing storage before the second open, as both ask for exclusive
    // access to the same bytes.
    qx::ComPtr<IStorage> made;
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           made.put()),
              S_OK);
    if (made) made->Commit(0);
  }
  qx::ComPtr<IStorage> readOnly;
  EXPECT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                       readOnly.put()),
            S_OK);
  return readOnly;
}

// Returns the stream rewound, ready for a reader. An empty vector skips the write, since its data
// pointer may be null.
qx::ComPtr<IStream> streamOf(const std::vector<uint8_t>& bytes) {
  qx::ComPtr<IStream> stm;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
  if (!stm) return stm;
  if (!bytes.empty()) {
    EXPECT_EQ(stm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
  }
  EXPECT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  return stm;
}

// Returns the whole content wherever the stream stood, and moves its position: after reading it is
// at the end.
std::vector<uint8_t> bytesOf(IStream* stm) {
  STATSTG st{};
  EXPECT_EQ(stm->Stat(&st, STATFLAG_NONAME), S_OK);
  std::vector<uint8_t> b(static_cast<size_t>(st.cbSize.QuadPart));
  EXPECT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  ULONG got = 0;
  if (!b.empty()) {
    EXPECT_EQ(stm->Read(b.data(), static_cast<ULONG>(b.size()), &got), S_OK);
  }
  return b;
}

// Calls the object's own IMarshal, so the result is the bare payload without a packet header. Also
// checks that the size the object announces covers what it wrote.
std::vector<uint8_t> marshalBytes(IUnknown* obj, DWORD ctx) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  if (!m) return {};
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  std::vector<uint8_t> b = bytesOf(stm.get());
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, ctx, nullptr, MSHLFLAGS_NORMAL, &size), S_OK);
  EXPECT_GE(size, b.size());
  return b;
}

// The same payload as marshalBytes, without asking for the announced size.
std::vector<uint8_t> marshalStream(IUnknown* obj, DWORD ctx) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  if (!m) return {};
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return bytesOf(stm.get());
}

// Goes through CoMarshalInterface, so the result is the complete packet, header included.
std::vector<uint8_t> packetOf(IUnknown* obj, REFIID iid, DWORD ctx) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return bytesOf(stm.get());
}

// Lays out a custom-marshalled object reference: signature at 0, flags at 4, interface at 8,
// unmarshalling class at 24, a zero at 40 and the payload size at 44, ending at byte 48.
std::vector<uint8_t> packetHeader(REFIID iid, REFCLSID clsid, uint32_t payloadSize) {
  std::vector<uint8_t> b(kMarshalHeaderSize);
  qx::putU32(b.data(), kObjRefSignature);
  qx::putU32(b.data() + 4, kObjRefFlagsCustom);
  qx::putGuid(b.data() + 8, iid);
  qx::putGuid(b.data() + 24, clsid);
  qx::putU32(b.data() + 40, 0);
  qx::putU32(b.data() + 44, payloadSize);
  return b;
}

// Puts a header before the payload so that a test can feed chosen bytes to the class's
// unmarshaller. The result is returned unasserted, as failure may be what the test expects; out
// may be null.
HRESULT unmarshalPayload(REFCLSID clsid, const std::vector<uint8_t>& payload, qx::ComPtr<IUnknown>* out) {
  std::vector<uint8_t> packet = packetHeader(IID_IUnknown, clsid, static_cast<uint32_t>(payload.size()));
  append(packet, payload);
  qx::ComPtr<IStream> stm = streamOf(packet);
  qx::ComPtr<IUnknown> obj;
  HRESULT hr = CoUnmarshalInterface(stm.get(), IID_IUnknown, obj.put_void());
  if (FAILED(hr)) {
    EXPECT_FALSE(obj) << "a failed read handed out an object";
  }
  if (out) *out = std::move(obj);
  return hr;
}

void roundTripAs(IUnknown* obj, REFIID iid, void** ppv) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL), S_OK);
  // Marshalling leaves the position behind the packet; without the rewind the read would start at
  // its end.
  EXPECT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(CoUnmarshalInterface(stm.get(), iid, ppv), S_OK);
}

void appendU32(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t x[4];
  qx::putU32(x, v);
  b.insert(b.end(), x, x + 4);
}

void appendUnits(std::vector<uint8_t>& b, std::u16string_view s) {
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
}

// The length prefix counts bytes and includes the terminator: "AB" gets 2 * 2 + 2 = 6, followed by
// three units.
void appendText(std::vector<uint8_t>& b, std::u16string_view s) {
  appendU32(b, static_cast<uint32_t>(s.size() * 2 + 2));
  appendUnits(b, s);
  b.push_back(0);
  b.push_back(0);
}

// The two vectors must be distinct, because insert doesn't accept iterators into its own target.
void append(std::vector<uint8_t>& b, const std::vector<uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); }

}  // namespace qx::test
