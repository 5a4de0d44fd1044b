// The tool bar module on a real main window (offscreen), hosted by the shell's host object:
// panels, buttons with pictures, drop-down menus, the dock setting and the mended ownership.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bars_fixture.h"
#include "hostmain.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/shell.h"
#include "qx/paths.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "toolbarmodule.h"

namespace {

using qx::shell::bars_test::SolidPng;
using qx::shell::bars_test::TakeText;
using qx::shell::bars_test::WriteResourceLibrary;

// A resource library with the pictures of the tests, in the installation's resource folder.
const char* const kGlyphLib = "QxToolBarGlyphs.dll";
void writeGlyphLibrary() {
  static const bool written = [] {
    qx::ResourceData data;
    data.images["SAVE_GLYPH"] = SolidPng(QColor(0, 160, 0), 32, 22);
    data.images["SAVE_GLYPH_DIS"] = SolidPng(QColor(128, 128, 128), 32, 22);
    data.images["SAVE_GLYPH_MOUSE"] = SolidPng(QColor(0, 0, 200), 32, 22);
    data.images["OPEN_GLYPH"] = SolidPng(QColor(200, 0, 0), 32, 22);
    WriteResourceLibrary("QxToolBarGlyphs.qxres", data);
    return true;
  }();
  (void)written;
}

// Records the events its items raise.
class ClickRecorder final : public qx::ComObject<ClickRecorder, IUserEventHandler> {
 public:
  explicit ClickRecorder(std::vector<std::string>* log, qx::fakes::FakeActionModule* action = nullptr)
      : log_(log), action_(action) {}
  HRESULT OnEvent(IUnknown* pSender, LONG type, LONG data) override {
    std::string what = "event " + std::to_string(type) + " " + std::to_string(data);
    qx::ComPtr<IUserMenuItem> item;
    qx::ComPtr<IUserButton> button;
    if (pSender && pSender->QueryInterface(IID_IUserMenuItem, item.put_void()) == S_OK) what += " menu";
    if (pSender && pSender->QueryInterface(IID_IUserButton, button.put_void()) == S_OK) what += " button";
    if (action_) for (const auto& l : action_->log()) what += " after[" + l + "]";
    log_->push_back(what);
    return S_OK;
  }

 private:
  std::vector<std::string>* log_;
  qx::fakes::FakeActionModule* action_;
};

class ToolBarModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::vector<std::string> args = {"-s", std::filesystem::canonical(qx::test::componentPath("qxutilcls")).string()};
    ASSERT_EQ(qx::test::runRegsvr(args), 0);
    writeGlyphLibrary();
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::fw::SetInternalErrorHook([this](const std::string& trace, bool fatal) {
      traces_.push_back((fatal ? "fatal " : "shown ") + trace);
    });
    form_.resize(800, 600);
    form_.setCentralWidget(new QWidget);
    form_.show();
  }
  void TearDown() override {
    if (module_) module_->NondelegatingRelease();
    qx::fw::SetInternalErrorHook({});
    CoUninitialize();
  }
  // The module hosted by the shell's host object over a configuration with that DATA body.
  UserToolBar* host(const std::string& data = "") {
    const auto cfg = qx::test::makeTempDir("tb") / "Properties.cfg";
    cfg_ = cfg;
    std::ofstream(cfg, std::ios::binary) << "\"MODULES\"={\r\n   \"TOOLBAR\"={\r\n      \"CLASS\"=\"x\"\r\n      \"DATA\"={\r\n"
                                         << data << "      }\r\n   }\r\n}\r\n";
    module_ = new UserToolBar(nullptr);
    auto* hostObject = new UserHostMain("TOOLBAR", "x", cfg.string(), {});
    EXPECT_EQ(module_->AfterCreate(&form_, hostObject), S_OK);
    return module_;
  }
  IUserToolBar* bar() { return static_cast<IUserToolBar*>(module_); }
  IUserPanels* panels() { return static_cast<IUserPanels*>(module_); }
  qx::ComPtr<IUserButton> insert(LONG order, const char16_t* name, HRESULT expected = S_OK) {
    qx::ComPtr<IUserButton> b;
    EXPECT_EQ(bar()->Insert(order, name, CLSID_UserButton, IID_IUserButton, b.put_void()), expected);
    return b;
  }
  static QToolButton* control(IUserButton* b) { return static_cast<UserButton*>(b)->Control(); }
  // The name of the panel's container: "float" for a floating panel, "none" without either.
  static QString containerName(QToolBar* tb) {
    if (tb->isWindow()) return tb->parentWidget() ? QStringLiteral("float") : QStringLiteral("none");
    return tb->parentWidget() ? tb->parentWidget()->objectName() : QStringLiteral("none");
  }
  // The main window lays out its tool-bar areas.
  static void settle() { QCoreApplication::processEvents(); }

  QMainWindow form_;
  UserToolBar* module_ = nullptr;
  std::filesystem::path cfg_;
  std::vector<std::string> traces_;
};

TEST_F(ToolBarModuleTest, PanelsGoIntoTheContainersOfTheirAlignment) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Top", u"alTop"), S_OK);
  EXPECT_EQ(panels()->CreatePanel(u"Top", u"alLeft"), S_FALSE);
  ASSERT_EQ(panels()->CreatePanel(u"Left", u"alLeft"), S_OK);
  ASSERT_EQ(panels()->CreatePanel(u"Right", u"alRight"), S_OK);
  ASSERT_EQ(panels()->CreatePanel(u"Bottom", u"alBottom"), S_OK);
  ASSERT_EQ(panels()->CreatePanel(u"Float", u"alNone"), S_OK);
  ASSERT_EQ(panels()->CreatePanel(u"Odd", u"alSideways"), S_OK);
  EXPECT_EQ(panels()->CreatePanel(u"", u"alTop"), E_INVALIDARG);

  const PanelList& list = module_->Panels();
  struct Case {
    const char* name;
    const char* container;
    int vertical;
  };
  for (const Case& c : {Case{"Top", "TopControl", 0}, Case{"Left", "LeftControl", 1}, Case{"Right", "RightControl", 1},
                        Case{"Bottom", "BottomControl", 0}}) {
    QToolBar* tb = list.FindToolBar(c.name);
    ASSERT_NE(tb, nullptr) << c.name;
    EXPECT_EQ(containerName(tb), c.container) << c.name;
    EXPECT_EQ(list.GetVertical(c.name), c.vertical) << c.name;
    EXPECT_EQ(tb->orientation(), c.vertical ? Qt::Vertical : Qt::Horizontal) << c.name;
    EXPECT_EQ(tb->iconSize(), QSize(32, 22)) << c.name;
    EXPECT_TRUE(tb->isHidden()) << c.name;
  }
  // Empty panels: none wide in the top and bottom bars, none high in the side bars; a top panel
  // is 46 high (its row − 4).
  EXPECT_EQ(list.FindToolBar("Top")->size(), QSize(0, 46));
  EXPECT_EQ(list.FindToolBar("Bottom")->width(), 0);
  EXPECT_EQ(list.FindToolBar("Left")->height(), 0);
  QToolBar* floating = list.FindToolBar("Float");
  EXPECT_TRUE(floating->isWindow());
  EXPECT_EQ(floating->geometry(), QRect(400, 300, 200, 200));
  EXPECT_EQ(containerName(list.FindToolBar("Odd")), "none");

  WSTRING_tag t{};
  ASSERT_EQ(panels()->GetPanelAlign(u"Left", &t), S_OK);
  EXPECT_EQ(TakeText(t), u"alLeft");
  ASSERT_EQ(panels()->GetPanelAlign(u"Nope", &t), S_OK);
  EXPECT_EQ(t.nLength, 0u);
  EXPECT_EQ(panels()->SetPanelAlign(u"Left", u"alTop"), S_OK);
  EXPECT_EQ(containerName(list.FindToolBar("Left")), "LeftControl");  // the text only
  EXPECT_EQ(panels()->SetPanelAlign(u"Nope", u"alTop"), S_FALSE);

  // A null name hides and shows TopControl as a whole; its panels keep their own visibility.
  EXPECT_EQ(panels()->ShowPanel(u"Top"), S_OK);
  EXPECT_TRUE(list.FindToolBar("Top")->isVisible());
  EXPECT_EQ(panels()->HidePanel(nullptr), S_OK);
  EXPECT_FALSE(module_->Container(Qt::TopToolBarArea)->isVisible());
  EXPECT_FALSE(list.FindToolBar("Top")->isVisible());
  EXPECT_FALSE(list.FindToolBar("Top")->isHidden());
  EXPECT_EQ(panels()->ShowPanel(nullptr), S_OK);
  EXPECT_TRUE(list.FindToolBar("Top")->isVisible());
  EXPECT_EQ(panels()->ShowPanel(u"Nope"), S_FALSE);
  EXPECT_EQ(panels()->HidePanel(u"Nope"), S_FALSE);
  EXPECT_EQ(panels()->DeletePanel(u"Nope"), S_FALSE);
}

