// The run-object page: what it reads, and which container calls a choice leads to on Apply.
#include <QAbstractButton>
#include <QButtonGroup>

#include "pagefixture.h"
#include "qxcont/runobj.h"
#include "runobjectcontrol.h"

namespace {

using namespace pagetest;

// Drives the run-object page against a fake container that logs its start, stop and set calls in
// order. Each table case loads the fake, has the page read it with F_EO_UPDATE, clicks radio
// buttons and sends F_EO_APPLY, then compares the log, the shown items and the number of message
// boxes. The fixture puts the fake into the container before a page opens and takes it out before
// the base teardown. A second test covers a page that had nothing to read.
constexpr HRESULT kNotRunObject = static_cast<HRESULT>(0x80040002u);

class FakeRunObjects final : public qx::ComObject<FakeRunObjects, IRunObjectContainer> {
 public:
  bool running = false;
  DWORD startType = 0;
  HRESULT readResult = S_OK;
  HRESULT startResult = S_OK, stopResult = S_OK, setResult = S_OK;
  // Compared as a whole, so the order of the calls counts as well as their number.
  std::vector<std::string> calls;

  HRESULT StartRunObject(const OBJID*) override {
    calls.push_back("start");
    // State moves only on success, so after a failure the fake still holds what the page has to
    // show again.
    if (SUCCEEDED(startResult)) running = true;
    return startResult;
  }
  HRESULT StopRunObject(const OBJID*) override {
    calls.push_back("stop");
    if (SUCCEEDED(stopResult)) running = false;
    return stopResult;
  }
  HRESULT IsRunObjectRunning(const OBJID*) override {
    if (FAILED(readResult)) return readResult;
    // S_FALSE is a success code too, so a stopped object can't be told from a running one with
    // SUCCEEDED.
    return running ? S_OK : S_FALSE;
  }
  HRESULT GetRunningObjectsInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT GetStoppedObjectsInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT GetRunObjectsInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT RunAllObjects() override { return E_NOTIMPL; }
  HRESULT StopAllObjects() override { return E_NOTIMPL; }
  HRESULT GetRunObjectProp(const OBJID*, DWORD mask, RUN_OBJECT_PROP_tag* prop) override {
    if (FAILED(readResult)) return readResult;
    if (mask != F_ROP_STARTTYPE) return E_INVALIDARG;
    prop->dwStartType = startType;
    // A fresh block for each read, holding one character and its terminator; a literal here could
    // not be freed with CoTaskMemFree.
    prop->pszUser = static_cast<LPWSTR>(CoTaskMemAlloc(2 * sizeof(char16_t)));  // freed by the page
    prop->pszUser[0] = u'u';
    prop->pszUser[1] = 0;
    return S_OK;
  }
  HRESULT SetRunObjectProp(const OBJID*, DWORD mask, const RUN_OBJECT_PROP_tag* prop) override {
    // Logs start type and mask: type 2 with mask 1 becomes "set2/1". Refused calls are logged too.
    calls.push_back("set" + std::to_string(prop->dwStartType) + "/" + std::to_string(mask));
    if (SUCCEEDED(setResult)) startType = prop->dwStartType;
    return setResult;
  }
};

class RunObjectTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    run = qx::makeObject<FakeRunObjects>();
    container->setRunObjects(static_cast<IRunObjectContainer*>(run.get()));
  }
  void TearDown() override {
    // Detached while run still holds the object.
    container->setRunObjects(nullptr);
    PageTest::TearDown();
  }
  qx::ComPtr<FakeRunObjects> run;
};

// checkedId() is -1 while no button of the group is checked.
int shownStart(TRunObjectControl* page) { return page->form()->startItems->checkedId(); }
int shownState(TRunObjectControl* page) { return page->form()->stateItems->checkedId(); }
// Clicks the button itself, so its clicked signal fires as for a user. The id must exist in the
// group: button() returns null for others, -1 included.
void click(QButtonGroup* group, int id) { group->button(id)->click(); }

