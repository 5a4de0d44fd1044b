// The reader: its checks at open in their order, damaged and crafted files, version 1 files, and
// the data of interval requests.
#include <zlib.h>

#include <cstring>

#include "fixture.h"
#include "tndfile.h"

namespace tndfile::test {
namespace {

// The CRC runs over the bytes from 36 to end first and then goes on over the 36 header bytes,
// passing the first result in as the start value. The order matters, since a CRC depends on the
// sequence of its bytes. For a 100-byte file sealed at 96, that is 60 bytes and then 36. The
// caller must pass an end of at least 36, or the length wraps around.
uint32_t crcOf(const Bytes& file, size_t end) {
  uLong c = crc32(0, file.data() + 36, uInt(end - 36));
  return uint32_t(crc32(c, file.data(), 36));
}
// Writes a valid CRC over a file's bytes (its last 4 bytes replaced).
Bytes resealed(Bytes file) {
  const uint32_t c = crcOf(file, file.size() - 4);
  // The last 4 bytes are overwritten, not appended, so a file built by hand needs 4 spare bytes at
  // its end. The argument is a copy, and the caller's bytes stay as they were.
  std::memcpy(file.data() + file.size() - 4, &c, 4);
  return file;
}
// Copying bytes allows offsets that are not aligned to 4, which the tag list may have. Neither
// helper checks bounds, so at + 4 must lie within the file.
void put32(Bytes& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); }
uint32_t get32(const Bytes& f, size_t at) {
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}

// written runs the real writer over the sample sections and returns the finished file's bytes,
// which the tests then damage or open as they are. openBytes stores given bytes in a new test file
// and opens the reader on it.
class Reader : public TndFile {
 protected:
  // The sample sections written by the engine.
  Bytes written(uint32_t count) {
    const int fd = openFile("w" + std::to_string(count));
    CTndFileWriter w;
    EXPECT_EQ(w.Open(fd), S_OK);
    for (const Section& sec : sampleSections(count))
      EXPECT_EQ(w.Write(sec.number, &sec.iid, sec.object.get()), S_OK) << sec.number;
    EXPECT_EQ(w.Close(), S_OK);
    return contentOf(fd);
  }
  HRESULT openBytes(const Bytes& b, CTndFileReader& r) { return r.Open(openFile("r", b)); }

};

TEST_F(Reader, OpenChecksInOrder) {
  const Bytes good = written(3);
  CTndFileReader r;
  EXPECT_EQ(r.Open(-1), E_INVALIDARG);
  EXPECT_EQ(openBytes({1, 2, 3}, r), HRESULT_FROM_WIN32(131));  // positioning before the start
  EXPECT_EQ(openBytes(Bytes(40, 0), r), E_ABORT);
  Bytes badMagic = good;
  badMagic[5] = 'X';
  // The CRC is made valid again so that the signature alone is wrong. An unsealed change to these
  // bytes gives E_FAIL instead, as the next test shows.
  EXPECT_EQ(openBytes(resealed(badMagic), r), E_ABORT);
  Bytes badVersion = good;
  // The version stands at offset 8. Other tests here open versions 1 and 2, so 3 is the first
  // number past them.
  put32(badVersion, 8, 3);
  EXPECT_EQ(openBytes(resealed(badVersion), r), E_ABORT);
  // The same reader object went through all the failed opens above, and still has to open a good
  // file. Once it is open, another Open answers S_FALSE.
  ASSERT_EQ(openBytes(good, r), S_OK);
  EXPECT_EQ(openBytes(good, r), S_FALSE);
}

TEST_F(Reader, OneChangedByteFailsTheCrc) {
  const Bytes good = written(3);
  // The offsets cover both ends of the 36-byte header, the first byte after it, places in the
  // body, the last byte the CRC covers (size - 5) and the stored CRC itself (size - 1).
  for (size_t at : {size_t(0), size_t(8), size_t(35), size_t(36), size_t(64), size_t(200), good.size() - 5,
                    good.size() - 1}) {
    Bytes bad = good;
    bad[at] ^= 0x01;
    CTndFileReader r;
    EXPECT_EQ(openBytes(bad, r), E_FAIL) << at;
  }
}

TEST_F(Reader, CraftedFilesWithAValidCrcFail) {
  const Bytes good = written(3);
  const uint32_t listAt = get32(good, 28);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. The second argument
    // is the tag list's offset, which some changes do not need.
    void (*change)(Bytes&, uint32_t);
  };
  // The header word at 28 locates the tag list and the one at 32 the records. The section behind
  // the header has its record count at byte 16, hence 36 + 16. The tag list is a 4-byte count
  // followed by 2-byte numbers, so copying at + 4 over at + 6 makes the second tag equal to the
  // first.
  const Case cases[] = {
      {"tag list past the end", [](Bytes& f, uint32_t) { put32(f, 28, uint32_t(f.size() + 100)); }},
      {"tag list offset 0", [](Bytes& f, uint32_t) { put32(f, 28, 0); }},
      {"tag count 2^31", [](Bytes& f, uint32_t at) { put32(f, at, 0x80000000u); }},
      {"repeated tag", [](Bytes& f, uint32_t at) { std::memcpy(f.data() + at + 6, f.data() + at + 4, 2); }},
      {"more records than present", [](Bytes& f, uint32_t) { put32(f, 36 + 16, 4); }},
      {"record count 2^31", [](Bytes& f, uint32_t) { put32(f, 36 + 16, 0x80000000u); }},
      {"record offset 0", [](Bytes& f, uint32_t) { put32(f, 32, 0); }},
  };
  for (const Case& c : cases) {
    // Each case starts again from the good file, so that one change is tested at a time.
    Bytes bad = good;
    c.change(bad, listAt);
    CTndFileReader r;
    // A CRC mismatch gives E_FAIL as well. Without a new CRC these cases would pass even if the
    // reader never looked at the changed field.
    EXPECT_EQ(openBytes(resealed(bad), r), E_FAIL) << c.what;
  }
  // Sections that open but do not read: offset 0, a count of 2^31, a length byte of 254.
  const uint32_t tagAt = get32(good, 16);
  Bytes zeroOffset = good;
  put32(zeroOffset, 16, 0);
  Bytes hugeCount = good;
  put32(hugeCount, tagAt, 0x80000000u);
  Bytes longString = good;
  // The section begins with a 4-byte count and the 2-byte tag number, so this is the length byte
  // of the first tag's name.
  longString[tagAt + 4 + 2] = 254;
  for (const Bytes* b : {&zeroOffset, &hugeCount, &longString}) {
    CTndFileReader r;
    // Open has to succeed here: the damage lies in the tag descriptions, which are first decoded
    // when section 2 is read.
    ASSERT_EQ(openBytes(resealed(*b), r), S_OK);
    qx::ComPtr<IUnknown> out;
    EXPECT_EQ(r.Read(2, nullptr, nullptr, out.put()), E_FAIL);
    EXPECT_FALSE(out);
  }
}

