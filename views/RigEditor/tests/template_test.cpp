// The machine template and the grid's type lists: lookup by kind, the readiness check, the lists
// Present fills, and the template's services.
#include <gtest/gtest.h>

#include "langstrings.h"
#include "typelists.h"

namespace {

using namespace rigeditor;

// Lists that pass the readiness check; directions: the vibration group's members.
void fillReady(CGridTypeLists& lists, std::initializer_list<ULONG> vibration = {9, 10}) {
  CNameIDArray* units = lists.list(kUnitTypes);
  // The readiness check wants all five unit groups. A case below leaves out 23 alone, and prepare
  // then fails.
  for (ULONG g : {12u, 13u, 21u, 22u, 23u}) units->addGroup(g, "g");
  units->addItem(EN_UT_MM_SEC, "mm/s", {});
  units->addItem(EN_UT_MKM, "um", {});
  CNameIDArray* dirs = lists.list(kDirectionTypes);
  // Items and groups have to exist before the GrpInsert calls below, because GrpInsert fails for
  // an id or a group that is not in the list yet.
  for (ULONG d = 9; d <= 16; ++d) dirs->addItem(d, "d", {});
  for (ULONG g : {0u, 1u, 2u}) dirs->addGroup(g, "g");
  for (ULONG d : vibration) dirs->GrpInsert(d, 1);
  // One member in group 2 is enough for the readiness check. The same group left empty makes
  // prepare fail, as the case "parameter group empty" shows.
  dirs->GrpInsert(12, 2);
}

class RigEditorTypeLists : public ::testing::Test {
 protected:
  // The language belongs to a process-wide singleton and one test here switches it to 1049
  // (Russian), so each test starts again from 1033 (US English), whose names the expectations use.
  void SetUp() override { CLangStrings::instance().SetLanguage(1033); }
  CGridTypeLists lists;
};

TEST_F(RigEditorTypeLists, GettersMakeOneListEach) {
  INameIDArray* a = nullptr;
  INameIDArray* b = nullptr;
  ASSERT_EQ(lists.getList(kUnitTypes, &a), S_OK);
  ASSERT_EQ(lists.getList(kUnitTypes, &b), S_OK);
  EXPECT_EQ(a, b);
  // Both calls handed out the same object with a reference of its own for the caller, hence two
  // releases.
  a->Release();
  b->Release();
  EXPECT_EQ(lists.getList(kUnitTypes, nullptr), E_INVALIDARG);
  EXPECT_EQ(lists.getList(9, &a), E_FAIL);
  IMachineTemplateME* t = nullptr;
  EXPECT_EQ(lists.getTemplate(nullptr), E_INVALIDARG);
  ASSERT_EQ(lists.getTemplate(&t), S_OK);
  void* id = nullptr;
  // The private interface id yields the address of the template itself. The query adds a
  // reference, so t is released twice below.
  ASSERT_EQ(t->QueryInterface(IID_CMachineTemplate, &id), S_OK);
  EXPECT_EQ(id, static_cast<void*>(t));
  t->Release();
  t->Release();
}

TEST_F(RigEditorTypeLists, ReadinessCheck) {
  // A two-channel device needs its vibration directions in pairs: 9 with 10, 13 with 14, 15 with
  // 16. So {9, 10, 15} fails because 15 has no partner, and {11, 12} fails because neither has
  // one, while a one-channel device is ready with 11 alone.
  const struct {
    const char* what;
    bool twoChannels;
    std::initializer_list<ULONG> vibration;
    bool dropUnitGroup23;
    bool dropParameterMembers;
    bool ready;
  } cases[] = {
      {"one-channel device", false, {11}, false, false, true},
      {"H and V", true, {9, 10}, false, false, true},
      {"X without Y", true, {9, 10, 15}, false, false, false},
      {"no pair", true, {11, 12}, false, false, false},
      {"X, Y, T and R", true, {15, 16, 13, 14}, false, false, true},
      {"unit group 23 missing", false, {9, 10}, true, false, false},
      {"parameter group empty", false, {9, 10}, false, true, false},
  };
  for (const auto& c : cases) {
    CGridTypeLists l;
    // Built by hand, since fillReady makes all five unit groups. Direction 9 is put in groups 1
    // and 2 so that neither direction group is empty here.
    if (c.dropUnitGroup23) {
      CNameIDArray* units = l.list(kUnitTypes);
      for (ULONG g : {12u, 13u, 21u, 22u}) units->addGroup(g, "g");
      CNameIDArray* dirs = l.list(kDirectionTypes);
      dirs->addItem(9, "H", {});
      for (ULONG g : {0u, 1u, 2u}) dirs->addGroup(g, "g");
      dirs->GrpInsert(9, 1);
      dirs->GrpInsert(9, 2);
    } else if (c.dropParameterMembers) {
      CNameIDArray* units = l.list(kUnitTypes);
      for (ULONG g : {12u, 13u, 21u, 22u, 23u}) units->addGroup(g, "g");
      CNameIDArray* dirs = l.list(kDirectionTypes);
      dirs->addItem(9, "H", {});
      for (ULONG g : {0u, 1u, 2u}) dirs->addGroup(g, "g");
      // Group 2 exists but gets no member, which the check treats differently from fillReady's
      // group 2 with its one member.
      dirs->GrpInsert(9, 1);
    } else {
      fillReady(l, c.vibration);
    }
    if (c.twoChannels) {
      qx::ComPtr<IDWordArray> channels;
      // The channel counts belong to the template inside l. A fresh l for each row keeps them from
      // reaching the next case.
      l.machineTemplate()->Channels(channels.put());
      channels->Add(1);
      channels->Add(2);
    }
    EXPECT_EQ(l.prepare() == S_OK, c.ready) << c.what;
    if (!c.ready) {
      EXPECT_EQ(l.existing(kBandRangeTypes), nullptr) << c.what;  // nothing touched
    }
  }
  CGridTypeLists empty;
  EXPECT_EQ(empty.prepare(), E_FAIL);
}

TEST_F(RigEditorTypeLists, PresentFillsTheOwnListsOnce) {
  fillReady(lists);
  ASSERT_EQ(lists.prepare(), S_OK);
  // The second call must not append the fixed names again; the sizes 5 and 4 below would double.
  ASSERT_EQ(lists.prepare(), S_OK);
  ASSERT_EQ(lists.existing(kBandRangeTypes)->items().size(), 5u);
  ASSERT_EQ(lists.existing(kSignalTypes)->items().size(), 4u);
  std::string comment;
  EXPECT_EQ(lists.nameOf(kBandRangeTypes, 4, &comment), "Pk-Pk");
  EXPECT_EQ(comment, "Peak-to-peak value");
  EXPECT_EQ(lists.nameOf(kBandRangeTypes, 3, &comment), "Rel, %");
  EXPECT_EQ(lists.nameOf(kSignalTypes, 3), "Envelope Spectrum");
  EXPECT_EQ(lists.nameOf(9, 3), "");
  EXPECT_EQ(lists.nameOf(0, 3), "");
}

TEST_F(RigEditorTypeLists, LookupOfAListNotMadeYetIsEmpty) {
  lists.list(kSpectrumWindows)->addItem(1, "Hanning", {});
  // Looking up a name must not create the list as a side effect. The next line checks this with
  // existing(), which reports a missing list as null instead of making it.
  EXPECT_EQ(lists.nameOf(kAverageTypes, 1), "");
  EXPECT_EQ(lists.existing(kAverageTypes), nullptr);
  EXPECT_EQ(lists.nameOf(kSpectrumWindows, 1), "Hanning");
}

TEST_F(RigEditorTypeLists, SyncNamesAreTheControlsOwn) {
  INameIDArray* sync = nullptr;
  ASSERT_EQ(lists.getList(kSyncTypes, &sync), S_OK);
  qx::Bstr name(u"Sync1"), other(u"Other");
  sync->Add(1, name.get());
  sync->Add(7, other.get());
  std::string comment = "x";
  // The lookup replaces the name given for id 1 by the control's own and adds id 2, which nobody
  // put in. Id 7 has no name of the control's own and keeps "Other". The comment "x" is
  // overwritten because the item was found.
  EXPECT_EQ(lists.nameOf(kSyncTypes, 1, &comment), "Internal");
  EXPECT_EQ(comment, "");
  EXPECT_EQ(lists.nameOf(kSyncTypes, 2), "External");
  EXPECT_EQ(lists.nameOf(kSyncTypes, 7), "Other");
  CLangStrings::instance().SetLanguage(1049);
  EXPECT_EQ(lists.nameOf(kSyncTypes, 1), "Internal");  // unchanged list: not renamed
  // Adding the same name again still marks the list as changed, so the next lookup renames the
  // fixed ids in the language now set.
  sync->Add(7, other.get());
  EXPECT_EQ(lists.nameOf(kSyncTypes, 1), "Внутренняя");
  sync->Release();
}

TEST_F(RigEditorTypeLists, TemplatePreparesItsLists) {
  fillReady(lists);
  CMachineTemplate* t = lists.machineTemplate();
  qx::ComPtr<ISignalTemplate> wave, spectrum, parameter, again;
  // The template of a type is made on the first request and handed out again afterwards. Types 0
  // and 5 lie just outside the range and fail.
  ASSERT_EQ(t->AddSignalType(2, spectrum.put()), S_OK);
  ASSERT_EQ(t->AddSignalType(2, again.put()), S_OK);
  EXPECT_EQ(spectrum.get(), again.get());
  ASSERT_EQ(t->AddSignalType(1, wave.put()), S_OK);
  ASSERT_EQ(t->AddSignalType(4, parameter.put()), S_OK);
  EXPECT_EQ(t->AddSignalType(0, again.put()), E_FAIL);
  EXPECT_EQ(t->AddSignalType(5, again.put()), E_FAIL);
  EXPECT_EQ(t->AddSignalType(1, nullptr), E_FAIL);
  qx::ComPtr<IDWordArray> units;
  parameter->UnitsType(units.put());
  units->Add(EN_UT_MKM);  // one of the list's ids already there

  ASSERT_EQ(lists.prepare(), S_OK);
  ASSERT_EQ(lists.prepare(), S_OK);
  // The list comes out in order of type although 2 was added before 1, and the parameter type 4 is
  // left out.
  const NameIdList& types = t->signalTypeList();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types.at(0)->id, 1u);
  EXPECT_EQ(types.at(0)->name, "Waveform");
  EXPECT_EQ(types.at(1)->id, 2u);
  // Repeated Present keeps one entry per unit.
  EXPECT_EQ(units->GetSize(), 2u);
  // The id put in beforehand keeps place 0 and the missing one is appended, although the unit list
  // itself starts with mm/s.
  EXPECT_EQ(units->GetAt(0), EN_UT_MKM);
  EXPECT_EQ(units->GetAt(1), EN_UT_MM_SEC);
}