// The four containers are bars of their own in the main window's tool-bar areas around the
// client area: TopControl a 50-px row, the control bars shown only while they hold a panel.
TEST_F(ToolBarModuleTest, TheContainersStandAroundTheClientArea) {
  host("         \"CAN_DOCK\"=int: 1\r\n");
  struct Side {
    Qt::ToolBarArea area;
    const char* name;
  };
  for (const Side& c : {Side{Qt::TopToolBarArea, "TopControl"}, Side{Qt::LeftToolBarArea, "LeftControl"},
                        Side{Qt::RightToolBarArea, "RightControl"}, Side{Qt::BottomToolBarArea, "BottomControl"}}) {
    qx::shell::DockContainer* box = module_->Container(c.area);
    ASSERT_NE(box, nullptr) << c.name;
    EXPECT_EQ(box->objectName(), c.name);
    EXPECT_EQ(box->parentWidget(), &form_) << c.name;
    EXPECT_EQ(form_.toolBarArea(box), c.area) << c.name;
    EXPECT_FALSE(box->isMovable()) << c.name;
    EXPECT_FALSE(box->acceptDrops()) << c.name;  // panels are docked by the module only
    // AutoDrag is the dock setting for the control bars.
    EXPECT_EQ(box->AutoDrag(), c.area != Qt::TopToolBarArea) << c.name;
    EXPECT_EQ(box->isVisible(), c.area == Qt::TopToolBarArea) << c.name;
  }
  settle();
  EXPECT_EQ(module_->Container(Qt::TopToolBarArea)->geometry(), QRect(0, 0, 800, 50));
  EXPECT_EQ(form_.centralWidget()->geometry(), QRect(0, 50, 800, 550));

  // A shown panel brings its control bar along, as thick as the panel.
  ASSERT_EQ(panels()->CreatePanel(u"L", u"alLeft"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"L"), S_OK);
  ASSERT_EQ(panels()->HideCaptions(u"L"), S_OK);
  for (const char16_t* name : {u"a", u"b"}) {
    auto b = insert(0, name);
    b->SetFlags(3);
    ASSERT_EQ(b->CreateControl(), S_OK);
  }
  qx::shell::DockContainer* left = module_->Container(Qt::LeftToolBarArea);
  EXPECT_FALSE(left->isVisible());
  ASSERT_EQ(panels()->ShowPanel(u"L"), S_OK);
  EXPECT_TRUE(left->isVisible());
  settle();
  EXPECT_EQ(left->geometry(), QRect(0, 50, 34, 550));
  EXPECT_EQ(form_.centralWidget()->geometry(), QRect(34, 50, 766, 550));
  ASSERT_EQ(panels()->HidePanel(u"L"), S_OK);
  EXPECT_FALSE(left->isVisible());

  // SetState enables or disables the container of the current panel, and all of it; a floating
  // panel has none.
  ASSERT_EQ(panels()->ShowPanel(u"L"), S_OK);
  EXPECT_EQ(bar()->SetState(1, 0), S_OK);
  EXPECT_FALSE(left->isEnabled());
  EXPECT_FALSE(module_->Panels().FindToolBar("L")->isEnabled());
  EXPECT_EQ(bar()->SetState(1, 1), S_OK);
  EXPECT_TRUE(module_->Panels().FindToolBar("L")->isEnabled());
  ASSERT_EQ(panels()->CreatePanel(u"F", u"alClient"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"F"), S_OK);
  EXPECT_EQ(bar()->SetState(1, 0), S_FALSE);

  // The module's containers go with it.
  QPointer<QToolBar> top = module_->Container(Qt::TopToolBarArea);
  module_->NondelegatingRelease();
  module_ = nullptr;
  EXPECT_TRUE(top.isNull());
  EXPECT_TRUE(form_.findChildren<QToolBar*>().isEmpty());
}

// Panels of TopControl stand in one row, packed from the left in the order of their left edges
// (ShowPanel puts a panel 10 px after the nearest visible earlier one); a control bar keeps them
// where they were put.
TEST_F(ToolBarModuleTest, ShowPanelPlacesThePanelsInTheirContainers) {
  host();
  // Top: A with two buttons, B with three, C with one (34 x 24 each, 1 px apart; a top panel
  // has its 2-px edge on the right).
  const struct {
    const char16_t* name;
    const char16_t* align;
    int buttons;
  } defs[] = {{u"A", u"alTop", 2}, {u"B", u"alTop", 3}, {u"C", u"alTop", 1},
              {u"D", u"alBottom", 2}, {u"E", u"alBottom", 2}, {u"G", u"alBottom", 2}};
  std::vector<qx::ComPtr<IUserButton>> keep;
  for (const auto& d : defs) {
    ASSERT_EQ(panels()->CreatePanel(d.name, d.align), S_OK);
    ASSERT_EQ(panels()->HideCaptions(d.name), S_OK);
    ASSERT_EQ(bar()->SetCurrentPanel(d.name), S_OK);
    for (int i = 0; i < d.buttons; ++i) {
      keep.push_back(insert(i, (std::u16string(d.name) + char16_t(u'0' + i)).c_str()));
      keep.back()->SetFlags(3);
      ASSERT_EQ(keep.back()->CreateControl(), S_OK);
    }
  }
  const PanelList& list = module_->Panels();
  auto geometry = [&](const char* name) { return list.FindToolBar(name)->geometry(); };
  ASSERT_EQ(panels()->ShowPanel(u"B"), S_OK);
  ASSERT_EQ(panels()->ShowPanel(u"C"), S_OK);  // 10 px after B: packed right after it
  EXPECT_EQ(geometry("B"), QRect(1, 2, 106, 46));
  EXPECT_EQ(geometry("C"), QRect(107, 2, 36, 46));
  ASSERT_EQ(panels()->ShowPanel(u"A"), S_OK);  // the first panel goes to the left edge
  EXPECT_EQ(geometry("A"), QRect(1, 2, 71, 46));
  EXPECT_EQ(geometry("B"), QRect(72, 2, 106, 46));
  EXPECT_EQ(geometry("C"), QRect(178, 2, 36, 46));
  EXPECT_EQ(module_->Container(Qt::TopToolBarArea)->sizeHint(), QSize(215, 50));
  // The buttons inside a panel, 1 px apart.
  QStringList places;
  for (QWidget* b : list.FindToolBar("B")->Buttons())
    places << QStringLiteral("%1 %2,%3").arg(b->objectName()).arg(b->x()).arg(b->y());
  EXPECT_EQ(places, QStringList({"B0 0,0", "B1 35,0", "B2 70,0"}));
  ASSERT_EQ(panels()->HidePanel(u"B"), S_OK);
  EXPECT_EQ(geometry("C"), QRect(72, 2, 36, 46));

  // The bottom bar, with no earlier panel shown: D stays at the start of the bar.
  ASSERT_EQ(panels()->HidePanel(u"C"), S_OK);
  ASSERT_EQ(panels()->HidePanel(u"A"), S_OK);
  ASSERT_EQ(panels()->ShowPanel(u"D"), S_OK);
  EXPECT_EQ(geometry("D"), QRect(0, 0, 69, 24));
  ASSERT_EQ(panels()->ShowPanel(u"G"), S_OK);  // E hidden: 10 px after D, and kept there
  EXPECT_EQ(geometry("G"), QRect(79, 0, 69, 24));
  ASSERT_EQ(panels()->ShowPanel(u"E"), S_OK);  // at 79 too: G moves along past it
  EXPECT_EQ(geometry("E"), QRect(79, 0, 69, 24));
  EXPECT_EQ(geometry("G"), QRect(148, 0, 69, 24));
  qx::shell::DockContainer* bottom = module_->Container(Qt::BottomToolBarArea);
  EXPECT_EQ(bottom->sizeHint(), QSize(217, 24));
  settle();
  EXPECT_EQ(bottom->geometry(), QRect(0, 576, 800, 24));
}

