// The online device template: set-once fields, its two stream parts byte for byte, loads that
// read all or nothing, copies and assignment.
#include <cstring>
#include <string>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "fixture.h"
#include "qx/com.h"
#include "qx/storage.h"

namespace surveygather::test {
namespace {

using Template = qx::ComPtr<IOnLineDeviceTemplate>;

// Checks the template by building the expected bytes by hand and comparing them with what the
// object saves. text and objids encode the two variable-length items, and the OnLineDeviceTemplate
// fixture supplies a filled device plus save and load helpers for the shared part, the private
// part and the whole, which is the shared part followed by the private one. The tests load such
// bytes, sometimes cut or altered, and then save again, so an unchanged object shows as unchanged
// bytes. A text travels as a character count that includes the final zero, then UTF-16 units, low
// byte first: "N" becomes 02 00 00 00 4E 00 00 00.
Bytes text(std::u16string_view s) {
  Bytes b = SurveyGather::u32(static_cast<uint32_t>(s.size() + 1));
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// A count, then 20 bytes for each identifier, all of one value: objids(3, 0xFF) is 4 + 60 = 64
// bytes. A fill of 0xFF matches INVALID_OBJID, which new channels hold.
Bytes objids(size_t n, uint8_t fill) {
  Bytes b = SurveyGather::u32(static_cast<uint32_t>(n));
  b.insert(b.end(), n * 20, fill);
  return b;
}

// Inherits the registration and packet helpers and adds access to the template's own stream
// interfaces. The save helpers also compare the announced size with the bytes written, so a field
// added to a part without a matching change in its size function fails nearly every test here.
class OnLineDeviceTemplate : public SurveyGather {
 public:
  static Template fresh() { return make<IOnLineDeviceTemplate>(CLSID_OnLineDeviceTemplate); }

  // A DRK-411 device: 16/3/0 channels, the model block 01 02, the data block 09.
  static Template fixture() {
    // The values here are repeated as literal bytes and offsets in the tests below. A longer name,
    // for example, would move vibroAt in LoadsReadAllOrNothing and change both size sums in
    // BothPartsByteForByte.
    Template t = fresh();
    t->SetName(u"N");
    t->SetTextCode(u"C1");
    *t->GetAttribute() = 5;
    EXPECT_EQ(t->SetVibroCount(16), S_OK);
    EXPECT_EQ(t->SetTachoCount(3), S_OK);
    t->SetDeviceTypeID(7);
    t->SetIsInWorkShopSystem(TRUE);
    *t->GetLink() = {7, 5, 0, 115200};
    t->SetSerialNumber(u"SN");
    // These arrays end with this function, yet the tests read the blocks later, so the template
    // has to copy the bytes in its setters. The const_cast is needed because the block structure
    // is shared with the getters and holds a writable pointer.
    const BYTE model[] = {1, 2}, data[] = {9};
    t->SetModelData({2, const_cast<BYTE*>(model)});
    t->SetData({1, const_cast<BYTE*>(data)});
    return t;
  }

  static Bytes sharedOf(IUnknown* t) {
    qx::ComPtr<ISharedStreamData> s;
    EXPECT_EQ(t->QueryInterface(IID_ISharedStreamData, s.put_void()), S_OK);
    auto stm = qx::test::streamOf({});
    EXPECT_EQ(s->SaveShared(stm.get()), S_OK);
    Bytes b = qx::test::bytesOf(stm.get());
    // Equality, not an upper bound as with GetMarshalSizeMax: the size functions of the template
    // must match the written length exactly.
    EXPECT_EQ(s->GetSharedSize(), b.size());
    return b;
  }
  static Bytes privateOf(IUnknown* t) {
    qx::ComPtr<IPrivateStreamData> p;
    EXPECT_EQ(t->QueryInterface(IID_IPrivateStreamData, p.put_void()), S_OK);
    auto stm = qx::test::streamOf({});
    EXPECT_EQ(p->SavePrivate(stm.get()), S_OK);
    Bytes b = qx::test::bytesOf(stm.get());
    EXPECT_EQ(p->GetPrivateSize(), b.size());
    return b;
  }
  static Bytes wholeOf(IUnknown* t) {
    qx::ComPtr<IMarshaledObject> m;
    EXPECT_EQ(t->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
    auto stm = qx::test::streamOf({});
    EXPECT_EQ(m->WriteStream(stm.get()), S_OK);
    Bytes b = qx::test::bytesOf(stm.get());
    EXPECT_EQ(m->GetStreamMaxSize(), b.size());
    return b;
  }
  static HRESULT loadShared(IUnknown* t, const Bytes& b) {
    qx::ComPtr<ISharedStreamData> s;
    EXPECT_EQ(t->QueryInterface(IID_ISharedStreamData, s.put_void()), S_OK);
    // The temporary stream lives until the end of the full expression, so it outlasts the load.
    // The result is returned unchecked because several tests expect a failure.
    return s->LoadShared(qx::test::streamOf(b).get());
  }
  static HRESULT loadPrivate(IUnknown* t, const Bytes& b) {
    qx::ComPtr<IPrivateStreamData> p;
    EXPECT_EQ(t->QueryInterface(IID_IPrivateStreamData, p.put_void()), S_OK);
    return p->LoadPrivate(qx::test::streamOf(b).get());
  }
  static HRESULT loadWhole(IUnknown* t, const Bytes& b) {
    qx::ComPtr<IMarshaledObject> m;
    EXPECT_EQ(t->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
    return m->ReadStream(qx::test::streamOf(b).get());
  }
  static Bytes modelOf(IOnLineDeviceTemplate* t, bool data = false) {
    // The size starts at 99 so that a getter which leaves it alone for an empty block is noticed:
    // the expected result is then size 0, giving an empty vector.
    TOnLineDeviceBlock b{99, nullptr};
    EXPECT_EQ(data ? t->GetData(&b) : t->GetModelData(&b), S_OK);
    Bytes out(b.data, b.data + b.size);
    // The getter allocates the copy with the COM task allocator and the caller owns it; freeing
    // null, as an empty block may give, is allowed.
    CoTaskMemFree(b.data);
    return out;
  }
};

TEST_F(OnLineDeviceTemplate, NewTemplateAndSetOnceFields) {
  Template t = fresh();
  EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"1");
  EXPECT_EQ(std::u16string(t->GetBitmapName()), u"");
  EXPECT_EQ(std::u16string(t->GetName()), u"");
  // The parent is fixed at -1, and its setter reports that it is not implemented instead of
  // storing the value.
  EXPECT_EQ(t->GetParentId(), -1);
  EXPECT_EQ(t->SetParentId(3), E_NOTIMPL);
  EXPECT_EQ(t->GetVibroCount(), 0u);
  EXPECT_EQ(modelOf(t.get()), Bytes{});
  qx::ComPtr<IStructTemplate> st;
  ASSERT_EQ(t->QueryInterface(IID_IStructTemplate, st.put_void()), S_OK);
  // Both interfaces share one pointer, so a caller holding IOnLineDeviceTemplate can use it as
  // IStructTemplate without adjustment.
  EXPECT_EQ(static_cast<void*>(st.get()), static_cast<void*>(t.get()));

  EXPECT_EQ(t->SetVibroCount(16), S_OK);
  ASSERT_EQ(t->GetVibroCount(), 16u);
  // Setting a count also creates the channel array, with its 20-byte identifiers preset to
  // INVALID_OBJID rather than to zero.
  for (ULONG i = 0; i < 16; ++i) EXPECT_EQ(std::memcmp(&t->GetVibroChannels()[i], &INVALID_OBJID, 20), 0);
  // The second call is refused with S_FALSE, which SUCCEEDED accepts as success; a caller that
  // needs to know whether the value was taken must compare with S_OK.
  EXPECT_EQ(t->SetVibroCount(6), S_FALSE);
  EXPECT_EQ(t->GetVibroCount(), 16u);
  // The cap is checked before the set-once mark matters: this count was not set before and is
  // still refused as an argument.
  EXPECT_EQ(t->SetParamsCount(kMaxChannels + 1), E_INVALIDARG);
  EXPECT_EQ(t->SetDeviceTypeID(7), S_OK);
  EXPECT_EQ(t->SetDeviceTypeID(6), S_FALSE);
  EXPECT_EQ(t->GetDeviceTypeID(), 7);
  EXPECT_EQ(t->SetIsInWorkShopSystem(TRUE), S_OK);
  EXPECT_EQ(t->SetIsInWorkShopSystem(FALSE), S_FALSE);
  EXPECT_EQ(t->GetIsInWorkShopSystem(), TRUE);

  // Every mark is stored: a loaded template refuses what was set and takes what was not.
  Template loaded = fresh();
  ASSERT_EQ(loadWhole(loaded.get(), wholeOf(t.get())), S_OK);
  EXPECT_EQ(loaded->SetVibroCount(6), S_FALSE);
  EXPECT_EQ(loaded->GetVibroCount(), 16u);
  // The tacho count was not set in t, so its mark was stored clear and the loaded template accepts
  // a first value.
  EXPECT_EQ(loaded->SetTachoCount(3), S_OK);
  EXPECT_EQ(loaded->SetDeviceTypeID(8), S_FALSE);
  EXPECT_EQ(loaded->GetDeviceTypeID(), 7);
  EXPECT_EQ(loaded->SetIsInWorkShopSystem(FALSE), S_FALSE);
  EXPECT_EQ(loaded->GetIsInWorkShopSystem(), TRUE);
  Template unset = fresh();
  // Loading a part whose marks are clear leaves them clear, although the loaded part does contain
  // a device type and a flag.
  ASSERT_EQ(loadWhole(unset.get(), wholeOf(fresh().get())), S_OK);
  EXPECT_EQ(unset->SetDeviceTypeID(8), S_OK);
  EXPECT_EQ(unset->SetIsInWorkShopSystem(TRUE), S_OK);

  // The link is changed in place; Port is the identifier.
  t->GetLink()->Port = 4;
  EXPECT_EQ(t->GetId(), 4);
  // Writing through GetLink passes no setter, so no change bit is recorded. SetId writes the same
  // Port but does record one.
  EXPECT_EQ(t->GetChanged(), 0u);
  t->SetId(9);
  EXPECT_EQ(t->GetLink()->Port, 9u);
  t->SetName(u"a");
  // A null comment is accepted and still counts as a change.
  t->SetComment(nullptr);
  t->SetTextCode(u"c");
  EXPECT_EQ(t->GetChanged(), CH_STRUCT_id | CH_STRUCT_name | CH_STRUCT_comment | CH_STRUCT_text_code);
  t->SetChanged(0);
  // The bitmap name has no change bit, unlike the name, the comment and the text code.
  t->SetBitmapName(u"bmp");
  EXPECT_EQ(t->GetChanged(), 0u);

  // Blocks are handed out as copies; SetModelData replaces the model block only.
  const BYTE data[] = {9, 8};
  t->SetData({2, const_cast<BYTE*>(data)});
  const BYTE model[] = {1};
  t->SetModelData({1, const_cast<BYTE*>(model)});
  EXPECT_EQ(modelOf(t.get()), Bytes{1});
  EXPECT_EQ(modelOf(t.get(), true), (Bytes{9, 8}));
  EXPECT_EQ(t->GetModelData(nullptr), E_INVALIDARG);
  // A null pointer with a nonzero size is refused, and so is a size above the cap. The array in
  // the next call has just two bytes, so the cap has to be tested before anything is copied. The
  // old block survives both calls.
  EXPECT_EQ(t->SetData({5, nullptr}), E_INVALIDARG);
  EXPECT_EQ(t->SetData({kMaxBlockBytes + 1, const_cast<BYTE*>(data)}), E_INVALIDARG);
  EXPECT_EQ(modelOf(t.get(), true), (Bytes{9, 8}));
}

TEST_F(OnLineDeviceTemplate, BothPartsByteForByte) {
  Template t = fixture();
  // Version 2: the marks of the device type and the machine-shop flag after the model block.
  const Bytes shared = cat({u32(2), u32(5), u32(0x04000000 | 0x10000000), text(u"N"), text(u""), text(u"C1"),
                            {1, 1, 0}, text(u""), u32(7), u32(1), objids(16, 0xFF), objids(3, 0xFF), objids(0, 0),
                            u32(2), {1, 2}, {1, 1}});
  EXPECT_EQ(sharedOf(t.get()), shared);
  // header (none) + 30 + 2 x text characters + 35 + 2 x bitmap characters + 20 x channels + model
  EXPECT_EQ(shared.size(), 30u + 2 * 3 + 35 + 0 + 20 * 19 + 2);
  const Bytes priv = cat({u32(1), u32(7), u32(5), u32(0), u32(115200), text(u"SN"), u32(1), {9}});
  EXPECT_EQ(privateOf(t.get()), priv);
  // Here 30 is the version 4, the link 16, the serial number's count and terminator 6, and the
  // data size 4; two characters and one data byte make 35.
  EXPECT_EQ(priv.size(), 30u + 2 * 2 + 1);
  EXPECT_EQ(wholeOf(t.get()), cat({shared, priv}));
  qx::ComPtr<IMarshaledObject> m;
  ASSERT_EQ(t->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  EXPECT_EQ(*m->GetClassId(), CLSID_OnLineDeviceTemplate);

  // Each part loads on its own into a new template.
  Template back = fresh();
  ASSERT_EQ(loadShared(back.get(), shared), S_OK);
  ASSERT_EQ(loadPrivate(back.get(), priv), S_OK);
  EXPECT_EQ(wholeOf(back.get()), wholeOf(t.get()));
  EXPECT_EQ(std::u16string(back->GetSerialNumber()), u"SN");
  EXPECT_EQ(back->GetLink()->BaudRate, 115200u);
}

TEST_F(OnLineDeviceTemplate, AVersionOneSharedPartTakesBothMarksFromItsCountMarks) {
  // The part of an older container: version 1, nothing after the model block. A device made by
  // its device object has its count marks set, and with them the device type and machine-shop
  // marks; a part without count marks leaves both clear.
  struct Case {
    const char* what;
    uint8_t countMarks[3];
    HRESULT setAgain;
  };
  // One set count mark is enough, whichever it is: the second case has the parameter mark alone
  // and still locks both fields. The third shows that the counts themselves, 2 and 1, do not
  // matter.
  for (const Case& c : {Case{"a device's part", {1, 1, 0}, S_FALSE},
                        Case{"only the parameter count set", {0, 0, 1}, S_FALSE}, Case{"no count set", {0, 0, 0}, S_OK}}) {
    SCOPED_TRACE(c.what);
    const Bytes v1 = cat({u32(1), u32(5), u32(0), text(u"N"), text(u""), text(u"C1"),
                          {c.countMarks[0], c.countMarks[1], c.countMarks[2]}, text(u"bmp"), u32(7), u32(1),
                          objids(2, 0xFF), objids(1, 0xFF), objids(0, 0), u32(2), {1, 2}});
    Template t = fresh();
    ASSERT_EQ(loadShared(t.get(), v1), S_OK);
    EXPECT_EQ(t->GetDeviceTypeID(), 7);
    EXPECT_EQ(t->GetIsInWorkShopSystem(), TRUE);
    EXPECT_EQ(std::u16string(t->GetBitmapName()), u"bmp");
    EXPECT_EQ(modelOf(t.get()), (Bytes{1, 2}));
    // These calls also prepare the check of the last two bytes: where the marks were clear the
    // setters have now set them, so all three cases end in 1, 1.
    EXPECT_EQ(t->SetDeviceTypeID(9), c.setAgain);
    EXPECT_EQ(t->SetIsInWorkShopSystem(FALSE), c.setAgain);
    // Saved again, the part is of version 2 with the marks as they now are.
    const Bytes again = sharedOf(t.get());
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 4), u32(2));
    EXPECT_EQ(Bytes(again.end() - 2, again.end()), (Bytes{1, 1}));
  }
}

TEST_F(OnLineDeviceTemplate, LoadsReadAllOrNothing) {
  Template t = fixture();
  const Bytes whole = wholeOf(t.get());
  Template target = fresh();
  target->SetName(u"kept");
  const Bytes before = wholeOf(target.get());
  // Walks all 488 prefixes of the whole stream. At cut 453 the shared part is complete and the
  // private part is absent, and the target must still keep its name, so ReadStream may store
  // nothing until both parts have been read.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const HRESULT hr = loadWhole(target.get(), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_EQ(hr, STG_E_READFAULT) << cut;
    ASSERT_EQ(wholeOf(target.get()), before) << cut;
  }
  // Counts beyond what remains or the caps are refused before anything is allocated.
  const size_t vibroAt = 12 + 8 + 6 + 10 + 3 + 6 + 8;  // after version .. machine-shop flag
  struct Case {
    size_t at;
    uint32_t value;
    HRESULT result;
  };
  // A count within the cap but past the end is a read fault; one above the cap is invalid data.
  // 100 identifiers need 2000 bytes where 396 remain. A model size of 3 swallows the first of the
  // two closing marks, so the second is missing. The last case alters the count of the name at
  // offset 12.
  for (const Case& c : {Case{vibroAt, 100, STG_E_READFAULT}, Case{vibroAt, kMaxChannels + 1, RPC_E_INVALID_DATA},
                        Case{vibroAt, 0xFFFFFFFF, RPC_E_INVALID_DATA},
                        Case{vibroAt + 4 + 320 + 4 + 60 + 4, kMaxBlockBytes + 1, RPC_E_INVALID_DATA},
                        Case{vibroAt + 4 + 320 + 4 + 60 + 4, 3, STG_E_READFAULT},
                        Case{12, 0x7FFFFFFF, RPC_E_INVALID_DATA}}) {
    Bytes bad(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sharedOf(t.get()).size()));
    std::memcpy(bad.data() + c.at, u32(c.value).data(), 4);
    EXPECT_EQ(loadShared(target.get(), bad), c.result) << c.at << " " << c.value;
    EXPECT_EQ(wholeOf(target.get()), before);
  }
  // A new template loading an empty stream keeps its defaults.
  Template empty = fresh();
  EXPECT_EQ(loadShared(empty.get(), {}), STG_E_READFAULT);
  EXPECT_EQ(std::u16string(empty->GetSerialNumber()), u"1");
}

TEST_F(OnLineDeviceTemplate, CloneCopiesEveryValueAndAssignKeepsTheFlag) {
  Template t = fixture();
  qx::ComPtr<IMarshaledObject> m;
  ASSERT_EQ(t->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  Template clone;
  ASSERT_EQ(m->Clone(IID_IOnLineDeviceTemplate, clone.put_void()), S_OK);
  ASSERT_NE(clone.get(), t.get());
  EXPECT_EQ(clone->GetIsInWorkShopSystem(), TRUE);
  EXPECT_EQ(clone->GetDeviceTypeID(), 7);
  EXPECT_EQ(clone->SetDeviceTypeID(3), S_OK);  // the clone's marks are clear
  // Just the private parts are compared: the shared part stores the marks, which a clone does not
  // take over, so those bytes differ.
  EXPECT_EQ(privateOf(clone.get()), privateOf(t.get()));
  EXPECT_EQ(modelOf(clone.get()), (Bytes{1, 2}));
  // The clone owns its channel array; with a shared one this write would show in t.
  clone->GetVibroChannels()[0].offset = 1;
  EXPECT_EQ(t->GetVibroChannels()[0].offset, 0xFFFFFFFFu);

  // Assign takes the values but not the machine-shop flag nor the marks, nor a device type once
  // set: a clone, whose marks are clear, brings no other type back.
  Template target = fresh();
  ASSERT_EQ(target->SetIsInWorkShopSystem(TRUE), S_OK);
  ASSERT_EQ(target->SetDeviceTypeID(1), S_OK);
  Template source = fresh();
  source->SetName(u"src");
  source->SetVibroCount(6);
  source->SetDeviceTypeID(4);
  *source->GetLink() = {2, 3, 4, 19200};
  const BYTE data[] = {5, 6, 7};
  source->SetData({3, const_cast<BYTE*>(data)});
  qx::ComPtr<IMarshaledObject> tm;
  ASSERT_EQ(target->QueryInterface(IID_IMarshaledObject, tm.put_void()), S_OK);
  ASSERT_EQ(tm->Assign(source.get()), S_OK);
  EXPECT_EQ(target->GetIsInWorkShopSystem(), TRUE);
  EXPECT_EQ(target->GetDeviceTypeID(), 1);
  EXPECT_EQ(target->SetDeviceTypeID(5), S_FALSE);
  EXPECT_EQ(target->GetVibroCount(), 6u);
  // Assign copied the count of 6 but not the mark that source had set with it, so the target may
  // still set its own count once.
  EXPECT_EQ(target->SetVibroCount(2), S_OK);  // its own mark was clear
  EXPECT_EQ(std::u16string(target->GetName()), u"src");
  EXPECT_EQ(target->GetLink()->BaudRate, 19200u);
  EXPECT_EQ(modelOf(target.get(), true), (Bytes{5, 6, 7}));
  // The clone was given type 3 above, while the target's own mark guards its type 1.
  ASSERT_EQ(tm->Assign(clone.get()), S_OK);
  EXPECT_EQ(target->GetIsInWorkShopSystem(), TRUE);
  EXPECT_EQ(target->GetDeviceTypeID(), 1);
  // A template whose type was never set takes the source's.
  Template unset = fresh();
  qx::ComPtr<IMarshaledObject> um;
  ASSERT_EQ(unset->QueryInterface(IID_IMarshaledObject, um.put_void()), S_OK);
  ASSERT_EQ(um->Assign(clone.get()), S_OK);
  EXPECT_EQ(unset->GetDeviceTypeID(), 3);
  EXPECT_EQ(tm->Assign(nullptr), E_INVALIDARG);
  auto notTemplate = make<IUnknown>(CLSID_CSurveyGather_Event_Impl);
  EXPECT_EQ(tm->Assign(notTemplate.get()), E_NOINTERFACE);
  // Assigning a template to itself must succeed, so the copy may not depend on source and target
  // being different objects.
  EXPECT_EQ(tm->Assign(target.get()), S_OK);
}

TEST_F(OnLineDeviceTemplate, TravelsByValueAndLivesInTwoStorages) {
  Template t = fixture();
  Template copy = copyOf(t.get(), MSHCTX_DIFFERENTMACHINE);
  ASSERT_TRUE(copy);
  EXPECT_EQ(wholeOf(copy.get()), wholeOf(t.get()));

  // The container object keeps the parts in "CollectorStream" of its shared and private storage.
  auto storage = [] {
    qx::ComPtr<ILockBytes> bytes;
    // TRUE ties the memory to the ILockBytes, and the storage keeps its own reference to that, so
    // the local pointer can go when the lambda returns.
    EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
    qx::ComPtr<IStorage> stg;
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           stg.put()),
              S_OK);
    return stg;
  };
  auto sharedStg = storage(), privateStg = storage();
  // Returns void so that ASSERT can be used; a failure leaves this lambda, not the whole test. The
  // stream is released on return, which matters because it was opened for exclusive use and is
  // opened again below.
  auto put = [](IStorage* stg, auto save) {
    qx::ComPtr<IStream> stm;
    ASSERT_EQ(stg->CreateStream(u"CollectorStream", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stm.put()), S_OK);
    ASSERT_EQ(save(stm.get()), S_OK);
  };
  qx::ComPtr<ISharedStreamData> s;
  qx::ComPtr<IPrivateStreamData> p;
  ASSERT_EQ(t->QueryInterface(IID_ISharedStreamData, s.put_void()), S_OK);
  ASSERT_EQ(t->QueryInterface(IID_IPrivateStreamData, p.put_void()), S_OK);
  put(sharedStg.get(), [&](IStream* stm) { return s->SaveShared(stm); });
  put(privateStg.get(), [&](IStream* stm) { return p->SavePrivate(stm); });

  Template back = fresh();
  qx::ComPtr<ISharedStreamData> bs;
  qx::ComPtr<IPrivateStreamData> bp;
  ASSERT_EQ(back->QueryInterface(IID_ISharedStreamData, bs.put_void()), S_OK);
  ASSERT_EQ(back->QueryInterface(IID_IPrivateStreamData, bp.put_void()), S_OK);
  qx::ComPtr<IStream> stm;
  // A newly opened stream starts at position zero, so the load needs no seek after the earlier
  // save.
  ASSERT_EQ(sharedStg->OpenStream(u"CollectorStream", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stm.put()),
            S_OK);
  ASSERT_EQ(bs->LoadShared(stm.get()), S_OK);
  ASSERT_EQ(privateStg->OpenStream(u"CollectorStream", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stm.put()),
            S_OK);
  ASSERT_EQ(bp->LoadPrivate(stm.get()), S_OK);
  EXPECT_EQ(wholeOf(back.get()), wholeOf(t.get()));
}

}  // namespace
}  // namespace surveygather::test
