// The view-property automation: null results, unbound objects, Grid with -1, 1 and 0, system and
// rejected colours, the line colours kept in lines 0, 1, 2 and 6, cached and replaced objects,
// a write that reaches the bound set and Commit that applies it, late binding, and objects that
// outlive the view-property object.
#include "viewprop.h"

#include <gtest/gtest.h>

#include "qx/ui/color.h"
#include "tvotest.h"

namespace {

using namespace tvo;

// These tests call the view-property automation through its interface pointers and then read the
// two attribute sets directly to see which fields changed. The path runs from the view-property
// object to a device object for screen or printer, and from there to a pane, line, axis or label
// object that writes into the bound set. Writes land in the set's values at once, while pens and
// fonts change with Commit, which also runs the refresh hook counted here.
class TvoViewProp : public ::testing::Test {
 protected:
  void SetUp() override {
    prop_.Bind(&screen_, &printer_);
    prop_.SetRefreshHook([this] { ++refreshes_; });
  }
  // The getter hands out a plain IDispatch, so the device interface has to be queried from it. If
  // the get fails the result is null, and callers dereference it without a check.
  qx::ComPtr<ITVO_DeviceViewProp> device(bool printer = false) {
    qx::ComPtr<IDispatch> d;
    EXPECT_EQ(printer ? prop_.get_Printer(d.put()) : prop_.get_Screen(d.put()), S_OK);
    qx::ComPtr<ITVO_DeviceViewProp> dev;
    if (d) d->QueryInterface(qx::InterfaceId<ITVO_DeviceViewProp>::value, dev.put_void());
    return dev;
  }
  // Taking the getter as a member pointer lets one helper fetch pane, line, axis and label objects
  // alike. The raw pointer from get() is needed because ->* applies to it and not to the smart
  // pointer.
  template <class I>
  qx::ComPtr<I> group(HRESULT (ITVO_DeviceViewProp::*get)(I**), bool printer = false) {
    qx::ComPtr<I> g;
    EXPECT_EQ((device(printer).get()->*get)(g.put()), S_OK);
    return g;
  }

