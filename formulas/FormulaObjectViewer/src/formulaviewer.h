// The calculated object viewer page: the monitoring formulas of a machine model, a model element,
// a machine (through its machine model) or a monitoring formulas node, shown in the formula
// editor control FormulaObjectsX. The page reads the formulas through the formula data access of
// the model (FormulaObjectsSup), the selector tree of the data sources and the unit type groups
// of the container's reference data, hands them to the control, and on apply asks the user
// whether to save the edits and writes them back through the data access.
#pragma once

#include <QFrame>
#include <QLabel>

#include <functional>
#include <span>

#include "FormulaObjectsSup/formulaobjectssup.h"
#include "FormulaObjectsX/FormulaObjectsX.h"
#include "qx/comptr.h"
#include "qx/module.h"
#include "qxfwui/forms.h"
#include "qxfwui/olecontainer.h"
#include "qxfwui/viewer.h"

struct IObjectContainer;

DEFINE_GUID(CLSID_FormulaObjectViewer, 0xF825A553, 0xC7F5, 0x43D1, 0x88, 0xDC, 0x92, 0xDD, 0x44, 0xD3, 0xBE, 0xEE);

namespace formulaviewer {

// The two entries of the one page class: the viewer (priority 1400) and the editor (4999).
std::span<const tagFactoryData> classTable();

// String ids of the default resource library.
inline constexpr UINT IDS_MONITORING_FORMULAS = 3890;
inline constexpr UINT IDS_SAVE_CHANGES = 15008;
inline constexpr UINT IDS_NO_MACHINE_MODEL = 15055;
inline constexpr UINT IDS_INTERNAL_ERROR = 930;
inline constexpr UINT IDS_APPLICATION_TITLE = 929;

// The unit type groups of the container's reference data in the language, as a new
// IFormulaObjectsEdit_UnitTypeGroups (handed out as IUnknown): the groups in ascending id, each
// with its unit types. No reference data (or no container): no groups. An empty group list is
// E_FAIL; a group whose unit types cannot be read is left out; the first failing call otherwise
// ends the building with its code.
HRESULT BuildUnitTypeGroups(IObjectContainer* container, LANGID language, IUnknown** ppGroups);

class TFormulaObjectViewer;

// The page form: the panel, the label that tells why nothing is shown and the container of the
// formula editor control, created afresh by each full load.
class TFormulaObjectViewerForm : public TBaseViewerForm {
 public:
  explicit TFormulaObjectViewerForm(QWidget* owner = nullptr);
  // Runs OnDestroy, then lets go of the control's manager.
  ~TFormulaObjectViewerForm() override;

  // Creates the editor control in CalcObjsOCX and keeps its manager; the container then fills
  // the panel. On failure no control is held and the code is returned.
  HRESULT CreateControl();
  // Shows (UI-activates) or hides the control, when the container holds one.
  void ShowControl(bool show);
  // The reason shown in place of the control: the label alone, the control's container hidden.
  void ShowReason(const QString& text);

  IFormulaObjectsX_Mgr* Manager() const { return m_pManager.get(); }
  // The resource library handed to the control, kept loaded while the control lives (freed
  // after the control is destroyed).
  void KeepResourceModule(HMODULE module);
  HMODULE ResourceModule() const { return m_hResources; }
  void FreeResourceModule();
  void ReleaseManager() { m_pManager.reset(); }

  QFrame* Panel1;
  QLabel* ErrorLabel;
  qx::fwui::TOleContainer* CalcObjsOCX;
  TFormulaObjectViewer* m_pViewer = nullptr;
  // The form's destruction handler (the viewer's FormDestroy), run first by the destructor.
  std::function<void(TFormulaObjectViewerForm&)> OnDestroy;

 private:
  qx::ComPtr<IFormulaObjectsX_Mgr> m_pManager;
  HMODULE m_hResources = nullptr;
};

class TFormulaObjectViewer final : public TBaseViewer {
 public:
  explicit TFormulaObjectViewer(IUnknown* outer = nullptr);
  ~TFormulaObjectViewer() override;

  // OK and Apply apply the page (Apply): the edits live in the control, not in the base's
  // modified flag.
  HRESULT Command(DWORD dwCode) override;
  HRESULT LoadData() override;
  HRESULT SaveData() override { return Apply(); }

  // Writes the edits back after asking the user: S_FALSE without a binding or form; S_OK for a
  // read-only page, one not loaded, nothing changed or No; E_PENDING (the page stays, with the
  // user's edits) when the control refuses Lock, on Cancel and when the save fails; E_FAIL when
  // the control refuses Unlock (the control is hidden).
  HRESULT Apply();
  // The mode the control gets for the bound object: EN_FORMULA_OBJECTS_X_MODE_EDITING for a
  // machine model below the machine models root or a model element below the element models
  // root of a container outside analysis mode, else read-only.
  LONG ComputeMode();
  // The form's OnDestroy: hides the control, finalizes it and destroys it.
  void FormDestroy(TFormulaObjectViewerForm& form);

  // ---- for tests ----
  TFormulaObjectViewerForm* Form() const { return m_pViewerForm; }
  LONG Mode() const { return m_nMode; }
  bool IsControlLoaded() const { return m_bLoaded != 0; }
  IMonitoringFormulasDAO* FormulasDAO() const { return m_pFormulasDAO.get(); }
  IUnknown* Params() const { return m_pParams.get(); }
  IUnknown* TreeNode() const { return m_pTreeNode.get(); }
  IUnknown* UnitTypeGroups() const { return m_pUnitTypeGroups.get(); }

 private:
  // Loading steps 4 to 9 on the new form: S_OK when the control was initialised, S_FALSE when
  // there is nothing to show, a failure code otherwise.
  HRESULT LoadFormulas(TFormulaObjectViewerForm& form);
  // The internal-error box of a failed load or save (930 with the code's text, caption 929).
  static void ShowError(HRESULT hr);
  // Deletes the page form (its OnDestroy runs).
  void DropForm();

  TFormulaObjectViewerForm* m_pViewerForm = nullptr;
  LONG m_nMode = EN_FORMULA_OBJECTS_X_MODE_READONLY;
  BYTE m_bLoaded = 0;      // the control was initialised
  BYTE m_bPageLoaded = 0;  // the page was loaded with it
  qx::ComPtr<IMonitoringFormulasDAO> m_pFormulasDAO;
  qx::ComPtr<IUnknown> m_pParams;
  qx::ComPtr<IUnknown> m_pTreeNode;
  qx::ComPtr<IUnknown> m_pUnitTypeGroups;
};

}  // namespace formulaviewer