TEST_F(ToolBarModuleTest, CaptionAndBorderSettingsReadBack) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Main", u"alTop"), S_OK);
  EXPECT_EQ(panels()->IsShowCaptions(u"Main"), S_FALSE);
  EXPECT_EQ(panels()->ShowCaptions(u"Main"), S_OK);
  EXPECT_EQ(panels()->IsShowCaptions(u"Main"), S_OK);
  EXPECT_EQ(panels()->SetCaptionsRight(u"Main"), S_OK);
  EXPECT_EQ(panels()->IsCaptionsRight(u"Main"), S_OK);
  EXPECT_EQ(module_->Panels().FindToolBar("Main")->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  EXPECT_EQ(panels()->SetCaptionsBelow(u"Main"), S_OK);
  EXPECT_EQ(panels()->IsCaptionsRight(u"Main"), S_FALSE);
  EXPECT_EQ(panels()->HideCaptions(u"Main"), S_OK);
  EXPECT_EQ(panels()->IsShowCaptions(u"Main"), S_FALSE);
  EXPECT_EQ(module_->Panels().FindToolBar("Main")->toolButtonStyle(), Qt::ToolButtonIconOnly);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Main"), S_OK);
  auto b = insert(0, u"save");
  ASSERT_EQ(b->CreateControl(), S_OK);
  EXPECT_EQ(control(b.get())->size(), QSize(34, 24));

  LONG width = -1;
  EXPECT_EQ(panels()->SetBorderWidth(u"Main", 3), S_OK);
  EXPECT_EQ(panels()->GetBorderWidth(u"Main", &width), S_OK);
  EXPECT_EQ(width, 3);
  // Unknown panels: a failure, never a fault.
  EXPECT_TRUE(FAILED(panels()->GetBorderWidth(u"Nope", &width)));
  EXPECT_TRUE(FAILED(panels()->ShowCaptions(u"Nope")));
  EXPECT_TRUE(FAILED(panels()->IsCaptionsRight(u"Nope")));
}

TEST_F(ToolBarModuleTest, InsertTwiceThenDeleteAndTheCurrentPanelMovesAsAWhole) {
  host();
  EXPECT_TRUE(FAILED(bar()->Insert(0, u"x", CLSID_UserButton, IID_IUserButton, qx::ComPtr<IUserButton>().put_void())));
  ASSERT_EQ(panels()->CreatePanel(u"A", u"alTop"), S_OK);
  ASSERT_EQ(panels()->CreatePanel(u"B", u"alLeft"), S_OK);
  // Creating B did not make B's tool bar current behind the list's back: nothing to insert into.
  EXPECT_TRUE(FAILED(bar()->Insert(0, u"x", CLSID_UserButton, IID_IUserButton, qx::ComPtr<IUserButton>().put_void())));
  ASSERT_EQ(bar()->SetCurrentPanel(u"A"), S_OK);
  auto save = insert(10, u"save");
  auto again = insert(10, u"save", S_FALSE);
  EXPECT_EQ(save.get(), again.get());
  ASSERT_EQ(save->CreateControl(), S_OK);
  EXPECT_EQ(save->CreateControl(), S_FALSE);
  QToolBar* a = module_->Panels().FindToolBar("A");
  EXPECT_EQ(control(save.get())->parentWidget(), a);
  EXPECT_TRUE(FAILED(bar()->Insert(0, u"", CLSID_UserButton, IID_IUserButton, qx::ComPtr<IUserButton>().put_void())));

  LONG count = 0;
  EXPECT_EQ(bar()->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(bar()->Delete(u"save"), S_OK);
  EXPECT_NE(control(save.get()), nullptr);  // one use remains
  EXPECT_EQ(bar()->Delete(u"save"), S_OK);
  EXPECT_EQ(control(save.get()), nullptr);  // the last use took the control off the tool bar
  EXPECT_EQ(a->actions().size(), 0);
  EXPECT_EQ(a->size(), QSize(0, 0));
  EXPECT_EQ(bar()->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0);

  ASSERT_EQ(bar()->SetCurrentPanel(u"B"), S_OK);
  EXPECT_TRUE(module_->Vertical());
  auto open = insert(0, u"open");
  ASSERT_EQ(open->CreateControl(), S_OK);
  EXPECT_EQ(control(open.get())->parentWidget(), module_->Panels().FindToolBar("B"));
  WSTRING_tag t{};
  EXPECT_EQ(bar()->GetCurrentPanel(&t), S_OK);
  EXPECT_EQ(TakeText(t), u"B");
  qx::ComPtr<IUserButton> found;
  EXPECT_EQ(bar()->GetByName(u"open", IID_IUserButton, found.put_void()), S_OK);
  EXPECT_EQ(found.get(), open.get());
  EXPECT_EQ(bar()->GetByName(u"save", IID_IUserButton, found.put_void()), S_FALSE);

  // Deleting the current panel: its buttons let go of their controls, the module of the panel.
  EXPECT_EQ(panels()->DeletePanel(u"B"), S_OK);
  EXPECT_EQ(control(open.get()), nullptr);
  EXPECT_EQ(bar()->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(FAILED(bar()->Insert(0, u"x", CLSID_UserButton, IID_IUserButton, qx::ComPtr<IUserButton>().put_void())));
  EXPECT_EQ(open->DoEvent(1), S_FALSE);
  qx::ComPtr<IUnknown> owner;
  EXPECT_EQ(open->GetToolBar(owner.put()), S_FALSE);
  EXPECT_EQ(bar()->SetState(1, 0), S_FALSE);
}

TEST_F(ToolBarModuleTest, ButtonFlagsGiveTheWidgetState) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Main", u"alTop"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Main"), S_OK);
  struct Case {
    const char16_t* name;
    const char16_t* caption;
    LONG flags;
    bool enabled, visible, checkable, checked, separator;
    QToolButton::ToolButtonPopupMode popup;
    const char* text;
  };
  const Case cases[] = {
      {u"plain", u"Save", 1 | 2, true, true, false, false, false, QToolButton::DelayedPopup, "Save"},
      {u"noCaption", u"", 1 | 2, true, true, false, false, false, QToolButton::DelayedPopup, "noCaption"},
      {u"disabled", u"D", 1, false, true, false, false, false, QToolButton::DelayedPopup, "D"},
      {u"hidden", u"H", 2, true, false, false, false, false, QToolButton::DelayedPopup, "H"},
      {u"drop", u"Drop", 1 | 2 | 4 | 64, true, true, false, false, false, QToolButton::MenuButtonPopup, "Drop"},
      {u"check", u"Chk", 1 | 2 | 64 | 16, true, true, true, true, false, QToolButton::DelayedPopup, "Chk"},
      {u"sep", u"-", 1 | 2, true, true, false, false, true, QToolButton::DelayedPopup, ""},
  };
  LONG order = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::toUtf8(c.name));
    auto b = insert(order++, c.name);
    b->SetCaption(c.caption);
    b->SetFlags(c.flags);
    b->SetHint(u"Keeps <B>");
    ASSERT_EQ(b->CreateControl(), S_OK);
    QToolButton* w = control(b.get());
    EXPECT_EQ(w->objectName(), QString::fromUtf16(c.name));
    // The hint as written in the tool tip, given before the control and after it, as Qt shows a
    // tool tip (markup is read as rich text).
    auto tip = [w] {
      QTextDocument doc;
      doc.setHtml(w->toolTip());
      return Qt::mightBeRichText(w->toolTip()) ? doc.toPlainText() : w->toolTip();
    };
    EXPECT_EQ(tip(), "Keeps <B>");
    b->SetHint(u"<i>x</i>");
    EXPECT_EQ(tip(), "<i>x</i>");
    if (c.visible) {  // Qt greys out what it hides
      EXPECT_EQ(w->isEnabled(), c.enabled);
    }
    QToolBar* owner = module_->Panels().FindToolBar("Main");
    QAction* holder = nullptr;
    for (QAction* a : owner->actions())
      if (owner->widgetForAction(a) == w) holder = a;
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->isVisible(), c.visible);
    EXPECT_EQ(w->isCheckable(), c.checkable);
    EXPECT_EQ(w->isChecked(), c.checked);
    EXPECT_EQ(w->popupMode(), c.popup);
    EXPECT_EQ(w->text(), c.text);
    if (c.separator) {
      EXPECT_EQ(w->width(), 4);
      // The separator look holds only until the flags are set again, and never comes back.
      b->SetFlags(3);
      EXPECT_EQ(w->text(), "-");
      EXPECT_EQ(w->maximumWidth(), QWIDGETSIZE_MAX);
    }
  }
  EXPECT_EQ(panels()->ShowPanel(u"Main"), S_OK);
  // Order of the tool bar's buttons follows the positions.
  QToolBar* tb = module_->Panels().FindToolBar("Main");
  EXPECT_EQ(tb->widgetForAction(tb->actions().front())->objectName(), "plain");
  EXPECT_EQ(bar()->SetState(1, 0), S_OK);
  EXPECT_FALSE(tb->isEnabled());
  EXPECT_EQ(bar()->SetState(2, 0), S_FALSE);
}

TEST_F(ToolBarModuleTest, ClicksReachTheHandlerAndDoEventAnswers) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Main", u"alTop"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Main"), S_OK);
  std::vector<std::string> log;
  auto recorder = qx::makeObject<ClickRecorder>(&log);
  auto b = insert(0, u"save");
  b->SetFlags(3);
  EXPECT_EQ(b->DoEvent(1), S_FALSE);  // no control yet
  ASSERT_EQ(b->CreateControl(), S_OK);
  EXPECT_EQ(b->DoEvent(1), S_OK);  // no handler: nothing happens
  EXPECT_TRUE(log.empty());
  b->SetEventHandler(recorder.get());
  EXPECT_EQ(b->DoEvent(1), S_OK);
  EXPECT_EQ(log, std::vector<std::string>{"event 1 0 button"});
  EXPECT_EQ(b->DoEvent(3), E_NOTIMPL);
  EXPECT_EQ(b->DoEvent(2), S_FALSE);  // no menu to drop
  qx::ComPtr<IUnknown> owner;
  EXPECT_EQ(b->GetToolBar(owner.put()), S_OK);
  EXPECT_NE(owner.get(), nullptr);
}

