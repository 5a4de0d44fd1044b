/*
 * Checks that ByteWriter appends fields to a vector low byte first and without padding, that
 * ByteReader takes them back in the same order, and that the put and get helpers do the same at
 * fixed offsets. The expected bytes are spelled out, so a result that followed struct layout would
 * fail.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qxplatform.h"

TEST(Bytes, WriterLaysOutLittleEndianFieldByField) {
  std::vector<uint8_t> out;
  qx::ByteWriter w(out);
  w.u8(0x01);
  w.u16(0x0302);
  w.u32(0x07060504);
  w.i32(-2);
  w.f32(1.0f);
  // The first three fields are written low byte first, 0x5566 as 66 55, while the eight bytes of
  // the last keep their order.
  w.guid(GUID{0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}});
  w.utf16(u"Я");
  const std::vector<uint8_t> expected = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFE, 0xFF, 0xFF, 0xFF,
                                         0x00, 0x00, 0x80, 0x3F, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88,
                                         0x77, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x2F, 0x04};
  EXPECT_EQ(out, expected);
}

TEST(Bytes, ReaderRoundTripsAndRefusesShortInput) {
  std::vector<uint8_t> out;
  qx::ByteWriter w(out);
  w.u64(0x0102030405060708ull);
  w.f64(-2.5);
  w.i16(-7);
  w.utf16(u"ab");
  qx::ByteReader r(out.data(), out.size());
  uint64_t a;
  double d;
  int16_t s;
  std::u16string t;
  ASSERT_TRUE(r.u64(a) && r.f64(d) && r.i16(s) && r.utf16(2, t));
  EXPECT_EQ(a, 0x0102030405060708ull);
  EXPECT_EQ(d, -2.5);
  EXPECT_EQ(s, -7);
  EXPECT_EQ(t, u"ab");
  EXPECT_TRUE(r.atEnd());

  qx::ByteReader shortReader(out.data(), 3);
  uint32_t v = 0xDEADBEEF;
  EXPECT_FALSE(shortReader.u32(v));
  EXPECT_EQ(v, 0xDEADBEEFu);  // nothing read
  EXPECT_EQ(shortReader.remaining(), 3u);
  // Two characters need 4 bytes and 3 remain. The take(3) below succeeds because neither refused
  // read moved the position.
  EXPECT_FALSE(shortReader.utf16(2, t));
  EXPECT_TRUE(shortReader.take(3) != nullptr);
  EXPECT_EQ(shortReader.take(1), nullptr);
}

// The field helpers that records laid out at fixed offsets (device records, clipboard blocks)
// read and write in place.
TEST(Bytes, FieldsAtOffsetsAreLittleEndian) {
  uint8_t b[16] = {};
  qx::putU16(b, 0xBEEF);
  qx::putU32(b + 2, 0x11223344);
  // Offsets follow from the sizes before them: 2 + 4 = 6, then 6 + 4 = 10, ending at 14.
  qx::putI32(b + 6, -2);
  qx::putF32(b + 10, -1.5f);
  const uint8_t expected[14] = {0xEF, 0xBE, 0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0xBF};
  EXPECT_EQ(std::memcmp(b, expected, sizeof expected), 0);
  EXPECT_EQ(qx::getU16(b), 0xBEEF);
  EXPECT_EQ(qx::getU32(b + 2), 0x11223344u);
  EXPECT_EQ(qx::getI32(b + 6), -2);
  EXPECT_EQ(qx::getF32(b + 10), -1.5f);
}
