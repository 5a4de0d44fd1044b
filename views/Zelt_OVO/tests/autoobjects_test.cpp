// The automation sub-objects of the orbit view: their conversions and results as a table, the
// configuration object's opening, commit and release, late binding, and objects a host keeps after
// the control is gone.
#include <QDialog>
#include <QTabWidget>

#include "autoobjects.h"

#include <gtest/gtest.h>

#include <functional>

#include "ovoui.h"
#include "uicontroller.h"

namespace {

using namespace ovo;
using namespace ovotest;

// Drives the orbit view's automation interfaces the way a host would and compares each HRESULT
// with what the call did to the view's options, scales and windows. The fixture takes three
// objects from the control and four more from the user-properties object, so a test starts with
// live interfaces. Two tests use the fixture's control. The last one creates its own without a
// window, to see what is kept until one exists. Within a test the calls build on each other, so
// moving one changes what later ones should answer.
class OrbitAuto : public OrbitUi {
 protected:
  // The base class goes first because control_ is used right after it, and user_ must be filled
  // before the four getters called on it. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    OrbitUi::SetUp();
    ASSERT_EQ(control_->Init(init_.put()), S_OK);
    ASSERT_EQ(control_->Storage(storage_.put()), S_OK);
    ASSERT_EQ(control_->UserProp(user_.put()), S_OK);
    ASSERT_EQ(user_->get_Scale(scale_.put()), S_OK);
    ASSERT_EQ(user_->get_Cursor(cursor_.put()), S_OK);
    ASSERT_EQ(user_->get_Labels(labels_.put()), S_OK);
    ASSERT_EQ(user_->get_AddingLines(lines_.put()), S_OK);
  }
  // Releases the interfaces while the base fixture still stands. Left to the member destructors,
  // they would go only after OrbitUi::TearDown().
  void TearDown() override {
    init_ = nullptr;
    storage_ = nullptr;
    scale_ = nullptr;
    cursor_ = nullptr;
    labels_ = nullptr;
    lines_ = nullptr;
    user_ = nullptr;
    OrbitUi::TearDown();
  }

  qx::ComPtr<IOrbitVO_Init> init_;
  qx::ComPtr<IOrbitVO_Storage> storage_;
  qx::ComPtr<IOrbitVO_UserProp> user_;
  qx::ComPtr<IOVO_Prop_Scale> scale_;
  qx::ComPtr<IOVO_Prop_Cursor> cursor_;
  qx::ComPtr<IOVO_Prop_Labels> labels_;
  qx::ComPtr<IOVO_Prop_AddingLines> lines_;
};

