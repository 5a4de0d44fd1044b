// The object selector control offscreen: made by its CLSID under a host widget, filled with real
// selection-tree nodes, icons from a resource library written by the test.
#include "picker.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/errorinfo.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace sopx::test {
namespace {

// A client site that does one real job: it gives the control the widget to live in. The remaining
// calls answer S_OK or E_NOTIMPL. The parent pointer is borrowed, so the fixture closes the
// control before it destroys the host widget.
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
  QWidget* parent_;
};

// Encodes a plain 16 by 16 image as PNG bytes in memory. The byte array is declared before the
// buffer that writes into it, so it also outlives the buffer.
std::vector<uint8_t> png(QColor color) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {data.begin(), data.end()};
}

// The icon library the host hands over: ICON_MACHINE and ICON_POINT.
HMODULE iconModule() {
  // The static initializer runs once per process, so every test gets the same handle and the
  // library is written and loaded a single time. The module is never freed.
  static HMODULE module = [] {
    qx::ResourceData d;
    d.images["ICON_MACHINE"] = png(Qt::red);
    d.images["ICON_POINT"] = png(Qt::blue);
    const auto bytes = qx::encodeResourceFile(d);
    // The process id keeps test processes running side by side from overwriting each other's file.
    const auto path = std::filesystem::temp_directory_path() / ("sopx_" + std::to_string(::getpid()) + ".qxres");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the buffered bytes to disk; the load that follows must see the complete
    // file.
    std::fclose(f);
    HMODULE m = LoadLibraryExW(qx::toUtf16(path.string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    std::filesystem::remove(path);
    return m;
  }();
  return module;
}

std::u16string errorText() {
  qx::ComPtr<IErrorInfo> info;
  // With no error object the call answers S_FALSE, which a plain failure test would let through,
  // hence the comparison with S_OK.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return u"<none>";
  BSTR d = nullptr;
  info->GetDescription(&d);
  std::u16string r = d ? std::u16string(d) : std::u16string();
  SysFreeString(d);
  return r;
}

// Gives each test a fresh control, already active in place inside a host widget, and helpers to
// build node trees. The usual path is machine() or node(), then init(), then checks on both the
// tree widget and the control's interface.
class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration has to come before CoCreateInstance, which finds the classes by their CLSIDs in
    // the registry.
    ASSERT_TRUE(qx::test::oncePerHome([] {
      return qx::test::registerComponents({"ZeltValueObjects", "StoreObjectPickerDO", "StoreObjectPickerX"});
    }));
    ASSERT_NE(iconModule(), nullptr);
    host_ = std::make_unique<QWidget>();
    host_->resize(300, 400);
    ASSERT_EQ(CoCreateInstance(CLSID_QXPL_StoreObjectPicker_X, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                               ole_.put_void()),
              S_OK);
    ASSERT_EQ(ole_->QueryInterface(IID_IStoreObjectPickerX_Mgr, mgr_.put_void()), S_OK);
    site_ = qx::makeObject<HostSite>(host_.get());
    // The site must be set before the activating verb, since the control gets its parent widget
    // from it. The tree exists only while the control is active, so the search for it comes after
    // both.
    ASSERT_EQ(ole_->SetClientSite(site_.get()), S_OK);
    ASSERT_EQ(ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    host_->show();
    tree_ = host_->findChild<QTreeWidget*>(QStringLiteral("StoreObjectPickerX"));
    ASSERT_NE(tree_, nullptr);
    // Steps around the interface to reach members such as ImageCount. The cast holds because the
    // server runs in this process and the pointer is the object itself, not a proxy. It adds no
    // reference; mgr_ keeps the object alive.
    control_ = static_cast<StoreObjectPickerX*>(mgr_.get());
  }
  // The order matters: close the control while its parent still exists, drop the references, and
  // destroy the host last. If the host went first, Qt would delete the tree along with it under a
  // control that is still active. The null check covers a SetUp that stopped before the control
  // was made.
  void TearDown() override {
    if (ole_) ole_->Close(OLECLOSE_NOSAVE);
    mgr_.reset();
    ole_.reset();
    host_.reset();
  }

  // Makes a root node with no parent. The check is EXPECT because ASSERT returns without a value,
  // which a function with a result cannot do.
  static qx::ComPtr<ISelectorTreeNode> node(const char16_t* name, const char16_t* icon, bool allow) {
    qx::ComPtr<ISelectorTreeNode> n;
    EXPECT_EQ(CoCreateInstance(CLSID_CSelectorTreeNode_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_ISelectorTreeNode,
                               n.put_void()),
              S_OK);
    setData(n.get(), name, icon);
    n->setAllowSelect(allow ? 1 : 0);
    return n;
  }
  // Puts a new info object on the node instead of editing the old one. Calling it on a node
  // already shown does not by itself refresh the item; the tests follow it with UpdateObjects.
  static void setData(ISelectorTreeNode* n, const char16_t* name, const char16_t* icon) {
    qx::ComPtr<ISelectorObjectInfo> info;
    EXPECT_EQ(CoCreateInstance(CLSID_CSelectorObjectInfo_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_ISelectorObjectInfo,
                               info.put_void()),
              S_OK);
    info->setDisplayName(name);
    info->setIconName(icon);
    n->setNodeData(info.get());
  }
  // The parent creates the node itself, and the order of these calls is the order getAt and the
  // tree use: the first child is index 0.
  static qx::ComPtr<ISelectorTreeNode> child(ISelectorTreeNode* parent, const char16_t* name, const char16_t* icon,
                                             bool allow) {
    qx::ComPtr<ISelectorTreeNode> c;
    EXPECT_EQ(parent->createChild(c.put()), S_OK);
    setData(c.get(), name, icon);
    c->setAllowSelect(allow ? 1 : 0);
    return c;
  }
  // A VARIANT_BOOL true is -1, not 1. The module handle travels as an integer, as the interface
  // requires.
  HRESULT init(ISelectorTreeNode* root, bool multi, LONG language = 1033) {
    return mgr_->Initialize(root, multi ? -1 : 0, reinterpret_cast<LONG_PTR>(iconModule()), language);
  }
  // Machine (not selectable) > point A, point B, point C (selectable).
  qx::ComPtr<ISelectorTreeNode> machine() {
    auto root = node(u"Machine", u"ICON_MACHINE", false);
    // The returned references are dropped at once; the root keeps its children, and tests fetch
    // them again with getAt, where 0 is A, 1 is B and 2 is C.
    for (const char16_t* n : {u"A", u"B", u"C"}) child(root.get(), n, u"ICON_POINT", true);
    return root;
  }
  // Looks the item up on each call, because a further Initialize replaces the items and a stored
  // pointer would go stale.
  QTreeWidgetItem* point(int i) const { return tree_->topLevelItem(0)->child(i); }

  std::unique_ptr<QWidget> host_;
  qx::ComPtr<IOleObject> ole_;
  qx::ComPtr<IStoreObjectPickerX_Mgr> mgr_;
  qx::ComPtr<HostSite> site_;
  QTreeWidget* tree_ = nullptr;
  StoreObjectPickerX* control_ = nullptr;
};

// Needs no control, so it does not use the fixture and has to register the component itself.
TEST(PickerModule, RegistrationKeysAndProgId) {
  ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::registerComponents({"StoreObjectPickerX"}); }));
  using qx::test::readClassesString;
  const std::u16string key = u"CLSID\\{AE7534CF-278C-4B40-B0DD-AF54713E3396}";
  EXPECT_EQ(readClassesString(key), u"QXPL_StoreObjectPicker_X Class");
  EXPECT_EQ(readClassesString(key + u"\\ProgID"), u"QXPL.StoreObjectPicker.X.1");
  EXPECT_EQ(readClassesString(key + u"\\VersionIndependentProgID"), u"QXPL.StoreObjectPicker.X");
  EXPECT_EQ(readClassesString(u"QXPL.StoreObjectPicker.X\\CurVer"), u"QXPL.StoreObjectPicker.X.1");
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Control"));
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Programmable"));
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus"), u"0");
  // The value is kPickerMiscStatus in decimal: 1 + 16 + 128 + 256 + 131072 = 131473, one bit for
  // each of its five flags. The subkey 1 is the content aspect; the plain MiscStatus value stays
  // 0.
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus\\1"), u"131473");
  EXPECT_EQ(readClassesString(key + u"\\TypeLib"), u"{E38BFEC8-CBDF-4867-859B-B791C725907E}");
  EXPECT_EQ(readClassesString(key + u"\\Version"), u"1.0");
  // The value must be absent. COM then treats the server as single-threaded and creates its
  // objects in the process's main apartment.
  EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"<missing>");
  // The id is read from the class key, then followed both ways: from the id to the name, and from
  // the DLL name back to the same id.
  const std::u16string appId = readClassesString(key, u"AppID");
  EXPECT_EQ(readClassesString(u"AppID\\" + appId), u"StoreObjectPickerX");
  EXPECT_EQ(readClassesString(u"AppID\\StoreObjectPickerX.dll", u"AppID"), appId);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"QXPL.StoreObjectPicker.X", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_QXPL_StoreObjectPicker_X);
}

