#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "qx/qt_app.h"
#include "qx/fakes/container.h"
#include "qx/fakes/shell.h"
#include "qx/testing.h"
#include "qxfw/registry.h"
#include "qxframeworkui.h"
#include "qxfwui/viewer.h"

using namespace qx::fakes;

namespace {

// {5A3C0E11-7B42-4F0D-9D51-000000000001}: the class of the objects the test page shows; the
// data class of its storage is {...02}.
constexpr GUID kPageClass = {0x5A3C0E11, 0x7B42, 0x4F0D, {0x9D, 0x51, 0, 0, 0, 0, 0, 1}};
constexpr GUID kDataClass = {0x5A3C0E11, 0x7B42, 0x4F0D, {0x9D, 0x51, 0, 0, 0, 0, 0, 2}};

class FakeStorage final : public qx::ComObject<FakeStorage, IDataStorage> {
 public:
  static qx::ComPtr<FakeStorage> create() { return qx::ComPtr<FakeStorage>::attach(new FakeStorage); }
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
};

// A page with one edit that LoadData fills from `stored` and SaveData writes back.
class TestViewer : public TBaseViewer {
 public:
  explicit TestViewer(bool worker = false) : TBaseViewer(nullptr) {
    m_DataClass = kDataClass;
    m_bWorker = worker ? 1 : 0;
    m_bMarshalContainer = worker ? 1 : 0;
  }
  ~TestViewer() override {
    if (destroyed) *destroyed = true;
    if (destroyedOn) *destroyedOn = std::this_thread::get_id();
  }

  HRESULT LoadData() override {
    ++loads;
    if (!m_pForm) {
      auto* form = new TBaseViewerForm(nullptr, true);
      edit = new QLineEdit(form->scrollContent());
      edit->setGeometry(8, 8, 80, 20);
      QObject::connect(edit, &QLineEdit::textChanged, [this] { DataChanged(edit); });
      SetPageForm(form);
    }
    edit->setText(stored);  // a change the user did not make
    if (m_bWorker) StartWorker(7);
    return S_OK;
  }
  HRESULT SaveData() override {
    ++saves;
    if (SUCCEEDED(saveResult)) stored = edit->text();
    return saveResult;
  }
  void OnObjectChanged() override {
    ++objectChanges;
    changedOn = std::this_thread::get_id();
  }
  void OnViewerAction() override { ++viewerActions; }
  void ShowSaveError(HRESULT hr) override {
    shownErrors.push_back(hr);
    TBaseViewer::ShowSaveError(hr);
  }
  HRESULT ThreadExecute(DWORD param) override {
    if (body) body(param);
    return S_OK;
  }

  void setModifiedByUser(const QString& text) { edit->setText(text); }
  void markModifiedOwnWay() { m_bModified = 1; }  // a page that keeps its own changes
  bool modified() { return IsModified() == S_OK; }
  IEditObject* eo() { return static_cast<IEditObject*>(this); }

