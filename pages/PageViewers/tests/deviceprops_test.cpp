// The property editor and viewer of the portable collectors.
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "devicefixture.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// The data storage of a device object: its properties record and description in real templates.
class DeviceStorage final : public qx::ComObject<DeviceStorage, IDataStorage> {
 public:
  // The flag fixes which record and template this storage handles for its lifetime, so it must
  // match the class of the device object it is attached to.
  explicit DeviceStorage(bool pcx25) : pcx25_(pcx25) {}
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // Builds a new template on each call and copies the record and description into it. Edits to
  // that template therefore do not reach this storage until it is handed back through
  // SetDataTemplate.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // Only the template of the chosen model is given out. The output is already null here, so a
    // refused caller holds no stale pointer.
    if (riid != (pcx25_ ? IID_IPCX25Template : IID_IPCX45Template)) return E_NOINTERFACE;
    qx::ComPtr<IStructTemplate> t;
    HRESULT hr = CoCreateInstance(pcx25_ ? CLSID_PCX25Template : CLSID_PCX45Template, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IStructTemplate, t.put_void());
    if (FAILED(hr)) return hr;
    t->SetComment(comment.c_str());
    if (pcx25_) {
      qx::ComPtr<IPCX25Template> p;
      t->QueryInterface(IID_IPCX25Template, p.put_void());
      *p->GetPtr() = rec25;
    } else {
      qx::ComPtr<IPCX45Template> p;
      t->QueryInterface(IID_IPCX45Template, p.put_void());
      *p->GetPtr() = rec45;
    }
    // Comes after the description and record are filled in, so that the template starts out as
    // unchanged whatever the setup did to its flag.
    t->SetChanged(0);
    // The caller gets its own reference through the query; the local one is released on return.
    return t->QueryInterface(riid, ppv);
  }
  // Counts the call, then copies the description and the record out of the template. Since it
  // keeps no reference to it, the tests can compare plain values.
  HRESULT SetDataTemplate(IUnknown* pTemplate) override {
    ++sets;
    qx::ComPtr<IStructTemplate> t;
    pTemplate->QueryInterface(IID_IStructTemplate, t.put_void());
    comment = t->GetComment();
    if (pcx25_) {
      qx::ComPtr<IPCX25Template> p;
      pTemplate->QueryInterface(IID_IPCX25Template, p.put_void());
      rec25 = *p->GetPtr();
    } else {
      qx::ComPtr<IPCX45Template> p;
      pTemplate->QueryInterface(IID_IPCX45Template, p.put_void());
      rec45 = *p->GetPtr();
    }
    return S_OK;
  }
  // The first number is the unit and is shown as mm/s; then come version, serial number and the
  // two sensitivities.
  PCX45REC_tag rec45{102, 3, 1234, 2.88f, 10.0f};
  PCX25REC_tag rec25{2, 12, 5.5f};
  // The stored line break has two characters, while the edit field gives back a single one. The
  // expected text is therefore "first\nsecond".
  std::u16string comment = u"first\r\nsecond";
  // Lets a test tell "nothing was stored" from "the same values were stored again".
  int sets = 0;

 private:
  bool pcx25_;
};

class DeviceProps : public CollectorPageTest {
 protected:
  // Adds the device, attaches its storage and only then binds the page, because the page finds the
  // storage through the container. Each call makes a new device and storage, so edits of an
  // earlier page do not carry over.
  PageRef show(const CLSID& page, bool pcx25 = false) {
    deviceId = container->add(container->root(), u"Analyzer 1", pcx25 ? CLSID_CollectorPCX25 : CLSID_CollectorPCX45);
    storage = qx::makeObject<DeviceStorage>(pcx25);
    container->setInstance(deviceId, static_cast<IDataStorage*>(storage.get()));
    PageRef ref(page);
    EXPECT_EQ(ref.eo()->BindToObject(container.get(), &deviceId, 0), S_OK);
    EXPECT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    return ref;
  }
  // Valid for editor pages only: for any other page the cast gives null, and the result is used
  // unchecked. The viewer helper has the matching limit.
  static TDevicePropEditorForm* editor(const PageRef& ref) {
    return dynamic_cast<TDevicePropEditor*>(ref.page)->Form();
  }
  static TDevicePropViewerForm* viewer(const PageRef& ref) {
    return dynamic_cast<TDevicePropViewer*>(ref.page)->Form();
  }
  // Held by the fixture so that the stored values can be read after a save; it refers to the
  // storage of the latest page.
  qx::ComPtr<DeviceStorage> storage;
};

