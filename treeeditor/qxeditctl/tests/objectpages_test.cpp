// The object pages control with test viewer classes.
#include "qx/qt_app.h"

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <functional>

#include "objectpages.h"
#include "objectpages_form.h"
#include "pagefixture.h"
#include "qx/screenshot.h"
#include "qxfw/registry.h"

namespace {

// The three ids differ only in their first field. The fixture registers a class factory for each
// one; kBroken's factory refuses to create anything.
const CLSID kAlpha = {0x6B6B0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const CLSID kBroken = {0x6B6B0002, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const CLSID kGamma = {0x6B6B0003, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// A viewer that records its commands; F_EO_APPLY answers `applyResult`.
class RecordingViewer : public TBaseEditObject {
 public:
  // Holds the viewers alive now, in creation order: the constructor adds and the destructor
  // erases. Its size therefore tells a test whether the control has released its viewers, not how
  // many were ever made.
  static inline std::vector<RecordingViewer*> made;
  std::vector<DWORD> commands;
  HRESULT applyResult = S_OK;
  // A QPointer turns null when the widget is deleted elsewhere, for example by its Qt parent.
  // DestroyControl then deletes null, which does nothing, and GetControl builds a new label.
  QPointer<QWidget> control;
  RecordingViewer() { made.push_back(this); }
  ~RecordingViewer() override { std::erase(made, this); }
  static inline const QColor kColour{255, 236, 179};  // the viewers' own background
  HRESULT GetControl(QWidget** pp, DWORD) override {
    if (!control) {
      auto* label = new QLabel(QStringLiteral("viewer"));
      label->setAlignment(Qt::AlignCenter);
      // Without this the label would not paint its palette's Window colour, and the screenshot
      // test counts the pixels of that colour.
      label->setAutoFillBackground(true);
      QPalette palette = label->palette();
      palette.setColor(QPalette::Window, kColour);
      label->setPalette(palette);
      control = label;
    }
    *pp = control;
    return S_OK;
  }
  void DestroyControl() override { delete control.data(); }
  HRESULT Command(DWORD c) override {
    // Recorded before the base class acts, so the list shows the order of arrival. The base's
    // result is dropped: the answer depends on applyResult alone for F_EO_APPLY and is S_OK
    // otherwise.
    commands.push_back(c);
    TBaseEditObject::Command(c);
    return c == F_EO_APPLY ? applyResult : S_OK;
  }
  // Sets the flag without telling the pages control, so the buttons do not react until a command
  // or event reaches that control.
  void setModified(bool m) { m_bModified = m; }
};

class ViewerFactory final : public qx::ComObject<ViewerFactory, IClassFactory> {
 public:
  explicit ViewerFactory(bool works) : works_(works) {}
  int creations = 0;
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    // Counts attempts, failed ones included, so a test can tell that the broken class was not
    // tried a second time.
    ++creations;
    if (!works_) return E_OUTOFMEMORY;
    auto* v = new RecordingViewer();
    HRESULT hr = v->NondelegatingQueryInterface(riid, ppv);
    // Drops the reference held since creation. After a successful query the caller's reference is
    // the one left; after a failed query this release destroys the viewer.
    v->NondelegatingRelease();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  bool works_;
};

// Only EnumClassViewers and GetClassDisplayName give the pages something to work with; the other
// methods answer with empty, null, -1 or E_NOTIMPL.
class PagesClassesInfo final : public qx::ComObject<PagesClassesInfo, IClassesInfo> {
 public:
  // The order here is the expected order of the tabs. Tests replace the list between two
  // F_EO_UPDATE commands to reorder or drop pages.
  std::vector<CLSID> viewers = {kAlpha, kBroken, kGamma};
  std::vector<GUID> categoriesAsked;
  LPCWSTR GetClassName(REFCLSID) override { return u""; }
  const CLSID* FindClassByName(LPCWSTR) override { return nullptr; }
  HICON LoadClassIcon(REFCLSID, LONG) override { return nullptr; }
  LPCWSTR GetClassIconLocation(REFCLSID) override { return u""; }
  HICON LoadIconFromLocation(LPCWSTR, LONG) override { return nullptr; }
  HIMAGELIST GetImageList(LONG) override { return nullptr; }
  LONG GetClassImageIndex(REFCLSID, LONG) override { return -1; }
  LONG GetLocationImageIndex(LPCWSTR, LONG) override { return -1; }
  LONG AddIcon(HICON, LONG) override { return -1; }
  HRESULT EnumClassViewers(REFCLSID, DWORD n, const GUID* cats, GUID_BUFFER_tag* p) override {
    // Copied because the caller's array need not outlive the call, while the test compares the
    // categories later.
    categoriesAsked.assign(cats, cats + n);
    p->nCount = static_cast<DWORD>(viewers.size());
    // By COM convention the receiver frees this block, so it must come from the task allocator.
    // Three viewers take 48 bytes; an empty list still allocates room for one GUID, with nCount 0.
    p->aGuids = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * std::max<size_t>(1, viewers.size())));
    std::copy(viewers.begin(), viewers.end(), p->aGuids);
    return S_OK;
  }
  HRESULT EnumCategories(GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  HRESULT EnumCategoryClasses(REFGUID, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  HRESULT EnumViewers(DWORD, const GUID*, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  LPCWSTR GetClassDisplayName(REFCLSID c) override { return c == kAlpha ? u"Alpha" : c == kGamma ? u"Gamma" : u"Broken"; }
};

class ObjectPages : public pagetest::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    info = qx::makeObject<PagesClassesInfo>();
    frame->setService(SID_ClassesInfo, info.get());
    alpha = qx::makeObject<ViewerFactory>(true);
    broken = qx::makeObject<ViewerFactory>(false);
    gamma = qx::makeObject<ViewerFactory>(true);
    const std::pair<const CLSID*, ViewerFactory*> classes[] = {{&kAlpha, alpha.get()}, {&kBroken, broken.get()},
                                                               {&kGamma, gamma.get()}};
    for (auto [clsid, f] : classes) {
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*clsid, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
      // Reached only after a successful registration, as the assertion above leaves SetUp on
      // failure. TearDown thus revokes just the cookies that are valid.
      cookies.push_back(cookie);
    }
  }
  void TearDown() override {
    // The class table holds its own reference to each factory, so without revoking, the factories
    // would outlive the test and stay registered for the next one.
    for (DWORD c : cookies) CoRevokeClassObject(c);
    frame->setService(SID_ClassesInfo, nullptr);
    PageTest::TearDown();
  }
  // Opens the control on the fixture's object, creates its widget and then sends the update that
  // builds the tabs. The tests hand the returned pointer to close() when done.
  TObjectViewPages* show() {
    auto* pages = open<TObjectViewPages>(objid);
    QWidget* control = nullptr;
    EXPECT_EQ(pages->GetControl(&control, 0), S_OK);
    control->resize(400, 300);
    EXPECT_EQ(pages->Command(F_EO_UPDATE), S_OK);
    return pages;
  }
  // Goes from the tab's widget to the page record holding it, then to the live viewer whose
  // IEditObject pointer equals the record's. The cast matters because an interface's address may
  // differ from the object's own. Null means that no live viewer matches.
  static RecordingViewer* viewerOf(TObjectViewPages* pages, int tab) {
    QWidget* w = pages->form()->PageControl->widget(tab);
    for (auto* r : pages->pages())
      if (r->pTab == w)
        for (auto* v : RecordingViewer::made)
          if (static_cast<IEditObject*>(v) == r->pEditObject) return v;
    return nullptr;
  }

  qx::ComPtr<PagesClassesInfo> info;
  qx::ComPtr<ViewerFactory> alpha, broken, gamma;
  std::vector<DWORD> cookies;
};

TEST_F(ObjectPages, EveryViewerThatCanBeCreatedGetsATab) {
  auto* pages = show();
  auto* tabs = pages->form()->PageControl;
  // Three classes are listed but kBroken's creation fails, which leaves two tabs and no gap
  // between them.
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Alpha"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Gamma"));
  EXPECT_EQ(info->categoriesAsked, (std::vector<GUID>{CATID_EditObjectEditor, CATID_EditObjectViewer}));
  EXPECT_EQ(RecordingViewer::made.size(), 2u) << "all created at the rebuild";
  RecordingViewer* first = viewerOf(pages, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->commands, (std::vector<DWORD>{F_EO_UPDATECONTROL, F_EO_UPDATE, F_EO_SHOW}));
  EXPECT_TRUE(viewerOf(pages, 1)->commands.empty()) << "the other page waits for its tab";
  QWidget* control = nullptr;
  // The lookup goes by the display name and yields the tab's page widget, not the viewer's own
  // label. FindPanelObject fails even for the name of an existing tab.
  EXPECT_EQ(pages->FindPanelControl(u"Gamma", &control, 0), S_OK);
  EXPECT_EQ(control, tabs->widget(1));
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(pages->FindPanelObject(u"Alpha", IID_IEditObject, none.put_void()), E_FAIL);
  // A second rebuild keeps the viewers and does not try the broken class again.
  pages->Command(F_EO_UPDATE);
  EXPECT_EQ(broken->creations, 1);
  EXPECT_EQ(alpha->creations, 1);
  EXPECT_EQ(tabs->count(), 2);
  // The tabs follow the list; a class no longer listed loses its viewer and its tab.
  info->viewers = {kGamma, kAlpha};
  pages->Command(F_EO_UPDATE);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Gamma"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Alpha"));
  // One creation each since the start: 1 + 1 = 2. Recreating either viewer during the reordering
  // would make it 3.
  EXPECT_EQ(alpha->creations + gamma->creations, 2) << "both kept";
  EXPECT_EQ(RecordingViewer::made.size(), 2u);
  info->viewers = {kGamma};
  pages->Command(F_EO_UPDATE);
  ASSERT_EQ(tabs->count(), 1);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Gamma"));
  EXPECT_EQ(RecordingViewer::made.size(), 1u);
  ASSERT_NE(viewerOf(pages, 0), nullptr);
  EXPECT_EQ(viewerOf(pages, 0)->commands.back(), F_EO_SHOW) << "the kept page is shown";
  // Must come before the last check, since closing is what releases the remaining viewer.
  close(pages);
  EXPECT_TRUE(RecordingViewer::made.empty()) << "clearing released every viewer";
}