TEST_F(RigEditorTypeLists, TemplateServices) {
  CMachineTemplate* t = lists.machineTemplate();
  EXPECT_EQ(t->channelCount(), 0u);
  // With no channel counts entered, none is allowed. The array holds the allowed counts
  // themselves, so adding 2 allows 2 but not 1.
  EXPECT_FALSE(t->channelCountAllowed(1));
  IDWordArray* channels = nullptr;
  EXPECT_EQ(t->Channels(nullptr), E_FAIL);
  ASSERT_EQ(t->Channels(&channels), S_OK);
  channels->Add(2);
  channels->Release();
  EXPECT_TRUE(t->channelCountAllowed(2));
  EXPECT_FALSE(t->channelCountAllowed(1));

  EXPECT_EQ(t->existingSignalTemplate(3), nullptr);
  EXPECT_TRUE(t->cellApplies(3, EN_TD_SIGNAL_HIGHFREQ));  // creates the template of type 3
  ASSERT_NE(t->existingSignalTemplate(3), nullptr);
  // The mask names cells that do not apply. A query fails as soon as one of its bits is in the
  // mask, so HIGHFREQ with SAMPLES is refused while SAMPLES alone passes.
  t->existingSignalTemplate(3)->SetNotUsed(EN_TD_SIGNAL_HIGHFREQ | EN_CB_SW_LINES);
  EXPECT_FALSE(t->cellApplies(3, EN_TD_SIGNAL_HIGHFREQ | EN_TD_SIGNAL_SAMPLES));
  EXPECT_TRUE(t->cellApplies(3, EN_TD_SIGNAL_SAMPLES));
  // Type 9 can have no template, so nothing restricts its cells.
  EXPECT_TRUE(t->cellApplies(9, EN_TD_SIGNAL_SAMPLES));
  EXPECT_EQ(t->cellsNotUsed(3), EN_TD_SIGNAL_HIGHFREQ | EN_CB_SW_LINES);
  EXPECT_EQ(t->choiceList(3, CSignalTemplate::kUpperFreq), nullptr);
  EXPECT_NE(t->choiceList(3, CSignalTemplate::kSamples), nullptr);
  EXPECT_EQ(t->choiceList(2, CSignalTemplate::kSamples), nullptr);  // no template of type 2

  IParameter* band1 = nullptr;
  IParameter* band5 = nullptr;
  IParameter* bad = nullptr;
  // Default bands are separate objects for the indices 1 to 5; 0 and 6 are the first values
  // outside.
  ASSERT_EQ(t->GetDefaultBand(1, &band1), S_OK);
  ASSERT_EQ(t->GetDefaultBand(5, &band5), S_OK);
  EXPECT_NE(band1, band5);
  EXPECT_EQ(t->GetDefaultBand(0, &bad), E_FAIL);
  EXPECT_EQ(t->GetDefaultBand(6, &bad), E_FAIL);
  EXPECT_EQ(t->GetDefaultBand(1, nullptr), E_FAIL);
  band1->Release();
  band5->Release();
}