  QLineEdit* edit = nullptr;
  QString stored = "5";
  HRESULT saveResult = S_OK;
  int loads = 0, saves = 0, objectChanges = 0, viewerActions = 0;
  std::thread::id changedOn;
  std::vector<HRESULT> shownErrors;
  std::function<void(DWORD)> body;
  bool* destroyed = nullptr;
  std::thread::id* destroyedOn = nullptr;
};

// A frame with the shell behind it, a container with one page object, and a viewer bound to it.
class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(records.result(), S_OK);
    container->setInstance(data, static_cast<IDataStorage*>(storage.get()));
  }
  void TearDown() override {
    qx::ui::setMessageBoxAutoAnswer({});
    if (viewer) {
      // The frame's order: unbind (which ends the container subscription), detach, release.
      viewer->eo()->UnbindFromObject();
      viewer->eo()->SetFrame(nullptr, FALSE);
      viewer->destroyed = &destroyed;
      frame->clearEvents();  // the recorded events hold their senders
      viewer->NondelegatingRelease();
      // A worker gives its reference back through the event loop.
      EXPECT_TRUE(qx::test::pumpUntil([&] { return destroyed; }));
    }
  }

  TestViewer* make(bool worker = false, BOOL layout = FALSE) {
    viewer = new TestViewer(worker);
    EXPECT_EQ(viewer->Init(), S_OK);
    frame->setService(SID_UserModuleInteraction, shell.get());
    shell->setModule(qx::kModuleConfigAction, static_cast<IUserAction*>(actions.get()));
    shell->setModule(qx::kModuleCommonVisual, static_cast<IUserCommonVisualObjects*>(visual.get()));
    EXPECT_EQ(viewer->eo()->SetFrame(frame.get(), layout), S_OK);
    return viewer;
  }
  HRESULT bind() { return viewer->eo()->BindToObject(container.get(), &object, 0); }

  PanelControlDataClass records;
  qx::ComPtr<FakeEditObjectFrame> frame = FakeEditObjectFrame::create();
  qx::ComPtr<FakeModuleInteraction> shell = FakeModuleInteraction::create();
  qx::ComPtr<FakeActionModule> actions = FakeActionModule::create();
  qx::ComPtr<FakeCommonVisual> visual = FakeCommonVisual::create();
  qx::ComPtr<FakeContainer> container = FakeContainer::create();
  OBJID object = container->add(container->root(), u"Pump 1", kPageClass);
  OBJID data = container->add(object, u"Data", kDataClass);
  qx::ComPtr<FakeStorage> storage = FakeStorage::create();
  TestViewer* viewer = nullptr;
  bool destroyed = false;
};

int countOf(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

}  // namespace

TEST_F(ViewerTest, ShowAndHideDriveTheShellOnce) {
  make();
  ASSERT_EQ(bind(), S_OK);
  EXPECT_EQ(viewer->DataStorage(), static_cast<IDataStorage*>(storage.get()));  // the child of the data class
  EXPECT_EQ(viewer->TargetObjid(), object);

  EXPECT_EQ(viewer->eo()->Command(F_EO_SHOW), S_OK);
  EXPECT_TRUE(viewer->IsInteractionBegun());
  EXPECT_EQ(actions->log(), (std::vector<std::string>{"push VIEWER", "disable VIEWER", "push SAVE_DATA",
                                                      "disable SAVE_DATA", "push UNDO_PAGE_DATA",
                                                      "disable UNDO_PAGE_DATA"}));
  EXPECT_EQ(actions->referenceLocks(), 1);
  EXPECT_EQ(visual->referenceLocks(), 1);
  EXPECT_EQ(visual->progress()->log(), (std::vector<std::string>{"min 0", "max 100", "step 1", "pos 0"}));
  EXPECT_EQ(visual->text()->text(), u"");
  ASSERT_NE(viewer->PageForm(), nullptr);
  EXPECT_EQ(viewer->edit->text(), "5");
  EXPECT_FALSE(viewer->modified());  // loading is not a change of the user
  EXPECT_TRUE(frame->events().empty());

  EXPECT_EQ(viewer->eo()->Command(F_EO_SHOW), S_OK);
  EXPECT_EQ(actions->pushCount(), 3);
  EXPECT_EQ(viewer->loads, 2);

  EXPECT_EQ(viewer->eo()->Command(F_EO_HIDE), S_OK);
  EXPECT_EQ(actions->popCount(), 3);
  EXPECT_EQ(countOf(actions->log(), "pop VIEWER 1"), 1);
  EXPECT_EQ(actions->referenceLocks(), 0);
  EXPECT_EQ(visual->referenceLocks(), 0);
  EXPECT_EQ(visual->progress()->position(), 0);
  EXPECT_FALSE(viewer->IsInteractionBegun());
  EXPECT_FALSE(viewer->PageForm()->isVisibleTo(viewer->ContainerForm()));
  EXPECT_EQ(viewer->eo()->Command(F_EO_HIDE), S_OK);
  EXPECT_EQ(actions->popCount(), 3);

  // Focus pushes only while the interaction runs.
  EXPECT_EQ(viewer->eo()->Command(F_EO_SETFOCUS), S_OK);
  EXPECT_EQ(actions->pushCount(), 3);
  viewer->eo()->Command(F_EO_SHOW);
  viewer->eo()->Command(F_EO_CLOSE);
  EXPECT_EQ(actions->pushCount(), 6);
  EXPECT_EQ(actions->popCount(), 6);
  EXPECT_EQ(viewer->eo()->Command(F_EO_ACTIVEOBJECTUPDATE), S_OK);

  EXPECT_EQ(container->containerSubscribers(), 1u);
  EXPECT_EQ(viewer->eo()->UnbindFromObject(), S_OK);
  EXPECT_EQ(container->containerSubscribers(), 0u);
  EXPECT_EQ(viewer->PageForm(), nullptr);
  EXPECT_EQ(viewer->DataStorage(), nullptr);
  EXPECT_EQ(viewer->TargetObjid(), INVALID_OBJID);
}

