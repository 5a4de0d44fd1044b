// The collector templates: the five portable-collector templates (their records byte for byte,
// which member is the identifier, no parent), the stationary device with its extra fields and
// byte blocks, and the HUBX2 proxy with its host-name rule.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "datcls_testing.h"
#include "mbv/streamio.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/text.h"
#include "qxdatcls/templates_devices.h"

namespace {

using qxdatcls::test::putText;

using qxdatcls::test::Bytes;
using qxdatcls::test::make;
using qxdatcls::test::streamBytes;

// The returned pointer leads into the object itself, and the reference taken here is released on
// return. The caller must therefore hold its own reference to obj for as long as it uses the
// record.
template <class I>
uint8_t* deviceRecordOf(IUnknown* obj) {
  qx::ComPtr<I> t;
  EXPECT_EQ(obj->QueryInterface(QX_UUIDOF(I), t.put_void()), S_OK);
  return t ? reinterpret_cast<uint8_t*>(t->GetPtr()) : nullptr;
}

// One row for each template kind, so that a single test body can run over all of them. The record
// function is needed because GetPtr belongs to each kind's own interface and returns that kind's
// record type.
struct PortableCase {
  const char* name;
  const CLSID* clsid;
  const IID* iid;
  size_t recordSize;
  size_t idOffset;  // where GetId and SetId find the identifier
  uint8_t* (*record)(IUnknown*);
};

const PortableCase kPortable[] = {
    {"PCX45Status", &CLSID_PCX45StatusTemplate, &IID_IPCX45StatusTemplate, 24, 4, &deviceRecordOf<IPCX45StatusTemplate>},
    {"PCX45Route", &CLSID_PCX45RouteTemplate, &IID_IPCX45RouteTemplate, 32, 0, &deviceRecordOf<IPCX45RouteTemplate>},
    {"PCX45", &CLSID_PCX45Template, &IID_IPCX45Template, 20, 0, &deviceRecordOf<IPCX45Template>},
    {"PCX25Status", &CLSID_PCX25StatusTemplate, &IID_IPCX25StatusTemplate, 68, 32, &deviceRecordOf<IPCX25StatusTemplate>},
    {"PCX25", &CLSID_PCX25Template, &IID_IPCX25Template, 12, 4, &deviceRecordOf<IPCX25Template>},
};

// Every record byte is carried as it stands (OBJIDs, FILETIMEs and what follows the zero of the
// PCX-25 device name included); the identifier is the member the class names; there is no parent.
TEST(PortableTemplates, RecordIdentifierAndStreamByteForByte) {
  for (const PortableCase& c : kPortable) {
    SCOPED_TRACE(c.name);
    auto t = make<IStructTemplate>(*c.clsid);
    ASSERT_TRUE(t);
    uint8_t* rec = c.record(t.get());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(t->GetChanged(), 0u);
    EXPECT_EQ(Bytes(rec, rec + c.recordSize), Bytes(c.recordSize, 0));
    // The 22 bytes are the 4-byte change mask and three empty texts of 6 bytes, each a 4-byte
    // length and a 2-byte closing zero.
    EXPECT_EQ(t.query<IMarshaledObject>()->GetStreamMaxSize(), c.recordSize + 22);

    // Gives each byte of the record its own nonzero value; the longest record, 68 bytes, ends at
    // 0xE3, so nothing wraps. This has to come before SetId, which then replaces only the four
    // bytes at idOffset.
    for (size_t i = 0; i < c.recordSize; ++i) rec[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(t->SetId(3), S_OK);
    EXPECT_EQ(t->GetId(), 3);
    EXPECT_EQ(Bytes(rec + c.idOffset, rec + c.idOffset + 4), (Bytes{3, 0, 0, 0}));
    // Writing through the record pointer leaves the change mask alone; only the setter raised the
    // id bit. The refused SetParentId below must not add a bit either.
    EXPECT_EQ(t->GetChanged(), CH_STRUCT_id);
    EXPECT_EQ(t->SetParentId(5), E_NOTIMPL);
    EXPECT_EQ(t->GetParentId(), -1);
    EXPECT_EQ(t->GetChanged(), CH_STRUCT_id);
    t->SetName(u"Rt1");
    t->SetTextCode(u"7");

    // The expected stream starts with the record as it lies in memory, followed by the mask and
    // then name, comment and text code. The mask holds the name and text code bits too, because
    // their setters were called just above.
    Bytes expected(rec, rec + c.recordSize);
    qx::ByteWriter w(expected);
    w.u32(CH_STRUCT_id | CH_STRUCT_name | CH_STRUCT_text_code);
    putText(w, u"Rt1");
    putText(w, u"");
    putText(w, u"7");
    qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);

    // Another kind is neither answered nor assigned from.
    for (const PortableCase& other : kPortable) {
      // A template does answer for its own interface and accept its own kind, so its own row is
      // left out.
      if (&other == &c) continue;
      qx::ComPtr<IUnknown> none;
      EXPECT_EQ(t->QueryInterface(*other.iid, none.put_void()), E_NOINTERFACE) << other.name;
      auto src = make<IStructTemplate>(*other.clsid);
      EXPECT_EQ(t.query<IMarshaledObject>()->Assign(src.get()), E_NOINTERFACE) << other.name;
    }
    EXPECT_EQ(std::u16string(t->GetName()), u"Rt1");
  }
}

TEST(PortableTemplates, MembersLieAtTheirOffsets) {
  auto pcx45 = make<IPCX45Template>(CLSID_PCX45Template);
  pcx45->GetPtr()->Sense1 = 1.5f;  // 0x3FC00000
  pcx45->GetPtr()->SenseUnitType = 2;
  // SenseUnitType was written straight into the record, so GetId has to read the record and not a
  // separate copy of the identifier.
  EXPECT_EQ(pcx45->GetId(), 2);
  Bytes s = streamBytes(pcx45.query<IMarshaledObject>().get());
  EXPECT_EQ(Bytes(s.begin() + 12, s.begin() + 16), (Bytes{0x00, 0x00, 0xC0, 0x3F}));

  auto status = make<IPCX25StatusTemplate>(CLSID_PCX25StatusTemplate);
  status->SetName(u"abc");
  // 68 bytes of record, 4 of mask, 12 for "abc" with its length and closing zero, and 6 for each
  // of the two empty texts make 96.
  EXPECT_EQ(status.query<IMarshaledObject>()->GetStreamMaxSize(), 96u);
  status->GetPtr()->DeviceTime = FILETIME{0x11223344, 0x55667788};
  s = streamBytes(status.query<IMarshaledObject>().get());
  // The time fills the last 8 of the 68 record bytes, with the low half first and each half low
  // byte first.
  EXPECT_EQ(Bytes(s.begin() + 60, s.begin() + 68), (Bytes{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));

  auto route = make<IPCX45RouteTemplate>(CLSID_PCX45RouteTemplate);
  route->GetPtr()->RouteObject = OBJID{{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}, 0xFFFFFFFF};
  s = streamBytes(route.query<IMarshaledObject>().get());
  // The object reference takes the last 20 bytes of the 32-byte record: the GUID at 12 and the
  // offset at 28.
  EXPECT_EQ(Bytes(s.begin() + 12, s.begin() + 32), (Bytes{4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16,
                                                          0xFF, 0xFF, 0xFF, 0xFF}));
}

// ---- Stationary device ----

Bytes blockOf(IStatDeviceTemplate* t, HRESULT (IStatDeviceTemplate::*get)(BYTE_BUFFER_tag*)) {
  // The getter hands over memory that the caller must free, so the bytes are copied out before
  // CoTaskMemFree.
  BYTE_BUFFER_tag b{};
  EXPECT_EQ((t->*get)(&b), S_OK);
  EXPECT_NE(b.pData, nullptr) << "a fresh allocation even for 0 bytes";
  Bytes out(b.pData, b.pData + b.nSize);
  CoTaskMemFree(b.pData);
  return out;
}

Bytes modelBlock(IStatDeviceTemplate* t) { return blockOf(t, &IStatDeviceTemplate::GetModelExtraInfo); }
Bytes deviceBlock(IStatDeviceTemplate* t) { return blockOf(t, &IStatDeviceTemplate::GetDeviceExtraInfo); }

// The bytes are taken by value because the buffer needs a pointer that isn't const. They are gone
// when this returns, so a test that reads the block back later relies on the template having made
// its own copy.
HRESULT setBlock(IStatDeviceTemplate* t, HRESULT (IStatDeviceTemplate::*set)(const BYTE_BUFFER_tag*), Bytes b) {
  BYTE_BUFFER_tag in{static_cast<ULONG>(b.size()), b.data()};
  return (t->*set)(&in);
}

TEST(StatDeviceTemplate, NewTemplateDefaultsAndExtraSettersSetNoBits) {
  auto t = make<IStatDeviceTemplate>(CLSID_StatDeviceTemplate);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetNumberInZELT(), 777);
  EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"SN888");
  EXPECT_EQ(modelBlock(t.get()), Bytes{});
  EXPECT_EQ(deviceBlock(t.get()), Bytes{});
  EXPECT_EQ(t->GetChanged(), 0u);
  // The record is 4 + 16 * 20 = 324 bytes, the mask 4, the three empty texts 18, the empty model
  // block 4 for its count, the number 4, the serial number "SN888" 4 + 12, and the empty device
  // block 4, which makes 374.
  EXPECT_EQ(streamBytes(t.query<IMarshaledObject>().get()).size(), 374u);

