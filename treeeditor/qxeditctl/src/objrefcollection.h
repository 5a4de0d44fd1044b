// The reference list editor: the named references of a container object to other objects, with
// their flags. References are added by dropping objects from the tree, renamed in place, deleted
// with the Delete key; four check boxes set the flags of the selected rows. A selection is posted
// to the controls named in the record's event-source text.
#pragma once

#include <QPointer>
#include <QWidget>

#include "qxfwui/editobject.h"

class QCheckBox;
class QTreeWidget;
class QTreeWidgetItem;
struct IDragOBJIDInit;
struct IObjectRefCollectionInit;

class TObjrefCollectionEditorForm : public QWidget {
 public:
  explicit TObjrefCollectionEditorForm(QWidget* parent = nullptr);
  QTreeWidget* ListView = nullptr;  // column 0 the name, column 1 the path
  QWidget* flagPanel = nullptr;
  QCheckBox* chkData = nullptr;
  QCheckBox* chkEvent = nullptr;
  QCheckBox* chkAsync = nullptr;
  QCheckBox* chkParent = nullptr;
};

class TObjrefCollectionEditor : public TBaseEditObject {
 public:
  // The flags a dropped reference gets: event source, data source, async and bit 4.
  static constexpr DWORD kDroppedFlags = 23;
  // The bits the check boxes show and set.
  static constexpr DWORD kCheckBoxBits = 0xF;

  explicit TObjrefCollectionEditor(IUnknown* pUnkOuter = nullptr);
  ~TObjrefCollectionEditor() override;

  HRESULT Init() override;
  void FinalRelease() override;
  void DestroyControl() override;
  HRESULT UpdateControl() override;
  // OK and Apply store a modified list (a failure is shown, returned, and the page stays
  // modified); Cancel and Update load it.
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;

  TObjrefCollectionEditorForm* form() const;
  // The row's stored flags and object.
  static DWORD rowFlags(const QTreeWidgetItem* row);
  static OBJID rowObjid(const QTreeWidgetItem* row);

  // Drops the objects of the drag-and-drop slot on the list (a palette template goes to the
  // frame as event 7 at that point).
  HRESULT Drop(QPoint at);
  // The user's actions, callable from tests.
  void DeleteSelected();
  void CheckBoxClicked();
  void SelectionChanged();
  void CaptionEdited(QTreeWidgetItem* row, int column);

 private:
  HRESULT Load();
  HRESULT Store();
  QTreeWidgetItem* addRow(const std::u16string& name, const std::u16string& path, const OBJID& id,
                          const GUID& clsid, DWORD flags, DWORD objectFlags, const std::u16string& iconLocation);
  void modified();

  QPointer<TObjrefCollectionEditorForm> m_form;
  IObjectRefCollectionInit* m_pRefs = nullptr;
  IDragOBJIDInit* m_pList = nullptr;
  OBJID m_target = INVALID_OBJID;
  BYTE m_bDragVerdict = 0;
  bool m_bChecksSuspended = false;
};
