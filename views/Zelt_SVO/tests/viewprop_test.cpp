// The automation objects of the view properties, called through their vtables and through
// IDispatch::Invoke with the DISPIDs of the type library: gets, puts and putrefs, the copies the
// host works on, refused values, and objects the host keeps after the control is gone.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

#include "qx/qt_app.h"
#include "qx/ui/color.h"
#include "viewprop.h"

namespace {

using namespace svo;

// Colours travel as VT_UI4, since values such as 0x80000005 do not fit a positive VT_I4.
VARIANT vUi4(uint32_t v) {
  VARIANT r{};
  r.vt = VT_UI4;
  r.ulVal = v;
  return r;
}
// Used for sizes and also for switches, so a switch put through Invoke arrives as a 32-bit integer
// and not as VT_BOOL.
VARIANT vI4(int32_t v) {
  VARIANT r{};
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

// A property read through IDispatch as a 32-bit number.
int64_t dispGet(IDispatch* d, DISPID id) {
  VARIANT r{};
  EXPECT_EQ(qx::dispCall(d, id, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  // The union member is picked by the type that came back. Colours are widened unsigned, so a set
  // high bit does not turn the result negative; after a failed call the zeroed variant gives 0.
  const int64_t v = r.vt == VT_UI4 ? static_cast<int64_t>(r.ulVal) : r.vt == VT_BOOL ? r.boolVal : r.lVal;
  VariantClear(&r);
  return v;
}
// The HRESULT is handed back unchecked because several callers expect a refusal.
HRESULT dispPut(IDispatch* d, DISPID id, VARIANT value) { return qx::dispCall(d, id, DISPATCH_PROPERTYPUT, {value}); }

// props is declared first and so destroyed last: pane and screen are released while the control's
// properties still exist. The opposite order is covered by the ViewPropsLifetime tests.
struct Fixture : ::testing::Test {
  CSV_ViewProps props;
  qx::ComPtr<ISvo_DeviceViewProp> screen;
  qx::ComPtr<ISvo_PaneProp> pane;
  void SetUp() override {
    ASSERT_EQ(props.get_ScreenViewProp(screen.put()), S_OK);
    // pane works on the screen copy, not on the live set, so its puts stay pending until a putref
    // on props.
    ASSERT_EQ(screen->get_PaneProp(pane.put()), S_OK);
  }
};

using ViewProps = Fixture;

TEST_F(ViewProps, GetsAnswerOneObjectEach) {
  qx::ComPtr<ISvo_DeviceViewProp> again;
  ASSERT_EQ(props.get_ScreenViewProp(again.put()), S_OK);
  // Repeated gets answer the cached object, so a host may compare pointers. The same holds for the
  // pane one level down.
  EXPECT_EQ(again.get(), screen.get());
  qx::ComPtr<ISvo_PaneProp> pane2;
  ASSERT_EQ(screen->get_PaneProp(pane2.put()), S_OK);
  EXPECT_EQ(pane2.get(), pane.get());
  qx::ComPtr<ISvo_DeviceViewProp> printer;
  ASSERT_EQ(props.get_PrintViewProp(printer.put()), S_OK);
  EXPECT_NE(printer.get(), screen.get());
  qx::ComPtr<ISvo_LabelProp> hand, automatic;
  ASSERT_EQ(printer->get_HandLabelProp(hand.put()), S_OK);
  ASSERT_EQ(printer->get_AutoLabelProp(automatic.put()), S_OK);
  EXPECT_NE(hand.get(), automatic.get());
  OLE_COLOR c = 0;
  ASSERT_EQ(automatic->get_ActiveLabelBackColor(&c), S_OK);
  // Blue in the 0x00BBGGRR layout is the automatic label's default; the hand label would answer
  // 0x979797.
  EXPECT_EQ(c, 0xFF0000u);
  EXPECT_EQ(props.get_ScreenViewProp(nullptr), E_INVALIDARG);
  EXPECT_EQ(screen->get_AxeProp(nullptr), E_INVALIDARG);
  EXPECT_EQ(pane->get_BackColor(nullptr), E_INVALIDARG);
}

TEST_F(ViewProps, PutsLandInTheCopyAndThePutRefAppliesThem) {
  // Counts the calls of the hook: it has to stay 0 through the puts and become 1 with the screen's
  // putref.
  int repaints = 0;
  props.SetRepaintHook([&] { ++repaints; });
  qx::ComPtr<ISvo_LineProp> line;
  ASSERT_EQ(screen->get_LineProp(line.put()), S_OK);
  EXPECT_EQ(pane->put_BackColor(0x102030), S_OK);
  EXPECT_EQ(line->put_CursorColor(0x405060), S_OK);
  EXPECT_EQ(line->put_SpectrumMaskWidth(6), S_OK);
  EXPECT_EQ(props.Screen().Pane().v.BackColor, 0x777777u);  // the live view unchanged
  // The pending value is already in the copy, which is what the next putref applies.
  EXPECT_EQ(props.ViewProp()->ScreenCopy()->Pane().v.BackColor, 0x102030u);
  // A put rebuilds no drawing object of the copy.
  EXPECT_EQ(props.ViewProp()->ScreenCopy()->Line().GetSpectrumMaskPen()->GetLogPen().lopnWidth.x, 3);
  EXPECT_EQ(repaints, 0);
  // The putref assigns the copy to the live set. That assignment rebuilds the drawing objects, so
  // the brush and the pen below follow the new values, and the repaint comes once for all three
  // puts.
  ASSERT_EQ(props.putref_ScreenViewProp(screen.get()), S_OK);
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(props.Screen().Pane().v.BackColor, 0x102030u);
  EXPECT_EQ(props.Screen().Pane().GetBackBrush()->GetLogBrush().lbColor, 0x102030u);
  EXPECT_EQ(props.Screen().Line().v.CursorColor, 0x405060u);
  EXPECT_EQ(props.Screen().Line().GetSpectrumMaskPen()->GetLogPen().lopnWidth.x, 6);
  // The printer set: applied without a repaint.
  qx::ComPtr<ISvo_DeviceViewProp> printer;
  ASSERT_EQ(props.get_PrintViewProp(printer.put()), S_OK);
  qx::ComPtr<ISvo_AxeProp> axe;
  ASSERT_EQ(printer->get_AxeProp(axe.put()), S_OK);
  ASSERT_EQ(axe->put_AxeTextHeight(24), S_OK);
  ASSERT_EQ(props.putref_PrintViewProp(printer.get()), S_OK);
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(props.Printer().Axe().v.AxeTextHeight, 24);
  EXPECT_EQ(props.Printer().Axe().GetFont()->GetSize(), 24);
}

TEST_F(ViewProps, AGetRefreshesTheCopyFromTheLiveSet) {
  EXPECT_EQ(pane->put_FrameColor(0x010101), S_OK);
  // The live set is changed behind the copy, which still holds the pending 0x010101.
  props.Screen().Pane().v.FrameColor = 0x020202;
  qx::ComPtr<ISvo_DeviceViewProp> again;
  // This get overwrites the copy with the live values and drops the pending put. A host that gets
  // the object again between its puts and the putref loses those puts.
  ASSERT_EQ(props.get_ScreenViewProp(again.put()), S_OK);
  OLE_COLOR c = 0;
  // pane was obtained before the refresh and still sees the new value, because it reads through
  // the copy and keeps none of its own.
  ASSERT_EQ(pane->get_FrameColor(&c), S_OK);
  EXPECT_EQ(c, 0x020202u);
}

TEST_F(ViewProps, PutRefsReplaceTheCachedObjectsAndCopyNoValues) {
  qx::ComPtr<ISvo_DeviceViewProp> printer;
  ASSERT_EQ(props.get_PrintViewProp(printer.put()), S_OK);
  qx::ComPtr<ISvo_PaneProp> printerPane;
  ASSERT_EQ(printer->get_PaneProp(printerPane.put()), S_OK);
  // Only the cached pointer changes: the screen object now hands out a pane that is bound to the
  // printer copy.
  ASSERT_EQ(screen->putref_PaneProp(printerPane.get()), S_OK);
  qx::ComPtr<ISvo_PaneProp> now;
  ASSERT_EQ(screen->get_PaneProp(now.put()), S_OK);
  EXPECT_EQ(now.get(), printerPane.get());
  // Null is accepted and empties the cache, so the next get has to make a new object.
  ASSERT_EQ(screen->putref_PaneProp(nullptr), S_OK);
  ASSERT_EQ(screen->get_PaneProp(now.put()), S_OK);  // made anew, bound to the screen copy
  EXPECT_NE(now.get(), printerPane.get());
  OLE_COLOR c = 0;
  ASSERT_EQ(now->get_BackColor(&c), S_OK);
  // Grey is the screen's default back colour and white the printer's, so this value proves which
  // copy the new object is bound to.
  EXPECT_EQ(c, 0x777777u);
  // The view-property object caches what it is given; what is applied is always its own copy.
  ASSERT_EQ(pane->put_WallBackColor(0x0A0A0A), S_OK);
  // The printer's object is cached in the screen's place, but the values applied come from the
  // screen copy, which pane, no longer the cached object, has just changed.
  ASSERT_EQ(props.putref_ScreenViewProp(printer.get()), S_OK);
  EXPECT_EQ(props.Screen().Pane().v.WallBackColor, 0x0A0A0Au);
  // Kind 0 is the screen: the live set does not take on the printer's kind with the foreign
  // object.
  EXPECT_EQ(props.Screen().GetDeviceKind(), 0);
  qx::ComPtr<ISvo_DeviceViewProp> cached;
  ASSERT_EQ(props.get_ScreenViewProp(cached.put()), S_OK);
  EXPECT_EQ(cached.get(), printer.get());
  // Null clears the foreign object, and the get that follows makes a device object again.
  ASSERT_EQ(props.putref_ScreenViewProp(nullptr), S_OK);
  ASSERT_EQ(props.get_ScreenViewProp(cached.put()), S_OK);
  EXPECT_NE(cached.get(), nullptr);
}

TEST_F(ViewProps, SwitchesReadBackOneOrZero) {
  qx::ComPtr<ISvo_LineProp> line;
  ASSERT_EQ(screen->get_LineProp(line.put()), S_OK);
  struct Case {
    VARIANT_BOOL put;
    VARIANT_BOOL expected;
  };
  // Any non-zero value is stored as on and reads back as 1, not as VARIANT_TRUE, which is -1. The
  // second 0 shows that the switch also goes off again after a 1.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{0, 0}, Case{-1, 1}, Case{2, 1}}) {
    // 7 is no valid answer, so a get that wrote nothing would be noticed.
    VARIANT_BOOL got = 7;
    ASSERT_EQ(pane->put_Grid(c.put), S_OK);
    ASSERT_EQ(pane->get_Grid(&got), S_OK);
    EXPECT_EQ(got, c.expected) << c.put;
    ASSERT_EQ(line->put_IsFillBand(c.put), S_OK);
    ASSERT_EQ(line->get_IsFillBand(&got), S_OK);
    EXPECT_EQ(got, c.expected) << c.put;
  }
}

TEST_F(ViewProps, ColoursTranslatedAtThePut) {
  QPalette saved = QGuiApplication::palette();
  QPalette p = saved;
  // QColor takes red, green, blue, while a colour value keeps red in the lowest byte, so this
  // colour reads back as 0x563412.
  p.setColor(QPalette::Base, QColor(0x12, 0x34, 0x56));
  QGuiApplication::setPalette(p);
  EXPECT_EQ(pane->put_BackColor(0x80000005), S_OK);  // the window colour of this moment
  // The palette is put back before the get. The value expected below can then only have been fixed
  // at the put, and later tests see the usual palette.
  QGuiApplication::setPalette(saved);
  OLE_COLOR c = 0;
  ASSERT_EQ(pane->get_BackColor(&c), S_OK);
  EXPECT_EQ(c, 0x563412u);
  // Refused: a palette entry, a system index out of range, another high byte; nothing stored.
  for (OLE_COLOR bad : {0x01000003u, 0x8000001Fu, 0x40000000u, 0xFF000000u}) {
    EXPECT_EQ(pane->put_BackColor(bad), E_INVALIDARG) << std::hex << bad;
    // The earlier colour must survive each refusal.
    ASSERT_EQ(pane->get_BackColor(&c), S_OK);
    EXPECT_EQ(c, 0x563412u);
  }
}

TEST_F(ViewProps, HeightsAndWidthsOutsideTheirRangesAreRefused) {
  qx::ComPtr<ISvo_AxeProp> axe;
  qx::ComPtr<ISvo_LineProp> line;
  qx::ComPtr<ISvo_LabelProp> label;
  ASSERT_EQ(screen->get_AxeProp(axe.put()), S_OK);
  ASSERT_EQ(screen->get_LineProp(line.put()), S_OK);
  ASSERT_EQ(screen->get_AutoLabelProp(label.put()), S_OK);
  struct Case {
    LONG value;
    bool textOk;
    bool widthOk;
  };
  // The rows sit on both sides of the limits: text heights run from 9 to 36 and mask widths from 1
  // to 8, so no value is good for both.
  const Case cases[] = {{0, false, false}, {1, false, true},   {8, false, true},   {9, true, false},
                        {36, true, false}, {37, false, false}, {-5, false, false}, {0x7FFFFFFF, false, false}};
  for (const Case& c : cases) {
    LONG before = 0, after = 0;
    // Accepted values carry over from row to row. The height is still its default 17 at row 0,
    // becomes 9 and then 36, and stays 36 when 37 is refused.
    axe->get_AxeTextHeight(&before);
    EXPECT_EQ(axe->put_AxeTextHeight(c.value), c.textOk ? S_OK : E_INVALIDARG) << c.value;
    axe->get_AxeTextHeight(&after);
    EXPECT_EQ(after, c.textOk ? c.value : before);
    EXPECT_EQ(label->put_LabelTextHeight(c.value), c.textOk ? S_OK : E_INVALIDARG) << c.value;
    // The width starts at 3, becomes 1 and then 8, and stays 8 from the row with 9 onwards.
    line->get_SpectrumMaskWidth(&before);
    EXPECT_EQ(line->put_SpectrumMaskWidth(c.value), c.widthOk ? S_OK : E_INVALIDARG) << c.value;
    line->get_SpectrumMaskWidth(&after);
    EXPECT_EQ(after, c.widthOk ? c.value : before);
  }
}

// Every property of the four interfaces through IDispatch with its DISPID, matching the vtable.
TEST_F(ViewProps, ByDispid) {
  qx::ComPtr<ISvo_AxeProp> axe;
  qx::ComPtr<ISvo_LineProp> line;
  qx::ComPtr<ISvo_LabelProp> label;
  ASSERT_EQ(screen->get_AxeProp(axe.put()), S_OK);
  ASSERT_EQ(screen->get_LineProp(line.put()), S_OK);
  ASSERT_EQ(screen->get_HandLabelProp(label.put()), S_OK);
  struct Prop {
    IDispatch* object;
    DISPID id;
    bool isSwitch;
    bool isSize;
  };
  // This local array hides the fixture's member of the same name. Within an interface the DISPIDs
  // go up in steps of two, in hexadecimal, so 0x60020010 is the ninth property of the line object.
  const Prop props[] = {
      {pane.get(), 0x60020000, true, false},   {pane.get(), 0x60020002, false, false},
      {pane.get(), 0x60020004, false, false},  {pane.get(), 0x60020006, false, false},
      {pane.get(), 0x60020008, false, false},  {axe.get(), 0x60020000, false, false},
      {axe.get(), 0x60020002, false, false},   {axe.get(), 0x60020004, false, true},
      {axe.get(), 0x60020006, false, false},   {line.get(), 0x60020000, false, false},
      {line.get(), 0x60020002, false, false},  {line.get(), 0x60020004, false, false},
      {line.get(), 0x60020006, false, false},  {line.get(), 0x60020008, false, true},
      {line.get(), 0x6002000a, false, false},  {line.get(), 0x6002000c, false, false},
      {line.get(), 0x6002000e, true, false},   {line.get(), 0x60020010, false, false},
      {label.get(), 0x60020000, false, false}, {label.get(), 0x60020002, false, true},
      {label.get(), 0x60020004, false, false}, {label.get(), 0x60020006, false, false},
      {label.get(), 0x60020008, false, false},
  };
  for (const Prop& p : props) {
    SCOPED_TRACE(testing::Message() << std::hex << p.id);
    // 5 lies within the mask width's 1 to 8 but below the smallest text height, 9. The one size
    // property of the line object therefore takes it, while those of the axis and label objects
    // answer E_INVALIDARG.
    const int64_t value = p.isSwitch ? 0 : p.isSize ? 5 : 0x00332211;
    ASSERT_EQ(dispPut(p.object, p.id,
                      p.isSwitch ? vI4(0)
                      : p.isSize ? vI4(5)
                                 : vUi4(0x00332211)),
              p.isSize && p.object != line.get() ? E_INVALIDARG : S_OK);
    // After a refused put the property still has its former value, so there is no 5 to read back.
    if (!(p.isSize && p.object != line.get())) {
      EXPECT_EQ(dispGet(p.object, p.id), value);
    }
    if (p.isSwitch) {
      // The switch was just set to 0, so the 1 read back comes from this put.
      ASSERT_EQ(dispPut(p.object, p.id, vI4(-1)), S_OK);
      EXPECT_EQ(dispGet(p.object, p.id), 1);
    }
  }
  OLE_COLOR c = 0;
  // Read through the vtable, this shows that Invoke stored into the same record.
  ASSERT_EQ(line->get_BandLineColor(&c), S_OK);
  EXPECT_EQ(c, 0x00332211u);
  // The system colour and a refused one through Invoke.
  ASSERT_EQ(dispPut(pane.get(), 0x60020004, vUi4(0x80000005)), S_OK);
  // The system colour was translated at the put, so the get answers the plain colour and not
  // 0x80000005.
  EXPECT_EQ(dispGet(pane.get(), 0x60020004), static_cast<int64_t>(GetSysColor(COLOR_WINDOW)));
  EXPECT_EQ(dispPut(pane.get(), 0x60020004, vUi4(0x01000000)), E_INVALIDARG);
  // The device object's five properties by DISPID.
  qx::ComPtr<IDispatch> device = screen.query<IDispatch>();
  ASSERT_TRUE(device);
  const std::pair<DISPID, IUnknown*> subs[] = {
      {0x60020000, pane.get()}, {0x60020002, axe.get()}, {0x60020004, line.get()}, {0x60020006, label.get()}};
  for (const auto& [id, expected] : subs) {
    VARIANT r{};
    ASSERT_EQ(qx::dispCall(device.get(), id, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    ASSERT_EQ(r.vt, VT_DISPATCH);
    // Both sides are compared as IUnknown pointers; equality means that Invoke answered the very
    // object the vtable get gave.
    EXPECT_EQ(static_cast<IUnknown*>(r.pdispVal), expected);
    // The variant holds a reference of its own, which has to be released in each round.
    VariantClear(&r);
  }
  VARIANT ref{};
  ref.vt = VT_DISPATCH;
  // No reference is added for this pointer: axe keeps the object alive, so ref must not be passed
  // to VariantClear.
  ref.pdispVal = axe.get();
  EXPECT_EQ(qx::dispCall(device.get(), 0x60020000, DISPATCH_PROPERTYPUTREF, {ref}), E_INVALIDARG);  // no pane
  ref.pdispVal = pane.get();
  EXPECT_EQ(qx::dispCall(device.get(), 0x60020000, DISPATCH_PROPERTYPUTREF, {ref}), S_OK);
  VARIANT r{};
  ASSERT_EQ(qx::dispCall(device.get(), 0x60020008, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  VariantClear(&r);
}

TEST(ViewPropsLifetime, ObjectsHeldAfterTheControlIsGoneAnswerNotBound) {
  // Declared outside the inner block, so these references outlive props.
  qx::ComPtr<ISvo_DeviceViewProp> device;
  qx::ComPtr<ISvo_PaneProp> pane;
  qx::ComPtr<ISvo_LabelProp> label;
  {
    CSV_ViewProps props;
    ASSERT_EQ(props.get_PrintViewProp(device.put()), S_OK);
    ASSERT_EQ(device->get_PaneProp(pane.put()), S_OK);
    ASSERT_EQ(device->get_AutoLabelProp(label.put()), S_OK);
    EXPECT_GT(liveObjects(), 0);
  }
  VARIANT_BOOL b = 5;
  OLE_COLOR c = 5;
  LONG h = 5;
  EXPECT_EQ(pane->get_Grid(&b), E_NOTIMPL);
  EXPECT_EQ(pane->put_Grid(1), E_NOTIMPL);
  // The colour is a valid one, so the refusal comes from the missing binding; the height 12 below
  // is likewise in range.
  EXPECT_EQ(pane->put_BackColor(0x80000005), E_NOTIMPL);
  EXPECT_EQ(label->get_LabelTextHeight(&h), E_NOTIMPL);
  EXPECT_EQ(label->put_LabelTextHeight(12), E_NOTIMPL);
  EXPECT_EQ(pane->get_BackColor(&c), E_NOTIMPL);
  // The null pointer is answered before the missing binding.
  EXPECT_EQ(pane->get_BackColor(nullptr), E_INVALIDARG);
  qx::ComPtr<IDispatch> d = pane.query<IDispatch>();
  VARIANT r{};
  EXCEPINFO ei{};
  // Invoke reports the failed get as an exception and carries the property's own HRESULT in scode.
  // The structure may own strings, hence clearExcepInfo.
  EXPECT_EQ(qx::dispCall(d.get(), 0x60020004, DISPATCH_PROPERTYGET, {}, &r, &ei), DISP_E_EXCEPTION);
  EXPECT_EQ(ei.scode, E_NOTIMPL);
  qx::clearExcepInfo(&ei);
  qx::ComPtr<ISvo_AxeProp> axe;
  EXPECT_EQ(device->get_AxeProp(axe.put()), E_NOTIMPL);
  // A failed get leaves null in the out pointer, so there is nothing for the caller to release.
  EXPECT_EQ(axe.get(), nullptr);
  EXPECT_EQ(device->get_PaneProp(pane.put()), E_NOTIMPL);  // even a cached one
  // pane needs no reset here. The count can reach 0 only because the failed get_PaneProp left it
  // empty, which makes d the last holder of the pane object.
  device.reset();
  label.reset();
  d.reset();
  EXPECT_EQ(liveObjects(), 0);
}

TEST(ViewPropsLifetime, TheViewPropertyObjectWithoutCopies) {
  qx::ComPtr<CSvo_ViewProp> vp = qx::makeObject<CSvo_ViewProp>();
  // After Detach the object has no copies to hand out, as when the control is gone.
  vp->Detach();
  // The non-null start value shows that the failing get really writes null.
  ISvo_DeviceViewProp* out = reinterpret_cast<ISvo_DeviceViewProp*>(0x1);
  EXPECT_EQ(vp->get_ScreenViewProp(&out), E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(vp->get_PrintViewProp(nullptr), E_INVALIDARG);
  // Clearing the cache needs no copy, so a null putref succeeds even when detached.
  EXPECT_EQ(vp->putref_PrintViewProp(nullptr), S_OK);
}

}  // namespace
