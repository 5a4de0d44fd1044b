// The window of the measurement-points grid: it hosts the machine editor control (RigEditor, or
// RigEditor45 for the PCX-45 analyzer), prepares it for one measuring-device type (language,
// edit or view mode, cell colours, the dictionary lists, the device template and the callback),
// decides which column groups are hidden and collapsed, and keeps the grid's layout per user as
// the binary registry value "RigEditorCfg" (a storage on memory holding the grid's "GridCfg").
//
// The route editor's form derives from this one: CreateEditor, PresentGrid, SaveGridConfig,
// LoadGridConfig, AlignEditorControl, GetHiddenGroups and GetCollapsedGroups are its virtual
// operations, in this order.
#pragma once

#include "RigEditor/rigeditor.h"
#include "qx/comptr.h"
#include "qxfwui/forms.h"
#include "qxfwui/olecontainer.h"

class QLabel;

namespace pageviewers {

inline constexpr UINT IDS_DEVICE_TYPE_INVALID = 15001;  // "Measurement device type not defined or invalid."
inline constexpr UINT IDS_NO_MACHINE_MODEL = 15055;     // "Machine Model is not chosen."

// The registry value of the grid layout (HKEY_CURRENT_USER, work key) and its stream.
inline constexpr char16_t kGridLayoutValue[] = u"RigEditorCfg";

// Device type code of a machine without a model.
inline constexpr LONG kNoMachineModel = -1;

// Column groups: always hidden, and collapsed until a stored layout says otherwise.
inline constexpr ULONG kAlwaysHiddenGroups = MV_COL_SENSOR | MV_COL_ROTATION;  // 0x102
inline constexpr ULONG kDefaultCollapsedGroups =
    MV_COL_MEASURE | MV_COL_AVERAGE | MV_COL_SWND | MV_COL_PARAM | MV_COL_SETPOINT;  // 220

// Cell colours (0x00BBGGRR).
inline constexpr ULONG kReadOnlyCellColor = 254 | (248 << 8) | (236 << 16);
inline constexpr ULONG kSelectionColor = 207 | (255 << 8) | (255 << 16);
// The tool-tip background of the system colours (COLOR_INFOBK).
inline constexpr ULONG kInfoBkColor = 0xFF | (0xFF << 8) | (0xE1 << 16);

// The unit groups of the editor's unit list, in their order.
inline constexpr ULONG kGridUnitGroups[] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 10, 11};

// The control class of a device type; null for a type without one.
const CLSID* RigEditorClassOf(LONG deviceType);

class TPointsGridForm : public TBaseViewerForm {
 public:
  explicit TPointsGridForm(QWidget* owner = nullptr, bool scale = false);
  ~TPointsGridForm() override;

  // The editor and its grid (new references); a missing editor is reported through the failure
  // check and gives null.
  qx::ComPtr<IRigEditor> get_editor();
  qx::ComPtr<IRigEditorGrid> get_grid();
  // Whether the grid shows several machine elements; takes effect at the next PresentGrid.
  void SetShowElementColumn(bool show) { m_bShowElementColumn = show; }
  bool ShowElementColumn() const { return m_bShowElementColumn; }

  void SetScaleSize(int fontSize) override;
  // Creates and prepares the control for the device type; false (with the reason in
  // lblNoEditor) for a type without a control. The container is the viewer's object container.
  virtual bool CreateEditor(IUnknown* container, bool viewOnly, LONG deviceType, IMachineCallback* callback);
  // Shows the filled grid: the stored layout or the default collapse, then the hidden groups.
  virtual void PresentGrid(LONG deviceType);
  virtual bool SaveGridConfig();
  // False, silently, when there is no readable stored layout.
  virtual bool LoadGridConfig();
  virtual void AlignEditorControl();
  virtual ULONG GetHiddenGroups(LONG deviceType);
  virtual ULONG GetCollapsedGroups();

  // Hiding the form stores the layout (all groups shown) and closes the control.
  void FormHide();
  void FormResize();

  // The window of the embedded control and whether a control object is embedded now.
  QWidget* controlWidget() const;
  bool HasControlObject() const { return static_cast<bool>(m_pOleObject); }

  qx::fwui::TPanel* pnlEditorDock;
  QLabel* lblNoEditor;
  // Hosts the editor control by the hosting contract (its site names this widget as the parent of
  // the control's window).
  qx::fwui::TOleContainer* ctrOleContainer;

 protected:
  void hideEvent(QHideEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

  IRigEditor* m_pEditor = nullptr;  // one owned reference
  bool m_bShowElementColumn = false;

 private:
  bool CreateControlObject(LONG deviceType);
  void FillDictionaryLists(IUnknown* container);
  void ActivateControl();
  void DestroyControlObject();

  qx::ComPtr<IUnknown> m_pOleObject;     // the embedded control object
  // The window kept for a control that is no embeddable control (no IOleObject), else null.
  QWidget* m_pControlWidget = nullptr;
};

}  // namespace pageviewers