TEST_F(ViewerTest, ApplySavesOnlyChangesAndKeepsThemWhenSavingFails) {
  make();
  ASSERT_EQ(bind(), S_OK);
  viewer->eo()->Command(F_EO_SHOW);
  EXPECT_EQ(viewer->eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(viewer->saves, 0);

  viewer->setModifiedByUser("17");
  EXPECT_TRUE(viewer->modified());
  ASSERT_EQ(frame->events().size(), 1u);
  EXPECT_EQ(frame->events()[0].type, qx::kEoEventDataChanged);
  EXPECT_TRUE(actions->isEnabled(qx::kActionUndoPageData));

  // Saving fails: the edit keeps the user's text, the page stays modified, the user is told.
  std::vector<qx::ui::MessageBoxOptions> boxes;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return IDOK;
  });
  viewer->saveResult = E_FAIL;
  EXPECT_EQ(viewer->eo()->Command(F_EO_OK), E_FAIL);
  EXPECT_EQ(viewer->saves, 1);
  EXPECT_EQ(viewer->loads, 1);
  EXPECT_EQ(viewer->edit->text(), "17");
  EXPECT_TRUE(viewer->modified());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Error);
  EXPECT_NE(boxes[0].text.find(u"0x80004005"), std::u16string::npos);

  viewer->saveResult = S_OK;
  EXPECT_EQ(viewer->eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(viewer->stored, "17");
  EXPECT_FALSE(viewer->modified());

  viewer->setModifiedByUser("18");
  EXPECT_EQ(viewer->eo()->Command(F_EO_CANCEL), S_OK);
  EXPECT_FALSE(viewer->modified());
}

// Cancel drops the user's edits from the page: the stored data is shown again, and an apply after
// a later change of another field stores none of the cancelled text.
TEST_F(ViewerTest, CancelShowsTheStoredDataAgain) {
  make();
  ASSERT_EQ(bind(), S_OK);
  viewer->eo()->Command(F_EO_SHOW);
  EXPECT_EQ(viewer->eo()->Command(F_EO_CANCEL), S_OK);  // nothing changed: nothing to load
  EXPECT_EQ(viewer->loads, 1);
  viewer->markModifiedOwnWay();  // no field edited: the page's own changes are its own business
  EXPECT_EQ(viewer->eo()->Command(F_EO_CANCEL), S_OK);
  EXPECT_EQ(viewer->loads, 1);
  EXPECT_FALSE(viewer->modified());

  viewer->setModifiedByUser("18");
  EXPECT_EQ(viewer->eo()->Command(F_EO_CANCEL), S_OK);
  EXPECT_FALSE(viewer->modified());
  EXPECT_EQ(viewer->loads, 2);
  EXPECT_FALSE(viewer->edit->isHidden());
  EXPECT_EQ(viewer->edit->text(), "5");
  EXPECT_FALSE(actions->isEnabled(qx::kActionUndoPageData));

  QLineEdit other;  // another field of the page, changed afterwards
  other.setText("3");
  viewer->ClampNumericEdit(&other);
  ASSERT_TRUE(viewer->modified());
  EXPECT_EQ(viewer->eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(viewer->stored, "5");
}

TEST_F(ViewerTest, UndoAsksAndReloadsOnlyOnYes) {
  make();
  bind();
  viewer->eo()->Command(F_EO_SHOW);
  viewer->setModifiedByUser("9");
  int answer = IDNO;
  std::vector<qx::ui::MessageBoxOptions> boxes;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return answer;
  });
  // The undo button of the shell reaches the page through the pushed handler.
  qx::ComPtr<IUserEventHandler> handler = actions->handler(qx::kActionUndoPageData);
  ASSERT_TRUE(handler);
  auto undo = FakeUserMenuItem::create(qx::kActionUndoPageData);
  EXPECT_EQ(handler->OnEvent(undo.get(), 0, 0), S_OK);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(qx::ui::messageBoxButtonIds(boxes[0]), (std::vector<int>{IDYES, IDNO}));
  EXPECT_EQ(boxes[0].defaultButton, 1);
  EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Warning);
  EXPECT_EQ(viewer->edit->text(), "9");  // No changes nothing
  EXPECT_TRUE(viewer->modified());
  EXPECT_EQ(viewer->loads, 1);

  answer = IDYES;
  handler->OnEvent(undo.get(), 0, 0);
  EXPECT_EQ(viewer->edit->text(), "5");
  EXPECT_FALSE(viewer->modified());
  EXPECT_FALSE(actions->isEnabled(qx::kActionUndoPageData));
}