TEST_F(Reader, SectionsReadBack) {
  CTndFileReader r;
  ASSERT_EQ(openBytes(written(3), r), S_OK);
  qx::ComPtr<IUnknown> out;
  ASSERT_EQ(r.Read(2, nullptr, nullptr, out.put()), S_OK);
  qx::ComPtr<ITagArrayTest> test;
  ASSERT_EQ(out->QueryInterface(IID_ITagArrayTest, test.put_void()), S_OK);
  // The sample sections hold two tag records whatever record count was asked for from the writer;
  // the 3 passed to written shows up in recordCount below.
  EXPECT_TRUE(test->CheckTestData(2, nullptr));
  ASSERT_EQ(r.Read(3, nullptr, nullptr, out.put()), S_OK);
  ASSERT_EQ(out->QueryInterface(IID_ITagArrayTest, test.put_void()), S_OK);
  EXPECT_TRUE(test->CheckTestData(2, nullptr));
  ASSERT_EQ(r.Read(0, nullptr, nullptr, out.put()), S_OK);
  qx::ComPtr<ITndFileCommonInfo> common;
  ASSERT_EQ(out->QueryInterface(IID_ITndFileCommonInfo, common.put_void()), S_OK);
  EXPECT_EQ(common->GetRecord()->recordCount, 3u);
  // Section numbers used in these tests end at 5, the data request, and 6 is refused with a code
  // other than the E_FAIL of damaged content.
  EXPECT_EQ(r.Read(6, nullptr, nullptr, out.put()), E_ABORT);
}

