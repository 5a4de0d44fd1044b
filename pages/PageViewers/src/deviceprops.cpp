// The property editor and viewer of the portable collectors (PCX-45 analyzer, PCX-25 collector).
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <cmath>

#include "devices.h"
#include "qx/ui/text.h"
#include "qx/ui/tooltip.h"

namespace pageviewers {

namespace {
// SaveData puts both the memo text and the stored comment through this same cut before comparing
// them, so the excess length of a long stored comment does not count as an edit by itself.
constexpr int kDescriptionCut = 1023;
constexpr UINT IDS_DEVICE_NAME = 12020;
constexpr UINT IDS_DEVICE_TYPE = 12141;
constexpr UINT IDS_TRANSDUCER = 12049;
constexpr UINT IDS_UNIT = 12051;
constexpr UINT IDS_TRS1_SENSE = 12146;
constexpr UINT IDS_TRS2_SENSE = 12147;
constexpr UINT IDS_TRS_SENSE = 12052;

// Both transducer groups, on the editor and on the viewer form, get the same title; the caller
// decides by model which of the two is visible.
QGroupBox* makePropGroup(QWidget* parent, int x, int y, int w, int h) {
  auto* g = new QGroupBox(parent);
  g->setGeometry(x, y, w, h);
  g->setTitle(QStringLiteral("  ") + resText(IDS_TRANSDUCER) + QStringLiteral("  "));
  return g;
}
QLineEdit* makePropEdit(QWidget* parent, int x, int y, int w, int h) {
  auto* e = new QLineEdit(parent);
  e->setGeometry(x, y, w, h);
  return e;
}
// %g gives six significant digits, so the text can be shorter than the stored float: 7.8912345 is
// shown as 7.89123. For that reason SaveData compares texts first instead of reading the value
// back from an untouched edit.
QString senseText(double v) { return QString::asprintf("%g", v); }

// The page id decides the model for both the editor and the viewer. An id that is neither of these
// two is treated as a PCX-45 page.
bool isPcx25Page(const GUID& page) {
  return page == CLSID_DevicePCX25PropEditor || page == CLSID_DevicePCX25PropViewer;
}

// "mV / <unit>": the sensitivity unit of a transducer.
QString senseUnitText(const TNameList& senseUnits, const QString& unit) {
  // Id 104 of the sensitivity units supplies the part before the slash. Both arguments are filled
  // in one pass, so a percent sign followed by a digit in the unit name is not taken for a
  // placeholder.
  return QStringLiteral("%1 / %2").arg(qx::toQString(senseUnits.Find(104).name.view()), unit);
}

// Returns an empty name without a container or when the call fails, so callers can put the result
// straight into a label. The buffer starts zeroed and is one element longer than the 256 passed
// on, which keeps the text terminated even if all 256 are filled.
QString objectNameOf(IObjectContainer* container, const OBJID& id) {
  if (!container) return {};
  char16_t buf[257] = {};
  DWORD n = 0;
  if (FAILED(container->GetObjectName(&id, 256, buf, &n))) return {};
  return qx::toQString(buf);
}

// Both lists are cleared before the container is tested, so binding to a null container leaves no
// units of the previous one behind. The measuring units depend on the model; the sensitivity units
// are loaded alike for both.
void loadUnitLists(IObjectContainer* container, bool pcx25, TNameList& measure, TNameList& sense) {
  measure.Clear();
  sense.Clear();
  if (!container) return;
  if (pcx25)
    measure.LoadUnits101to103(container);
  else
    measure.LoadUnits101to104(container);
  sense.LoadUnits104and201(container);
}

// The captions of the device's fields, alike on the editor and the viewer form.
template <class Form>
void captionDeviceFields(Form& f) {
  // The template reaches the labels by member name, so the editor and viewer forms have to keep
  // these names in common. All nine labels must already exist, which is why both constructors call
  // this last.
  f.lblNameDevice->setText(fieldCaption(IDS_DEVICE_NAME));
  f.lblNameType->setText(fieldCaption(IDS_DEVICE_TYPE));
  f.lblNameVersion->setText(fieldCaption(IDS_VERSION));
  f.lblNameSerialNumber->setText(fieldCaption(IDS_SERIAL_NUMBER));
  f.lblNameComment->setText(fieldCaption(IDS_DESCRIPTION));
  f.lblNameMeasureUnit->setText(fieldCaption(IDS_UNIT));
  f.lblNameTrs1Sensitivity->setText(fieldCaption(IDS_TRS1_SENSE));
  f.lblNameTrs2Sensitivity->setText(fieldCaption(IDS_TRS2_SENSE));
  f.lblNameTrsSensitivity->setText(fieldCaption(IDS_TRS_SENSE));
}

}  // namespace

// Turns typed text into a value that can be stored. Text that is no number, including an empty
// edit or "nan", becomes 0, and the rest is limited to plus or minus 1e10, so 2e12 gives 1e10. The
// conversion uses the C locale whatever the system settings are: "7.5" is read as 7.5, but "7,5"
// is no number and gives 0.
float SensitivityFromText(const QString& text) {
  bool ok = false;
  double v = text.trimmed().toDouble(&ok);
  if (!ok || std::isnan(v)) v = 0;
  if (v > 1e10) v = 1e10;
  if (v < -1e10) v = -1e10;
  return static_cast<float>(v);
}

// ---- forms ----

TDevicePropEditorForm::TDevicePropEditorForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("DevicePropEditorForm"));
  QWidget* box = scrollContent();
  lblNameDevice = makeLabel(box, 16, 8, 120, 15);
  lblDataDeviceName = makeLabel(box, 140, 6, 277, 18, true);
  lblNameType = makeLabel(box, 16, 36, 120, 15);
  lblDataType = makeLabel(box, 140, 34, 277, 18, true);
  lblNameVersion = makeLabel(box, 16, 64, 120, 15);
  cbbDataVersion = new QComboBox(box);
  cbbDataVersion->setGeometry(140, 61, 60, 21);
  // These are the versions of a PCX-45. LoadData replaces them with 1 and 2 when the page belongs
  // to a PCX-25.
  cbbDataVersion->addItems({"2", "3"});
  lblNameSerialNumber = makeLabel(box, 16, 92, 120, 15);
  edDataSerialNumber = makePropEdit(box, 140, 89, 60, 20);
  // The limit also cuts text set by the program: a serial number of 12345 appears as 1234.
  // LoadData and SaveData take this into account by comparing with the text the edit really kept.
  edDataSerialNumber->setMaxLength(4);
  UpDown_DataSerialNumber = new QSpinBox(box);
  // At 15 pixels wide and placed right at the edge of the edit, the spin box serves as a pair of
  // arrows; the number itself is shown in the edit.
  UpDown_DataSerialNumber->setGeometry(200, 89, 15, 20);
  // The upper end matches the four digits the edit can hold.
  UpDown_DataSerialNumber->setRange(0, 9999);
  UpDown_DataSerialNumber->setWrapping(false);
  UpDown_DataSerialNumber->setGroupSeparatorShown(false);
  // Values pass one way, from the spin box to the edit. LoadData has to block this signal while it
  // sets the spin box, or the edit would lose the text just loaded.
  QObject::connect(UpDown_DataSerialNumber, &QSpinBox::valueChanged, edDataSerialNumber,
                   [this](int v) { edDataSerialNumber->setText(QString::number(v)); });
  lblNameComment = makeLabel(box, 16, 117, 120, 15);
  memoComment = makeMemo(box, 16, 136, 402, 120, false);
  GroupBox_Trs45 = makePropGroup(box, 16, 264, 402, 120);
  lblNameMeasureUnit = makeLabel(GroupBox_Trs45, 15, 25, 120, 15);
  cbbNameTrsMeasureUnit = new QComboBox(GroupBox_Trs45);
  cbbNameTrsMeasureUnit->setGeometry(140, 22, 60, 21);
  lblNameTrs1Sensitivity = makeLabel(GroupBox_Trs45, 15, 60, 194, 15);
  edDataTrs1Sensitivity = makePropEdit(GroupBox_Trs45, 218, 57, 50, 20);
  lblDataTrs1SensitivityUnit = makeLabel(GroupBox_Trs45, 278, 58, 120, 18);
  lblNameTrs2Sensitivity = makeLabel(GroupBox_Trs45, 15, 90, 194, 15);
  edDataTrs2Sensitivity = makePropEdit(GroupBox_Trs45, 218, 87, 50, 20);
  lblDataTrs2SensitivityUnit = makeLabel(GroupBox_Trs45, 278, 88, 120, 18);
  // The PCX-25 group starts hidden below the PCX-45 group. For a PCX-25 page LoadData hides the
  // other group and moves this one up into its place, from y 392 to y 264.
  GroupBox_Trs25 = makePropGroup(box, 16, 392, 401, 41);
  GroupBox_Trs25->hide();
  lblNameTrsSensitivity = makeLabel(GroupBox_Trs25, 15, 15, 154, 15);
  edDataTrsSensitivity = makePropEdit(GroupBox_Trs25, 174, 12, 50, 20);
  lblDataTrsSensitivityUnit = makeLabel(GroupBox_Trs25, 234, 13, 120, 18);

  captionDeviceFields(*this);
}