struct GlyphCase {
  const char16_t* text;
  const char16_t* buttonGlyph;
  const char16_t* menuGlyph;
};

TEST_F(ToolBarModuleTest, GlyphTextsSplitFromTheLeft) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Main", u"alTop"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Main"), S_OK);
  auto b = insert(0, u"b");
  ASSERT_EQ(b->CreateControl(), S_OK);
  qx::ComPtr<IUserMenuItem> root;
  ASSERT_EQ(b->CreatePopupMenu(root.put()), S_OK);
  qx::ComPtr<IUserItemsParent> rootList;
  ASSERT_EQ(root->QueryInterface(IID_IUserItemsParent, rootList.put_void()), S_OK);
  qx::ComPtr<IUserMenuItem> item;
  ASSERT_EQ(rootList->Insert(0, u"m", CLSID_UserMenuItem, IID_IUserMenuItem, item.put_void()), S_OK);
  const GlyphCase cases[] = {
      {u"Lib,N,D,H", u"Lib,N,D,H", u"Lib,N"},
      {u"Lib,N", u"Lib,N,,", u"Lib,N"},
      {u"Lib,N,D", u"Lib,N,D,", u"Lib,N"},
      {u"NoComma", u",,,NoComma", u","},
      {u"Lib,N,D,H,X", u"Lib,N,D,H,X", u"Lib,N"},
      {u"", u",,,", u","},
  };
  for (const GlyphCase& c : cases) {
    SCOPED_TRACE(qx::toUtf8(c.text));
    WSTRING_tag t{};
    b->SetGlyph(c.text);
    ASSERT_EQ(b->GetGlyph(&t), S_OK);
    EXPECT_EQ(TakeText(t), c.buttonGlyph);
    item->SetGlyph(c.text);
    ASSERT_EQ(item->GetGlyph(&t), S_OK);
    EXPECT_EQ(TakeText(t), c.menuGlyph);
  }
  // A glyph without a comma names no library: no picture at all.
  b->SetGlyph(u"SAVE_GLYPH");
  EXPECT_TRUE(control(b.get())->icon().isNull());
}

TEST_F(ToolBarModuleTest, ButtonsShowTheirOwnPicturesOnly) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Main", u"alTop"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Main"), S_OK);
  const std::u16string lib = qx::toUtf16(kGlyphLib);
  auto on = insert(0, u"on");
  on->SetGlyph((lib + u",SAVE_GLYPH,SAVE_GLYPH_DIS,SAVE_GLYPH_MOUSE").c_str());
  on->SetFlags(3);
  auto off = insert(1, u"off");
  off->SetGlyph((lib + u",SAVE_GLYPH,SAVE_GLYPH_DIS").c_str());
  off->SetFlags(1);
  auto none = insert(2, u"none");
  none->SetFlags(3);
  auto missing = insert(3, u"missing");
  missing->SetGlyph((lib + u",NO_SUCH_PICTURE").c_str());
  missing->SetFlags(3);
  auto code = insert(4, u"code");
  code->SetGlyph(u"/usr/lib/libc.so.6,SAVE_GLYPH");
  code->SetFlags(3);
  for (auto* b : {on.get(), off.get(), none.get(), missing.get(), code.get()}) ASSERT_EQ(b->CreateControl(), S_OK);
  ASSERT_EQ(panels()->ShowPanel(u"Main"), S_OK);

  EXPECT_FALSE(control(on.get())->icon().isNull());
  EXPECT_TRUE(control(none.get())->icon().isNull());     // never the last picture of another button
  EXPECT_TRUE(control(missing.get())->icon().isNull());
  EXPECT_TRUE(control(code.get())->icon().isNull());     // a path is no resource library
  EXPECT_EQ(std::count_if(traces_.begin(), traces_.end(),
                          [](const std::string& s) { return s.find("loading a picture in button") != std::string::npos; }),
            2);
  const QImage hot = control(on.get())->icon().pixmap(QSize(32, 22), QIcon::Active).toImage();
  EXPECT_EQ(hot.pixelColor(5, 5), QColor(0, 0, 200));
  const QImage hotDefault = control(off.get())->icon().pixmap(QSize(32, 22), QIcon::Active).toImage();
  EXPECT_EQ(hotDefault.pixelColor(5, 5), QColor(0, 160, 0));  // the hot picture defaults to the normal one

  // Rendered: the enabled button shows the normal picture, the disabled one the disabled picture.
  QToolBar* tb = module_->Panels().FindToolBar("Main");
  QImage shot(tb->size(), QImage::Format_ARGB32);
  shot.fill(Qt::white);
  tb->render(&shot);
  const QPoint onCentre = control(on.get())->geometry().center();
  const QPoint offCentre = control(off.get())->geometry().center();
  EXPECT_EQ(shot.pixelColor(onCentre), QColor(0, 160, 0));
  EXPECT_EQ(shot.pixelColor(offCentre), QColor(128, 128, 128));
}

TEST_F(ToolBarModuleTest, DuringASetUpButtonsOfTheSamePicturesShareOneIconAndEveryMissingOneIsReported) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Main", u"alTop"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Main"), S_OK);
  const std::u16string lib = qx::toUtf16(kGlyphLib);
  qx::ComPtr<IUserButton> a, b, other, lost1, lost2;
  {
    qx::shell::GlyphCacheScope setUp;
    a = insert(0, u"a");
    b = insert(1, u"b");
    other = insert(2, u"other");
    lost1 = insert(3, u"lost1");
    lost2 = insert(4, u"lost2");
    for (auto* x : {a.get(), b.get()}) x->SetGlyph((lib + u",SAVE_GLYPH,SAVE_GLYPH_DIS").c_str());
    other->SetGlyph((lib + u",SAVE_GLYPH").c_str());
    for (auto* x : {lost1.get(), lost2.get()}) x->SetGlyph((lib + u",NO_SUCH_PICTURE").c_str());
    for (auto* x : {a.get(), b.get(), other.get(), lost1.get(), lost2.get()}) {
      x->SetFlags(3);
      ASSERT_EQ(x->CreateControl(), S_OK);
    }
  }
  EXPECT_FALSE(control(a.get())->icon().isNull());
  EXPECT_EQ(control(a.get())->icon().cacheKey(), control(b.get())->icon().cacheKey());
  EXPECT_NE(control(a.get())->icon().cacheKey(), control(other.get())->icon().cacheKey()) << "no disabled picture";
  EXPECT_TRUE(control(lost2.get())->icon().isNull());
  EXPECT_EQ(std::count_if(traces_.begin(), traces_.end(),
                          [](const std::string& s) { return s.find("loading a picture in button") != std::string::npos; }),
            2);
}