TEST_F(ViewerTest, ShellItemsReachTheirActions) {
  make();
  bind();
  viewer->eo()->Command(F_EO_SHOW);
  qx::ComPtr<IUserEventHandler> handler = actions->handler(qx::kActionViewer);
  ASSERT_TRUE(handler);
  auto viewerButton = FakeUserButton::create(qx::kActionViewer);
  auto viewerItem = FakeUserMenuItem::create(qx::kActionViewer);
  auto saveButton = FakeUserButton::create(qx::kActionSaveData);
  auto saveItem = FakeUserMenuItem::create(qx::kActionSaveData);
  auto other = FakeUserButton::create(u"PRINT");
  EXPECT_EQ(handler->OnEvent(viewerButton.get(), 0, 0), S_OK);
  EXPECT_EQ(handler->OnEvent(viewerItem.get(), 0, 0), S_OK);
  EXPECT_EQ(viewer->viewerActions, 1);
  handler->OnEvent(saveButton.get(), 0, 0);
  handler->OnEvent(saveItem.get(), 0, 0);
  EXPECT_EQ(viewer->saves, 1);
  EXPECT_EQ(handler->OnEvent(other.get(), 5, 0), S_FALSE);  // the viewer's own OnEvent
  EXPECT_EQ(handler->OnEvent(static_cast<IUserAction*>(actions.get()), 0, 0), S_OK);  // not an item

  viewer->eo()->Command(F_EO_HIDE);
  EXPECT_EQ(handler->OnEvent(viewerButton.get(), 0, 0), E_FAIL);  // the page has left the shell
}

TEST_F(ViewerTest, ContainerEventsAndControl) {
  make(false, TRUE);
  bind();
  const DWORD codes[] = {0x4000, 0x0004, 0x4000};
  EXPECT_EQ(viewer->OnContainerNotify(nullptr, 3, codes), S_OK);
  EXPECT_EQ(viewer->objectChanges, 2);
  container->notify(object, 0x4000);  // through the subscription
  EXPECT_EQ(viewer->objectChanges, 3);
  // Bound again without an unbinding between (the frame does not unbind a page whose binding
  // failed), the page follows the new object only, and the old subscription keeps no reference.
  const OBJID other = container->add(container->root(), u"Pump 2", kPageClass);
  ASSERT_TRUE(SUCCEEDED(viewer->eo()->BindToObject(container.get(), &other, 0)));
  container->notify(object, 0x4000);
  EXPECT_EQ(viewer->objectChanges, 3);
  container->notify(other, 0x4000);
  EXPECT_EQ(viewer->objectChanges, 4);

  QWidget* first = nullptr;
  QWidget* second = nullptr;
  EXPECT_EQ(viewer->eo()->GetControl(&first, 0), S_OK);
  EXPECT_EQ(viewer->eo()->GetControl(&second, 0), S_FALSE);
  EXPECT_EQ(first, second);
  EXPECT_EQ(viewer->ContainerForm()->borderStyle(), qx::fwui::bsSingle);  // layout mode

  EXPECT_EQ(viewer->CheckBoundObject(), S_OK);
  EXPECT_EQ(viewer->OnEvent(nullptr, USER_EVENT_SCALE_CHANGED, 0), S_OK);  // no page form yet
  EXPECT_EQ(viewer->OnEvent(nullptr, 3, 0), S_FALSE);
}