  t->GetPtr()->DeviceTypeID = 12;
  EXPECT_EQ(t->GetId(), 12);
  EXPECT_EQ(t->SetParentId(1), E_NOTIMPL);
  EXPECT_EQ(t->GetParentId(), -1);

  EXPECT_EQ(t->SetNumberInZELT(5), S_OK);
  EXPECT_EQ(t->SetSerialNumber(nullptr), S_OK);
  EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"");
  EXPECT_EQ(setBlock(t.get(), &IStatDeviceTemplate::SetDeviceExtraInfo, {9, 9}), S_OK);
  EXPECT_EQ(setBlock(t.get(), &IStatDeviceTemplate::SetModelExtraInfo, {1, 2, 3}), S_OK);
  // The number, the serial number and both blocks have no bit in the change mask, so a caller
  // can't learn from GetChanged that they were set.
  EXPECT_EQ(t->GetChanged(), 0u);
  EXPECT_EQ(modelBlock(t.get()), (Bytes{1, 2, 3}));
  EXPECT_EQ(deviceBlock(t.get()), (Bytes{9, 9}));
}

TEST(StatDeviceTemplate, BadBlocksAreRefusedAndTheHeldBlockKept) {
  auto t = make<IStatDeviceTemplate>(CLSID_StatDeviceTemplate);
  ASSERT_EQ(setBlock(t.get(), &IStatDeviceTemplate::SetModelExtraInfo, {4, 5}), S_OK);
  uint8_t small[4] = {};
  const BYTE_BUFFER_tag noBytes{3, nullptr};
  // Only four bytes stand behind this count, so the refusal has to come from the count alone,
  // before any byte is copied.
  const BYTE_BUFFER_tag tooLarge{static_cast<ULONG>(qxdatcls::kMaxArrayBytes + 1), small};
  EXPECT_EQ(t->SetModelExtraInfo(&noBytes), E_INVALIDARG);
  EXPECT_EQ(t->SetDeviceExtraInfo(&tooLarge), E_INVALIDARG);
  EXPECT_EQ(t->SetModelExtraInfo(nullptr), E_POINTER);
  EXPECT_EQ(t->GetModelExtraInfo(nullptr), E_POINTER);
  EXPECT_EQ(modelBlock(t.get()), (Bytes{4, 5}));
  EXPECT_EQ(deviceBlock(t.get()), Bytes{});
  // A null pointer is an error only together with a count above zero. With a count of 0 it is the
  // way to clear a block.
  const BYTE_BUFFER_tag empty{0, nullptr};
  EXPECT_EQ(t->SetModelExtraInfo(&empty), S_OK);
  EXPECT_EQ(modelBlock(t.get()), Bytes{});
}

