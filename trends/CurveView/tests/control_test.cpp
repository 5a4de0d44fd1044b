// The control object CurveViewX: registration and creation by ProgID under a host widget, its interfaces, the
// creation status and init, the error reporter (error information inside calls, OnError outside them, exceptions),
// the events to the sinks, getCurrentData and the resource library shared by two controls.
#include "qx/screenshot.h"
#include "control.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>
#include <QWidget>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "controlfixture.h"
#include "enginefixture.h"
#include "init_var.h"
#include "qtapp.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/errorinfo.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace curveview::test {
namespace {

TEST(CurveViewModule, RegisteredAndMadeByProgIdUnderAHost) {
  const std::string lib = qx::test::componentPath("CurveView").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  const std::u16string key = u"CLSID\\{45AF54D1-3C6F-4F57-AB1D-7C1B76F10585}";
  using qx::test::readClassesString;
  EXPECT_EQ(readClassesString(key), u"CurveViewX Control");
  EXPECT_EQ(readClassesString(key + u"\\ProgID"), u"CurveView.CurveViewX");
  EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Control"));
  EXPECT_EQ(readClassesString(key + u"\\TypeLib"), u"{E59308B2-026B-4F0B-80D8-662EDA8A57DC}");
  EXPECT_EQ(readClassesString(u"TypeLib\\{E59308B2-026B-4F0B-80D8-662EDA8A57DC}\\1.0"), u"CurveView Library");

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"CurveView.CurveViewX", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_CurveViewX);
  {
    QWidget host;
    host.resize(800, 600);
    qx::ComPtr<IOleObject> ole;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, ole.put_void()), S_OK);
    // The default source is the events' interface; every dual interface is answered.
    qx::ComPtr<IProvideClassInfo2> info;
    ASSERT_EQ(ole->QueryInterface(IID_IProvideClassInfo2, info.put_void()), S_OK);
    GUID source{};
    ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, DIID_ICurveViewXEvents);
    for (const IID* iid : {&IID_ICurveViewX, &IID_ITrendsFamily, &IID_ITrendsFamilyProp, &IID_IViewProp, &IID_IUserProp,
                           &IID_IDataScreenProp, &IID_IDataPrintProp, &IID_IToolBarProp, &IID_IArgZoneProp,
                           &IID_ITrendsListProp, &IID_IDragDropProp, &IID_ITndPrint, &IID_ITndSave, &IID_ITndLines,
                           &IID_ITndLabels, &IID_ITndGraph, &IID_ITndScale}) {
      qx::ComPtr<IUnknown> p;
      EXPECT_EQ(ole->QueryInterface(*iid, p.put_void()), S_OK) << qx::guidToString(*iid).size();
    }
    auto site = qx::makeObject<HostSite>(&host);
    ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    ASSERT_NE(host.findChild<QWidget*>(QStringLiteral("TCurveViewX")), nullptr);
    // Late binding by the fixed DISPIDs: init (four arguments, last first) answers S_OK.
    qx::ComPtr<IDispatch> disp;
    ASSERT_EQ(ole->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
    for (auto [name, id] : {std::pair{u"AboutBox", -552}, std::pair{u"init", 14}, std::pair{u"refreshView", 18},
                            std::pair{u"finalize", 3}}) {
      LPOLESTR n = const_cast<LPOLESTR>(name);
      DISPID got = 0;
      ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &n, 1, 0, &got), S_OK);
      EXPECT_EQ(got, id);
    }
    VARIANT args[4]{};
    args[0].vt = VT_UNKNOWN;  // pUserStorage
    args[1].vt = VT_UNKNOWN;  // pFamilyProp_
    args[2].vt = VT_UI2;
    args[2].uiVal = 1033;
    args[3].vt = VT_UNKNOWN;  // pStorage
    DISPPARAMS params{args, nullptr, 4, 0};
    VARIANT result{};
    EXPECT_EQ(disp->Invoke(DISPID_CURVEVIEWX_INIT, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              S_OK);
    EXPECT_TRUE(host.findChild<QWidget*>(QStringLiteral("pnPict"))->isVisibleTo(&host));
    // The output commands answer; without a family the bitmap is not saved.
    qx::ComPtr<ITndSave> save;
    ASSERT_EQ(ole->QueryInterface(IID_ITndSave, save.put_void()), S_OK);
    EXPECT_EQ(save->saveToBMP(), S_OK);
    EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(host.findChild<QWidget*>(QStringLiteral("TCurveViewX")), nullptr);
    ole->SetClientSite(nullptr);
  }
  SetControlLangId(1049);
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
}