TEST_F(RunObjectTest, ChoicesAreCarriedOutOnApplyOnlyWhenChanged) {
  struct Case {
    const char* name;
    bool running;
    DWORD startType;
    HRESULT readResult;
    int clickStart;  // item, -1 none
    std::vector<int> clickStates;
    HRESULT startResult, stopResult, setResult;
    // Expected.
    int readStart, readState;
    std::vector<std::string> calls;
    int endStart, endState;
    size_t messages;
  };
  // Start types and items are numbered differently: type 1 shows as item 0, type 0 as item 1, type
  // 2 as item 2. In "stop and manual" the page reads items 2 and 1, gets clicks on 1 and 0, and
  // Apply logs "stop" before "set0/1".
  const Case cases[] = {
      {"running auto", true, 1, S_OK, -1, {}, S_OK, S_OK, S_OK, 0, 1, {}, 0, 1, 0},
      {"auto to disabled", true, 1, S_OK, 2, {}, S_OK, S_OK, S_OK, 0, 1, {"set2/1"}, 2, 1, 0},
      {"stopped and back", true, 0, S_OK, -1, {0, 1}, S_OK, S_OK, S_OK, 1, 1, {}, 1, 1, 0},
      {"start", false, 0, S_OK, -1, {1}, S_OK, S_OK, S_OK, 1, 0, {"start"}, 1, 1, 0},
      {"failed start turns back", false, 0, S_OK, -1, {1}, E_ACCESSDENIED, S_OK, S_OK, 1, 0, {"start"}, 1, 0, 1},
      {"failed start type turns back", true, 1, S_OK, 1, {}, S_OK, S_OK, E_FAIL, 0, 1, {"set0/1"}, 0, 1, 1},
      {"not a run object", false, 0, kNotRunObject, -1, {}, S_OK, S_OK, S_OK, 1, 0, {}, 1, 0, 0},
      {"stop and manual", true, 2, S_OK, 1, {0}, S_OK, S_OK, S_OK, 2, 1, {"stop", "set0/1"}, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so everything an earlier case changed is set again here.
    run->running = c.running;
    run->startType = c.startType;
    run->readResult = c.readResult;
    run->startResult = c.startResult;
    run->stopResult = c.stopResult;
    run->setResult = c.setResult;
    run->calls.clear();
    boxes.clear();
    auto* page = open<TRunObjectControl>(objid);
    QWidget* w = nullptr;
    ASSERT_EQ(page->GetControl(&w, 0), S_OK);
    ASSERT_EQ(page->Command(F_EO_UPDATE), S_OK);
    EXPECT_EQ(shownStart(page), c.readStart);
    EXPECT_EQ(shownState(page), c.readState);
    EXPECT_EQ(page->IsModified(), S_FALSE);
    if (c.clickStart >= 0) click(page->form()->startItems, c.clickStart);
    for (int s : c.clickStates) click(page->form()->stateItems, s);
    // Apply answers S_OK even where the container refused a call; the refusal shows in the message
    // count and the item turned back.
    EXPECT_EQ(page->Command(F_EO_APPLY), S_OK);
    EXPECT_EQ(run->calls, c.calls);
    EXPECT_EQ(shownStart(page), c.endStart);
    EXPECT_EQ(shownState(page), c.endState);
    EXPECT_EQ(boxes.size(), c.messages);
    // A second apply changes nothing: what the page remembers matches what it shows.
    run->calls.clear();
    click(page->form()->stateItems, shownState(page));
    page->Command(F_EO_APPLY);
    EXPECT_TRUE(run->calls.empty());
    close(page);
  }
}

TEST_F(RunObjectTest, GroupsWithoutSelectionChangeNothing) {
  container->setRunObjects(nullptr);  // nothing can be read: the groups stay empty
  auto* page = open<TRunObjectControl>(objid);
  QWidget* w = nullptr;
  ASSERT_EQ(page->GetControl(&w, 0), S_OK);
  page->Command(F_EO_UPDATE);
  EXPECT_EQ(shownStart(page), -1);
  EXPECT_EQ(shownState(page), -1);
  // Put back before Apply, so that a call made for an empty group would be logged.
  container->setRunObjects(static_cast<IRunObjectContainer*>(run.get()));
  EXPECT_EQ(page->Command(F_EO_APPLY), S_OK);
  EXPECT_TRUE(run->calls.empty());
  close(page);
}

}  // namespace
