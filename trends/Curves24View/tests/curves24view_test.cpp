// The daily trends viewer over an in-memory plant tree, the real value objects, templates and
// registry, and the real archive control and chart: the class table and its registration, the
// data source text, the machine id, the machine page without and with a daily trends folder (the
// control created, its errors shown, its storage and view kept), and the segment pages.
#include <gtest/gtest.h>

#include <QFrame>

#include "ArvRegistry/ArvRegistry.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "curves24view.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/fakes/userprops.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/viewerreport.h"

namespace curves24_test {
namespace {

using namespace curves24;

// In the literals \b is 0x08, the separator, and \a is 0x07. Parts after the second are dropped,
// so "/runs", "/daily", "/more" yields only the first two, while a single 0x07 empties both
// folders even though a separator follows it.
TEST(Curves24Helpers, DataSourceText) {
  struct Case {
    const char16_t* text;
    const char* blackbox;
    const char* daily;
  };
  for (const Case& c : std::initializer_list<Case>{{u"/runs\b/daily", "/runs", "/daily"},
                                                   {u"/runs", "/runs", ""},
                                                   {u"/runs\b/daily\b/more", "/runs", "/daily"},
                                                   {u"/runs\a\b/daily", "", ""},
                                                   {u"", "", ""}}) {
    const DataSourcePaths p = SplitDataSource(QString::fromUtf16(c.text));
    EXPECT_EQ(p.blackbox, QString::fromLatin1(c.blackbox));
    EXPECT_EQ(p.daily, QString::fromLatin1(c.daily));
  }
}

TEST(Curves24Helpers, FoldersAsStored) {
  QString f;
  // "." is dropped, "a" and ".." cancel out and the trailing slash goes, which leaves
  // "/data/daily".
  EXPECT_TRUE(NormalizeFolder(QStringLiteral("/data/./a/../daily/"), f));
  EXPECT_EQ(f, QStringLiteral("/data/daily"));
  // Text of blanks alone counts as empty and is accepted; f still holds the previous result here,
  // so the check below also shows that it gets overwritten.
  EXPECT_TRUE(NormalizeFolder(QStringLiteral("  "), f));
  EXPECT_TRUE(f.isEmpty());
  // Relative paths and control characters are refused. 0x08 matters most: stored inside a folder,
  // it would be read back as the separator and split that folder in two.
  for (const char16_t* bad : {u"data/daily", u"../daily", u"/data/da\x01ily", u"/data/da\bily"})
    EXPECT_FALSE(NormalizeFolder(QString::fromUtf16(bad), f)) << QString::fromUtf16(bad).toStdString();
}

TEST(Curves24Helpers, MachineIdAndService) {
  int id = -1;
  // Leading blanks are skipped and reading stops at the first character that is not a digit, so "
  // 12ab" gives 12.
  EXPECT_EQ(ParseMachineId(u"  12ab", id), S_OK);
  EXPECT_EQ(id, 12);
  // A number beyond 32 bits names no machine (it would wrap onto another machine's number).
  for (const char16_t* bad : {u"", u"x12", u"-3", u"4294967297", u"99999999999999999999"}) {
    // Set again for each case, so that a write by one refused text cannot hide behind the next.
    // 4294967297 is 2^32 + 1 and would wrap to 1.
    id = 5;
    EXPECT_EQ(ParseMachineId(bad, id), E_FAIL);
    EXPECT_EQ(id, 5);
  }
  EXPECT_EQ(EnsureServiceRunning(kArchiveService), S_FALSE);  // nothing is started from a page
}

TEST(Curves24Table, RowsOfThePages) {
  const auto t = classTable();
  // Stops the test on a wrong size, since the checks below index rows 0 to 2 directly.
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(*t[0].pClsid, CLSID_TTrend24Viewer_Machine);
  EXPECT_EQ(std::u16string(t[0].pszDescription), u"Trend24Viewer_Machine of Quorvex-Standard");
  EXPECT_EQ(std::u16string(t[0].pszIcon), u",ICON_RETROSPECT");
  EXPECT_EQ(t[0].dwLocaleNameId, 17681u);
  EXPECT_EQ(*t[0].ppServedClasses[0], CLSID_MachineNode);
  EXPECT_EQ(t[0].dwViewerGroupNumber, 2u);
  EXPECT_EQ(t[0].dwViewerPriority, 800u);
  EXPECT_EQ(*t[1].pClsid, CLSID_TTrend24DataSourceViewer);
  EXPECT_EQ(*t[2].pClsid, CLSID_TTrend24DataSourceEditor);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(std::u16string(t[i].pszIcon), u",ICON_DATASOURCEBBT24");
    EXPECT_EQ(t[i].dwLocaleNameId, 17682u);
    EXPECT_EQ(*t[i].ppServedClasses[0], CLSID_SegmentNode);
    EXPECT_EQ(t[i].dwViewerPriority, 5100u);
    EXPECT_EQ(std::u16string(t[i].pszThreadingModel), u"Both");
    EXPECT_EQ(t[i].pszProgId, nullptr);
  }
  EXPECT_EQ(*t[0].ppCategories[2], CATID_EditObjectViewer);
  EXPECT_EQ(*t[2].ppCategories[1], CATID_EditObjectEditor);
  // The category list has no count: a null entry ends it, here after the editor's two categories.
  EXPECT_EQ(t[2].ppCategories[2], nullptr);
}

TEST(Curves24Table, RegisteredAsViewerOfMachines) {
  ASSERT_TRUE(qx::test::registerComponents({"Curves24View"}));
  const std::u16string served =
      u"CLSID\\{82275BE2-4321-11D3-AD14-004095E1FB18}\\DefaultViewer\\{E1CA844B-4CC0-4488-87DB-D20EC2512DB2}";
  // The last GUID in the key is CLSID_TTrend24Viewer_Machine written as text, and 800 is the
  // priority in row 0 of the class table, so both must change together.
  EXPECT_EQ(qx::test::readClassesDword(served, u"ViewerPriority"), 800u);
}

// A container object with a data storage (its templates) and user properties.
class Node final : public qx::ComObject<Node, IDataStorage, IUserPropStorage> {
 public:
  HRESULT GetTrend(REFIID riid, void** ppv) override { return data->GetTrend(riid, ppv); }
  HRESULT PutData(IUnknown* p, DWORD f) override { return data->PutData(p, f); }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return data->GetDataTemplate(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown* t) override { return data->SetDataTemplate(t); }
  HRESULT GetUserProp(DWORD id, DWORD r, REFCLSID c, REFIID riid, void** ppv) override {
    return props->GetUserProp(id, r, c, riid, ppv);
  }
  HRESULT SetUserProp(DWORD id, DWORD r, REFCLSID c, IUnknown* v) override {
    // A failing storeFailure is returned before props is touched, so the value stored earlier
    // stays readable while writes fail.
    return FAILED(storeFailure) ? storeFailure : props->SetUserProp(id, r, c, v);
  }

