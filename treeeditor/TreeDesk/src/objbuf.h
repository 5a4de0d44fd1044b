// The objects buffer: a page that lists the container objects of one class found below its
// target and hands a choice of them to the rest of the program through the drag-and-drop slot
// (Enter, double click, OK, a drag out of the list, or the host's active-object command). Two
// set-ups: objects of the class the slot holds, with OK and Cancel; and the element models that
// the container tree's Add window offers, dragged or committed from the list.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

#include "qxfwui/editobject.h"

class QPushButton;
class TNameList;
class QTreeWidget;
class QTreeWidgetItem;

namespace treedesk {

class TObjectsBuffer;

// The buffer's window: the list of objects and the button panel.
class TShowObjForm final : public QWidget {
 public:
  explicit TShowObjForm(TObjectsBuffer* buffer);
  TObjectsBuffer* m_pBuffer;
  QTreeWidget* Objects;
  QWidget* ControlPanel;
  QPushButton* OKbtn;
  QPushButton* CancelBtn;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class TObjectsBuffer final : public TBaseEditObject {
 public:
  // The record of a list row: the row owns it.
  struct tagObjRecord {
    GUID clsid;
    OBJID objid;
    LONG image;
    DWORD flags;
    std::u16string name;
    std::u16string path;
  };

  TObjectsBuffer(bool elementModels, IUnknown* pUnkOuter = nullptr);
  static HRESULT CreateCoordinateObjects(IUnknown* pUnkOuter, TUnknown** ppObj);
  static HRESULT CreateVisualObjectsContainer(IUnknown* pUnkOuter, TUnknown** ppObj);

  HRESULT Init() override;
  void FinalRelease() override;
  void DestroyControl() override;
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;

  // Lists the objects of the listed class below the target: rows of objects no longer found go,
  // rows that stay keep their order, new objects are appended.
  void Refresh();
  // Puts the remembered row's object, else every selected row's object, into the slot.
  void Commit();
  // Enter commits and sends the frame's page command 10; Esc sends 2.
  bool KeyPressed(int key);
  // The list's mouse button: a press remembers the row under it until the release.
  void MousePressed(QTreeWidgetItem* item);
  void MouseReleased();
  // A drag out of the list commits; its end empties the slot.
  void StartDrag();
  void EndDrag();

  TShowObjForm* form() const { return m_pForm.data(); }
  const GUID& listedClass() const { return m_ListedClass; }
  bool elementModels() const { return m_bFixedElementModels; }
  static const tagObjRecord* recordOf(const QTreeWidgetItem* item);

 private:
  void SelectionChanged();
  void FillSelection(bool rememberedOnly);
  void Layout();
  std::u16string DeviceKindText(const OBJID& object, TNameList& kinds);

  QPointer<TShowObjForm> m_pForm;
  QTreeWidgetItem* m_pRemembered = nullptr;
  bool m_bMouseHeld = false;
  bool m_bListReady = true;
  OBJID m_Target = INVALID_OBJID;
  IDragOBJIDInit* m_pSelection = nullptr;
  GUID m_ListedClass = INVALID_GUID;
  bool m_bFixedElementModels;
  bool m_bReadOnly = true;
  bool m_bClassFromSlot;
};

}  // namespace treedesk