TEST_F(DeviceProps, Pcx45EditorLoads) {
  PageRef ref = show(CLSID_DevicePCX45PropEditor);
  auto* f = editor(ref);
  EXPECT_EQ(f->lblDataDeviceName->text(), "Analyzer 1");
  EXPECT_EQ(f->lblDataType->text(), "PCX-45 Analyzer");
  EXPECT_EQ(f->cbbDataVersion->currentText(), "3");
  EXPECT_EQ(f->edDataSerialNumber->text(), "1234");
  EXPECT_EQ(f->memoComment->toPlainText(), "first\nsecond");
  // The list offers four units, and index 2 is the micrometre chosen below.
  EXPECT_EQ(f->cbbNameTrsMeasureUnit->count(), 4);
  EXPECT_EQ(f->cbbNameTrsMeasureUnit->currentText(), "mm/s");
  EXPECT_EQ(f->edDataTrs1Sensitivity->text(), "2.88");
  EXPECT_EQ(f->edDataTrs2Sensitivity->text(), "10");
  EXPECT_EQ(f->lblDataTrs1SensitivityUnit->text(), "mV / mm/s");
  // One form serves both models and hides the transducer group that does not apply.
  EXPECT_FALSE(f->GroupBox_Trs45->isHidden());
  EXPECT_TRUE(f->GroupBox_Trs25->isHidden());
  // A unit change relabels both transducers and marks the page.
  f->cbbNameTrsMeasureUnit->setCurrentIndex(2);
  // Only the second transducer's label is read here; its unit follows the common choice, not a
  // choice of its own.
  EXPECT_EQ(f->lblDataTrs2SensitivityUnit->text(), "mV / \u00B5m");
  EXPECT_EQ(ref.eo()->IsModified(), S_OK);
}

