// The view-property objects of the orbit view through the control's ViewProp, offscreen.
#include "ovoui.h"
#include "qx/dispatch.h"
#include "viewprop.h"

namespace {

using namespace ovotest;

// Each test starts with the view-property object already open and its screen device in hand. A
// test that needs a second ViewProp call must therefore close or release prop_ first.
class ViewProps : public OrbitUi {
 protected:
  void SetUp() override {
    OrbitUi::SetUp();
    ASSERT_EQ(control_->ViewProp(prop_.put()), S_OK);
    ASSERT_EQ(prop_->get_Screen(screen_.put()), S_OK);
  }
  // Releasing the last reference to prop_ commits what is pending, so both pointers are dropped
  // before the base class tears down.
  void TearDown() override {
    screen_ = nullptr;
    prop_ = nullptr;
    OrbitUi::TearDown();
  }
  // The attributes behind the screen device. Tests write through the COM interfaces and read here
  // to see what was really stored.
  ovo::COV_PictAttr& scr() { return options().ScreenAttr(); }
  qx::ComPtr<IOrbitVO_ViewProp> prop_;
  qx::ComPtr<IOVO_DeviceViewProp> screen_;
};

TEST_F(ViewProps, DevicesAndPartsAreMadeOnceAndReplaced) {
  qx::ComPtr<IOrbitVO_ViewProp> second;
  // While prop_ is open and not yet committed, a second request fails with this code instead of
  // sharing the object.
  EXPECT_EQ(control_->ViewProp(second.put()), static_cast<HRESULT>(0x80001013u));
  qx::ComPtr<IOVO_DeviceViewProp> again;
  ASSERT_EQ(prop_->get_Screen(again.put()), S_OK);
  EXPECT_EQ(again.get(), screen_.get());
  EXPECT_EQ(prop_->get_Screen(nullptr), E_INVALIDARG);
  qx::ComPtr<IOVO_PaneProp> pane, pane2;
  ASSERT_EQ(screen_->get_Panel(pane.put()), S_OK);
  ASSERT_EQ(screen_->get_Panel(pane2.put()), S_OK);
  EXPECT_EQ(pane.get(), pane2.get());
  // After a putref of null the next get makes a fresh object bound to the same attributes.
  ASSERT_EQ(prop_->putref_Screen(nullptr), S_OK);
  qx::ComPtr<IOVO_DeviceViewProp> fresh;
  ASSERT_EQ(prop_->get_Screen(fresh.put()), S_OK);
  // screen_ still holds the old object, so its address cannot have been reused and differing
  // pointers prove a new object.
  EXPECT_NE(fresh.get(), screen_.get());
  qx::ComPtr<IOVO_LineProp> line;
  ASSERT_EQ(fresh->get_Line(line.put()), S_OK);
  ASSERT_EQ(line->put_Chart(0x00112233), S_OK);
  EXPECT_EQ(scr().Line().v.graphColor, 0x00112233u);
  // A host's own object is kept as given.
  ASSERT_EQ(prop_->putref_Printer(screen_.get()), S_OK);
  qx::ComPtr<IOVO_DeviceViewProp> printer;
  ASSERT_EQ(prop_->get_Printer(printer.put()), S_OK);
  // The screen's object now sits in the printer's place, and the same pointer comes back.
  EXPECT_EQ(printer.get(), screen_.get());
}

TEST_F(ViewProps, ValuesAsTheyAreStored) {
  qx::ComPtr<IOVO_PaneProp> pane;
  qx::ComPtr<IOVO_AxisProp> axis;
  qx::ComPtr<IOVO_LabelProp> label;
  ASSERT_EQ(screen_->get_Panel(pane.put()), S_OK);
  ASSERT_EQ(screen_->get_Axis(axis.put()), S_OK);
  // The axis and the hand label are separate objects, but both text heights are checked against
  // the same Label() attributes below.
  ASSERT_EQ(screen_->get_HandLabel(label.put()), S_OK);
  // The grid for every non-zero value, automation's true among them.
  VARIANT_BOOL grid = 7;
  struct GridCase {
    VARIANT_BOOL put;
    VARIANT_BOOL got;
  };
  // The 0 before VARIANT_TRUE switches the grid off again, so the last case has to switch it on by
  // itself. VARIANT_TRUE is -1 and reads back as 1. The starting 7 shows that the getter writes
  // even when the answer is 0.
  for (const GridCase& c : {GridCase{0, 0}, GridCase{1, 1}, GridCase{0, 0}, GridCase{VARIANT_TRUE, 1}}) {
    ASSERT_EQ(pane->put_Grid(c.put), S_OK);
    ASSERT_EQ(pane->get_Grid(&grid), S_OK);
    EXPECT_EQ(grid, c.got) << c.put;
    EXPECT_EQ(scr().Pane().IsGrid(), c.got != 0);
  }
  EXPECT_EQ(pane->get_Grid(nullptr), E_INVALIDARG);
  // Heights as given.
  for (LONG h : {0L, -3L}) {
    ASSERT_EQ(axis->put_TextHeight(h), S_OK);
    ASSERT_EQ(label->put_TextHeight(h), S_OK);
    // 99 is neither of the heights tried, so a getter that wrote nothing would be noticed.
    LONG back = 99;
    ASSERT_EQ(axis->get_TextHeight(&back), S_OK);
    EXPECT_EQ(back, h);
    EXPECT_EQ(scr().Label().v.textHeight, h);
  }
  // Colours through OleTranslateColor: a system colour becomes its value, an invalid one is refused.
  ASSERT_EQ(label->put_MarkColor(0x000A0B0C), S_OK);
  EXPECT_EQ(scr().Label().v.tickColor, 0x000A0B0Cu);
  EXPECT_EQ(label->put_MarkColor(0x05000000), E_INVALIDARG);
  // The refused put leaves the earlier colour in place.
  EXPECT_EQ(scr().Label().v.tickColor, 0x000A0B0Cu);
  ASSERT_EQ(axis->put_FillColor(0x80000005), S_OK);  // COLOR_WINDOW
  OLE_COLOR fill = 0;
  ASSERT_EQ(axis->get_FillColor(&fill), S_OK);
  // The actual window colour depends on the system, so only the cleared high byte is checked:
  // 0x80000005 must not come back as an index.
  EXPECT_EQ(fill & 0xFF000000u, 0u);
}

TEST_F(ViewProps, CommitRebuildsOnceAndReleaseCommits) {
  qx::ComPtr<IOVO_LineProp> line;
  ASSERT_EQ(screen_->get_Line(line.put()), S_OK);
  ASSERT_EQ(line->put_CursorColor(0x00445566), S_OK);
  // Visible at once, drawn with the old pen until Commit.
  EXPECT_EQ(scr().Line().v.cursorColor, 0x00445566u);
  EXPECT_EQ(scr().Line().GetCursorPen()->GetLogPen().lopnColor, 0x0000FFFFu);
  // Taken as a baseline, so pens created before this point do not matter to the counts below.
  const int made = scr().Line().GetCursorPen()->createCount();
  EXPECT_EQ(prop_->Commit(), S_OK);
  EXPECT_EQ(scr().Line().GetCursorPen()->GetLogPen().lopnColor, 0x00445566u);
  EXPECT_EQ(scr().Line().GetCursorPen()->createCount(), made + 1);
  EXPECT_EQ(prop_->Commit(), S_OK);  // closed: nothing more
  EXPECT_EQ(scr().Line().GetCursorPen()->createCount(), made + 1);
  // Open again; letting go of it commits.
  qx::ComPtr<IOrbitVO_ViewProp> reopened;
  ASSERT_EQ(control_->ViewProp(reopened.put()), S_OK);
  // Commit closed the object, so ViewProp succeeds again; prop_ kept it alive, so the same one is
  // handed out.
  EXPECT_EQ(reopened.get(), prop_.get());
  // The line object fetched before the first Commit still writes to the live attributes.
  ASSERT_EQ(line->put_CursorColor(0x00778899), S_OK);
  reopened = nullptr;
  // reopened and prop_ refer to one object, so only this second release is the last and triggers
  // the commit. The line and screen_ are still held and must not prevent it.
  prop_ = nullptr;
  EXPECT_EQ(scr().Line().GetCursorPen()->GetLogPen().lopnColor, 0x00778899u);
  qx::ComPtr<IOrbitVO_ViewProp> next;
  EXPECT_EQ(control_->ViewProp(next.put()), S_OK);
}

// Late binding: the names and dispatch numbers of the part objects.
TEST_F(ViewProps, PartObjectsByName) {
  qx::ComPtr<IOVO_LabelProp> label;
  ASSERT_EQ(screen_->get_HandLabel(label.put()), S_OK);
  qx::ComPtr<IDispatch> disp = dispatchOf(label.get());
  struct Name {
    const char16_t* name;
    DISPID id;
  };
  // The numbers are part of the contract with callers that bind by number, and they are not
  // consecutive: 4 is skipped here.
  for (const Name& n : {Name{u"TextColor", 1}, Name{u"TextHeight", 2}, Name{u"BackColor", 3}, Name{u"MarkColor", 5}}) {
    LPOLESTR name = const_cast<LPOLESTR>(n.name);
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, n.id);
  }
  VARIANT height{};
  height.vt = VT_I4;
  height.lVal = 14;
  // 2 is the number TextHeight resolved to above, so 14 must land in the same field as a direct
  // put_TextHeight.
  ASSERT_EQ(qx::dispCall(disp.get(), 2, DISPATCH_PROPERTYPUT, {height}), S_OK);
  EXPECT_EQ(scr().Label().v.textHeight, 14);
  qx::ComPtr<IDispatch> device = dispatchOf(screen_.get());
  LPOLESTR show = const_cast<LPOLESTR>(u"ShowDialog");
  DISPID id = 0;
  ASSERT_EQ(device->GetIDsOfNames(IID_NULL, &show, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 5);
}

TEST_F(ViewProps, ShowDialogOpensTheDeviceDialog) {
  qx::ComPtr<IOVO_DeviceViewProp> printer;
  ASSERT_EQ(prop_->get_Printer(printer.put()), S_OK);
  QString caption;
  // Set up before ShowDialog, which does not return until the dialog closes; the callback notes
  // the title and then dismisses it.
  whenModal([&](QWidget* d) {
    caption = d->windowTitle();
    static_cast<QDialog*>(d)->reject();
  });
  // Cancelling the dialog still counts as success.
  EXPECT_EQ(printer->ShowDialog(), S_OK);
  EXPECT_EQ(caption, QStringLiteral("Printer view parameters"));
}

TEST_F(ViewProps, ObjectsAHostKeepsOutliveTheControl) {
  qx::ComPtr<IOVO_PaneProp> pane;
  ASSERT_EQ(screen_->get_Panel(pane.put()), S_OK);
  // The control is closed while pane, screen_ and prop_ are still referenced. Afterwards the
  // device and part objects answer E_NOTIMPL, while the view-property object itself answers
  // E_POINTER.
  close(control_, view_, site_);
  VARIANT_BOOL grid = 0;
  EXPECT_EQ(pane->get_Grid(&grid), E_NOTIMPL);
  EXPECT_EQ(pane->put_BackColor(0), E_NOTIMPL);
  qx::ComPtr<IOVO_AxisProp> axis;
  EXPECT_EQ(screen_->get_Axis(axis.put()), E_NOTIMPL);
  EXPECT_EQ(screen_->ShowDialog(), E_NOTIMPL);
  EXPECT_EQ(prop_->Commit(), E_POINTER);
  qx::ComPtr<IOVO_DeviceViewProp> dev;
  EXPECT_EQ(prop_->get_Screen(dev.put()), E_POINTER);
}

}  // namespace