// The container runtime calls its subscribers on its pool threads (a served container on the
// remote layer's thread); pages touch their widgets when their object changes.
TEST_F(ViewerTest, ChangesNotifiedFromAnotherThreadReachThePageOnItsThread) {
  make();
  ASSERT_EQ(bind(), S_OK);
  viewer->eo()->Command(F_EO_SHOW);
  const auto fromPool = [&] {
    std::thread([&] { container->notify(object, F_CONTAINER_EVENT_OBJECT_CHANGED); }).join();
  };
  fromPool();
  EXPECT_EQ(viewer->objectChanges, 0);  // not on the container's thread
  EXPECT_TRUE(qx::test::pumpUntil([&] { return viewer->objectChanges == 1; }));
  EXPECT_EQ(viewer->changedOn, std::this_thread::get_id());

  // A notice of an object the page was unbound from meanwhile is dropped.
  fromPool();
  viewer->eo()->UnbindFromObject();
  qx::ui::processEvents(0);
  EXPECT_EQ(viewer->objectChanges, 1);

  // A queued notice holds no reference: the viewer released by the frame goes at once (a
  // notice deleted unrun at the application's end would otherwise destroy its widgets inside
  // Qt's queue lock and hang the exit).
  bind();
  fromPool();
  viewer->eo()->UnbindFromObject();
  viewer->eo()->SetFrame(nullptr, FALSE);
  viewer->destroyed = &destroyed;
  frame->clearEvents();
  viewer->NondelegatingRelease();
  EXPECT_TRUE(destroyed);
  viewer = nullptr;
  qx::ui::processEvents(0);
}

