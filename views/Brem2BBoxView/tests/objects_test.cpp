// The machine and point description objects and their streams, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "bboxobjects.h"
#include "qx/com.h"
#include "qx/storage.h"
#include "qx/teststreams.h"

namespace {

using bbox::CBrem2BBoxView_Machine;
using bbox::CBrem2BBoxView_Point;
using Bytes = std::vector<uint8_t>;

// Marshals into a memory stream and returns what was written. TRUE makes the stream own its global
// memory, so nothing is freed by hand here. The announced size must equal the written byte count,
// not merely bound it, which makes each caller check the size as well as the bytes.
template <class T>
Bytes marshal(T* object) {
  qx::ComPtr<IStream> stm;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
  EXPECT_EQ(object->MarshalInterface(stm.get(), IID_IUnknown, nullptr, 0, nullptr, 0), S_OK);
  DWORD size = 0;
  EXPECT_EQ(object->GetMarshalSizeMax(IID_IUnknown, nullptr, 0, nullptr, 0, &size), S_OK);
  Bytes b = qx::test::bytesOf(stm.get());
  EXPECT_EQ(size, b.size());
  return b;
}

// The getter hands over a string that the caller frees with CoTaskMemFree. A null pointer is read
// as an empty path, so a comparison with an empty string accepts both answers.
std::u16string pathOf(CBrem2BBoxView_Machine* m) {
  LPWSTR p = nullptr;
  EXPECT_EQ(m->getBBoxDataPath(&p), S_OK);
  std::u16string s = p ? p : u"";
  CoTaskMemFree(p);
  return s;
}

TEST(BBoxMachineObject, StreamsWithoutAndWithAPath) {
  auto m = qx::makeObject<CBrem2BBoxView_Machine>();
  ULONG v = 9;
  EXPECT_EQ(m->getMachineID(nullptr), E_INVALIDARG);
  EXPECT_EQ(m->setBBoxDataPath(nullptr), E_INVALIDARG);
  EXPECT_EQ(m->getBBoxDataPath(nullptr), E_INVALIDARG);
  EXPECT_EQ(pathOf(m.get()), u"");
  m->setCompanyID(1);
  m->setPlantID(2);
  m->setShopID(3);
  m->setMachineID(0x01020304);
  // Five little-endian 32-bit values: company, plant, shop, machine and path length. 0x01020304
  // therefore appears as 4, 3, 2, 1, and a missing path is a zero length with no bytes after it.
  EXPECT_EQ(marshal(m.get()), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0}));
  ASSERT_EQ(m->setBBoxDataPath(u"C:/bb"), S_OK);
  const Bytes withPath = marshal(m.get());
  // The length counts bytes and includes the terminator: five characters and a zero make six
  // UTF-16 units, which is 12 bytes.
  EXPECT_EQ(withPath, (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 3, 2, 1, 12, 0, 0, 0,
                             'C', 0, ':', 0, '/', 0, 'b', 0, 'b', 0, 0, 0}));

  auto copy = qx::makeObject<CBrem2BBoxView_Machine>();
  qx::ComPtr<IBrem2BBoxView_Machine> itf;
  ASSERT_EQ(copy->UnmarshalInterface(qx::test::streamOf(withPath).get(), IID_IBrem2BBoxView_Machine, itf.put_void()),
            S_OK);
  EXPECT_EQ(pathOf(copy.get()), u"C:/bb");
  EXPECT_EQ(itf->getMachineID(&v), S_OK);
  EXPECT_EQ(v, 0x01020304u);
  // L = 0 leaves the path as it was.
  Bytes noPath(withPath.begin(), withPath.begin() + 20);
  // The length was 12, so clearing its lowest byte makes it 0. Changing byte 12, the lowest of the
  // machine number, to 8 turns 0x01020304 into 0x01020308, which shows that the numbers are still
  // read when the path is kept.
  noPath[16] = 0;
  noPath[12] = 8;
  ASSERT_EQ(copy->UnmarshalInterface(qx::test::streamOf(noPath).get(), IID_IUnknown, itf.put_void()), S_OK);
  EXPECT_EQ(pathOf(copy.get()), u"C:/bb");
  copy->getMachineID(&v);
  EXPECT_EQ(v, 0x01020308u);
}

