// The settings and command interfaces of the control: the screen and printer setters with their refusals, the four
// display settings streams and the user settings in storages (one failing a chosen stream), the toolbar, the argument
// read-out and the list settings, each dual interface answering its own members through IDispatch.
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "controlfixture.h"
#include "dialogs.h"
#include "output.h"

namespace curveview::test {
namespace {

// A memory storage whose streams of one name cannot be opened or created.
class FailingStorage final : public qx::ComObject<FailingStorage, IStorage> {
 public:
  FailingStorage(qx::ComPtr<IStorage> inner, std::u16string failing)
      : inner_(std::move(inner)), failing_(std::move(failing)) {}
  HRESULT CreateStream(const OLECHAR* n, DWORD m, DWORD a, DWORD b, IStream** s) override {
    // The name is compared by content, and the refusal comes before the inner storage is touched.
    // All other names pass through, so a save or load runs normally up to the chosen stream.
    return n == failing_ ? STG_E_ACCESSDENIED : inner_->CreateStream(n, m, a, b, s);
  }
  HRESULT OpenStream(const OLECHAR* n, void* r, DWORD m, DWORD a, IStream** s) override {
    return n == failing_ ? STG_E_ACCESSDENIED : inner_->OpenStream(n, r, m, a, s);
  }
  // Calls that would need substorages, copying or renaming are refused. Those that merely set
  // times, class or state bits report success without doing anything.
  HRESULT CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage**) override { return E_NOTIMPL; }
  HRESULT OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) override { return E_NOTIMPL; }
  HRESULT CopyTo(DWORD, const IID*, SNB, IStorage*) override { return E_NOTIMPL; }
  HRESULT MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD f) override { return inner_->Commit(f); }
  HRESULT Revert() override { return S_OK; }
  HRESULT EnumElements(DWORD a, void* b, DWORD c, IEnumSTATSTG** e) override {
    return inner_->EnumElements(a, b, c, e);
  }
  HRESULT DestroyElement(const OLECHAR* n) override { return inner_->DestroyElement(n); }
  HRESULT RenameElement(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override { return S_OK; }
  HRESULT SetClass(REFCLSID) override { return S_OK; }
  HRESULT SetStateBits(DWORD, DWORD) override { return S_OK; }
  HRESULT Stat(STATSTG* s, DWORD f) override { return inner_->Stat(s, f); }

 private:
  qx::ComPtr<IStorage> inner_;
  std::u16string failing_;
};

// SafeArrayPutElement expects the index counted from the array's own lower bound: with lower 1,
// the values {1, 2, 5, 3} stand at 1 to 4. The caller owns the array and must destroy it.
SAFEARRAY* longs(const std::vector<LONG>& v, LONG lower = 0) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_I4, lower, static_cast<ULONG>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) {
    LONG at = lower + static_cast<LONG>(i);
    LONG x = v[i];
    SafeArrayPutElement(a, &at, &x);
  }
  return a;
}

class CurveViewSettingsIf : public CurveViewControl {
 protected:
  void SetUp() override {
    CurveViewControl::SetUp();
    // Activation comes before the form is fetched: form_ is a plain pointer that does not keep the
    // form alive, so it must not be used after the control is closed.
    activate();
    form_ = impl_->Form();
    screen_ = control_.query<IDataScreenProp>();
    print_ = control_.query<IDataPrintProp>();
  }
  Tpict& pict() { return *impl_->Picture(); }
  TCurveViewX* form_ = nullptr;
  qx::ComPtr<IDataScreenProp> screen_;
  qx::ComPtr<IDataPrintProp> print_;
};

