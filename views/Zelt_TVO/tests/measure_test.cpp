// Measures over real track objects: the rebuild in collection order with the options' settings,
// the base mark that stays on its track after reordering, record lookup and the lowest and
// highest frequency, the attributes and records read from tracks of the dictionary and from a
// track known only by its properties, a null track and an item that is no track.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "data.h"
#include "tvohost.h"
#include "uioptions.h"

namespace {

using namespace tvo;
using namespace tvotest;

using TvoMeasures = TrackView;

// A track whose records lie at the frequencies.
qx::ComPtr<IDispatch> trackAt(LONG id, std::initializer_list<float> frequencies) {
  auto records = create<IZeltDict_TrackRecords>(CLSID_TrackRecords);
  for (float f : frequencies) {
    const TrackRecord_tag r{f / 10, f * 2, f};
    EXPECT_EQ(records->Add(&r), S_OK);
  }
  auto attributes = create<IZeltDict_DataAttributes>(CLSID_DataAttributes);
  auto track = create<IZeltDict_TrackData>(CLSID_TrackData);
  EXPECT_EQ(track->put_ID(id), S_OK);
  EXPECT_EQ(track->put_Attributes(attributes.query<IDispatch>().get()), S_OK);
  EXPECT_EQ(track->put_Records(records.query<IDispatch>().get()), S_OK);
  return track.query<IDispatch>();
}

// A track known only by its properties (as another library's track would be), over a real one.
class PlainTrack final : public qx::ComObject<PlainTrack, IZeltDict_TrackData> {
 public:
  explicit PlainTrack(qx::ComPtr<IZeltDict_TrackData> t) : t_(std::move(t)) {}
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT get_ID(LONG* p) override { return t_->get_ID(p); }
  HRESULT put_ID(LONG v) override { return t_->put_ID(v); }
  HRESULT get_Attributes(IDispatch** p) override { return t_->get_Attributes(p); }
  HRESULT put_Attributes(IDispatch* v) override { return t_->put_Attributes(v); }
  HRESULT get_IsBase(VARIANT_BOOL* p) override { return t_->get_IsBase(p); }
  HRESULT put_IsBase(VARIANT_BOOL v) override { return t_->put_IsBase(v); }
  HRESULT get_Records(IDispatch** p) override { return t_->get_Records(p); }
  HRESULT put_Records(IDispatch* v) override { return t_->put_Records(v); }

 private:
  qx::ComPtr<IZeltDict_TrackData> t_;
};

LONG trackId(const CTV_Measure* m) {
  LONG id = -1;
  EXPECT_EQ(m->Track()->get_ID(&id), S_OK);
  return id;
}

TEST_F(TvoMeasures, RebuildInCollectionOrderWithTheOptionsSettings) {
  CTV_UIOptions options;
  options.SetDataController(view_->DataController());
  EXPECT_EQ(options.DataController(), view_->DataController());
  load({7, 8, 9});
  CTV_SignalArray& a = view_->DataController()->Measures();
  ASSERT_EQ(a.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a.at(i)->Position(), i);
    EXPECT_EQ(trackId(a.at(i)), static_cast<LONG>(7 + i));
    EXPECT_EQ(a.at(i)->bodeAttr, &options.Bode());
    EXPECT_EQ(a.at(i)->nyquistAttr, &options.Nyquist());
    EXPECT_FALSE(a.at(i)->base);
    EXPECT_TRUE(a.at(i)->shown);
  }
}