TEST(BBoxMachineObject, RefusesBadPathLengthsAndKeepsTheObject) {
  auto m = qx::makeObject<CBrem2BBoxView_Machine>();
  m->setMachineID(5);
  m->setBBoxDataPath(u"old");
  // Builds a stream whose four numbers are 7, unlike the 5 in the object, so a half-applied read
  // would show up. The length is written low byte first and apart from the tail, which lets the
  // two disagree.
  auto stream = [](ULONG length, const Bytes& tail) {
    Bytes b{7, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(length >> (8 * i)));
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const Bytes cases[] = {
      stream(3, {'a', 0, 0}),            // odd
      stream(1, {0}),                    // L = 1
      stream(4, {'a', 0, 'b', 0}),       // no terminator
      stream(6, {'a', 0, 0, 0}),         // shorter than L
      stream(64 * 1024 + 2, {0, 0}),     // too long
  };
  for (const Bytes& b : cases) {
    // A non-null start value proves that the failing call itself clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_LT(m->UnmarshalInterface(qx::test::streamOf(b).get(), IID_IUnknown, &out), 0);
    EXPECT_EQ(out, nullptr);
    ULONG v = 0;
    m->getMachineID(&v);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(pathOf(m.get()), u"old");
  }
  EXPECT_EQ(m->UnmarshalInterface(nullptr, IID_IUnknown, nullptr), E_INVALIDARG);
}

TEST(BBoxPointObject, SuffixAndStream) {
  auto p = qx::makeObject<CBrem2BBoxView_Point>();
  EXPECT_EQ(p->setSuffix(nullptr), E_INVALIDARG);
  ASSERT_EQ(p->setSuffix(u"ABCDE"), S_OK);
  LPWSTR s = nullptr;
  ASSERT_EQ(p->getSuffix(&s), S_OK);
  // Four units are compared with an explicit count, so the closing zero is checked too. Of five
  // characters set, three are kept.
  EXPECT_EQ(std::u16string(s, 4), std::u16string(u"ABC\0", 4));
  CoTaskMemFree(s);
  p->setLogicNum(3);
  p->setDirectionID(0x0A0B0C0D);
  const Bytes b = marshal(p.get());
  // One byte of logic number, four of direction, four of length and eight of suffix: 17 bytes
  // without padding between them.
  EXPECT_EQ(b, (Bytes{3, 0x0D, 0x0C, 0x0B, 0x0A, 8, 0, 0, 0, 'A', 0, 'B', 0, 'C', 0, 0, 0}));

  // L = 20 reads only 8 bytes of suffix; the last unit is always zero.
  Bytes longer{1, 2, 0, 0, 0, 20, 0, 0, 0, 'x', 0, 'y', 0, 'z', 0, 'w', 0, 'q', 0};
  auto q = qx::makeObject<CBrem2BBoxView_Point>();
  qx::ComPtr<IStream> stm = qx::test::streamOf(longer);
  qx::ComPtr<IBrem2BBoxView_Point> itf;
  ASSERT_EQ(q->UnmarshalInterface(stm.get(), IID_IBrem2BBoxView_Point, itf.put_void()), S_OK);
  ASSERT_EQ(itf->getSuffix(&s), S_OK);
  EXPECT_EQ(std::u16string(s, 4), std::u16string(u"xyz\0", 4));
  CoTaskMemFree(s);
  BYTE logic = 0;
  ULONG dir = 0;
  itf->getLogicNum(&logic);
  itf->getDirectionID(&dir);
  EXPECT_EQ(logic, 1);
  EXPECT_EQ(dir, 2u);
  // A short stream fails.
  EXPECT_LT(q->UnmarshalInterface(qx::test::streamOf(Bytes{1, 2, 0}).get(), IID_IUnknown, itf.put_void()), 0);
}

}  // namespace
