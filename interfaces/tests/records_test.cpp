/*
 * Pins the stored bytes of the container's records, the shape of the blocks its helpers allocate,
 * and the method numbers of its interfaces. For the stored forms a ByteWriter appends a record to
 * a byte vector, which is compared with bytes put together by hand; several are then read back
 * with a ByteReader, and some are also tried one byte short. The allocating helpers are checked by
 * filling a structure from rows or text and looking at its counts and pointers. A plain structure
 * has to be released with its matching free function before it is filled again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qxcont/qxcont.h"
#include "slots.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each of the sixteen bytes has a different value, so a swapped field or a wrong byte order cannot
// go unnoticed.
constexpr GUID kGuid = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
// The first three fields are stored low byte first, 0x01020304 as 04 03 02 01, while the last
// eight bytes keep their order.
const Bytes kGuidBytes = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07,
                          0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Gives the low byte first whatever the host's byte order, as each cast keeps the lowest eight
// bits of the shifted value: 0x11223344 becomes 44 33 22 11.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Writes two records back to back, 16 bytes of GUID and 4 of offset each, so 40 bytes in all. The
// invalid id is stored as twenty 0xFF bytes and needs no special mark.
TEST(ObjidRecord, StoredFormIsGuidThenOffset) {
  Bytes out;
  qx::ByteWriter w(out);
  qx::writeObjid(w, OBJID{kGuid, 0x11223344});
  qx::writeObjid(w, INVALID_OBJID);
  EXPECT_EQ(out, cat({kGuidBytes, le32(0x11223344), Bytes(20, 0xFF)}));
  EXPECT_EQ(out.size(), 2 * qx::kObjidSize);

  qx::ByteReader r(out.data(), out.size());
  OBJID a{}, b{};
  ASSERT_TRUE(qx::readObjid(r, a));
  ASSERT_TRUE(qx::readObjid(r, b));
  EXPECT_EQ(a, (OBJID{kGuid, 0x11223344}));
  EXPECT_EQ(b, INVALID_OBJID);
  EXPECT_TRUE(r.atEnd());
}

// 19 bytes are enough for the GUID but one too few for the offset. A reader that stored the GUID
// before finding the offset cut would overwrite the target, which has to keep its old value.
TEST(ObjidRecord, ShortInputIsRefusedAndLeavesTheTargetAlone) {
  Bytes in(19, 0xAB);
  qx::ByteReader r(in.data(), in.size());
  OBJID id{kGuid, 7};
  EXPECT_FALSE(qx::readObjid(r, id));
  EXPECT_EQ(id, (OBJID{kGuid, 7}));
}

// An id is invalid as soon as either part is: offset 0xFFFFFFFF with a good GUID, or INVALID_GUID
// with offset 0. GUID_NULL is a different value and counts as valid.
TEST(ObjidRecord, Validity) {
  struct Case {
    OBJID id;
    bool valid;
  } cases[] = {
      {{kGuid, 0}, true},
      {{GUID_NULL, 0}, true},
      {{kGuid, 0xFFFFFFFF}, false},
      {{INVALID_GUID, 0}, false},
      {INVALID_OBJID, false},
  };
  for (const Case& c : cases) EXPECT_EQ(qx::isValidObjid(c.id), c.valid) << c.id.offset;
  EXPECT_NE((OBJID{kGuid, 1}), (OBJID{kGuid, 2}));
}

TEST(CreateDataRecord, EightyBytesWithThePointerSlotZero) {
  CREATEDATA_tag d{};
  d.pContainer = reinterpret_cast<IObjectContainer*>(0x1234);  // never written
  d.objid = {kGuid, 0x10};
  d.parentId = INVALID_OBJID;
  d.clsid = kGuid;
  d.dwFlags = F_OBJ_CREATED;
  d.dwMode = F_OPEN_NORMAL;
  d.dwTag = 0xA1;
  d.dwTypeTag = 0xA2;
  d.dwState = 0xA3;
  Bytes out;
  qx::ByteWriter w(out);
  qx::writeCreateData(w, d);
  ASSERT_EQ(out.size(), qx::kCreateDataSize);
  // 80 bytes: 4 for the pointer slot, 20 for each of the two object ids, 16 for the class id and 4
  // for each of the five trailing words. The slot stays four bytes wide even where a pointer in
  // memory takes eight.
  EXPECT_EQ(out, cat({le32(0), kGuidBytes, le32(0x10), Bytes(20, 0xFF), kGuidBytes, le32(0x000103A4), le32(2),
                      le32(0xA1), le32(0xA2), le32(0xA3)}));

  CREATEDATA_tag back{};
  qx::ByteReader r(out.data(), out.size());
  ASSERT_TRUE(qx::readCreateData(r, back));
  EXPECT_EQ(back.pContainer, nullptr);
  EXPECT_EQ(back.objid, d.objid);
  EXPECT_EQ(back.parentId, INVALID_OBJID);
  EXPECT_EQ(back.clsid, kGuid);
  EXPECT_EQ(back.dwMode, 2u);
  EXPECT_EQ(back.dwState, 0xA3u);

  qx::ByteReader shortReader(out.data(), out.size() - 1);
  EXPECT_FALSE(qx::readCreateData(shortReader, back));
}

TEST(RollbackDataRecord, KindWordThenObject) {
  Bytes out;
  qx::ByteWriter w(out);
  qx::writeRollbackData(w, ROLLBACKDATA_tag{3, 0, INVALID_OBJID});
  EXPECT_EQ(out, cat({le32(3), le32(0), Bytes(20, 0xFF)}));
  ROLLBACKDATA_tag back{};
  qx::ByteReader r(out.data(), out.size());
  ASSERT_TRUE(qx::readRollbackData(r, back));
  EXPECT_EQ(back.dwKind, 3u);
  EXPECT_EQ(back.objid, INVALID_OBJID);
}

// The heads of the bulk records: counts as they stand, every pointer slot four zero bytes.
TEST(BulkRecordHeads, LayoutsAndSizes) {
  int dummy = 0;
  // A non-null address that serves only as a value: the heads must come out with zero slots
  // although these pointers are set. It must not be read as text.
  auto* fake = reinterpret_cast<LPWSTR>(&dummy);
  {
    // Three counts and nine pointers, so 12 bytes followed by 36 zero bytes.
    OBJINFO_tag d{3, 7, 1, nullptr, nullptr, nullptr, nullptr, fake, fake, nullptr, nullptr, nullptr};
    Bytes out;
    qx::ByteWriter w(out);
    qx::writeObjInfoHead(w, d);
    EXPECT_EQ(out, cat({le32(3), le32(7), le32(1), Bytes(36, 0)}));
    OBJINFO_tag back{};
    qx::ByteReader r(out.data(), out.size());
    ASSERT_TRUE(qx::readObjInfoHead(r, back));
    EXPECT_EQ(back.nNamesLength, 7u);
    EXPECT_EQ(back.pszNames, nullptr);
  }
  {
    Bytes out;
    qx::ByteWriter w(out);
    qx::writeWStringHead(w, WSTRING_tag{4, fake});
    EXPECT_EQ(out, cat({le32(4), le32(0)}));
  }
  {
    Bytes out;
    qx::ByteWriter w(out);
    qx::writeObjRefCollectionDataHead(w, OBJREF_COLLECTION_DATA_tag{2, 5, 6, fake, fake, nullptr, nullptr});
    EXPECT_EQ(out, cat({le32(2), le32(5), le32(6), Bytes(16, 0)}));
    EXPECT_EQ(out.size(), qx::kObjRefCollectionDataSize);
  }
  {
    Bytes out;
    qx::ByteWriter w(out);
    qx::writeEnumClassDataHead(w, ENUMCLASSDATA_tag{1, 2, 3, 4, nullptr, fake, nullptr, nullptr, nullptr});
    EXPECT_EQ(out, cat({le32(1), le32(2), le32(3), le32(4), Bytes(20, 0)}));
    EXPECT_EQ(out.size(), qx::kEnumClassDataSize);
    ENUMCLASSDATA_tag back{};
    qx::ByteReader shortReader(out.data(), out.size() - 1);
    EXPECT_FALSE(qx::readEnumClassDataHead(shortReader, back));
  }
}

// With no objects the id array stays null although it was requested, but the names are still
// allocated as a lone closing zero, so the length is 1 and not 0.
TEST(ObjInfoFill, ZeroObjectsWithNamesHoldOneZero) {
  OBJINFO_tag info{};
  ASSERT_EQ(qx::fillObjInfo({}, F_OBJINFO_OBJID | F_OBJINFO_NAME, &info), S_OK);
  EXPECT_EQ(info.nCount, 0u);
  EXPECT_EQ(info.aObjectId, nullptr);
  EXPECT_EQ(info.nNamesLength, 1u);
  ASSERT_NE(info.pszNames, nullptr);
  EXPECT_EQ(info.pszNames[0], u'\0');
  qx::freeObjInfo(&info);
  EXPECT_EQ(info.pszNames, nullptr);
}

TEST(ObjInfoFill, OnlyRequestedArraysAndMultiStringLayout) {
  std::vector<qx::ObjInfoRow> rows(3);
  rows[0].id = {kGuid, 1};
  rows[0].clsid = kGuid;
  rows[0].name = u"ab";
  rows[0].flags = F_OBJ_CREATED;
  rows[1].name = u"";  // an unknown object: neutral row
  rows[2].id = {kGuid, 3};
  rows[2].name = u"c";
  rows[2].note = u"n";
  rows[2].state = 9;

  qx::ObjInfoHolder idsAndClasses;
  ASSERT_EQ(qx::fillObjInfo(rows, F_OBJINFO_OBJID | F_OBJINFO_CLSID, idsAndClasses.get()), S_OK);
  EXPECT_EQ(idsAndClasses->nCount, 3u);
  ASSERT_NE(idsAndClasses->aObjectId, nullptr);
  // Row 1 was given only an empty name, so this shows the defaults of ObjInfoRow: the invalid
  // object id and, below, the null class id.
  EXPECT_EQ(idsAndClasses->aObjectId[1], INVALID_OBJID);
  EXPECT_EQ(idsAndClasses->aObjectId[2], (OBJID{kGuid, 3}));
  EXPECT_EQ(idsAndClasses->aClassId[1], GUID_NULL);
  EXPECT_EQ(idsAndClasses->aParentId, nullptr);
  EXPECT_EQ(idsAndClasses->aFlags, nullptr);
  EXPECT_EQ(idsAndClasses->pszNames, nullptr);
  EXPECT_EQ(idsAndClasses->nNamesLength, 0u);

  qx::ObjInfoHolder all;
  ASSERT_EQ(qx::fillObjInfo(rows, 0xFFF, all.get()), S_OK);
  const std::u16string names(all->pszNames, all->nNamesLength);
  // Each name ends with a zero and one more closes the list: 3 for "ab", 1 for the empty name, 2
  // for "c" and 1 at the end make 7. The explicit length keeps the zeros inside the literal.
  EXPECT_EQ(names, std::u16string(u"ab\0\0c\0\0", 7));
  EXPECT_EQ(all->nNotesLength, 5u);
  EXPECT_EQ(std::u16string(all->pszNotes, all->nNotesLength), std::u16string(u"\0\0n\0\0", 5));
  EXPECT_EQ(all->aFlags[0], F_OBJ_CREATED);
  EXPECT_EQ(all->aState[2], 9u);
  EXPECT_EQ(all->aParentId[0], INVALID_OBJID);
  // The empty name in the middle must survive so that names stay in step with rows; a reader that
  // stopped at the first double zero would return only "ab".
  EXPECT_EQ(all.names(), (std::vector<std::u16string>{u"ab", u"", u"c"}));
}

TEST(MultiString, SplitStaysInsideTheGivenLength) {
  // No terminator anywhere: the reader must not run past the four characters.
  std::vector<char16_t> raw = {u'a', u'b', u'c', u'd'};
  EXPECT_EQ(qx::splitMultiString(raw.data(), 4), (std::vector<std::u16string>{u"abcd"}));
  // The third argument is the number of texts wanted: two characters yield only "ab", and empty
  // texts make up the three.
  EXPECT_EQ(qx::splitMultiString(raw.data(), 2, 3), (std::vector<std::u16string>{u"ab", u"", u""}));
  EXPECT_TRUE(qx::splitMultiString(nullptr, 10).empty());

  DWORD len = 0;
  std::vector<std::u16string> texts = {u"x", u"yz"};
  LPWSTR p = qx::allocMultiString(texts, &len);
  ASSERT_NE(p, nullptr);
  // "x" with its zero takes 2, "yz" with its zero 3, and the closing zero 1.
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(qx::splitMultiString(p, len), texts);
  // The block belongs to the caller, who releases it with CoTaskMemFree.
  CoTaskMemFree(p);
}

TEST(WStringRecord, CountIncludesTheTerminator) {
  qx::WStringHolder s;
  ASSERT_EQ(qx::allocWString(u"\\\\Plant\\M1", s.get()), S_OK);
  EXPECT_EQ(s->nLength, 11u);
  EXPECT_EQ(s->pszText[10], u'\0');
  EXPECT_EQ(s.text(), u"\\\\Plant\\M1");

  qx::WStringHolder empty;
  ASSERT_EQ(qx::allocWString(u"", empty.get()), S_OK);
  EXPECT_EQ(empty->nLength, 1u);
  EXPECT_EQ(empty.text(), u"");

  // A text without its zero inside nLength is read only up to nLength.
  char16_t raw[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(qx::wstringText(WSTRING_tag{2, raw}), u"ab");
  EXPECT_EQ(qx::wstringText(WSTRING_tag{0, nullptr}), u"");
}

TEST(ObjRefCollectionData, FillAndFree) {
  std::vector<qx::ObjRefRow> rows = {{u"Src", u"", 0x40, {kGuid, 5}}, {u"Dst", u"t", 0, INVALID_OBJID}};
  OBJREF_COLLECTION_DATA_tag d{};
  ASSERT_EQ(qx::fillObjRefCollectionData(rows, true, &d), S_OK);
  EXPECT_EQ(d.nCount, 2u);
  // "Src" and "Dst" take 4 characters each with their zeros, plus the closing one: 9. The texts,
  // one empty and one "t", take 1 + 2 + 1 = 4.
  EXPECT_EQ(d.nNamesLength, 9u);
  EXPECT_EQ(d.nTextsLength, 4u);
  EXPECT_EQ(d.aFlags[0], 0x40u);
  EXPECT_EQ(d.aObjectId[0], (OBJID{kGuid, 5}));
  qx::freeObjRefCollectionData(&d);
  EXPECT_EQ(d.aFlags, nullptr);

  // The same structure is filled again, which is why it was freed first. With false the object ids
  // are left out and their array is null.
  ASSERT_EQ(qx::fillObjRefCollectionData(rows, false, &d), S_OK);
  EXPECT_EQ(d.aObjectId, nullptr);
  qx::freeObjRefCollectionData(&d);
  qx::freeObjRefCollectionData(nullptr);
  qx::freeObjInfo(nullptr);
  qx::freeWString(nullptr);
  qx::freeEnumClassData(nullptr);
}

// Method numbers of the container's interfaces as the callers number them.
TEST(ContainerInterfaces, MethodNumbers) {
  using qx::test::methodNumber;
  EXPECT_EQ(methodNumber(&IObjectContainer::GetRootObject), 1u);
  EXPECT_EQ(methodNumber(&IObjectContainer::EnumChildren), 2u);
  EXPECT_EQ(methodNumber(&IObjectContainer::GetParent), 3u);
  EXPECT_EQ(methodNumber(&IObjectContainer::FindCommonParent), 4u);
  EXPECT_EQ(methodNumber(&IObjectContainer::FindSubParent), 5u);
  EXPECT_EQ(methodNumber(&IObjectContainer::FindSubChildren), 6u);
  EXPECT_EQ(methodNumber(&IObjectContainer::OpenObject), 8u);
  EXPECT_EQ(methodNumber(&IObjectContainer::GetObjectClass), 10u);
  EXPECT_EQ(methodNumber(&IObjectContainer::GetObjectsInfo), 11u);
  EXPECT_EQ(methodNumber(&IObjectContainer::EnumLinks), 12u);
  EXPECT_EQ(methodNumber(&IObjectContainer::GetLinkSource), 13u);
  EXPECT_EQ(methodNumber(&IObjectContainer::GetObjectFlags), 14u);
  EXPECT_EQ(methodNumber(&IObjectContainer::GetPathToSubParent), 16u);
  EXPECT_EQ(methodNumber(&IObjectContainer::GetRelativePath), 18u);
  EXPECT_EQ(methodNumber(&IObjectContainer::FindByPath), 19u);
  EXPECT_EQ(methodNumber(&IObjectContainer::CreateObject), 21u);
  EXPECT_EQ(methodNumber(&IObjectContainer::RenameObject), 25u);
  EXPECT_EQ(methodNumber(&IObjectContainer::FireObjectEvent), 33u);
  EXPECT_EQ(methodNumber(&IObjectContainerGlobals::OpenGlobalObject), 4u);
  EXPECT_EQ(methodNumber(&IPrivateContainer::OpenObjectStorage), 2u);
  EXPECT_EQ(methodNumber(&IPrivateContainer::GetContainerName), 4u);
  EXPECT_EQ(methodNumber(&IObjectContainerEventSource::Unadvise), 2u);
  EXPECT_EQ(methodNumber(&IObjectDataDefined::SetDataDefined), 2u);
  EXPECT_EQ(methodNumber(&IRollbackServer::AddRollbackEntry), 3u);
  EXPECT_EQ(methodNumber(&IRollbackServer::FlushRollback), 9u);
  EXPECT_EQ(methodNumber(&IObjectInterfaceInit::SetObject), 2u);
}

}  // namespace