TEST_F(Picker, LateBindingByFixedDispIds) {
  qx::ComPtr<IDispatch> disp;
  ASSERT_EQ(mgr_->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
  // The ids are consecutive in the order of the interface's methods. A caller that stored the
  // number instead of asking by name would call the wrong method if that order changed.
  for (auto [name, id] : {std::pair{u"Initialize", 0x60020000}, std::pair{u"GetSelectedObjects", 0x60020001},
                          std::pair{u"UpdateObjects", 0x60020002}}) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID got = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &n, 1, 0, &got), S_OK);
    EXPECT_EQ(got, id);
  }
}

TEST_F(Picker, TreeShownFullyExpandedInNodeOrder) {
  EXPECT_EQ(mgr_->Initialize(nullptr, 0, 0, 1033), E_INVALIDARG);
  // A root without children: one top-level item, not expanded.
  auto lone = node(u"Lone", u"ICON_MACHINE", true);
  ASSERT_EQ(init(lone.get(), false), S_OK);
  ASSERT_EQ(tree_->topLevelItemCount(), 1);
  EXPECT_FALSE(tree_->topLevelItem(0)->isExpanded());
  // Three levels: every inner item expanded, children in node order.
  auto root = machine();
  qx::ComPtr<ISelectorTreeNode> b;
  ASSERT_EQ(root->getAt(1, IID_ISelectorTreeNode, b.put_void()), S_OK);
  // B gets its child before Initialize, so the tree has a third level to expand.
  child(b.get(), u"B1", u"ICON_POINT", true);
  // The second Initialize on the same control replaces the first tree: the count below is 1, not
  // 2, and "Lone" is gone.
  ASSERT_EQ(init(root.get(), false), S_OK);
  ASSERT_EQ(tree_->topLevelItemCount(), 1);
  QTreeWidgetItem* top = tree_->topLevelItem(0);
  EXPECT_EQ(top->text(0), QStringLiteral("Machine"));
  EXPECT_TRUE(top->isExpanded());
  ASSERT_EQ(top->childCount(), 3);
  EXPECT_EQ(point(0)->text(0), QStringLiteral("A"));
  EXPECT_EQ(point(1)->text(0), QStringLiteral("B"));
  EXPECT_EQ(point(2)->text(0), QStringLiteral("C"));
  EXPECT_TRUE(point(1)->isExpanded());
  EXPECT_EQ(point(1)->child(0)->text(0), QStringLiteral("B1"));
  // Single-select: selectable nodes bold, no check boxes. Two icon names, two images.
  EXPECT_FALSE(top->font(0).bold());
  EXPECT_TRUE(point(0)->font(0).bold());
  EXPECT_FALSE(point(0)->data(0, Qt::CheckStateRole).isValid());
  // The count spans both Initialize calls: ICON_MACHINE serves Lone and Machine, ICON_POINT serves
  // A, B, C and B1, so six nodes need two images.
  EXPECT_EQ(control_->ImageCount(), 2u);
  EXPECT_FALSE(top->icon(0).isNull());
}

