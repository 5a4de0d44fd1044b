// The options object: setters and their answers, the permission check, the system of units over
// every range record, the envelope selection, the settings storages and the image strips.
#include "uioptions.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

#include "svotest.h"
#include "svoui.h"

namespace svo {
namespace {

using Control = svotest::FakeControl;

// Checks the defaults first, because the setter answers below depend on them: a setter answers 1
// when the value is already held and 0 when it changes. The calls build on one another, so
// reordering them changes the expected answers.
TEST(UIOptions, DefaultsAndSetterAnswers) {
  CSV_UIOptions o;
  EXPECT_EQ(o.GetActions(), 0xFFFu);
  EXPECT_EQ(o.GetPanels(), 7u);
  EXPECT_EQ(o.GetBtnTextStyle(), static_cast<uint32_t>(BTS_RIGHT));
  EXPECT_FALSE(o.IsLargeImages());
  EXPECT_EQ(o.GetListDefaultHeight(), 50);
  EXPECT_EQ(o.GetListMinHeight(), 40);
  EXPECT_EQ(o.GetGraphMinHeight(), 300);
  EXPECT_TRUE(o.IsPopupMenus() && o.IsAllowAdd() && o.IsAllowDelete() && o.IsRunSpeedInHz());
  EXPECT_EQ(o.GetSystemOfUnits(), 1);
  EXPECT_EQ(o.signalType(), 1);
  EXPECT_EQ(o.unitIndex(), 0);
  EXPECT_EQ(o.GetEnvelopeIndex(), -1);
  const SV_SortKey& k = o.SortKey();
  EXPECT_TRUE(k.byRunSpeed);
  EXPECT_FALSE(k.runSpeedAscending || k.dateAscending);
  EXPECT_EQ(k.runSpeedId, -1);

  EXPECT_EQ(o.SetActions(0xFFF), 1);
  // 0xEFF is the default 0xFFF without bit 8 (0x100), so this is a real change and answers 0.
  EXPECT_EQ(o.SetActions(0xEFF), 0);
  EXPECT_EQ(o.SetPanels(7), 1);
  EXPECT_EQ(o.SetBtnTextStyle(BTS_NONE), 0);
  EXPECT_EQ(o.SetLargeImages(false), 1);
  EXPECT_EQ(o.SetLargeImages(true), 0);
  EXPECT_EQ(o.SetPopupMenus(true), 1);
  EXPECT_EQ(o.SetAllowDelete(false), 0);
  EXPECT_EQ(o.SetRunSpeedInHz(true), 1);
  // The call before left the default true in place and answered 1; only this one changes the
  // switch.
  EXPECT_EQ(o.SetRunSpeedInHz(false), 0);
  EXPECT_EQ(o.SetSystemOfUnits(1), 1);

  // The order: 1 only when all three switches are unchanged.
  EXPECT_EQ(o.SetOrder(true, false, false), 1);
  // The arguments are by run speed, date ascending and run speed ascending, in that order. Here
  // only the second differs from the stored key, which is enough for 0.
  EXPECT_EQ(o.SetOrder(true, true, false), 0);
  EXPECT_TRUE(o.SortKey().dateAscending);
  // Flips the first and third switches and repeats the second, which shows which argument reaches
  // which field.
  EXPECT_EQ(o.SetOrder(false, true, true), 0);
  EXPECT_FALSE(o.SortKey().byRunSpeed);
  EXPECT_TRUE(o.SortKey().runSpeedAscending);
}

// The minimum may not exceed the default height, so setting one past the other moves both: a
// default of 30 pulls the minimum from 40 down to 30, and a minimum of 80 lifts the default from
// 50 to 80. Zero and negative heights are refused and leave the three values alone. The graph
// height is independent of the other two.
TEST(UIOptions, HeightsPullEachOther) {
  struct Row {
    int which;  // 0 default, 1 minimum, 2 graph
    int32_t h;
    HRESULT answer;
    int32_t def, min, graph;
  } rows[] = {
      {0, 30, S_OK, 30, 30, 300},     {1, 80, S_OK, 80, 80, 300},      {0, 50, S_OK, 50, 40, 300},
      {0, 50, S_FALSE, 50, 40, 300},  {1, 40, S_FALSE, 50, 40, 300},   {0, 0, E_INVALIDARG, 50, 40, 300},
      {1, -5, E_INVALIDARG, 50, 40, 300}, {2, 0, E_INVALIDARG, 50, 40, 300}, {2, 200, S_OK, 50, 40, 200},
  };
  for (const Row& r : rows) {
    // A new object for each row, so each starts from 50, 40 and 300 and the rows can be reordered.
    CSV_UIOptions o;
    // The default is already 50, so setting 50 would answer S_FALSE. Going to 60 first makes it a
    // change; the row expecting S_FALSE skips this step.
    if (r.which == 0 && r.h == 50 && r.answer == S_OK) o.SetListDefaultHeight(60);  // a change back to 50
    const HRESULT hr = r.which == 0 ? o.SetListDefaultHeight(r.h)
                       : r.which == 1 ? o.SetListMinHeight(r.h)
                                      : o.SetGraphMinHeight(r.h);
    EXPECT_EQ(hr, r.answer) << r.which << " " << r.h;
    EXPECT_EQ(o.GetListDefaultHeight(), r.def) << r.which << " " << r.h;
    EXPECT_EQ(o.GetListMinHeight(), r.min) << r.which << " " << r.h;
    EXPECT_EQ(o.GetGraphMinHeight(), r.graph) << r.which << " " << r.h;
  }
}

// Commands 32778 to 32785 each depend on one action bit, starting at 4 for 32778 and doubling from
// there. 32784 is six further on, so it needs 4 << 6 = 0x100, the bit that 0xEFF lacks. 32786 lies
// past the range and is refused although the next bit, 0x400, is set.
TEST(UIOptions, CommandPermissions) {
  CSV_UIOptions o;
  o.SetActions(0xEFF);  // AK_PRINT missing
  struct Row {
    int command;
    bool allowed;
  } rows[] = {{0, true},      {32771, true},  {32775, true},  {32777, true}, {32778, true}, {32783, true},
              {32784, false}, {32785, true},  {32786, false}, {32770, false}, {32000, false}, {-1, false}};
  for (const Row& r : rows) EXPECT_EQ(o.IsCommandAllowed(r.command), r.allowed) << r.command;
  // Without any action bit 32775 is still allowed, so it does not depend on the mask, while the
  // whole range from 32778 to 32785 is refused.
  o.SetActions(0);
  EXPECT_TRUE(o.IsCommandAllowed(32775));
  for (int c = 32778; c <= 32785; ++c) EXPECT_FALSE(o.IsCommandAllowed(c)) << c;
  // 4 << 5 is the bit of 32778 + 5 = 32783. Its neighbour 32782 needs 4 << 4 and stays refused,
  // which would expose a mapping that is off by one.
  o.SetActions(4u << 5);
  EXPECT_TRUE(o.IsCommandAllowed(32783));
  EXPECT_FALSE(o.IsCommandAllowed(32782));
}

// The comparisons are between addresses: the getters must return the options' own records, not
// copies, so that edits through them reach the stored settings.
TEST(UIOptions, FrameworkSlotsFollowTypeAndOutput) {
  CSV_UIOptions o;
  // Types 1 and 2 share the spectrum labels, but only type 2 selects the envelope spectrum's
  // record. Types 0 and 3 use the wave labels and still answer the ordinary spectrum record.
  for (int type : {0, 1, 2, 3}) {
    o.setSignalType(type);
    EXPECT_EQ(o.GetLabelOptions(), type == 1 || type == 2 ? &o.UserAttr().spectrumLabels : &o.UserAttr().waveLabels);
    EXPECT_EQ(&o.CurrentSpectrumAttr(), type == 2 ? &o.EnvSpectrumAttr() : &o.SpectrumAttr());
  }
  EXPECT_EQ(o.GetPictAttr(), &o.ViewProps().Screen());
  o.SetOutputMode(1);
  EXPECT_EQ(o.GetPictAttr(), &o.ViewProps().Printer());
  o.SetOutputMode(2);
  EXPECT_EQ(o.GetPictAttr(), &o.ViewProps().Printer());
  EXPECT_EQ(o.GetExtremumOptions(), &o.UserAttr().extremums);
  EXPECT_EQ(o.GetPageParams(), &o.UserAttr().page);
}

// 1 -> 2 -> 1 over both spectrum records (whichever kind is shown), the waveform and the cepstrum.
TEST(UIOptions, SystemOfUnitsRescalesEveryRecord) {
  CSV_UIOptions o;
  o.setSignalType(1);
  // Values other than the defaults are planted in manual, view and data fields, so the checks can
  // tell which of them the conversion touches.
  o.CepstrumAttr().Range(1).manualMin = -2.0;
  o.CepstrumAttr().Range(1).manualMax = 3.0;
  o.CepstrumAttr().Range(3).viewMax = 1.0;
  o.WaveAttr().Range(3).dataMin = -7.0;
  ASSERT_EQ(o.SetSystemOfUnits(2), 0);
  EXPECT_EQ(o.GetSystemOfUnits(), 2);
  for (CSV_SpectrumAttr* s : {&o.SpectrumAttr(), &o.EnvSpectrumAttr()}) {
    EXPECT_DOUBLE_EQ(s->Range(2).manualMin, 0.0);
    // 3 / 25.4 = 0.11811.
    EXPECT_NEAR(s->Range(2).manualMax, 0.11811, 1e-5);    // velocity 0..3
    EXPECT_NEAR(s->Range(1).manualMax, 5 / 25.4, 1e-12);  // displacement 0..5
    EXPECT_NEAR(s->Range(3).manualMax, 2 / 9.8, 1e-12);   // acceleration 0..2
    EXPECT_DOUBLE_EQ(s->Range(4).manualMax, 10.0);        // other units untouched
    EXPECT_DOUBLE_EQ(s->Range(0).manualMax, 1.0);         // the frequency record untouched
    EXPECT_NEAR(s->Range(2).viewMax, 1 / 25.4, 1e-12);
  }
  // The waveform's acceleration range is symmetric, and both ends scale alike: 30 / 9.8 = 3.0612.
  EXPECT_NEAR(o.WaveAttr().Range(3).manualMin, -3.0612, 1e-4);
  EXPECT_NEAR(o.WaveAttr().Range(3).manualMax, 3.0612, 1e-4);
  EXPECT_DOUBLE_EQ(o.WaveAttr().Range(3).dataMin, -7.0);  // data ranges stay
  EXPECT_NEAR(o.CepstrumAttr().Range(1).manualMin, -2.0 - 1.40483, 1e-5);
  EXPECT_NEAR(o.CepstrumAttr().Range(1).manualMax, 3.0 - 1.40483, 1e-5);
  // Not set above, so this is the default 1.0 after the shift: 1.0 - 1.40483 = -0.40483. A manual
  // maximum may thus turn negative.
  EXPECT_NEAR(o.CepstrumAttr().Range(2).manualMax, 1.0 - 1.40483, 1e-5);
  EXPECT_NEAR(o.CepstrumAttr().Range(3).viewMax, 1.0 - 0.99123, 1e-5);
  EXPECT_DOUBLE_EQ(o.CepstrumAttr().Range(4).manualMax, 1.0);

  EXPECT_EQ(o.SetSystemOfUnits(2), 1);  // the same system rescales nothing
  // A second conversion would have given 3 / 25.4 / 25.4, about 0.00465.
  EXPECT_NEAR(o.SpectrumAttr().Range(2).manualMax, 0.11811, 1e-5);

  o.setSignalType(2);  // the envelope spectrum shown: both records still follow
  ASSERT_EQ(o.SetSystemOfUnits(1), 0);
  for (CSV_SpectrumAttr* s : {&o.SpectrumAttr(), &o.EnvSpectrumAttr()}) {
    // The way back must restore the starting values up to rounding, hence the tight tolerance
    // compared with the rounded constants above.
    EXPECT_NEAR(s->Range(2).manualMax, 3.0, 1e-12);
    EXPECT_NEAR(s->Range(1).manualMax, 5.0, 1e-12);
    EXPECT_NEAR(s->Range(3).manualMax, 2.0, 1e-12);
  }
  EXPECT_NEAR(o.WaveAttr().Range(3).manualMax, 30.0, 1e-12);
  EXPECT_NEAR(o.CepstrumAttr().Range(1).manualMin, -2.0, 1e-12);
  EXPECT_NEAR(o.CepstrumAttr().Range(3).viewMax, 1.0, 1e-12);
}

// The getter answers -1 while there are no envelopes, and 0 when the stored index does not fit a
// list that has some.
TEST(UIOptions, EnvelopeSelection) {
  CSV_UIOptions o;
  o.SetEnvelopeIndex(2);
  EXPECT_EQ(o.GetEnvelopeIndex(), -1);  // no envelopes: -1 and kept
  EXPECT_EQ(o.GetSelectedEnvelope(), GUID{});
  for (int i = 0; i < 3; ++i) {
    qx::chart::ItemDef d;
    // Data1 is the index plus one, so a selected envelope is never mistaken for the empty GUID,
    // and index 2 must answer 3.
    d.guid.Data1 = static_cast<uint32_t>(i + 1);
    o.WaveAttr().Envelopes().push_back(d);
  }
  EXPECT_EQ(o.GetEnvelopeIndex(), 0);  // -1 is outside the list
  o.SetEnvelopeIndex(5);
  EXPECT_EQ(o.GetEnvelopeIndex(), 0);
  // Asked twice on purpose: reading the corrected index must not alter the next answer.
  EXPECT_EQ(o.GetEnvelopeIndex(), 0);
  o.SetEnvelopeIndex(2);
  EXPECT_EQ(o.GetSelectedEnvelope().Data1, 3u);
  EXPECT_EQ(o.GetNonVibrationUnit(), 0);  // no array
}

// The user storage holds the five attribute records and the view storage the picture settings. A
// record answers 0 when loaded, 1 when it took its defaults and a negative value when damaged. The
// steps share the storages and the refresh counter, so their order matters.
TEST(UIOptions, StoragesAndTheirResults) {
  Control control;
  CSV_UIOptions o;
  o.SetControlWindow(&control);
  auto user = svotest::memoryStorage();
  auto view = svotest::memoryStorage();
  // Nothing stored yet: every record takes defaults (1), so the answer is 1.
  EXPECT_EQ(o.SetStorages(user.get(), view.get()), S_FALSE);
  EXPECT_EQ(control.refreshed, 1);
  EXPECT_EQ(o.GetUserStorage(), user.get());
  EXPECT_EQ(o.SetStorages(user.get(), view.get()), S_FALSE);  // both kept: nothing loaded
  // Passing the storages already held must not refresh the view again.
  EXPECT_EQ(control.refreshed, 1);

  // One change in each of three records, two saved to the user storage and one to the view
  // storage, so the second object can prove that both were read.
  o.UserAttr().listHeight = 77;
  o.SpectrumAttr().Range(2).manualMax = 9.0;
  o.ViewProps().Screen().Pane().v.Grid = 0;
  ASSERT_EQ(o.SaveUserProp(user.get()), S_OK);
  ASSERT_EQ(o.SaveViewProp(view.get()), S_OK);
  for (const char16_t* name : {u"SpectrumAttr", u"WaveAttr", u"UserAttr", u"CepstrumAttr", u"EnvSpectAttr"})
    EXPECT_FALSE(svotest::streamBytes(user.get(), name).empty()) << QString::fromStdU16String(name).toStdString();

  CSV_UIOptions other;
  other.SetControlWindow(&control);
  // S_OK needs both storages to load. The fake control is shared between the objects, so its
  // counter goes on from 1 to 2.
  EXPECT_EQ(other.SetStorages(user.get(), view.get()), S_OK);  // both loaded
  EXPECT_EQ(other.UserAttr().listHeight, 77);
  EXPECT_DOUBLE_EQ(other.SpectrumAttr().Range(2).manualMax, 9.0);
  EXPECT_EQ(other.ViewProps().Screen().Pane().v.Grid, 0);
  EXPECT_EQ(control.refreshed, 2);

  // A damaged stream: the smallest result is answered, the record takes its defaults.
  svotest::putStream(user.get(), u"CepstrumAttr", svotest::Bytes{9, 9});
  CSV_UIOptions third;
  EXPECT_LT(third.LoadUserProp(user.get()), 0);
  EXPECT_EQ(third.UserAttr().listHeight, 77);  // the others were still read
  // The user storage changing alone: its result is not reported (the view is kept).
  EXPECT_EQ(third.SetStorages(nullptr, nullptr), S_FALSE);
  EXPECT_EQ(third.SetStorages(user.get(), nullptr), S_FALSE);
  // The view storage loads here, yet the answer is S_FALSE: a result of 1 from either side is
  // enough to prevent S_OK.
  EXPECT_EQ(third.SetStorages(nullptr, view.get()), S_FALSE);  // the user result is 1 without one
}

// Checks the number and size of the images at both ends of each strip, then that large images swap
// the tool, hot and menu strips from 16 to 24 pixels while the overflow strip keeps its 20.
TEST(UIOptions, ImageStripsOfOurOwn) {
  CSV_UIOptions o;
  struct Row {
    const SV_ImageList* list;
    int count, size;
  } rows[] = {{&o.GetListImages(), 6, 16},   {&o.GetToolImages(), 20, 16}, {&o.GetToolHotImages(), 20, 16},
              {&o.GetMenuImages(), 11, 16},  {&o.GetOverflowImages(), 4, 20}};
  for (const Row& r : rows) {
    // Fatal on a wrong count, because the lines below index by it.
    ASSERT_EQ(r.list->count(), r.count);
    EXPECT_EQ(r.list->at(0).width(), r.size);
    EXPECT_EQ(r.list->at(r.count - 1).height(), r.size);
    // One past the last image must answer a null pixmap instead of reading beyond the strip.
    EXPECT_TRUE(r.list->at(r.count).isNull());
  }
  // The mask colour is transparent in the 4-bit strips, the corner of every image is mask.
  const QImage corner = o.GetToolImages().at(3).toImage();
  EXPECT_EQ(qAlpha(corner.pixel(0, 0)), 0);
  // The overflow strip differs from the tool strip here: its corner pixel is fully opaque.
  EXPECT_EQ(qAlpha(o.GetOverflowImages().at(0).toImage().pixel(0, 0)), 255);
  o.SetLargeImages(true);
  // The lists are fetched again after the switch instead of through the pointers in rows, which
  // were taken while the small images were in use.
  EXPECT_EQ(o.GetToolImages().count(), 20);
  EXPECT_EQ(o.GetToolImages().at(0).width(), 24);
  EXPECT_EQ(o.GetToolHotImages().at(0).width(), 24);
  EXPECT_EQ(o.GetMenuImages().at(0).width(), 24);
  EXPECT_EQ(o.GetOverflowImages().at(0).width(), 20);
}

}  // namespace
}  // namespace svo
