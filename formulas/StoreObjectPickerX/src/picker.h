// The object selector control StoreObjectPickerX: a tree view over a selection tree, on the
// framework's control frame. The tree is the control's widget; its items map to the nodes they
// show (each item keeps a reference to its node) and back. Icons come by name from the module the
// host passes to Initialize and are kept, one image a name, for the control's lifetime.
#pragma once

#include <QIcon>
#include <QTreeWidget>

#include <atomic>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "StoreObjectPickerX/storeobjectpickerx.h"
#include "qx/comptr.h"
#include "qx/dispatch.h"
#include "qx/module.h"
#include "qx/server.h"
#include "qxfwui/controlframe.h"

namespace sopx {

// Recompose on resize, can't link inside, inside-out, activate when visible, set client site first.
inline constexpr DWORD kPickerMiscStatus = 131473;
// The text of a node whose icon cannot be loaded ("Cannot load element '%s' resources").
inline constexpr UINT IDS_CANNOT_LOAD_ELEMENT = 205;

class PickerTree;

class StoreObjectPickerX final
    : public qx::DispatchImpl<StoreObjectPickerX, IStoreObjectPickerX_Mgr, StoreObjectPickerX>,
      public qx::fwui::TControlFrame {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<StoreObjectPickerX> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  // ---- IStoreObjectPickerX_Mgr ----
  HRESULT Initialize(ISelectorTreeNode* pTreeNode, VARIANT_BOOL vbMultiSelect, LONG_PTR lResourceModule,
                     LONG lLanguageID) override;
  HRESULT GetSelectedObjects(IUnknown** ppObjects) override;
  HRESULT UpdateObjects(IUnknown* pObjects) override;

  // Late binding: the node comes as IUnknown.
  HRESULT dInitialize(IUnknown* node, VARIANT_BOOL multi, LONGLONG module, LONG language);

  // The tree widget, null while the control is not active.
  QTreeWidget* Tree() const;
  // The number of distinct icons loaded so far.
  size_t ImageCount() const { return images_.size(); }
  // Whether the item may become the selection (single-select: its node is selectable).
  bool MaySelect(QTreeWidgetItem* item) const;

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;
  void WidgetDestroying() override;

 private:
  StoreObjectPickerX();
  ~StoreObjectPickerX() override;

  void clearItems();
  HRESULT showSubtree(ISelectorTreeNode* node, QTreeWidgetItem* parent);
  HRESULT showNode(ISelectorTreeNode* node, QTreeWidgetItem* item, QTreeWidgetItem* parent);
  void setIconError(const std::u16string& displayName) const;

  std::atomic<ULONG> refs_{1};
  bool multiSelect_ = false;
  HMODULE iconModule_ = nullptr;
  std::vector<QIcon> images_;
  std::map<std::string, int> imageOfIcon_;
  std::map<QTreeWidgetItem*, qx::ComPtr<ISelectorTreeNode>> nodeOfItem_;
  std::map<ISelectorTreeNode*, QTreeWidgetItem*> itemOfNode_;
};

// The library's class table and server information for qx::ServerModule.
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();
// The live control objects of the library.
LONG liveObjects() noexcept;
// The module-wide language of the control's messages (1049 until an Initialize sets it).
LANGID messageLanguage() noexcept;
// The control's own string table (the resource library "StoreObjectPickerX"), loaded on first
// use; null when it cannot be found.
HMODULE pickerResourceModule();

}  // namespace sopx