TEST_F(Picker, MultiSelectTicksComeLastFirst) {
  auto root = machine();
  ASSERT_EQ(init(root.get(), true), S_OK);
  QTreeWidgetItem* top = tree_->topLevelItem(0);
  EXPECT_FALSE(top->data(0, Qt::CheckStateRole).isValid());  // not selectable: no check box
  // Qt sets this flag on new tree items by default, so the control has to clear it for nodes that
  // cannot be selected.
  EXPECT_FALSE(top->flags() & Qt::ItemIsUserCheckable);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(point(i)->checkState(0), Qt::Unchecked);
  // A marker that is never dereferenced. Starting from null could not show whether S_FALSE leaves
  // the output alone or writes null to it.
  IUnknown* untouched = reinterpret_cast<IUnknown*>(0x1);
  IUnknown* out = untouched;
  EXPECT_EQ(mgr_->GetSelectedObjects(&out), S_FALSE);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(mgr_->GetSelectedObjects(nullptr), E_INVALIDARG);
  // Space does not tick the current item.
  tree_->setCurrentItem(point(0));
  tree_->setFocus();
  // In a plain Qt tree, Space toggles the check box of the current item; the control has to
  // suppress that.
  QTest::keyClick(tree_, Qt::Key_Space);
  EXPECT_EQ(point(0)->checkState(0), Qt::Unchecked);

  point(0)->setCheckState(0, Qt::Checked);
  point(2)->setCheckState(0, Qt::Checked);
  qx::ComPtr<IUnknown> got;
  ASSERT_EQ(mgr_->GetSelectedObjects(got.put()), S_OK);
  qx::ComPtr<IZeltCommon_ObjectRefArray> array;
  // With multi-select the result is an array object, even though it arrives as IUnknown;
  // single-select gives the node itself.
  ASSERT_EQ(got->QueryInterface(IID_IZeltCommon_ObjectRefArray, array.put_void()), S_OK);
  ASSERT_EQ(array->GetCount(), 2u);
  // A and C are ticked and B is not, so index 0 holds C and index 1 holds A, the reverse of the
  // tree order.
  for (auto [index, name] : {std::pair{0u, u"C"}, std::pair{1u, u"A"}}) {
    qx::ComPtr<ISelectorTreeNode> n;
    ASSERT_EQ(array->getAt(index, IID_ISelectorTreeNode, n.put_void()), S_OK);
    qx::ComPtr<ISelectorObjectInfo> info;
    ASSERT_EQ(n->getNodeData(IID_ISelectorObjectInfo, info.put_void()), S_OK);
    LPWSTR text = nullptr;
    ASSERT_EQ(info->getDisplayName(&text), S_OK);
    EXPECT_EQ(std::u16string(text), name);
    // The node allocated this text for the caller, so it is freed here, after the comparison has
    // copied it.
    CoTaskMemFree(text);
  }

  // An update refreshes the text and clears the tick; the array form is required.
  qx::ComPtr<ISelectorTreeNode> c;
  ASSERT_EQ(root->getAt(2, IID_ISelectorTreeNode, c.put_void()), S_OK);
  setData(c.get(), u"C renamed", u"ICON_POINT");
  EXPECT_EQ(mgr_->UpdateObjects(c.get()), E_NOINTERFACE);
  qx::ComPtr<IZeltCommon_ObjectRefArray> update;
  ASSERT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                             update.put_void()),
            S_OK);
  ASSERT_EQ(update->Add(c.get()), S_OK);
  ASSERT_EQ(mgr_->UpdateObjects(update.get()), S_OK);
  EXPECT_EQ(point(2)->text(0), QStringLiteral("C renamed"));
  EXPECT_EQ(point(2)->checkState(0), Qt::Unchecked);
  // A was not in the update array, so its tick survives; only the items named in the update are
  // reset.
  EXPECT_EQ(point(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(mgr_->UpdateObjects(nullptr), E_INVALIDARG);
}

TEST_F(Picker, SingleSelectVetoesNodesThatCannotBeChosen) {
  auto root = machine();
  ASSERT_EQ(init(root.get(), false), S_OK);
  IUnknown* out = nullptr;
  EXPECT_EQ(mgr_->GetSelectedObjects(&out), S_FALSE);
  EXPECT_EQ(out, nullptr);
  // A caret that is not the selection chooses nothing.
  tree_->selectionModel()->setCurrentIndex(tree_->model()->index(0, 0, tree_->model()->index(0, 0)),
                                           QItemSelectionModel::NoUpdate);
  // Makes sure the caret really moved to A. Otherwise the S_FALSE below could simply mean that
  // there was no current item.
  ASSERT_EQ(tree_->currentItem(), point(0));
  EXPECT_EQ(mgr_->GetSelectedObjects(&out), S_FALSE);
  tree_->setCurrentItem(point(1));
  ASSERT_EQ(tree_->currentItem(), point(1));
  // The machine cannot be chosen: neither by program nor by a click.
  tree_->setCurrentItem(tree_->topLevelItem(0));
  EXPECT_EQ(tree_->currentItem(), point(1));
  // Mouse events of an item view go to its viewport, and visualItemRect uses viewport coordinates,
  // so both must refer to the same widget.
  QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {},
                    tree_->visualItemRect(tree_->topLevelItem(0)).center());
  EXPECT_EQ(tree_->currentItem(), point(1));
  // Qt tracks the current item and the selection separately, so a veto that restored just one of
  // them would pass the check above and fail here.
  EXPECT_EQ(tree_->selectedItems(), QList<QTreeWidgetItem*>{point(1)});
  qx::ComPtr<IUnknown> got;
  ASSERT_EQ(mgr_->GetSelectedObjects(got.put()), S_OK);
  qx::ComPtr<ISelectorTreeNode> b;
  ASSERT_EQ(root->getAt(1, IID_ISelectorTreeNode, b.put_void()), S_OK);
  qx::ComPtr<IUnknown> bUnknown;
  // COM promises one fixed pointer per object only for IUnknown. Pointers to other interfaces may
  // differ for the same object, so identity is compared through this query.
  ASSERT_EQ(b->QueryInterface(IID_IUnknown, bUnknown.put_void()), S_OK);
  EXPECT_EQ(got.get(), bUnknown.get());
  // A click on a selectable node moves the selection.
  QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, tree_->visualItemRect(point(2)).center());
  EXPECT_EQ(tree_->currentItem(), point(2));
}

