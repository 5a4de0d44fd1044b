// The pages of the portable collector objects (DRK-210, DRK-220, DRK-740): the properties page,
// which shows and edits the collector's identity and transducers in its portable device template,
// and the communication page, which hosts the collector control QXPL_PortDev_X with the
// collector's adapter, routes, machines and converter. Both are framework viewers; the library's
// class table offers the communication page as a viewer and the properties page as a viewer and
// as an editor of the three collector classes.
#pragma once

#include <QObject>
#include <QPointer>

#include <span>
#include <utility>
#include <vector>

#include "FieldUnits/adapter.h"
#include "FieldUnitsX/FieldUnitsX.h"
#include "qx/comptr.h"
#include "qxcollectors/portabledev.h"
#include "qxfwui/olecontainer.h"
#include "qxfwui/viewer.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

DEFINE_GUID(CLSID_CollectorDRKXCommunication, 0x7B032619, 0x475A, 0x41F1, 0xB3, 0x36, 0x0C, 0xA7, 0xC4, 0xDA, 0x71,
            0x17);
DEFINE_GUID(CLSID_CollectorDRKXPropertiesViewer, 0x56770BF0, 0xE108, 0x4F0D, 0x9D, 0x3D, 0xA3, 0xBA, 0x68, 0xA4,
            0xC2, 0xA4);
DEFINE_GUID(CLSID_CollectorDRKXPropertiesEditor, 0x6A302764, 0x5208, 0x4BFD, 0x88, 0xFD, 0x19, 0x3C, 0xAA, 0xD7,
            0x6B, 0x51);

namespace fuview {

std::span<const tagFactoryData> classTable();

// Unit group of the transducer sensitivity units; the unit the sensitivity is measured against.
inline constexpr ULONG kSensitivityUnitGroup = 12;
inline constexpr LONG kSensitivityBaseUnit = 104;

// The shown sensitivity: 7 significant digits ("0.01"); the sensitivity of a text, 0.01 when it
// is no number (the locale's decimal separator, or a point).
QString SensitivityText(float value);
bool ParseSensitivity(const QString& text, float* value);
// The decimal number at the start of a text (leading blanks allowed); 0 when there is none.
LONG LeadingNumber(const QString& text);

class TCollectorDRKXPropertiesForm : public TBaseViewerForm {
 public:
  TCollectorDRKXPropertiesForm(QWidget* owner, bool readOnly);

  QLabel* CollectorImage;
  QLabel *TypeLabel, *Type;
  QLabel* SerNumLabel;
  QSpinBox* SerNumCSpinEdit;
  QLabel* VersionLabel;
  QSpinBox* VersionCSpinEdit;
  QLabel* SoftVersionLabel;
  QLineEdit* VersionEdit;
  QLabel* DescriptionLabel;
  QPlainTextEdit* DescriptionMemo;
  // The transducer group and the two channel groups, each shown or hidden as a whole.
  QWidget *TransducerGroup, *Channel1Group, *Channel2Group;
  QLabel *TransducersLabel, *UnitLabel, *UnitValueLabel;
  QFrame* TransducerBevel;
  QComboBox* UnitValueComboBox;
  QCheckBox* PlugnPlayCheckBox;
  QLabel *Channel1, *Model1Label, *TrsSerNum1Label, *Sens1Label, *Units1Label;
  QFrame* Cannel1Bevel;
  QLineEdit *Model1Edit, *TrsSerNum1Edit, *Sens1Edit;
  QLabel *Channel2, *Model2Label, *TrsSerNum2Label, *Sens2Label, *Units2Label;
  QFrame* Cannel2Bevel;
  QLineEdit *Model2Edit, *TrsSerNum2Edit, *Sens2Edit;

  // Every input, in the order the page fills them.
  std::vector<QWidget*> Inputs() const;
};

class TCollectorDRKXProperties : public TBaseViewer {
 public:
  explicit TCollectorDRKXProperties(IUnknown* outer = nullptr);

  HRESULT LoadData() override;
  HRESULT SaveData() override;

  TCollectorDRKXPropertiesForm* Form() const { return form_; }
  bool ReadOnly() const { return readOnly_; }
  // The unit list as loaded (identifier, name), in the reference data's order.
  const std::vector<std::pair<LONG, QString>>& Units() const { return units_; }

  // Handlers of the form.
  void UnitChanged();
  void PlugnPlayClicked();

 private:
  void ShowSensitivities();
  void TakeSensitivities();
  HRESULT LoadUnits(IObjectContainer* container);
  // "<name of 104> / <name of the unit>".
  QString UnitText(LONG unit) const;
  QString UnitName(LONG unit) const;
  LONG SelectedUnit() const;

  QPointer<TCollectorDRKXPropertiesForm> form_;
  qx::ComPtr<IDataStorage> storage_;
  qx::ComPtr<IQXPLPortableDevTemplate3> template_;
  std::vector<std::pair<LONG, QString>> units_;
  bool unitsLoaded_ = false;
  bool readOnly_ = false;
  LONG system_ = 1;
  ULONG typeCode_ = 0;
  // The stored serial, version and firmware word: kept at save when their boxes, which may not
  // hold them, still show what they were loaded with.
  LONG serial_ = 0, version_ = 0, softVer_ = 0;
  float sens1_ = 0.01f;
  float sens2_ = 0.01f;
};

// While it lives, closing the window that holds the watched widget is refused.
class TCloseGuard : public QObject {
 public:
  explicit TCloseGuard(QWidget* watched);
  ~TCloseGuard() override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  QPointer<QWidget> watched_;
};

class TCollectorDRKXCommunicationForm : public TBaseViewerForm {
 public:
  explicit TCollectorDRKXCommunicationForm(QWidget* owner = nullptr);
  ~TCollectorDRKXCommunicationForm() override;

  // Finalises the control (closing the device link), hides and destroys it; the main window may
  // be closed again.
  void FormDestroy();
  // From the control's activation on, the main window's close is refused.
  void GuardClose();
  bool ClosingRefused() const { return guard_ != nullptr; }

  qx::fwui::TOleContainer* DRKXActiveX;
  qx::ComPtr<IQXPL_PortDev_XMgr> manager;

 private:
  TCloseGuard* guard_ = nullptr;
  bool destroyed_ = false;
};

class TCollectorDRKXCommunication : public TBaseViewer {
 public:
  explicit TCollectorDRKXCommunication(IUnknown* outer = nullptr);
  ~TCollectorDRKXCommunication() override;

  HRESULT LoadData() override;
  HRESULT SaveData() override;

  TCollectorDRKXCommunicationForm* Form() const { return form_; }
  IQXPL_PortDev_Adapter* Adapter() const { return adapter_.get(); }
  // What ended the last load's steps (S_OK when they all ran).
  HRESULT LoadResult() const { return loadResult_; }

 private:
  HRESULT InitializeControl(TCollectorDRKXCommunicationForm* form);

  QPointer<TCollectorDRKXCommunicationForm> form_;
  qx::ComPtr<IQXPL_PortDev_Adapter> adapter_;
  HRESULT loadResult_ = S_OK;
};

}  // namespace fuview
