/*
 * Drives the edit-object base class through the life of a viewer page: joining a frame, being
 * placed from a record, handling commands and events, and leaving the frame. A test page supplies
 * the control and logs what reaches it, while a fake frame supplies the named parent widget and
 * logs what the page reports. Data runs both ways between record and widget: F_EO_UPDATECONTROL
 * applies the record to the control, and F_EO_APPLYCONTROL or a resize writes the geometry back.
 * SetFrame comes before placement, since the frame resolves the parent name. Its second argument
 * turns on layout mode, in which mouse drags move the control.
 */
#include "qx/qt_app.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include <functional>
#include <vector>

#include "qx/fakes/container.h"
#include "qx/fakes/shell.h"
#include "qxfwui/controls.h"
#include "qxfwui/dragdrop.h"
#include "qxfwui/editobject.h"
#include "qxfwui/forms.h"

namespace {

using namespace qx::fwui;
using qx::fakes::FakeEditObjectFrame;
using qx::fakes::FakePanelControlData;

// Stands between the tests and the base class: it supplies the control that the base doesn't have,
// logs commands and events before passing them on, and opens protected members for checking.
class TestEditObject : public TBaseEditObject {
 public:
  using TBaseEditObject::TBaseEditObject;
  // Replace this before the first F_EO_UPDATECONTROL; it is called only when there is no live
  // control.
  std::function<QWidget*()> make = [] { return new QWidget; };
  // A QPointer, because the control's parent may delete it. It then turns null by itself, and the
  // next GetControl builds a new control instead of returning a dead one.
  QPointer<QWidget> control;
  std::vector<DWORD> commands;
  struct Ev {
    IUnknown* sender;
    DWORD type;
    IUnknown* data;
  };
  std::vector<Ev> events;
  int destroyed = 0;

  // S_OK tells the caller that the control is new and S_FALSE that it existed already.
  HRESULT GetControl(QWidget** pp, DWORD) override {
    if (!pp) return E_POINTER;
    bool created = !control;
    if (created) control = make();
    *pp = control;
    return created ? S_OK : S_FALSE;
  }
  // The deletion also clears the QPointer, and deleting null does nothing, so a control that is
  // already gone does no harm. The call is still counted.
  void DestroyControl() override {
    ++destroyed;
    delete control.data();
  }
  // Logged first and then forwarded, so the base still does its real work while the test sees the
  // order of commands.
  HRESULT Command(DWORD c) override {
    commands.push_back(c);
    return TBaseEditObject::Command(c);
  }
  HRESULT EvDataChanged(IUnknown* s, DWORD t, IUnknown* d) override {
    events.push_back({s, t, d});
    return TBaseEditObject::EvDataChanged(s, t, d);
  }
  // Replaces the whole set of flags; nothing of the earlier value is kept.
  void setIfaceFlags(DWORD f) { m_dwIfaceFlags = f; }
  OBJID objid() const { return m_objid; }
  IObjectContainer* container() const { return m_pContainer; }
  IEditObjectDragDrop* dragDrop() const { return m_pDragDrop; }
  void setModified(bool m) { m_bModified = m; }
};

// An edit object with the reference its creation gave.
struct Page {
  TestEditObject* obj = new TestEditObject();
  Page() = default;
  Page(const Page&) = delete;
  // The frame's order at the end: detach (which destroys the control), then the last release.
  ~Page() {
    obj->SetFrame(nullptr, FALSE);
    obj->NondelegatingRelease();
  }
  TestEditObject* operator->() const { return obj; }
  // The object has several interface bases, each with its own IUnknown part. These two accessors
  // fix which one is meant, which matters where a test compares raw sender pointers.
  IEditObject* eo() const { return obj; }
  IEventHandler* handler() const { return obj; }
};

// Reads the count by adding a reference and returning what is left after the release. The caller
// must hold a reference, or the Release here would destroy the object.
ULONG refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

class EditObject : public ::testing::Test {
 protected:
  // The host is shown because a child counts as visible only under a visible parent. It is
  // registered as "Host", the parent name the records use.
  void SetUp() override {
    ASSERT_EQ(records_.result(), S_OK);
    host.resize(400, 300);
    host.show();
    frame->setPanelControl(u"Host", &host);
  }
  // The frame's records of events and panel objects hold pages that hold the frame.
  void TearDown() override {
    // The slot is shared across the library, so an object left in it would reach the next test.
    ClearDragDropSlot();
    frame->clearEvents();
    frame->setPanelObject(u"B", nullptr);
    frame->setService(CLSID_EditObjectDragDrop, nullptr);
  }