  HRESULT storeFailure = S_OK;

  qx::ComPtr<qx::fakes::FakeTemplateStorage> data = qx::makeObject<qx::fakes::FakeTemplateStorage>();
  qx::ComPtr<qx::fakes::FakeUserPropStorage> props = qx::fakes::FakeUserPropStorage::create();
};

class Curves24Page : public ::testing::Test {
 protected:
  // The pages, the archive control and the value objects are created through COM by class id, so
  // their servers are registered once before the first test of the suite.
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents(
        {"ZeltValueObjects", "qxdatcls", "ArvRegistry", "TrendSets", "CurveView", "ArchCurve24View"}));
  }
  void SetUp() override {
    // Answers each message box with OK and keeps its text in boxes, so no test waits for a user
    // and the tests can count and read what was shown.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(QString::fromStdU16String(o.text));
      return IDOK;
    });
  }
  // The page is closed while the automatic answer is still in place, so a box shown during closing
  // is answered too. The answer captures this and must be removed before the fixture goes away.
  void TearDown() override {
    close();
    qx::ui::setMessageBoxAutoAnswer({});
  }
  void close() {
    // viewer is a plain pointer kept alive by the reference in page, so unbinding comes first and
    // the pointer is cleared before the release. A second call finds it null and does nothing,
    // which lets a test close early and TearDown close again.
    if (viewer) viewer->UnbindFromObject();
    viewer = nullptr;
    page.reset();
  }

  // Plant, segment (with the data source text), machine "12".
  void build(const char16_t* source) {
    const OBJID plant = container->add(container->root(), u"Plant", CLSID_PlantNode);
    segment = container->add(plant, u"Shop", CLSID_SegmentNode);
    seg = node(segment);
    // A null source leaves the segment without the property, unlike an empty string, which stores
    // an empty text.
    if (source) {
      qx::ComPtr<IIntEnum> text;
      ASSERT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IIntEnum, text.put_void()), S_OK);
      // SetDescription takes a writable string, so the constant source is copied first.
      std::u16string copy = source;
      text->SetDescription(copy.data());
      seg->props->SetUserProp(0, 0, CLSID_IntEnum, text.get());
    }
    machine = container->add(segment, u"Machine", CLSID_MachineNode);
    // The machine's number comes from the name of its template, "12", and not from the object's
    // name in the container, "Machine".
    auto* t = node(machine)->data->make<IStructTemplate>(CLSID_PlantTemplate, IID_IStructTemplate);
    ASSERT_TRUE(t);
    t->SetName(u"12");
  }
  Node* node(const OBJID& id) {
    auto n = qx::makeObject<Node>();
    container->setInstance(id, static_cast<IDataStorage*>(n.get()));
    // This reference keeps the node alive as long as the fixture, which makes the plain pointer
    // returned here, and seg, valid through the whole test.
    nodes.push_back(n);
    return n.get();
  }
  template <class P>
  P* open(size_t row, const OBJID& id) {
    // Creation hands over one reference. The query puts a second one into page and the release
    // drops the first, so page alone owns the object afterwards.
    TUnknown* object = nullptr;
    EXPECT_EQ(classTable()[row].pfnCreate(nullptr, &object), S_OK);
    EXPECT_EQ(object->Init(), S_OK);
    EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
    object->NondelegatingRelease();
    // The cast is unchecked: P must be the class that the given row creates. Binding must come
    // before loading, and EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    auto* p = static_cast<P*>(static_cast<TBaseViewer*>(object));
    viewer = p;
    EXPECT_EQ(p->BindToObject(container.get(), &id, 0), S_OK);
    EXPECT_EQ(p->LoadData(), S_OK);
    return p;
  }
  QString storedText() const {
    qx::ComPtr<IIntEnum> text;
    // Reads the same property that build() writes; a missing one gives an empty string.
    if (FAILED(seg->props->GetUserProp(0, 0, CLSID_IntEnum, IID_IIntEnum, text.put_void())) || !text) return {};
    return QString::fromUtf16(text->GetDescription());
  }

  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  std::vector<qx::ComPtr<Node>> nodes;
  OBJID segment{}, machine{};
  Node* seg = nullptr;
  qx::ComPtr<IUnknown> page;
  TBaseViewer* viewer = nullptr;
  QStringList boxes;
};