TEST_F(Picker, MissingIconFailsWithMessage205AndLeavesTheTreeEmpty) {
  auto root = node(u"Machine", u"ICON_MACHINE", false);
  child(root.get(), u"X", u"NO_SUCH_ICON", true);
  // Drops any older error of this thread, so the text read below can only come from the call under
  // test.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(init(root.get(), true, 1033), E_INVALIDARG);
  EXPECT_EQ(errorText(), u"Cannot load element 'X' resources");
  // The machine's own icon is valid and only X fails, yet nothing is left in the tree: one bad
  // node undoes the whole fill.
  EXPECT_EQ(tree_->topLevelItemCount(), 0);
  SetErrorInfo(0, nullptr);
  // The same failure with language 1049 gives the Russian text, so the language of the latest
  // Initialize decides the message.
  EXPECT_EQ(init(root.get(), true, 1049), E_INVALIDARG);
  EXPECT_EQ(errorText(), u"Невозможно загрузить ресурсы для элемента 'X'");
}

TEST_F(Picker, OneImageForTwoNodesAndUpdatesOnlyForTheCurrentTree) {
  auto root = machine();
  ASSERT_EQ(init(root.get(), false), S_OK);
  const size_t images = control_->ImageCount();
  EXPECT_EQ(images, 2u);  // MACHINE and POINT, shared by the three points
  qx::ComPtr<ISelectorTreeNode> a;
  ASSERT_EQ(root->getAt(0, IID_ISelectorTreeNode, a.put_void()), S_OK);
  // In single-select mode UpdateObjects takes the bare node, the form that multi-select refuses
  // with E_NOINTERFACE.
  EXPECT_EQ(mgr_->UpdateObjects(a.get()), S_OK);
  // This node has a loadable icon and valid data, so not belonging to the shown tree is the one
  // reason left for refusing it.
  auto stranger = node(u"Other", u"ICON_POINT", true);
  EXPECT_EQ(mgr_->UpdateObjects(stranger.get()), E_INVALIDARG);
  // After a new tree the old nodes are unknown; the images stay.
  auto other = machine();
  ASSERT_EQ(init(other.get(), false), S_OK);
  // The test still holds a reference to the old node, so it is alive; it is refused because
  // Initialize dropped its link to an item.
  EXPECT_EQ(mgr_->UpdateObjects(a.get()), E_INVALIDARG);
  EXPECT_EQ(control_->ImageCount(), images);
  // Names seen before keep their images, whatever module a later call gives.
  EXPECT_EQ(mgr_->Initialize(other.get(), 0, 0, 1033), S_OK);
  // A failed icon lookup would have left the tree empty, so three children under the machine show
  // that the kept images were used with module 0.
  EXPECT_EQ(tree_->topLevelItem(0)->childCount(), 3);
}

}  // namespace
}  // namespace sopx::test