TEST_F(DeviceProps, Pcx45EditorSaves) {
  // Each case has three steps: change the record before the page loads, edit the form, then
  // inspect what was stored. The recurring rule is that a value the user did not touch must
  // survive a save, even if the form can't show it in full.
  struct Case {
    const char* what;
    std::function<void(DeviceStorage&)> stored;
    std::function<void(TDevicePropEditorForm&)> edit;
    std::function<void(const DeviceStorage&)> check;
  };
  const Case cases[] = {
      {"no change, no store", [](DeviceStorage&) {}, [](TDevicePropEditorForm&) {},
       [](const DeviceStorage& s) { EXPECT_EQ(s.sets, 0); }},
      {"version 4 kept", [](DeviceStorage& s) { s.rec45.Version = 4; },
       [](TDevicePropEditorForm& f) { f.memoComment->setPlainText("changed"); },
       [](const DeviceStorage& s) {
         // The comment alone was edited, which still writes the whole record. Version 4 must come
         // through that write unchanged.
         EXPECT_EQ(s.sets, 1);
         EXPECT_EQ(s.rec45.Version, 4);
         EXPECT_EQ(s.comment, u"changed");
       }},
      {"version picked", [](DeviceStorage& s) { s.rec45.Version = 4; },
       [](TDevicePropEditorForm& f) { f.cbbDataVersion->setCurrentIndex(0); },
       [](const DeviceStorage& s) { EXPECT_EQ(s.rec45.Version, 2); }},
      {"missing unit kept", [](DeviceStorage& s) { s.rec45.SenseUnitType = 201; },
       [](TDevicePropEditorForm& f) { f.edDataSerialNumber->setText("77"); },
       [](const DeviceStorage& s) {
         // Unit 201 is missing from the list. Saving because of the serial number must not replace
         // it with a listed unit.
         EXPECT_EQ(s.rec45.SenseUnitType, 201);
         EXPECT_EQ(s.rec45.SerialNumber, 77);
       }},
      {"serial beyond the four-digit field kept",
       [](DeviceStorage& s) { s.rec45.SerialNumber = 123456; },
       [](TDevicePropEditorForm& f) { f.memoComment->setPlainText("changed"); },
       [](const DeviceStorage& s) {
         // The stored number has six digits and the field takes four. Reading it back from the
         // field would shorten it, so an untouched field must leave the record alone.
         EXPECT_EQ(s.rec45.SerialNumber, 123456);
         EXPECT_EQ(s.comment, u"changed");
       }},
      {"unit picked", [](DeviceStorage& s) { s.rec45.SenseUnitType = 201; },
       [](TDevicePropEditorForm& f) { f.cbbNameTrsMeasureUnit->setCurrentIndex(3); },
       [](const DeviceStorage& s) { EXPECT_EQ(s.rec45.SenseUnitType, 104); }},
      {"sensitivities limited", [](DeviceStorage&) {},
       [](TDevicePropEditorForm& f) {
         // 1e12 is above the limit and is stored as 1e10, while text that is no number is stored
         // as 0. Neither makes the save fail, unlike a wrong serial number.
         f.edDataTrs1Sensitivity->setText("1e12");
         f.edDataTrs2Sensitivity->setText("abc");
       },
       [](const DeviceStorage& s) {
         EXPECT_EQ(s.rec45.Sense1, 1e10f);
         EXPECT_EQ(s.rec45.Sense2, 0.0f);
         EXPECT_EQ(s.rec45.Version, 3);
       }},
      {"description cut", [](DeviceStorage&) {},
       [](TDevicePropEditorForm& f) { f.memoComment->setPlainText(QString(1500, u'd')); },
       [](const DeviceStorage& s) { EXPECT_EQ(s.comment, std::u16string(1023, u'd')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new container per round keeps the changes of one case out of the next, so the reference
    // data has to be attached again as well.
    container = qx::fakes::FakeContainer::create();
    container->setGlobal(CLSID_RefData, qx::fakes::FakeRefData::create().get());
    deviceId = container->add(container->root(), u"Analyzer 1", CLSID_CollectorPCX45);
    storage = qx::makeObject<DeviceStorage>(false);
    // Runs before binding, because the page takes its values from the storage when it loads.
    c.stored(*storage);
    container->setInstance(deviceId, static_cast<IDataStorage*>(storage.get()));
    PageRef ref(CLSID_DevicePCX45PropEditor);
    ASSERT_EQ(ref.eo()->BindToObject(container.get(), &deviceId, 0), S_OK);
    ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    c.edit(*editor(ref));
    EXPECT_EQ(ref.page->SaveData(), S_OK);
    c.check(*storage);
  }
}

// A serial number that is no whole number is refused: the page stays modified and the stored
// number stays (it was stored as 0).
TEST_F(DeviceProps, SerialNumberThatIsNoNumberIsRefused) {
  // Both models are tried with a number followed by a letter, an empty field and a blank. None of
  // them may be read as 12 or 0.
  for (const bool pcx25 : {false, true}) {
    for (const char* typed : {"12a", "", " "}) {
      SCOPED_TRACE(std::string(pcx25 ? "PCX-25 " : "PCX-45 ") + "\"" + typed + "\"");
      container = qx::fakes::FakeContainer::create();
      container->setGlobal(CLSID_RefData, qx::fakes::FakeRefData::create().get());
      PageRef ref = show(pcx25 ? CLSID_DevicePCX25PropEditor : CLSID_DevicePCX45PropEditor, pcx25);
      auto* f = editor(ref);
      // This edit is valid in itself. It must not be stored either while the serial number is
      // wrong, so the check has to come before any write.
      f->memoComment->setPlainText("changed");
      f->edDataSerialNumber->setText(typed);
      // Cleared so that the count below covers only the message of the failed OK.
      boxes.clear();
      EXPECT_TRUE(FAILED(ref.eo()->Command(F_EO_OK)));
      EXPECT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxesWithText(u"Type mismatch").size(), 1u);
      EXPECT_EQ(ref.eo()->IsModified(), S_OK);
      EXPECT_EQ(storage->sets, 0);
      EXPECT_EQ(pcx25 ? storage->rec25.SerialNumber : storage->rec45.SerialNumber, pcx25 ? 12 : 1234);
      // Corrected, the page stores it with the rest.
      f->edDataSerialNumber->setText("-7");
      // The page is still usable after the refusal, and the comment typed earlier is saved now. A
      // negative whole number is accepted.
      EXPECT_EQ(ref.eo()->Command(F_EO_OK), S_OK);
      EXPECT_EQ(pcx25 ? storage->rec25.SerialNumber : storage->rec45.SerialNumber, -7);
      EXPECT_EQ(storage->comment, u"changed");
    }
  }
}

TEST_F(DeviceProps, Pcx25PagesShowTheCollector) {
  {
    PageRef ref = show(CLSID_DevicePCX25PropEditor, true);
    auto* f = editor(ref);
    EXPECT_EQ(f->lblDataType->text(), "PCX-25 Collector");
    EXPECT_EQ(f->cbbDataVersion->count(), 2);
    // The version list of this model begins at 1, while index 0 of the other model's list stores
    // 2.
    EXPECT_EQ(f->cbbDataVersion->itemText(0), "1");
    EXPECT_EQ(f->cbbDataVersion->currentText(), "2");
    EXPECT_EQ(f->edDataSerialNumber->text(), "12");
    EXPECT_EQ(f->edDataTrsSensitivity->text(), "5.5");
    EXPECT_EQ(f->lblDataTrsSensitivityUnit->text(), "mV / m/s\u00B2");
    EXPECT_TRUE(f->GroupBox_Trs45->isHidden());
    EXPECT_FALSE(f->GroupBox_Trs25->isHidden());
    // The group is moved to the height of the hidden one, so no gap is left in the form.
    EXPECT_EQ(f->GroupBox_Trs25->y(), f->GroupBox_Trs45->y());
    // The limit applies on the negative side too: -1e12 is stored as -1e10.
    f->edDataTrsSensitivity->setText("-1e12");
    EXPECT_EQ(ref.page->SaveData(), S_OK);
    EXPECT_EQ(storage->rec25.Sense, -1e10f);
    EXPECT_EQ(storage->rec25.SerialNumber, 12);
  }
  PageRef ref = show(CLSID_DevicePCX25PropViewer, true);
  auto* v = viewer(ref);
  // The viewer pads the serial number to four digits, so 12 becomes "0012", while the editor shows
  // it as "12".
  EXPECT_EQ(v->lblDataSerialNumber->text(), "0012");
  EXPECT_EQ(v->lblDataVersion->text(), "2");
  // The editor page stored -1e10, but this viewer has a storage of its own and shows the initial
  // 5.5.
  EXPECT_EQ(v->lblDataTrsSensitivity->text(), "5.5 mV / m/s\u00B2");
  EXPECT_FALSE(v->GroupBox_Trs25->isHidden());
}

TEST_F(DeviceProps, Pcx45Viewer) {
  PageRef ref = show(CLSID_DevicePCX45PropViewer);
  auto* v = viewer(ref);
  EXPECT_EQ(v->lblDataType->text(), "PCX-45 Analyzer");
  EXPECT_EQ(v->lblDataDeviceName->text(), "Analyzer 1");
  EXPECT_EQ(v->lblDataSerialNumber->text(), "1234");
  EXPECT_EQ(v->lblDataMeasureUnit->text(), "mm/s");
  // The viewer puts the value and its unit into one label, where the editor has a separate label
  // for the unit.
  EXPECT_EQ(v->lblDataTrs1Sensitivity->text(), "2.88 mV / mm/s");
  EXPECT_EQ(v->memoComment->toPlainText(), "first\nsecond");
}

}  // namespace