TEST_F(Curves24Page, MachineWithoutADailyFolderShowsTheText) {
  // Without 0x08 the whole text is the run-down folder and the daily one is empty, so the page
  // shows its label and creates no control.
  build(u"/data/runs");
  auto* p = open<TTrend24Viewer_Machine>(0, machine);
  ASSERT_TRUE(p->Form());
  EXPECT_FALSE(p->Form()->Label1->isHidden());
  EXPECT_EQ(p->Form()->Label1->text(), ResString(IDS_NO_DATA_SOURCE));
  EXPECT_EQ(p->Form()->m_pArchiveControl, nullptr);
  int id = -1;
  EXPECT_EQ(p->ReadMachineId(id), S_OK);
  EXPECT_EQ(id, 12);
  // A segment is no machine: bound, but not of the page's class.
  close();
  // Created by hand because open() expects S_OK from binding, while here S_FALSE is the right
  // answer. Setting viewer lets TearDown unbind this page as well.
  TUnknown* object = nullptr;
  ASSERT_EQ(classTable()[0].pfnCreate(nullptr, &object), S_OK);
  ASSERT_EQ(object->Init(), S_OK);
  ASSERT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
  object->NondelegatingRelease();
  viewer = static_cast<TBaseViewer*>(object);
  EXPECT_EQ(viewer->BindToObject(container.get(), &segment, 0), S_FALSE);
}

