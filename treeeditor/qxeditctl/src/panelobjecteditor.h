// The panel editor and viewer: shows the controls of a panel object (one edit object per
// placement record) in a frame of its own; in editor mode the user places controls from a
// palette, moves and sizes them, edits their properties in the inspector window and stores the
// list back into the panel object.
#pragma once

#include <QPoint>
#include <QFrame>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "qxfwui/editobject.h"

class QComboBox;
class QAction;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TPanelObjectEditor;
struct IEnumPanelControlData;
struct IPanelObject;

// The inspector window of one panel editor: palette page and properties page.
class TObjectPanelToolForm : public QWidget {
 public:
  explicit TObjectPanelToolForm(TPanelObjectEditor* editor);

  QTabWidget* PageControl = nullptr;
  QListWidget* ListView = nullptr;
  QComboBox* ControlName = nullptr;
  QLineEdit* ControlParent = nullptr;
  QComboBox* AlignControl = nullptr;
  QPlainTextEdit* DefEditor = nullptr;
  QPlainTextEdit* UserEditor = nullptr;
  QPushButton* btnApply = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnCancel = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction* miControlName = nullptr;
  QAction* miDelete = nullptr;
  QAction* miInspector = nullptr;

  // The window's geometry and page kept from the last inspector closed in this process.
  static bool keptGeometry(QRect* rect, int* page);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  TPanelObjectEditor* m_editor;
};

class TPanelObjectEditor : public TBaseEditObject {
 public:
  // bEditor 1: the editor class, 0: the viewer class.
  TPanelObjectEditor(IUnknown* pUnkOuter, BYTE bEditor);
  ~TPanelObjectEditor() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;
  void DestroyControl() override;

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  // OK and Apply store a modified list (editor only); a failed store is shown, the page stays
  // modified and the failure is returned. Cancel and Update load the panel again.
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;

  // ---- the frame interface handed to the controls ----
  HRESULT FrameQueryObject(REFGUID service, REFIID riid, void** ppv);
  HRESULT FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv);
  HRESULT FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag);

  // Adds a copy of a template that already carries position and parent under a unique name.
  HRESULT AddControl(IPanelControlData* pData);
  // A template dropped on the panel at a client point (editor: added; viewer: passed to the frame).
  HRESULT DropOnPanel(IPanelControlData* pTemplate, QPoint at);
  // A template dropped on the control whose edit object is the sender.
  HRESULT DropOnControl(IUnknown* pSender, IPanelControlData* pTemplate);
  // Removes the control and everything placed on it.
  void RemoveControl(IPanelControlData* pData);
  void RemoveAll();

  // Inspector actions.
  void ShowInInspector(IPanelControlData* pData);
  // Applies the inspector's fields to the current control; a name another control has is
  // refused (message, field restored) and gives E_FAIL.
  HRESULT ApplyInspector();
  void DeleteCurrent();
  void CancelInspector();
  // The right button on the panel background (editor): the menu names the panel.
  void PanelMenu(QPoint globalPos);
  // A palette item is being dragged: its template goes into the drag-and-drop slot.
  void PaletteDragStarted(int row);

  // Tests.
  IEnumPanelControlData* controls() const { return m_pControls; }
  IPanelControlData* FindControl(const QString& name) const;
  TObjectPanelToolForm* inspector() const { return m_tool.data(); }
  QFrame* panel() const { return m_panel.data(); }
  BYTE isEditor() const { return m_bEditor; }
  int paletteCount() const { return static_cast<int>(m_palette.size()); }
  IPanelControlData* paletteTemplate(int i) const { return m_palette[static_cast<size_t>(i)]; }
  BYTE modified() const { return m_bModified; }

 private:
  class FrameItf;
  friend class TObjectPanelToolForm;
  // An event of one of the panel's controls (through the frame interface the controls hold).
  HRESULT ControlEvent(IUnknown* pSender, DWORD dwType, IUnknown* pData);
  void ShowOneControl(IPanelControlData* pData);
  void ShowAll();
  void Load();
  void BuildPalette();
  void ClearPalette();
  void RefillNames();
  void ReleaseControls();
  void SetModified();

  QPointer<QFrame> m_panel;
  QPointer<TObjectPanelToolForm> m_tool;
  IPanelObject* m_pPanelObject = nullptr;
  IEnumPanelControlData* m_pControls = nullptr;
  IPanelControlData* m_pCurrent = nullptr;  // the control shown in the inspector
  std::vector<IPanelControlData*> m_palette;
  OBJID m_target = INVALID_OBJID;
  BYTE m_bEditor;
  BYTE m_bDragVerdict = 0;
  BYTE m_bFilling = 0;
  QString m_lastName;
  FrameItf* m_pFrameItf;
};

HRESULT CreatePanelObjectEditor(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreatePanelObjectViewer(IUnknown* pUnkOuter, TUnknown** ppObj);
