// The property pages module on an offscreen main form, hosted by the shell's host object, with
// the stand-in action module receiving the settings actions: pages and their uses, the dialog's
// size and buttons, the events of the page in front, the settings actions and the settings.
#include <QApplication>
#include <QTimer>
#include <memory>

#include "bars_fixture.h"
#include "modules_site.h"
#include "proppagesmodule.h"
#include "qx/fakes/shell.h"
#include "screendpi.h"

namespace qx::shell::bars_test {
namespace {

// Records "NAME TYPE DATA" for every event of a page.
class PageRecorder final : public qx::ComObject<PageRecorder, IUserEventHandler> {
 public:
  HRESULT OnEvent(IUnknown* pSender, LONG type, LONG data) override {
    std::string who = "?";
    qx::ComPtr<IUserPropPageItem> page;
    if (pSender && pSender->QueryInterface(IID_IUserPropPageItem, page.put_void()) == S_OK) {
      WSTRING_tag t{};
      page->GetName(&t);
      who = QString::fromStdU16String(TakeText(t)).toStdString();
    }
    log->push_back(who + " " + std::to_string(type) + " " + std::to_string(data));
    return answer;
  }
  std::vector<std::string>* log = nullptr;
  HRESULT answer = S_OK;
};

class PropPagesTest : public BarsTest {
 protected:
  void SetUp() override {
    BarsTest::SetUp();
    action_ = qx::fakes::FakeActionModule::create();
    modules_ = std::make_shared<qx::shell::modules_test::NamedModulesSite>();
    modules_->modules[u"CONFIG_ACTION"] = static_cast<IUserAction*>(action_.get());
  }
  void TearDown() override {
    if (pages_) pages_->NondelegatingRelease();
    pages_ = nullptr;
    qx::shell::SetScreenDpiX(0);
    BarsTest::TearDown();
  }
  UserPropPages* hostPages(const std::string& data = "         \"HEIGHT\"=int: 400\r\n         \"WIDTH\"=int: 500\r\n"
                                                    "         \"RESDLL\"=\"Own.dll\"\r\n") {
    pages_ = new UserPropPages(nullptr);
    auto* hostObject = new UserHostMain("PROPPAGES", "x", configWith("PROPPAGES", data), modules_);
    EXPECT_EQ(pages_->AfterCreate(form_.get(), hostObject), S_OK);
    return pages_;
  }
  IUserPropPages* face() { return static_cast<IUserPropPages*>(pages_); }
  qx::ComPtr<IUserPropPageItem> insert(LONG index, const char16_t* name, HRESULT expected = S_OK,
                                       const GUID& kind = CLSID_UserPropPageItem) {
    qx::ComPtr<IUserPropPageItem> page;
    EXPECT_EQ(face()->Insert(index, name, kind, IID_IUnknown, page.put_void()), expected) << QString::fromUtf16(name).toStdString();
    return page;
  }
  qx::ComPtr<IUserPropPageItem> insertRecorded(LONG index, const char16_t* name) {
    auto page = insert(index, name);
    auto recorder = qx::makeObject<PageRecorder>();
    recorder->log = &events_;
    page->SetHandler(recorder.get());
    recorders_.push_back(recorder);
    return page;
  }
  QStringList tabNames() const {
    QStringList names;
    for (int i = 0; i < pages_->Pages()->count(); ++i) names << pages_->Pages()->widget(i)->objectName();
    return names;
  }
  // Runs the settings handler for a sender; the dialog is closed as soon as it runs modally.
  HRESULT runSettings(IUnknown* sender, LONG type, int* frontWhileShown) {
    qx::ComPtr<IUserEventHandler> handler = action_->handler(u"SETTINGS_DATA");
    EXPECT_TRUE(handler);
    *frontWhileShown = -2;
    QTimer::singleShot(0, pages_->Form(), [this, frontWhileShown] {
      if (!pages_->Form()->isVisible()) return;
      *frontWhileShown = pages_->Pages()->currentIndex();
      pages_->CancelButton()->click();
    });
    const HRESULT hr = handler->OnEvent(sender, type, 0);
    QApplication::processEvents();  // a timer not used by a refused call
    return hr;
  }

