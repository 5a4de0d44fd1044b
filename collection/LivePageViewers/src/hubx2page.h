// The property page of a HUBX2 proxy object: the name of the computer that runs the machine
// shop's server, edited by the editor class and shown by the viewer class.
#pragma once

#include <QPointer>

#include <span>

#include "qx/guid.h"
#include "qxfwui/viewer.h"

class QLabel;
class QLineEdit;

DEFINE_GUID(CLSID_HUBX2PropEditor, 0x031FE695, 0x45EB, 0x405A, 0x80, 0x30, 0x3D, 0x33, 0xC7, 0x2E, 0xC2, 0xF6);
DEFINE_GUID(CLSID_HUBX2PropViewer, 0x81DE36B9, 0x2917, 0x43A4, 0xB3, 0x44, 0x14, 0xDB, 0x10, 0xE7, 0x5F, 0x8C);

namespace livepageviewers {

std::span<const tagFactoryData> classTable();

class THUBX2PropEditorForm : public TBaseViewerForm {
 public:
  explicit THUBX2PropEditorForm(QWidget* owner = nullptr);

  QLabel* lblCaptionHubxName;
  QLabel* lblDataHubxName;
  QLabel* lblCaptionCompName;
  QLineEdit* edDataCompName;
  QLabel* lblDataCompName;
};

class THUBX2PropEditor : public TBaseViewer {
 public:
  THUBX2PropEditor(IUnknown* outer, REFCLSID clsid);

  HRESULT LoadData() override;
  // Sets the computer name and hands the template back; a name that is no host name is refused
  // by the template (E_INVALIDARG), which the base shows while the page stays modified.
  HRESULT SaveData() override;
  void OnObjectChanged() override;

  const GUID& ClassId() const { return clsid_; }
  bool IsViewer() const { return clsid_ == CLSID_HUBX2PropViewer; }
  THUBX2PropEditorForm* Form() const { return form_; }

 private:
  void SetupControls();

  GUID clsid_;
  QPointer<THUBX2PropEditorForm> form_;
};

}  // namespace livepageviewers