TEST_F(ToolBarModuleTest, DropDownEntriesSelectTheirActionBeforeTheClick) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Main", u"alTop"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Main"), S_OK);
  auto b = insert(0, u"b");
  b->SetFlags(1 | 2 | 4);
  qx::ComPtr<IUserMenuItem> root;
  EXPECT_EQ(b->CreatePopupMenu(root.put()), E_FAIL);  // made after the control
  ASSERT_EQ(b->CreateControl(), S_OK);
  ASSERT_EQ(b->CreatePopupMenu(root.put()), S_OK);
  qx::ComPtr<IUserMenuItem> again;
  EXPECT_EQ(b->CreatePopupMenu(again.put()), S_FALSE);
  EXPECT_EQ(root.get(), again.get());
  WSTRING_tag t{};
  root->GetName(&t);
  EXPECT_EQ(TakeText(t), u"MainDropItem");
  qx::ComPtr<IUserMenuItem> none;
  EXPECT_TRUE(FAILED(root->GetParentItem(none.put())));
  EXPECT_EQ(root->CreateControl(), S_FALSE);

  qx::ComPtr<IUserItemsParent> rootList;
  ASSERT_EQ(root->QueryInterface(IID_IUserItemsParent, rootList.put_void()), S_OK);
  auto action = qx::fakes::FakeActionModule::create();
  std::vector<std::string> log;
  auto recorder = qx::makeObject<ClickRecorder>(&log, action.get());
  qx::ComPtr<IUserMenuItem> first, second, late;
  ASSERT_EQ(rootList->Insert(10, u"first", CLSID_UserMenuItem, IID_IUserMenuItem, first.put_void()), S_OK);
  ASSERT_EQ(rootList->Insert(5, u"second", CLSID_UserMenuItem, IID_IUserMenuItem, second.put_void()), S_OK);
  ASSERT_EQ(rootList->Insert(900, u"late", CLSID_UserMenuItem, IID_IUserMenuItem, late.put_void()), S_OK);
  for (auto* item : {first.get(), second.get(), late.get()}) {
    item->SetFlags(3);
    ASSERT_EQ(item->CreateControl(), S_OK);
  }
  QMenu* menu = control(b.get())->menu();
  ASSERT_NE(menu, nullptr);
  QStringList names;
  for (QAction* a : menu->actions()) names << a->objectName();
  EXPECT_EQ(names, QStringList({"second", "first", "late"}));

  qx::ComPtr<IActionConfig> config;
  ASSERT_EQ(first->QueryInterface(IID_IActionConfig, config.put_void()), S_OK);
  config->SetUserAction(action.get());
  config->SetActionName(u"SAVE");
  EXPECT_EQ(first->DoEvent(1), S_OK);  // no handler: not even the action module hears of it
  EXPECT_TRUE(action->log().empty());
  first->SetEventHandler(recorder.get());
  EXPECT_EQ(first->DoEvent(1), S_OK);
  EXPECT_EQ(log, std::vector<std::string>{"event 1 0 menu after[glyph SAVE first]"});
  EXPECT_EQ(first->DoEvent(2), E_NOTIMPL);

  // A second level: the child's control waits for its parent's.
  qx::ComPtr<IUserItemsParent> firstList;
  ASSERT_EQ(second->QueryInterface(IID_IUserItemsParent, firstList.put_void()), S_OK);
  qx::ComPtr<IUserMenuItem> sub;
  ASSERT_EQ(firstList->Insert(0, u"sub", CLSID_UserMenuItem, IID_IUserMenuItem, sub.put_void()), S_OK);
  qx::ComPtr<IUserMenuItem> parent;
  ASSERT_EQ(sub->GetParentItem(parent.put()), S_OK);
  EXPECT_EQ(parent.get(), second.get());
  sub->SetFlags(3);
  EXPECT_EQ(sub->CreateControl(), S_OK);
  qx::ComPtr<IUserMenuItem> orphan;
  qx::ComPtr<IUserItemsParent> subList;
  ASSERT_EQ(sub->QueryInterface(IID_IUserItemsParent, subList.put_void()), S_OK);
  qx::ComPtr<IUserMenuItem> deeper;
  ASSERT_EQ(subList->Insert(0, u"deeper", CLSID_UserMenuItem, IID_IUserMenuItem, deeper.put_void()), S_OK);
  qx::ComPtr<IUserItemsParent> deeperList;
  ASSERT_EQ(deeper->QueryInterface(IID_IUserItemsParent, deeperList.put_void()), S_OK);
  ASSERT_EQ(deeperList->Insert(0, u"orphan", CLSID_UserMenuItem, IID_IUserMenuItem, orphan.put_void()), S_OK);
  EXPECT_TRUE(FAILED(orphan->CreateControl()));  // its parent has no control yet

  // Removing an entry releases it and its children once; the button going releases the rest.
  EXPECT_EQ(rootList->Delete(u"second"), S_OK);
  EXPECT_EQ(parent.get(), second.get());
  parent.reset();
  second.reset();
  firstList.reset();
  EXPECT_EQ(sub->GetParentItem(parent.put()), E_FAIL);  // its parent is gone
  EXPECT_EQ(bar()->Delete(u"b"), S_OK);
  EXPECT_EQ(first->DoEvent(1), S_FALSE);  // its control went with the menu
}

// A drop-down entry captioned "-" is a separator line, as in the main menu.
TEST_F(ToolBarModuleTest, ADropDownEntryCaptionedWithADashIsASeparatorLine) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Main", u"alTop"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Main"), S_OK);
  auto b = insert(0, u"b");
  ASSERT_EQ(b->CreateControl(), S_OK);
  qx::ComPtr<IUserMenuItem> root;
  ASSERT_EQ(b->CreatePopupMenu(root.put()), S_OK);
  qx::ComPtr<IUserItemsParent> rootList;
  ASSERT_EQ(root->QueryInterface(IID_IUserItemsParent, rootList.put_void()), S_OK);
  qx::ComPtr<IUserMenuItem> line, later;
  ASSERT_EQ(rootList->Insert(0, u"SEPARATOR81", CLSID_UserMenuItem, IID_IUserMenuItem, line.put_void()), S_OK);
  ASSERT_EQ(rootList->Insert(1, u"later", CLSID_UserMenuItem, IID_IUserMenuItem, later.put_void()), S_OK);
  line->SetCaption(u"-");
  for (auto* item : {line.get(), later.get()}) {
    item->SetFlags(3);
    ASSERT_EQ(item->CreateControl(), S_OK);
  }
  const QList<QAction*> shown = control(b.get())->menu()->actions();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[0]->isSeparator());
  EXPECT_TRUE(shown[0]->text().isEmpty());
  EXPECT_FALSE(shown[1]->isSeparator());
  later->SetCaption(u"-");
  EXPECT_TRUE(shown[1]->isSeparator());
  later->SetCaption(u"Later");
  EXPECT_FALSE(shown[1]->isSeparator());
  EXPECT_EQ(shown[1]->text(), "Later");
}

// A button's drop-down copied anew while one of its copies is clicked (as the main menu's entries
// are): the click reaches the source of the copy that was clicked.
TEST_F(ToolBarModuleTest, CopyingTheDropDownAgainWhileACopyIsClickedKeepsTheClickedCopyAlive) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Main", u"alTop"), S_OK);
  ASSERT_EQ(panels()->ShowPanel(u"Main"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Main"), S_OK);
  auto b = insert(0, u"CREATE_SOME");
  b->SetFlags(1 | 2 | 4);
  ASSERT_EQ(b->CreateControl(), S_OK);
  qx::ComPtr<IUserMenuItem> root;
  ASSERT_EQ(b->CreatePopupMenu(root.put()), S_OK);
  QMenu source;
  std::vector<std::string> chosen;
  for (const char* name : {"Division", "Station", "Shop"})
    QObject::connect(source.addAction(QString::fromLatin1(name)), &QAction::triggered,
                     [&chosen, name] { chosen.push_back(name); });
  ASSERT_EQ(root->CopySubMenu(&source), S_OK);
  QMenu* copies = control(b.get())->menu();
  ASSERT_NE(copies, nullptr);
  QObject::connect(copies, &QMenu::aboutToHide, [&] { root->CopySubMenu(&source); });
  ASSERT_EQ(b->DoEvent(2), S_OK);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(copies));
  QTest::mouseClick(copies, Qt::LeftButton, {}, copies->actionGeometry(copies->actions().at(2)).center());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(chosen, std::vector<std::string>{"Shop"});
  ASSERT_EQ(copies->actions().size(), 3);
  EXPECT_EQ(copies->actions().at(2)->text(), "Shop");
}

TEST_F(ToolBarModuleTest, MenuItemSettings) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Main", u"alTop"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Main"), S_OK);
  auto b = insert(0, u"b");
  ASSERT_EQ(b->CreateControl(), S_OK);
  qx::ComPtr<IUserMenuItem> root;
  ASSERT_EQ(b->CreatePopupMenu(root.put()), S_OK);
  qx::ComPtr<IUserItemsParent> rootList;
  ASSERT_EQ(root->QueryInterface(IID_IUserItemsParent, rootList.put_void()), S_OK);
  qx::ComPtr<IUserMenuItem> item;
  ASSERT_EQ(rootList->Insert(0, u"it", CLSID_UserMenuItem, IID_IUserMenuItem, item.put_void()), S_OK);
  item->SetGroupIndex(300);
  LONG group = 0;
  item->GetGroupIndex(&group);
  EXPECT_EQ(group, 44);
  item->SetShortCut(u"Ctrl+S");
  item->SetFlags(1 | 2 | 4 | 8);
  ASSERT_EQ(item->CreateControl(), S_OK);
  QAction* a = control(b.get())->menu()->actions().front();
  EXPECT_EQ(a->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
  EXPECT_TRUE(a->isChecked());
  EXPECT_EQ(a->text(), "it");
  item->SetShortCut(u"Ctrl+Nonsense+");
  EXPECT_TRUE(a->shortcut().isEmpty());
  WSTRING_tag t{};
  item->GetShortCut(&t);
  EXPECT_EQ(TakeText(t), u"Ctrl+Nonsense+");
  item->SetFlags(1);
  EXPECT_FALSE(a->isEnabled());
  EXPECT_FALSE(a->isChecked());

  // Copying a platform menu: one level, visible entries, unique names.
  QMenu source;
  source.addAction("One")->setObjectName("dup");
  source.addAction("Two")->setObjectName("dup");
  source.addAction("Hidden")->setVisible(false);
  EXPECT_EQ(root->CopySubMenu(&source), S_OK);
  QStringList texts, names;
  for (QAction* x : control(b.get())->menu()->actions()) {
    texts << x->text();
    names << x->objectName();
  }
  EXPECT_EQ(texts, QStringList({"One", "Two"}));
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(root->CopySubMenu(nullptr), S_OK);
  EXPECT_TRUE(control(b.get())->menu()->actions().isEmpty());
  EXPECT_EQ(item->DoEvent(1), S_FALSE);  // its control went with the copy
}