// Builds the read-only counterpart of the editor form: values go into labels instead of edits and
// combo boxes, and no signals are connected. The two transducer groups follow the same scheme,
// with the PCX-25 group hidden until LoadData needs it.
TDevicePropViewerForm::TDevicePropViewerForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("DevicePropViewerForm"));
  QWidget* box = scrollContent();
  lblNameDevice = makeLabel(box, 15, 10, 120, 15);
  lblDataDeviceName = makeLabel(box, 140, 8, 345, 18, true);
  lblNameType = makeLabel(box, 15, 35, 120, 15);
  lblDataType = makeLabel(box, 140, 33, 345, 18, true);
  lblNameVersion = makeLabel(box, 15, 60, 120, 15);
  lblDataVersion = makeLabel(box, 140, 58, 345, 18, true);
  lblNameSerialNumber = makeLabel(box, 15, 85, 120, 15);
  lblDataSerialNumber = makeLabel(box, 140, 83, 345, 18, true);
  lblNameComment = makeLabel(box, 15, 110, 120, 15);
  memoComment = makeMemo(box, 15, 130, 470, 120, true);
  GroupBox_Trs45 = makePropGroup(box, 15, 270, 400, 110);
  lblNameMeasureUnit = makeLabel(GroupBox_Trs45, 15, 25, 120, 15);
  lblDataMeasureUnit = makeLabel(GroupBox_Trs45, 135, 23, 100, 18, true);
  lblNameTrs1Sensitivity = makeLabel(GroupBox_Trs45, 15, 53, 194, 15);
  lblDataTrs1Sensitivity = makeLabel(GroupBox_Trs45, 210, 51, 180, 18, true);
  lblNameTrs2Sensitivity = makeLabel(GroupBox_Trs45, 15, 85, 194, 15);
  lblDataTrs2Sensitivity = makeLabel(GroupBox_Trs45, 210, 83, 180, 18, true);
  GroupBox_Trs25 = makePropGroup(box, 16, 392, 401, 41);
  GroupBox_Trs25->hide();
  lblNameTrsSensitivity = makeLabel(GroupBox_Trs25, 15, 15, 170, 15);
  lblDataTrsSensitivity = makeLabel(GroupBox_Trs25, 190, 13, 180, 18, true);

  captionDeviceFields(*this);
}