TEST_F(TvoMeasures, RebuildReadsEachTracksAttributesAndHoldsItsRecords) {
  // Two tracks of the dictionary and one known only by its properties, dated and identified
  // apart.
  std::vector<qx::ComPtr<IZeltDict_TrackData>> tracks;
  for (int i = 0; i < 3; ++i) {
    const float f = 10.0f + static_cast<float>(i);
    auto t = makeTrack(10 + i, {{1, 2, f}, {1, 2, f + 10}}).query<IZeltDict_TrackData>();
    qx::ComPtr<IDispatch> a;
    ASSERT_EQ(t->get_Attributes(a.put()), S_OK);
    auto attrs = a.query<IZeltDict_DataAttributes>();
    ASSERT_EQ(attrs->put_DataTime(45000.25 + i), S_OK);
    ASSERT_EQ(attrs->put_DataId(100 + i), S_OK);
    ASSERT_EQ(attrs->put_LocaleId(1049 + i), S_OK);
    tracks.push_back(t);
  }
  auto plain = qx::makeObject<PlainTrack>(tracks[2]);
  auto param = makeParam(u"Vibration");
  VARIANT empty{};
  empty.vt = VT_UNKNOWN;
  ASSERT_EQ(data_->DefineParameter(param.get(), empty), S_OK);
  for (IDispatch* t : {static_cast<IDispatch*>(tracks[0].get()), static_cast<IDispatch*>(tracks[1].get()),
                       static_cast<IDispatch*>(plain.get())})
    ASSERT_EQ(data_->Add(t), S_OK);
  ASSERT_EQ(data_->Commit(), S_OK);
  CTV_SignalArray& a = view_->DataController()->Measures();
  ASSERT_EQ(a.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a.at(i)->dataTime, 45000.25 + static_cast<double>(i));
    EXPECT_EQ(a.at(i)->dataId, static_cast<LONG>(100 + i));
    EXPECT_EQ(a.at(i)->localeId, static_cast<LONG>(1049 + i));
    EXPECT_EQ(a.at(i)->RecordCount(), 2);
    EXPECT_EQ(a.at(i)->LowFrequency(), 10.0f + static_cast<float>(i));
  }
  EXPECT_EQ(a.at(0)->Track(), tracks[0].get());
  EXPECT_EQ(a.at(2)->Track(), static_cast<IZeltDict_TrackData*>(plain.get()));
  // The host gives every track new records: until the next commit each measure reads the records
  // it was built from, which it holds.
  for (const auto& t : tracks) {
    auto fresh = create<IZeltDict_TrackRecords>(CLSID_TrackRecords);
    const TrackRecord_tag r{1, 2, 50};
    ASSERT_EQ(fresh->Add(&r), S_OK);
    ASSERT_EQ(t->put_Records(fresh.query<IDispatch>().get()), S_OK);
  }
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a.at(i)->RecordCount(), 2);
    EXPECT_EQ(a.at(i)->HighFrequency(), 20.0f + static_cast<float>(i));
  }
  ASSERT_EQ(data_->Commit(), S_OK);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(a.at(i)->LowFrequency(), 50.0f);
}

TEST_F(TvoMeasures, BaseMarkFollowsItsTrackAfterReordering) {
  load({1, 2, 3});
  CTV_SignalArray& a = view_->DataController()->Measures();
  ASSERT_EQ(a.size(), 3u);
  a.at(1)->base = true;  // track 2
  // The host takes track 1 out: track 2 moves to position 0.
  ASSERT_EQ(data_->RemoveAt(0), S_OK);
  ASSERT_EQ(data_->Commit(), S_OK);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_TRUE(a.at(0)->base);
  EXPECT_EQ(trackId(a.at(0)), 2);
  EXPECT_FALSE(a.at(1)->base);
  // Committed again without change: the mark stays.
  ASSERT_EQ(data_->Commit(), S_OK);
  EXPECT_TRUE(a.at(0)->base);
  // The marked track removed and a new one added: the new one is not the base, whatever
  // address it got.
  ASSERT_EQ(data_->RemoveAt(0), S_OK);
  ASSERT_EQ(data_->Add(makeTrack(4).get()), S_OK);
  ASSERT_EQ(data_->Commit(), S_OK);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_FALSE(a.at(0)->base);
  EXPECT_FALSE(a.at(1)->base);
}