// Builds the stream by hand, without the template, so that the test compares two independent
// results. Each channel gets its own values: channel 2 has 0x10000002, the bytes 16 to 23 and
// offset 102, while the last one has the offset 0xFFFFFFFF. The blocks are a count and bare bytes,
// with no closing zero as the texts have.
Bytes filledStatDeviceStream() {
  Bytes b;
  qx::ByteWriter w(b);
  w.i32(5);  // DeviceTypeID
  for (int i = 0; i < kStatDeviceChannels; ++i) {
    w.u32(0x10000000u + i);
    w.u16(0x2000);
    w.u16(0x3000);
    for (int k = 0; k < 8; ++k) w.u8(static_cast<uint8_t>(i * 8 + k));
    w.u32(i == 15 ? 0xFFFFFFFFu : 100u + i);
  }
  w.u32(CH_STRUCT_text_code);
  putText(w, u"Dev");
  putText(w, u"");
  putText(w, u"T1");
  w.u32(3);  // model block
  for (uint8_t v : {1, 2, 3}) w.u8(v);
  w.i32(42);  // NumberInZELT
  putText(w, u"S-1");
  w.u32(1);  // device block
  w.u8(9);
  return b;
}

TEST(StatDeviceTemplate, StreamByteForByteAndReadReplacesBothBlocks) {
  auto t = make<IStatDeviceTemplate>(CLSID_StatDeviceTemplate);
  TSTATDEVICE* rec = t->GetPtr();
  rec->DeviceTypeID = 5;
  for (int i = 0; i < kStatDeviceChannels; ++i) {
    rec->ChannelPoint[i].guid = GUID{0x10000000u + i, 0x2000, 0x3000, {}};
    for (int k = 0; k < 8; ++k) rec->ChannelPoint[i].guid.Data4[k] = static_cast<uint8_t>(i * 8 + k);
    rec->ChannelPoint[i].offset = i == 15 ? 0xFFFFFFFFu : 100u + i;
  }
  t->SetName(u"Dev");
  t->SetTextCode(u"T1");
  t->SetNumberInZELT(42);
  t->SetSerialNumber(u"S-1");
  setBlock(t.get(), &IStatDeviceTemplate::SetModelExtraInfo, {1, 2, 3});
  setBlock(t.get(), &IStatDeviceTemplate::SetDeviceExtraInfo, {9});
  // Replaces the mask and doesn't add to it: SetName had raised the name bit, but the expected
  // stream has only the text code bit. The call must therefore come after the setters.
  t->SetChanged(CH_STRUCT_text_code);
  const Bytes expected = filledStatDeviceStream();
  // 364 bytes remain when the texts and blocks are empty. "Dev", "T1" and "S-1" add 8 characters
  // of 2 bytes, and the blocks add 3 + 1 bytes, giving 384.
  ASSERT_EQ(expected.size(), 364u + 2 * (3 + 2 + 3) + 4);
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);

  // A template that held other blocks takes both from the stream.
  auto other = make<IStatDeviceTemplate>(CLSID_StatDeviceTemplate);
  // The old blocks are longer than those in the stream, so bytes left over from them would show.
  setBlock(other.get(), &IStatDeviceTemplate::SetModelExtraInfo, {7, 7, 7, 7, 7});
  setBlock(other.get(), &IStatDeviceTemplate::SetDeviceExtraInfo, {8, 8});
  ASSERT_EQ(other.query<IMarshaledObject>()->ReadStream(qx::test::streamOf(expected).get()), S_OK);
  EXPECT_EQ(modelBlock(other.get()), (Bytes{1, 2, 3}));
  EXPECT_EQ(deviceBlock(other.get()), (Bytes{9}));
  EXPECT_EQ(std::u16string(other->GetTextCode()), u"T1");
}