TEST_F(ObjectPages, ApplyAndCancelFollowEvents2And3) {
  auto* pages = show();
  auto* form = pages->form();
  EXPECT_FALSE(form->btnApply->isEnabled());
  // Type 3 reports a change: it enables both buttons and flags every page for an update, the one
  // never opened included.
  pages->EvDataChanged(nullptr, 3, nullptr);
  EXPECT_TRUE(form->btnApply->isEnabled());
  EXPECT_TRUE(form->btnCancel->isEnabled());
  for (auto* r : pages->pages()) EXPECT_EQ(r->bNeedUpdate, 1);
  RecordingViewer* v = viewerOf(pages, 0);
  // The apply succeeds here, yet the viewer still says it is modified. Apply staying enabled shows
  // that the button follows the viewer's state and not the result of the command.
  v->setModified(true);
  form->btnApply->click();
  EXPECT_EQ(v->commands.back(), F_EO_APPLY);
  EXPECT_TRUE(form->btnApply->isEnabled()) << "still modified";
  v->setModified(false);
  form->btnCancel->click();
  EXPECT_EQ(v->commands.back(), F_EO_CANCEL);
  EXPECT_FALSE(form->btnApply->isEnabled());
  pages->EvDataChanged(nullptr, 3, nullptr);
  // Type 2 takes back what type 3 did: both buttons go off without a click.
  pages->EvDataChanged(nullptr, 2, nullptr);
  EXPECT_FALSE(form->btnApply->isEnabled());
  EXPECT_FALSE(form->btnCancel->isEnabled());
  close(pages);
}