  qx::ComPtr<qx::fakes::FakeActionModule> action_;
  std::shared_ptr<qx::shell::modules_test::NamedModulesSite> modules_;
  UserPropPages* pages_ = nullptr;
  std::vector<std::string> events_;
  std::vector<qx::ComPtr<PageRecorder>> recorders_;
};

TEST_F(PropPagesTest, PagesAreInsertedUsedAndDeletedByName) {
  hostPages();
  EXPECT_EQ(pages_->Pages()->objectName(), "PropPages000");
  auto a = insert(0, u"A");
  auto b = insert(1, u"B");
  ASSERT_TRUE(a && b);
  insert(3, u"C", E_FAIL);                        // beyond the count
  insert(-1, u"C", E_FAIL);                       // negative
  insert(2, u"C", E_FAIL, CLSID_UserButton);      // another kind
  insert(3, u"A", E_FAIL);                        // a listed name beyond the count
  auto again = insert(2, u"A");                   // a listed name: one more use, whatever the index
  EXPECT_EQ(again.get(), a.get());
  auto c = insert(1, u"C");                       // between A and B on the dialog
  EXPECT_EQ(tabNames(), (QStringList{"A", "C", "B"}));

  LONG n = 0;
  ASSERT_EQ(face()->GetCount(&n), S_OK);
  EXPECT_EQ(n, 3);
  LONG index = -1;
  EXPECT_EQ(face()->GetIndex(u"B", &index), S_OK);
  EXPECT_EQ(index, 2);  // C came before it
  EXPECT_EQ(face()->GetIndex(u"Nope", &index), S_FALSE);
  WSTRING_tag t{};
  EXPECT_EQ(face()->GetName(1, &t), S_OK);
  EXPECT_EQ(TakeText(t), u"C");
  EXPECT_EQ(face()->GetName(-1, &t), S_FALSE);
  EXPECT_EQ(face()->GetName(7, &t), S_FALSE);
  EXPECT_EQ(t.pszText, nullptr);
  qx::ComPtr<IUserPropPageItem> byName;
  EXPECT_EQ(face()->GetByName(u"C", IID_IUserPropPageItem, byName.put_void()), S_OK);
  EXPECT_EQ(byName.get(), c.get());
  EXPECT_EQ(face()->GetByName(u"Nope", IID_IUserPropPageItem, byName.put_void()), S_FALSE);
  EXPECT_FALSE(byName);
  ASSERT_EQ(a->GetName(&t), S_OK);
  EXPECT_EQ(t.nLength, 2u);
  EXPECT_EQ(TakeText(t), u"A");
  void* control = nullptr;
  ASSERT_EQ(c->GetControl(&control), S_OK);
  EXPECT_EQ(static_cast<QWidget*>(control), pages_->Pages()->widget(1));
  // A page's caption (the title its form gives its sheet) is its tab's text; its name stays.
  EXPECT_EQ(pages_->Pages()->tabText(1), "C");
  static_cast<QWidget*>(control)->setWindowTitle(QStringLiteral("Экран"));
  EXPECT_EQ(pages_->Pages()->tabText(1), QStringLiteral("Экран"));
  EXPECT_EQ(face()->GetIndex(u"C", &index), S_OK);
  EXPECT_EQ(index, 1);

  // A has two uses: the first Delete keeps it.
  EXPECT_EQ(face()->Delete(u"A"), S_OK);
  EXPECT_EQ(tabNames(), (QStringList{"A", "C", "B"}));
  EXPECT_EQ(face()->Delete(u"A"), S_OK);
  EXPECT_EQ(tabNames(), (QStringList{"C", "B"}));
  EXPECT_EQ(face()->GetIndex(u"A", &index), S_FALSE);
  EXPECT_EQ(face()->Delete(u"Nope"), S_OK);
  ASSERT_EQ(face()->GetCount(&n), S_OK);
  EXPECT_EQ(n, 2);
  // The caller's reference outlives the page's tab.
  EXPECT_EQ(a->GetControl(&control), S_OK);
  EXPECT_EQ(control, nullptr);
}

TEST_F(PropPagesTest, DialogSizeFollowsTheScreenResolution) {
  struct Case {
    int dpi;
    int height, width, button;
  };
  for (const Case& c : {Case{96, 400, 500, 75}, Case{120, 500, 625, 93}}) {
    SCOPED_TRACE(c.dpi);
    qx::shell::SetScreenDpiX(c.dpi);
    hostPages();
    QDialog* dialog = pages_->Form();
    EXPECT_EQ(dialog->height(), c.height);
    EXPECT_EQ(dialog->width(), c.width);
    EXPECT_EQ(dialog->windowTitle().toStdU16String(), std::u16string(TResLoader().w(1021).c_str()));
    const int h = pages_->OkButton()->height(), gap = c.button * 15 / 100;
    EXPECT_EQ(pages_->ButtonsPanel()->height(), h * 16 / 10);
    for (QPushButton* b : {pages_->OkButton(), pages_->CancelButton(), pages_->ApplyButton()}) {
      EXPECT_EQ(b->width(), c.button);
      EXPECT_EQ(b->y(), h * 3 / 10);
    }
    EXPECT_EQ(pages_->ApplyButton()->x(), c.width - c.button - gap - 2);
    EXPECT_EQ(pages_->CancelButton()->x(), pages_->ApplyButton()->x() - c.button - gap);
    EXPECT_EQ(pages_->OkButton()->x(), pages_->CancelButton()->x() - c.button - gap);
    EXPECT_FALSE(pages_->ApplyButton()->isEnabled());
    EXPECT_TRUE(pages_->OkButton()->isDefault());

    // The settings go back as read, not scaled.
    ASSERT_EQ(pages_->BeforeDestroy(), S_OK);
    qx::ComPtr<ITextDecoder> back;
    ASSERT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, back.put_void()), S_OK);
    ASSERT_EQ(back->SetText(pages_->ConfigText().c_str()), S_OK);
    LONG v = 0;
    EXPECT_EQ(back->GetValueLong(u"HEIGHT", &v), S_OK);
    EXPECT_EQ(v, 400);
    EXPECT_EQ(back->GetValueLong(u"WIDTH", &v), S_OK);
    EXPECT_EQ(v, 500);
    WSTRING_tag t{};
    EXPECT_EQ(back->GetValueString(u"RESDLL", &t), S_OK);
    EXPECT_EQ(TakeText(t), u"Own.dll");
    pages_->NondelegatingRelease();
    pages_ = nullptr;
  }
  EXPECT_TRUE(traces_.empty());
  // Three pushes at creation, three pops and the lock given back at close, per module.
  const std::vector<std::string> expected = {"push SETTINGS_DATA", "push SETTINGS_DEVICE", "push SETTINGS_GUI",
                                             "pop SETTINGS_DATA 1", "pop SETTINGS_DEVICE 2", "pop SETTINGS_GUI 3"};
  const auto log = action_->log();
  ASSERT_EQ(log.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6), expected);
  EXPECT_EQ(action_->referenceLocks(), 0);
}

