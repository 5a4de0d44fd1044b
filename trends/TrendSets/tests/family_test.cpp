// The trend family and the trend: formats, adding and removing trends, the setters that refuse,
// the family's stream byte for byte, and dragging a trend onto a family.
#include <functional>

#include "fixture.h"
#include "qx/bytes.h"

namespace ts::test {
namespace {

// In these rows the argument type matters for format 1: 1/1 and 1/2 name different arrays and 1/3
// names none. Formats 3 and 4 share IID_IData3_Array. An unknown pair gives S_FALSE, which is a
// success code, so a caller testing with SUCCEEDED must not assume the GUID was filled in.
TEST_F(TrendObjects, FamilyFormatTable) {
  const struct {
    ULONG format, arg;
    HRESULT hr;
    const IID* iid;
  } cases[] = {{1, 1, S_OK, &IID_IData1_1_Array}, {1, 2, S_OK, &IID_IData1_2_Array}, {1, 3, S_FALSE, nullptr},
               {2, 7, S_OK, &IID_IData2_Array},   {3, 1, S_OK, &IID_IData3_Array},   {4, 0, S_OK, &IID_IData3_Array},
               {5, 1, S_FALSE, nullptr},          {0, 1, S_FALSE, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << "/" << c.arg);
    // Seeded with an IID that no row expects, so a write on the S_FALSE path shows up: after 5/1
    // the GUID must still be IID_IClassFactory.
    GUID g = IID_IClassFactory;
    EXPECT_EQ(family(c.format, c.arg)->getFamilyFormat(&g), c.hr);
    EXPECT_EQ(g, c.iid ? *c.iid : IID_IClassFactory);
  }
  // Without a header the format query fails outright, unlike the S_FALSE of an unknown format. The
  // null check comes before the header check, since this same family answers E_INVALIDARG to
  // nullptr.
  auto empty = make<ITrendSets>(CLSID_TrendSets);
  GUID g{};
  EXPECT_EQ(empty->getFamilyFormat(&g), TRENDSETS_E_NOHEADER);
  EXPECT_EQ(empty->getFamilyFormat(nullptr), E_INVALIDARG);
  EXPECT_EQ(empty->getDataHeaderPtr(), nullptr);
  EXPECT_EQ(empty->getTagData_atIndex(0), nullptr);
  // A marker, not a real object: a failing getTag_atIndex must leave the out pointer as it was,
  // not null it. It is a raw void* because a ComPtr would release whatever value it held.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(empty->getTag_atIndex(IID_ITrend, 0, &p), E_INVALIDARG);
  EXPECT_EQ(p, reinterpret_cast<void*>(1));
  EXPECT_EQ(empty->delTag(5), TRENDSETS_E_NOTAG);
  // This trend is one that a 1/1 family accepts, so the refusal comes from the missing header.
  EXPECT_EQ(empty->AddTrend(IID_ITrend, trend(1, IID_IData1_1_Array).get()), TRENDSETS_E_CANNOTADD);
}

// Each row builds its own family, makes one call and states both the result and the number of
// trends left. The count matters as much as the HRESULT, because a refused call must not change
// the list, while a batch call that fails midway keeps the work already done.
TEST_F(TrendObjects, AddingAndRemovingTrends) {
  using Setup = std::function<qx::ComPtr<ITrendSets>()>;
  using Call = std::function<HRESULT(ITrendSets*)>;
  // Gives the trends the ids 100 to 100 + n - 1, so filled(3, 33) lists 100 to 132 and id 1 is
  // still free for the capacity rows. The samples are IData3, so this works for formats 3 and 4
  // and would be refused by the others.
  auto filled = [this](ULONG format, ULONG n) {
    auto f = family(format, 1);
    for (ULONG i = 0; i < n; ++i) EXPECT_EQ(f->AddTrend(IID_ITrend, trend(100 + i, IID_IData3_Array).get()), S_OK);
    return f;
  };
  // The order of the ids is kept, which the delTagSet rows rely on, and an empty list gives an
  // array with no entries.
  auto tagIds = [this](std::initializer_list<ULONG> ids) {
    auto a = make<ITagID_Array>(CLSID_TagID_Array);
    for (ULONG v : ids) a->add(&v);
    return a;
  };
  // Some rows pin the order of the checks. Adding a family of two onto itself fails on the first
  // id, which is already listed. With 33 trends that id is listed too, yet the answer is
  // CANNOTADD, so the capacity check wins over the duplicate check. An empty family has nothing to
  // add and succeeds.
  const struct {
    const char* what;
    Setup setup;
    Call call;
    HRESULT hr;
    ULONG after;
  } cases[] = {
      {"null trend", [&] { return family(1, 1); }, [](ITrendSets* f) { return f->AddTrend(IID_ITrend, nullptr); },
       E_INVALIDARG, 0},
      {"wrong iid", [&] { return family(1, 1); },
       [&](ITrendSets* f) { return f->AddTrend(IID_IUnknown, trend(1, IID_IData1_1_Array).get()); }, E_INVALIDARG, 0},
      {"accepted", [&] { return family(1, 1); },
       [&](ITrendSets* f) { return f->AddTrend(IID_ITrend, trend(1, IID_IData1_1_Array).get()); }, S_OK, 1},
      {"not a trend", [&] { return family(1, 1); },
       [&](ITrendSets* f) { return f->AddTrend(IID_ITrend, make<IUnknown>(CLSID_TagHeader).get()); },
       TRENDSETS_E_NOTTREND, 0},
      {"no data", [&] { return family(1, 1); },
       [&](ITrendSets* f) { return f->AddTrend(IID_ITrend, trend(1, IID_NULL).get()); }, S_FALSE, 0},
      {"family without format", [&] { return family(1, 3); },
       [&](ITrendSets* f) { return f->AddTrend(IID_ITrend, trend(1, IID_IData1_1_Array).get()); }, S_FALSE, 0},
      {"other format", [&] { return family(1, 1); },
       [&](ITrendSets* f) { return f->AddTrend(IID_ITrend, trend(1, IID_IData2_Array).get()); }, TRENDSETS_E_FORMAT,
       0},
      {"no tag header", [&] { return family(1, 1); },
       [&](ITrendSets* f) {
         // Built by hand because the trend() helper sets a tag header each time. The data matches
         // the family's format, so the missing header alone causes the refusal, with the same code
         // as a duplicate id.
         auto t = make<ITrend>(CLSID_Trend);
         t->setData(IID_IData1_1_Array, make<IUnknown>(CLSID_Data1_1_Array).get());
         return f->AddTrend(IID_ITrend, t.get());
       },
       TRENDSETS_E_TAGID, 0},
      {"listed tag id", [&] { return filled(3, 2); },
       [&](ITrendSets* f) { return f->AddTrend(IID_ITrend, trend(101, IID_IData3_Array).get()); }, TRENDSETS_E_TAGID,
       2},
      {"33 trends, not 32", [&] { return filled(3, 32); },
       [&](ITrendSets* f) { return f->AddTrend(IID_ITrend, trend(1, IID_IData3_Array).get()); }, S_OK, 33},
      {"a 34th", [&] { return filled(3, 33); },
       [&](ITrendSets* f) { return f->AddTrend(IID_ITrend, trend(1, IID_IData3_Array).get()); },
       TRENDSETS_E_CANNOTADD, 33},
      {"a 34th of format 4", [&] { return filled(4, 33); },
       [&](ITrendSets* f) { return f->AddTrend(IID_ITrend, trend(1, IID_IData3_Array).get()); }, S_OK, 34},
      {"family onto itself", [&] { return filled(3, 2); },
       [](ITrendSets* f) { return f->AddTrendFamily(IID_ITrendSets, f); }, TRENDSETS_E_TAGID, 2},
      {"full family onto itself", [&] { return filled(3, 33); },
       [](ITrendSets* f) { return f->AddTrendFamily(IID_ITrendSets, f); }, TRENDSETS_E_CANNOTADD, 33},
      {"empty family onto itself", [&] { return family(3, 1); },
       [](ITrendSets* f) { return f->AddTrendFamily(IID_ITrendSets, f); }, S_OK, 0},
      {"another family, stopping at a listed id", [&] { return filled(3, 1); },
       [&](ITrendSets* f) {
         // The target lists 100 and the source holds 7, 100, 8 in that order. 7 is added, 100 is
         // refused and ends the loop, and 8 is not reached. That leaves 100 and 7, a count of 2:
         // there is no rollback of 7, and skipping the duplicate would have given 3.
         auto other = family(3, 1);
         other->AddTrend(IID_ITrend, trend(7, IID_IData3_Array).get());
         other->AddTrend(IID_ITrend, trend(100, IID_IData3_Array).get());
         other->AddTrend(IID_ITrend, trend(8, IID_IData3_Array).get());
         return f->AddTrendFamily(IID_ITrendSets, other.get());
       },
       TRENDSETS_E_TAGID, 2},
      {"families of two formats", [&] { return filled(3, 1); },
       [&](ITrendSets* f) { return f->AddTrendFamily(IID_ITrendSets, family(2, 1).get()); }, TRENDSETS_E_FAMILYFORMAT,
       1},
      {"not a family", [&] { return filled(3, 1); },
       [&](ITrendSets* f) { return f->AddTrendFamily(IID_ITrendSets, make<IUnknown>(CLSID_Trend).get()); },
       TRENDSETS_E_NOTFAMILY, 1},
      {"delTagSet empty", [&] { return filled(3, 3); },
       [&](ITrendSets* f) { return f->delTagSet(IID_ITagID_Array, tagIds({}).get()); }, S_FALSE, 3},
      {"delTagSet listed, missing, listed", [&] { return filled(3, 3); },
       [&](ITrendSets* f) { return f->delTagSet(IID_ITagID_Array, tagIds({100, 5, 102}).get()); }, TRENDSETS_E_NOTAG,
       2},
      {"delTagSet all", [&] { return filled(3, 3); },
       [&](ITrendSets* f) { return f->delTagSet(IID_ITagID_Array, tagIds({102, 100}).get()); }, S_OK, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh family for each row, so the count read below reflects the setup and this one call.
    auto f = c.setup();
    EXPECT_EQ(c.call(f.get()), c.hr);
    ULONG n = 0;
    EXPECT_EQ(f->getTagCount(&n), S_OK);
    EXPECT_EQ(n, c.after);
  }
  // (listed, missing, listed) keeps the third; the trends are shared, found by id.
  auto f = filled(3, 3);
  // 100 is removed, 5 is missing and stops the call, so 102 survives. The list is now 101, 102:
  // the later trends have moved down, and an index taken before a removal no longer names the same
  // trend.
  f->delTagSet(IID_ITagID_Array, tagIds({100, 5, 102}).get());
  EXPECT_EQ(f->getTagHeader_atIndex(1)->fTagID, 102u);
  qx::ComPtr<ITrend> t;
  EXPECT_EQ(f->getTag_atID(IID_ITrend, 101, t.put_void()), S_OK);
  // Equal raw pointers prove that the family holds the very trend it was given and not a copy.
  // These pointers point into that trend's own records.
  EXPECT_EQ(f->getTagHeader_atIndex(0), t->getTagHeaderPtr());
  EXPECT_EQ(f->getTagData_atIndex(0), t->getTagDataPtr());
  EXPECT_EQ(f->getTagHeader_atIndex(2), nullptr);
}

// A setter has to check the new object before letting go of the old one. Each refusal is therefore
// followed by a read of the held object, compared by address, since equal contents would not
// reveal a replacement. The IID argument and the object are checked separately and fail with
// different codes.
TEST_F(TrendObjects, RefusingSettersKeepWhatTheyHeld) {
  auto f = family(3, 1);
  tTrendSetsHeader* const before = f->getDataHeaderPtr();
  EXPECT_EQ(f->setHeader(IID_IUnknown, header(2, 1).get()), E_INVALIDARG);
  EXPECT_EQ(f->setHeader(IID_IFamilyHeader, make<IUnknown>(CLSID_TagHeader).get()), TRENDSETS_E_NOTFAMILYHEADER);
  EXPECT_EQ(f->getDataHeaderPtr(), before);
  auto units = make<IUnitHeaderArray>(CLSID_UnitHeaderArray);
  ASSERT_EQ(f->setUnitArray(IID_IUnitHeaderArray, units.get()), S_OK);
  EXPECT_EQ(f->setUnitArray(IID_IUnitHeaderArray, make<IUnknown>(CLSID_TagID_Array).get()), TRENDSETS_E_NOTUNITS);
  qx::ComPtr<IUnitHeaderArray> got;
  EXPECT_EQ(f->getUnitArray(IID_IUnitHeaderArray, got.put_void()), S_OK);
  EXPECT_EQ(got.get(), units.get());
  auto args = make<IArg3_Array>(CLSID_Arg3_Array);
  ASSERT_EQ(f->setArg3Tag(IID_IArg3_Array, args.get()), S_OK);
  EXPECT_EQ(f->setArg3Tag(IID_IArg3_Array, make<IUnknown>(CLSID_Data3_Array).get()), TRENDSETS_E_NOTARGS);
  qx::ComPtr<IArg3_Array> gotArgs;
  EXPECT_EQ(f->getArg3Tag(IID_IArg3_Array, gotArgs.put_void()), S_OK);
  EXPECT_EQ(gotArgs.get(), args.get());
  // The argument array belongs to format 3. A format 2 family refuses it and has none to return,
  // and a family without a header reports the missing header instead.
  auto f2 = family(2, 1);
  EXPECT_EQ(f2->setArg3Tag(IID_IArg3_Array, args.get()), TRENDSETS_E_NOTFORMAT3);
  EXPECT_EQ(f2->getArg3Tag(IID_IArg3_Array, gotArgs.put_void()), TRENDSETS_E_NOARGS);
  EXPECT_EQ(make<ITrendSets>(CLSID_TrendSets)->setArg3Tag(IID_IArg3_Array, args.get()), TRENDSETS_E_NOHEADER);

  auto t = trend(1, IID_IData1_1_Array);
  tTagHeader* const tag = t->getTagHeaderPtr();
  void* const data = t->getTagDataPtr();
  EXPECT_EQ(t->setHeader(IID_ITagHeader, make<IUnknown>(CLSID_UnitHeader).get()), TRENDSETS_E_NOTTAGHEADER);
  EXPECT_EQ(t->setHeader(IID_IUnknown, make<IUnknown>(CLSID_TagHeader).get()), E_INVALIDARG);
  EXPECT_EQ(t->getTagHeaderPtr(), tag);
  // Here the IID is a known data format but the object does not implement it, hence E_NOINTERFACE.
  // On the next line the object is a proper array but IID_IUnknown names no format, hence
  // E_INVALIDARG.
  EXPECT_EQ(t->setData(IID_IData2_Array, make<IUnknown>(CLSID_Data3_Array).get()), E_NOINTERFACE);
  EXPECT_EQ(t->setData(IID_IUnknown, make<IUnknown>(CLSID_Data3_Array).get()), E_INVALIDARG);
  EXPECT_EQ(t.query<IOLETrend>()->put_Data(make<IUnknown>(CLSID_TagHeader).get()), E_INVALIDARG);
  EXPECT_EQ(t->getTagDataPtr(), data);
  // A successful setData keeps one slot: the new one.
  EXPECT_EQ(t->setData(IID_IData2_Array, make<IUnknown>(CLSID_Data2_Array).get()), S_OK);
  GUID g{};
  EXPECT_EQ(t->getDataFormat(&g), S_OK);
  EXPECT_EQ(g, IID_IData2_Array);
  // The trend's stream ends with its data slots, and an empty slot is a zero u32 with no packet
  // after it, so the last four bytes belong to the last slot.
  const Bytes b = marshalStream(t.get());
  EXPECT_EQ(qx::getU32(b.data() + b.size() - 4), 0u);  // slot 3 empty
  qx::ComPtr<IUnknown> ole;
  // put_Data takes no IID, so the format has to be found from the object itself. The IData3 array
  // replaces the IData2 one set above.
  EXPECT_EQ(t.query<IOLETrend>()->put_Data(make<IUnknown>(CLSID_Data3_Array).get()), S_OK);
  EXPECT_EQ(t.query<IOLETrend>()->get_Data(ole.put()), S_OK);
  EXPECT_TRUE(ole.query<IOLEData3_Array>());
  EXPECT_EQ(make<ITrend>(CLSID_Trend)->getDataFormat(&g), S_FALSE);
}

// The family of one format-1/1 trend of 100 samples, a header, one unit and no argument array.
TEST_F(TrendObjects, FamilyStreamByteForByte) {
  auto f = family(1, 1);
  f.query<IFamilyHeader>();
  auto t = trend(9, IID_IData1_1_Array, 100);
  ASSERT_EQ(f->AddTrend(IID_ITrend, t.get()), S_OK);
  auto units = make<IUnitHeaderArray>(CLSID_UnitHeaderArray);
  tUnitHeader u{};
  u.fUnitID = 201;
  units->add(&u);
  ASSERT_EQ(f->setUnitArray(IID_IUnitHeaderArray, units.get()), S_OK);
  // The expected bytes are built from the records that the family and the trend actually hold, so
  // fields this test does not set still compare equal.
  qx::ComPtr<IFamilyHeader> fh;
  f->getHeader(IID_IFamilyHeader, fh.put_void());
  qx::ComPtr<ITagHeader> th;
  t->getHeader(IID_ITagHeader, th.put_void());
  qx::ComPtr<IData1_1_Array> d;
  t->getData(IID_IData1_1_Array, d.put_void());

  // A nested object is a u32 of 1, a packet header with the IID, CLSID and payload size, then the
  // payload. An absent object is just a u32 of 0.
  auto packet = [](REFIID iid, REFCLSID clsid, const Bytes& payload) {
    Bytes b;
    appendU32(b, 1);
    append(b, packetHeader(iid, clsid, static_cast<uint32_t>(payload.size())));
    append(b, payload);
    return b;
  };
  Bytes samples;
  appendU32(samples, 100);
  // 100 samples of 12 bytes each make 1200, and the count in front brings the payload to 1204.
  samples.insert(samples.end(), reinterpret_cast<uint8_t*>(d->first()), reinterpret_cast<uint8_t*>(d->first()) + 1200);
  Bytes trendData = packet(IID_ITagHeader, CLSID_TagHeader, bytesOfRecord(*th->getDataPtr()));
  append(trendData, packet(IID_IData1_1_Array, CLSID_Data1_1_Array, samples));
  // The three data slots that this trend leaves empty.
  for (int i = 0; i < 3; ++i) appendU32(trendData, 0);
  Bytes unitData;
  appendU32(unitData, 1);
  append(unitData, bytesOfRecord(u));
  Bytes expected;
  // The number of trends comes first. The 1 that follows it is the presence mark of the first
  // trend, written by packet().
  appendU32(expected, 1);
  append(expected, packet(IID_ITrend, CLSID_Trend, trendData));
  append(expected, packet(IID_IFamilyHeader, CLSID_FamilyHeader, bytesOfRecord(*fh->getDataPtr())));
  append(expected, packet(IID_IUnitHeaderArray, CLSID_UnitHeaderArray, unitData));
  // No argument array was set, so its place holds a lone zero.
  appendU32(expected, 0);
  EXPECT_EQ(marshalStream(f.get()), expected);
  // Tag header mark, packet header and record, then the same for the samples, then three empty
  // slots: 668 + 1256 + 12 = 1936 bytes. A change in a record's size or packing breaks this sum.
  EXPECT_EQ(trendData.size(), 4 + 48 + 616 + 4 + 48 + 1204 + 12);
  DWORD size = 0;
  EXPECT_EQ(f.query<IMarshal>()->GetMarshalSizeMax(IID_ITrendSets, nullptr, MSHCTX_INPROC, nullptr, 0, &size), S_OK);
  // The reported maximum is the exact size here, not a generous bound.
  EXPECT_EQ(size, expected.size());
  // The copy is a tree of new objects with the same bytes.
  auto copy = roundTrip<ITrendSets>(f.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->getTagHeader_atIndex(0), t->getTagHeaderPtr());
  EXPECT_EQ(marshalStream(copy.get()), expected);
}

// A data object that offers nothing.
class NoFormats final : public qx::ComObject<NoFormats, IDataObject> {
 public:
  // Every way of asking for a format refuses, so the drop test does not depend on which call the
  // target uses to probe.
  HRESULT GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

// Registered format ids fit in 16 bits, so the cast to CLIPFORMAT loses nothing. The same name
// gives the same id each time, which lets the test and the trend agree without sharing a constant.
FORMATETC trendFormat(DWORD tymed = TYMED_ISTREAM) {
  return FORMATETC{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(u"ITrend")), nullptr, DVASPECT_CONTENT, -1, tymed};
}

TEST_F(TrendObjects, TrendDataObjectAndEnumerator) {
  auto t = trend(3, IID_IData3_Array, 10);
  auto data = t.query<IDataObject>();
  EXPECT_EQ(RegisterClipboardFormatW(u"ITrend"), RegisterClipboardFormatW(u"itrend"));
  FORMATETC f = trendFormat();
  EXPECT_EQ(data->QueryGetData(&f), S_OK);
  FORMATETC other = trendFormat(TYMED_HGLOBAL);
  EXPECT_EQ(data->QueryGetData(&other), DV_E_TYMED);
  // The request includes TYMED_ISTREAM and is still refused: the medium must equal it, not merely
  // contain it.
  other = trendFormat(TYMED_ISTREAM | TYMED_HGLOBAL);
  EXPECT_EQ(data->QueryGetData(&other), DV_E_TYMED);
  other = trendFormat();
  other.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(u"Other"));
  // Both the format and the medium are wrong here. The answer is DV_E_FORMATETC, so the format is
  // checked first.
  other.tymed = TYMED_HGLOBAL;
  EXPECT_EQ(data->QueryGetData(&other), DV_E_FORMATETC);
  other = trendFormat();
  other.dwAspect = DVASPECT_ICON;
  EXPECT_EQ(data->QueryGetData(&other), DV_E_DVASPECT);
  EXPECT_EQ(data->QueryGetData(nullptr), E_INVALIDARG);
  EXPECT_EQ(data->GetCanonicalFormatEtc(&f, &other), DATA_S_SAMEFORMATETC);
  EXPECT_EQ(data->SetData(&f, nullptr, FALSE), E_NOTIMPL);
  EXPECT_EQ(data->DAdvise(&f, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
  auto source = t.query<IDropSource>();
  // Escape cancels even while the left button is down. Without Escape, the button decides: held
  // continues the drag, released drops.
  EXPECT_EQ(source->QueryContinueDrag(TRUE, MK_LBUTTON), DRAGDROP_S_CANCEL);
  EXPECT_EQ(source->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
  EXPECT_EQ(source->QueryContinueDrag(FALSE, 0), DRAGDROP_S_DROP);
  EXPECT_EQ(source->GiveFeedback(DROPEFFECT_MOVE), DRAGDROP_S_USEDEFAULTCURSORS);

  qx::ComPtr<IEnumFORMATETC> e;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, e.put()), S_OK);
  FORMATETC got[5]{};
  // A value the enumerator would not report, so the check below proves that the count was written.
  ULONG n = 9;
  EXPECT_EQ(e->Next(1, got, &n), S_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(got[0].cfFormat, f.cfFormat);
  EXPECT_EQ(got[0].tymed, static_cast<DWORD>(TYMED_ISTREAM));
  EXPECT_EQ(e->Next(1, got, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(e->Reset(), S_OK);
  // Five are asked for and one exists: the one is delivered, the count says 1, and S_FALSE reports
  // the shortfall.
  EXPECT_EQ(e->Next(5, got, &n), S_FALSE);
  EXPECT_EQ(n, 1u);
  qx::ComPtr<IEnumFORMATETC> clone;
  EXPECT_EQ(e->Clone(clone.put()), S_OK);
  EXPECT_EQ(clone.get(), e.get());
  e->Reset();
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(clone->Next(1, got, &n), S_FALSE);

  // GetData: a copy in a new stream; GetDataHere into the caller's.
  STGMEDIUM m{};
  ASSERT_EQ(data->GetData(&f, &m), S_OK);
  EXPECT_EQ(m.tymed, static_cast<DWORD>(TYMED_ISTREAM));
  EXPECT_EQ(m.pUnkForRelease, nullptr);
  qx::ComPtr<ITrend> copy;
  // With pUnkForRelease null the receiver owns the stream. This call unmarshals the trend and
  // releases the stream, so the medium must not be released again.
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(m.pstm, IID_ITrend, copy.put_void()), S_OK);
  EXPECT_NE(copy.get(), t.get());
  EXPECT_EQ(marshalStream(copy.get()), marshalStream(t.get()));
  STGMEDIUM here{};
  here.tymed = TYMED_ISTREAM;
  // GetDataHere writes into the caller's stream, so a medium with a null pstm is refused.
  EXPECT_EQ(data->GetDataHere(&f, &here), E_INVALIDARG);
  qx::ComPtr<IStream> s = streamOf({});
  here.pstm = s.get();
  EXPECT_EQ(data->GetDataHere(&f, &here), S_OK);
  EXPECT_GT(bytesOf(s.get()).size(), kMarshalHeaderSize);
}

// The drop methods report through two channels: the HRESULT says whether the call was valid, and
// the effect says whether the trend was taken. A duplicate id therefore returns S_OK with
// DROPEFFECT_NONE.
TEST_F(TrendObjects, DroppingATrendOnAFamily) {
  auto f = family(3, 1);
  ASSERT_EQ(f->AddTrend(IID_ITrend, trend(1, IID_IData3_Array).get()), S_OK);
  auto target = f.query<IDropTarget>();
  auto dragged = trend(2, IID_IData3_Array, 7);
  auto data = dragged.query<IDataObject>();
  DWORD effect = 99;
  EXPECT_EQ(target->DragEnter(data.get(), MK_LBUTTON, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  // DragOver is given no data object, so the target must remember what it decided in DragEnter.
  EXPECT_EQ(target->DragOver(MK_LBUTTON, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  EXPECT_EQ(target->Drop(data.get(), 0, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  ULONG n = 0;
  f->getTagCount(&n);
  ASSERT_EQ(n, 2u);
  qx::ComPtr<ITrend> added;
  ASSERT_EQ(f->getTag_atID(IID_ITrend, 2, added.put_void()), S_OK);
  // The drop travels through a stream, so the family gets a new object with the same bytes and the
  // dragged trend stays independent of it.
  EXPECT_NE(added.get(), dragged.get());
  EXPECT_EQ(marshalStream(added.get()), marshalStream(dragged.get()));

  // The same tag id again: refused, NONE (a MOVE would delete it at the source).
  EXPECT_EQ(target->Drop(data.get(), 0, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  f->getTagCount(&n);
  EXPECT_EQ(n, 2u);

  // A data object without the format: NONE on enter and over, E_INVALIDARG on drop.
  auto none = qx::makeObject<NoFormats>();
  EXPECT_EQ(target->DragEnter(none.get(), MK_LBUTTON, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(target->DragOver(MK_LBUTTON, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(target->Drop(none.get(), 0, POINTL{}, &effect), E_INVALIDARG);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(target->DragEnter(nullptr, 0, POINTL{}, nullptr), S_OK);
}

}  // namespace
}  // namespace ts::test