TEST_F(CurveViewControl, FormChildrenAndSizes) {
  activate();
  TCurveViewX* form = impl_->Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->CreationStatus(), S_OK);
  EXPECT_FALSE(form->pnPict->isVisibleTo(form));
  for (QScrollBar* bar : {form->sbHorz, form->sbVert}) {
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 64000);
    EXPECT_FALSE(bar->isVisibleTo(form));
  }
  EXPECT_EQ(form->pnTools->height(), 28);
  EXPECT_EQ(form->GraphBox()->parentWidget(), form->pnPict);
  EXPECT_EQ(impl_->Picture(), &form->GraphBox()->Picture());
  EXPECT_EQ(form->dataPrecision, 4);
  EXPECT_EQ(form->dataLength, 7);
  EXPECT_EQ(form->minListHeight, 70);
  EXPECT_EQ(form->trendFont.Name, "Arial");
  EXPECT_EQ(form->trendFont.Size(), 10);
  EXPECT_FALSE(form->showCheckBoxes);
  EXPECT_EQ(form->ItemHeight(), 16);
}

// init: the creation status first; storages of each kind; the first failure answered while the rest goes on; the
// error information left.
TEST_F(CurveViewControl, InitTable) {
  EXPECT_EQ(control_->init(nullptr, 1033, nullptr, nullptr),
            S_FALSE);  // no form yet
  EXPECT_EQ(ControlLangId(), 1049);
  activate();
  auto stg = memoryStorage();
  auto other = qx::makeObject<NotStorage>();
  struct Case {
    IUnknown* display;
    IUnknown* user;
    HRESULT answer;
    UINT message;  // the last error information; 0: none
    bool displayHeld, userHeld;
  };
  for (const Case& k : {Case{nullptr, nullptr, S_OK, 0, false, false}, Case{stg.get(), stg.get(), S_OK, 0, true, true},
                        Case{other.get(), stg.get(), E_NOINTERFACE, 1048, false, true},
                        Case{stg.get(), other.get(), E_NOINTERFACE, 1270, true, false},
                        Case{other.get(), other.get(), E_NOINTERFACE, 1270, false, false}}) {
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(control_->init(k.display, 1049, nullptr, k.user), k.answer);
    GUID iid{};
    if (k.message) {
      ASSERT_FALSE(res16(k.message).empty());
      EXPECT_EQ(errorText(&iid), res16(k.message));
      EXPECT_EQ(iid, IID_ICurveViewX);
    } else {
      EXPECT_EQ(errorText(), u"<none>");
    }
    EXPECT_EQ(impl_->Form()->displayStorage.get() != nullptr, k.displayHeld);
    EXPECT_EQ(impl_->Form()->userStorage.get() != nullptr, k.userHeld);
    EXPECT_FALSE(impl_->Busy());
  }
  // Unit properties that are not an IUnitPropArray: message 1080; the rest still taken.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(control_->init(stg.get(), 1049, other.get(), stg.get()), E_NOINTERFACE);
  EXPECT_EQ(errorText(), res16(1080));
  EXPECT_NE(impl_->Form()->userStorage.get(), nullptr);
}

TEST_F(CurveViewControl, AnExceptionInAMethodIsItsOwnCode) {
  activate();
  auto broken = qx::makeObject<NotStorage>(true);
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(control_->init(broken.get(), 1049, nullptr, nullptr), CURVEVIEW_E_EXCEPTION);
  EXPECT_EQ(errorText(), res16(1026));
  EXPECT_FALSE(impl_->Busy());
}