// The configured interface language of the product, as the setup program stores it.
void setLanguage(DWORD lang) {
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Setup";
  tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, true);
  key.SetDword(u"LangID", lang);
  // Has to follow the write of LangID, and pages must be opened after it to get captions in the
  // new language. The setting is not undone at the end of a test.
  qx::fw::InitResourceDllSettings();
}

TEST_F(ObjectPages, ButtonsAreCaptionedInTheUsersLanguage) {
  const struct {
    DWORD lang;
    QString apply, cancel;
  } cases[] = {{1033, QStringLiteral("Apply"), QStringLiteral("Cancel")},
               {1049, QStringLiteral("Применить"), QStringLiteral("Отмена")}};
  for (const auto& c : cases) {
    setLanguage(c.lang);
    // The control is opened anew for each language and closed before the next switch, so every
    // case checks captions made under its own setting.
    auto* pages = show();
    EXPECT_EQ(pages->form()->btnApply->text(), c.apply) << c.lang;
    EXPECT_EQ(pages->form()->btnCancel->text(), c.cancel) << c.lang;
    close(pages);
  }
}

TEST_F(ObjectPages, LeavingATabAppliesItAndAFailedApplyKeepsIt) {
  auto* pages = show();
  auto* tabs = pages->form()->PageControl;
  RecordingViewer* a = viewerOf(pages, 0);
  RecordingViewer* g = viewerOf(pages, 1);
  a->applyResult = E_FAIL;
  tabs->setCurrentIndex(1);
  // The failed apply vetoes the switch: the index returns to 0, and the page that was asked for
  // gets no command at all.
  EXPECT_EQ(tabs->currentIndex(), 0) << "the edits of the page stay";
  EXPECT_TRUE(g->commands.empty());
  a->applyResult = S_OK;
  // Forgets the commands of the first showing and the failed attempt, so that the comparison below
  // covers the second switch alone.
  a->commands.clear();
  tabs->setCurrentIndex(1);
  EXPECT_EQ(tabs->currentIndex(), 1);
  // Apply precedes hide on the page being left. Each viewer keeps its own list, so the order
  // between the two viewers is not checked.
  EXPECT_EQ(a->commands, (std::vector<DWORD>{F_EO_APPLY, F_EO_HIDE}));
  EXPECT_EQ(g->commands, (std::vector<DWORD>{F_EO_UPDATECONTROL, F_EO_UPDATE, F_EO_SHOW}));
  close(pages);
}

