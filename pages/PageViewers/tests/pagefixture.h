// Fixture of the page tests: the data templates of qxdatcls registered in the test's home, a
// data storage that keeps one object's values and hands them out in real templates, the fake
// container with the plant tree, and pages made through the library's class table.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>

#include <string>
#include <utility>
#include <vector>

#include "pages.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxcollectors/portabledev.h"
#include "qxcont/objcont.h"
#include "qxdatcls/refdata.h"
#include "qxfw/registry.h"

namespace pvtest {

// A dictionary table of one kind filled with (id, description) rows, with an empty short name
// where the kind has one.
inline qx::ComPtr<IUnknown> refTable(const std::vector<std::pair<LONG, std::u16string>>& rows, bool withShort) {
  qx::ComPtr<IUnknown> table;
  EXPECT_EQ(CoCreateInstance(withShort ? CLSID_ODRefDataDescShort : CLSID_ODRefDataDesc, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, table.put_void()),
            S_OK);
  if (withShort) {
    qx::ComPtr<IODRefDataDescShort> t;
    EXPECT_EQ(table->QueryInterface(IID_IODRefDataDescShort, t.put_void()), S_OK);
    for (const auto& [id, desc] : rows) EXPECT_EQ(t->Add(id, desc.c_str(), u""), S_OK);
  } else {
    qx::ComPtr<IODRefDataDesc> t;
    EXPECT_EQ(table->QueryInterface(IID_IODRefDataDesc, t.put_void()), S_OK);
    for (const auto& [id, desc] : rows) EXPECT_EQ(t->Add(id, desc.c_str()), S_OK);
  }
  return table;
}

// Registers qxdatcls (the templates) in the suite's home.
inline void registerTemplates() {
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("qxdatcls").string()}), 0);
}

// The configured language of the resource library.
inline void setLanguage(DWORD lang) {
  tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Setup", KEY_ALL_ACCESS, true);
  ASSERT_TRUE(k.SetDword(u"LangID", lang));
  qx::fw::InitResourceDllSettings();
}

// One stored object as a database row would hold it.
struct StoredObject {
  std::u16string name = u"Object";
  std::u16string code = u"1";
  std::u16string comment;
  std::u16string serial;
  std::u16string manufacturer;
  std::u16string pictureType;
  QByteArray picture;
};

// The data storage of one object: GetDataTemplate answers a fresh template of the one IID it
// serves, filled from `stored`; SetDataTemplate writes the template back.
class TestStorage final : public qx::ComObject<TestStorage, IDataStorage> {
 public:
  static qx::ComPtr<TestStorage> create(REFIID iid) { return qx::ComPtr<TestStorage>::attach(new TestStorage(iid)); }

  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

  StoredObject stored;
  HRESULT failGet = S_OK;  // GetDataTemplate answers this
  HRESULT failSet = S_OK;  // SetDataTemplate answers this
  bool commentRefused = false;  // the plant, segment and machine templates handed out refuse their comment
  int gets = 0;
  int sets = 0;
  ULONG lastChanged = 0;  // the changed bits of the last stored template

 private:
  explicit TestStorage(REFIID iid) : iid_(iid) {}
  IID iid_;
};

// A page made through its row of the class table, initialised; released by the holder.
struct PageRef {
  PageRef() = default;
  explicit PageRef(const CLSID& clsid, IUnknown* outer = nullptr);
  PageRef(PageRef&& o) noexcept : obj(o.obj), page(o.page) { o.obj = nullptr; o.page = nullptr; }
  PageRef& operator=(PageRef&&) = delete;
  ~PageRef();
  IEditObject* eo() const;
  TUnknown* obj = nullptr;
  pageviewers::TPageBase* page = nullptr;
};

// The pages' test base: Qt offscreen, English resources, templates registered, message boxes
// recorded and answered OK.
class PageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerTemplates(); }
  void SetUp() override;
  void TearDown() override;

  // An object of the class below the parent, with a storage of the template IID.
  OBJID addObject(const OBJID& parent, const char16_t* name, const CLSID& clsid, REFIID iid, TestStorage** storage);
  // The recorded boxes whose text holds `part`.
  std::vector<qx::ui::MessageBoxOptions> boxesWithText(const std::u16string& part) const {
    std::vector<qx::ui::MessageBoxOptions> out;
    for (const auto& b : boxes)
      if (b.text.find(part) != std::u16string::npos) out.push_back(b);
    return out;
  }

  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  std::vector<qx::ui::MessageBoxOptions> boxes;
};

// The pages' test base on a real SQLite container: the container object classes and the
// libraries they use registered in the suite's home, and `real` a fresh container "Box" that is
// closed after the test.
class RealContainerTest : public PageTest {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A new container of the name in a fresh folder; empty when it could not be made.
  static qx::ComPtr<IObjectContainer> openRealContainer(const char* name);
  // Closes the container (when there is one) and lets it go.
  static void closeContainer(qx::ComPtr<IObjectContainer>& c);

  qx::ComPtr<IObjectContainer> real;
};

// Registers what the machine grid and the route pages need: the value objects, the data
// classes and the user registry the grid form keeps its settings in. The registration program's
// exit code.
inline int registerGridLibraries() {
  return qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltValueObjects").string(),
                              qx::test::componentPath("qxdatcls").string(),
                              qx::test::componentPath("ArvRegistry").string()});
}

// The device template of a DRK collector: its inspection-file settings, and the serial number as
// the settings' second value.
class DrkTemplate final : public qx::ComObject<DrkTemplate, IQXPLPortableDevTemplate3> {
 public:
  LONG GetId() override { return 0; }
  HRESULT SetId(LONG) override { return S_OK; }
  LONG GetParentId() override { return -1; }
  HRESULT SetParentId(LONG) override { return E_NOTIMPL; }
  LPCWSTR GetName() override { return u""; }
  HRESULT SetName(LPCWSTR) override { return S_OK; }
  LPCWSTR GetTextCode() override { return u""; }
  HRESULT SetTextCode(LPCWSTR) override { return S_OK; }
  LPCWSTR GetComment() override { return u""; }
  HRESULT SetComment(LPCWSTR) override { return S_OK; }
  ULONG GetChanged() override { return 0; }
  HRESULT SetChanged(ULONG) override { return S_OK; }
  BYTE* GetSettings() override { return settings; }
  BYTE* GetDescription() override { return description; }
  BYTE* GetTransducers() override { return transducers; }
  ULONG* GetUnitSensConf() override { return &unitSens; }
  LPCWSTR GetInspFilePath() override { return folder.c_str(); }
  HRESULT SetInspFilePath(LPCWSTR text) override { return folder = text ? text : u"", S_OK; }
  ULONG GetIsInspToFile() override { return keep; }
  HRESULT SetIsInspToFile(ULONG v) override { return keep = v, S_OK; }

  BYTE settings[qx::portable::kSettingsSize] = {};
  BYTE description[qx::portable::kDescriptionSize] = {};
  BYTE transducers[qx::portable::kTransducersSize] = {};
  ULONG unitSens = 0, keep = 0;
  std::u16string folder;
};

}  // namespace pvtest