TEST_F(Reader, VersionOneTagDescriptionsEndEarly) {
  // One tag description in version 1 form: the last two fields absent.
  Bytes f(36 + 28, 0);
  // Seven characters and the terminating zero make the 8 signature bytes, which is why 8 are
  // copied.
  std::memcpy(f.data(), "FTREND\x1A", 8);
  put32(f, 8, 1);
  put32(f, 12, 65001);
  // Each entry is a 4-byte identifier and a length byte of 0, so the five empty entries take 25
  // bytes.
  for (int i = 0; i < 5; ++i) f.insert(f.end(), {0, 0, 0, 0, 0});  // machine entries
  // Offsets go into the header as soon as the position is known. Here it is 36 + 28 + 25 = 89.
  put32(f, 16, uint32_t(f.size()));
  // The bytes are the count 1, tag 9 and the one-letter name, then 28 bytes of fields ending with
  // 3 and 4. The version 2 form in inCodePage continues with 5 more bytes.
  const uint8_t tag[] = {1, 0, 0, 0, 9, 0, 1, 'N', 2, 0, 0, 0, 0, 0, 0, 202, 0, 0, 0, 0,
                         1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0};
  f.insert(f.end(), tag, tag + sizeof tag);
  put32(f, 28, uint32_t(f.size()));
  f.insert(f.end(), {1, 0, 0, 0, 9, 0});  // tag list: 9
  // These four bytes are room for the CRC; without them resealed would overwrite the end of the
  // tag list.
  f.insert(f.end(), 4, 0);
  CTndFileReader r;
  ASSERT_EQ(openBytes(resealed(f), r), S_OK);
  qx::ComPtr<IUnknown> out;
  ASSERT_EQ(r.Read(2, nullptr, nullptr, out.put()), S_OK);
  qx::ComPtr<ITndFileTagMInfoArray> tags;
  ASSERT_EQ(out->QueryInterface(IID_ITndFileTagMInfoArray, tags.put_void()), S_OK);
  ASSERT_EQ(tags->GetCount(), 1u);
  const TTndFileTagMInfo& t = tags->GetData()[0];
  EXPECT_EQ(t.tag, 9);
  EXPECT_EQ(t.further2, 4);
  // A field the old version lacks is reported as -1 and the missing text as empty, so a caller can
  // tell an absent number from a stored 0.
  EXPECT_EQ(t.further3, -1);
  EXPECT_EQ(t.furtherText[0], 0);
  char16_t name[2];
  std::memcpy(name, t.m_wszTagName, sizeof name);
  EXPECT_EQ(name[0], u'N');
}