TEST_F(PropPagesTest, MissingSettingsAreReportedAndTheDialogKeepsItsDefaultSize) {
  qx::shell::SetScreenDpiX(96);
  hostPages("");
  EXPECT_EQ(pages_->Form()->height(), 400);
  EXPECT_EQ(pages_->Form()->width(), 500);
  ASSERT_EQ(traces_.size(), 3u);
  EXPECT_EQ(traces_[0],
            "shown [PropSheetsLib [PropertyPages [UserPropPages::Create] ] ] -  VData->GetValueLong( "
            "L\"HEIGHT\",(long*)&(m_lInitHeight) )");
  EXPECT_EQ(traces_[2],
            "shown [PropSheetsLib [PropertyPages [UserPropPages::Create] ] ] -  VData->GetValueString( L\"RESDLL\",&RD )");
}

TEST_F(PropPagesTest, ButtonsAndEventsFollowThePageInFront) {
  hostPages();
  auto a = insertRecorded(0, u"A");
  auto b = insertRecorded(1, u"B");
  auto silent = insert(2, u"Silent");  // no handler: receives nothing
  QPushButton* apply = pages_->ApplyButton();

  pages_->OkButton()->click();
  pages_->Pages()->setCurrentIndex(1);  // the user brings B up: no event
  EXPECT_EQ(face()->SetState(1, 1), S_OK);
  EXPECT_TRUE(apply->isEnabled());
  apply->click();
  EXPECT_FALSE(apply->isEnabled());
  pages_->CancelButton()->click();
  EXPECT_EQ(events_, (std::vector<std::string>{"A 1 1", "B 1 4", "B 1 2"}));

  events_.clear();
  face()->SetState(1, 1);
  pages_->Form()->show();  // shown with B in front: Apply off, B told
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_EQ(a->Perform(2), S_OK);  // for A, though B is in front
  EXPECT_EQ(a->Perform(3), S_OK);  // no such button
  pages_->Form()->hide();
  EXPECT_EQ(events_, (std::vector<std::string>{"B 16 0", "A 1 2"}));

  // SetState: 1 Apply, 2 OK, anything else refused.
  struct Case {
    LONG type, value;
    HRESULT result;
    bool applyOn, okOn;
  };
  for (const Case& c : {Case{2, 0, S_OK, false, false}, Case{1, 7, S_OK, true, false}, Case{2, 1, S_OK, true, true},
                        Case{3, 0, S_FALSE, true, true}, Case{0, 0, S_FALSE, true, true}}) {
    EXPECT_EQ(face()->SetState(c.type, c.value), c.result) << c.type;
    EXPECT_EQ(apply->isEnabled(), c.applyOn) << c.type;
    EXPECT_EQ(pages_->OkButton()->isEnabled(), c.okOn) << c.type;
  }

  // A page without a handler and a control in front that is not a listed page: no events.
  events_.clear();
  pages_->Pages()->setCurrentIndex(2);
  silent->Perform(1);
  auto* stray = new QWidget;
  stray->setObjectName("A");  // named as a listed page, yet not that page
  pages_->Pages()->addTab(stray, "stray");
  pages_->Pages()->setCurrentWidget(stray);
  pages_->Form()->show();
  pages_->OkButton()->click();
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(pages_->ConnectedPage(), nullptr);
}