  qx::fakes::PanelControlDataClass records_;
  // Declared before the frame and so destroyed after it: the frame is given the address of this
  // widget in SetUp.
  QWidget host;
  qx::ComPtr<FakeEditObjectFrame> frame = FakeEditObjectFrame::create();
};

TEST_F(EditObject, CommandsAnswerOkAndHaveNames) {
  Page p;
  // Runs through numbers with and without a command name; each must answer S_OK even on a page
  // with neither frame nor record.
  for (DWORD c = 0; c <= 15; ++c) EXPECT_EQ(p.eo()->Command(c), S_OK) << c;
  EXPECT_EQ(p->control.data(), nullptr) << "no placement record: nothing was built";
  EXPECT_EQ(std::u16string(EditObjectCommandName(F_EO_OK)), u"F_EO_OK");
  EXPECT_EQ(std::u16string(EditObjectCommandName(F_EO_UPDATECONTROL)), u"F_EO_UPDATECONTROL");
  EXPECT_EQ(std::u16string(EditObjectCommandName(F_EO_SETFOCUS)), u"F_EO_SETFOCUS");
  EXPECT_EQ(std::u16string(EditObjectCommandName(0)), u"");
  EXPECT_EQ(std::u16string(EditObjectCommandName(15)), u"");
  EXPECT_EQ(p.eo()->IsModified(), S_FALSE);
  p->setModified(true);
  EXPECT_EQ(p.eo()->IsModified(), S_OK);
  // Starts as a non-null dummy, never dereferenced, so the null found afterwards must have been
  // written by the call. The qualified call goes round the override in the test page to reach the
  // base version.
  QWidget* none = reinterpret_cast<QWidget*>(1);
  EXPECT_EQ(p->TBaseEditObject::GetControl(&none, 0), E_NOTIMPL);
  EXPECT_EQ(none, nullptr);
}

// The same query succeeds and then fails on one object: the answer depends on the flags at the
// time of the call, not on the class alone. The failed query must also leave the pointer null.
TEST_F(EditObject, EventHandlerIsAnsweredOnlyWithItsFlag) {
  Page p;
  qx::ComPtr<IEventHandler> h;
  EXPECT_EQ(p.eo()->QueryInterface(IID_IEventHandler, h.put_void()), S_OK);
  p->setIfaceFlags(2);
  EXPECT_EQ(p.eo()->QueryInterface(IID_IEventHandler, h.put_void()), E_NOINTERFACE);
  EXPECT_EQ(h.get(), nullptr);
}

TEST_F(EditObject, CreatesItsRecordOnceAndReleasesItWhenGivenAnother) {
  Page p;
  qx::ComPtr<IPanelControlData> a, b;
  ASSERT_EQ(p.eo()->GetPanelControlData(a.put()), S_OK);
  // The second request has to return the record made by the first, not a new one.
  ASSERT_EQ(p.eo()->GetPanelControlData(b.put()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  b = nullptr;
  // b was released just above, so the count is exact: one reference in the page and one in a.
  EXPECT_EQ(refs(a.get()), 2u);  // the page's and ours
  auto other = FakePanelControlData::create();
  EXPECT_EQ(p.eo()->SetPanelControlData(other.get()), S_OK);
  // A record that the page made itself is owned by it, so being given another one must drop that
  // reference. Only the one in a remains.
  EXPECT_EQ(refs(a.get()), 1u) << "the created record was released";
  EXPECT_EQ(refs(other.get()), 1u) << "a given record is kept without a reference";
  ASSERT_EQ(p.eo()->GetPanelControlData(b.put()), S_OK);
  EXPECT_EQ(b.get(), other.get());
}

// Sets the placement, border, caption and font fields, applies them with one command and reads
// each back from the widget. The panel is then resized through its parent to test the opposite
// direction.
TEST_F(EditObject, PlacesAPanelFromItsRecord) {
  Page p;
  p->make = [] { return new TPanel; };
  ASSERT_EQ(p.eo()->SetFrame(frame.get(), FALSE), S_OK);
  auto rec = FakePanelControlData::create();
  p.eo()->SetPanelControlData(rec.get());
  rec->SetName(u"Host", F_PCD_S_PARENTNAME);
  rec->SetValue(10, F_PCD_D_LEFT);
  rec->SetValue(20, F_PCD_D_TOP);
  rec->SetValue(100, F_PCD_D_WIDTH);
  rec->SetValue(50, F_PCD_D_HEIGHT);
  rec->SetValue(1, F_PCD_D_VISIBLE);
  rec->SetValue(0, F_PCD_D_ENABLE);
  rec->SetValue(akLeft | akTop | akRight | akBottom, F_PCD_D_ANCHORS);
  rec->SetValue(bvLowered, F_PCD_D_BEVELOUTER);
  rec->SetValue(bvRaised, F_PCD_D_BEVELINNER);
  rec->SetValue(2, F_PCD_D_BEVELWIDTH);
  rec->SetValue(bsSingle, F_PCD_D_BORDERSTYLE);
  rec->SetValue(3, F_PCD_D_BORDERWIDTH);
  rec->SetName(u"Caption", F_PCD_S_CAPTION);
  // The red part is in the lowest byte, so 0x0000FF is pure red and must arrive as QColor(255, 0,
  // 0).
  rec->SetValue(0x0000FF, F_PCD_D_FONTCOLOR);
  rec->SetValue(12, F_PCD_D_FONTSIZE);
  // Bit 1 is bold and bit 2 is italic; underline isn't set and is checked to be off.
  rec->SetValue(1 | 2, F_PCD_D_FONTSTYLE);
  rec->SetName(u"DejaVu Sans", F_PCD_S_FONTNAME);
  ASSERT_EQ(p.eo()->Command(F_EO_UPDATECONTROL), S_OK);

  auto* panel = dynamic_cast<TPanel*>(p->control.data());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->parentWidget(), &host);
  // One entry means that the frame was asked for the parent just once during the update.
  EXPECT_EQ(frame->panelControlFlags(), std::vector<DWORD>{2});
  EXPECT_EQ(panel->geometry(), QRect(10, 20, 100, 50));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(panel->isEnabled());
  EXPECT_EQ(panel->bevelOuter(), bvLowered);
  EXPECT_EQ(panel->bevelInner(), bvRaised);
  EXPECT_EQ(panel->bevelWidth(), 2);
  EXPECT_EQ(panel->borderStyle(), bsSingle);
  EXPECT_EQ(panel->borderWidth(), 3);
  EXPECT_EQ(panel->caption(), QStringLiteral("Caption"));
  EXPECT_EQ(panel->font().pointSize(), 12);
  EXPECT_TRUE(panel->font().bold());
  EXPECT_TRUE(panel->font().italic());
  EXPECT_FALSE(panel->font().underline());
  EXPECT_EQ(panel->font().family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(panel->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_FALSE(panel->grab().toImage().isNull());

  // Anchored on all four sides: it stretches with its parent.
  host.resize(500, 400);
  QApplication::processEvents();
  // The host grew from 400 x 300 to 500 x 400. With all four distances kept, the width becomes 100
  // + 100 = 200 and the height 50 + 100 = 150, while left and top stay.
  EXPECT_EQ(panel->geometry(), QRect(10, 20, 200, 150));
  EXPECT_EQ(rec->GetValue(F_PCD_D_WIDTH), 200) << "a resize outside layout mode still updates the record";
  EXPECT_TRUE(frame->events().empty()) << "only layout mode reports moves";
}

// Two pages share one host, so the area left for the second depends on the first. The form also
// gets a border style and a caption, which lands in its window title.
TEST_F(EditObject, AlignmentAndAFormsBorderAndCaption) {
  Page top, form;
  top->make = [] { return new QWidget; };
  form->make = [] { return new TContForm; };
  for (Page* p : {&top, &form}) p->eo()->SetFrame(frame.get(), FALSE);
  auto r1 = FakePanelControlData::create(), r2 = FakePanelControlData::create();
  top.eo()->SetPanelControlData(r1.get());
  form.eo()->SetPanelControlData(r2.get());
  r1->SetName(u"Host", F_PCD_S_PARENTNAME);
  r1->SetValue(30, F_PCD_D_HEIGHT);
  r1->SetValue(alTop, F_PCD_D_ALIGN);
  r1->SetValue(1, F_PCD_D_VISIBLE);
  r2->SetName(u"Host", F_PCD_S_PARENTNAME);
  r2->SetValue(alClient, F_PCD_D_ALIGN);
  r2->SetValue(1, F_PCD_D_VISIBLE);
  r2->SetValue(bsSingle, F_PCD_D_BORDERSTYLE);
  r2->SetName(u"Page", F_PCD_S_CAPTION);
  // The top-aligned page is placed first and the client-aligned one second, in the space that
  // remains.
  ASSERT_EQ(top.eo()->Command(F_EO_UPDATECONTROL), S_OK);
  ASSERT_EQ(form.eo()->Command(F_EO_UPDATECONTROL), S_OK);
  EXPECT_EQ(top->control->geometry(), QRect(0, 0, 400, 30));
  // The top strip takes 30 of the 300 pixels, so the client area starts at y = 30 and is 270 high.
  EXPECT_EQ(form->control->geometry(), QRect(0, 30, 400, 270));
  auto* cont = dynamic_cast<TContForm*>(form->control.data());
  ASSERT_NE(cont, nullptr);
  EXPECT_EQ(cont->borderStyle(), bsSingle);
  EXPECT_EQ(cont->windowTitle(), QStringLiteral("Page"));
  EXPECT_EQ(top.eo()->Command(F_EO_APPLYCONTROL), S_OK);
  // The width was never set in the record. The 400 comes from the real widget, as does the enabled
  // state checked below.
  EXPECT_EQ(r1->GetValue(F_PCD_D_WIDTH), 400);
  EXPECT_EQ(r1->GetValue(F_PCD_D_ALIGN), alTop);
  EXPECT_EQ(r1->GetValue(F_PCD_D_VISIBLE), 1);
  EXPECT_EQ(r1->GetValue(F_PCD_D_ENABLE), 1);
}

// Placing a control moves it, and in layout mode a move normally counts as the user's work. The
// page has to tell the two apart, or each update would overwrite its own record and send events to
// the frame.
TEST_F(EditObject, ItsOwnPlacementIsNeitherReportedNorWrittenBack) {
  Page p;
  p.eo()->SetFrame(frame.get(), TRUE);
  auto rec = FakePanelControlData::create();
  p.eo()->SetPanelControlData(rec.get());
  rec->SetName(u"Host", F_PCD_S_PARENTNAME);
  rec->SetValue(10, F_PCD_D_LEFT);
  rec->SetValue(alClient, F_PCD_D_ALIGN);
  rec->SetValue(1, F_PCD_D_VISIBLE);
  ASSERT_EQ(p.eo()->Command(F_EO_UPDATECONTROL), S_OK);
  QApplication::processEvents();
  EXPECT_EQ(p->control->geometry(), QRect(0, 0, 400, 300));
  // Client alignment puts the control at x = 0, but the record keeps the 10 it was given until
  // F_EO_APPLYCONTROL asks for the real position.
  EXPECT_EQ(rec->GetValue(F_PCD_D_LEFT), 10);
  EXPECT_TRUE(frame->events().empty());
  EXPECT_EQ(p.eo()->Command(F_EO_APPLYCONTROL), S_OK);
  EXPECT_EQ(rec->GetValue(F_PCD_D_LEFT), 0);
  EXPECT_EQ(rec->GetValue(F_PCD_D_WIDTH), 400);
  // Without a record there is nothing to place or apply.
  Page bare;
  // Called directly because Command answers S_OK on a page without a record and would hide the
  // failure.
  EXPECT_EQ(bare->UpdateControl(), E_FAIL);
  EXPECT_EQ(bare->ApplyControl(), E_FAIL);
}

TEST(LayoutHitTest, BottomRightCornerResizesAnyOtherPointMoves) {
  struct Case {
    int x, y, w, h, want;
  };
  // The corner zone is the last 9 pixels each way, and both coordinates must lie in it. For 100 x
  // 50, x = 91 with y = 41 resizes, while x = 90 or y = 40 moves. A 5 x 5 control is smaller than
  // the zone, so even its point 0,0 resizes.
  const Case cases[] = {
      {95, 45, 100, 50, HTBOTTOMRIGHT}, {50, 25, 100, 50, HTCAPTION}, {90, 45, 100, 50, HTCAPTION},
      {95, 40, 100, 50, HTCAPTION},     {91, 41, 100, 50, HTBOTTOMRIGHT}, {0, 0, 5, 5, HTBOTTOMRIGHT},
  };
  for (const auto& c : cases) EXPECT_EQ(layoutHitTest(c.x, c.y, c.w, c.h), c.want) << c.x << "," << c.y;
}

// Sends the event synchronously, so its effect can be checked on return. The global position is
// worked out from where the widget is now, which suits a press; the drags below build their own
// events.
void mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QPointF global = QPointF(w->mapToGlobal(QPoint(0, 0)) + local);
  QMouseEvent e(type, QPointF(local), global, button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

TEST_F(EditObject, LayoutModeMovesAndResizesByDragAndReportsClicks) {
  Page p;
  p.eo()->SetFrame(frame.get(), TRUE);
  auto rec = FakePanelControlData::create();
  p.eo()->SetPanelControlData(rec.get());
  rec->SetName(u"Host", F_PCD_S_PARENTNAME);
  rec->SetValue(20, F_PCD_D_LEFT);
  rec->SetValue(20, F_PCD_D_TOP);
  rec->SetValue(100, F_PCD_D_WIDTH);
  rec->SetValue(50, F_PCD_D_HEIGHT);
  rec->SetValue(1, F_PCD_D_VISIBLE);
  ASSERT_EQ(p.eo()->Command(F_EO_UPDATECONTROL), S_OK);
  QWidget* w = p->control;

  // 5 pixels from the bottom-right corner: resize.
  mouse(w, QEvent::MouseButtonPress, {95, 45}, Qt::LeftButton, Qt::LeftButton);
  // Fixed before the drag, so that the distance doesn't depend on where the widget gets to in the
  // meantime.
  QPoint startGlobal = w->mapToGlobal(QPoint(95, 45));
  // A move has no causing button, hence NoButton, but the left one is listed as held. The global
  // point lies 30 right and 20 below the press.
  QMouseEvent drag(QEvent::MouseMove, QPointF(125, 65), QPointF(startGlobal + QPoint(30, 20)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &drag);
  mouse(w, QEvent::MouseButtonRelease, {125, 65}, Qt::LeftButton, Qt::NoButton);
  // 100 + 30 = 130 and 50 + 20 = 70; the top-left corner stays at 20, 20.
  EXPECT_EQ(w->geometry(), QRect(20, 20, 130, 70));
  EXPECT_EQ(rec->GetValue(F_PCD_D_WIDTH), 130);
  EXPECT_EQ(rec->GetValue(F_PCD_D_HEIGHT), 70);
  auto ev = frame->events();
  // At least two, because the number of move reports for one drag isn't fixed. The click has to
  // come first and a move after it.
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, qx::kEoEventLeftClick);
  EXPECT_EQ(ev[0].sender.get(), static_cast<IUnknown*>(p.eo()));
  EXPECT_EQ(ev[1].type, qx::kEoEventMoved);
  // The event carries the placement record itself, so the frame can read the new geometry from it.
  EXPECT_EQ(ev[1].data.get(), static_cast<IUnknown*>(rec.get()));
  frame->clearEvents();

  // In the middle: move.
  startGlobal = w->mapToGlobal(QPoint(50, 25));
  mouse(w, QEvent::MouseButtonPress, {50, 25}, Qt::LeftButton, Qt::LeftButton);
  QMouseEvent drag2(QEvent::MouseMove, QPointF(60, 30), QPointF(startGlobal + QPoint(10, 5)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &drag2);
  mouse(w, QEvent::MouseButtonRelease, {60, 30}, Qt::LeftButton, Qt::NoButton);
  // Moved by 10 and 5 from 20, 20, with the size from the first drag kept.
  EXPECT_EQ(w->geometry(), QRect(30, 25, 130, 70));
  EXPECT_EQ(rec->GetValue(F_PCD_D_LEFT), 30);
  EXPECT_EQ(rec->GetValue(F_PCD_D_TOP), 25);

  mouse(w, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton, Qt::RightButton);
  ev = frame->events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().type, qx::kEoEventRightClick);

  // Outside layout mode the control keeps its clicks.
  p.eo()->SetFrame(frame.get(), FALSE);
  frame->clearEvents();
  mouse(w, QEvent::MouseButtonPress, {95, 45}, Qt::LeftButton, Qt::LeftButton);
  mouse(w, QEvent::MouseButtonRelease, {95, 45}, Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(frame->events().empty());
  EXPECT_EQ(w->geometry(), QRect(30, 25, 130, 70));
}

// Follows one page through binding, events that change its object, and the lookup of its target. A
// current-object event brings a list of identities, and the page takes the object from it while
// staying in its container.
TEST_F(EditObject, CurrentObjectEventsRebindAndUpdate) {
  auto cont = qx::fakes::FakeContainer::create();
  OBJID a = cont->add(cont->root(), u"A", CLSID_NULL);
  Page p;
  ASSERT_EQ(p.eo()->BindToObject(cont.get(), &a, 0), S_OK);
  EXPECT_EQ(p.eo()->BindToObject(cont.get(), nullptr, 0), E_POINTER);

  auto empty = qx::ComPtr<TDragOBJID>::attach(new TDragOBJID());
  EXPECT_EQ(p.handler()->EvDataChanged(nullptr, qx::kEoEventCurrentObject, static_cast<IDragOBJID*>(empty.get())),
            S_OK);
  // An empty list means that nothing is selected: the identity becomes invalid, yet the page still
  // gets F_EO_UPDATE so that it can redraw.
  EXPECT_EQ(p->objid(), INVALID_OBJID);
  EXPECT_EQ(p->container(), cont.get()) << "rebound to the same container";
  EXPECT_EQ(p->commands.back(), F_EO_UPDATE);

  // From here on the list named empty holds one item, and the same event must bind the page to it.
  empty->SetInitInfo(&a, nullptr);
  p->commands.clear();
  p.handler()->EvDataChanged(nullptr, qx::kEoEventCurrentObject, static_cast<IDragOBJID*>(empty.get()));
  EXPECT_EQ(p->objid(), a);
  p.handler()->EvDataChanged(nullptr, qx::kEoEventUpdate, nullptr);
  p.handler()->EvDataChanged(nullptr, 5, nullptr);
  p.handler()->EvDataChanged(nullptr, qx::kEoEventCurrentObject, nullptr);  // no list: ignored
  // Four events but two commands: one for the filled list and one for the update event. The
  // unknown type 5 and the event without a list leave no trace.
  EXPECT_EQ(p->commands, (std::vector<DWORD>{F_EO_UPDATE, F_EO_UPDATE}));
  EXPECT_EQ(p.handler()->EvSourceTerminated(nullptr), S_OK);

  // The target: the bound object, or the one at the record's object path.
  OBJID target{};
  // No record is set yet, so the target is the bound object.
  EXPECT_EQ(p->GetTargetObjid(&target), S_OK);
  EXPECT_EQ(target, a);
  auto rec = FakePanelControlData::create();
  p.eo()->SetPanelControlData(rec.get());
  OBJID b = cont->add(a, u"B", CLSID_NULL);
  // With a path in the record, the path decides: it starts at the root, goes through A and ends at
  // b, although the page is still bound to a.
  rec->SetName(u"\\A\\B", F_PCD_S_OBJECT);
  EXPECT_EQ(p->GetTargetObjid(&target), S_OK);
  EXPECT_EQ(target, b);
  rec->SetName(u"\\A\\missing", F_PCD_S_OBJECT);
  // A path that can't be resolved is an error; the page doesn't fall back to the bound object.
  EXPECT_TRUE(FAILED(p->GetTargetObjid(&target)));
  EXPECT_EQ(p.eo()->UnbindFromObject(), S_OK);
  EXPECT_EQ(p->container(), nullptr);
}

// Events can be posted to a page by its panel name. Delivery waits for the event loop, so the
// message has to keep its data alive until then and let go of it whether or not it arrives.
TEST_F(EditObject, PostedEventsArriveAfterTheSenderReturns) {
  Page a, b;
  a.eo()->SetFrame(frame.get(), FALSE);
  b.eo()->SetFrame(frame.get(), FALSE);
  frame->setPanelObject(u"B", b.eo());
  auto rec = FakePanelControlData::create();
  b.eo()->SetPanelControlData(rec.get());
  rec->SetName(u"Host", F_PCD_S_PARENTNAME);
  // The target page needs a live control, because the message is tied to that widget and is lost
  // with it, as the end of the test shows.
  ASSERT_EQ(b.eo()->Command(F_EO_UPDATECONTROL), S_OK);

  auto data = FakePanelControlData::create();
  // The baseline for the later checks; the count has to return to it after delivery and after a
  // lost message.
  const ULONG before = refs(data.get());
  EXPECT_EQ(a->PostEvent(u"B", data.get(), 42), S_OK);
  EXPECT_TRUE(b->events.empty()) << "not delivered before PostEvent returns";
  EXPECT_GT(refs(data.get()), before) << "the record keeps the data alive";
  // Runs the event loop until the event arrives, since nothing is delivered without it.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return !b->events.empty(); }));
  EXPECT_EQ(b->events[0].type, 42u);
  EXPECT_EQ(b->events[0].sender, static_cast<IUnknown*>(a.handler()));
  EXPECT_EQ(b->events[0].data, static_cast<IUnknown*>(data.get()));
  EXPECT_EQ(refs(data.get()), before);

  EXPECT_TRUE(FAILED(a->PostEvent(u"nobody", data.get(), 1)));
  // A message whose control dies before delivery still releases what it holds.
  EXPECT_EQ(a->PostEvent(u"B", data.get(), 43), S_OK);
  // Qt discards events still waiting for a widget that is destroyed. The reference to the data has
  // to go with the discarded message, so the count returns to the baseline while the event log
  // stays at one entry.
  delete b->control.data();
  QApplication::processEvents();
  EXPECT_EQ(refs(data.get()), before);
  EXPECT_EQ(b->events.size(), 1u);
}

TEST_F(EditObject, ObjectIdentitiesTravelBetweenPagesThroughTheSlot) {
  auto slotObj = qx::ComPtr<TEditObjectDragDrop>::attach(new TEditObjectDragDrop());
  // Registered before the pages join the frame, so that SetFrame leaves them with a slot object.
  frame->setService(CLSID_EditObjectDragDrop, static_cast<IEditObjectDragDrop*>(slotObj.get()));
  Page source, target;
  source.eo()->SetFrame(frame.get(), TRUE);
  target.eo()->SetFrame(frame.get(), TRUE);
  ASSERT_NE(source->dragDrop(), nullptr);
  const OBJID id = {{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 99};
  const GUID cls = {0xCAFE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  ASSERT_EQ(source->dragDrop()->SetObjid(&id, &cls), S_OK);

  // A null argument means the content of the slot. That is an identity list at this point and not
  // a placement record, hence E_NOINTERFACE.
  EXPECT_EQ(target->QueryPanelData(nullptr), E_NOINTERFACE);
  // No data is passed, so the event to the frame has to carry what is in the slot, here the list
  // set through the other page.
  EXPECT_EQ(target->NotifyFrameAt(5, 6, nullptr, 7), S_OK);
  auto ev = frame->events();
  ASSERT_EQ(ev.size(), 1u);
  qx::ComPtr<IDragOBJID> dropped;
  ASSERT_EQ(ev[0].data->QueryInterface(IID_IDragOBJID, dropped.put_void()), S_OK);
  ASSERT_EQ(dropped->GetCount(), 1);
  EXPECT_EQ(*dropped->GetObjid(0), id);
  EXPECT_EQ(*dropped->GetClass(0), cls);

  // A dragged placement record is dropped at the point.
  auto rec = FakePanelControlData::create();
  // Replaces the identity list in the slot. The same two calls on the target now find a placement
  // record and write the drop point 5, 6 into it.
  source->dragDrop()->SetData(static_cast<IPanelControlData*>(rec.get()));
  EXPECT_EQ(target->QueryPanelData(nullptr), S_OK);
  EXPECT_EQ(target->NotifyFrameAt(5, 6, nullptr, 7), S_OK);
  EXPECT_EQ(rec->GetValue(F_PCD_D_LEFT), 5);
  EXPECT_EQ(rec->GetValue(F_PCD_D_TOP), 6);
  // Data passed in takes precedence: the slot still holds a suitable record, but the list given
  // here is what gets examined.
  EXPECT_EQ(target->QueryPanelData(static_cast<IDragOBJID*>(dropped.get())), E_NOINTERFACE);
}

TEST_F(EditObject, DetachingFromTheFrameDestroysTheControlAndLetsGo) {
  Page p;
  // Taken before the page joins, so the equality after detaching shows that each reference added
  // by SetFrame was returned.
  const ULONG frameRefs = refs(static_cast<IEditObjectFrame*>(frame.get()));
  p.eo()->SetFrame(frame.get(), FALSE);
  EXPECT_GT(refs(static_cast<IEditObjectFrame*>(frame.get())), frameRefs);
  auto rec = FakePanelControlData::create();
  p.eo()->SetPanelControlData(rec.get());
  ASSERT_EQ(p.eo()->Command(F_EO_UPDATECONTROL), S_OK);
  // Watches the widget without owning it, so the null after SetFrame proves that it was really
  // deleted and not just forgotten by the page.
  QPointer<QWidget> w = p->control.data();
  ASSERT_FALSE(w.isNull());
  EXPECT_EQ(p.eo()->SetFrame(nullptr, FALSE), S_OK);
  EXPECT_TRUE(w.isNull());
  EXPECT_EQ(p->destroyed, 1);
  EXPECT_EQ(refs(static_cast<IEditObjectFrame*>(frame.get())), frameRefs);
  EXPECT_EQ(p->NotifyFrame(nullptr, 3), E_FAIL) << "no frame, nobody to notify";

  // Now there is a frame, but it doesn't offer the event handler interface. Both ways of notifying
  // must report that as a failure too.
  frame->setAnswersEventHandler(false);
  p.eo()->SetFrame(frame.get(), FALSE);
  EXPECT_EQ(p->NotifyFrame(nullptr, 3), E_FAIL);
  EXPECT_EQ(p->NotifyFrameAt(1, 1, nullptr, 3), E_FAIL);
}

}  // namespace

namespace {

// A page adds its own interfaces the way the viewer base does: TUnknownT over the edit-object
// base, with every sub-object forwarding to the one controlling unknown.
class TWatchingPage : public TUnknownT<TestEditObject, IObjectContainerEventHandler> {
 public:
  using TUnknownT::TUnknownT;
  // Checks the added interface first and hands everything else to the base, so a page keeps the
  // interfaces of the class below it. Without the forwarding, the IEditObject query in the test
  // would fail.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IObjectContainerEventHandler)
      return ReturnInterface(static_cast<IObjectContainerEventHandler*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  // Adds up the counts only and never reads the arrays, so the test may pass null for the objects.
  HRESULT OnContainerNotify(const OBJINFO_tag*, DWORD count, const DWORD*) override {
    notified += count;
    return S_OK;
  }
  DWORD notified = 0;
};

// Goes from IEditObject to the added interface and back. Returning to the same pointer shows that
// both parts forward to one controlling object.
TEST(EditObjectDerived, PagesAddInterfacesOverTheBase) {
  auto* page = new TWatchingPage();
  qx::ComPtr<IObjectContainerEventHandler> h;
  ASSERT_EQ(static_cast<IEditObject*>(page)->QueryInterface(IID_IObjectContainerEventHandler, h.put_void()), S_OK);
  qx::ComPtr<IEditObject> eo;
  ASSERT_EQ(h->QueryInterface(IID_IEditObject, eo.put_void()), S_OK);
  EXPECT_EQ(eo.get(), static_cast<IEditObject*>(page));
  // One reference from creation, one in h and one in eo.
  EXPECT_EQ(page->RefCount(), 3);
  const DWORD codes[] = {0x4000, 4};
  h->OnContainerNotify(nullptr, 2, codes);
  EXPECT_EQ(page->notified, 2u);
  // Both interface pointers are let go before the creation reference. The last release destroys
  // the page, so nothing may use it afterwards.
  h = nullptr;
  eo = nullptr;
  page->NondelegatingRelease();
}

}  // namespace