// A version 2 file in a code page: machine entries 1..5 named `names`, one tag (9) named `tag`.
Bytes inCodePage(uint32_t codePage, const std::vector<std::string>& names, const std::string& tag) {
  Bytes f(36 + 28, 0);
  std::memcpy(f.data(), "FTREND\x1A", 8);
  put32(f, 8, 2);
  put32(f, 12, codePage);
  for (uint8_t i = 0; i < 5; ++i) {
    // The length byte counts bytes in the file's code page, before conversion, and so limits a
    // name to 255 of them. The loop needs five names.
    f.insert(f.end(), {uint8_t(i + 1), 0, 0, 0, uint8_t(names[i].size())});
    f.insert(f.end(), names[i].begin(), names[i].end());
  }
  put32(f, 16, uint32_t(f.size()));
  f.insert(f.end(), {1, 0, 0, 0, 9, 0, uint8_t(tag.size())});
  f.insert(f.end(), tag.begin(), tag.end());
  const uint8_t rest[] = {2, 0, 0, 0, 0, 0, 0, 202, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 3, 0, 4, 0, 5, 0, 0, 0, 0};
  f.insert(f.end(), rest, rest + sizeof rest);
  put32(f, 28, uint32_t(f.size()));
  f.insert(f.end(), {1, 0, 0, 0, 9, 0});  // tag list: 9
  f.insert(f.end(), 4, 0);
  return resealed(f);
}

TEST_F(Reader, CodePage1251NamesReadBack) {
  // Завод, Цех 3, Линия, ГПА-16, Насос (1251)
  const std::vector<std::string> names = {"\xC7\xE0\xE2\xEE\xE4", "\xD6\xE5\xF5 3", "\xCB\xE8\xED\xE8\xFF",
                                          "\xC3\xCF\xC0-16", "\xCD\xE0\xF1\xEE\xF1"};
  CTndFileReader r;
  // In this code page the last letter, 0xB8, lies outside the range C0 to FF that holds the other
  // letters, so a conversion by a fixed distance would get it wrong.
  ASSERT_EQ(openBytes(inCodePage(1251, names, "\xC2\xE8\xE1\xF0\xE0\xF6\xE8\xFF \xB8"), r), S_OK);
  qx::ComPtr<IUnknown> out;
  ASSERT_EQ(r.Read(1, nullptr, nullptr, out.put()), S_OK);
  qx::ComPtr<ITndFileMachineInfo> machine;
  ASSERT_EQ(out->QueryInterface(IID_ITndFileMachineInfo, machine.put_void()), S_OK);
  const TTndFileMachineInfo& m = *machine->GetRecord();
  const std::u16string expected[] = {u"Завод", u"Цех 3", u"Линия", u"ГПА-16", u"Насос"};
  // The fields are listed in the order of the file's entries, so index i must give both the i-th
  // name and the identifier i + 1.
  const TTndFileMachineEntry* entries[] = {&m.m_wszCompany, &m.m_wszPlant, &m.m_wszShop, &m.m_wszMachineModel,
                                           &m.m_wszMachine};
  for (int i = 0; i < 5; ++i) {
    char16_t text[256];
    std::memcpy(text, entries[i]->text, sizeof text);
    EXPECT_EQ(std::u16string(text), expected[i]) << i;
    EXPECT_EQ(entries[i]->id, DWORD(i + 1));
  }
  ASSERT_EQ(r.Read(2, nullptr, nullptr, out.put()), S_OK);
  qx::ComPtr<ITndFileTagMInfoArray> tags;
  ASSERT_EQ(out->QueryInterface(IID_ITndFileTagMInfoArray, tags.put_void()), S_OK);
  ASSERT_EQ(tags->GetCount(), 1u);
  char16_t name[256];
  std::memcpy(name, tags->GetData()[0].m_wszTagName, sizeof name);
  EXPECT_EQ(std::u16string(name), u"Вибрация ё");
}