// ---- editor ----

TDevicePropEditor::TDevicePropEditor(IUnknown* outer, const GUID& page)
    : TPageBase(outer, isPcx25Page(page) ? CLSID_CollectorPCX25 : CLSID_CollectorPCX45, page) {}

bool TDevicePropEditor::IsPcx25() const { return isPcx25Page(m_clsidPage); }

// The unit lists are reloaded for the new container even if the base class reports a failure, and
// the caller gets the result of the base class. LoadData and OnUnitChange take their unit names
// and ids from these lists, so the lists have to match the bound container.
HRESULT TDevicePropEditor::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  const HRESULT hr = TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  loadUnitLists(pContainer, IsPcx25(), m_MeasureUnits, m_SenseUnits);
  return hr;
}

// Called from LoadData and again when the object changes. The second case can occur before a form
// has been built, hence the test.
void TDevicePropEditor::ShowDeviceName() {
  if (!m_pPropForm) return;
  const QString name = objectNameOf(m_pBoundContainer, m_TargetObjid);
  m_pPropForm->lblDataDeviceName->setText(name);
  m_pPropForm->lblDataDeviceName->setToolTip(qx::ui::plainToolTip(name));
}

void TDevicePropEditor::OnObjectChanged() { ShowDeviceName(); }

HRESULT TDevicePropEditor::LoadData() {
  // This has to be read before EnsureForm sets the pointer. It is true just for the load that
  // creates the form, and it guards the steps that must not be repeated: replacing the version
  // items and connecting the handlers.
  const bool fresh = !m_pPropForm;
  auto* f = EnsureForm(m_pPropForm);
  const bool pcx25 = IsPcx25();
  f->lblDataType->setText(resText(pcx25 ? IDS_PCX25_DEVICE : IDS_PCX45_ANALYZER));
  f->lblDataType->setToolTip(qx::ui::plainToolTip(f->lblDataType->text()));
  if (pcx25) {
    f->GroupBox_Trs45->hide();
    // The target height is taken from the hidden PCX-45 group, which does not move, so repeating
    // this on a later load changes nothing.
    f->GroupBox_Trs25->move(f->GroupBox_Trs25->x(), f->GroupBox_Trs45->y());
    f->GroupBox_Trs25->show();
  }
  ShowDeviceName();
  if (fresh && pcx25) {
    f->cbbDataVersion->clear();
    f->cbbDataVersion->addItems({"1", "2"});
  }
  if (m_pDataStorage) {
    void* raw = nullptr;
    const HRESULT hr = m_pDataStorage->GetDataTemplate(pcx25 ? IID_IPCX25Template : IID_IPCX45Template, &raw);
    if (SUCCEEDED(hr) && raw) {
      // The same raw pointer is read here as IStructTemplate and below as the interface of the
      // model. This relies on the model interfaces starting with IStructTemplate in their layout.
      // The reference obtained is given back by Release at the end of the block, and the record
      // pointers are not used after that.
      auto* t = static_cast<IStructTemplate*>(raw);
      LONG version = 0, serial = 0;
      if (pcx25) {
        const PCX25REC_tag* rec = static_cast<IPCX25Template*>(raw)->GetPtr();
        version = rec->Version;
        serial = rec->SerialNumber;
        // The shown text is remembered so that SaveData can tell an untouched edit from a changed
        // one without losing digits of the stored float.
        m_sLoadedSense = senseText(rec->Sense);
        f->edDataTrsSensitivity->setText(m_sLoadedSense);
        const QString unit = qx::toQString(m_MeasureUnits.Find(101).name.view());
        f->lblDataTrsSensitivityUnit->setText(senseUnitText(m_SenseUnits, unit));
      } else {
        const PCX45REC_tag* rec = static_cast<IPCX45Template*>(raw)->GetPtr();
        version = rec->Version;
        serial = rec->SerialNumber;
        m_MeasureUnits.FillItems(f->cbbNameTrsMeasureUnit);
        // The index is negative when the list lacks the stored unit. The combo box then shows no
        // selection, and m_bUnitKept makes SaveData write the stored id back instead of a default.
        const int unit = m_MeasureUnits.IndexOf(rec->SenseUnitType);
        f->cbbNameTrsMeasureUnit->setCurrentIndex(unit);
        m_nStoredUnit = rec->SenseUnitType;
        m_bUnitKept = unit < 0;
        m_sLoadedSense1 = senseText(rec->Sense1);
        m_sLoadedSense2 = senseText(rec->Sense2);
        f->edDataTrs1Sensitivity->setText(m_sLoadedSense1);
        f->edDataTrs2Sensitivity->setText(m_sLoadedSense2);
        const QString unitName = qx::toQString(m_MeasureUnits.Find(rec->SenseUnitType).name.view());
        const QString unitText = senseUnitText(m_SenseUnits, unitName);
        f->lblDataTrs1SensitivityUnit->setText(unitText);
        f->lblDataTrs2SensitivityUnit->setText(unitText);
      }
      // A stored version the list lacks stays stored until the user picks an item.
      int item = -1;
      for (int i = 0; i < f->cbbDataVersion->count(); ++i)
        if (f->cbbDataVersion->itemText(i).toLong() == version) item = i;
      f->cbbDataVersion->setCurrentIndex(item);
      m_nStoredVersion = version;
      m_bVersionKept = item < 0;
      // The edit holds four digits: the text it keeps is what an untouched serial compares with,
      // so a longer stored serial stays stored.
      f->edDataSerialNumber->setText(QString::number(serial));
      // Read back from the edit, not taken from the number, because the edit may have cut it: for
      // 12345 both this text and the edit hold 1234, so SaveData sees no change and 12345
      // survives.
      m_sLoadedSerial = f->edDataSerialNumber->text();
      {
        // Without the blocker the spin box would write its own value into the edit and make the
        // serial number look edited. For a stored 70000 the edit shows 7000 while the masked value
        // is 4464; 65535 would be limited to 9999.
        const QSignalBlocker block(f->UpDown_DataSerialNumber);
        f->UpDown_DataSerialNumber->setValue(std::min<LONG>(serial & 0xFFFF, 9999));
      }
      f->memoComment->setPlainText(memoShownText(t->GetComment()));
      t->Release();
    }
  }
  // The handlers are connected once, after the first fill, so that fill reports no changes and
  // later loads do not add second connections. On those later loads the handlers do run, and
  // IsLoading keeps them from taking a program change for a choice of the user.
  if (fresh) {
    QObject::connect(f->cbbDataVersion, &QComboBox::currentIndexChanged, f, [this, f](int index) {
      if (!IsLoading() && index >= 0) m_bVersionKept = false;  // the user picked a version
      DataChanged(f->cbbDataVersion);
    });
    for (QLineEdit* e :
         {f->edDataSerialNumber, f->edDataTrs1Sensitivity, f->edDataTrs2Sensitivity, f->edDataTrsSensitivity})
      QObject::connect(e, &QLineEdit::textChanged, f, [this, e] { DataChanged(e); });
    QObject::connect(f->memoComment, &QPlainTextEdit::textChanged, f, [this, f] { DataChanged(f->memoComment); });
    QObject::connect(f->cbbNameTrsMeasureUnit, &QComboBox::currentIndexChanged, f, [this] { OnUnitChange(); });
  }
  return S_OK;
}