// A container holds a page while it calls it on its pool thread, and lets it go there once the
// page has ended its subscription; the user-interface thread may be delivering the notice the
// call queued at that moment. The page goes on its own thread, after the delivery.
TEST_F(ViewerTest, LastReleaseOnThePoolWhileItsNoticeIsDelivered) {
  struct BeforeDelivery : QObject {
    std::function<void()> fn;
    bool eventFilter(QObject* o, QEvent* e) override {
      // The notice's receiver is a plain object of the viewer's.
      if (e->type() == QEvent::MetaCall && fn && o->metaObject() == &QObject::staticMetaObject) std::exchange(fn, {})();
      return false;
    }
  };
  make();
  ASSERT_EQ(bind(), S_OK);
  viewer->eo()->Command(F_EO_SHOW);
  std::thread([&] { container->notify(object, F_CONTAINER_EVENT_OBJECT_CHANGED); }).join();
  viewer->AddRef();  // the container's hold on the pool thread
  viewer->eo()->UnbindFromObject();
  viewer->eo()->SetFrame(nullptr, FALSE);
  viewer->destroyed = &destroyed;
  std::thread::id destroyedOn;
  viewer->destroyedOn = &destroyedOn;
  frame->clearEvents();
  viewer->NondelegatingRelease();  // the frame's
  BeforeDelivery filter;
  filter.fn = [v = viewer] { std::thread([v] { v->Release(); }).join(); };
  viewer = nullptr;
  QCoreApplication::instance()->installEventFilter(&filter);
  EXPECT_TRUE(qx::test::pumpUntil([&] { return destroyed; }));
  QCoreApplication::instance()->removeEventFilter(&filter);
  EXPECT_FALSE(filter.fn);  // the notice was delivered
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

// A page let go on the pool after the event loop's last turn (the application is about to end)
// is still given back, when the application object is destroyed: the child process ends with
// the page destroyed and nothing leaked.
TEST_F(ViewerTest, LastReleaseOnThePoolAfterTheLoopsLastTurn) {
  EXPECT_EQ(qx::test::runSelfChild("ViewerReleaseChild.PageLetGoAfterTheLoopsLastTurn",
                                   {{"QXFWUI_RELEASE_CHILD", "1"}}),
            0);
}

namespace {
bool g_childPageDestroyed = false;

// Marks, once made on a thread, that thread's end: fulfils `left` when it leaves.
// (The thread keeps its own share of the promise while it fulfils it.)
struct ThreadLeft {
  std::shared_ptr<std::promise<void>> left;
  ~ThreadLeft() {
    if (left) left->set_value();
  }
};
}  // namespace

// The worker's `ended` may give back the last reference to its viewer on the worker thread
// (once the application is closing down), which destroys the thread object there.
TEST(ViewerWorkerThread, ThreadObjectDestroyedByItsOwnThreadOnTheWayOut) {
  std::promise<void> started;
  auto left = std::make_shared<std::promise<void>>();
  std::future<void> threadLeft = left->get_future();
  auto* thread = new tovik_win32::TThread;
  ASSERT_EQ(thread->Start(
                [&started, left] {
                  thread_local ThreadLeft mark;
                  mark.left = left;
                  started.get_future().wait();
                },
                [thread] { delete thread; }),
            S_OK);
  started.set_value();
  threadLeft.wait();
}

using ViewerReleaseChild = ViewerTest;

TEST_F(ViewerReleaseChild, PageLetGoAfterTheLoopsLastTurn) {
  if (!std::getenv("QXFWUI_RELEASE_CHILD"))
    GTEST_SKIP() << "runs as a child of ViewerTest.LastReleaseOnThePoolAfterTheLoopsLastTurn";
  make();
  ASSERT_EQ(bind(), S_OK);
  viewer->eo()->Command(F_EO_SHOW);
  viewer->AddRef();  // the container's hold on the pool thread
  viewer->eo()->UnbindFromObject();
  viewer->eo()->SetFrame(nullptr, FALSE);
  viewer->destroyed = &g_childPageDestroyed;
  frame->clearEvents();
  viewer->NondelegatingRelease();  // the frame's
  std::thread([v = viewer] { v->Release(); }).join();
  viewer = nullptr;  // and no more turns of the loop
  EXPECT_FALSE(g_childPageDestroyed);
  // Runs once the test program has destroyed its application object.
  std::atexit([] {
    if (!g_childPageDestroyed) _exit(3);
  });
}

// The worker's hold on its page, given back once its body ended after the event loop's last
// turn, is given back as well when the application object is destroyed.
TEST_F(ViewerTest, WorkersReleaseAfterTheLoopsLastTurn) {
  EXPECT_EQ(qx::test::runSelfChild("ViewerReleaseChild.WorkerEndsAfterTheLoopsLastTurn",
                                   {{"QXFWUI_RELEASE_CHILD", "1"}}),
            0);
}

TEST_F(ViewerReleaseChild, WorkerEndsAfterTheLoopsLastTurn) {
  if (!std::getenv("QXFWUI_RELEASE_CHILD"))
    GTEST_SKIP() << "runs as a child of ViewerTest.WorkersReleaseAfterTheLoopsLastTurn";
  auto left = std::make_shared<std::promise<void>>();
  std::future<void> workerLeft = left->get_future();  // after its hand-back of the page
  make(true);
  viewer->body = [left](DWORD) {
    thread_local ThreadLeft mark;
    mark.left = left;
  };
  ASSERT_EQ(bind(), S_OK);
  viewer->eo()->Command(F_EO_SHOW);  // starts the worker
  workerLeft.wait();
  viewer->eo()->UnbindFromObject();
  viewer->eo()->SetFrame(nullptr, FALSE);
  viewer->destroyed = &g_childPageDestroyed;
  frame->clearEvents();
  viewer->NondelegatingRelease();  // the frame's; the worker's is the last
  viewer = nullptr;                // and no more turns of the loop
  EXPECT_FALSE(g_childPageDestroyed);
  std::atexit([] {
    if (!g_childPageDestroyed) _exit(3);
  });
}

TEST(ViewerNumericEdit, TextIsClampedToOneToOneBillion) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "1"},   {"1000000001", "1000000000"}, {"12a", "12"}, {"abc", "1"},  {"", "1"},
      {"-5", "1"},  {"99999999999999999999999", "1000000000"},   {" 42", "42"}, {"1000000000", "1000000000"},
      {"+7", "7"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ClampNumericText(in), out) << in;
}

