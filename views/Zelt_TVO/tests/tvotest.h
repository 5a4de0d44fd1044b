// Helpers of the library's tests: storages on memory and the bytes of their streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/storage.h"
#include "qx/qt_app.h"
#include "qx/teststreams.h"

namespace tvotest {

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

// The envelope: header and version, then the record's bytes.
inline Bytes envelope(uint32_t version, const Bytes& body) {
  const char header[] = "TrackViewObject(KTR)";
  Bytes b(header, header + 20);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(version >> (8 * i)));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

}  // namespace tvotest