// Keeps the unit text beside both sensitivities in step with the chosen measuring unit, then
// reports the change. As it is connected after the first fill, LoadData sets these two labels
// itself.
void TDevicePropEditor::OnUnitChange() {
  if (!m_pPropForm) return;
  // The user picked a unit: the stored one the list lacks is given up.
  if (!IsLoading() && m_pPropForm->cbbNameTrsMeasureUnit->currentIndex() >= 0) m_bUnitKept = false;
  const QString unitText = senseUnitText(m_SenseUnits, m_pPropForm->cbbNameTrsMeasureUnit->currentText());
  m_pPropForm->lblDataTrs1SensitivityUnit->setText(unitText);
  m_pPropForm->lblDataTrs2SensitivityUnit->setText(unitText);
  DataChanged(m_pPropForm->cbbNameTrsMeasureUnit);
}

// Compares the form with the stored record field by field and passes the record back only if
// something differs. Without storage or form it returns S_FALSE. The serial number is checked
// before the record is fetched, so refused input leaves the other fields unwritten too.
HRESULT TDevicePropEditor::SaveData() {
  if (!m_pDataStorage || !m_pPropForm) return S_FALSE;
  auto* f = m_pPropForm;
  const bool pcx25 = IsPcx25();
  const bool serialEdited = f->edDataSerialNumber->text() != m_sLoadedSerial;
  bool serialRead = true;
  // An untouched serial number is not parsed at all, and the 0 set here is then never written. An
  // edit that the user has emptied counts as edited and fails the conversion.
  const LONG serial = serialEdited ? f->edDataSerialNumber->text().trimmed().toInt(&serialRead, 10) : 0;
  if (!serialRead) {
    // Typed text that is no whole number is refused rather than stored as serial number 0.
    f->edDataSerialNumber->setFocus();
    return DISP_E_TYPEMISMATCH;
  }
  void* raw = nullptr;
  HRESULT hr = m_pDataStorage->GetDataTemplate(pcx25 ? IID_IPCX25Template : IID_IPCX45Template, &raw);
  if (FAILED(hr)) return hr;
  if (!raw) return E_FAIL;
  // Takes over the reference from GetDataTemplate, so it is released on each return below. The raw
  // pointer stays usable for the model casts as long as t lives.
  auto t = qx::ComPtr<IStructTemplate>::attach(static_cast<IStructTemplate*>(raw));
  t->SetChanged(0);
  bool changed = false;
  const QString memo = cutText(memoStoredText(f->memoComment), kDescriptionCut);
  if (memo != cutText(qx::toQString(t->GetComment()), kDescriptionCut)) {
    t->SetComment(reinterpret_cast<LPCWSTR>(memo.utf16()));
    changed = true;
  }
  // A selected item decides. With no selection the stored version remains while m_bVersionKept is
  // set; otherwise the first item is used, which is 2 for a PCX-45 and 1 for a PCX-25.
  LONG version = m_nStoredVersion;
  if (f->cbbDataVersion->currentIndex() >= 0)
    version = f->cbbDataVersion->currentText().toLong();
  else if (!m_bVersionKept && f->cbbDataVersion->count() > 0)
    version = f->cbbDataVersion->itemText(0).toLong();
  // Writes directly into the record, and just when the value differs, so that the changed flag
  // reflects real differences.
  auto setLong = [&changed](LONG& field, LONG value) {
    if (field == value) return;
    field = value;
    changed = true;
  };
  // An edit still showing the text it was given keeps the stored value.
  auto setSense = [&changed](FLOAT& field, const QLineEdit* edit, const QString& loaded) {
    if (edit->text() == loaded) return;
    const float v = SensitivityFromText(edit->text());
    // A different spelling of the same value is no change: with 7.8 stored, typing 7.80 passes the
    // text test but stops here.
    if (field == v) return;
    field = v;
    changed = true;
  };
  if (pcx25) {
    PCX25REC_tag* rec = static_cast<IPCX25Template*>(raw)->GetPtr();
    if (serialEdited) setLong(rec->SerialNumber, serial);
    setLong(rec->Version, version);
    setSense(rec->Sense, f->edDataTrsSensitivity, m_sLoadedSense);
  } else {
    PCX45REC_tag* rec = static_cast<IPCX45Template*>(raw)->GetPtr();
    if (serialEdited) setLong(rec->SerialNumber, serial);
    setLong(rec->Version, version);
    // The unit is settled in three steps: the selected item, then the stored id if the list lacks
    // it and the user has picked nothing, and finally the default.
    const int unitItem = f->cbbNameTrsMeasureUnit->currentIndex();
    LONG unit = 102;  // mm/s when nothing is chosen
    if (unitItem >= 0)
      unit = m_MeasureUnits.IdAt(unitItem);
    else if (m_bUnitKept)
      unit = m_nStoredUnit;
    setLong(rec->SenseUnitType, unit);
    setSense(rec->Sense1, f->edDataTrs1Sensitivity, m_sLoadedSense1);
    setSense(rec->Sense2, f->edDataTrs2Sensitivity, m_sLoadedSense2);
  }
  // With no difference found, the storage is not called and the result is still S_OK.
  if (!changed) return S_OK;
  return m_pDataStorage->SetDataTemplate(t.get());
}

