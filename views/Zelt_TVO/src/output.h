// The print and save commands of the amplitude-phase view (the controller's part in output.cpp):
// the print parameters dialog with the print form, the chart framework's controller that the
// preview calls back, and the seam through which tests answer the output dialogs.
#pragma once

#include <QDialog>

#include <functional>

#include "qxchart/dialogs.h"
#include "qxchart/uioptions.h"

class QCheckBox;
class QRadioButton;

namespace tvo {

class CTV_UIController;
struct TV_PrintForm;

// The print parameters (the chart framework's dialog); for printing also the print form: "Charts"
// (215) with "Parameters List" (216) under it, "Table" (217) with its order "Increase" (218) and
// "Decrease" (219).
class CTV_PrintParamsDlg : public qx::chart::CPrintParamsDlg {
 public:
  CTV_PrintParamsDlg(qx::chart::OutputParams* params, TV_PrintForm* form, LANGID language, QWidget* parent = nullptr);
  void accept() override;

 private:
  TV_PrintForm* form_;
  QCheckBox* charts_ = nullptr;
  QCheckBox* list_ = nullptr;
  QCheckBox* table_ = nullptr;
  QRadioButton* increase_ = nullptr;
  QRadioButton* decrease_ = nullptr;
};

// The output dialogs (print parameters, bitmap and save parameters, one or several files) are run
// by this function when it is set: it answers IDOK (after accepting the dialog) or IDCANCEL.
using TV_OutputDialogHook = std::function<int(QDialog& dialog)>;
void SetOutputDialogHook(TV_OutputDialogHook hook);
int RunOutputDialog(QDialog& dialog);

// The controller as the chart framework's preview and print job see it: the options, the picture
// page, printing without the system's dialog.
class CTV_OutputController final : public qx::chart::CUIController {
 public:
  explicit CTV_OutputController(CTV_UIController* ui) : ui_(ui) {}
  qx::chart::CUIOptions* GetOptions() override;
  bool DrawPage(qx::chart::ChartDC* dc, const RECT& page, bool fitColumns, bool suppressWarnings) override;
  bool Print(bool askPrinter) override;

 private:
  CTV_UIController* ui_;
};

}  // namespace tvo