TEST_F(Curves24Page, MachineWithADailyFolderHostsTheControl) {
  // The daily folder has blanks around it and must still count as a folder.
  build(u"/data/runs\b /data/daily ");
  ::unsetenv(kEncodingVariable);
  // No archive host listens here: the control reports, the page shows it and goes on.
  auto* p = open<TTrend24Viewer_Machine>(0, machine);
  ASSERT_TRUE(p->Form());
  EXPECT_TRUE(p->Form()->Label1->isHidden());
  ASSERT_TRUE(p->Form()->m_pArchiveControl);
  EXPECT_TRUE(p->Form()->m_pArchiveControl->HasObject());
  EXPECT_NE(p->Form()->m_dwErrorsCookie, 0u);
  // The variable was removed before the page opened, so this value was set during opening: the
  // loader's language number as decimal text.
  EXPECT_EQ(qgetenv(kEncodingVariable), QByteArray::number(TResLoader().Language()));
  // Lets queued events run before boxes is read, so a report that arrives through the event loop
  // is counted.
  QCoreApplication::processEvents();
  ASSERT_GE(boxes.size(), 1);
  // Only the end is compared: the framework's own text for the code comes before the two line
  // breaks and is left open.
  EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("\r\n\r\nError: 00030018. Details: "))) << boxes[0].toStdString();
  // Closing keeps the control's storage in the segment and its view in the registry.
  close();
  qx::ComPtr<IByteArray> image;
  // Both values are read after close() because they are written while the page closes. The image
  // has the same two ids as the data source text but another class id, so neither replaces the
  // other.
  ASSERT_EQ(seg->props->GetUserProp(0, 0, CLSID_ByteArray, IID_IByteArray, image.put_void()), S_OK);
  ASSERT_TRUE(image);
  EXPECT_GT(image->GetCount(), 0u);
  qx::ComPtr<IArvRegistry> key;
  ASSERT_EQ(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, key.put_void()),
            S_OK);
  key->SetAccess(KEY_READ);
  ASSERT_EQ(key->OpenCurrentUser(), S_OK);
  REGBINARY_tag value{};
  ASSERT_EQ(key->GetBinary(kViewConfigValue, &value), S_OK);
  EXPECT_GT(value.nSize, 0u);
  // The buffer returned by GetBinary belongs to the caller and is freed with the COM allocator.
  CoTaskMemFree(value.pData);
}

TEST_F(Curves24Page, SegmentViewerIsReadOnly) {
  build(u"/data/runs\b/data/daily");
  auto* p = open<TTrend24DataSourceViewer>(1, segment);
  ASSERT_TRUE(p->Form());
  EXPECT_EQ(p->Form()->BlackboxPathEdit->text(), QStringLiteral("/data/runs"));
  EXPECT_EQ(p->Form()->Trends24PathEdit->text(), QStringLiteral("/data/daily"));
  EXPECT_TRUE(p->Form()->BlackboxPathEdit->isReadOnly());
  EXPECT_TRUE(p->Form()->OpenDirBtn1->isHidden());
  EXPECT_EQ(p->SaveData(), S_OK);
}

