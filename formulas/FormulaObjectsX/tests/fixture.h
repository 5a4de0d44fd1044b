// The formula editor control offscreen: made by its CLSID under a host widget, in place, over
// stand-ins of the editable objects (the real object-reference array), an icon module written by
// the test, and message boxes answered by the UI layer's seam.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QWidget>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "control.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/formulaedit.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxcontrol/qxcontrol.h"

namespace formulas::test {

// The least a container must offer for in-place activation. The one answer of substance is the
// parent widget; the other methods report plain success or E_NOTIMPL.
class HostSite final : public qx::ComObject<HostSite, IOleClientSite, IQxControlSite> {
 public:
  explicit HostSite(QWidget* parent) : parent_(parent) {}
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return S_OK; }
  HRESULT GetParentWidget(HWND* p) override {
    *p = parent_;
    return S_OK;
  }

 private:
  // Not owned. The control has to be closed before this widget is deleted, which is the order
  // TearDown keeps.
  QWidget* parent_;
};

// Encodes a 15 by 15 picture of a single colour in memory, so that icons can be told apart by
// colour.
inline std::vector<uint8_t> png(QColor color) {
  QImage image(15, 15, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {data.begin(), data.end()};
}

// The host's icon module: BITMAP_CALCULATED_PARAM, BITMAP_POINT and (under its icon name only)
// ICON_MACHINE.
inline HMODULE iconModule() {
  // Built on the first call and shared by the later ones. A failed load gives null, which SetUp
  // checks.
  static HMODULE module = [] {
    qx::ResourceData d;
    d.images["BITMAP_CALCULATED_PARAM"] = png(Qt::red);
    d.images["BITMAP_POINT"] = png(Qt::blue);
    d.images["ICON_MACHINE"] = png(Qt::green);
    d.images["ICON_POINT"] = png(Qt::blue);
    const auto bytes = qx::encodeResourceFile(d);
    // The process id keeps test programs running at the same time from writing to each other's
    // file.
    const auto path = std::filesystem::temp_directory_path() / ("fox_" + std::to_string(::getpid()) + ".qxres");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    HMODULE m = LoadLibraryExW(qx::toUtf16(path.string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // The file serves the load call alone and is removed at once, so that nothing stays in the
    // temporary directory.
    std::filesystem::remove(path);
    return m;
  }();
  return module;
}

// A box the control showed.
struct Box {
  std::string caption, text, check;
  qx::ui::MessageBoxIcon icon;
};

// SetUp creates the data objects and the control but gives it no window. A test then calls
// addStored and activate as it needs them and init last, since Initialize fails without a window.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::registerComponents({"ZeltValueObjects", "FormulaObjectsX", "StoreObjectPickerX"}); }));
    ASSERT_NE(iconModule(), nullptr);
    // The handler captures this fixture, so TearDown has to remove it before the fixture is gone.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back({qx::toUtf8(o.caption), qx::toUtf8(o.text), qx::toUtf8(o.checkBoxText), o.icon});
      return IDOK;
    });
    // Unit 101 in the second group is the one addStored assigns, so stored parameters resolve
    // unless a test replaces the groups.
    units->groups = {{1, u"Relative", {{326, u"%"}, {327, u"ppm"}}}, {2, u"Speed", {{101, u"mm/s"}}}};
    auto info = qx::makeObject<qx::fakes::FakeSelectorInfo>();
    info->objid = qx::fakes::objidOf(9999);
    info->name = u"Root";
    info->icon = u"ICON_MACHINE";
    root->data = qx::ComPtr<IUnknown>(static_cast<ISelectorObjectInfo*>(info.get()));
    plant = root->add(qx::fakes::objidOf(5000), u"Plant", u"ICON_MACHINE");
    for (uint32_t i = 0; i < 3; ++i)
      points.push_back(plant->add(qx::fakes::objidOf(6000 + i), u"Point " + qx::toUtf16(std::to_string(i)),
                                  u"ICON_POINT"));
    ASSERT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray2,
                               params.put_void()),
              S_OK);
    host = std::make_unique<QWidget>();
    host->resize(900, 500);
    ASSERT_EQ(CoCreateInstance(CLSID_FormulaObjectsX, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, ole.put_void()),
              S_OK);
    ASSERT_EQ(ole->QueryInterface(IID_IFormulaObjectsX_Mgr, mgr.put_void()), S_OK);
    site = qx::makeObject<HostSite>(host.get());
    // The downcast to the implementing class works because the object is created in this process
    // with no proxy between. The pointer holds no reference and is valid only while mgr or ole
    // does.
    control = static_cast<CCalcObjectsXMgr*>(mgr.get());
  }
  // Also runs when an assertion in SetUp failed, hence the null checks. The control is finalized,
  // closed and released before the host widget that carries its window is deleted.
  void TearDown() override {
    if (mgr) mgr->Finalize();
    if (ole) ole->Close(OLECLOSE_NOSAVE);
    mgr.reset();
    ole.reset();
    host.reset();
    qx::ui::setMessageBoxAutoAnswer({});
  }
  // Puts the control in place (its window exists from then on).
  void activate() {
    // The site comes first, because activation needs it to find the parent widget.
    ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
    RECT r{0, 0, 900, 500};
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, &r), S_OK);
    host->show();
  }
  // The fifth argument of Initialize is left null, and the icon module travels as an integer, as
  // the interface wants it.
  HRESULT init(LONG mode = EN_FORMULA_OBJECTS_X_MODE_EDITING, LONG language = 1033) {
    return mgr->Initialize(mode, params.get(), static_cast<IFormulaObjectsEdit_UnitTypeGroups*>(units.get()),
                           static_cast<ISelectorTreeNode*>(root.get()), nullptr,
                           reinterpret_cast<LONG_PTR>(iconModule()), language);
  }

  // A stored parameter named name with n variables (v0, v1, ...; type 1, dimension 0, unbound).
  qx::fakes::FakeEditParam* addStored(const std::u16string& name, int vars = 0) {
    auto p = qx::makeObject<qx::fakes::FakeEditParam>();
    // Read before the parameter is appended, so it is the new index: the first gets object id
    // 1000, the second 1001.
    const uint32_t n = static_cast<uint32_t>(stored.size());
    p->objid = qx::fakes::objidOf(1000 + n);
    p->name.value = name;
    p->unit.value = 101;
    p->icon.value = u"ICON_CALCULATED_PARAM";
    // The parameter also gets a node in the selector tree under the same object id.
    root->add(p->objid, name, u"ICON_MACHINE");
    // Without variables the parameter's array stays null instead of becoming an empty array.
    if (vars) {
      qx::ComPtr<IZeltCommon_ObjectRefArray2> a;
      EXPECT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray2,
                                 a.put_void()),
                S_OK);
      for (int i = 0; i < vars; ++i) {
        auto v = qx::makeObject<qx::fakes::FakeEditVariable>();
        v->name.value = u"v" + qx::toUtf16(std::to_string(i));
        v->type.value = 1;
        a->Add(static_cast<IFormulaObjectsEdit_Variable*>(v.get()));
        // One flat list over all parameters: after a call with 2 variables and one with 1, the
        // second parameter's v0 is variables[2].
        variables.push_back(v);
      }
      p->variables.value = qx::ComPtr<IUnknown>(static_cast<IZeltCommon_ObjectRefArray*>(a.get()));
    }
    params->Add(static_cast<IFormulaObjectsEdit_Param*>(p.get()));
    // Keeps a typed reference, through which tests read what the control wrote back and which
    // keeps the returned plain pointer valid.
    stored.push_back(p);
    return p.get();
  }

  // Null before a successful init and again after Finalize.
  CFormulaGrid* grid() const { return control->Grid(); }
  QString cell(int row, int column) const { return grid()->grid().value(row, column); }

  // Declared first, so it is constructed before the fake objects below and destroyed after them.
  qx::fakes::FormulaEditClasses classes;
  qx::ComPtr<IZeltCommon_ObjectRefArray2> params;
  qx::ComPtr<qx::fakes::FakeUnitTypeGroups> units = qx::makeObject<qx::fakes::FakeUnitTypeGroups>();
  qx::ComPtr<qx::fakes::FakeSelectorNode> root = qx::makeObject<qx::fakes::FakeSelectorNode>();
  qx::fakes::FakeSelectorNode* plant = nullptr;
  std::vector<qx::fakes::FakeSelectorNode*> points;
  std::vector<qx::ComPtr<qx::fakes::FakeEditParam>> stored;
  std::vector<qx::ComPtr<qx::fakes::FakeEditVariable>> variables;
  std::vector<Box> boxes;
  std::unique_ptr<QWidget> host;
  qx::ComPtr<IOleObject> ole;
  qx::ComPtr<IFormulaObjectsX_Mgr> mgr;
  qx::ComPtr<HostSite> site;
  CCalcObjectsXMgr* control = nullptr;
};

}  // namespace formulas::test
