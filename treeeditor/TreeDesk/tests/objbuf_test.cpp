// The objects buffer against the fake container: refreshes that follow deletions and creations,
// the device column of element models, commits with and without a pressed row, Enter and Esc
// sent to the frame's page, the class taken from the slot, and the end of a drag.
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "objbuf.h"
#include "qx/screenshot.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/namelist.h"
#include "streeformfixture.h"
#include "textlanguage.h"

namespace streetest {
namespace {

using treedesk::TObjectsBuffer;

// The buffer's frame: services, and the page commands it receives.
class BufferFrame final : public qx::ComObject<BufferFrame, IEditObjectFrame, IUserPropPageItem> {
 public:
  std::map<GUID, qx::ComPtr<IUnknown>> services;
  std::vector<LONG> commands;
  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    auto it = services.find(service);
    if (it == services.end() || !it->second) return E_NOINTERFACE;
    return it->second->QueryInterface(riid, ppv);
  }
  HRESULT FindPanelObject(LPCWSTR, REFIID, void**) override { return E_FAIL; }
  HRESULT FindPanelControl(LPCWSTR, QWidget**, DWORD) override { return E_FAIL; }
  HRESULT GetName(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetControl(void**) override { return E_NOTIMPL; }
  HRESULT Perform(LONG type) override {
    commands.push_back(type);
    return S_OK;
  }
  HRESULT GetHandler(IUserEventHandler**) override { return E_NOTIMPL; }
  HRESULT SetHandler(IUserEventHandler*) override { return S_OK; }
};

class ObjectsBuffer : public TreeFixture {
 public:
  void SetUp() override {
    TreeFixture::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_EditObjectDragDrop, nullptr, CLSCTX_INPROC_SERVER, IID_IEditObjectDragDrop,
                               slot.put_void()),
              S_OK);
    slot->SetData(nullptr);
    bframe = qx::makeObject<BufferFrame>();
    bframe->services[SID_ClassesInfo] = qx::ComPtr<IUnknown>(static_cast<IClassesInfo*>(info.get()));
    bframe->services[CLSID_EditObjectDragDrop] =
        qx::ComPtr<IUnknown>(static_cast<IEditObjectDragDrop*>(slot.get()));
    elements = container->add(root, u"Elements", cls::kElementModelsRoot);
    e1 = container->add(elements, u"E1", cls::kElementModel);
    e2 = container->add(elements, u"E2", cls::kElementModel);
    e3 = container->add(elements, u"E3", cls::kElementModel);
    setDeviceType(container.get(), e1, 9);
    setDeviceType(container.get(), e3, 99);
  }
  void TearDown() override {
    closeBuffer();
    if (slot) slot->SetData(nullptr);
    TreeFixture::TearDown();
  }
  void openBuffer(bool elementModels, const OBJID& target) {
    closeBuffer();
    TUnknown* obj = nullptr;
    ASSERT_EQ(elementModels ? TObjectsBuffer::CreateVisualObjectsContainer(nullptr, &obj)
                            : TObjectsBuffer::CreateCoordinateObjects(nullptr, &obj),
              S_OK);
    buffer = static_cast<TObjectsBuffer*>(obj);
    ASSERT_EQ(buffer->Init(), S_OK);
    buffer->SetFrame(bframe.get(), FALSE);
    QWidget* control = nullptr;
    ASSERT_EQ(buffer->GetControl(&control, 0), S_OK);
    control->show();
    ASSERT_EQ(buffer->BindToObject(container.get(), &target, 0), S_OK);
    EXPECT_EQ(buffer->Command(F_EO_UPDATE), S_OK);
  }
  void closeBuffer() {
    if (!buffer) return;
    buffer->UnbindFromObject();
    buffer->SetFrame(nullptr, FALSE);
    buffer->NondelegatingRelease();
    buffer = nullptr;
  }
  QTreeWidget* list() const { return buffer->form()->Objects; }
  // The rows: name, and the device column in brackets when it has text.
  std::string rows() const {
    std::string out;
    for (int i = 0; i < list()->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* r = list()->topLevelItem(i);
      out += (out.empty() ? "" : ",") + r->text(0).toStdString();
      if (!r->text(1).isEmpty()) out += "[" + r->text(1).toStdString() + "]";
    }
    return out;
  }
  QTreeWidgetItem* row(const char* name) const {
    const auto found = list()->findItems(QString::fromLatin1(name), Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.front();
  }
  std::vector<OBJID> inSlot() const {
    std::vector<OBJID> out;
    qx::ComPtr<IDragOBJID> l;
    if (SUCCEEDED(slot->QueryData(IID_IDragOBJID, l.put_void())) && l)
      for (LONG i = 0; i < l->GetCount(); ++i) out.push_back(*l->GetObjid(i));
    return out;
  }

  qx::ComPtr<IEditObjectDragDrop> slot;
  qx::ComPtr<BufferFrame> bframe;
  TObjectsBuffer* buffer = nullptr;
  OBJID elements{}, e1{}, e2{}, e3{};
};

TEST_F(ObjectsBuffer, RefreshFollowsDeletionsAndCreationsKeepingTheOrder) {
  openBuffer(true, root);
  TNameList kinds;
  kinds.LoadDeviceKinds();
  const int kind = kinds.IndexOf(9);
  ASSERT_GE(kind, 0);
  const std::string drk = qx::toUtf8(std::u16string(kinds[static_cast<ULONG>(kind)]->name.view()));
  // E2 has no model template: no device text; an unknown device code is named as such.
  EXPECT_EQ(rows(), "Bearing,E1[" + drk + "],E2,E3[Unsupported device type]");
  EXPECT_FALSE(list()->isColumnHidden(1));
  EXPECT_TRUE(buffer->form()->ControlPanel->isHidden());
  ASSERT_EQ(container->DeleteTree(&e2, INVALID_GUID), S_OK);
  const OBJID e4 = container->add(elements, u"E4", cls::kElementModel);
  container->add(root, u"Fan", cls::kMachine);  // another class: not listed
  buffer->Command(F_EO_UPDATE);
  EXPECT_EQ(rows(), "Bearing,E1[" + drk + "],E3[Unsupported device type],E4");
  // A second refresh adds nothing; the records name the objects.
  buffer->Command(F_EO_CANCEL);
  EXPECT_EQ(rows(), "Bearing,E1[" + drk + "],E3[Unsupported device type],E4");
  EXPECT_EQ(TObjectsBuffer::recordOf(row("E4"))->objid, e4);
  EXPECT_EQ(qx::toUtf8(TObjectsBuffer::recordOf(row("E4"))->path), "\\\\Elements\\E4");
}

TEST_F(ObjectsBuffer, CommitTakesThePressedRowElseTheSelectedOnes) {
  openBuffer(true, elements);
  row("E1")->setSelected(true);
  row("E3")->setSelected(true);
  buffer->Command(F_EO_ACTIVEOBJECTUPDATE);
  EXPECT_EQ(inSlot(), (std::vector<OBJID>{e1, e3}));
  // A press (Ctrl adds the row to the selection) remembers its row until the release.
  QWidget* viewport = list()->viewport();
  const QPoint at = list()->visualItemRect(row("E2")).center();
  QTest::mousePress(viewport, Qt::LeftButton, Qt::ControlModifier, at);
  EXPECT_TRUE(row("E2")->isSelected());
  QTest::keyClick(list(), Qt::Key_Return);
  EXPECT_EQ(inSlot(), std::vector<OBJID>{e2});
  EXPECT_EQ(bframe->commands, std::vector<LONG>{10});
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ControlModifier, at);
  QTest::keyClick(list(), Qt::Key_Enter);
  EXPECT_EQ(inSlot(), (std::vector<OBJID>{e1, e2, e3}));
  // Esc only tells the frame.
  slot->SetData(nullptr);
  QTest::keyClick(list(), Qt::Key_Escape);
  EXPECT_EQ(bframe->commands, (std::vector<LONG>{10, 10, 2}));
  EXPECT_TRUE(inSlot().empty());
  // A drag out of the list commits; its end empties the slot.
  buffer->StartDrag();
  EXPECT_EQ(inSlot().size(), 3u);
  buffer->EndDrag();
  EXPECT_TRUE(inSlot().empty());
}

