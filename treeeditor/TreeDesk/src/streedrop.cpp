// Moving, copying and linking objects in the container tree: Cut, Copy and Paste, mouse drags
// inside the tree view, and the element models added to a machine model from the Add window.
// Everything goes through the process-wide drag-and-drop slot, which holds the objects with
// their classes; the container carries out the copy, move or link under the tree's undo key.
#include <QApplication>
#include <QLineEdit>
#include <QTreeView>

#include <algorithm>

#include "cmdsupport.h"
#include "findframe.h"
#include "movecopy.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/ui/messagebox.h"
#include "qxclass/qxclass.h"
#include "qxfw/registry.h"
#include "qxfwui/basemodule.h"
#include "stree.h"

namespace treedesk {

namespace {

constexpr int kChoiceCancel = 2;
constexpr int kChoiceLink = 4100;
constexpr unsigned kMaxElementModels = 64;
// The objects buffer set up as the list of element models.
DEFINE_GUID(kClsidVisualObjectsContainer, 0x59C51A42, 0xD0D0, 0x11D4, 0xBF, 0xCD, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

std::u16string dropText(UINT id) {
  const auto w = TResLoader().w(id);
  return std::u16string(w.view());
}

std::u16string appTitle() { return QApplication::applicationDisplayName().toStdU16String(); }

void dropWarning(const std::u16string& text, const std::u16string& caption) {
  MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

// A limit message: the resource text with its %u filled in.
std::u16string limitText(UINT id, unsigned limit) {
  return QString::fromStdU16String(dropText(id))
      .replace(QStringLiteral("%u"), QString::number(limit))
      .toStdU16String();
}

// One object of a drop and how far its step got: a copy whose twin copy failed only repeats
// the twin.
struct DropItem {
  OBJID source;
  GUID clsid;
  bool placed = false;          // moved or copied under the target
  OBJID twinSource = INVALID_OBJID;  // what goes into the partner channel
};

}  // namespace

std::u16string NameFailureText(HRESULT hr) {
  if (hr == static_cast<HRESULT>(0x8004007Bu))
    return dropText(1033) + u"!\n\n" + dropText(12327) + dropText(12328) + u"\n\n" + dropText(12330);
  if (hr == static_cast<HRESULT>(0x80040050u)) return dropText(12329) + u"\n\n" + dropText(12330);
  return dropText(1033) + u"!\n\n" + dropText(12330);
}

bool TZELTSimpleContainerTreeForm::CanDropOn(const tagNode* record) {
  // Dropping and pasting are built on the drag slot; an empty slot never drops.
  if (!record || !m_pTree->m_pDragDrop) return false;
  qx::ComPtr<IDragOBJID> list;
  if (FAILED(m_pTree->m_pDragDrop->QueryData(IID_IDragOBJID, list.put_void())) || !list || list->GetCount() <= 0 ||
      !list->GetClass(0))
    return false;
  const GUID first = *list->GetClass(0);
  if (record->clsid == cls::kMachineModel && first == cls::kElementModel) {
    m_bShowPasteDialog = false;
    return true;
  }
  m_bShowPasteDialog = true;
  // A device is one unit on its line: it is never copied, but a cut one moves, with the link the
  // user set, to where a device of its class may be created.
  const auto& ds = m_pTree->m_DataSources;
  if (!m_bCutPending && std::find(ds.begin(), ds.end(), first) != ds.end()) return false;
  IObjectContainer* c = m_pTree->m_pContainer;
  if (!c) return false;
  qx::ObjInfoHolder kids;
  if (FAILED(c->EnumChildren(&record->objid, 71, kids.get()))) return false;
  std::vector<GUID> creatable;
  m_pTree->GetCreatableClasses(record->clsid, record->objid, kids->nCount, kids->aClassId, creatable);
  return std::find(creatable.begin(), creatable.end(), first) != creatable.end();
}

// ---- Cut, Copy, Paste ----

void TZELTSimpleContainerTreeForm::miCopyClick() {
  if (!CommandAllowed(u"COPY_TO", true)) return;
  TTreeNode* n = m_pTree->Selected();
  if (!n->data || !m_pTree->m_pDragDrop) return;
  m_bCutPending = false;
  m_pTree->m_pDragDrop->SetObjid(&n->data->objid, &n->data->clsid);
  UpdateActions();
}

void TZELTSimpleContainerTreeForm::miCutClick() {
  if (!CommandAllowed(u"CUT", true)) return;
  TTreeNode* n = m_pTree->Selected();
  if (!n->data || !m_pTree->m_pDragDrop) return;
  m_pTree->m_pDragDrop->SetObjid(&n->data->objid, &n->data->clsid);
  m_bCutPending = true;  // nothing is removed until the paste
  UpdateActions();
}

void TZELTSimpleContainerTreeForm::miInsertClick() {
  if (!CommandAllowed(u"PASTE_FROM", true)) return;
  TreeViewDragDrop(m_pTree->Selected(), QPoint(-1, -1), true);
  m_bCutPending = false;
  UpdateActions();
}

// ---- mouse drags ----

void TZELTSimpleContainerTreeForm::TreeViewStartDrag() {
  TTreeNode* n = m_pTree->Selected();
  if (!n || !n->data || !m_pTree->m_pDragDrop) return;
  m_pTree->m_pDragDrop->SetObjid(&n->data->objid, &n->data->clsid);
  m_fOnDragDrop = true;
  Timer1Timer();  // the pages follow the dragged node at once
}

void TZELTSimpleContainerTreeForm::TreeViewEndDrag() {
  if (m_fOnDragDrop && m_pTree->m_pDragDrop) m_pTree->m_pDragDrop->SetData(nullptr);
  TreeView->viewport()->update();
  m_fOnDragDrop = false;
  if (m_pShownNode) m_pTree->Select(m_pShownNode);
  UpdateActions();
  m_pTree->EnableGUI(true, false);
}

bool TZELTSimpleContainerTreeForm::TreeViewDragOver(TTreeNode* target) { return target && CanDropOn(target->data); }

// ---- the drop ----

void TZELTSimpleContainerTreeForm::TreeViewDragDrop(TTreeNode* target, const QPoint& screen, bool paste) {
  if (!target || !target->data || !m_pTree->m_pDragDrop) return;
  IObjectContainer* c = m_pTree->m_pContainer;
  qx::ComPtr<IDragOBJID> list;
  if (!c || FAILED(m_pTree->m_pDragDrop->QueryData(IID_IDragOBJID, list.put_void())) || !list) return;
  const LONG n = list->GetCount();
  if (n <= 0) return;
  // The mode follows the node under the drop (a link needs no dialog); a target that takes none
  // of the objects takes nothing.
  if (!CanDropOn(target->data)) return;
  // A move destroys the object at its old place: the pages store their edits of it first, or
  // nothing moves (a paste has asked them already).
  if (m_bCutPending && !paste && !PagesAccept()) return;
  std::vector<DropItem> items;
  for (LONG i = 0; i < n; ++i) {
    const OBJID* id = list->GetObjid(i);
    if (!id) continue;
    GUID k = INVALID_GUID;
    if (FAILED(c->GetObjectClass(id, &k)) && list->GetClass(i)) k = *list->GetClass(i);
    items.push_back(DropItem{*id, k});
  }
  if (items.empty()) return;
  const OBJID targetId = target->data->objid;
  const GUID targetClass = target->data->clsid;
  const GUID key = m_pTree->variant().classId;

  TZELTMoveCopyForm dlg(this);
  QPoint at = screen;
  if (paste) {
    const QRect r = TreeView->visualRect(m_pTree->model()->indexOf(target));
    at = TreeView->viewport()->mapToGlobal(QPoint(r.left(), r.top() + r.height() - 1));
  }
  dlg.move(at);
  const bool single = items.size() == 1;
  if (single) {
    // The whole name: the field's text is the pasted object's name, so a cut one would rename it.
    dlg.edtName->setText(QString::fromStdU16String(WholeObjectName(c, items[0].source)));
  } else {
    dlg.edtName->hide();
  }

  // Limits: what the target already holds plus what arrives, whatever the number dropped at once.
  const auto over = [&](const GUID& limited, unsigned limit) {
    qx::ObjInfoHolder kids;
    unsigned count = 0;
    if (SUCCEEDED(c->EnumChildren(&targetId, 71, kids.get())))
      for (DWORD i = 0; i < kids->nCount; ++i) count += kids->aClassId[i] == limited;
    for (const DropItem& it : items) count += it.clsid == limited;
    return count > limit;
  };
  const GUID first = items[0].clsid;
  if (targetClass == cls::kMachineShop && first == cls::kMachine && over(cls::kMachine, TZELTSimpleContainerTree::kMaxMachines)) {
    dropWarning(limitText(17809, TZELTSimpleContainerTree::kMaxMachines), appTitle());
    return;
  }
  if (targetClass == cls::kMachineModel && first == cls::kElementModel && over(cls::kElementModel, kMaxElementModels)) {
    dropWarning(limitText(17811, kMaxElementModels), appTitle());
    return;
  }

  TWaitCursor wait;
  // While a link's box is up the Add window steps aside.
  const auto linkWarning = [&](const std::u16string& text) {
    wait.pause();
    m_pTree->HideFindForm();
    dropWarning(text, dropText(12340));
    m_pTree->ShowFindForm();
    wait.resume();
  };
  std::vector<DropItem*> pending;
  for (DropItem& it : items) pending.push_back(&it);
  bool movedAny = false;
  while (!pending.empty()) {
    int choice = kChoiceLink;
    if (m_bShowPasteDialog) {
      wait.pause();
      choice = RunMoveCopyDialog ? RunMoveCopyDialog(&dlg) : dlg.exec();
      wait.resume();
    }
    m_nPasteChoice = choice;
    if (choice == kChoiceCancel) break;
    LONG modelType = 0;
    if (targetClass == cls::kMachineModel) {
      modelType = GetModelDeviceType(targetId);
      if (modelType == 0) break;
    }
    const std::u16string name = single ? dlg.edtName->text().toStdU16String() : std::u16string();
    const char16_t* pszName = single ? name.c_str() : nullptr;
    std::vector<DropItem*> failed;
    for (DropItem* it : pending) {
      if (choice == kChoiceLink) {
        const LONG type = GetModelDeviceType(it->source);
        if (type == 0 || type != modelType) {
          linkWarning(dropText(15041));
          continue;
        }
        OBJID link = INVALID_OBJID;
        if (FAILED(c->CreateLink(&targetId, pszName, &it->source, key, &link))) {
          linkWarning(dropText(12341));
          continue;
        }
        UpdateUndoItem(11700);
        m_pTree->RenumberPointsOfLinks(targetId);
        continue;
      }
      if (choice != TZELTMoveCopyForm::kPasteObject && choice != TZELTMoveCopyForm::kPasteTree) continue;
      const DWORD mode = choice == TZELTMoveCopyForm::kPasteObject ? 1 : 2;
      HRESULT hr = S_OK;
      if (!it->placed) {
        OBJID made = INVALID_OBJID;
        if (m_bCutPending) {
          hr = c->MoveObject(&it->source, pszName, &targetId, mode, key, &made);
          // The container answers S_FALSE for an object that is gone (deleted since the Cut):
          // nothing moved, and the user is told as for a copy of a missing object.
          if (hr == S_FALSE) hr = E_HANDLE;
          if (SUCCEEDED(hr)) {
            UpdateUndoItem(11704);
            if (qx::isValidObjid(made) && made != it->source) movedAny = true;
            it->source = qx::isValidObjid(made) ? made : it->source;
            it->twinSource = it->source;
          }
        } else {
          hr = c->CopyObject(&it->source, pszName, &targetId, mode, key, &made);
          if (SUCCEEDED(hr)) {
            UpdateUndoItem(11705);
            it->twinSource = it->source;
          }
        }
        it->placed = SUCCEEDED(hr);
      }
      if (it->placed) {
        // The other channel of a multi-channel point gets the same object.
        OBJID partner = INVALID_OBJID;
        if (m_pTree->FindPartnerChannel(targetId, &partner) == 0 && qx::isValidObjid(partner)) {
          OBJID twin = INVALID_OBJID;
          hr = c->CopyObject(&it->twinSource, pszName, &partner, mode, key, &twin);
          if (SUCCEEDED(hr)) {
            UpdateUndoItem(11705);
            if (qx::isValidObjid(twin)) m_TwinCopies.push_back(twin);
          }
        }
      }
      if (FAILED(hr)) {
        wait.pause();
        dropWarning(NameFailureText(hr), dropText(1050));
        wait.resume();
        failed.push_back(it);
      } else {
        it->twinSource = INVALID_OBJID;
      }
    }
    // Only the objects whose step failed are offered again.
    pending = std::move(failed);
  }
  // Moved objects may have new identities: the slot names them, so a second paste copies them.
  if (movedAny) {
    qx::ComPtr<IDragOBJIDInit> fresh;
    if (SUCCEEDED(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit,
                                   fresh.put_void())) &&
        fresh) {
      for (const DropItem& it : items) fresh->SetInitInfo(&it.source, &it.clsid);
      m_pTree->m_pDragDrop->SetData(fresh.get());
    }
  }
  m_bShowPasteDialog = true;
}

// ---- element models from the Add window ----

HRESULT TZELTSimpleContainerTreeForm::AddElementModels(GUID clsid, OBJID model) {
  IObjectContainer* c = m_pTree->m_pContainer;
  if (m_pTree->variant().classId != cls::kTreeModel || clsid != cls::kMachineModel || !c || !m_pTree->m_pDragDrop)
    return 1;
  qx::ComPtr<IDragOBJID> list;
  if (FAILED(m_pTree->m_pDragDrop->QueryData(IID_IDragOBJID, list.put_void())) || !list) return 1;
  const LONG modelType = GetModelDeviceType(model);
  if (modelType == 0) return 1;
  const GUID key = m_pTree->variant().classId;
  HRESULT result = 1;
  bool linked = false;
  m_pTree->HideFindForm();
  {
    TWaitCursor wait;
    for (LONG i = 0; i < list->GetCount(); ++i) {
      const OBJID* source = list->GetObjid(i);
      if (!source) continue;
      qx::ObjInfoHolder kids;
      const HRESULT hr = c->EnumChildren(&model, 71, kids.get());
      if (FAILED(hr)) {
        result = hr;
        break;
      }
      if (kids->nCount > kMaxElementModels - 1) {
        wait.pause();
        dropWarning(limitText(17811, kMaxElementModels), appTitle());
        result = 1;
        break;
      }
      const LONG type = GetModelDeviceType(*source);
      if (type == 0 || type != modelType) {
        wait.pause();
        dropWarning(dropText(15041), dropText(12340));
        wait.resume();
        result = 1;
        continue;
      }
      OBJID link = INVALID_OBJID;
      if (FAILED(c->CreateLink(&model, nullptr, source, key, &link))) {
        wait.pause();
        dropWarning(dropText(12341), dropText(12340));
        wait.resume();
        result = 1;
        continue;
      }
      UpdateUndoItem(11700);
      linked = true;
      result = 0;
    }
  }
  // The points of every link made are numbered within the model, whatever became of the element
  // models after it: unnumbered, they keep the numbers the model's other points hold.
  if (linked) {
    const HRESULT renumbered = m_pTree->RenumberPointsOfLinks(model);
    if (result == 0 || FAILED(renumbered)) result = renumbered;
  }
  m_pTree->ShowFindForm();
  return result;
}

void TZELTSimpleContainerTreeForm::miAddExternClick() {
  TTreeNode* n = m_pTree->Selected();
  if (!n || !n->data || !(GetActionState(u"ADD") & 2) || !PagesAccept()) return;
  if (TFindFrame* old = m_pTree->findFrame()) {
    if (old->form() && old->form()->isVisible()) {
      old->form()->activateWindow();
      old->form()->setFocus();
      return;
    }
    m_pTree->CloseFindForm();
  }
  IObjectContainer* c = m_pTree->m_pContainer;
  if (!c) return;
  // The element models root: the last child of the target of the tree's second root class.
  OBJID elements = INVALID_OBJID;
  qx::ObjInfoHolder kids;
  if (SUCCEEDED(c->EnumChildren(&m_pTree->m_TargetObjid, 3, kids.get())))
    for (DWORD i = 0; i < kids->nCount; ++i)
      if (kids->aClassId[i] == m_pTree->variant().secondRootClass) elements = kids->aObjectId[i];
  auto* frame = new TFindFrame(c, elements, m_pTree->m_pDragDrop, m_pTree->m_pClassesInfo, dropText(1036));
  frame->m_EditClass = kClsidVisualObjectsContainer;
  if (FAILED(frame->Init())) {
    if (TZELTFindFrameForm* f = frame->form()) f->close();  // gives the frame back
    return;
  }
  TZELTFindFrameForm* f = frame->form();
  if (!f) return;
  f->pnlButton->show();
  f->m_FoundClass = n->data->clsid;
  f->m_FoundObjid = n->data->objid;
  f->show();
  frame->m_pTree = m_pTree;
  m_pTree->SetFindFrame(frame);
  if (frame->page()) frame->page()->Command(F_EO_UPDATE);
}

// ---- commands by shell action ----

bool TZELTSimpleContainerTreeForm::RunCommand(const std::u16string& action) {
  if (action == u"UNDO")
    miUndoClick();
  else if (action == u"DELETE_SOME")
    miDeleteObjectClick();
  else if (action == u"RENAME")
    miRenameClick();
  else if (action == u"MOVE_UP")
    Reorder(-1);
  else if (action == u"MOVE_DOWN")
    Reorder(1);
  else if (action == u"CUT")
    miCutClick();
  else if (action == u"COPY_TO")
    miCopyClick();
  else if (action == u"PASTE_FROM")
    miInsertClick();
  else if (action == u"ADD")
    miAddExternClick();
  else if (action == u"EXPORT")
    miExportClick();
  else if (action == u"IMPORT")
    miImportClick();
  else
    return false;
  return true;
}

}  // namespace treedesk