// Runs the table against one loaded view without resetting it, then looks at what the rows left
// behind and tries three special states: data in millivolts, no data, and an open dialog.
TEST_F(OrbitAuto, ConversionsAndResults) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  // A reference, so the checks further down read the flags as they are after each call, not as
  // they were when the table was built.
  WaveFlags& f = options().WaveAttr().Flags();
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
    // Looks at the state after the call. Rows that fail use it to show that the old value
    // survived, as with unit 203, which leaves the frequency in Hz.
    std::function<bool()> check;
  };
  // Shared by the getters and their checks through reference captures. A value lasts only until
  // the next getter writes it, so a check belongs directly after its own call.
  LONG l = 0;
  VARIANT_BOOL b = 0;
  ULONG u = 0;
  auto yes = [] { return true; };
  // Row order matters. Tracing turns the marks on and connects them, so switching the marks off
  // answers S_FALSE until the path is off. With the marks gone the orbit is the last thing drawn,
  // and hiding it is refused too. VARIANT_TRUE is -1, so SetLimitX(1, -1, 1) means automatic and
  // its negative minimum passes, though the handmade row rejects the same numbers.
  const Case cases[] = {
      {"frequency unit Hz", [&] { return user_->get_FrequencyUnit(&l); }, S_OK, [&] { return l == 201; }},
      {"frequency unit null", [&] { return user_->get_FrequencyUnit(nullptr); }, E_INVALIDARG, yes},
      {"frequency unit 203", [&] { return user_->put_FrequencyUnit(203); }, E_INVALIDARG,
       [&] { return ui().FrequencyInHz(); }},
      {"frequency unit rpm", [&] { return user_->put_FrequencyUnit(202); }, S_OK,
       [&] { return !ui().FrequencyInHz(); }},
      {"orbit unit displacement", [&] { return user_->get_OrbitUnit(&l); }, S_OK, [&] { return l == 23; }},
      {"orbit unit 24", [&] { return user_->put_OrbitUnit(24); }, E_NOTIMPL,
       [&] { return wave()->CurrentUnitKind() == 0; }},
      {"orbit unit velocity", [&] { return user_->put_OrbitUnit(22); }, S_OK,
       [&] { return wave()->CurrentUnitKind() == kUnitVelocity; }},
      {"orbit unit back", [&] { return user_->get_OrbitUnit(&l); }, S_OK, [&] { return l == 22; }},
      {"sub-object null", [&] { return user_->get_Scale(nullptr); }, E_INVALIDARG, yes},
      {"range x width in seconds", [&] { return scale_->SetRangeX(OV_WIDTH_IN_SEC, 0.2, 0.3); }, S_OK,
       [&] { return std::abs(wave()->TimeScale().GetViewMin() - wave()->TimeScale().GetBaseMin()) < 1e-12; }},
      {"range x flags 3", [&] { return scale_->SetRangeX(3, 0, 1); }, E_INVALIDARG, yes},
      {"limit x handmade negative", [&] { return scale_->SetLimitX(VARIANT_TRUE, -1, 1); }, E_INVALIDARG, yes},
      {"limit x handmade", [&] { return scale_->SetLimitX(VARIANT_TRUE, 0.1, 0.5); }, S_OK,
       [&] { return wave()->TimeScale().GetRangeMode() == 2; }},
      {"limit x automatic (1 is not VARIANT_TRUE)", [&] { return scale_->SetLimitX(1, -1, 1); }, S_OK,
       [&] { return wave()->TimeScale().GetRangeMode() == 1; }},
      {"range y max<=min", [&] { return scale_->SetRangeY(1, 1); }, E_INVALIDARG, yes},
      {"cursor shown", [&] { return cursor_->get_Show(&b); }, S_OK, [&] { return b == VARIANT_TRUE; }},
      {"cursor hidden by 1 (not VARIANT_TRUE)", [&] { return cursor_->put_Show(1); }, S_OK,
       [&] { return !wave()->Cursor().IsEnabled(); }},
      {"cursor type 7 is the first", [&] { return cursor_->put_type(7); }, S_OK,
       [&] { return !wave()->Cursor().GetHarmonics(); }},
      {"cursor type 1", [&] { return cursor_->put_type(1); }, S_OK, [&] { return wave()->Cursor().GetHarmonics(); }},
      {"cursor type back", [&] { return cursor_->get_type(&u); }, S_OK, [&] { return u == 1; }},
      {"cursor fixed", [&] { return cursor_->put_Fixed(VARIANT_TRUE); }, S_OK, [&] { return wave()->IsCursorFixed(); }},
      {"cursor null", [&] { return cursor_->get_Fixed(nullptr); }, E_INVALIDARG, yes},
      {"labels horizontal by any non-zero", [&] { return labels_->put_Direction(1); }, S_OK,
       [&] { return options().UserAttr().labelView.orientation == 0; }},
      {"labels vertical", [&] { return labels_->put_Direction(0); }, S_OK,
       [&] { return options().UserAttr().labelView.orientation == 1; }},
      {"labels composition", [&] { return labels_->put_Composition(LABEL_ARGUMENT); }, S_OK,
       [&] { return !options().UserAttr().labelView.showValue && options().UserAttr().labelView.showArgument; }},
      {"labels composition back", [&] { return labels_->get_Composition(&u); }, S_OK, [&] { return u == 2; }},
      {"labels null", [&] { return labels_->get_Direction(nullptr); }, E_INVALIDARG, yes},
      {"marks connected", [&] { return lines_->EnablePhaseMarksTracing(VARIANT_TRUE); }, S_OK,
       [&] { return f.showMarks && f.connectMarks; }},
      {"marks off while connected", [&] { return lines_->EnablePhaseMarks(VARIANT_FALSE); }, S_FALSE,
       [&] { return f.showMarks == 1; }},
      {"marks path off", [&] { return lines_->EnablePhaseMarksTracing(VARIANT_FALSE); }, S_OK, yes},
      {"marks off", [&] { return lines_->EnablePhaseMarks(VARIANT_FALSE); }, S_OK,
       [&] { return !f.showMarks && f.showOrbitPath; }},
      {"orbit hidden with nothing else", [&] { return lines_->HideOrbit(VARIANT_FALSE); }, S_FALSE,
       [&] { return f.showOrbitPath == 1; }},
      {"orbit shown", [&] { return lines_->HideOrbit(VARIANT_TRUE); }, S_OK, [&] { return f.showOrbitPath == 1; }},
      {"centering", [&] { return init_->SetWavesCentering(VARIANT_TRUE); }, S_OK,
       [&] { return ui().Data()->RemoveDcOffset(); }},
      {"language unchanged", [&] { return init_->SetLanguage(1033); }, S_OK, yes},
      {"system of units FPS", [&] { return init_->SetSystemOfUnits(2); }, S_OK,
       [&] { return options().UnitSystem() == 2; }},
      {"storage garbage", [&] { return storage_->SaveUserProp(user_.get()); }, E_INVALIDARG, yes},
      {"storage null", [&] { return storage_->LoadViewProp(nullptr); }, E_INVALIDARG, yes},
  };
  // EXPECT keeps the loop going after a failed row, but rows that rely on its state may then fail
  // as well; look at the first failure.
  for (const Case& c : cases) {
    draw();
    EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_TRUE(c.check()) << c.what;
  }
  // The unit that does not fit the new system emptied the view, with the message.
  EXPECT_EQ(wave()->GetWavePict()->GetGraphCount(), 0);
  // Exactly one box for the whole table also proves that the rejected calls reported by code
  // alone. It is an ASSERT because the next line indexes the vector.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], u"Setting the unit system|Signal unit is inconsistent with the system units");
  // Millivolts cannot change their unit group.
  EXPECT_EQ(init_->SetSystemOfUnits(1), S_OK);
  OrbitSpec mv;
  // Unit 104 fits both unit systems, so this load succeeds whichever is set.
  mv.unit = 104;
  ASSERT_EQ(load(mv), S_OK);
  EXPECT_EQ(user_->put_OrbitUnit(21), E_NOTIMPL);
  // Without both waves the scale answers S_FALSE.
  qx::ComPtr<IOrbitVO_Data> data;
  ASSERT_EQ(control_->Data(data.put()), S_OK);
  data->Remove();
  // The range itself is valid, since -1 is below 1, so S_FALSE comes from the missing waves and
  // not from the argument check.
  EXPECT_EQ(scale_->SetRangeY(-1, 1), S_FALSE);
  // The wave options dialog on its X-axis page.
  int page = -1;
  // Must be registered before ShowDialogX, which does not return until the dialog is closed;
  // reject() closes it. If no tab widget is found, page stays -1 and the comparison below fails.
  whenModal([&](QWidget* d) {
    if (auto* tabs = d->findChild<QTabWidget*>()) page = tabs->currentIndex();
    static_cast<QDialog*>(d)->reject();
  });
  // S_OK although the dialog was cancelled and the view holds no waves.
  EXPECT_EQ(scale_->ShowDialogX(), S_OK);
  EXPECT_EQ(page, 2);
}