TEST_F(ObjectsBuffer, ClassFromTheSlotKeptWhenTheSlotEmpties) {
  const OBJID pumpModel = container->add(elements, u"Pump", cls::kMachine);
  openBuffer(false, root);
  EXPECT_EQ(rows(), "");  // an empty slot names no class
  EXPECT_FALSE(buffer->form()->ControlPanel->isHidden());
  slot->SetObjid(&fan, &cls::kMachine);
  buffer->Command(F_EO_UPDATE);
  EXPECT_EQ(rows(), "Pump,Fan,Pump");
  EXPECT_TRUE(list()->isColumnHidden(1));
  slot->SetData(nullptr);
  container->DeleteTree(&pumpModel, INVALID_GUID);
  buffer->Command(F_EO_UPDATE);
  EXPECT_EQ(rows(), "Pump,Fan");
  EXPECT_EQ(buffer->listedClass(), cls::kMachine);
}

using ScreenshotObjectsBuffer = ObjectsBuffer;

// The header captions of the list, left to right, and the place of each column in the form.
std::vector<std::string> bufferColumns(QTreeWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->columnCount(); ++i)
    if (!list->isColumnHidden(i)) out.push_back(list->headerItem()->text(i).toStdString());
  return out;
}

TEST_F(ScreenshotObjectsBuffer, ElementModels) {
  const treotest::TextLanguage english(1033);
  openBuffer(true, elements);
  treedesk::TShowObjForm* form = buffer->form();
  const QImage image = qx::test::screenshot(form, "objects_buffer");
  // Only the list, its name column a third of the form wide, the device column the rest.
  EXPECT_FALSE(form->ControlPanel->isVisibleTo(form));
  EXPECT_EQ(qx::test::rectIn(form, list()), form->rect());
  EXPECT_EQ(bufferColumns(list()), (std::vector<std::string>{"Name", "Measurement device type"}));
  EXPECT_EQ(list()->header()->sectionSize(0), form->width() / 3);
  EXPECT_GE(list()->header()->sectionSize(1), form->width() - form->width() / 3 - 4);
  TNameList kinds;
  kinds.LoadDeviceKinds();
  const int kind = kinds.IndexOf(9);
  ASSERT_GE(kind, 0);
  const std::string drk = qx::toUtf8(std::u16string(kinds[static_cast<ULONG>(kind)]->name.view()));
  EXPECT_EQ(rows(), "E1[" + drk + "],E2,E3[Unsupported device type]");
  // Each row's texts drawn in their columns: E2 has none in the second.
  for (const char* name : {"E1", "E2", "E3"}) {
    SCOPED_TRACE(name);
    const QTreeWidgetItem* r = row(name);
    ASSERT_NE(r, nullptr);
    const auto cell = [&](int column) {
      const QRect v =
          list()->visualRect(list()->indexFromItem(r, column)).intersected(list()->viewport()->rect());
      return QRect(list()->viewport()->mapTo(form, v.topLeft()), v.size()).adjusted(1, 1, -1, -1);
    };
    EXPECT_FALSE(qx::test::inkRect(image, cell(0)).isEmpty());
    EXPECT_EQ(qx::test::inkRect(image, cell(1)).isEmpty(), std::string(name) == "E2");
  }
}