TEST_F(PropPagesTest, APageThatFailsToStoreKeepsTheDialogOpenWithApplyOffered) {
  hostPages();
  auto a = insertRecorded(0, u"A");
  recorders_.back()->answer = E_ACCESSDENIED;
  QPushButton* apply = pages_->ApplyButton();
  pages_->Form()->show();
  face()->SetState(1, 1);
  apply->click();
  EXPECT_TRUE(apply->isEnabled());  // still unstored: another Apply may be tried
  pages_->OkButton()->click();
  EXPECT_TRUE(pages_->Form()->isVisible());
  EXPECT_EQ(a->Perform(1), E_ACCESSDENIED);
  EXPECT_EQ(events_, (std::vector<std::string>{"A 16 0", "A 1 4", "A 1 1", "A 1 1"}));
  EXPECT_EQ(traces_.size(), 3u);  // the failed handler is traced, never fatal
  for (const std::string& t : traces_) EXPECT_EQ(t.rfind("shown ", 0), 0u) << t;

  // A handler that told the user itself (E_ABORT) keeps the dialog open without a box of ours.
  traces_.clear();
  recorders_.back()->answer = E_ABORT;
  apply->click();
  EXPECT_TRUE(apply->isEnabled());
  pages_->OkButton()->click();
  EXPECT_TRUE(pages_->Form()->isVisible());
  EXPECT_TRUE(traces_.empty());

  // Once the page stores, OK closes the dialog and Apply is off again.
  recorders_.back()->answer = S_OK;
  apply->click();
  EXPECT_FALSE(apply->isEnabled());
  pages_->OkButton()->click();
  EXPECT_FALSE(pages_->Form()->isVisible());
}