// Outside a call the error goes to every sink as OnError, in advise order; inside a call (a sink calling back) it
// goes to the error information.
TEST_F(CurveViewControl, ErrorRoutingAndSinkOrder) {
  activate();
  std::vector<EventSink::Event> log;
  auto first = qx::makeObject<EventSink>(&log, 1);
  auto second = qx::makeObject<EventSink>(&log, 2);
  advise(first.get());
  advise(second.get());
  auto other = qx::makeObject<NotStorage>();
  HRESULT nested = S_OK;
  std::u16string nestedText;
  bool once = true;  // the sink's handler must not destroy itself while it runs
  first->during = [&] {
    if (!std::exchange(once, false)) return;
    SetErrorInfo(0, nullptr);
    nested = control_->init(other.get(), 1049, nullptr, nullptr);
    nestedText = errorText();
  };
  EXPECT_EQ(impl_->ReportError(TRENDVIEW_ERROR_USUAL, 1092, GUID_NULL, true, 1094, CURVEVIEW_E_SCROLLBAR),
            CURVEVIEW_E_SCROLLBAR);
  ASSERT_EQ(log.size(), 2u);  // the nested call's failure raised no event
  EXPECT_EQ(log[0].sink, 1);
  EXPECT_EQ(log[1].sink, 2);
  for (const auto& e : log) {
    EXPECT_EQ(e.id, DISPID_CURVEVIEWX_ONERROR);
    ASSERT_EQ(e.args.size(), 4u);
    EXPECT_EQ(e.args[0].lVal, TRENDVIEW_ERROR_USUAL);
    EXPECT_EQ(e.texts[1], res16(1092));
    EXPECT_EQ(e.args[2].vt, VT_ERROR);
    EXPECT_EQ(e.args[2].scode, CURVEVIEW_E_SCROLLBAR);
    EXPECT_EQ(e.texts[3], res16(1094));
  }
  EXPECT_EQ(nested, E_NOINTERFACE);
  EXPECT_EQ(nestedText, res16(1048));
  // Without the event: error information.
  log.clear();
  SetErrorInfo(0, nullptr);
  impl_->ReportError(TRENDVIEW_ERROR_USUAL, 1092, GUID_NULL, false, 1094, CURVEVIEW_E_SCROLLBAR);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(errorText(), res16(1094));
}

TEST_F(CurveViewControl, GetCurrentDataReplacesItsStrings) {
  activate();
  ULONG familyId = 5, count = 5, trendId = 5;
  double value = 5, argument = 5;
  BSTR familyName = SysAllocString(u"given");
  BSTR trendName = SysAllocString(u"given");
  // Without a family: S_FALSE, nothing written.
  EXPECT_EQ(control_->getCurrentData(&familyId, &familyName, &count, &trendId, &trendName, &value, &argument), S_FALSE);
  EXPECT_EQ(familyId, 5u);
  EXPECT_EQ(std::u16string(familyName), u"given");

  auto fam = twoTrends();
  withFamily(fam.get());
  EXPECT_EQ(control_->getCurrentData(nullptr, &familyName, &count, &trendId, &trendName, &value, &argument),
            E_INVALIDARG);
  // No active trend: 0xFFFFFFFF and zeros.
  impl_->Picture()->SetActiveGraphField(nullptr);
  EXPECT_EQ(control_->getCurrentData(&familyId, &familyName, &count, &trendId, &trendName, &value, &argument), S_OK);
  EXPECT_EQ(familyId, 77u);
  EXPECT_EQ(std::u16string(familyName), u"Насос");
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(trendId, 0xFFFFFFFFu);
  EXPECT_EQ(std::u16string(trendName), u"");
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(argument, 0.0);
  // An active trend: its id, name, value and argument at the cursor.
  impl_->Picture()->SetActiveGraphField(impl_->Picture()->Graph(1));
  EXPECT_EQ(control_->getCurrentData(&familyId, &familyName, &count, &trendId, &trendName, &value, &argument), S_OK);
  EXPECT_EQ(trendId, 2u);
  EXPECT_EQ(std::u16string(trendName), u"T");
  EXPECT_EQ(value, impl_->Picture()->CursorValue());
  EXPECT_EQ(argument, impl_->Picture()->CursorArgument());
  SysFreeString(familyName);
  SysFreeString(trendName);
  // finalize lets go of the family, the picture keeps what it shows.
  EXPECT_EQ(control_->finalize(), S_OK);
  EXPECT_EQ(impl_->Family(), nullptr);
  EXPECT_EQ(impl_->Picture()->family.get(), fam.get());
  EXPECT_EQ(control_->getCurrentData(&familyId, &familyName, &count, &trendId, &trendName, &value, &argument), S_FALSE);
}

