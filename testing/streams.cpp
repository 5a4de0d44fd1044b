// Memory streams for the tests of stream and marshalled forms.
#include <gtest/gtest.h>

#include "qx/teststreams.h"

namespace qx::test {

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

}  // namespace qx::test
