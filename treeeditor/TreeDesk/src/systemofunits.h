// The default system of vibration units for new containers: the dialog that asks for it and the
// settings object that reads and writes it through the client helper library.
#pragma once

#include <QDialog>

#include "qx/module.h"
#include "qx/types.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace treedesk {

// Modal results of the dialog.
inline constexpr int kResultOK = 1;
inline constexpr int kResultAbort = 3;

class TDefaultSystemOfUnitsForm : public QDialog {
 public:
  explicit TDefaultSystemOfUnitsForm(QWidget* owner = nullptr);

  // Shows the reference lines of the system (1 metric, 2 imperial).
  void ShowReferences(DWORD system);
  // The cancel button (modal result Abort); the caller may disable it.
  void SetCancelEnabled(bool enabled);

  QRadioButton* RadioButton1;
  QRadioButton* RadioButton2;
  QLabel* LabelRefA1;
  QLabel* LabelRefA2;
  QLabel* LabelRefA3;
  QLabel* LabelRefV1;
  QLabel* LabelRefV2;
  QLabel* LabelRefV3;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  // Ends with OK or Abort only; Escape presses an enabled cancel button, the window's close
  // does nothing.
  void done(int result) override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class TSystemOfUnitsConfig {
 public:
  TSystemOfUnitsConfig();
  ~TSystemOfUnitsConfig();
  TSystemOfUnitsConfig(const TSystemOfUnitsConfig&) = delete;
  TSystemOfUnitsConfig& operator=(const TSystemOfUnitsConfig&) = delete;

  // Reads the stored value: S_OK with 1 or 2; E_PENDING (the value becomes 1) for any other
  // stored value; a failure when the helper, its export or a stored value is missing.
  HRESULT Read();
  // Writes the held value.
  HRESULT Write();

  // The dialog with the owner; filled by Show, read by TakeFromForm.
  TDefaultSystemOfUnitsForm* CreateDialog(QWidget* owner);
  void Show();
  void TakeFromForm();
  TDefaultSystemOfUnitsForm* Form() const { return m_pForm; }

  DWORD Value() const { return m_dwSystem; }
  void SetValue(DWORD value) { m_dwSystem = value; }
  // The library file (tests point it elsewhere); the installation's lib/qx/QXClientHelper.so by
  // default.
  void SetLibraryPath(std::string path) { m_LibraryPath = std::move(path); }

 private:
  // The export's address, loading the library on first use; null with hr set when missing.
  void* Export(const char* name, HRESULT& hr);

  TDefaultSystemOfUnitsForm* m_pForm = nullptr;
  HMODULE m_hLibrary = nullptr;
  DWORD m_dwSystem = 0;
  std::string m_LibraryPath;
};

}  // namespace treedesk