TEST_F(TvoMeasures, RecordLookupAndFrequencies) {
  CTV_Measure m;
  auto t = trackAt(1, {10, 11, 12}).query<IZeltDict_TrackData>();
  ASSERT_EQ(m.Load(t.get(), 0), S_OK);
  EXPECT_EQ(m.RecordCount(), 3);
  EXPECT_EQ(m.LowFrequency(), 10.0f);
  EXPECT_EQ(m.HighFrequency(), 12.0f);
  const struct {
    double f;
    LONG record;
  } cases[] = {{10.5, 0}, {11, 1}, {10, 0}, {12, 2}, {11.99, 1}, {9, -1}, {13, -1}, {12.0001, -1}};
  for (const auto& c : cases) EXPECT_EQ(m.FindRecord(c.f), c.record) << c.f;
  EXPECT_EQ(m.RecordArray()[m.FindRecord(10.5)].Freq, 10.0f);

  CTV_Measure one;
  auto single = trackAt(2, {25}).query<IZeltDict_TrackData>();
  ASSERT_EQ(one.Load(single.get(), 0), S_OK);
  EXPECT_EQ(one.LowFrequency(), 25.0f);
  EXPECT_EQ(one.HighFrequency(), 25.0f);
  EXPECT_EQ(one.FindRecord(25), 0);

  CTV_Measure none;
  auto empty = trackAt(3, {}).query<IZeltDict_TrackData>();
  ASSERT_EQ(none.Load(empty.get(), 0), S_OK);
  EXPECT_EQ(none.RecordCount(), 0);
  EXPECT_EQ(none.LowFrequency(), 0.0f);
  EXPECT_EQ(none.HighFrequency(), 0.0f);
  EXPECT_EQ(none.FindRecord(0), -1);
  CTV_Measure unloaded;
  EXPECT_EQ(unloaded.RecordCount(), 0);
  EXPECT_EQ(unloaded.FindRecord(1), -1);
}

TEST_F(TvoMeasures, RecordsOfManyMeasuresSideBySideAsOneByOne) {
  // Twenty measures (two groups of searches): short ones, equal frequencies, a long one, an empty
  // one and a null one.
  std::vector<std::vector<float>> freqs = {{10}, {10, 20}, {10, 11, 11, 11, 12}, {}, {5, 5, 5}, {11, 11.5f}};
  std::vector<float> longOne;
  for (int i = 0; i < 1000; ++i) longOne.push_back(9.0f + 0.003f * static_cast<float>(i / 2));
  freqs.push_back(longOne);
  while (freqs.size() < 19) freqs.push_back({static_cast<float>(freqs.size()), 11.0f, 30.0f});
  std::vector<CTV_Measure> ms(freqs.size());
  std::vector<const CTV_Measure*> all;
  for (size_t i = 0; i < freqs.size(); ++i) {
    auto records = create<IZeltDict_TrackRecords>(CLSID_TrackRecords);
    for (float f : freqs[i]) {
      const TrackRecord_tag r{1, 2, f};
      ASSERT_EQ(records->Add(&r), S_OK);
    }
    auto track = create<IZeltDict_TrackData>(CLSID_TrackData);
    track->put_Attributes(create<IZeltDict_DataAttributes>(CLSID_DataAttributes).query<IDispatch>().get());
    track->put_Records(records.query<IDispatch>().get());
    ASSERT_EQ(ms[i].Load(track.get(), ULONG(i)), S_OK);
    all.push_back(&ms[i]);
  }
  all.push_back(nullptr);
  for (double f : {4.0, 5.0, 9.0, 10.0, 10.5, 11.0, 11.2, 11.5, 11.99, 12.0, 20.0, 30.0, 31.0, std::nan("")}) {
    std::vector<LONG> found(all.size(), -7);
    FindRecords(all.data(), all.size(), f, found.data());
    for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(found[i], ms[i].FindRecord(f)) << f << " measure " << i;
    EXPECT_EQ(found.back(), -1);
  }
  // Equal frequencies: the last of them.
  EXPECT_EQ(ms[2].FindRecord(11), 3);
  EXPECT_EQ(ms[4].FindRecord(5), 2);
  EXPECT_EQ(ms[6].FindRecord(9.0), 1);
}

TEST_F(TvoMeasures, BadItems) {
  CTV_Measure m;
  EXPECT_EQ(m.Load(nullptr, 0), E_INVALIDARG);
  CTV_SignalArray a;
  EXPECT_EQ(a.Build(nullptr), E_INVALIDARG);
  EXPECT_EQ(a.BuildFromTracks(nullptr), E_INVALIDARG);
  load({1, 2});
  CTV_SignalArray& measures = view_->DataController()->Measures();
  ASSERT_EQ(measures.size(), 2u);
  // An item without the track interface: its error, the measures before it kept.
  auto notATrack = create<IZeltDict_DataAttributes>(CLSID_DataAttributes);
  ASSERT_EQ(data_->Add(notATrack.query<IDispatch>().get()), S_OK);
  EXPECT_EQ(data_->Commit(), E_NOINTERFACE);
  EXPECT_EQ(measures.size(), 2u);
}

}  // namespace
