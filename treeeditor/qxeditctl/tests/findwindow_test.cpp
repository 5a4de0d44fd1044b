// The paste menu's keys and clicks, and the find window's frame.
#include "qx/qt_app.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "findframe.h"
#include "movecopy.h"
#include "pagefixture.h"
#include "qx/screenshot.h"
#include "qx/widgetcheck.h"
#include "texteditpage.h"

namespace {

using namespace qx::editctl;

// Each row runs on a fresh form: the name is set, the form opened, one key or click sent, and then
// the result, the hidden window and the untouched name are checked. The last part covers the
// opposite case, a key that must leave the menu open.
TEST(PasteMenu, KeysAndClicksGiveTheResults) {
  const struct {
    const char* what;
    // The action gets the form as an argument, so the lambdas capture nothing and one row can
    // serve any form.
    std::function<void(TMoveCopyForm&)> act;
    int result;
  } rows[] = {
      {"Enter in the name field", [](TMoveCopyForm& f) { QTest::keyClick(f.edtName, Qt::Key_Return); }, kPasteTree},
      {"keypad Enter", [](TMoveCopyForm& f) { QTest::keyClick(&f, Qt::Key_Enter); }, kPasteTree},
      {"Escape in the name field", [](TMoveCopyForm& f) { QTest::keyClick(f.edtName, Qt::Key_Escape); }, kPasteCancel},
      {"Escape", [](TMoveCopyForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }, kPasteCancel},
      {"background click", [](TMoveCopyForm& f) { QTest::mouseClick(&f, Qt::LeftButton, {}, QPoint(1, 1)); },
       kPasteCancel},
      {"Paste object", [](TMoveCopyForm& f) { f.btnCopyObject->click(); }, kPasteObject},
      {"Paste tree", [](TMoveCopyForm& f) { f.btnCopyTree->click(); }, kPasteTree},
      {"Create shortcut", [](TMoveCopyForm& f) { f.btnShortcut->click(); }, kPasteShortcut},
      {"Create link", [](TMoveCopyForm& f) { f.btnLink->click(); }, kPasteLink},
      {"Cancel", [](TMoveCopyForm& f) { f.btnCancel->click(); }, kPasteCancel},
  };
  // An action closes its form, so a form cannot be reused for the next row; the row's label tells
  // which one failed.
  for (const auto& r : rows) {
    TMoveCopyForm form;
    form.edtName->setText(QStringLiteral("Pump"));
    form.open();
    form.edtName->setFocus();
    r.act(form);
    EXPECT_EQ(form.result(), r.result) << r.what;
    EXPECT_FALSE(form.isVisible()) << r.what;
    // The name must come through every way of closing, so neither Enter nor Escape may change the
    // field's text.
    EXPECT_EQ(form.edtName->text(), QStringLiteral("Pump")) << r.what;
  }
  // This form starts with an empty name, so the single key press must leave exactly "a" in it, in
  // lower case because no Shift is sent.
  TMoveCopyForm form;
  form.open();
  QTest::keyClick(form.edtName, Qt::Key_A);
  EXPECT_TRUE(form.isVisible()) << "other keys are the field's";
  EXPECT_EQ(form.edtName->text(), QStringLiteral("a"));
}

// A class object that makes a text page as the search editor.
class SearchEditorFactory final : public qx::ComObject<SearchEditorFactory, IClassFactory> {
 public:
  // The new page starts with the reference of its creator. A successful query adds the caller's
  // reference, and the release below then takes away the creator's, leaving one. If Init or the
  // query fails, that same release is the last one and destroys the page.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* page = new TTextEditPage();
    HRESULT hr = page->Init();
    if (SUCCEEDED(hr)) hr = page->NondelegatingQueryInterface(riid, ppv);
    page->NondelegatingRelease();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// A search editor class that cannot create its objects.
class BrokenSearchEditorFactory final : public qx::ComObject<BrokenSearchEditorFactory, IClassFactory> {
 public:
  // Registered in place of the working factory, this makes the creation of the search page fail
  // with a code the test can recognise, E_NOTIMPL.
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Reads a reference count through the value Release returns: with 3 references, AddRef makes 4 and
// Release answers 3. The pointer must not be null, and the count is left as it was.
ULONG refsOf(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

using FindWindow = pagetest::PageTest;

// Follows the frame from creation to the end of its window, using the container's reference count
// to see whether the frame still lives.
TEST_F(FindWindow, HostsTheSearchEditorAndClosingReleasesEverything) {
  auto factory = qx::makeObject<SearchEditorFactory>();
  DWORD cookie = 0;
  // Puts the factory under CLSID_FindObj for this process, so the frame's request for a search
  // editor reaches it. The cookie is needed to take it out again.
  ASSERT_EQ(CoRegisterClassObject(CLSID_FindObj, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  // The baseline is read before the frame exists; later reads use the same interface, so the
  // numbers can be compared.
  const ULONG before = refsOf(static_cast<IObjectContainer*>(container.get()));
  auto* frame = new TFindFrame(nullptr, container.get(), objid, nullptr, nullptr);
  ASSERT_EQ(frame->Init(), S_OK);
  // A QPointer turns null when its window is destroyed, which the check after the deferred delete
  // relies on.
  QPointer<TFindFrameForm> window = frame->window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  // The container allocates the path's text; the caller frees it with CoTaskMemFree once the title
  // has been compared.
  WSTRING_tag path{0, nullptr};
  ASSERT_EQ(container->GetPathToSubParent(&objid, nullptr, nullptr, &path), S_OK);
  EXPECT_EQ(window->windowTitle().toStdU16String(), qx::wstringText(path));
  CoTaskMemFree(path.pszText);
  frame->NondelegatingRelease();  // the creator drops its pointer: the window holds the frame
  EXPECT_GT(refsOf(static_cast<IObjectContainer*>(container.get())), before);

  // From here the frame is reached through the window, because the test has given up its own
  // reference.
  IEditObjectFrame* face = window->frame;
  QWidget* control = nullptr;
  EXPECT_EQ(face->FindPanelControl(u"FindFrame", &control, 0), S_OK);
  EXPECT_EQ(control, window.data());
  EXPECT_EQ(face->FindPanelControl(u"FindObj", &control, 0), S_OK);
  EXPECT_NE(control, nullptr);
  qx::ComPtr<IUnknown> none;
  // A name the frame does not know and a drag-and-drop service it does not offer both give E_FAIL.
  EXPECT_EQ(face->FindPanelObject(u"Other", IID_IEditObject, none.put_void()), E_FAIL);
  EXPECT_EQ(face->QueryObject(CLSID_EditObjectDragDrop, IID_IEditObjectDragDrop, none.put_void()), E_FAIL);

  // Closing lets go of the frame at once, while the window object itself goes later. The count is
  // therefore checked before the deferred delete is run by hand, as no event loop is running here.
  window->close();
  EXPECT_EQ(refsOf(static_cast<IObjectContainer*>(container.get())), before) << "closing released the frame's container reference";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);
  CoRevokeClassObject(cookie);
}

// The window can also go without being closed: deleting a parent widget destroys its children. The
// frame's reference must be dropped on that path too, or the container would stay referenced.
TEST_F(FindWindow, WindowDestroyedWithItsParentReleasesTheFrame) {
  auto factory = qx::makeObject<SearchEditorFactory>();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_FindObj, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  const ULONG before = refsOf(static_cast<IObjectContainer*>(container.get()));
  auto* treeWindow = new QWidget;
  auto* frame = new TFindFrame(treeWindow, container.get(), objid, nullptr, nullptr);
  ASSERT_EQ(frame->Init(), S_OK);
  // After this only the window keeps the frame alive, so the delete below has to end both.
  frame->NondelegatingRelease();
  delete treeWindow;
  EXPECT_EQ(refsOf(static_cast<IObjectContainer*>(container.get())), before);
  CoRevokeClassObject(cookie);
}

TEST_F(FindWindow, MissingSearchEditorShowsAnErrorAndCloses) {
  auto factory = qx::makeObject<BrokenSearchEditorFactory>();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_FindObj, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  const ULONG before = refsOf(static_cast<IObjectContainer*>(container.get()));
  auto* frame = new TFindFrame(nullptr, container.get(), objid, nullptr, nullptr);
  // Taken before Init, because the window may be gone once Init has failed; the visibility check
  // accepts a destroyed window as well as a hidden one.
  QPointer<TFindFrameForm> window = frame->window();
  frame->NondelegatingAddRef();  // kept here to look at the frame afterwards
  EXPECT_EQ(frame->Init(), E_NOTIMPL) << "the search page's class refuses";
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(window && window->isVisible());
  QWidget* control = nullptr;
  EXPECT_EQ(frame->FindPanelControl(u"FindObj", &control, 0), E_FAIL) << "the missing editor is never called";
  // One release matches the extra AddRef above and the other the creator's reference; only then
  // can the container's count be back at the baseline.
  frame->NondelegatingRelease();
  frame->NondelegatingRelease();
  EXPECT_EQ(refsOf(static_cast<IObjectContainer*>(container.get())), before);
  CoRevokeClassObject(cookie);
}

// The pop-up as it opens at a drop: no caption bar, the name on top, then the four ways to paste
// (the tree first, in bold) and Cancel, one below the other; the two keyboard buttons out of sight.
TEST(ScreenshotPasteMenu, MenuWithName) {
  namespace look = qx::test::look;
  TMoveCopyForm form;
  form.edtName->setText(QStringLiteral("Pump"));
  // The form is never opened here, so it is given its layout size before the picture is taken and
  // positions are compared.
  form.adjustSize();
  const QImage image = qx::test::screenshot(&form, QStringLiteral("qxeditctl_pastemenu"));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(look::joined(look::shownTexts(&form)),
            look::joined({"Pump", "Вставить дерево", "Вставить объект", "Создать ярлык", "Создать ссылку", "Отмена"}));
  // The expected order from top to bottom; the loop compares each entry with the one before it, so
  // the first has only its own checks.
  QWidget* const column[] = {form.edtName,     form.btnCopyTree, form.btnCopyObject,
                             form.btnShortcut, form.btnLink,     form.btnCancel};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(look::wholly(&form, column[i]));
    EXPECT_TRUE(column[i]->isEnabled());
    if (i > 0) {
      EXPECT_TRUE(look::above(column[i - 1], column[i], &form));
    }
  }
  EXPECT_TRUE(form.btnCopyTree->font().bold());
  for (QToolButton* b : {form.btnCopyObject, form.btnShortcut, form.btnLink, form.btnCancel})
    EXPECT_FALSE(b->font().bold()) << b->text().toStdString();
  for (QPushButton* b : {form.btnOk, form.btnCancel2}) EXPECT_FALSE(look::shows(&form, b));
  // Each choice's text is drawn on its button.
  for (QWidget* b : column) EXPECT_GT(look::colourCount(image, look::rectIn(b, &form)), 1);
}

}  // namespace