TEST_F(ScreenshotObjectsBuffer, ObjectsOfTheSlotsClass) {
  const treotest::TextLanguage english(1033);
  openBuffer(false, root);
  slot->SetObjid(&fan, &cls::kMachine);
  buffer->Command(F_EO_UPDATE);
  treedesk::TShowObjForm* form = buffer->form();
  const QImage image = qx::test::screenshot(form, "objects_buffer_slot_class");
  // The machines in the name column alone, across the list; the OK and Cancel panel below the list.
  EXPECT_EQ(bufferColumns(list()), (std::vector<std::string>{"Name"}));
  EXPECT_GE(list()->header()->sectionSize(0), form->width() - 4);
  EXPECT_EQ(rows(), "Pump,Fan");
  const QRect panel = qx::test::rectIn(form, form->ControlPanel);
  EXPECT_TRUE(form->ControlPanel->isVisibleTo(form));
  EXPECT_EQ(panel.height(), 49);
  EXPECT_EQ(panel.bottom(), form->rect().bottom());
  EXPECT_EQ(qx::test::rectIn(form, list()).bottom() + 1, panel.top());
  EXPECT_EQ(qx::test::shownTexts<QPushButton>(form), (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(form->OKbtn->geometry(), QRect(20, 16, 72, 22));
  EXPECT_EQ(form->CancelBtn->geometry(), QRect(124, 16, 72, 22));
  for (QPushButton* b : {form->OKbtn, form->CancelBtn}) {
    EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    EXPECT_FALSE(qx::test::inkRect(image, qx::test::rectIn(form, b).adjusted(4, 4, -4, -4)).isEmpty());
  }
}

}  // namespace
}  // namespace streetest