TEST_F(Reader, OtherCodePagesFailWithTheConvertersError) {
  // Byte 0xE9 is a valid letter in both 1252 and 1253. The refusal below therefore comes from the
  // code page itself and not from the text.
  const std::vector<std::string> names = {"A", "B", "C", "D", "\xE9t\xE9"};
  CTndFileReader west;
  ASSERT_EQ(openBytes(inCodePage(1252, names, "N"), west), S_OK);
  qx::ComPtr<IUnknown> out;
  ASSERT_EQ(west.Read(1, nullptr, nullptr, out.put()), S_OK);
  qx::ComPtr<ITndFileMachineInfo> machine;
  ASSERT_EQ(out->QueryInterface(IID_ITndFileMachineInfo, machine.put_void()), S_OK);
  char16_t text[256];
  std::memcpy(text, machine->GetRecord()->m_wszMachine.text, sizeof text);
  EXPECT_EQ(std::u16string(text), u"été");

  CTndFileReader greek;
  // Opening does not convert any names, so an unsupported code page shows itself at the first
  // section that has text.
  ASSERT_EQ(openBytes(inCodePage(1253, names, "N"), greek), S_OK);
  EXPECT_EQ(greek.Read(1, nullptr, nullptr, out.put()), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(out.get(), nullptr);
  // The tag's name is the plain letter N, yet this section fails too: ASCII content does not
  // exempt it from the conversion.
  EXPECT_EQ(greek.Read(2, nullptr, nullptr, out.put()), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
}

// One request and its expected answer: arrays lists the tags returned, each once, and records the
// indexes of the records inside the interval. Both stay empty when hr is a failure.
struct Kind5Case {
  const char* what;
  std::vector<USHORT> tags;
  uint64_t from, to;
  HRESULT hr;
  std::vector<USHORT> arrays;  // ascending
  std::vector<uint32_t> records;
};

TEST_F(Reader, IntervalRequests) {
  CTndFileReader r;
  ASSERT_EQ(openBytes(written(5), r), S_OK);
  // Record i is stamped kT0 + i * kStep + 1234567, so these bounds are the exact times of records
  // 1 and 3, and both must be included.
  const uint64_t at1 = kT0 + kStep + 1234567;
  const uint64_t at3 = kT0 + 3 * kStep + 1234567;
  // An interval between two records is a success with empty arrays. An unknown tag fails the whole
  // request, even beside the known tag 7, and a request without tags fails too.
  const Kind5Case cases[] = {
      {"inclusive bounds", {7, 205}, at1, at3, S_OK, {7, 205}, {1, 2, 3}},
      {"empty interval", {300}, at1 + 1, at1 + 2, S_OK, {300}, {}},
      {"repeated tag", {300, 300}, 0, UINT64_MAX / 2, S_OK, {300}, {0, 1, 2, 3, 4}},
      {"unknown tag", {7, 8}, 0, UINT64_MAX / 2, E_ABORT, {}, {}},
      {"empty list", {}, 0, UINT64_MAX / 2, E_ABORT, {}, {}},
  };
  // A tag's slot is its place in the written file, which is not in ascending order of number. The
  // sample values depend on the slot, so mixing up two columns would be noticed.
  const std::map<USHORT, uint32_t> slot{{205, 0}, {300, 1}, {7, 2}};
  for (const Kind5Case& c : cases) {
    auto q = make<ITndRequestAbsInterval>(CLSID_CTndRequestAbsInterval_Impl);
    auto a = make<ITagArray>(CLSID_CTagArray_Impl);
    for (USHORT t : c.tags) ASSERT_EQ(a->Add(&t), S_OK);
    ASSERT_EQ(q->SetTags(a.get()), S_OK);
    // UINT64_MAX / 2 equals the largest INT64, so the cast keeps the upper bound positive.
    ASSERT_EQ(q->SetInterval(INT64(c.from), INT64(c.to)), S_OK);
    qx::ComPtr<IUnknown> out;
    ASSERT_EQ(r.Read(5, &IID_ITndRequestAbsInterval, q.get(), out.put()), c.hr) << c.what;
    if (FAILED(c.hr)) {
      EXPECT_FALSE(out) << c.what;
      continue;
    }
    qx::ComPtr<ITndData> data;
    ASSERT_EQ(out->QueryInterface(IID_ITndData, data.put_void()), S_OK);
    qx::ComPtr<ITndTimeArray> times;
    ASSERT_EQ(data->GetTimeArray(times.put()), S_OK);
    ASSERT_EQ(times->GetCount(), c.records.size()) << c.what;
    for (size_t k = 0; k < c.records.size(); ++k) {
      const uint32_t i = c.records[k];
      // The first byte is the year: 2021 + 48 = 2069, less 2048, is 21. The record's index is
      // expected in the sixth byte.
      const TTndTime want{{21, 1, 1, 0, 0, uint8_t(i), 12, 0}};  // (2021 + 48) % 256, 123 ms
      EXPECT_EQ(std::memcmp(&times->GetData()[k], &want, 8), 0) << c.what << " " << k;
    }
    qx::ComPtr<ITagArray> numbers;
    ASSERT_EQ(data->GetTags(numbers.put()), S_OK);
    ASSERT_EQ(numbers->GetCount(), c.arrays.size());
    for (size_t j = 0; j < c.arrays.size(); ++j) {
      const USHORT tag = c.arrays[j];
      EXPECT_EQ(numbers->GetData()[j], tag);
      qx::ComPtr<ITagArrayBase> arr;
      ASSERT_EQ(data->GetArray(tag, arr.put()), S_OK);
      qx::ComPtr<IData3_Array> samples;
      ASSERT_EQ(arr->QueryInterface(IID_IData3_Array, samples.put_void()), S_OK);
      ASSERT_EQ(samples->GetCount(), c.records.size());
      for (size_t k = 0; k < c.records.size(); ++k) {
        const uint32_t i = c.records[k];
        // For record 3 of tag 7, in slot 2, the value is 100 * 3 + 2 = 302 and the flag is (3 + 2)
        // % 2 = 1.
        EXPECT_EQ(samples->first()[k].fData, 100 * i + slot.at(tag));
        EXPECT_EQ(samples->first()[k].fOK, (i + slot.at(tag)) % 2);  // the file's flag kept
      }
    }
  }
  qx::ComPtr<IUnknown> out;
  // The request object is a good one, but is announced under the wrong interface. The next line
  // has the right identifier and no object, and gets a different error.
  EXPECT_EQ(r.Read(5, &IID_ITagArray, request({7}, 0, 1).get(), out.put()), E_ABORT);
  EXPECT_EQ(r.Read(5, &IID_ITndRequestAbsInterval, nullptr, out.put()), E_INVALIDARG);
}

TEST_F(Reader, AFileWithoutRecordsGivesAnEmptyDataSet) {
  CTndFileReader r;
  ASSERT_EQ(openBytes(written(0), r), S_OK);
  qx::ComPtr<IUnknown> out;
  // Tag 7 is known to the file even without records, so the request succeeds and the tag still has
  // its array, with no samples in it.
  ASSERT_EQ(r.Read(5, &IID_ITndRequestAbsInterval, request({7}, 0, UINT64_MAX / 2).get(), out.put()), S_OK);
  qx::ComPtr<ITndData> data;
  ASSERT_EQ(out->QueryInterface(IID_ITndData, data.put_void()), S_OK);
  qx::ComPtr<ITagArrayBase> arr;
  ASSERT_EQ(data->GetArray(7, arr.put()), S_OK);
  EXPECT_EQ(arr->GetCount(), 0u);
}

TEST_F(Reader, CancelStopsADataRequest) {
  CTndFileReader r;
  ASSERT_EQ(openBytes(written(2), r), S_OK);
  // The flag is set before the request starts, so the outcome does not depend on timing. The
  // reader is given its address, so it must live until the last read.
  std::atomic<bool> cancel{true};
  r.setCancel(&cancel);
  qx::ComPtr<IUnknown> out;
  // Unknown tags give E_ABORT as well. Tag 7 and this interval are valid, which leaves the flag as
  // the cause.
  EXPECT_EQ(r.Read(5, &IID_ITndRequestAbsInterval, request({7}, 0, UINT64_MAX / 2).get(), out.put()), E_ABORT);
  EXPECT_FALSE(out);
}

}  // namespace
}  // namespace tndfile::test