TEST(StatDeviceTemplate, ImpossibleBlockCountsAreRefused) {
  const Bytes good = filledStatDeviceStream();
  // Works out to 356. After the 4-byte count at that place only 24 bytes of the stream are left,
  // so even the smallest count tried, 1000, asks for more than there is.
  const size_t modelCountAt = 324 + 4 + (4 + 8) + 6 + (4 + 6);  // after Name "Dev", Comment, TextCode "T1"
  for (uint32_t count : {0xFFFFFFFFu, 0x40000001u, 1000u}) {
    SCOPED_TRACE(count);
    Bytes bad = good;
    qx::putU32(bad.data() + modelCountAt, count);
    auto t = make<IStatDeviceTemplate>(CLSID_StatDeviceTemplate);
    setBlock(t.get(), &IStatDeviceTemplate::SetModelExtraInfo, {4});
    EXPECT_TRUE(FAILED(t.query<IMarshaledObject>()->ReadStream(qx::test::streamOf(bad).get())));
    EXPECT_EQ(modelBlock(t.get()), (Bytes{4}));
    // The record comes before the bad count and says 5. That the id is still 0 shows that a read
    // stores nothing until the whole stream has been taken in.
    EXPECT_EQ(t->GetPtr()->DeviceTypeID, 0);
  }
}