TEST_F(CurveViewControl, TrendSetsChangeOnlyWithAFamily) {
  activate();
  std::vector<EventSink::Event> log;
  auto sink = qx::makeObject<EventSink>(&log, 1);
  advise(sink.get());
  EXPECT_EQ(control_->refreshView(), S_FALSE);
  EXPECT_TRUE(log.empty());
  auto fam = twoTrends();
  withFamily(fam.get());
  EXPECT_EQ(control_->refreshView(), S_OK);
  // The rebuilt list activates the first trend (TrendDataChange) before the family's event.
  std::erase_if(log, [](const EventSink::Event& e) { return e.id == DISPID_CURVEVIEWX_TRENDDATACHANGE; });
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, DISPID_CURVEVIEWX_TRENDSETSCHANGE);
  EXPECT_EQ(log[0].args[0].ulVal, 77u);
  EXPECT_EQ(log[0].texts[1], u"Насос");
  EXPECT_EQ(log[0].args[2].ulVal, 2u);
  EXPECT_FALSE(impl_->Form()->sbHorz->isVisibleTo(impl_->Form()));
}

// The display settings come from the display storage at init; the picture options, the print parameters and the user
// settings go into the storages when the form goes.
TEST_F(CurveViewControl, SettingsReadAtInitAndWrittenAtTheEnd) {
  activate();
  auto display = memoryStorage();
  auto user = memoryStorage();
  TpictAttr screen{kScreenAttr};
  screen.backColor = 0x123456;
  ASSERT_EQ(SaveGraphAttr(&screen, display.get()), S_OK);
  ASSERT_EQ(control_->init(display.get(), 1049, nullptr, user.get()), S_OK);
  Tpict& pict = *impl_->Picture();
  EXPECT_EQ(pict.screenAttr.backColor, 0x123456u);
  EXPECT_EQ(impl_->Form()->GraphBox()->palette().color(QPalette::Window), QColor(0x56, 0x34, 0x12));
  auto fam = twoTrends();
  withFamily(fam.get());
  pict.params.showPrognosis = true;
  impl_->Close(OLECLOSE_NOSAVE);
  TpictParams params;
  ASSERT_EQ(LoadGraphAttr(&params, display.get()), S_OK);
  EXPECT_TRUE(params.showPrognosis);
  TprintParams print;
  EXPECT_EQ(LoadGraphAttr(&print, display.get()), S_OK);
  qx::ComPtr<IStream> settings;
  EXPECT_EQ(user->OpenStream(kCurrentSettingsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, settings.put()),
            S_OK);
}

// The graph box's data change and the argument axis's scale change reach the sinks.
TEST_F(CurveViewControl, DataAndScaleEvents) {
  activate();
  std::vector<EventSink::Event> log;
  auto sink = qx::makeObject<EventSink>(&log, 1);
  advise(sink.get());
  TgrBox* box = impl_->Form()->GraphBox();
  box->OnDataChange(box, 0, 1.5, 2.5);  // no family: nothing
  EXPECT_TRUE(log.empty());
  auto fam = twoTrends();
  withFamily(fam.get());
  impl_->Picture()->SetActiveGraphField(impl_->Picture()->Graph(0));
  box->OnDataChange(box, 1, 1.5, 2.5);  // the cursor moved
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, DISPID_CURVEVIEWX_TRENDDATACHANGE);
  ASSERT_EQ(log[0].args.size(), 5u);
  EXPECT_EQ(log[0].args[0].boolVal, VARIANT_FALSE);
  EXPECT_EQ(log[0].texts[1], u"T");
  EXPECT_EQ(log[0].args[2].boolVal, VARIANT_FALSE);  // value argument
  EXPECT_EQ(log[0].args[3].dblVal, 2.5);
  EXPECT_EQ(log[0].args[4].dblVal, 1.5);
  impl_->Picture()->SetActiveGraphField(nullptr);
  box->OnDataChange(box, 0, 1.5, 2.5);  // active trend changed, none left
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].args[0].boolVal, VARIANT_TRUE);
  EXPECT_EQ(log[1].texts[1], u"");
  EXPECT_EQ(log[1].args[3].dblVal, 0.0);
  EXPECT_EQ(log[1].args[4].dblVal, 0.0);

  log.clear();
  TgrAxe* axis = impl_->Picture()->ArgumentAxis();
  ASSERT_NE(axis, nullptr);
  axis->viewMin = 3;
  axis->viewMax = 9;
  auto scaleEvents = [&] {
    std::vector<EventSink::Event> r;
    for (const auto& e : log)
      if (e.id == DISPID_CURVEVIEWX_ONSCALEX) r.push_back(e);
    return r;
  };
  impl_->Picture()->scaleChangeEvent(1);  // a value axis: no OnScaleX (drawing may move the cursor)
  EXPECT_TRUE(scaleEvents().empty());
  impl_->Picture()->scaleChangeEvent(0);
  const auto scale = scaleEvents();
  ASSERT_EQ(scale.size(), 1u);
  EXPECT_EQ(scale[0].args[0].dblVal, 3.0);
  EXPECT_EQ(scale[0].args[1].dblVal, 9.0);
}