// ---- viewer ----

TDevicePropViewer::TDevicePropViewer(IUnknown* outer, const GUID& page)
    : TPageBase(outer, isPcx25Page(page) ? CLSID_CollectorPCX25 : CLSID_CollectorPCX45, page) {}

// Works like the binding of the editor: the lists follow the container, and LoadData looks up its
// unit names in them.
HRESULT TDevicePropViewer::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  const HRESULT hr = TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  loadUnitLists(pContainer, isPcx25Page(m_clsidPage), m_MeasureUnits, m_SenseUnits);
  return hr;
}

// Fills the labels from the record. The type and the name are set first because they need no
// record; if the storage or the template is not available, the method ends there with S_OK.
HRESULT TDevicePropViewer::LoadData() {
  auto* f = EnsureForm(m_pPropForm);
  const bool pcx25 = isPcx25Page(m_clsidPage);
  f->lblDataType->setText(resText(pcx25 ? IDS_PCX25_DEVICE : IDS_PCX45_ANALYZER));
  if (pcx25) {
    f->GroupBox_Trs45->hide();
    f->GroupBox_Trs25->move(f->GroupBox_Trs25->x(), f->GroupBox_Trs45->y());
    f->GroupBox_Trs25->show();
  }
  const QString name = objectNameOf(m_pBoundContainer, m_TargetObjid);
  f->lblDataDeviceName->setText(name);
  f->lblDataDeviceName->setToolTip(qx::ui::plainToolTip(name));
  if (!m_pDataStorage) return S_OK;
  void* raw = nullptr;
  if (FAILED(m_pDataStorage->GetDataTemplate(pcx25 ? IID_IPCX25Template : IID_IPCX45Template, &raw)) || !raw)
    return S_OK;
  auto t = qx::ComPtr<IStructTemplate>::attach(static_cast<IStructTemplate*>(raw));
  const QString mV = qx::toQString(m_SenseUnits.Find(104).name.view());
  if (pcx25) {
    const PCX25REC_tag* rec = static_cast<IPCX25Template*>(raw)->GetPtr();
    f->lblDataVersion->setText(QString::number(rec->Version));
    // A PCX-25 serial number is padded to four digits, so 42 reads 0042. The PCX-45 branch shows
    // it unpadded.
    f->lblDataSerialNumber->setText(QString::asprintf("%04d", static_cast<int>(rec->SerialNumber)));
    // The space after %g separates the number from its unit, giving for instance "7.87 mV / "
    // followed by the unit name.
    f->lblDataTrsSensitivity->setText(QString::asprintf("%g ", rec->Sense) + mV + QStringLiteral(" / ") +
                                      qx::toQString(m_MeasureUnits.Find(101).name.view()));
  } else {
    const PCX45REC_tag* rec = static_cast<IPCX45Template*>(raw)->GetPtr();
    f->lblDataVersion->setText(QString::number(rec->Version));
    f->lblDataSerialNumber->setText(QString::number(rec->SerialNumber));
    // This must come before the next line, which reads the unit name back from the label to build
    // the text for both sensitivities.
    m_MeasureUnits.SetControlText(f->lblDataMeasureUnit, rec->SenseUnitType);
    const QString unit = mV + QStringLiteral(" / ") + f->lblDataMeasureUnit->text();
    f->lblDataTrs1Sensitivity->setText(QString::asprintf("%g ", rec->Sense1) + unit);
    f->lblDataTrs2Sensitivity->setText(QString::asprintf("%g ", rec->Sense2) + unit);
  }
  // Placed after both branches because it copies the text that one of them has just set.
  f->lblDataSerialNumber->setToolTip(qx::ui::plainToolTip(f->lblDataSerialNumber->text()));
  f->memoComment->setPlainText(memoShownText(t->GetComment()));
  return S_OK;
}

}  // namespace pageviewers