// A stationary device template of another implementation whose device block cannot be had.
class BrokenStatDevice final : public qx::ComObject<BrokenStatDevice, IStatDeviceTemplate> {
 public:
  LONG GetId() override { return 1; }
  HRESULT SetId(LONG) override { return S_OK; }
  LONG GetParentId() override { return -1; }
  HRESULT SetParentId(LONG) override { return E_NOTIMPL; }
  LPCWSTR GetName() override { return u"other"; }
  HRESULT SetName(LPCWSTR) override { return S_OK; }
  LPCWSTR GetTextCode() override { return u"x"; }
  HRESULT SetTextCode(LPCWSTR) override { return S_OK; }
  LPCWSTR GetComment() override { return u"y"; }
  HRESULT SetComment(LPCWSTR) override { return S_OK; }
  ULONG GetChanged() override { return 0xFF; }
  HRESULT SetChanged(ULONG) override { return S_OK; }
  TSTATDEVICE* GetPtr() override { return &rec_; }
  LONG GetNumberInZELT() override { return 1; }
  HRESULT SetNumberInZELT(LONG) override { return S_OK; }
  LPCWSTR GetSerialNumber() override { return u"Z"; }
  HRESULT SetSerialNumber(LPCWSTR) override { return S_OK; }
  HRESULT GetModelExtraInfo(BYTE_BUFFER_tag* out) override {
    out->nSize = 0;
    out->pData = static_cast<BYTE*>(CoTaskMemAlloc(0));
    return S_OK;
  }
  HRESULT SetModelExtraInfo(const BYTE_BUFFER_tag*) override { return S_OK; }
  // This is the one getter that fails. The others succeed, and many of their values differ from
  // the target's, such as the name "other" and the mask 0xFF, so an Assign that stored values as
  // it went would leave traces in the target's stream.
  HRESULT GetDeviceExtraInfo(BYTE_BUFFER_tag*) override { return E_OUTOFMEMORY; }
  HRESULT SetDeviceExtraInfo(const BYTE_BUFFER_tag*) override { return S_OK; }

 private:
  TSTATDEVICE rec_{7, {}};
};