TEST_F(ViewerTest, NumericEditIsReplacedAndCountsAsAChange) {
  make();
  bind();
  viewer->eo()->Command(F_EO_SHOW);
  QLineEdit edit;
  edit.setText("12a");
  viewer->ClampNumericEdit(&edit);
  EXPECT_EQ(edit.text(), "12");
  EXPECT_EQ(edit.cursorPosition(), 2);
  EXPECT_TRUE(viewer->modified());
}

class ViewerScaling : public ::testing::TestWithParam<std::pair<DWORD, int>> {};

TEST_P(ViewerScaling, ScaleEventScalesThePageForm) {
  const auto [percent, fontSize] = GetParam();
  PanelControlDataClass records;
  auto frame = FakeEditObjectFrame::create();
  auto container = FakeContainer::create();
  const OBJID object = container->add(container->root(), u"Pump", kPageClass);
  auto* viewer = new TestViewer;
  ASSERT_EQ(viewer->Init(), S_OK);
  viewer->eo()->SetFrame(frame.get(), FALSE);
  viewer->eo()->BindToObject(container.get(), &object, 0);
  viewer->eo()->Command(F_EO_SHOW);  // page form at the design scale (no ScalePercent yet)
  ASSERT_NE(viewer->PageForm(), nullptr);
  viewer->PageForm()->applyPendingScale();
  EXPECT_EQ(viewer->PageForm()->fontSize(), 8);

  tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, (qx::fw::WorkKeyName() + u"\\UserInterface").c_str(), KEY_ALL_ACCESS,
                         true);
  ASSERT_TRUE(k.SetDword(u"ScalePercent", percent));
  EXPECT_EQ(viewer->OnEvent(nullptr, USER_EVENT_SCALE_CHANGED, 0), S_OK);
  EXPECT_EQ(viewer->PageForm()->fontSize(), fontSize);
  EXPECT_EQ(viewer->edit->geometry(), QRect(8 * fontSize / 8, 8 * fontSize / 8, 80 * fontSize / 8, 20 * fontSize / 8));
  EXPECT_FALSE(viewer->ContainerForm()->grab().toImage().isNull());
  viewer->eo()->UnbindFromObject();
  viewer->eo()->SetFrame(nullptr, FALSE);
  viewer->NondelegatingRelease();
}

INSTANTIATE_TEST_SUITE_P(Percent, ViewerScaling,
                         ::testing::Values(std::make_pair(DWORD{100}, 8), std::make_pair(DWORD{125}, 10),
                                           std::make_pair(DWORD{150}, 12)));

// The worker reads the container through the global interface table and hands the result back
// to the page on the GUI thread, while the GUI thread keeps serving its events.
TEST_F(ViewerTest, WorkerLoadsAndHandsTheResultBack) {
  make(true);
  std::atomic<bool> ranOnGui{false};
  std::atomic<std::thread::id> workerThread{};
  viewer->body = [this, &ranOnGui, &workerThread](DWORD param) {
    workerThread = std::this_thread::get_id();
    EXPECT_EQ(param, 7u);
    qx::ComPtr<IObjectContainer> c;
    ASSERT_EQ(viewer->GetWorkerContainer(c.put()), S_OK);
    char16_t name[64] = {};
    DWORD len = 0;
    ASSERT_EQ(c->GetObjectName(&viewer->TargetObjid(), 64, name, &len), S_OK);
    const QString text = QString::fromUtf16(name);
    viewer->PostToGui([this, text, &ranOnGui] {
      ranOnGui = qx::ui::isGuiThread();
      viewer->edit->setText(text);
    });
  };
  ASSERT_EQ(bind(), S_OK);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(1);
  viewer->eo()->Command(F_EO_SHOW);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return viewer->edit->text() == "Pump 1"; }));
  EXPECT_TRUE(ranOnGui);
  EXPECT_NE(workerThread.load(), std::this_thread::get_id());
  EXPECT_TRUE(qx::test::pumpUntil([&] { return !viewer->IsWorkerRunning(); }));
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(viewer->eo()->UnbindFromObject(), S_OK);
}