// The menus with their tags, radio groups, check items and shortcuts; the graph-zone copies.
TEST_F(CurveViewControl, CommandsAndGraphZoneCopies) {
  activate();
  TCurveViewX* form = impl_->Form();
  struct Case {
    const char* name;
    int tag;  // -1: none
    bool checkable, checked;
    QKeySequence shortcut;
  };
  const Case cases[] = {
      {"itFullSizeX", 0, false, false, {}},
      {"itCompressX", 2, false, false, {}},
      {"itFitIntoY", 3, false, false, {}},
      {"itFreeCursor", 0, true, true, {}},
      {"itFixedCursor", 1, true, false, {}},
      {"itAddLabel", -1, false, false, QKeySequence(Qt::CTRL | Qt::Key_Insert)},
      {"itDeleteLabel", -1, false, false, QKeySequence(Qt::CTRL | Qt::Key_Delete)},
      {"itDeleteAllLabels", -1, false, false, QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
      {"itVerticalLabels", 0, true, true, {}},
      {"itHorizontalLabels", 1, true, false, {}},
      {"itShowValue", 0, true, true, {}},
      {"itShowArgument", 1, true, true, {}},
      {"itLevelLines", 2, true, false, {}},
      {"itSaveExcel", 1, false, false, {}},
      {"itPrintPreview", 1, false, false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QAction* a = form->Item(k.name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->property("Tag").isValid() ? a->property("Tag").toInt() : -1, k.tag);
    EXPECT_EQ(a->isCheckable(), k.checkable);
    EXPECT_EQ(a->isChecked(), k.checked);
    EXPECT_EQ(a->shortcut(), k.shortcut);
  }
  // The two radio groups are exclusive.
  form->Item("itFixedCursor")->trigger();
  EXPECT_FALSE(form->Item("itFreeCursor")->isChecked());
  // The fifteen copies exist under the graph-zone items.
  for (const char* name : {"itFixedCursor", "itFreeCursor", "itAddLabel", "itDeleteLabel", "itDeleteAllLabels",
                           "itShowExtremums", "itVerticalLabels", "itHorizontalLabels", "itShowValue", "itShowArgument",
                           "itLevelLines", "itApproximationLine", "itPrognosisLine", "itViewProp", "itEditRanges"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(form->Item((std::string(name) + "__").c_str()), nullptr);
  }
  EXPECT_EQ(form->GraphBox()->zoneMenu, form->pmGraphZone);
  EXPECT_EQ(form->GraphBox()->argumentMenu, form->pmScaleX);
  // No graphs: every command off except the view properties, the ranges and the cursor, labels and view buttons.
  EXPECT_FALSE(form->aScaleAuto->isEnabled());
  EXPECT_FALSE(form->btSave->isEnabled());
  EXPECT_TRUE(form->aViewProp->isEnabled());
  EXPECT_TRUE(form->btCursor->isEnabled());
}

// init replaces the captions and hints in its language, appends "..." to page setup and preview, refreshes the
// copies and the time unit words.
TEST_F(CurveViewControl, FormTextsInTheLanguageOfInit) {
  activate();
  TCurveViewX* form = impl_->Form();
  EXPECT_EQ(form->Item("itCompressX")->text(), QStringLiteral("Уменьшить"));
  SetErrorInfo(0, nullptr);
  ASSERT_EQ(control_->init(nullptr, 1033, nullptr, nullptr), S_OK);
  EXPECT_EQ(errorText(), u"<none>");  // every text found
  EXPECT_EQ(form->Item("itCompressX")->text(), QStringLiteral("Compress"));
  EXPECT_EQ(form->Item("itPageSetup")->text(), QStringLiteral("Page setup..."));
  EXPECT_EQ(form->Item("itPrintPreview")->text(), QStringLiteral("Print preview..."));
  EXPECT_EQ(form->Item("itAddLabel__")->text(), QStringLiteral("Add label"));
  EXPECT_EQ(form->Item("itCursor")->toolTip(), QStringLiteral("Cursor type"));
  EXPECT_EQ(form->aScaleX->text(), QStringLiteral("X axis"));
  EXPECT_EQ(form->btSave->text(), QStringLiteral("Save"));
  EXPECT_EQ(TimeUnitText(0), QStringLiteral("yr"));
  EXPECT_EQ(TimeUnitText(6), QStringLiteral("s, ms"));
  ASSERT_EQ(control_->init(nullptr, 1049, nullptr, nullptr), S_OK);
  EXPECT_EQ(form->Item("itCompressX")->text(), QStringLiteral("Уменьшить"));
  EXPECT_EQ(TimeUnitText(0), QStringLiteral("год"));
}

// The states of the menus when they open follow the picture; a scale item acts only on a drawn picture with an
// active graph, leaves its tag in the action and its image on the button, which then repeats the step.
TEST_F(CurveViewControl, PopupStatesAndScaleItems) {
  activate();
  TCurveViewX* form = impl_->Form();
  form->btLabels->setDown(true);
  Q_EMIT form->pmLabels->aboutToShow();
  EXPECT_FALSE(form->btLabels->isDown());
  EXPECT_FALSE(form->Item("itDeleteLabel")->isEnabled());
  EXPECT_FALSE(form->Item("itDeleteAllLabels")->isEnabled());
  EXPECT_FALSE(form->Item("itAddLabel")->isEnabled());
  int steps = 0;
  QObject::connect(form->aScaleX, &QAction::triggered, [&] { ++steps; });
  form->Item("itCompressX")->trigger();  // nothing drawn: no step
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(form->aScaleX->property("Tag").toInt(), 0);

  auto fam = twoTrends();
  withFamily(fam.get());
  ASSERT_EQ(control_->init(nullptr, 1049, nullptr, nullptr), S_OK);
  host_->show();
  form->GraphBox()->resize(640, 400);
  form->GraphBox()->Render();
  ASSERT_EQ(impl_->Picture()->State(), 4);
  impl_->Picture()->SetActiveGraphField(impl_->Picture()->Graph(0));
  Q_EMIT form->pmLabels->aboutToShow();
  EXPECT_TRUE(form->Item("itAddLabel")->isEnabled());
  EXPECT_FALSE(form->Item("itDeleteLabel")->isEnabled());  // no labels yet
  Q_EMIT form->pmGraphZone->aboutToShow();
  EXPECT_TRUE(form->Item("itAddLabel__")->isEnabled());
  EXPECT_TRUE(form->Item("itFreeCursor__")->isChecked());

  form->Item("itCompressX")->trigger();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(form->aScaleX->property("Tag").toInt(), 2);
  EXPECT_EQ(form->btScaleX->property("ImageIndex").toInt(), 10);
  form->btScaleX->click();  // the button repeats the compress step
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(form->aScaleX->property("Tag").toInt(), 2);
}

// A library that lacks one caption: the others are applied, that item keeps its built-in text, and init's error
// information carries message 1084 while init still answers S_OK.
TEST(CurveViewTextsMissing, OneCaptionMissing) {
  HMODULE real = LoadLibraryW(u"CurveViewRes.dll");
  ASSERT_NE(real, nullptr);
  qx::ResourceData d;
  for (UINT id = 1; id < 1300; ++id) {
    if (id == 100 || id == 1198) continue;  // itCompressX, itPageSetup
    for (LANGID lang : {LANGID(1049), LANGID(1033)}) {
      char16_t buf[256];
      if (LoadResStringW(real, id, lang, buf, 254) == 0 && buf[0]) d.strings[{lang, static_cast<uint16_t>(id)}] = buf;
    }
  }
  FreeLibrary(real);
  const auto bytes = qx::encodeResourceFile(d);
  const auto path = std::filesystem::temp_directory_path() / ("cvmissing_" + std::to_string(::getpid()) + ".qxres");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  HMODULE lib = LoadLibraryExW(qx::toUtf16(path.string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  std::filesystem::remove(path);
  ASSERT_NE(lib, nullptr);
  SetResLibrary(lib);  // the form takes it over and the last form frees it
  {
    QWidget host;
    qx::ComPtr<ICurveViewX> control;
    ASSERT_EQ(TCurveViewXImpl::create(nullptr, IID_ICurveViewX, control.put_void()), S_OK);
    auto* impl = static_cast<TCurveViewXImpl*>(control.get());
    auto site = qx::makeObject<HostSite>(&host);
    ASSERT_EQ(impl->SetClientSite(site.get()), S_OK);
    ASSERT_EQ(impl->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(control->init(nullptr, 1033, nullptr, nullptr), S_OK);
    GUID iid{};
    EXPECT_EQ(errorText(&iid), u"The form's texts are missing");
    EXPECT_EQ(iid, GUID_NULL);
    TCurveViewX* form = impl->Form();
    EXPECT_EQ(form->Item("itCompressX")->text(), QStringLiteral("Уменьшить"));
    EXPECT_EQ(form->Item("itExpandX")->text(), QStringLiteral("Expand"));
    EXPECT_EQ(form->Item("itPrintPreview")->text(), QStringLiteral("Print preview..."));
    EXPECT_EQ(TimeUnitText(0), QStringLiteral("yr"));
    EXPECT_EQ(control->init(nullptr, 1049, nullptr, nullptr), S_OK);
    // The built-in caption keeps its one "..." however often init runs.
    EXPECT_EQ(form->Item("itPageSetup")->text(), QStringLiteral("Параметры страницы..."));
    impl->Close(OLECLOSE_NOSAVE);
    impl->SetClientSite(nullptr);
  }
  EXPECT_EQ(ResLibrary(), nullptr);
  SetControlLangId(1049);
}

// The shown control with a family, as the user sees it.
TEST_F(CurveViewControl, Screenshot) {
  activate();
  ASSERT_EQ(control_->init(nullptr, 1049, nullptr, nullptr), S_OK);
  auto fam = twoTrends();
  withFamily(fam.get());
  EXPECT_EQ(control_->refreshView(), S_OK);
  host_->show();
  impl_->Form()->resize(800, 600);
  QCoreApplication::processEvents();
  const QImage shot = impl_->Form()->grab().toImage();
  EXPECT_EQ(shot.size(), QSize(800, 600));
  EXPECT_TRUE(impl_->Form()->GraphBox()->isVisible());
  EXPECT_GT(impl_->Form()->GraphBox()->width(), 0);
  qx::test::saveScreenshot(shot, QStringLiteral("CurveView_control"));
}

// Every form holds the resource library; closing one control leaves the other its texts.
TEST_F(CurveViewControl, TwoControlsShareTheTexts) {
  activate();
  qx::ComPtr<ICurveViewX> second;
  ASSERT_EQ(TCurveViewXImpl::create(nullptr, IID_ICurveViewX, second.put_void()), S_OK);
  auto* impl2 = static_cast<TCurveViewXImpl*>(second.get());
  QWidget host2;
  auto site2 = qx::makeObject<HostSite>(&host2);
  ASSERT_EQ(impl2->SetClientSite(site2.get()), S_OK);
  ASSERT_EQ(impl2->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  const QString text = res(1026);
  ASSERT_FALSE(text.isEmpty());
  impl2->Close(OLECLOSE_NOSAVE);
  impl2->SetClientSite(nullptr);
  second = nullptr;
  EXPECT_NE(ResLibrary(), nullptr);
  EXPECT_EQ(res(1026), text);
  EXPECT_EQ(control_->init(nullptr, 1049, nullptr, nullptr), S_OK);
  impl_->Close(OLECLOSE_NOSAVE);
  EXPECT_EQ(ResLibrary(), nullptr);  // the last form freed it
}

}  // namespace
}  // namespace curveview::test