TEST(StatDeviceTemplate, AssignIsAllOrNothing) {
  auto t = make<IStatDeviceTemplate>(CLSID_StatDeviceTemplate);
  t->SetName(u"mine");
  auto m = t.query<IMarshaledObject>();
  const Bytes before = streamBytes(m.get());
  auto broken = qx::makeObject<BrokenStatDevice>();
  // The source has the right interface, so Assign gets as far as asking for the blocks, and the
  // getter's own error code comes back to the caller.
  EXPECT_EQ(m->Assign(broken.get()), E_OUTOFMEMORY);
  EXPECT_EQ(streamBytes(m.get()), before);
  auto proxy = make<IHUBX2ProxyTemplate>(CLSID_HUBX2ProxyTemplate);
  EXPECT_EQ(m->Assign(proxy.get()), E_NOINTERFACE);
  EXPECT_EQ(streamBytes(m.get()), before);
}

// ---- HUBX2 proxy ----

TEST(HUBX2ProxyTemplate, OneNameStreamedAloneAndNoCommonInterface) {
  auto p = make<IHUBX2ProxyTemplate>(CLSID_HUBX2ProxyTemplate);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::u16string(p->GetCompName()), u"");
  qx::ComPtr<IStructTemplate> common;
  EXPECT_EQ(p->QueryInterface(IID_IStructTemplate, common.put_void()), E_NOINTERFACE);
  EXPECT_EQ(p.query<IMarshaledObject>()->GetStreamMaxSize(), 6u);
  ASSERT_EQ(p->SetCompName(u"abc"), S_OK);
  // The count is 4 for three letters because it includes the closing zero. No record or change
  // mask stands before it.
  const Bytes expected = {4, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};
  qxdatcls::test::expectValueClass(p.query<IMarshaledObject>().get(), &expected);
  EXPECT_EQ(p->SetCompName(nullptr), S_OK);
  EXPECT_EQ(std::u16string(p->GetCompName()), u"");

  auto device = make<IStatDeviceTemplate>(CLSID_StatDeviceTemplate);
  EXPECT_EQ(p.query<IMarshaledObject>()->Assign(device.get()), E_NOINTERFACE);
}

// The name picks the computer a server is created on: only host-name text is taken, whether it
// is set, read from a stream or assigned.
TEST(HUBX2ProxyTemplate, OnlyHostNamesAreTaken) {
  // 255 characters is the longest name taken; the first entry of the bad list is one character
  // longer.
  const std::u16string longest(255, u'a');
  const std::u16string good[] = {u"", u"srv1", u"Proxy-02.plant.example", u"HUB_X2", longest};
  const std::u16string bad[] = {longest + u"a", u"a b", u"\\\\SERVER", u"host:135", u"сервер",
                                u"../x",        u"h;rm"};
  auto p = make<IHUBX2ProxyTemplate>(CLSID_HUBX2ProxyTemplate);
  auto m = p.query<IMarshaledObject>();
  for (const auto& name : good) EXPECT_EQ(p->SetCompName(name.c_str()), S_OK) << qx::toUtf8(name);
  // The loop above leaves the 255-letter name behind. A known short name is set here so that each
  // refusal below can be checked against it.
  ASSERT_EQ(p->SetCompName(u"keep"), S_OK);
  for (const auto& name : bad) {
    SCOPED_TRACE(qx::toUtf8(name));
    EXPECT_EQ(p->SetCompName(name.c_str()), E_INVALIDARG);
    Bytes s;
    qx::ByteWriter w(s);
    putText(w, name);
    // The stream is well formed, so only the rule for the name can refuse it. The error differs
    // from the setter's E_INVALIDARG, which lets a caller tell bad stream data from a bad
    // argument.
    EXPECT_EQ(m->ReadStream(qx::test::streamOf(s).get()), RPC_E_INVALID_DATA);
    EXPECT_EQ(std::u16string(p->GetCompName()), u"keep");
  }
}

}  // namespace