TEST_F(ToolBarModuleTest, CanDockIsTheOnlyKeyWrittenBack) {
  struct Case {
    const char* data;
    bool canDock;
    const char16_t* written;
  };
  const Case cases[] = {
      {"         \"CAN_DOCK\"=int: 1\r\n         \"OTHER\"=\"x\"\r\n", true, u"\"CAN_DOCK\"=int: 1\r\n"},
      {"         \"CAN_DOCK\"=int: 2\r\n", false, u"\"CAN_DOCK\"=int: 0\r\n"},
      {"", false, u"\"CAN_DOCK\"=int: 0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    host(c.data);
    EXPECT_EQ(module_->CanDock(), c.canDock);
    ASSERT_EQ(panels()->CreatePanel(u"P", u"alTop"), S_OK);
    ASSERT_EQ(panels()->CreatePanel(u"Q", u"alBottom"), S_OK);
    EXPECT_EQ(module_->MayDrag(module_->Panels().FindToolBar("P")), c.canDock);
    EXPECT_EQ(module_->MayDrag(module_->Panels().FindToolBar("Q")), c.canDock);
    for (Qt::ToolBarArea area : {Qt::LeftToolBarArea, Qt::RightToolBarArea, Qt::BottomToolBarArea})
      EXPECT_EQ(module_->Container(area)->AutoDrag(), c.canDock);
    module_->BeforeDestroy();
    EXPECT_EQ(std::u16string(module_->ConfigText().view()), c.written);
    module_->NondelegatingRelease();
    module_ = nullptr;
  }
}

// A panel lays its buttons out itself: 1 px apart in a row; a button's Wrap ends its row (the
// buttons of a vertical panel stack downwards); a wrapable panel starts a new row where a button
// would cross its width, keeps that width and fits its height.
TEST_F(ToolBarModuleTest, APanelsButtonsLieInRowsThatWrap) {
  host();
  std::vector<qx::ComPtr<IUserButton>> keep;
  auto fill = [&](const char16_t* panel, int count) {
    EXPECT_EQ(panels()->HideCaptions(panel), S_OK);  // 34 x 24 buttons
    EXPECT_EQ(bar()->SetCurrentPanel(panel), S_OK);
    for (int i = 0; i < count; ++i) {
      keep.push_back(insert(i, (std::u16string(panel) + char16_t(u'0' + i)).c_str()));
      keep.back()->SetFlags(3);
      EXPECT_EQ(keep.back()->CreateControl(), S_OK);
    }
    EXPECT_EQ(panels()->ShowPanel(panel), S_OK);
  };
  auto places = [&](const char* panel) {
    QStringList out;
    for (QWidget* b : module_->Panels().FindToolBar(panel)->Buttons())
      out << QStringLiteral("%1,%2").arg(b->x()).arg(b->y());
    return out.join(u' ');
  };
  // A floating panel (wrapable) of 200 px: five buttons to a row.
  ASSERT_EQ(panels()->CreatePanel(u"F", u"alNone"), S_OK);
  fill(u"F", 7);
  qx::shell::PanelBar* f = module_->Panels().FindToolBar("F");
  EXPECT_TRUE(f->Wrapable());
  EXPECT_EQ(places("F"), "0,0 35,0 70,0 105,0 140,0 0,25 35,25");
  EXPECT_EQ(f->size(), QSize(200, 49));
  // A hidden button leaves no gap; a border moves the buttons in.
  keep[1]->SetFlags(2);
  EXPECT_EQ(places("F"), "0,0 35,0 70,0 105,0 140,0 0,25");
  ASSERT_EQ(panels()->SetBorderWidth(u"F", 3), S_OK);
  EXPECT_EQ(places("F"), "3,3 38,3 73,3 108,3 143,3 3,28");
  EXPECT_EQ(f->size(), QSize(200, 55));
  // Narrower: more rows, the height follows.
  f->resize(100, f->height());
  EXPECT_EQ(places("F"), "3,3 38,3 3,28 38,28 3,53 38,53");
  EXPECT_EQ(f->size(), QSize(100, 80));

  // A top panel does not wrap: one row however narrow it is made, and it fits the row again.
  ASSERT_EQ(panels()->CreatePanel(u"T", u"alTop"), S_OK);
  fill(u"T", 4);
  qx::shell::PanelBar* t = module_->Panels().FindToolBar("T");
  EXPECT_FALSE(t->Wrapable());
  EXPECT_EQ(places("T"), "0,0 35,0 70,0 105,0");
  t->resize(60, 46);
  EXPECT_EQ(t->size(), QSize(141, 46));  // the row and the 2-px edge
  EXPECT_EQ(places("T"), "0,0 35,0 70,0 105,0");

  // A left panel's buttons stack downwards (each ends its row); Delete refits the panel, and
  // without buttons it is 0 x 0.
  ASSERT_EQ(panels()->CreatePanel(u"L", u"alLeft"), S_OK);
  fill(u"L", 3);
  qx::shell::PanelBar* l = module_->Panels().FindToolBar("L");
  EXPECT_EQ(places("L"), "0,0 0,25 0,50");
  EXPECT_EQ(l->size(), QSize(34, 74));
  for (const char16_t* name : {u"L1", u"L0", u"L2"}) {
    EXPECT_EQ(bar()->Delete(name), S_OK);
    if (name == std::u16string(u"L1")) {
      EXPECT_EQ(places("L"), "0,0 0,25");
      EXPECT_EQ(l->size(), QSize(34, 49));
    }
  }
  EXPECT_EQ(l->size(), QSize(0, 0));

  // A caption makes its button wider and the panel follows.
  ASSERT_EQ(panels()->CreatePanel(u"C", u"alBottom"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"C"), S_OK);
  auto wide = insert(0, u"wide");
  wide->SetFlags(3);
  wide->SetCaption(u"W");
  ASSERT_EQ(wide->CreateControl(), S_OK);
  ASSERT_EQ(panels()->ShowPanel(u"C"), S_OK);
  qx::shell::PanelBar* c = module_->Panels().FindToolBar("C");
  const int before = c->width();
  wide->SetCaption(u"A much longer caption");
  EXPECT_GT(c->width(), before);
  EXPECT_EQ(c->width(), control(wide.get())->width());
}

TEST_F(ToolBarModuleTest, ADropDocksTheCurrentPanelByZone) {
  host("         \"CAN_DOCK\"=int: 1\r\n");
  ASSERT_EQ(panels()->CreatePanel(u"P", u"alNone"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"P"), S_OK);
  ASSERT_EQ(panels()->HideCaptions(u"P"), S_OK);
  std::vector<qx::ComPtr<IUserButton>> keep;
  for (const char16_t* name : {u"a", u"b", u"c"}) {
    keep.push_back(insert(10, name));
    keep.back()->SetFlags(3);
    ASSERT_EQ(keep.back()->CreateControl(), S_OK);
  }
  ASSERT_EQ(panels()->ShowPanel(u"P"), S_OK);
  qx::shell::PanelBar* tb = module_->Panels().FindToolBar("P");
  auto rows = [&] {
    QStringList out;
    for (QWidget* b : tb->Buttons()) out << QStringLiteral("%1,%2").arg(b->x()).arg(b->y());
    return out.join(u' ');
  };
  EXPECT_EQ(rows(), "0,0 35,0 70,0");
  const QRect frame = form_.frameGeometry();
  WSTRING_tag t{};
  struct Case {
    QPoint at;  // from the frame's corner
    const char* container;
    const char16_t* align;
    const char* rows;
    bool wrapable;
  };
  const Case cases[] = {
      // 30 px right of the left edge: docked left, every button wraps (the panel stays
      // wrapable, as it was made floating, and keeps the band's width of 50).
      {{30, 300}, "LeftControl", u"alLeft", "0,0 0,25 0,50", true},
      {{400, 20}, "TopControl", u"alTop", "0,0 35,0 70,0", false},
      {{400, 300}, "float", u"alClient", "0,0 35,0 70,0", false},
      {{790, 300}, "RightControl", u"alRight", "0,0 0,25 0,50", true},
      {{400, 590}, "BottomControl", u"alBottom", "0,0 35,0 70,0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container);
    const QPoint drop = frame.topLeft() + c.at;
    module_->DropCurrentPanel(drop.x(), drop.y());
    EXPECT_EQ(containerName(tb), c.container);
    panels()->GetPanelAlign(u"P", &t);
    EXPECT_EQ(TakeText(t), c.align);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(tb->Wrapable(), c.wrapable);
    EXPECT_TRUE(tb->isVisible());
    if (tb->isWindow()) {
      EXPECT_EQ(tb->pos(), drop);  // floating where it was dropped
    }
  }
  EXPECT_FALSE(module_->Vertical());  // re-docking keeps the vertical flag
}

// Sends one mouse event to the widget, with its position on screen.
void sendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A press on a panel's own surface and a move beyond the drag distance drag the panel (no handle
// needed): it becomes current, the control bars' AutoDrag is off until the drop, the band
// snaps to the edge it crosses, and the drop zones decide where it lands.
TEST_F(ToolBarModuleTest, APanelIsDraggedFromAnywhereOnItsSurfaceAndLandsByZone) {
  host("         \"CAN_DOCK\"=int: 1\r\n");
  ASSERT_EQ(panels()->CreatePanel(u"Other", u"alTop"), S_OK);
  ASSERT_EQ(panels()->CreatePanel(u"P", u"alTop"), S_OK);
  ASSERT_EQ(panels()->HideCaptions(u"P"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"P"), S_OK);
  std::vector<std::string> log;
  auto recorder = qx::makeObject<ClickRecorder>(&log);
  std::vector<qx::ComPtr<IUserButton>> keep;
  for (const char16_t* name : {u"a", u"b"}) {
    keep.push_back(insert(static_cast<LONG>(keep.size()), name));
    keep.back()->SetFlags(3);
    keep.back()->SetEventHandler(recorder.get());
    ASSERT_EQ(keep.back()->CreateControl(), S_OK);
  }
  ASSERT_EQ(bar()->SetCurrentPanel(u"Other"), S_OK);
  ASSERT_EQ(panels()->ShowPanel(u"P"), S_OK);
  qx::shell::PanelBar* tb = module_->Panels().FindToolBar("P");
  settle();
  const QPoint origin = form_.mapToGlobal(QPoint(0, 0));
  const QPoint surface(20, 40);  // below the buttons
  WSTRING_tag t{};
  auto current = [&] {
    bar()->GetCurrentPanel(&t);
    return TakeText(t);
  };
  auto autoDrag = [&] {
    std::string s;
    for (Qt::ToolBarArea area : {Qt::LeftToolBarArea, Qt::RightToolBarArea, Qt::BottomToolBarArea})
      s += module_->Container(area)->AutoDrag() ? '1' : '0';
    return s;
  };

  // A press and release without a move is no drag.
  sendMouse(tb, QEvent::MouseButtonPress, surface, Qt::LeftButton);
  sendMouse(tb, QEvent::MouseButtonRelease, surface, Qt::NoButton);
  EXPECT_EQ(containerName(tb), "TopControl");
  EXPECT_EQ(current(), u"Other");
  // A press on a button clicks it, however far the mouse goes.
  QToolButton* a = control(keep[0].get());
  sendMouse(a, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
  sendMouse(a, QEvent::MouseMove, a->mapFromGlobal(QPoint(origin.x() + 10, origin.y() + 300)), Qt::LeftButton);
  EXPECT_EQ(module_->DragBand(), QRect());
  sendMouse(a, QEvent::MouseMove, QPoint(5, 5), Qt::LeftButton);
  sendMouse(a, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::NoButton);
  EXPECT_EQ(log, std::vector<std::string>{"event 1 0 button"});
  EXPECT_EQ(containerName(tb), "TopControl");
  EXPECT_EQ(current(), u"Other");

  // Dragged to the left: the start makes it current and turns AutoDrag off; the band snaps to
  // the left 50 px once the panel's left edge crosses the form's.
  sendMouse(tb, QEvent::MouseButtonPress, surface, Qt::LeftButton);
  EXPECT_EQ(autoDrag(), "111");
  sendMouse(tb, QEvent::MouseMove, surface + QPoint(20, 20), Qt::LeftButton);
  EXPECT_EQ(current(), u"P");
  EXPECT_EQ(autoDrag(), "000");
  sendMouse(tb, QEvent::MouseMove, tb->mapFromGlobal(QPoint(origin.x() + surface.x() / 2, origin.y() + 300)),
            Qt::LeftButton);
  EXPECT_EQ(module_->DragBand(), QRect(origin.x(), origin.y(), 50, form_.height()));
  // Over the middle of the form no edge is crossed: the band is the panel at the pointer.
  const QPoint middle(origin.x() + 400, origin.y() + 300);
  sendMouse(tb, QEvent::MouseMove, tb->mapFromGlobal(middle), Qt::LeftButton);
  EXPECT_EQ(module_->DragBand(), QRect(middle - surface, tb->size()));
  // Released 30 px right of the form's left edge: docked left, its buttons in a column.
  const QPoint nearLeft(form_.frameGeometry().left() + 30, origin.y() + 300);
  sendMouse(tb, QEvent::MouseButtonRelease, tb->mapFromGlobal(nearLeft), Qt::NoButton);
  EXPECT_EQ(module_->DragBand(), QRect());
  EXPECT_EQ(autoDrag(), "111");
  EXPECT_EQ(containerName(tb), "LeftControl");
  EXPECT_EQ(tb->orientation(), Qt::Vertical);
  EXPECT_EQ(a->pos(), QPoint(0, 0));
  EXPECT_EQ(control(keep[1].get())->pos(), QPoint(0, 25));
  panels()->GetPanelAlign(u"P", &t);
  EXPECT_EQ(TakeText(t), u"alLeft");
  EXPECT_FALSE(module_->Vertical());  // re-docking keeps the vertical flag
  EXPECT_EQ(log.size(), 1u);          // the drag clicked nothing

  // From the left bar into the middle: it floats at the drop point.
  settle();
  sendMouse(tb, QEvent::MouseButtonPress, QPoint(10, 60), Qt::LeftButton);
  sendMouse(tb, QEvent::MouseMove, QPoint(40, 90), Qt::LeftButton);
  sendMouse(tb, QEvent::MouseButtonRelease, tb->mapFromGlobal(middle), Qt::NoButton);
  EXPECT_EQ(containerName(tb), "float");
  EXPECT_EQ(tb->pos(), middle);
  EXPECT_FALSE(module_->Container(Qt::LeftToolBarArea)->isVisible());  // it holds no panel now
  panels()->GetPanelAlign(u"P", &t);
  EXPECT_EQ(TakeText(t), u"alClient");

  // From floating to near the bottom edge: docked at the bottom, in a row again.
  const QPoint nearBottom(origin.x() + 400, origin.y() + form_.height() - 20);
  sendMouse(tb, QEvent::MouseButtonPress, QPoint(10, 60), Qt::LeftButton);
  sendMouse(tb, QEvent::MouseMove, QPoint(30, 80), Qt::LeftButton);
  sendMouse(tb, QEvent::MouseMove, tb->mapFromGlobal(nearBottom), Qt::LeftButton);
  sendMouse(tb, QEvent::MouseButtonRelease, tb->mapFromGlobal(nearBottom), Qt::NoButton);
  EXPECT_EQ(containerName(tb), "BottomControl");
  EXPECT_EQ(control(keep[1].get())->pos(), QPoint(35, 0));
  panels()->GetPanelAlign(u"P", &t);
  EXPECT_EQ(TakeText(t), u"alBottom");

  // A drag whose release never came ends unplaced at the next press; that press starts afresh.
  sendMouse(tb, QEvent::MouseButtonPress, QPoint(10, 20), Qt::LeftButton);
  sendMouse(tb, QEvent::MouseMove, tb->mapFromGlobal(middle), Qt::LeftButton);
  EXPECT_EQ(autoDrag(), "000");
  sendMouse(tb, QEvent::MouseButtonPress, QPoint(10, 20), Qt::LeftButton);
  EXPECT_EQ(autoDrag(), "111");
  EXPECT_EQ(module_->DragBand(), QRect());
  sendMouse(tb, QEvent::MouseButtonRelease, QPoint(10, 20), Qt::NoButton);
  EXPECT_EQ(containerName(tb), "BottomControl");
}

TEST_F(ToolBarModuleTest, WithoutDockingAPanelIsNotDragged) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Other", u"alTop"), S_OK);
  ASSERT_EQ(panels()->CreatePanel(u"P", u"alTop"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Other"), S_OK);
  ASSERT_EQ(panels()->ShowPanel(u"P"), S_OK);
  qx::shell::PanelBar* tb = module_->Panels().FindToolBar("P");
  const QPoint origin = form_.mapToGlobal(QPoint(0, 0));
  sendMouse(tb, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
  sendMouse(tb, QEvent::MouseMove, QPoint(40, 40), Qt::LeftButton);
  EXPECT_EQ(module_->DragBand(), QRect());
  sendMouse(tb, QEvent::MouseButtonRelease, tb->mapFromGlobal(QPoint(origin.x() + 10, origin.y() + 300)),
            Qt::NoButton);
  EXPECT_EQ(containerName(tb), "TopControl");
  WSTRING_tag t{};
  bar()->GetCurrentPanel(&t);
  EXPECT_EQ(TakeText(t), u"Other");
}

TEST_F(ToolBarModuleTest, ControlsTakeTheirPlaceByPositionWhateverTheOrderOfCreation) {
  host();
  for (const char16_t* panel : {u"H", u"V"}) {
    SCOPED_TRACE(qx::toUtf8(panel));
    ASSERT_EQ(panels()->CreatePanel(panel, panel == std::u16string(u"H") ? u"alTop" : u"alLeft"), S_OK);
    ASSERT_EQ(bar()->SetCurrentPanel(panel), S_OK);
    auto c = insert(30, u"c");
    auto a = insert(10, u"a");  // goes before c
    ASSERT_EQ(c->CreateControl(), S_OK);
    auto b = insert(20, u"b");  // between a and c; a has no control yet
    ASSERT_EQ(b->CreateControl(), S_OK);
    ASSERT_EQ(a->CreateControl(), S_OK);
    auto d = insert(40, u"d");
    ASSERT_EQ(d->CreateControl(), S_OK);
    QToolBar* tb = module_->Panels().FindToolBar(QString::fromUtf16(panel));
    QStringList order;
    for (QAction* act : tb->actions()) order << tb->widgetForAction(act)->objectName();
    EXPECT_EQ(order, QStringList({"a", "b", "c", "d"}));
  }
}

TEST_F(ToolBarModuleTest, GroupedCheckButtonsRaiseEachOther) {
  host();
  ASSERT_EQ(panels()->CreatePanel(u"Main", u"alTop"), S_OK);
  ASSERT_EQ(bar()->SetCurrentPanel(u"Main"), S_OK);
  // g1..g3 one group (g3 may be raised by itself: "all up"), then a plain check button, then
  // g4 a group of its own.
  const struct {
    const char16_t* name;
    LONG flags;
  } defs[] = {{u"g1", 1 | 2 | 8 | 64 | 16}, {u"g2", 1 | 2 | 8 | 64}, {u"g3", 1 | 2 | 8 | 64 | 32},
              {u"plain", 1 | 2 | 64}, {u"g4", 1 | 2 | 8 | 64 | 16}};
  std::vector<qx::ComPtr<IUserButton>> buttons;
  LONG order = 0;
  for (const auto& d : defs) {
    buttons.push_back(insert(order++, d.name));
    buttons.back()->SetFlags(d.flags);
    ASSERT_EQ(buttons.back()->CreateControl(), S_OK);
  }
  auto checked = [&] {
    std::string s;
    for (auto& b : buttons) s += control(b.get())->isChecked() ? '1' : '0';
    return s;
  };
  EXPECT_EQ(checked(), "10001");
  control(buttons[1].get())->click();  // g2 down raises g1, not the buttons past the plain one
  EXPECT_EQ(checked(), "01001");
  control(buttons[1].get())->click();  // without "all up" it stays down
  EXPECT_EQ(checked(), "01001");
  control(buttons[2].get())->click();
  EXPECT_EQ(checked(), "00101");
  control(buttons[2].get())->click();  // g3 allows all up
  EXPECT_EQ(checked(), "00001");
  control(buttons[3].get())->click();  // an ungrouped check button toggles alone
  EXPECT_EQ(checked(), "00011");
  // Dropping the group bit lets the button go up again.
  buttons[4]->SetFlags(1 | 2 | 64 | 16);
  control(buttons[4].get())->click();
  EXPECT_EQ(checked(), "00010");
}

// The main form with a panel in each container, as a person sees it (saved as a picture when the
// run asks for it): the containers around the client area, the panels in them and the buttons
// with their pictures and captions.
using ScreenshotToolBarModule = ToolBarModuleTest;

TEST_F(ScreenshotToolBarModule, EachContainerShowsItsPanelWithItsButtons) {
  host();
  const std::u16string lib = qx::toUtf16(kGlyphLib);
  const struct {
    const char16_t* panel;
    const char16_t* align;
    bool captions;
    std::vector<std::pair<const char16_t*, const char16_t*>> buttons;  // caption, picture
  } defs[] = {
      {u"Main", u"alTop", true, {{u"Save", u"SAVE_GLYPH"}, {u"Open", u"OPEN_GLYPH"}, {u"Print", u"SAVE_GLYPH"}}},
      {u"Tools", u"alLeft", false, {{u"Cut", u"OPEN_GLYPH"}, {u"Copy", u"SAVE_GLYPH"}}},
      {u"Extra", u"alRight", false, {{u"Zoom", u"SAVE_GLYPH"}}},
      {u"Status", u"alBottom", true, {{u"Log", u"OPEN_GLYPH"}, {u"Alarms", u"SAVE_GLYPH"}}},
  };
  std::vector<qx::ComPtr<IUserButton>> keep;
  for (const auto& d : defs) {
    ASSERT_EQ(panels()->CreatePanel(d.panel, d.align), S_OK);
    ASSERT_EQ(d.captions ? panels()->ShowCaptions(d.panel) : panels()->HideCaptions(d.panel), S_OK);
    ASSERT_EQ(panels()->ShowPanel(d.panel), S_OK);
    ASSERT_EQ(bar()->SetCurrentPanel(d.panel), S_OK);
    for (const auto& [caption, picture] : d.buttons) {
      keep.push_back(insert(static_cast<LONG>(keep.size()), caption));
      keep.back()->SetCaption(caption);
      keep.back()->SetGlyph((lib + u"," + picture).c_str());
      keep.back()->SetFlags(3);
      ASSERT_EQ(keep.back()->CreateControl(), S_OK);
    }
  }
  form_.centralWidget()->setAutoFillBackground(true);
  QPalette white = form_.centralWidget()->palette();
  white.setColor(QPalette::Window, Qt::white);
  form_.centralWidget()->setPalette(white);
  const QImage image = qx::test::screenshot(&form_, QStringLiteral("toolbar-containers"));
  ASSERT_FALSE(image.isNull());

  // The containers around the client area: the top row across the whole form, the bottom bar
  // below the client area, the side bars between them at the edges.
  auto inForm = [&](QWidget* w) { return QRect(w->mapTo(&form_, QPoint(0, 0)), w->size()); };
  const QRect top = inForm(module_->Container(Qt::TopToolBarArea));
  const QRect left = inForm(module_->Container(Qt::LeftToolBarArea));
  const QRect right = inForm(module_->Container(Qt::RightToolBarArea));
  const QRect bottom = inForm(module_->Container(Qt::BottomToolBarArea));
  const QRect client = inForm(form_.centralWidget());
  EXPECT_EQ(top, QRect(0, 0, 800, 50));
  EXPECT_EQ(bottom.bottom(), 599);
  EXPECT_EQ(bottom.width(), 800);
  EXPECT_EQ(left.topLeft(), QPoint(0, 50));
  EXPECT_EQ(right.right(), 799);
  EXPECT_EQ(left.bottom() + 1, bottom.top());
  EXPECT_EQ(client, QRect(left.right() + 1, 50, right.left() - left.right() - 1, bottom.top() - 50));
  // Each panel inside its container, its buttons inside the panel, each showing its picture
  // (the pictures are plain colours) and, where captions are shown, its caption.
  const qreal ratio = image.devicePixelRatio();
  auto shows = [&](const QRect& r, auto match) {
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (match(image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio)))) return true;
    return false;
  };
  const QRect* boxes[] = {&top, &left, &right, &bottom};
  size_t k = 0;
  for (size_t i = 0; i < std::size(defs); ++i) {
    SCOPED_TRACE(qx::toUtf8(defs[i].panel));
    const QRect panel = inForm(module_->Panels().FindToolBar(QString::fromUtf16(defs[i].panel)));
    EXPECT_TRUE(boxes[i]->contains(panel));
    for (const auto& [caption, picture] : defs[i].buttons) {
      QToolButton* b = control(keep[k++].get());
      EXPECT_EQ(b->text(), QString::fromUtf16(caption));
      EXPECT_TRUE(b->isVisibleTo(&form_));
      const QRect r = inForm(b);
      EXPECT_TRUE(panel.contains(r)) << qx::toUtf8(caption);
      const bool green = picture == std::u16string_view(u"SAVE_GLYPH");
      EXPECT_TRUE(shows(r, [green](QColor c) {
        return green ? c.green() > 140 && c.red() < 40 && c.blue() < 40 : c.red() > 180 && c.green() < 40;
      })) << qx::toUtf8(caption);
      // A caption is dark text below the picture.
      EXPECT_EQ(shows(r.adjusted(0, r.height() / 2 + 6, 0, 0), [](QColor c) { return c.lightness() < 80; }),
                defs[i].captions)
          << qx::toUtf8(caption);
    }
  }
}

}  // namespace