  // Both sets are declared ahead of prop_, which holds on to their addresses: members are
  // destroyed in reverse order, so the sets outlive it.
  CTV_PictAttr screen_{0};
  CTV_PictAttr printer_{1};
  CTVO_ViewProp prop_;
  int refreshes_ = 0;
};

TEST_F(TvoViewProp, NullResultsAndUnboundObjects) {
  EXPECT_EQ(prop_.get_Screen(nullptr), E_INVALIDARG);
  auto dev = device();
  EXPECT_EQ(dev->get_PaneProp(nullptr), E_INVALIDARG);
  auto pane = group(&ITVO_DeviceViewProp::get_PaneProp);
  EXPECT_EQ(pane->get_Grid(nullptr), E_INVALIDARG);
  EXPECT_EQ(pane->get_BackColor(nullptr), E_INVALIDARG);
  auto line = group(&ITVO_DeviceViewProp::get_LineProp);
  EXPECT_EQ(line->get_CursorColor(nullptr), E_INVALIDARG);
  auto axis = group(&ITVO_DeviceViewProp::get_AxisProp);
  EXPECT_EQ(axis->get_TextHeight(nullptr), E_INVALIDARG);

  CTVO_ViewProp unbound;
  qx::ComPtr<IDispatch> d;
  // Without a Bind call the getter fails and leaves the result empty. A null put is refused here
  // too, although a bound object accepts it.
  EXPECT_EQ(unbound.get_Screen(d.put()), E_NOTIMPL);
  EXPECT_FALSE(d);
  EXPECT_EQ(unbound.put_Printer(nullptr), E_NOTIMPL);

  // Objects that outlive their view-property object answer E_NOTIMPL and touch nothing.
  auto label = qx::ComPtr<ITVO_LabelProp>();
  {
    CTV_PictAttr set(0);
    CTVO_ViewProp gone;
    // One set serves as both screen and printer, as only the lifetime matters. At the closing
    // brace the view-property object goes first, then the set, while label and dev still hold
    // their objects.
    gone.Bind(&set, &set);
    qx::ComPtr<IDispatch> g;
    ASSERT_EQ(gone.get_Screen(g.put()), S_OK);
    g.query<ITVO_DeviceViewProp>()->get_HandLabelProp(label.put());
    ASSERT_TRUE(label);
    dev = g.query<ITVO_DeviceViewProp>();
  }
  // The 7 is a marker: it must survive the failed read.
  OLE_COLOR c = 7;
  EXPECT_EQ(label->get_TextColor(&c), E_NOTIMPL);
  EXPECT_EQ(c, 7u);
  EXPECT_EQ(label->put_TextColor(0), E_NOTIMPL);
  qx::ComPtr<ITVO_PaneProp> none;
  EXPECT_EQ(dev->get_PaneProp(none.put()), E_NOTIMPL);
  EXPECT_FALSE(none);
}

TEST_F(TvoViewProp, GridCountsAnyNonZeroAsSet) {
  auto pane = group(&ITVO_DeviceViewProp::get_PaneProp);
  struct Case {
    VARIANT_BOOL put;
    bool grid;
    // A set flag reads back as 1, not as VARIANT_TRUE: putting -1 stores true and returns 1.
    VARIANT_BOOL read;
  } cases[] = {{0, false, 0}, {-1, true, 1}, {0, false, 0}, {1, true, 1}, {2, true, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(pane->put_Grid(c.put), S_OK);
    EXPECT_EQ(screen_.pane.v.grid, c.grid) << c.put;
    // Neither 0 nor 1, so a getter that wrote nothing would be noticed.
    VARIANT_BOOL read = 5;
    EXPECT_EQ(pane->get_Grid(&read), S_OK);
    EXPECT_EQ(read, c.read) << c.put;
  }
}

TEST_F(TvoViewProp, ColoursAreTranslatedOrRefused) {
  auto pane = group(&ITVO_DeviceViewProp::get_PaneProp);
  // The high bit marks a system colour index; the set receives the resolved colour, not the index.
  ASSERT_EQ(pane->put_BackColor(0x80000000u | COLOR_BTNFACE), S_OK);
  EXPECT_EQ(screen_.pane.v.backColor, GetSysColor(COLOR_BTNFACE));
  ASSERT_EQ(pane->put_FrameColor(0x00123456), S_OK);
  // Index 31 behind the system bit, an extra bit beside it, and a top byte of 1 are refused, and
  // the colour stored before stays.
  for (OLE_COLOR bad : {0x8000001Fu, 0x81000000u, 0x01000005u}) {
    EXPECT_EQ(pane->put_FrameColor(bad), E_INVALIDARG) << std::hex << bad;
    EXPECT_EQ(screen_.pane.v.frameColor, 0x00123456u);
  }
  OLE_COLOR read = 0;
  ASSERT_EQ(pane->get_FrameColor(&read), S_OK);
  EXPECT_EQ(read, 0x00123456u);
}

TEST_F(TvoViewProp, LineColoursAreLinesZeroOneTwoAndSix) {
  auto line = group(&ITVO_DeviceViewProp::get_LineProp, true);
  struct Case {
    HRESULT (ITVO_LineProp::*put)(OLE_COLOR);
    HRESULT (ITVO_LineProp::*get)(OLE_COLOR*);
    int index;
  } cases[] = {{&ITVO_LineProp::put_ChartColor, &ITVO_LineProp::get_ChartColor, 0},
               {&ITVO_LineProp::put_ActiveChartColor, &ITVO_LineProp::get_ActiveChartColor, 1},
               {&ITVO_LineProp::put_FillChartColor, &ITVO_LineProp::get_FillChartColor, 2},
               {&ITVO_LineProp::put_CursorColor, &ITVO_LineProp::get_CursorColor, 6}};
  for (const Case& c : cases) {
    OLE_COLOR read = 1;
    ASSERT_EQ((line.get()->*c.get)(&read), S_OK);
    EXPECT_EQ(read, CTV_LineAttr::Defaults()[static_cast<size_t>(c.index)].color) << c.index;
    const OLE_COLOR mine = 0x000100u * static_cast<OLE_COLOR>(c.index + 1);
    ASSERT_EQ((line.get()->*c.put)(mine), S_OK);
    EXPECT_EQ(printer_.line.v[static_cast<size_t>(c.index)].color, mine) << c.index;
    EXPECT_EQ((line.get()->*c.get)(&read), S_OK);
    EXPECT_EQ(read, mine);
  }
  EXPECT_EQ(screen_.line.v, CTV_LineAttr::Defaults());  // the other device untouched
}

TEST_F(TvoViewProp, ObjectsAreCachedAndReplacedWithoutCopying) {
  auto dev = device();
  EXPECT_EQ(dev.get(), device().get());
  qx::ComPtr<ITVO_PaneProp> a, b;
  ASSERT_EQ(dev->get_PaneProp(a.put()), S_OK);
  ASSERT_EQ(dev->get_PaneProp(b.put()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  // Another device's pane object put by reference is handed out from then on.
  auto other = group(&ITVO_DeviceViewProp::get_PaneProp, true);
  ASSERT_EQ(dev->putref_PaneProp(other.get()), S_OK);
  qx::ComPtr<ITVO_PaneProp> c;
  ASSERT_EQ(dev->get_PaneProp(c.put()), S_OK);
  EXPECT_EQ(c.get(), other.get());
  // Hand and automatic labels are two objects on their own records.
  auto hand = group(&ITVO_DeviceViewProp::get_HandLabelProp);
  auto automatic = group(&ITVO_DeviceViewProp::get_AutoLabelProp);
  EXPECT_NE(hand.get(), automatic.get());
  OLE_COLOR active = 0;
  ASSERT_EQ(automatic->get_ActiveBackColor(&active), S_OK);
  // The two records start with different colours, so objects sharing one record would fail here.
  EXPECT_EQ(active, 0xFF0000u);
  ASSERT_EQ(hand->get_ActiveBackColor(&active), S_OK);
  EXPECT_EQ(active, 0x979797u);

  // put Screen with the printer's device object: Screen answers it, no value is copied.
  screen_.axis.v.textHeight = 30;
  auto printerDevice = device(true);
  ASSERT_EQ(prop_.put_Screen(printerDevice.get()), S_OK);
  EXPECT_EQ(device().get(), printerDevice.get());
  // The heights 30 and 17 differ, so a copy in either direction would change one of them.
  EXPECT_EQ(screen_.axis.v.textHeight, 30);
  EXPECT_EQ(printer_.axis.v.textHeight, 17);
  // An object that is no device object is refused; null makes the next get build a new one.
  EXPECT_EQ(prop_.put_Screen(other.get()), E_INVALIDARG);
  EXPECT_EQ(device().get(), printerDevice.get());
  ASSERT_EQ(prop_.put_Screen(nullptr), S_OK);
  auto fresh = device();
  // dev and printerDevice are still held, so the new object cannot reuse their addresses and the
  // comparison is meaningful.
  EXPECT_NE(fresh.get(), printerDevice.get());
  EXPECT_NE(fresh.get(), dev.get());
}

TEST_F(TvoViewProp, WritesReachTheSetAndCommitAppliesThem) {
  auto axis = group(&ITVO_DeviceViewProp::get_AxisProp);
  ASSERT_EQ(axis->put_Color(0x000000FF), S_OK);
  ASSERT_EQ(axis->put_TextHeight(24), S_OK);
  EXPECT_EQ(screen_.axis.v.lineColor, 0x0000FFu);
  // Drawn with once applied.
  EXPECT_EQ(screen_.axis.GetAxePen()->GetLogPen().lopnColor, 0xC0C0C0u);
  // Until this call the pen keeps its old colour 0xC0C0C0, although lineColor already holds the
  // new one.
  EXPECT_EQ(prop_.Commit(), S_OK);
  EXPECT_EQ(screen_.axis.GetAxePen()->GetLogPen().lopnColor, 0x0000FFu);
  EXPECT_EQ(screen_.axis.GetFont()->GetSize(), 24);
  // The two puts did not run the hook; the single Commit did, once.
  EXPECT_EQ(refreshes_, 1);
}

TEST_F(TvoViewProp, LateBindingWithVariantTrue) {
  qx::ComPtr<IDispatch> dev;
  ASSERT_EQ(prop_.get_Screen(dev.put()), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result{};
  ASSERT_EQ(dev->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  // The reference in the VARIANT belongs to the caller and passes to the smart pointer, so no
  // VariantClear follows.
  qx::ComPtr<IDispatch> pane = qx::ComPtr<IDispatch>::attach(result.pdispVal);
  // Cleared directly, so that the true checked at the end can come only from the Invoke.
  screen_.pane.v.grid = false;
  VARIANT arg{};
  arg.vt = VT_BOOL;
  arg.boolVal = VARIANT_TRUE;
  // Automation expects the new value of a property put as an argument named DISPID_PROPERTYPUT,
  // hence one argument and one name below.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&arg, &named, 1, 1};
  ASSERT_EQ(pane->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
  EXPECT_TRUE(screen_.pane.v.grid);
}

}  // namespace