// Each setter's answer, the attributes after it and the error information it leaves.
TEST_F(CurveViewSettingsIf, SetterTable) {
  // The setters are stored as calls and run later, in table order, on the same picture. A row
  // therefore sees what earlier rows left behind, and new rows must allow for that.
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT answer;
    std::function<bool(const TpictAttr& s, const TpictAttr& p)> after;
  };
  const TpictAttr before = pict().screenAttr;
  // A refused value does not undo its neighbours: width 0 with epsDot answers CURVEVIEW_E_WIDTH,
  // yet the dot style is stored and the old width stays. The grid row switches off first, so that
  // the value 2 visibly switches it on.
  const Case cases[] = {
      {"active width 0", [&] { return screen_->setActiveTrendWidth_scr(0); }, CURVEVIEW_E_WIDTH,
       [&](auto& s, auto&) { return s.activeTrendWidth == before.activeTrendWidth; }},
      {"active width 5", [&] { return screen_->setActiveTrendWidth_scr(5); }, S_OK,
       [](auto& s, auto&) { return s.activeTrendWidth == 5; }},
      {"non-active width -1", [&] { return print_->setNonActiveTrendWidth_prn(-1); }, CURVEVIEW_E_WIDTH,
       [](auto&, auto& p) { return p.trendWidth == 1; }},
      {"approximation 0 dot", [&] { return screen_->setApprLineProp_scr(0, epsDot); }, CURVEVIEW_E_WIDTH,
       [&](auto& s, auto&) { return s.approxPen.Style == epsDot && s.approxPen.Width == before.approxPen.Width; }},
      {"prognosis style 5", [&] { return screen_->setPrognosLineProp_scr(4, 5); }, CURVEVIEW_E_PENSTYLE,
       [&](auto& s, auto&) { return s.prognosisPen.Style == before.prognosisPen.Style && s.prognosisPen.Width == 4; }},
      {"level width 0, colour kept", [&] { return print_->setLevelLineProp_prn(0x1234, 0, epsDash); },
       CURVEVIEW_E_WIDTH,
       [](auto&, auto& p) { return p.levelPen.Color == 0x1234 && p.levelPen.Style == epsDash; }},
      {"level style -1", [&] { return screen_->setLevelLineProp_scr(0x55, 2, -1); }, CURVEVIEW_E_PENSTYLE,
       [](auto& s, auto&) { return s.levelPen.Color == 0x55 && s.levelPen.Width == 2; }},
      {"axis text height -12", [&] { return screen_->setAxeTextProp_scr(0xFF, -12); }, S_OK,
       [](auto& s, auto&) { return s.axis.font.Height == -12 && s.axis.font.Color == 0xFF; }},
      {"axis text height 0", [&] { return print_->setAxeTextProp_prn(0, 0); }, S_OK,
       [](auto&, auto& p) { return p.axis.font.Height == 0; }},
      {"grid 2 is on", [&] { return screen_->setGrid_scr(VARIANT_FALSE) == S_OK ? screen_->setGrid_scr(2) : E_FAIL; },
       S_OK, [](auto& s, auto&) { return s.showGrid; }},
      {"frame, axis colours", [&] { return print_->setFrameColor_prn(7) | print_->setAxeColor_prn(8); }, S_OK,
       [](auto&, auto& p) { return p.framePen.Color == 7 && p.axis.pen.Color == 8; }},
  };
  for (const Case& c : cases) {
    // Error information belongs to the thread and outlives a call. Without clearing it, a row that
    // succeeds would still find the text of the refusal before it.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(c.call(), c.answer) << c.what;
    EXPECT_TRUE(c.after(pict().screenAttr, pict().printerAttr)) << c.what;
    EXPECT_EQ(errorText(), FAILED(c.answer) ? res16(1025) : u"<none>") << c.what;
    // The busy mark must be gone after a refusal as well as after a success, or the control would
    // stay blocked for later calls.
    EXPECT_FALSE(impl_->Busy());
  }
  // The screen background also colours the box.
  EXPECT_EQ(screen_->setBackColor_scr(0x00FF00), S_OK);
  EXPECT_EQ(form_->GraphBox()->palette().color(QPalette::Window), QColor(0, 0xFF, 0));
  // Printer booleans: any non-zero is true.
  EXPECT_EQ(print_->setFamilyHeader_prn(1), S_OK);
  // The argument was 1, not VARIANT_TRUE, which is -1; a setter that compared with VARIANT_TRUE
  // would fail here.
  EXPECT_TRUE(form_->printFamilyHeader);
  EXPECT_EQ(print_->setFamilyHeader_prn(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(form_->printFamilyHeader);
}

TEST_F(CurveViewSettingsIf, TrendPens) {
  std::vector<LONG> colours;
  // There are more colours than the 32 pens checked below, and both arrays start at index 1. The
  // first element must still reach graphs[0], so the setter has to go by the array's bounds.
  for (LONG k = 0; k < 40; ++k) colours.push_back(0x100 + k);
  SAFEARRAY* c = longs(colours, 1);
  SAFEARRAY* s = longs({1, 2, 5, 3}, 1);
  SetErrorInfo(0, nullptr);
  // The colours are stored although the styles are refused. Styles 1 and 2 are taken, 5 is not,
  // and the valid 3 after it is not applied either: graphs[3] keeps 0.
  EXPECT_EQ(screen_->setTrendsProp_scr(c, s), CURVEVIEW_E_PENSTYLE);
  EXPECT_EQ(errorText(), res16(1025));
  const TpictAttr& a = pict().screenAttr;
  EXPECT_EQ(a.graphs[0].pen.Color, 0x100);
  EXPECT_EQ(a.graphs[31].pen.Color, 0x100 + 31);
  EXPECT_EQ(a.graphs[0].pen.Style, 1);
  EXPECT_EQ(a.graphs[1].pen.Style, 2);
  EXPECT_EQ(a.graphs[2].pen.Style, 0);
  EXPECT_EQ(a.graphs[3].pen.Style, 0);
  // Two dimensions: refused.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  SAFEARRAY* square = SafeArrayCreate(VT_I4, 2, bounds);
  EXPECT_EQ(print_->setTrendsProp_prn(square, s), E_INVALIDARG);
  EXPECT_EQ(print_->setTrendsProp_prn(nullptr, s), E_INVALIDARG);
  // Elements that are no 32-bit integers: doubles are refused unread, variants converted, a text no number fails.
  SAFEARRAY* doubles = SafeArrayCreateVector(VT_R8, 0, 2);
  EXPECT_EQ(print_->setTrendsProp_prn(doubles, s), DISP_E_TYPEMISMATCH);
  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  for (LONG i = 0; i < 2; ++i) {
    VARIANT v{};
    v.vt = VT_I2;
    v.iVal = static_cast<SHORT>(0x40 + i);
    SafeArrayPutElement(variants, &i, &v);
  }
  // The answer is still the style error, because `s` contains the 5. That the colours were
  // converted from 16-bit variants shows in the pen colour 0x41.
  EXPECT_EQ(print_->setTrendsProp_prn(variants, s), CURVEVIEW_E_PENSTYLE);
  EXPECT_EQ(pict().printerAttr.graphs[1].pen.Color, 0x41);
  LONG at = 0;
  VARIANT text{};
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"red");
  SafeArrayPutElement(variants, &at, &text);
  // SafeArrayPutElement stored its own copy of the string, so the local one is released here. The
  // copy goes when the array is destroyed.
  VariantClear(&text);
  EXPECT_TRUE(FAILED(print_->setTrendsProp_prn(variants, s)));
  SafeArrayDestroy(doubles);
  SafeArrayDestroy(variants);
  // Empty arrays change nothing.
  SAFEARRAY* empty = longs({});
  // One array of length zero serves as both arguments; the setter accepts it as success, unlike
  // the null array above.
  EXPECT_EQ(print_->setTrendsProp_prn(empty, empty), S_OK);
  for (SAFEARRAY* x : {c, s, square, empty}) SafeArrayDestroy(x);
}