// Follows one configuration object through its three endings: an explicit Commit, the last
// release, which commits as well, and the control closing, which discards.
TEST_F(OrbitAuto, ConfigurationOpensCommitsAndIsReleased) {
  qx::ComPtr<IOrbitVO_Config> config;
  ASSERT_EQ(control_->Configuration(config.put()), S_OK);
  qx::ComPtr<IOrbitVO_Config> second;
  // While the object is open a second request is refused. The cast is needed because the unsigned
  // literal lies above the range of the signed HRESULT.
  EXPECT_EQ(control_->Configuration(second.put()), static_cast<HRESULT>(0x80001013u));
  EXPECT_EQ(config->EnableToolbar(VARIANT_TRUE), E_NOTIMPL);
  EXPECT_EQ(config->EnableActions(kAllActions), S_FALSE);  // unchanged
  EXPECT_EQ(config->EnableActions(kAllActions & ~OV_AK_PRINT), S_OK);
  EXPECT_EQ(config->SetBtnTextStyle(OV_BTS_RIGHT), S_OK);  // unchanged, still S_OK
  // The option changes at the call itself; it is the windows that wait for Commit, as the tool bar
  // shows below.
  EXPECT_EQ(config->EnablePopupMenu(0), S_OK);
  EXPECT_FALSE(options().PopupMenu());
  // Here 1 is enough to switch on, although it is not VARIANT_TRUE; SetImageSize below is
  // stricter.
  EXPECT_EQ(config->EnablePopupMenu(1), S_OK);
  EXPECT_TRUE(options().PopupMenu());
  EXPECT_EQ(config->SetImageSize(1), S_OK);  // only VARIANT_TRUE selects large images
  EXPECT_FALSE(options().LargeImages());
  // The mask lacks the tool-bar bit, so the tool bar has to disappear once this is committed.
  EXPECT_EQ(config->EnablePanels(OVP_GRAPH_PANEL), S_OK);
  EXPECT_TRUE(ui().ToolBar().Window()->isVisible());  // nothing shown until Commit
  EXPECT_EQ(config->Commit(), S_OK);
  EXPECT_FALSE(ui().ToolBar().Window()->isVisible());
  // 32784 is 0x8010, the print button; OV_AK_PRINT was taken out of the action mask above.
  EXPECT_FALSE(ui().ToolBar().IsButtonVisible(32784));
  EXPECT_EQ(config->Commit(), S_OK);  // not open: nothing applied
  // Opened again; the host's last release commits it.
  ASSERT_EQ(control_->Configuration(second.put()), S_OK);
  // Commit closed the object without destroying it: config still held it, and the control hands
  // out the same one again.
  EXPECT_EQ(second.get(), config.get());
  // Drops one of two references, so the object stays open and the next call through second still
  // works.
  config = nullptr;
  EXPECT_EQ(second->EnablePanels(OVP_ALL_PANELS), S_OK);
  second = nullptr;
  EXPECT_TRUE(ui().ToolBar().Window()->isVisible());
  // Late binding by name.
  ASSERT_EQ(control_->Configuration(config.put()), S_OK);
  qx::ComPtr<IDispatch> disp;
  ASSERT_EQ(config->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
  // GetIDsOfNames takes non-const strings but only reads them.
  LPOLESTR name = const_cast<LPOLESTR>(u"EnableActions");
  DISPID id = 0;
  ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  // Late-bound hosts may keep this number, so renumbering the method would break them.
  EXPECT_EQ(id, 11);
  qx::ComPtr<IOrbitVO_Update> update;
  EXPECT_EQ(config->QueryInterface(IID_IOrbitVO_Update, update.put_void()), S_OK);
  // The control goes while the object is open: closed without committing, then E_POINTER; the
  // other objects answer E_NOTIMPL.
  EXPECT_EQ(config->EnablePanels(0), S_OK);
  // config, disp and update still hold the object here, so it outlives the control and can be
  // asked afterwards.
  close(control_, view_, site_);
  EXPECT_EQ(config->Commit(), E_POINTER);
  EXPECT_EQ(config->EnablePanels(1), E_POINTER);
  EXPECT_EQ(init_->SetLanguage(1049), E_NOTIMPL);
  // A null argument gives E_NOTIMPL here, not E_INVALIDARG: the lost control is noticed before the
  // argument matters.
  EXPECT_EQ(storage_->LoadUserProp(nullptr), E_NOTIMPL);
  LONG l = 0;
  EXPECT_EQ(user_->get_OrbitUnit(&l), E_NOTIMPL);
  EXPECT_EQ(scale_->SetRangeY(0, 1), E_NOTIMPL);
  EXPECT_EQ(cursor_->put_Show(VARIANT_TRUE), E_NOTIMPL);
  EXPECT_EQ(lines_->HideOrbit(VARIANT_TRUE), E_NOTIMPL);
  qx::ComPtr<IOVO_Prop_Labels> none;
  EXPECT_EQ(user_->get_Labels(none.put()), E_NOTIMPL);
}

// Uses a control of its own that never gets a window, so changes can be stored but not shown.
TEST_F(OrbitAuto, CommitBeforeTheWindowKeepsTheValues) {
  qx::ComPtr<IZelt_OrbitViewObject> control;
  ASSERT_EQ(COrbitView::create(nullptr, IID_IZelt_OrbitViewObject, control.put_void()), S_OK);
  // Borrowed pointer to the implementation, valid only while control holds its reference.
  auto* view = static_cast<COrbitView*>(control.get());
  qx::ComPtr<IOrbitVO_Config> config;
  ASSERT_EQ(control->Configuration(config.put()), S_OK);
  EXPECT_EQ(config->EnablePanels(OVP_INFO_PANEL), S_OK);
  // S_FALSE tells the host that the values were taken but there was no window to apply them to.
  EXPECT_EQ(config->Commit(), S_FALSE);
  EXPECT_EQ(view->Options().Panels(), static_cast<ULONG>(OVP_INFO_PANEL));
  // The modified bit has to survive this Commit; clearing it would lose the record that the panels
  // still need applying.
  EXPECT_TRUE(view->Options().IsModified(COV_UIOptions::kModPanels));
  // The cursor needs the wave pane.
  qx::ComPtr<IOrbitVO_UserProp> user;
  ASSERT_EQ(control->UserProp(user.put()), S_OK);
  qx::ComPtr<IOVO_Prop_Cursor> cursor;
  ASSERT_EQ(user->get_Cursor(cursor.put()), S_OK);
  VARIANT_BOOL b = 0;
  // The sub-object itself is handed out without a window; only its use fails.
  EXPECT_EQ(cursor->get_Show(&b), E_NOTIMPL);
  // Storages before the window: kept, read, applied later.
  qx::ComPtr<IOrbitVO_Storage> storage;
  ASSERT_EQ(control->Storage(storage.put()), S_OK);
  auto stg = memoryStorage();
  EXPECT_EQ(storage->InitStorage(stg.get(), nullptr), S_OK);
  EXPECT_EQ(storage->SaveUserProp(stg.get()), S_OK);
  // Pins the size of the saved stream, so a change to the stored layout shows up here.
  EXPECT_EQ(streamBytes(stg.get(), u"UserAttr").size(), 48u);
  EXPECT_EQ(storage->SaveViewProp(stg.get()), S_OK);
  EXPECT_EQ(storage->LoadViewProp(stg.get()), S_OK);
}

}  // namespace
