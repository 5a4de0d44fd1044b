// The container tree control: the objects below one container object as a tree, kept in step
// through container events, with the basic structure commands (create, delete, move up and
// down, rename, find) and drops that paste objects as trees or objects or make shortcuts and
// links. The selected object is posted to the panes named in the placement record.
#pragma once

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "qxcont/objcont.h"
#include "qxfwui/editobject.h"

class QPoint;
class QTreeWidgetItem;
class TMoveCopyForm;
class TSimpleContainerTreeForm;
struct IDragOBJIDInit;

namespace qx::editctl {
// The information the tree reads of its objects (id, class, name, flags, picture location).
inline constexpr DWORD kTreeInfoMask = 327;
// The container events the tree follows for its root.
inline constexpr DWORD kTreeEventMask = 0x3FF1C7;
// Answers the paste menu instead of showing it (tests); an empty function removes the hook.
void SetPasteMenuAutoAnswer(std::function<int(TMoveCopyForm&)> answer);
}  // namespace qx::editctl

struct tagNode {
  OBJID objid;
  BYTE loaded;
  DWORD flags;
  GUID clsid;
  QTreeWidgetItem* node;
};

struct TSimpleContainerTreeInterfaces : IObjectContainerEventHandler {};

class TSimpleContainerTree : public TUnknownT<TBaseEditObject, TSimpleContainerTreeInterfaces> {
 public:
  explicit TSimpleContainerTree(IUnknown* pUnkOuter = nullptr);
  ~TSimpleContainerTree() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT Init() override;
  void FinalRelease() override;
  void DestroyControl() override;

  HRESULT UnbindFromObject() override;
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;

  HRESULT OnContainerNotify(const OBJINFO_tag* pInfo, DWORD count, const DWORD* aCodes) override;

  // The user's operations on a node.
  HRESULT CreateChild(QTreeWidgetItem* node, const CLSID& clsid);
  HRESULT DeleteNode(QTreeWidgetItem* node);
  HRESULT Reorder(QTreeWidgetItem* node, LONG delta);
  HRESULT Rename(QTreeWidgetItem* node, const std::u16string& name);
  HRESULT FindObjects(QTreeWidgetItem* node);
  // A drop of the drag-and-drop slot's objects on the node, the pop-up at the screen point.
  HRESULT DropOn(QTreeWidgetItem* target, const QPoint& globalPos);
  void StartDrag(QTreeWidgetItem* node);
  void EndDrag();
  // The selection changed to the node.
  void SelectionChanged(QTreeWidgetItem* node);
  // Loads the node's children when they were not read yet.
  void Expanding(QTreeWidgetItem* node);

  TSimpleContainerTreeForm* form() const;
  QTreeWidgetItem* FindNode(const OBJID& objid) const;
  tagNode* NodeData(QTreeWidgetItem* node) const;
  // The record slots, null for a freed one.
  const std::vector<tagNode*>& nodeTable() const { return m_nodes; }
  int defaultImage() const { return m_nDefaultImage; }
  // Frees the node's record (the caller deletes the node).
  void NodeDeleted(QTreeWidgetItem* node);

 private:
  HRESULT Reload();
  void Unadvise();
  // Applies a batch of container events to the nodes (the tree's thread).
  void HandleBatch(const std::vector<qx::ObjInfoRow>& rows, const std::vector<DWORD>& codes);
  HRESULT Load(QTreeWidgetItem* node, const OBJID& objid, int depth);
  QTreeWidgetItem* AddNode(const OBJID& objid, QTreeWidgetItem* parent, DWORD flags, const GUID& clsid,
                           const std::u16string& name, const std::u16string& picture);
  void SetImage(QTreeWidgetItem* node, DWORD flags, const GUID& clsid, const std::u16string& picture, bool fallback);
  void SetOverlay(QTreeWidgetItem* node, DWORD flags);
  void DeleteSubtree(QTreeWidgetItem* node);
  void ClearTree();
  void BuildCreateMenu();
  void ClearCreateMenu();
  void ShowFailure(HRESULT hr);

  QPointer<TSimpleContainerTreeForm> m_form;
  IObjectContainerEventSource* m_pEventSource = nullptr;
  IDragOBJIDInit* m_pSelection = nullptr;
  DWORD m_dwCookie = 0;
  bool m_bAdvised = false;
  OBJID m_root = INVALID_OBJID;
  int m_nDefaultImage = -1;
  std::vector<tagNode*> m_nodes;
  BYTE m_bNotifySelection = 1;
};