// Closing asks the worker to stop and serves the GUI thread meanwhile: a body that needs the
// GUI thread to finish is not deadlocked.
TEST_F(ViewerTest, CloseStopsTheWorkerWhileTheWindowStaysResponsive) {
  make(true);
  std::atomic<bool> served{false};
  viewer->body = [this, &served](DWORD) {
    while (!viewer->IsThreadTerminated()) std::this_thread::yield();
    QMetaObject::invokeMethod(qApp, [&served] { served = true; }, Qt::BlockingQueuedConnection);
  };
  bind();
  viewer->eo()->Command(F_EO_SHOW);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return viewer->IsWorkerRunning(); }));
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(viewer->eo()->Command(F_EO_CLOSE), S_OK);
  EXPECT_TRUE(served);
  EXPECT_FALSE(viewer->IsWorkerRunning());
  EXPECT_LT(t.elapsed(), viewer->WorkerStopTimeout());
}

// A worker that ignores the request to stop: the wait ends at its bound, the window keeps
// running, and the viewer outlives the body even when the frame lets go of it first.
TEST_F(ViewerTest, StuckWorkerIsWaitedForWithABoundAndKeepsTheViewerAlive) {
  make(true);
  std::atomic<bool> release{false};
  viewer->destroyed = &destroyed;
  TestViewer* v = viewer;
  viewer->body = [v, &release](DWORD) {
    while (!release) std::this_thread::yield();
    EXPECT_FALSE(v->PostToGui([] { ADD_FAILURE() << "a stopped body handed work to the page"; }));
  };
  viewer->SetWorkerStopTimeout(150);
  bind();
  viewer->eo()->Command(F_EO_SHOW);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return viewer->IsWorkerRunning(); }));
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(1);
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(viewer->eo()->UnbindFromObject(), S_OK);
  EXPECT_GE(t.elapsed(), 100);
  EXPECT_GT(ticks, 0);
  EXPECT_TRUE(viewer->IsWorkerRunning());

  viewer->eo()->SetFrame(nullptr, FALSE);
  viewer->NondelegatingRelease();  // the frame lets go; the body still holds the viewer
  viewer = nullptr;
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(v->IsWorkerRunning());
  release = true;
  EXPECT_TRUE(qx::test::pumpUntil([&] { return destroyed; }));
}

TEST(ViewerOpenObjectOrChild, OpensTheObjectOrItsFirstChildOfTheClass) {
  auto container = FakeContainer::create();
  auto storage = FakeStorage::create();
  const OBJID plain = container->add(container->root(), u"Plain", kPageClass);
  const OBJID direct = container->add(container->root(), u"Direct", kDataClass);
  const OBJID parent = container->add(container->root(), u"Parent", kPageClass);
  const OBJID child = container->add(parent, u"Child", kDataClass);
  container->setInstance(direct, static_cast<IDataStorage*>(storage.get()));
  container->setInstance(child, static_cast<IDataStorage*>(storage.get()));

  qx::ComPtr<IDataStorage> s;
  EXPECT_EQ(OpenObjectOrChild(container.get(), &direct, kDataClass, IID_IDataStorage, reinterpret_cast<void**>(s.put())),
            S_OK);
  EXPECT_EQ(s.get(), static_cast<IDataStorage*>(storage.get()));
  s.reset();
  EXPECT_EQ(OpenObjectOrChild(container.get(), &parent, kDataClass, IID_IDataStorage, reinterpret_cast<void**>(s.put())),
            S_OK);
  EXPECT_TRUE(s);
  s.reset();
  EXPECT_EQ(OpenObjectOrChild(container.get(), &plain, kDataClass, IID_IDataStorage, reinterpret_cast<void**>(s.put())),
            1);
  EXPECT_FALSE(s);
  const OBJID missing = {{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 12};
  EXPECT_TRUE(FAILED(
      OpenObjectOrChild(container.get(), &missing, kDataClass, IID_IDataStorage, reinterpret_cast<void**>(s.put()))));
}