// The rule beside each folder's caption starts after the caption's text: a long caption (the
// Russian ones) is not struck through.
TEST_F(Curves24Page, SegmentFormRulesStartAfterTheCaptions) {
  TTrend24ViewerSegmentForm form;
  form.show();
  for (QLabel* caption : {form.BlackboxPathCaption, form.Trends24PathCaption}) {
    SCOPED_TRACE(caption->text().toStdString());
    // The size hint gives the extent of the text itself; the label's own width may be larger.
    const QRect text(caption->pos(), caption->sizeHint());
    int rules = 0;
    for (QFrame* f : caption->parentWidget()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
      // QLabel derives from QFrame, so the search finds the captions too; the shape test leaves
      // only horizontal lines, and the height test those beside this caption.
      if (f->frameShape() != QFrame::HLine || f->y() < text.top() || f->y() > text.bottom()) continue;
      ++rules;
      // QRect::right() is left + width - 1: a text at 10 with width 100 ends at 109, so the rule
      // may start at 110.
      EXPECT_GT(f->x(), text.right());
      EXPECT_GT(f->width(), 0);
    }
    // Without this count a form with no rule at all would pass, since the loop would check
    // nothing.
    EXPECT_EQ(rules, 1);
  }
}

TEST_F(Curves24Page, SegmentEditorChecksAndStoresTheFolders) {
  build(u"/data/runs");
  auto* p = open<TTrend24DataSourceEditor>(2, segment);
  ASSERT_TRUE(p->Form());
  EXPECT_FALSE(p->Form()->BlackboxPathEdit->isReadOnly());
  EXPECT_EQ(p->Form()->Trends24PathEdit->text(), QString());
  // A relative folder is refused and shown; nothing is stored.
  p->Form()->Trends24PathEdit->setText(QStringLiteral("daily"));
  // "daily" is not absolute, so saving answers S_FALSE after one message box and the stored text
  // keeps only the run-down folder.
  EXPECT_EQ(p->SaveData(), S_FALSE);
  EXPECT_EQ(boxes.size(), 1);
  EXPECT_EQ(storedText(), QStringLiteral("/data/runs"));
  // The folder dialog's choice, resolved and stored after the run-down folder with 0x08.
  TTrend24ViewerSegmentForm::FolderDialog() = [](const QString& caption, const QString&) {
    EXPECT_TRUE(caption.startsWith(ResString(IDS_TRENDS24_PATH)));
    // Deliberately not in stored form: it must come back from the store as "/data/daily".
    return QStringLiteral("/data/x/../daily/");
  };
  // The choice marks the page changed as typing does, so the shell's Apply stores it.
  p->Form()->OpenDirBtn2->click();
  EXPECT_EQ(p->IsModified(), S_OK);
  EXPECT_EQ(p->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(storedText(), QStringLiteral("/data/runs\b/data/daily"));
  // A store that fails is no save: the shell's Apply fails, tells the user and keeps the edit.
  seg->storeFailure = STG_E_ACCESSDENIED;
  p->Form()->Trends24PathEdit->setText(QStringLiteral("/data/other"));
  // setText() does not emit textEdited, which Qt keeps for typing, so the signal is sent by hand
  // to mark the page changed.
  emit p->Form()->Trends24PathEdit->textEdited(QStringLiteral("/data/other"));
  // Drops the box from the refused folder above, so the count below covers only the failed store.
  boxes.clear();
  EXPECT_EQ(p->Command(F_EO_APPLY), STG_E_ACCESSDENIED);
  EXPECT_EQ(boxes.size(), 1);
  EXPECT_EQ(storedText(), QStringLiteral("/data/runs\b/data/daily"));
  seg->storeFailure = S_OK;
  EXPECT_EQ(p->Command(F_EO_APPLY), S_OK);  // still marked changed: the next Apply stores it
  EXPECT_EQ(storedText(), QStringLiteral("/data/runs\b/data/other"));
}

}  // namespace
}  // namespace curves24_test
