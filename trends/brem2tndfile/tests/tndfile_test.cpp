// The plain trend file through its engines: the writer's bytes against hand-built files, the
// reader's checks at open and of every section, and the data of interval requests.
#include <zlib.h>

#include <cstring>

#include "fixture.h"
#include "qx/bytes.h"
#include "tndfile.h"

namespace tndfile::test {
namespace {

// Builds the expected bytes field by field.
struct Build {
  // The calls return the object itself, so a layout reads from left to right as one chain. Numbers
  // are stored with the low byte first whatever the machine's byte order, which keeps the expected
  // bytes independent of the code under test.
  Bytes b;
  Build& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // The low byte goes first: 0x1234 becomes 34 12. u32 is built from two of these, so 0x01020304
  // becomes 04 03 02 01.
  Build& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Build& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  // Copies the bits of the float instead of converting its value: 0.5f has the bits 0x3F000000 and
  // is stored as 00 00 00 3F.
  Build& f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  // One length byte and then the characters, without a terminator. "Co" takes 3 bytes and an empty
  // text a single 0. The length is cut to 8 bits, so s must not be longer than 255 bytes.
  Build& str(const std::string& s) {
    u8(uint8_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Build& raw(const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
  size_t size() const { return b.size(); }
};

// Packed records put their text fields at any address: written byte-wise.
void setTextAt(void* field, size_t bytes, std::u16string_view text) {
  // Clearing the whole field first and copying at most its size less one character keeps the text
  // terminated. A field of 8 bytes takes 3 characters; anything longer is cut without notice.
  std::memset(field, 0, bytes);
  std::memcpy(field, text.data(), std::min(text.size() * sizeof(char16_t), bytes - sizeof(char16_t)));
}
// The size comes from sizeof, so field has to be the array itself. With a pointer the macro would
// clear and fill only as many bytes as the pointer has.
#define setText(field, text) setTextAt(static_cast<void*>(field), sizeof(field), text)

// The values are chosen to expose mistakes: 0x01020304 shows a wrong byte order, 60000 fits only
// an unsigned 16-bit field, and -1.5 and -2 need their sign kept.
TTndFileTagMInfo tagOf(USHORT tag, std::u16string_view name) {
  TTndFileTagMInfo t{};
  t.tag = tag;
  setText(t.m_wszTagName, name);
  t.logicalNumber = 4;
  t.directionId = 0x01020304;
  setText(t.m_wszDirection, u"X");
  setText(t.suffix, u"ab");
  t.unitCode = 202;
  setText(t.m_wszUnitType, u"rpm");
  t.rawMin = 100;
  t.rawMax = 60000;
  t.engMin = -1.5f;
  t.engMax = 3000.0f;
  t.further1 = 7;
  t.further2 = 8;
  t.further3 = -2;
  setText(t.furtherText, u"ft");
  return t;
}
// The file form of the record from tagOf(), written out independently. Both functions hold the
// same values and have to be changed together. The last two fields, further3 and furtherText, are
// present only for version 2.
Bytes tagBytes(USHORT tag, const std::string& name, int version = 2) {
  Build b;
  b.u16(tag).str(name).u8(4).u32(0x01020304).str("X").str("ab").u32(202).str("rpm");
  b.u16(100).u16(60000).f32(-1.5f).f32(3000.0f).u16(7).u16(8);
  if (version == 2) b.u32(uint32_t(-2)).str("ft");
  return b.b;
}

// The first offset where two files differ, or the smaller size.
size_t firstDifference(const Bytes& a, const Bytes& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  // size_t(-1) stands for equal files. The tests compare this result before the full contents, so
  // a failure names the offset instead of only dumping two byte lists.
  return i == a.size() && i == b.size() ? size_t(-1) : i;
}

// The CRC runs over everything from offset 36 to the end first and then over the 36 header bytes.
// The order matters, as a CRC over the same bytes in file order would differ. A file shorter than
// 36 bytes would make the subtraction wrap.
uint32_t crcOf(const Bytes& file) {
  uLong c = crc32(0, file.data() + 36, uInt(file.size() - 36));
  return uint32_t(crc32(c, file.data(), 36));
}
// Appends the CRC of a complete file (header included).
Bytes sealed(Bytes file) {
  const uint32_t c = crcOf(file);
  // The CRC is stored with its low byte first, like the other numbers of the file. It is computed
  // before the loop, so it does not cover itself.
  for (int i = 0; i < 4; ++i) file.push_back(uint8_t(c >> (8 * i)));
  return file;
}

FILETIME fileTime(uint64_t v) { return FILETIME{uint32_t(v), uint32_t(v >> 32)}; }

// The sample file: every section, tags 7 and 3, two records.
struct Sample {
  // FILETIME counts steps of 100 ns since 1601, so 10,000,000 of them make the one second of
  // kStep.
  static constexpr uint64_t kT0 = 132539328000000000;  // 2021-01-01 00:00:00
  static constexpr uint64_t kStep = 10'000'000;          // 1 s
  uint32_t records = 2;
};

class Engines : public TndFile {
 protected:
  // The end time is one step after the start, which fits the two records of the usual sample.
  // count is only what the section states: a test may write common(2) and then add the records in
  // two parts.
  qx::ComPtr<ITndFileCommonInfo> common(uint32_t count) {
    auto c = make<ITndFileCommonInfo>(CLSID_CTndFileCommonInfo_Impl);
    *c->GetRecord() = TTndFileCommonInfo{fileTime(Sample::kT0), fileTime(Sample::kT0 + Sample::kStep), count, 11, 12};
    return c;
  }
  qx::ComPtr<ITndFileMachineInfo> machine() {
    auto m = make<ITndFileMachineInfo>(CLSID_CTndFileMachineInfo_Impl);
    TTndFileMachineInfo& r = *m->GetRecord();
    // The plant and shop texts are left empty on purpose. They have to appear in the file as a
    // single length byte of 0.
    r.m_wszCompany.id = 1;
    setText(r.m_wszCompany.text, u"Co");
    r.m_wszPlant.id = 2;
    r.m_wszShop.id = 3;
    r.m_wszMachineModel.id = 4;
    setText(r.m_wszMachineModel.text, u"T-1");
    r.m_wszMachine.id = 5;
    setText(r.m_wszMachine.text, u"\u0422\u04121");  // Cyrillic in UTF-8: 2 + 2 + 1 bytes
    return m;
  }
  qx::ComPtr<ITndFileTagMInfoArray> tags() {
    auto a = make<ITndFileTagMInfoArray>(CLSID_CTndFileTagMInfoArray_Impl);
    const TTndFileTagMInfo t = tagOf(7, u"speed");
    EXPECT_EQ(a->Add(&t), S_OK);
    return a;
  }
  qx::ComPtr<ITndFileBandTagMInfoArray> bands(int extraTags = 0) {
    auto a = make<ITndFileBandTagMInfoArray>(CLSID_CTndFileBandTagMInfoArray_Impl);
    // The band array carries its tags in a second array, reached through another interface of the
    // same object. One band is added and 1 + extraTags tags, so the default gives a matching pair
    // and bands(1) gives two tags for one band, which the writer must refuse.
    qx::ComPtr<ITndFileTagMInfoArray> inner;
    EXPECT_EQ(a->QueryInterface(IID_ITndFileTagMInfoArray, inner.put_void()), S_OK);
    TTndFileBandTagMInfo b{3, 0.5f, 1, 9, {}, 10, 1.25f, 2.5f};
    setText(b.expression, u"0.5xN1");
    EXPECT_EQ(a->Add(&b), S_OK);
    for (int i = 0; i <= extraTags; ++i) {
      const TTndFileTagMInfo t = tagOf(20200, u"ph");
      EXPECT_EQ(inner->Add(&t), S_OK);
    }
    return a;
  }
  qx::ComPtr<ITndFileFamilyParamsArray> family() {
    auto a = make<ITndFileFamilyParamsArray>(CLSID_CTndFileFamilyParamsArray_Impl);
    auto values = make<IIntArray>(CLSID_IntArray);
    // The file keeps 16 bits of each value, so 0x12345 is expected back as 0x2345. extra does not
    // appear in the expected bytes at all. The second family has no value array, and its null
    // pointer has to be written as a count of 0.
    EXPECT_EQ(values->Add(0x12345), S_OK);
    EXPECT_EQ(values->Add(9), S_OK);
    TFamilyParams f{};
    f.id = 77;
    setText(f.name, u"fam");
    f.values = values.detach();
    f.extra = 0xAAAA;
    EXPECT_EQ(a->Add(&f), S_OK);
    TFamilyParams empty{};
    empty.id = 78;
    EXPECT_EQ(a->Add(&empty), S_OK);
    return a;
  }
  qx::ComPtr<ITagArray> tagList(std::initializer_list<USHORT> numbers) {
    auto a = make<ITagArray>(CLSID_CTagArray_Impl);
    for (USHORT n : numbers) EXPECT_EQ(a->Add(&n), S_OK);
    return a;
  }
  // Records at kT0 + i * kStep; value of tag slot j: 1000 * (i + 1) + j, flag (i + j) % 2.
  qx::ComPtr<ITndFileDataRecordArray> records(uint32_t n, uint32_t slots = 2, uint32_t first = 0) {
    auto a = make<ITndFileDataRecordArray>(CLSID_CTndFileDataRecordArray_Impl);
    // first shifts both the times and the values, so records(1) followed by records(1, 2, 1)
    // describes the same two records as records(2). For i = 1 and j = 1 the value is 2001 and the
    // flag 0.
    for (uint32_t i = first; i < first + n; ++i) {
      auto v = make<ITndFileWordParamArray>(CLSID_CTndFileWordParamArray_Impl);
      for (uint32_t j = 0; j < slots; ++j) {
        TWordParam w{uint16_t(1000 * (i + 1) + j), uint8_t((i + j) % 2), 0x5A};
        EXPECT_EQ(v->Add(&w), S_OK);
      }
      TTndFileDataRecord r{fileTime(Sample::kT0 + i * Sample::kStep), v.detach()};
      EXPECT_EQ(a->Add(&r), S_OK);
    }
    return a;
  }
  // Has to follow the same formulas as records(). A record takes 8 bytes for the time and 4 for
  // each slot, so 16 with two tags.
  Bytes recordBytes(uint32_t n, uint32_t slots = 2, uint32_t first = 0) {
    Build b;
    for (uint32_t i = first; i < first + n; ++i) {
      const uint64_t t = Sample::kT0 + i * Sample::kStep;
      b.u32(uint32_t(t)).u32(uint32_t(t >> 32));
      for (uint32_t j = 0; j < slots; ++j) b.u16(uint16_t(1000 * (i + 1) + j)).u8(uint8_t((i + j) % 2)).u8(0x5A);
    }
    return b.b;
  }

  // Writes sections 0..6 of the sample into fd.
  void writeSample(CTndFileWriter& w, int fd, uint32_t count = 2) {
    // The writer is left open, so the caller has to call Close. With a count of 0 section 6 is not
    // written at all, and the header is then expected to hold 0 as the record offset.
    ASSERT_EQ(w.Open(fd), S_OK);
    ASSERT_EQ(w.Write(0, &IID_ITndFileCommonInfo, common(count).get()), S_OK);
    ASSERT_EQ(w.Write(1, &IID_ITndFileMachineInfo, machine().get()), S_OK);
    ASSERT_EQ(w.Write(2, &IID_ITndFileTagMInfoArray, tags().get()), S_OK);
    ASSERT_EQ(w.Write(3, &IID_ITndFileBandTagMInfoArray, bands().get()), S_OK);
    ASSERT_EQ(w.Write(4, &IID_ITndFileFamilyParamsArray, family().get()), S_OK);
    ASSERT_EQ(w.Write(5, &IID_ITagArray, tagList({7, 3}).get()), S_OK);
    if (count) { ASSERT_EQ(w.Write(6, &IID_ITndFileDataRecordArray, records(count).get()), S_OK); }
  }

  // The sample file built by hand.
  Bytes expectedSample(uint32_t count = 2) {
    // The sections are collected first because the header needs their offsets. Each offset is 36
    // plus the body size just before its section: 28 bytes of common data and 35 of machine data
    // put the tags at 99. The bands then follow at 152, the families at 232, the tag list at 261
    // and the records at 269.
    Build body;  // from offset 36
    body.u32(uint32_t(Sample::kT0)).u32(uint32_t(Sample::kT0 >> 32));
    body.u32(uint32_t(Sample::kT0 + Sample::kStep)).u32(uint32_t((Sample::kT0 + Sample::kStep) >> 32));
    body.u32(count).u32(11).u32(12);
    // The last literal is split in two because a hex escape takes every hex digit after it: \x92
    // followed directly by 1 would be read as one number.
    body.u32(1).str("Co").u32(2).str("").u32(3).str("").u32(4).str("T-1").u32(5).str("\xD0\xA2\xD0\x92" "1");
    const uint32_t tagOffset = uint32_t(36 + body.size());
    body.u32(1).raw(tagBytes(7, "speed"));
    const uint32_t bandOffset = uint32_t(36 + body.size());
    body.u32(1).raw(tagBytes(20200, "ph")).u32(3).f32(0.5f).u8(1).u16(9).str("0.5xN1").u32(10).f32(1.25f).f32(2.5f);
    const uint32_t familyOffset = uint32_t(36 + body.size());
    body.u32(2).u32(77).str("fam").u32(2).u16(0x2345).u16(9).u32(78).str("").u32(0);
    const uint32_t listOffset = uint32_t(36 + body.size());
    body.u32(2).u16(7).u16(3);
    const uint32_t recordOffset = count ? uint32_t(36 + body.size()) : 0;
    body.raw(recordBytes(count));
    Build file;
    // The header adds up to the 36 bytes assumed above: 8 bytes of signature, two numbers of 4
    // bytes and five offsets of 4 bytes.
    file.raw({0x46, 0x54, 0x52, 0x45, 0x4E, 0x44, 0x1A, 0x00}).u32(2).u32(65001);
    file.u32(tagOffset).u32(bandOffset).u32(familyOffset).u32(listOffset).u32(recordOffset);
    file.raw(body.b);
    return sealed(file.b);
  }
};

TEST_F(Engines, WriterWritesEverySectionByteForByte) {
  const int fd = openFile("sample");
  CTndFileWriter w;
  writeSample(w, fd);
  EXPECT_EQ(w.Close(), S_OK);
  EXPECT_EQ(w.stage(), -1);
  EXPECT_EQ(firstDifference(contentOf(fd), expectedSample()), size_t(-1));
  EXPECT_EQ(contentOf(fd), expectedSample());
}

// The result tells the reason for a refusal: E_ABORT for a section that is not due, E_INVALIDARG
// for a wrong interface or a null object. None of the refusals moves the stage, so section 0 can
// still be written after them, and the stage is then 1.
TEST_F(Engines, WriterKeepsSectionOrderAndRefusesWrongInterfaces) {
  const int fd = openFile("order");
  CTndFileWriter w;
  EXPECT_EQ(w.Write(0, &IID_ITndFileCommonInfo, common(0).get()), E_ABORT);  // before Open
  ASSERT_EQ(w.Open(fd), S_OK);
  EXPECT_EQ(w.Write(2, &IID_ITndFileTagMInfoArray, tags().get()), E_ABORT);
  EXPECT_EQ(w.Write(0, &IID_ITndFileMachineInfo, common(0).get()), E_INVALIDARG);
  EXPECT_EQ(w.Write(0, &IID_ITndFileCommonInfo, nullptr), E_INVALIDARG);
  EXPECT_EQ(w.Write(7, &IID_ITndFileCommonInfo, common(0).get()), E_ABORT);
  EXPECT_EQ(w.Write(0, &IID_ITndFileCommonInfo, common(0).get()), S_OK);
  EXPECT_EQ(w.Write(0, &IID_ITndFileCommonInfo, common(0).get()), E_ABORT);  // once only
  EXPECT_EQ(w.stage(), 1);
}

// Each refused write is compared with a copy of the file taken just before it, and the correct
// write of the same section then has to succeed. The final comparison with the hand-built sample
// shows that the failures left no trace in the offsets or the CRC either.
TEST_F(Engines, FailedStepsLeaveTheFileAsItWas) {
  const int fd = openFile("rollback");
  CTndFileWriter w;
  ASSERT_EQ(w.Open(fd), S_OK);
  ASSERT_EQ(w.Write(0, &IID_ITndFileCommonInfo, common(2).get()), S_OK);
  ASSERT_EQ(w.Write(1, &IID_ITndFileMachineInfo, machine().get()), S_OK);
  ASSERT_EQ(w.Write(2, &IID_ITndFileTagMInfoArray, tags().get()), S_OK);
  const Bytes before = contentOf(fd);
  EXPECT_EQ(w.Write(3, &IID_ITndFileBandTagMInfoArray, bands(1).get()), E_ABORT);  // 1 band, 2 tags
  EXPECT_EQ(contentOf(fd), before);
  ASSERT_EQ(w.Write(3, &IID_ITndFileBandTagMInfoArray, bands().get()), S_OK);
  ASSERT_EQ(w.Write(4, &IID_ITndFileFamilyParamsArray, family().get()), S_OK);
  const Bytes beforeList = contentOf(fd);
  EXPECT_EQ(w.Write(5, &IID_ITagArray, tagList({7, 3, 7}).get()), E_INVALIDARG);  // a number twice
  EXPECT_EQ(contentOf(fd), beforeList);
  ASSERT_EQ(w.Write(5, &IID_ITagArray, tagList({7, 3}).get()), S_OK);
  const Bytes beforeRecords = contentOf(fd);
  EXPECT_EQ(w.Write(6, &IID_ITndFileDataRecordArray, records(1, 3).get()), E_INVALIDARG);  // 3 values, 2 tags
  // AddEmpty creates a record without a value array. This is answered with E_ABORT, unlike an
  // array of the wrong length, which gives E_INVALIDARG.
  auto noValues = make<ITndFileDataRecordArray>(CLSID_CTndFileDataRecordArray_Impl);
  ASSERT_EQ(noValues->AddEmpty(1), S_OK);
  EXPECT_EQ(w.Write(6, &IID_ITndFileDataRecordArray, noValues.get()), E_ABORT);
  EXPECT_EQ(contentOf(fd), beforeRecords);
  // Section 6 twice: both sets appended, the header keeps the first offset.
  ASSERT_EQ(w.Write(6, &IID_ITndFileDataRecordArray, records(1).get()), S_OK);
  ASSERT_EQ(w.Write(6, &IID_ITndFileDataRecordArray, records(1, 2, 1).get()), S_OK);
  ASSERT_EQ(w.Close(), S_OK);
  EXPECT_EQ(firstDifference(contentOf(fd), expectedSample()), size_t(-1));
  EXPECT_EQ(contentOf(fd), expectedSample());
}

TEST_F(Engines, StringsUpTo253BytesAreKept) {
  const int fd = openFile("strings");
  CTndFileWriter w;
  ASSERT_EQ(w.Open(fd), S_OK);
  ASSERT_EQ(w.Write(0, &IID_ITndFileCommonInfo, common(0).get()), S_OK);
  auto m = machine();
  const std::u16string long200(200, u'x');
  const std::u16string long254(254, u'y');
  // The limit is tested from both sides on one writer: 254 characters have to fail, and the same
  // section has to be accepted afterwards with 200.
  setText(m->GetRecord()->m_wszShop.text, long254);
  EXPECT_TRUE(FAILED(w.Write(1, &IID_ITndFileMachineInfo, m.get())));
  setText(m->GetRecord()->m_wszShop.text, long200);
  ASSERT_EQ(w.Write(1, &IID_ITndFileMachineInfo, m.get()), S_OK);
  ASSERT_EQ(w.Write(2, &IID_ITndFileTagMInfoArray, tags().get()), S_OK);
  ASSERT_EQ(w.Write(3, &IID_ITndFileBandTagMInfoArray, bands().get()), S_OK);
  ASSERT_EQ(w.Write(4, &IID_ITndFileFamilyParamsArray, family().get()), S_OK);
  ASSERT_EQ(w.Write(5, &IID_ITagArray, tagList({7}).get()), S_OK);
  ASSERT_EQ(w.Close(), S_OK);
  const Bytes file = contentOf(fd);
  // The sum leads to offset 80: the machine section starts at 64 (36 of header and 28 of common
  // data), then come the company's number and "Co" with 4 + 3, the plant's number and empty text
  // with 4 + 1, and the shop's number with 4.
  EXPECT_EQ(file[64 + 4 + 3 + 4 + 1 + 4], 200);  // the shop's length byte
  CTndFileReader r;
  ASSERT_EQ(r.Open(fd), S_OK);
  qx::ComPtr<IUnknown> out;
  ASSERT_EQ(r.Read(1, nullptr, nullptr, out.put()), S_OK);
  qx::ComPtr<ITndFileMachineInfo> back;
  ASSERT_EQ(out->QueryInterface(IID_ITndFileMachineInfo, back.put_void()), S_OK);
  EXPECT_EQ(std::u16string(back->GetRecord()->m_wszShop.text), long200);
  // The machine's text lies behind the long one in the file. It comes back right only if the
  // reader took the length byte 200 as unsigned and moved on by exactly that much.
  EXPECT_EQ(std::u16string(back->GetRecord()->m_wszMachine.text), u"\u0422\u04121");
}

}  // namespace
}  // namespace tndfile::test
