// Helpers of the library's tests: storages on memory and on a file, the bytes of a stream, and
// little-endian values written into an expected byte image at the offsets of a layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/qt_app.h"
#include "qx/storage.h"
#include "qx/teststreams.h"
#include "qxchart/stgparams.h"

namespace ovotest {

using Bytes = std::vector<uint8_t>;

inline qx::ComPtr<IStorage> memoryStorage() {
  qx::ComPtr<ILockBytes> bytes;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
  qx::ComPtr<IStorage> stg;
  EXPECT_EQ(
      StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stg.put()),
      S_OK);
  return stg;
}

inline qx::ComPtr<IStorage> fileStorage() {
  qx::ComPtr<IStorage> stg;
  EXPECT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                             stg.put()),
            S_OK);
  return stg;
}

inline qx::ComPtr<IStorage> subStorage(IStorage* stg, const char16_t* name, bool create) {
  qx::ComPtr<IStorage> sub;
  const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  if (create)
    EXPECT_EQ(stg->CreateStorage(name, mode | STGM_CREATE, 0, 0, sub.put()), S_OK);
  else
    EXPECT_EQ(stg->OpenStorage(name, nullptr, mode, nullptr, 0, sub.put()), S_OK);
  return sub;
}

// The stream's bytes; empty when there is no such stream.
inline Bytes streamBytes(IStorage* stg, const char16_t* name) {
  qx::ComPtr<IStream> s;
  if (FAILED(stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()))) return {};
  return qx::test::bytesOf(s.get());
}

inline void putStream(IStorage* stg, const char16_t* name, const Bytes& bytes) {
  qx::ComPtr<IStream> s;
  ASSERT_EQ(stg->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put()), S_OK);
  if (!bytes.empty()) {
    ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
  }
}

// What the record's Write puts into an empty stream.
inline Bytes written(qx::chart::CStgParams& record) {
  qx::ComPtr<IStream> s = qx::test::streamOf({});
  EXPECT_EQ(record.Write(s.get()), S_OK);
  return qx::test::bytesOf(s.get());
}

inline void putI32(Bytes& b, size_t at, int64_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(u >> (8 * i));
}
inline void putI16(Bytes& b, size_t at, int v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}
inline void putF64(Bytes& b, size_t at, double v) {
  uint64_t u = 0;
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<uint8_t>(u >> (8 * i));
}
// A range record at the offset: data, manual, view minimum and maximum, the two modes.
inline void putRange(Bytes& b, size_t at, double d0, double d1, double m0, double m1, double v0, double v1,
                     int rangeMode = 1, int viewMode = 1) {
  putF64(b, at, d0);
  putF64(b, at + 8, d1);
  putF64(b, at + 16, m0);
  putF64(b, at + 24, m1);
  putF64(b, at + 32, v0);
  putF64(b, at + 40, v1);
  putI32(b, at + 48, rangeMode);
  putI32(b, at + 52, viewMode);
}

// A stream whose every write fails.
class FailingStream final : public qx::test::TestStream<FailingStream> {
 public:
  HRESULT Write(const void*, ULONG, ULONG* pcb) override {
    if (pcb) *pcb = 0;
    return STG_E_WRITEFAULT;
  }
};

}  // namespace ovotest