TEST_F(PropPagesTest, SettingsActionsBringTheirPageForwardFromMenuItemsAndButtons) {
  hostPages();
  auto a = insertRecorded(0, u"A");
  auto b = insertRecorded(1, u"B");
  auto guiItem = qx::fakes::FakeUserMenuItem::create(u"SETTINGS_GUI");
  auto guiButton = qx::fakes::FakeUserButton::create(u"SETTINGS_GUI");
  auto deviceItem = qx::fakes::FakeUserMenuItem::create(u"SETTINGS_DEVICE");
  auto dataButton = qx::fakes::FakeUserButton::create(u"SETTINGS_DATA");
  auto other = qx::fakes::FakeUserMenuItem::create(u"SOMETHING");
  int front = -1;

  // Two pages: the second exists, so SETTINGS_GUI brings it forward; page 2 does not exist.
  EXPECT_EQ(runSettings(static_cast<IUserMenuItem*>(guiItem.get()), 1, &front), S_OK);
  EXPECT_EQ(front, 1);
  EXPECT_EQ(runSettings(static_cast<IUserButton*>(dataButton.get()), 1, &front), S_OK);
  EXPECT_EQ(front, 0);
  EXPECT_EQ(runSettings(static_cast<IUserMenuItem*>(deviceItem.get()), 1, &front), S_OK);
  EXPECT_EQ(front, 0);
  EXPECT_EQ(runSettings(static_cast<IUserMenuItem*>(other.get()), 1, &front), S_OK);
  EXPECT_EQ(front, 0);
  // The dialog's show told the page in front each time; Cancel closed it for that page.
  EXPECT_EQ(events_.front(), "B 16 0");
  EXPECT_EQ(events_.at(1), "B 1 2");

  // Three pages: each action has its page.
  auto c = insertRecorded(2, u"C");
  EXPECT_EQ(runSettings(static_cast<IUserMenuItem*>(deviceItem.get()), 1, &front), S_OK);
  EXPECT_EQ(front, 2);
  EXPECT_EQ(runSettings(static_cast<IUserButton*>(guiButton.get()), 1, &front), S_OK);
  EXPECT_EQ(front, 1);

  // Events other than a click, and senders that are no item, open nothing.
  EXPECT_EQ(runSettings(static_cast<IUserMenuItem*>(guiItem.get()), 4, &front), S_FALSE);
  EXPECT_EQ(front, -2);
  EXPECT_EQ(runSettings(static_cast<IUserEventHandler*>(recorders_.front().get()), 1, &front), S_FALSE);
  EXPECT_EQ(front, -2);
  EXPECT_EQ(runSettings(nullptr, 1, &front), S_FALSE);
  EXPECT_EQ(front, -2);
}

TEST_F(PropPagesTest, ModuleAnswersItsInterfaces) {
  hostPages();
  qx::ComPtr<IUnknown> p;
  EXPECT_EQ(pages_->NondelegatingQueryInterface(IID_IUserPropPages, p.put_void()), S_OK);
  EXPECT_EQ(pages_->NondelegatingQueryInterface(IID_IUserCreateVCLComponent, p.put_void()), S_OK);
  EXPECT_EQ(pages_->NondelegatingQueryInterface(IID_IUserItemsParent, p.put_void()), E_NOINTERFACE);
  EXPECT_EQ(pages_->InterfaceSupportsErrorInfo(IID_IUserPropPages), S_OK);
  auto page = insert(0, u"A");
  qx::ComPtr<IUserPropPageItem> same;
  EXPECT_EQ(page->QueryInterface(IID_IUserPropPageItem, same.put_void()), S_OK);
  EXPECT_EQ(page->QueryInterface(IID_IUserPropPages, p.put_void()), E_NOINTERFACE);
}

}  // namespace
}  // namespace qx::shell::bars_test