TEST_F(ObjectPages, AnObjectThatCannotBeOpenedClearsThePages) {
  auto* pages = show();
  const OBJID missing = {{0x99, 9, 9, {9}}, 9};
  // The id was never added to the container. Tabs from the first binding are still there, so a
  // count of 0 after the update proves that they were removed.
  pages->BindToObject(container.get(), &missing, 0);
  pages->Command(F_EO_UPDATE);
  EXPECT_EQ(pages->form()->PageControl->count(), 0);
  EXPECT_TRUE(RecordingViewer::made.empty());
  close(pages);
}

using ScreenshotObjectPages = ObjectPages;

TEST_F(ScreenshotObjectPages, PagesWithTwoTabs) {
  // Needed before show(), since the English captions are checked below.
  setLanguage(1033);
  auto* pages = show();
  auto* form = pages->form();
  form->resize(480, 320);
  form->show();
  const QImage image = qx::test::screenshot(form, QStringLiteral("qxeditctl_objectpages"));
  ASSERT_EQ(image.size(), form->size());
  const auto count = [](const QImage& picture, const QRect& r, const std::function<bool(QColor)>& match) {
    int n = 0;
    // QRect's bottom() and right() are the last pixels inside, hence <=. A rectangle at 0 with
    // width 480 has right() 479.
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) n += match(picture.pixelColor(x, y));
    return n;
  };
  // Maps a widget to form coordinates, which are also image pixels because the image was asserted
  // to have the form's size.
  const auto onForm = [&](QWidget* w) { return QRect(w->mapTo(form, QPoint(0, 0)), w->size()); };
  // The page control over the button panel, 41 pixels high at the bottom, both as wide as the form.
  QTabWidget* tabs = form->PageControl;
  // The form is 320 high and the panel takes 41, which leaves 320 - 41 = 279 for the tabs.
  EXPECT_EQ(onForm(tabs), QRect(0, 0, 480, 279));
  EXPECT_EQ(onForm(form->CancelPanel), QRect(0, 279, 480, 41));
  // The tabs of the viewers that could be made, in the list's order, the first one active.
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Alpha"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Gamma"));
  QTabBar* bar = tabs->tabBar();
  EXPECT_LT(bar->tabRect(0).right(), bar->tabRect(1).left());
  EXPECT_EQ(tabs->currentIndex(), 0);
  // The active tab is drawn apart from the other one (compared beside their captions).
  const auto tabShade = [&](const QImage& picture, int index) {
    const QRect r(bar->mapTo(form, bar->tabRect(index).topLeft()), bar->tabRect(index).size());
    return picture.pixelColor(r.left() + 4, r.center().y());
  };
  EXPECT_NE(tabShade(image, 0), tabShade(image, 1));
  // The active viewer's control fills its tab; the other viewer has not placed one yet.
  RecordingViewer* alphaViewer = viewerOf(pages, 0);
  ASSERT_NE(alphaViewer, nullptr);
  ASSERT_TRUE(alphaViewer->control);
  EXPECT_EQ(alphaViewer->control->parentWidget(), tabs->widget(0));
  EXPECT_EQ(alphaViewer->control->geometry(), tabs->widget(0)->rect());
  EXPECT_TRUE(alphaViewer->control->isVisible());
  // A viewer creates its label on the first GetControl call, so null shows that the second page
  // was never asked for one.
  EXPECT_FALSE(viewerOf(pages, 1)->control);
  const QRect page = onForm(tabs->widget(0));
  // The caption covers some pixels, so nine tenths of the page must have the viewer's colour. A
  // page of 400 by 200 would need more than 72000 of its 80000.
  EXPECT_GT(count(image, page, [](QColor c) { return c == RecordingViewer::kColour; }),
            page.width() * page.height() * 9 / 10)
      << "the viewer is drawn over its page";
  // Apply, then Cancel, at the panel's right end, in the user's language and disabled while the
  // page holds no changes.
  const QRect apply = onForm(form->btnApply), cancel = onForm(form->btnCancel), panel = onForm(form->CancelPanel);
  EXPECT_EQ(form->btnApply->text(), QStringLiteral("Apply"));
  EXPECT_EQ(form->btnCancel->text(), QStringLiteral("Cancel"));
  EXPECT_LT(apply.right(), cancel.left());
  // With a panel 480 wide, right() is 479, so the button must end beyond pixel 459.
  EXPECT_GT(cancel.right(), panel.right() - 20);
  EXPECT_TRUE(panel.contains(apply) && panel.contains(cancel));
  // Sampled near the left edge, away from the buttons at the right end, to get the bare background
  // they are compared with.
  const QColor panelColour = image.pixelColor(panel.left() + 4, panel.center().y());
  for (QPushButton* b : {form->btnApply, form->btnCancel}) {
    EXPECT_TRUE(b->isVisible());
    EXPECT_FALSE(b->isEnabled());
    EXPECT_GT(count(image, onForm(b), [&](QColor c) { return c != panelColour; }), 100) << "drawn";
  }
  // Another tab is drawn active; a change on its page enables both buttons: they are drawn otherwise.
  tabs->setCurrentIndex(1);
  pages->EvDataChanged(nullptr, 3, nullptr);
  const QImage after = form->grab().toImage();
  EXPECT_TRUE(form->btnApply->isEnabled());
  EXPECT_NE(after.copy(apply), image.copy(apply));
  EXPECT_NE(after.copy(cancel), image.copy(cancel));
  // The two shades have swapped places exactly, so the drawing follows the current index and not
  // the tab's position.
  EXPECT_EQ(tabShade(after, 1), tabShade(image, 0));
  EXPECT_EQ(tabShade(after, 0), tabShade(image, 1));
  close(pages);
  setLanguage(1049);
}

}  // namespace