TEST_F(RigEditorTypeLists, DefaultsReachNewObjects) {
  CMachineTemplate* t = lists.machineTemplate();
  qx::ComPtr<CPoint> fresh = CPoint::create();
  t->applyDefaultPoint(*fresh);  // no default point: nothing
  EXPECT_EQ(fresh->signal().signalType, EN_SIGNAL_WAVE);

  qx::ComPtr<IPoint> def;
  ASSERT_EQ(t->GetDefaultPnt(def.put()), S_OK);
  EXPECT_EQ(t->GetDefaultPnt(nullptr), E_FAIL);
  // The channel count of the default point is set to 2 to show that it is not copied: the new
  // point keeps 1 and takes over the signal settings.
  def->put_Channels(2);
  qx::ComPtr<ISignal> s;
  def->Signal(s.put());
  s->put_SignalType(EN_SIGNAL_SPECTRUM);
  s->put_Lines(800);
  t->applyDefaultPoint(*fresh);
  EXPECT_EQ(fresh->record().channels, 1u);
  EXPECT_EQ(fresh->signal().signalType, EN_SIGNAL_SPECTRUM);
  EXPECT_EQ(fresh->signal().lines, 800u);

  qx::ComPtr<IParameter> peak;
  ASSERT_EQ(t->GetDefaultBand(4, peak.put()), S_OK);
  qx::Bstr name(u"PkPk");
  peak->put_Name(name.get());
  peak->put_BandRangesType(4);
  peak->put_HighAlarmLevel(9.f);
  qx::ComPtr<CParameter> p = CParameter::create();
  // The default band is chosen by the parameter's own range type, so this must be set before
  // applyDefaultBand is called.
  p->record().rangeType = E_BAND_RANGES_PEAKPEAK;
  t->applyDefaultBand(*p);
  EXPECT_EQ(p->name(), "PkPk");
  EXPECT_EQ(p->record().highAlarm, 9.f);
  // The mask is compared as a whole, so a copy that marked a further field as changed would fail
  // here.
  EXPECT_EQ(p->record().changed, EN_TD_PARAMETER_NAME | EN_TD_PARAMETER_AP);
  qx::ComPtr<CParameter> none = CParameter::create();
  none->record().rangeType = 2;  // no default band of type 2
  t->applyDefaultBand(*none);
  EXPECT_EQ(none->name(), "");
}

}  // namespace