// The four streams in order into a given storage or the display storage; the first failing stream stops.
TEST_F(CurveViewSettingsIf, ViewStreams) {
  auto view = control_.query<IViewProp>();
  SetErrorInfo(0, nullptr);
  // Neither an argument nor a display storage exists yet. S_FALSE counts as success for FAILED(),
  // so a caller has to compare the code itself or read the error text.
  EXPECT_EQ(view->saveProp(nullptr), S_FALSE);
  EXPECT_EQ(errorText(), res16(1048));
  auto other = qx::makeObject<NotStorage>();
  EXPECT_EQ(view->loadProp(other.get()), E_NOINTERFACE);
  EXPECT_EQ(errorText(), res16(1048));

  auto stg = memoryStorage();
  pict().screenAttr.backColor = 0x445566;
  pict().params.extremumCount = 17;
  EXPECT_EQ(view->saveProp(stg.get()), S_OK);
  // Both values are overwritten between save and load; otherwise the load could do nothing and the
  // checks would still pass.
  pict().screenAttr.backColor = 1;
  pict().params.extremumCount = 3;
  EXPECT_EQ(view->loadProp(stg.get()), S_OK);
  EXPECT_EQ(pict().screenAttr.backColor, 0x445566);
  EXPECT_EQ(pict().params.extremumCount, 17);

  const std::u16string names[] = {u"scrAttrStream", u"prnAttrStream", u"pictParamsStream", u"printParamsStream"};
  // Each round blocks one of the four streams. The first three share one message for saving and
  // one for loading, while the last has its own pair, so the text tells which group failed.
  for (int i = 0; i < 4; ++i) {
    auto failing = qx::makeObject<FailingStorage>(memoryStorage(), names[i]);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(view->saveProp(failing.get()), STG_E_ACCESSDENIED) << i;
    EXPECT_EQ(errorText(), res16(i < 3 ? 1050 : 56)) << i;
    // For loading, the wrapper stands around the storage filled above. The other streams are
    // present there, so the refusal can come from the blocked one alone.
    auto full = qx::makeObject<FailingStorage>(stg, names[i]);
    EXPECT_EQ(view->loadProp(full.get()), STG_E_ACCESSDENIED) << i;
    EXPECT_EQ(errorText(), res16(i < 3 ? 1049 : 57)) << i;
  }
  // The display storage serves a null argument.
  ASSERT_EQ(control_->init(stg.get(), 1049, nullptr, nullptr), S_OK);
  // The same call answered S_FALSE before init; now the storage handed to init takes the place of
  // the missing argument.
  EXPECT_EQ(view->saveProp(nullptr), S_OK);
  // editProp opens the graph options with that storage for the time it is open; another object is refused.
  IStorage* seen = nullptr;
  // The hook runs instead of the modal loop, which would otherwise wait for a user. It notes which
  // storage the options dialog holds while open and answers as if cancelled.
  SetDialogExecFn([&](QDialog* d) {
    if (auto* o = dynamic_cast<TfmGrOptions*>(d)) seen = o->storage.get();
    return static_cast<int>(QDialog::Rejected);
  });
  auto another = memoryStorage();
  EXPECT_EQ(view->editProp(another.get()), S_OK);
  EXPECT_EQ(seen, another.get());
  // The storage given to editProp is lent to the dialog only: afterwards the form must again hold
  // the one from init.
  EXPECT_EQ(impl_->Form()->displayStorage.get(), stg.get());
  auto notStorage = qx::makeObject<NotStorage>();
  EXPECT_TRUE(FAILED(view->editProp(notStorage.get())));
  EXPECT_EQ(errorText(), res16(1048));
  // The hook captures the local `seen` by reference, so it must be removed before this function
  // ends.
  SetDialogExecFn(nullptr);

  auto user = control_.query<IUserProp>();
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(user->saveUserProp(nullptr), S_FALSE);
  EXPECT_EQ(errorText(), res16(1270));
  EXPECT_EQ(user->saveUserProp(stg.get()), S_OK);
  EXPECT_EQ(user->loadUserProp(stg.get()), S_OK);
  auto noSettings = qx::makeObject<FailingStorage>(memoryStorage(), kCurrentSettingsStream);
  EXPECT_TRUE(FAILED(user->saveUserProp(noSettings.get())));
  EXPECT_EQ(errorText(), res16(1272));
}

TEST_F(CurveViewSettingsIf, ToolBarAndReadOut) {
  auto bar = control_.query<IToolBarProp>();
  auto zone = control_.query<IArgZoneProp>();
  // Style 3 is answered with S_FALSE, and the toolbar shows text beside the icons; the valid style
  // after it must reach the buttons as well as the bar.
  EXPECT_EQ(bar->setBtnTextStyle(3), S_FALSE);
  EXPECT_EQ(form_->tbUser->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  EXPECT_EQ(bar->setBtnTextStyle(etsBottom), S_OK);
  EXPECT_EQ(form_->btCursor->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_EQ(bar->setLargeImages(VARIANT_TRUE), S_OK);
  EXPECT_EQ(form_->tbUser->iconSize(), QSize(32, 32));
  EXPECT_EQ(form_->Item("itExpandX")->icon().availableSizes().value(0), QSize(32, 32));
  EXPECT_FALSE(form_->btCursor->icon().isNull());
  // No buttons: every button, graph-zone copy and the axis menus go.
  EXPECT_EQ(bar->showBtns(0), S_OK);
  // A toolbar shows and hides an embedded button through the action that wraps it, so the action
  // is asked, not the button. A button with no action on the bar counts as not shown.
  auto shown = [&](QToolButton* b) {
    for (QAction* a : form_->tbUser->actions())
      if (form_->tbUser->widgetForAction(a) == b) return a->isVisible();
    return false;
  };
  for (QToolButton* b : {form_->btScaleAuto, form_->btScaleX, form_->btScaleY, form_->btCursor, form_->btLabels,
                         form_->btView, form_->btPrint, form_->btSave})
    EXPECT_FALSE(shown(b)) << b->objectName().toStdString();
  for (const char* item : {"itAuto", "itCursor", "itLabels", "itView", "itPrint", "itSave"})
    EXPECT_FALSE(form_->Item(item)->isVisible()) << item;
  EXPECT_EQ(form_->GraphBox()->argumentMenu, nullptr);
  EXPECT_EQ(form_->GraphBox()->valueMenu, nullptr);
  EXPECT_EQ(bar->showBtns(eScaleX | eLabels), S_OK);
  EXPECT_TRUE(shown(form_->btScaleX));
  EXPECT_FALSE(shown(form_->btScaleY));
  EXPECT_TRUE(form_->Item("itLabels")->isVisible());
  // The argument axis menu follows the eScaleX flag: showBtns(0) took it away, and setting the
  // flag again brings back the same menu.
  EXPECT_EQ(form_->GraphBox()->argumentMenu, form_->pmScaleX);
  // The tool panel goes when neither the toolbar nor the read-out shows.
  EXPECT_EQ(bar->showToolBar(VARIANT_FALSE), S_OK);
  // The read-out is still on, so the panel stays. isHidden reports the panel's own flag and does
  // not depend on whether its parent window is on screen.
  EXPECT_FALSE(form_->pnTools->isHidden());
  EXPECT_EQ(zone->showArgZone(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(form_->pnTools->isHidden());
  EXPECT_EQ(zone->showArgZone(1), S_OK);
  EXPECT_FALSE(form_->pnTools->isHidden());
  EXPECT_TRUE(form_->argZoneAttr.visible);

  // The time format in the chart's notation; the read-out at least 117 x 24 and growing with its text.
  BSTR picture = SysAllocString(u"HH:mm:ss tt");
  EXPECT_EQ(zone->setTimeFormat(picture), S_OK);
  SysFreeString(picture);
  // Minutes change from mm to nn and the tt mark becomes AM/PM.
  EXPECT_EQ(form_->argZoneAttr.timeFormat, "hh:nn:ss AM/PM");
  BSTR face = SysAllocString(u"Arial");
  EXPECT_EQ(zone->setArgFont(face, 8, efsBold, 0xFF), S_OK);
  EXPECT_EQ(form_->pnArgZone->width(), 117);
  EXPECT_GE(form_->pnArgZone->minimumHeight(), 24);
  EXPECT_EQ(form_->argZoneAttr.font.Color(), 0xFF);
  EXPECT_EQ(zone->setArgFont(face, 40, 0, 0), S_OK);
  // At size 8 the text fits into the least width of 117; at size 40 it no longer does, and the
  // read-out has to grow.
  EXPECT_GT(form_->pnArgZone->width(), 117);
  SysFreeString(face);
  EXPECT_EQ(zone->showMSec(-1), S_OK);
  EXPECT_TRUE(form_->argZoneAttr.showMs);
  EXPECT_EQ(zone->setArgBkTransparent(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(form_->argZoneAttr.transparent);
  EXPECT_EQ(zone->setArgBkColor(0x123), S_OK);
  EXPECT_EQ(form_->argZoneAttr.backColor, 0x123);
}

TEST_F(CurveViewSettingsIf, ListSettings) {
  auto list = control_.query<ITrendsListProp>();
  const int height = form_->ItemHeight();
  BSTR face = SysAllocString(u"Arial");
  EXPECT_EQ(list->setTrendFont(face, -30, efsItalic), S_OK);
  EXPECT_EQ(form_->trendFont.Height, -30);
  EXPECT_EQ(form_->trendFont.Style, fsItalic);
  EXPECT_GT(form_->ItemHeight(), height);
  EXPECT_EQ(list->setUnitFont(face, 0, 0), S_OK);  // the face's default height, never refused
  EXPECT_EQ(form_->unitFont.Height, 0);
  SysFreeString(face);
  EXPECT_EQ(list->setDataLength(3), S_OK);
  EXPECT_EQ(form_->dataPrecision, 3);
  EXPECT_EQ(form_->dataLength, 7);
  EXPECT_EQ(list->setDataLength(9), S_OK);
  // Precision 3 gave a length of 7, four more. Precision 9 would give 13 by the same sum, but the
  // length ends at 10.
  EXPECT_EQ(form_->dataLength, 10);
  EXPECT_EQ(list->setMinListHeight(0), S_OK);
  // A height of 0 is accepted with S_OK but raised to 70, whereas 90 is taken as given.
  EXPECT_EQ(form_->minListHeight, 70);
  EXPECT_EQ(list->setMinListHeight(90), S_OK);
  EXPECT_EQ(form_->minListHeight, 90);
  EXPECT_EQ(list->showCheckBoxes(2), S_OK);
  EXPECT_TRUE(form_->showCheckBoxes);
  EXPECT_EQ(list->setListBottom(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(form_->listBottom);
}

// Every dual interface answers its own members by name and DISPID through IDispatch.
TEST_F(CurveViewSettingsIf, DispatchTables) {
  auto call = [](IUnknown* on, const IID& iid, const char16_t* name, DISPID expected, std::vector<VARIANT> args) {
    qx::ComPtr<IDispatch> d;
    // The IDispatch must come from asking for the interface itself. These are dual interfaces,
    // which begin with the IDispatch methods, so the pointer can be held as one and answers for
    // that interface's members.
    EXPECT_EQ(on->QueryInterface(iid, d.put_void()), S_OK);
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK) << QString::fromUtf16(name).toStdString();
    EXPECT_EQ(id, expected);
    // DISPPARAMS expects arguments last to first, so the list is turned round. The calls below
    // pass at most one argument, but a longer list would depend on this.
    std::reverse(args.begin(), args.end());
    DISPPARAMS p{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    VARIANT result{};
    return d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, &result, nullptr, nullptr);
  };
  VARIANT zero{};
  zero.vt = VT_I4;
  zero.lVal = 0;
  VARIANT yes{};
  yes.vt = VT_BOOL;
  yes.boolVal = VARIANT_TRUE;
  VARIANT three = zero;
  three.lVal = 3;
  // A refusal comes back as the member's code (no exception information asked for).
  EXPECT_EQ(call(control_.get(), IID_IDataScreenProp, u"setActiveTrendWidth_scr", 9, {zero}), CURVEVIEW_E_WIDTH);
  // The flag is cleared first, so that the true value found after the call can come from Invoke
  // alone.
  form_->printFamilyHeader = false;
  EXPECT_EQ(call(control_.get(), IID_IDataPrintProp, u"setFamilyHeader_prn", 12, {yes}), S_OK);
  EXPECT_TRUE(form_->printFamilyHeader);
  VARIANT two = zero;
  two.lVal = 2;
  EXPECT_EQ(call(control_.get(), IID_IToolBarProp, u"setBtnTextStyle", 2, {two}), S_OK);
  EXPECT_EQ(form_->tbUser->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  // DISPID 2 also belongs to setBtnTextStyle and enableDragDropDelete. The number has a meaning
  // only within its interface, so a shared table for the whole control would call the wrong
  // member.
  EXPECT_EQ(call(control_.get(), IID_ITndScale, u"setScaleX", 2, {three}), S_OK);
  EXPECT_EQ(call(control_.get(), IID_IDragDropProp, u"enableDragDropDelete", 2, {yes}), S_OK);
  EXPECT_EQ(call(control_.get(), IID_ITrendsFamily, u"clearData", 8, {}), S_OK);
  form_->limitsEditable = false;
  EXPECT_EQ(call(control_.get(), IID_ITrendsFamilyProp, u"allowSetLimits", 3, {yes}), S_OK);
  EXPECT_TRUE(form_->limitsEditable);
  EXPECT_EQ(call(control_.get(), IID_ITrendsListProp, u"setDataLength", 8, {three}), S_OK);
  EXPECT_EQ(form_->dataPrecision, 3);
  EXPECT_EQ(call(control_.get(), IID_ITndGraph, u"toEnd", 6, {}), S_OK);
  // A name of another interface is unknown here; ICurveViewX's IDispatch keeps its own members.
  qx::ComPtr<IDispatch> scale;
  ASSERT_EQ(control_->QueryInterface(IID_ITndScale, scale.put_void()), S_OK);
  LPOLESTR n = const_cast<LPOLESTR>(u"init");
  DISPID id = 0;
  // The name "init" is unknown to the scale interface, yet the next check finds it on the
  // control's main interface: the name tables are separate too.
  EXPECT_EQ(scale->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(control_->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK);
  EXPECT_EQ(id, DISPID_CURVEVIEWX_INIT);
}

TEST_F(CurveViewSettingsIf, WithoutAFormNotReady) {
  // Closing takes the form away while the interfaces stay valid. screen_, fetched earlier, and
  // those queried afterwards must both answer S_FALSE instead of reaching for a form.
  impl_->Close(OLECLOSE_NOSAVE);
  EXPECT_EQ(screen_->setGrid_scr(VARIANT_TRUE), S_FALSE);
  EXPECT_EQ(control_.query<IToolBarProp>()->showBtns(0), S_FALSE);
  EXPECT_EQ(control_.query<IArgZoneProp>()->showMSec(0), S_FALSE);
  EXPECT_EQ(control_.query<ITndLabels>()->addHandLabel(), S_FALSE);
  // The null argument is not looked at: the missing form is noticed first, and the answer is the
  // same as for the other members.
  EXPECT_EQ(control_.query<ITrendsFamily>()->loadFamily(nullptr), S_FALSE);
}

}  // namespace
}  // namespace curveview::test
