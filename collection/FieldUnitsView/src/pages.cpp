// The pages of the portable collector objects (see pages.h).
#include "pages.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <algorithm>
#include <cstring>

#include "FieldUnits/collector.h"
#include "FieldUnits/template.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/resource.h"
#include "qx/ui/olecontrol.h"
#include "qx/ui/text.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/viewerreport.h"

namespace fuview {
namespace {

using namespace fieldunits::layout;
// Device type code, compared with the type read from the description block. For this type, plug
// and play makes the form show -1 as both sensitivities, and the save leaves the stored ones
// alone.
constexpr ULONG kDrk740 = 11;
// The container mode in which the inputs are disabled and SaveData returns before writing
// anything; every other mode value leaves the page editable.
constexpr DWORD kReadOnlyMode = 1;

constexpr UINT IDS_PROPERTIES = 2150, IDS_COMMUNICATION = 2158, IDS_DESCRIPTION = 12001, IDS_SERIAL = 17116,
               IDS_CHANNEL = 17118, IDS_FIRMWARE = 17201, IDS_MODEL = 17202, IDS_DEVICE_VERSION = 17203,
               IDS_DEVICE_SERIAL = 17204, IDS_TRANSDUCERS = 17205, IDS_UNITS = 17206, IDS_PNP = 17207,
               IDS_MODEL_NAME = 17208, IDS_SENSITIVITY = 17209;

using fieldunits::getFloat;
using fieldunits::getLong;
using fieldunits::setFloat;
using fieldunits::setLong;

QString getText(const BYTE* block, size_t offset, size_t chars) {
  return qx::toQString(fieldunits::getText(block, offset, chars));
}
void setText(BYTE* block, size_t offset, size_t chars, const QString& text) {
  fieldunits::setText(block, offset, chars, qx::fromQString(text));
}

QString label(UINT id) { return ResString(id) + QStringLiteral(":"); }

// The control is given one of two languages: 1033 passes through, and every other resource
// language, for example 1031, becomes 1049.
ULONG ControlLanguage() { return qx::resourceLanguage() == 1033 ? 1033 : 1049; }

QLabel* newLabel(QWidget* parent, const char* name, int x, int y, int w = 140) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setGeometry(x, y, w, 17);
  return l;
}
QLineEdit* newEdit(QWidget* parent, const char* name, int x, int y, int w) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setGeometry(x, y, w, 21);
  return e;
}
// A sunken line two pixels high. Placed at y 8 it runs level with the middle of a 17-pixel label
// at y 0, continuing the group's heading to the right.
QFrame* newBevel(QWidget* parent, const char* name, int x, int y, int w) {
  auto* f = new QFrame(parent);
  f->setObjectName(QString::fromLatin1(name));
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  f->setGeometry(x, y, w, 2);
  return f;
}

}  // namespace

// The text must come out the same for the same float, because TakeSensitivities compares an edit
// with it to see whether the user changed anything. QString::number writes a point in every
// locale. 0.01f is slightly below 0.01 as a double, and seven digits round it to "0.01"; 12345678
// becomes "1.234568e+07".
QString SensitivityText(float value) { return QString::number(static_cast<double>(value), 'g', 7); }

// Writes *value on failure too, so a caller that ignores the result still gets 0.01 and not an old
// number.
bool ParseSensitivity(const QString& text, float* value) {
  bool ok = false;
  double v = QLocale().toDouble(text.trimmed(), &ok);
  // The second try accepts a point where the locale uses a comma. SensitivityText writes a point,
  // so its own output has to stay readable there.
  if (!ok) v = QLocale::c().toDouble(text.trimmed(), &ok);
  *value = ok ? static_cast<float>(v) : 0.01f;
  return ok;
}

// Stops at the first character that is not a digit and never reports an error: "  12.3b" gives 12,
// while "-5" and "v3" give 0.
LONG LeadingNumber(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  // Sixty-four bits wide, so that a value just under the limit can be multiplied by ten before the
  // check below sees it.
  qint64 n = 0;
  bool any = false;
  // isDigit also accepts digits of other scripts, for which subtracting '0' would give a wrong
  // value; the test against 128 keeps only ASCII digits.
  for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
    any = true;
    n = n * 10 + (text[i].unicode() - u'0');
    // Saturates instead of wrapping: "9999999999" gives 2147483647.
    if (n > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return any ? static_cast<LONG>(n) : 0;
}

// ---- the properties form ----

TCollectorDRKXPropertiesForm::TCollectorDRKXPropertiesForm(QWidget* owner, bool readOnly)
    : TBaseViewerForm(owner, true) {
  setObjectName(QStringLiteral("CollectorDRKXPropertiesForm"));
  resize(520, 560);
  // All controls are children of the scrolled content, not of the form itself, so they scroll
  // together and are deleted with it.
  QWidget* c = scrollContent();
  c->resize(512, 540);
  CollectorImage = newLabel(c, "CollectorImage", 8, 8, 64);
  CollectorImage->resize(64, 96);
  TypeLabel = newLabel(c, "TypeLabel", 88, 8);
  Type = newLabel(c, "Type", 240, 8, 260);
  QFont bold = Type->font();
  bold.setBold(true);
  Type->setFont(bold);
  Type->setTextFormat(Qt::PlainText);  // the stored model name as written, never read as markup
  SerNumLabel = newLabel(c, "SerNumLabel", 88, 34);
  SerNumCSpinEdit = new QSpinBox(c);
  SerNumCSpinEdit->setObjectName(QStringLiteral("SerNumCSpinEdit"));
  // A spin box starts with the range 0 to 99, so the range has to be set before the page loads a
  // value. A stored serial outside it is shown clamped, which SaveData allows for.
  SerNumCSpinEdit->setRange(0, 99999999);
  SerNumCSpinEdit->setGeometry(240, 32, 120, 21);
  VersionLabel = newLabel(c, "VersionLabel", 88, 60);
  VersionCSpinEdit = new QSpinBox(c);
  VersionCSpinEdit->setObjectName(QStringLiteral("VersionCSpinEdit"));
  VersionCSpinEdit->setRange(0, 999);
  VersionCSpinEdit->setGeometry(240, 58, 120, 21);
  SoftVersionLabel = newLabel(c, "SoftVersionLabel", 88, 86);
  VersionEdit = newEdit(c, "VersionEdit", 240, 84, 120);
  DescriptionLabel = newLabel(c, "DescriptionLabel", 8, 114);
  DescriptionMemo = new QPlainTextEdit(c);
  DescriptionMemo->setObjectName(QStringLiteral("DescriptionMemo"));
  DescriptionMemo->setGeometry(8, 134, 496, 70);

  // Children of a group are positioned relative to it and vanish with it, so the page hides one
  // widget instead of each control.
  TransducerGroup = new QWidget(c);
  TransducerGroup->setObjectName(QStringLiteral("TransducerGroup"));
  TransducerGroup->setGeometry(0, 212, 512, 60);
  TransducersLabel = newLabel(TransducerGroup, "TransducersLabel", 8, 0);
  TransducerBevel = newBevel(TransducerGroup, "TransducerBevel", 100, 8, 404);
  UnitLabel = newLabel(TransducerGroup, "UnitLabel", 8, 26, 80);
  UnitValueComboBox = new QComboBox(TransducerGroup);
  UnitValueComboBox->setObjectName(QStringLiteral("UnitValueComboBox"));
  UnitValueComboBox->setEditable(false);
  UnitValueComboBox->setGeometry(96, 24, 160, 21);
  UnitValueLabel = newLabel(TransducerGroup, "UnitValueLabel", 96, 26, 160);
  UnitValueLabel->setTextFormat(Qt::PlainText);  // unit names of the reference data as written
  PlugnPlayCheckBox = new QCheckBox(TransducerGroup);
  PlugnPlayCheckBox->setObjectName(QStringLiteral("PlugnPlayCheckBox"));
  PlugnPlayCheckBox->setGeometry(280, 24, 224, 21);

  // Addresses of the two members, so that one loop can build both channels. The individual
  // controls are assigned to their own members at the end of each pass.
  QWidget** groups[] = {&Channel1Group, &Channel2Group};
  for (int i = 0; i < 2; ++i) {
    QWidget* g = new QWidget(c);
    *groups[i] = g;
    g->setObjectName(i == 0 ? QStringLiteral("Channel1Group") : QStringLiteral("Channel2Group"));
    // The channels start at y 280 and 406. The second ends at 526, inside the content height of
    // 540; a taller group needs both the step and the content enlarged.
    g->setGeometry(0, 280 + 126 * i, 512, 120);
    QLabel* channel = newLabel(g, i == 0 ? "Channel1" : "Channel2", 8, 0, 80);
    QFrame* bevel = newBevel(g, i == 0 ? "Cannel1Bevel" : "Cannel2Bevel", 100, 8, 404);
    QLabel* modelLabel = newLabel(g, i == 0 ? "Model1Label" : "Model2Label", 8, 26);
    QLineEdit* model = newEdit(g, i == 0 ? "Model1Edit" : "Model2Edit", 160, 24, 200);
    QLabel* serLabel = newLabel(g, i == 0 ? "TrsSerNum1Label" : "TrsSerNum2Label", 8, 52);
    QLineEdit* ser = newEdit(g, i == 0 ? "TrsSerNum1Edit" : "TrsSerNum2Edit", 160, 50, 200);
    QLabel* sensLabel = newLabel(g, i == 0 ? "Sens1Label" : "Sens2Label", 8, 78);
    QLineEdit* sens = newEdit(g, i == 0 ? "Sens1Edit" : "Sens2Edit", 160, 76, 100);
    QLabel* units = newLabel(g, i == 0 ? "Units1Label" : "Units2Label", 268, 78, 200);
    units->setTextFormat(Qt::PlainText);
    if (i == 0) {
      Channel1 = channel, Cannel1Bevel = bevel, Model1Label = modelLabel, Model1Edit = model;
      TrsSerNum1Label = serLabel, TrsSerNum1Edit = ser, Sens1Label = sensLabel, Sens1Edit = sens, Units1Label = units;
    } else {
      Channel2 = channel, Cannel2Bevel = bevel, Model2Label = modelLabel, Model2Edit = model;
      TrsSerNum2Label = serLabel, TrsSerNum2Edit = ser, Sens2Label = sensLabel, Sens2Edit = sens, Units2Label = units;
    }
  }
  // One character less than the field size that the page passes when it reads and writes these
  // texts.
  Model1Edit->setMaxLength(static_cast<int>(kTrsTextChars - 1));
  Model2Edit->setMaxLength(static_cast<int>(kTrsTextChars - 1));
  TrsSerNum1Edit->setMaxLength(static_cast<int>(kTrsTextChars - 1));
  TrsSerNum2Edit->setMaxLength(static_cast<int>(kTrsTextChars - 1));

  if (readOnly) {
    // Disabled inputs also take the window's colour as background. ShowSensitivities sets the
    // enabled state of the sensitivity edits again later, so it has to test for read-only mode
    // itself.
    for (QWidget* w : Inputs()) {
      w->setEnabled(false);
      QPalette p = w->palette();
      p.setColor(QPalette::Base, c->palette().color(QPalette::Window));
      w->setPalette(p);
    }
  }
}

// The constructor disables exactly these widgets in read-only mode, so a new input must be added
// here or it will stay editable there.
std::vector<QWidget*> TCollectorDRKXPropertiesForm::Inputs() const {
  return {SerNumCSpinEdit, VersionCSpinEdit, VersionEdit, DescriptionMemo, UnitValueComboBox, PlugnPlayCheckBox,
          Model1Edit,      TrsSerNum1Edit,   Sens1Edit,   Model2Edit,      TrsSerNum2Edit,    Sens2Edit};
}

// ---- the properties page ----

TCollectorDRKXProperties::TCollectorDRKXProperties(IUnknown* outer) : TBaseViewer(outer) {
  m_bOpenDataStorage = 0;  // the page opens the collector's storage itself when it loads
}

// Builds the form first and then fills it from the template. Most obstacles end the load early
// with S_OK, leaving an empty or partly prepared page instead of an error; SaveData later refuses
// to write if the storage or template is absent.
HRESULT TCollectorDRKXProperties::LoadData() {
  IObjectContainer* container = m_pBoundContainer;
  if (!container) return S_OK;
  // The mode is needed before the form is built, since the constructor takes it. Without it no new
  // form is created.
  qx::ComPtr<IContainerMode> mode;
  DWORD value = 0;
  if (FAILED(container->QueryInterface(IID_IContainerMode, mode.put_void())) || !mode ||
      FAILED(mode->getMode(&value)))
    return S_OK;
  readOnly_ = value == kReadOnlyMode;

  // Whatever an earlier load opened is dropped first. If a step below fails, SaveData then finds
  // nothing to write to, rather than the previous template.
  storage_.reset();
  template_.reset();
  auto* f = new TCollectorDRKXPropertiesForm(nullptr, readOnly_);
  // form_ is a QPointer and turns null when the form is deleted, which is why the handlers and
  // SaveData test it before use.
  form_ = f;
  SetPageForm(f);
  auto changed = [this](QObject* sender) { DataChanged(sender); };
  // The form is the context object of each connection, so the connections end when it is deleted.
  // They exist before the form is filled, so values set during the load can reach DataChanged as
  // well.
  QObject::connect(f->SerNumCSpinEdit, &QSpinBox::valueChanged, f, [=] { changed(f->SerNumCSpinEdit); });
  QObject::connect(f->VersionCSpinEdit, &QSpinBox::valueChanged, f, [=] { changed(f->VersionCSpinEdit); });
  QObject::connect(f->VersionEdit, &QLineEdit::textChanged, f, [=] { changed(f->VersionEdit); });
  QObject::connect(f->DescriptionMemo, &QPlainTextEdit::textChanged, f, [=] { changed(f->DescriptionMemo); });
  for (QLineEdit* e : {f->Model1Edit, f->TrsSerNum1Edit, f->Sens1Edit, f->Model2Edit, f->TrsSerNum2Edit, f->Sens2Edit})
    QObject::connect(e, &QLineEdit::textChanged, f, [=] { changed(e); });
  QObject::connect(f->UnitValueComboBox, &QComboBox::currentIndexChanged, f, [this] { UnitChanged(); });
  // clicked is emitted for a user's click but not by setChecked, so LoadData has to call the
  // handler itself after setting the box.
  QObject::connect(f->PlugnPlayCheckBox, &QCheckBox::clicked, f, [this] { PlugnPlayClicked(); });

  // The collector's storage and its template; without them the form stays empty.
  GUID clsid{};
  if (FAILED(container->GetObjectClass(&m_TargetObjid, &clsid))) return S_OK;
  // Compared with S_OK rather than tested with FAILED, so another success code also counts as not
  // opened.
  if (OpenObjectOrChild(container, &m_TargetObjid, clsid, IID_IDataStorage, storage_.put_void()) != S_OK ||
      !storage_) {
    storage_.reset();
    return S_OK;
  }
  // All four blocks are checked here once; the code below and SaveData read and write through them
  // without further tests.
  if (FAILED(storage_->GetDataTemplate(IID_IQXPLPortableDevTemplate2, template_.put_void())) || !template_ ||
      !template_->GetSettings() || !template_->GetDescription() || !template_->GetTransducers() ||
      !template_->GetUnitSensConf()) {
    template_.reset();
    return S_OK;
  }
  const BYTE* settings = template_->GetSettings();
  const BYTE* description = template_->GetDescription();
  const BYTE* transducers = template_->GetTransducers();
  const ULONG unitFlag = *template_->GetUnitSensConf();
  const LONG channels = getLong(description, kChannels);
  const bool hasTransducers = getLong(description, kChannelsConf) != 0;

  // With transducers configured, one channel shows the first channel group and two show both. With
  // kChannelsConf zero all three groups are hidden, whatever the channel count.
  f->TransducerGroup->setVisible(hasTransducers && channels >= 1);
  f->Channel1Group->setVisible(hasTransducers && channels >= 1);
  f->Channel2Group->setVisible(hasTransducers && channels > 1);
  f->UnitValueComboBox->setVisible(unitFlag != 0);
  // isHidden reports what setVisible set on the group itself. isVisible would be false for as long
  // as the form is not on the screen.
  f->UnitValueLabel->setVisible(!f->TransducerGroup->isHidden() && unitFlag == 0);

  f->TypeLabel->setText(label(IDS_MODEL));
  f->VersionLabel->setText(label(IDS_DEVICE_VERSION));
  f->SerNumLabel->setText(label(IDS_DEVICE_SERIAL));
  f->SoftVersionLabel->setText(label(IDS_FIRMWARE));
  f->DescriptionLabel->setText(label(IDS_DESCRIPTION));
  f->TransducersLabel->setText(ResString(IDS_TRANSDUCERS));
  f->UnitLabel->setText(label(IDS_UNITS));
  f->PlugnPlayCheckBox->setText(ResString(IDS_PNP));
  f->Channel1->setText(ResString(IDS_CHANNEL) + QStringLiteral(" 1"));
  f->Channel2->setText(ResString(IDS_CHANNEL) + QStringLiteral(" 2"));
  f->Model1Label->setText(label(IDS_MODEL_NAME));
  f->Model2Label->setText(label(IDS_MODEL_NAME));
  f->TrsSerNum1Label->setText(label(IDS_SERIAL));
  f->TrsSerNum2Label->setText(label(IDS_SERIAL));
  f->Sens1Label->setText(label(IDS_SENSITIVITY));
  f->Sens2Label->setText(label(IDS_SENSITIVITY));

  // The picture of the model from the default resource library.
  const QString picture = getText(description, kPicture, kPictureChars);
  const std::vector<uint8_t> bytes = qx::loadResourceImage(TResLoader().Module(), picture.toStdU16String());
  QImage image;
  // A picture that is not found or cannot be decoded leaves the image label empty; the load goes
  // on.
  if (!bytes.empty() && image.loadFromData(bytes.data(), static_cast<int>(bytes.size())))
    f->CollectorImage->setPixmap(QPixmap::fromImage(image));

  // Must be set before PlugnPlayClicked runs below, because ShowSensitivities chooses by it what
  // to show.
  typeCode_ = static_cast<ULONG>(getLong(description, kType));
  f->Type->setText(getText(description, kTypeName, kTypeNameChars));
  // The stored numbers are kept beside the boxes because a box may show something else: a serial
  // of 123456789 appears as 99999999.
  serial_ = getLong(settings, kSerial);
  version_ = getLong(settings, kVersion);
  softVer_ = getLong(settings, kSoftVer);
  f->SerNumCSpinEdit->setValue(serial_);
  f->VersionCSpinEdit->setValue(version_);
  f->VersionEdit->setText(QString::number(softVer_));
  f->DescriptionMemo->setPlainText(getText(settings, kComment, kCommentChars));

  if (hasTransducers) {
    // The list is read once per page object. After a failure the flag stays false, so the next
    // load tries again, and this one continues with whatever the list holds.
    if (!unitsLoaded_ && SUCCEEDED(LoadUnits(container))) unitsLoaded_ = true;
    const LONG unit = getLong(settings, kUnitSens);
    // The list in the reference data's order; in system of units 2 the base unit goes last. The
    // entries keep their identifiers: the selection is the device's unit, else the first entry
    // (in system 2 the base unit).
    QComboBox* combo = f->UnitValueComboBox;
    // Clearing, adding and selecting would each signal an index change and run UnitChanged on a
    // half-built list. With the signals blocked, it is called once below, when the selection is
    // final.
    QSignalBlocker block(combo);
    combo->clear();
    for (const auto& [id, name] : units_)
      if (system_ != 2 || id != kSensitivityBaseUnit) combo->addItem(name, QVariant::fromValue<int>(id));
    for (const auto& [id, name] : units_)
      if (system_ == 2 && id == kSensitivityBaseUnit) combo->addItem(name, QVariant::fromValue<int>(id));
    // For units 104, 105, 106 in system 2 the list is 105, 106, 104. A stored 106 selects index 1,
    // and an unknown unit selects index 2, the base unit. In another system the order is unchanged
    // and an unknown unit selects index 0.
    int selected = system_ == 2 ? combo->findData(QVariant::fromValue<int>(kSensitivityBaseUnit)) : 0;
    const int own = combo->findData(QVariant::fromValue<int>(unit));
    if (own >= 0) selected = own;
    // A base unit absent from the list gives -1, which becomes the first entry. On an empty list
    // the index stays -1 and SelectedUnit returns 0.
    combo->setCurrentIndex(selected < 0 ? 0 : selected);
    UnitChanged();
    f->UnitValueLabel->setText(UnitText(unit));
    f->Model1Edit->setText(getText(transducers, kModel1, kTrsTextChars));
    f->TrsSerNum1Edit->setText(getText(transducers, kSerNum1, kTrsTextChars));
    f->Model2Edit->setText(getText(transducers, kModel2, kTrsTextChars));
    f->TrsSerNum2Edit->setText(getText(transducers, kSerNum2, kTrsTextChars));
    // Read before PlugnPlayClicked, which copies these two members into the edits.
    sens1_ = getFloat(settings, kSens1);
    sens2_ = getFloat(settings, kSens2);
    f->PlugnPlayCheckBox->setChecked(getLong(transducers, kPnP) == 1);
    PlugnPlayClicked();
  }
  return S_OK;
}

HRESULT TCollectorDRKXProperties::LoadUnits(IObjectContainer* container) {
  // Cleared at the start, so that a repeated attempt does not append the units a second time.
  units_.clear();
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQX_SystemOfUnits> system;
  // The system of units is optional: if it cannot be read, system_ keeps its previous value,
  // initially 1, and loading goes on. Failures further down do end the method.
  LONG value = 1;
  if (SUCCEEDED(globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, system.put_void())) && system &&
      SUCCEEDED(system->GetCurrentSystem(&value)))
    system_ = value;
  qx::ComPtr<IQueryRefData> refData;
  hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IIntArray> groups;
  hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, groups.put_void());
  if (FAILED(hr)) return hr;
  groups->Add(kSensitivityUnitGroup);
  qx::ComPtr<IODRefDataDescShortSymbol> table;
  hr = refData->QueryRefData(qx::resourceLanguage(), 1, groups.get(), REFDATA_UNIT_TYPES, table.put_void());
  if (FAILED(hr)) return hr;
  // Success without a table is turned into an error, so that the caller does not mark the units as
  // loaded.
  if (!table) return E_FAIL;
  for (ULONG row = 0, n = table->GetCount(); row < n; ++row) {
    const LPCWSTR shortName = table->GetShort(row);
    // A null or empty short symbol falls back to the description, and a null description to an
    // empty name. The row is kept either way, so its identifier can still be selected.
    const LPCWSTR name = shortName && *shortName ? shortName : table->GetDesc(row);
    units_.emplace_back(table->GetId(row), QString::fromStdU16String(name ? std::u16string(name) : u""));
  }
  return S_OK;
}

// An unknown identifier gives an empty name, not an error. UnitText then still shows its
// separator, for instance "mV / " if the base unit is named mV.
QString TCollectorDRKXProperties::UnitName(LONG unit) const {
  for (const auto& [id, name] : units_)
    if (id == unit) return name;
  return {};
}

QString TCollectorDRKXProperties::UnitText(LONG unit) const {
  return UnitName(kSensitivityBaseUnit) + QStringLiteral(" / ") + UnitName(unit);
}

// Zero means that nothing is selected. SaveData checks that the list has entries before it writes
// the result, so an empty list does not replace the stored unit.
LONG TCollectorDRKXProperties::SelectedUnit() const {
  if (!form_ || form_->UnitValueComboBox->currentIndex() < 0) return 0;
  return form_->UnitValueComboBox->currentData().toInt();
}

// Runs on a change by the user and once from LoadData. Both channels share the one selected unit,
// so both labels get the same text.
void TCollectorDRKXProperties::UnitChanged() {
  if (!form_) return;
  DataChanged(form_->UnitValueComboBox);
  const QString text = UnitText(SelectedUnit());
  form_->Units1Label->setText(text);
  form_->Units2Label->setText(text);
}

// Fills the edits from sens1_ and sens2_, which receive typed values only when TakeSensitivities
// runs at save. It does nothing while the first channel is hidden.
void TCollectorDRKXProperties::ShowSensitivities() {
  TCollectorDRKXPropertiesForm* f = form_;
  if (!f || f->Channel1Group->isHidden()) return;
  const bool pnp = f->PlugnPlayCheckBox->isChecked();
  // Here -1 is only display text. TakeSensitivities tests the same condition and leaves before
  // reading it, so the two conditions must stay alike.
  if (pnp && typeCode_ == kDrk740) {
    f->Sens1Edit->setText(QStringLiteral("-1"));
    f->Sens2Edit->setText(QStringLiteral("-1"));
  } else {
    f->Sens1Edit->setText(SensitivityText(sens1_));
    if (!f->Channel2Group->isHidden()) f->Sens2Edit->setText(SensitivityText(sens2_));
  }
  // Sensitivities and their unit labels are enabled only with plug and play off and the page
  // editable.
  for (QWidget* w : std::initializer_list<QWidget*>{f->Sens1Edit, f->Sens2Edit, f->Units1Label, f->Units2Label})
    w->setEnabled(!pnp && !readOnly_);
}

void TCollectorDRKXProperties::PlugnPlayClicked() {
  ShowSensitivities();
  if (form_) DataChanged(form_->PlugnPlayCheckBox);
}

void TCollectorDRKXProperties::TakeSensitivities() {
  TCollectorDRKXPropertiesForm* f = form_;
  if (!f || f->Channel1Group->isHidden()) return;
  // Without this return the displayed -1 would be parsed and stored as a real sensitivity.
  if (typeCode_ == kDrk740 && f->PlugnPlayCheckBox->isChecked()) return;
  // An edit that still shows the text it was given keeps the value exactly (seven digits may
  // not give the same float back).
  const auto take = [](const QLineEdit* edit, float kept, float* value) {
    if (edit->text() == SensitivityText(kept)) return *value = kept, true;
    return ParseSensitivity(edit->text(), value);
  };
  // Copied before the next line, which may set sens2_ to 0.01. The second edit has to be compared
  // with the value it was filled from.
  const float shown2 = sens2_;
  if (take(f->Sens1Edit, sens1_, &sens1_)) sens2_ = 0.01f;
  // Always writes sens2_: the kept value, the parsed one, or 0.01 for text that is no number. With
  // this channel hidden, the value from the line above remains.
  if (!f->Channel2Group->isHidden()) take(f->Sens2Edit, shown2, &sens2_);
}

HRESULT TCollectorDRKXProperties::SaveData() {
  // Read-only mode reports success without touching the template.
  if (readOnly_) return S_OK;
  TCollectorDRKXPropertiesForm* f = form_;
  if (!f) return E_FAIL;
  // A failure keeps the user's entries on the page: never S_FALSE.
  if (!m_pBoundContainer) return E_UNEXPECTED;
  if (!storage_ || !template_) return E_FAIL;
  // Has to run before the blocks are written, because sens1_ and sens2_ are stored below, not the
  // text of the edits.
  TakeSensitivities();
  BYTE* settings = template_->GetSettings();
  BYTE* description = template_->GetDescription();
  BYTE* transducers = template_->GetTransducers();
  // A spin box clamps what it is given: an untouched one keeps the stored value.
  const auto spun = [](const QSpinBox* box, LONG stored) {
    // A stored version of 1000 is shown as 999, the top of the range. If the box still holds 999,
    // 1000 is written back; if it was set to 998, 998 is written.
    return box->value() == std::clamp<LONG>(stored, box->minimum(), box->maximum()) ? stored : LONG(box->value());
  };
  setLong(settings, kSerial, spun(f->SerNumCSpinEdit, serial_));
  setLong(settings, kVersion, spun(f->VersionCSpinEdit, version_));
  // The firmware text as it was shown keeps the stored word (a negative one has no leading number).
  setLong(settings, kSoftVer,
          f->VersionEdit->text() == QString::number(softVer_) ? softVer_ : LeadingNumber(f->VersionEdit->text()));
  setText(settings, kComment, kCommentChars, f->DescriptionMemo->toPlainText());
  // The same test as in LoadData: without configured transducers these controls were never filled,
  // and writing them would replace stored data with blanks and defaults.
  if (getLong(description, kChannelsConf) != 0) {
    setText(transducers, kModel1, kTrsTextChars, f->Model1Edit->text());
    setText(transducers, kSerNum1, kTrsTextChars, f->TrsSerNum1Edit->text());
    setText(transducers, kModel2, kTrsTextChars, f->Model2Edit->text());
    setText(transducers, kSerNum2, kTrsTextChars, f->TrsSerNum2Edit->text());
    setFloat(settings, kSens1, sens1_);
    setFloat(settings, kSens2, sens2_);
    if (f->UnitValueComboBox->count() > 0) setLong(settings, kUnitSens, SelectedUnit());
    setLong(transducers, kPnP, f->PlugnPlayCheckBox->isChecked() ? 1 : 0);
  }
  // The blocks were changed in place; this call hands the whole template to the storage, and its
  // result becomes the result of the save.
  return storage_->SetDataTemplate(template_.get());
}

// ---- the close guard ----

TCloseGuard::TCloseGuard(QWidget* watched) : watched_(watched) {
  // Installed on the application, the filter sees the close event of any window, so the guard need
  // not know beforehand which window will hold the widget.
  if (qApp) qApp->installEventFilter(this);
}

TCloseGuard::~TCloseGuard() {
  if (qApp) qApp->removeEventFilter(this);
}

bool TCloseGuard::eventFilter(QObject* object, QEvent* event) {
  // The filter receives every event of the application, so the cheap test on the event type comes
  // first. False passes the event on unchanged.
  if (event->type() != QEvent::Close || !watched_ || !object->isWidgetType()) return false;
  auto* window = static_cast<QWidget*>(object);
  // Only the top-level window around the watched widget is held open. Other windows close
  // normally, and so does the watched widget while it is a window of its own.
  if (!window->isWindow() || watched_->window() != window || watched_ == window) return false;
  // An ignored close event makes Qt keep the window open. Returning true stops delivery, so the
  // window's own close handler cannot accept the event after all.
  event->ignore();
  return true;
}

// ---- the communication form ----

TCollectorDRKXCommunicationForm::TCollectorDRKXCommunicationForm(QWidget* owner) : TBaseViewerForm(owner, true) {
  setObjectName(QStringLiteral("CollectorDRKXCommunicationForm"));
  resize(617, 569);
  QWidget* content = scrollContent();
  content->resize(609, 561);
  // Created empty; the page puts the control into it when it loads.
  DRKXActiveX = new qx::fwui::TOleContainer(content);
  DRKXActiveX->setObjectName(QStringLiteral("DRKXActiveX"));
  DRKXActiveX->setGeometry(0, 0, 609, 561);
}

// Child widgets are deleted later, by the base class destructor, so the container is still alive
// while FormDestroy uses it.
TCollectorDRKXCommunicationForm::~TCollectorDRKXCommunicationForm() { FormDestroy(); }

void TCollectorDRKXCommunicationForm::FormDestroy() {
  // An explicit call and the destructor may both arrive here; the flag makes the second one do
  // nothing.
  if (destroyed_) return;
  destroyed_ = true;
  // The device link closes before the control goes.
  if (manager) manager->Finalize();
  // The form's reference to the control is released before the control itself is destroyed.
  manager.reset();
  if (DRKXActiveX->HasObject()) {
    DRKXActiveX->DoVerb(OLEIVERB_HIDE);
    DRKXActiveX->DestroyObject();
  }
  // The guard has no parent, so it is deleted here. From then on the window can close again and
  // ClosingRefused returns false.
  delete guard_;
  guard_ = nullptr;
}

void TCollectorDRKXCommunicationForm::GuardClose() {
  // One guard is enough, and after FormDestroy none may be created, since that method would not
  // run again to remove it.
  if (!guard_ && !destroyed_) guard_ = new TCloseGuard(this);
}

// ---- the communication page ----

TCollectorDRKXCommunication::TCollectorDRKXCommunication(IUnknown* outer) : TBaseViewer(outer) {
  m_bOpenDataStorage = 0;  // the page opens the collector itself when it loads
}

TCollectorDRKXCommunication::~TCollectorDRKXCommunication() = default;

HRESULT TCollectorDRKXCommunication::LoadData() {
  if (form_ || !m_pBoundContainer) return S_OK;  // one load per page object
  auto* f = new TCollectorDRKXCommunicationForm(nullptr);
  form_ = f;
  SetPageForm(f);
  // If the control cannot be created or does not offer the manager interface, the manager stays
  // null and InitializeControl, which uses it unchecked, is skipped.
  if (FAILED(f->DRKXActiveX->CreateObject(CLSID_QXPL_PortDev_X)) ||
      FAILED(f->DRKXActiveX->QueryControl(IID_IQXPL_PortDev_XMgr, f->manager.put_void())))
    f->manager.reset();
  // The outcome is kept for LoadResult only; LoadData still returns S_OK, so the page appears with
  // whatever state the control reached.
  if (f->manager) loadResult_ = InitializeControl(f);
  // Activation follows initialisation, so the control already has its device, routes and machines
  // when its interface becomes active.
  if (f->DRKXActiveX->HasObject()) f->DRKXActiveX->DoVerb(OLEIVERB_UIACTIVATE);
  f->GuardClose();
  return S_OK;
}

// Collects what the control needs from the collector and its storage, creates the adapter and
// passes everything to the manager. The first failure ends it and is returned, with the manager
// not initialised; only a failing adapter Initialize is tolerated.
HRESULT TCollectorDRKXCommunication::InitializeControl(TCollectorDRKXCommunicationForm* f) {
  IObjectContainer* container = m_pBoundContainer;
  GUID clsid{};
  HRESULT hr = container->GetObjectClass(&m_TargetObjid, &clsid);
  if (FAILED(hr)) return hr;
  qx::ComPtr<ICollectorDRKX> collector;
  hr = container->OpenObject(&m_TargetObjid, nullptr, IID_ICollectorDRKX, collector.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!collector) return E_NOINTERFACE;
  qx::ComPtr<IDataStorage> storage;
  hr = OpenObjectOrChild(container, &m_TargetObjid, clsid, IID_IDataStorage, storage.put_void());
  // A success code other than S_OK becomes an error, so the caller does not take the missing
  // storage for a completed start.
  if (hr != S_OK) return FAILED(hr) ? hr : E_NOINTERFACE;
  qx::ComPtr<IQXPLPortableDevTemplate3> device;
  hr = storage->GetDataTemplate(IID_IQXPLPortableDevTemplate, device.put_void());
  if (FAILED(hr)) return hr;
  if (!device || !device->GetDescription()) return E_FAIL;
  qx::ComPtr<IUnknown> deviceUnk;
  hr = device->QueryInterface(IID_IUnknown, deviceUnk.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> converter, routes, machines;
  hr = collector->GetConverter(converter.put());
  if (FAILED(hr)) return hr;
  hr = collector->GetRouteList(routes.put());
  if (FAILED(hr)) return hr;
  hr = collector->GetMachineList(machines.put());
  if (FAILED(hr)) return hr;
  // Only the portable device adapter, in this process: stored data choose no other code.
  CLSID adapterClass{};
  // Copied byte by byte, because the field's place in the block need not be aligned for a CLSID.
  std::memcpy(&adapterClass, device->GetDescription() + kAdapter, sizeof adapterClass);
  if (adapterClass != CLSID_QXPL_PortDev_Adapter) return E_FAIL;
  // Held in a member, so the page keeps its reference to the adapter after this method returns.
  hr = CoCreateInstance(adapterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPL_PortDev_Adapter,
                        adapter_.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> adapterUnk;
  hr = adapter_->QueryInterface(IID_IUnknown, adapterUnk.put_void());
  if (FAILED(hr)) {
    adapter_.reset();
    return hr;
  }
  if (FAILED(adapter_->Initialize(deviceUnk.get(), converter.get()))) {
    adapter_.reset();  // the control reports itself not ready
    // The second reference is dropped as well; otherwise the manager would still be given the
    // adapter that failed to initialise.
    adapterUnk.reset();
  }
  return f->manager->Initialize(deviceUnk.get(), routes.get(), machines.get(), adapterUnk.get(), ControlLanguage());
}

// This page has nothing of its own to write; the result only tells whether a container is bound.
HRESULT TCollectorDRKXCommunication::SaveData() { return m_pBoundContainer ? S_OK : S_FALSE; }

// ---- the class table ----

namespace {

// These lists carry no length: the null pointer at the end marks where they stop and must remain
// last.
const CATID* const kViewerCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectViewer, nullptr};
const CATID* const kEditorCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectEditor, nullptr};
const GUID* const kServed[] = {&CLSID_CollectorDRK210, &CLSID_CollectorDRK220, &CLSID_CollectorDRK740, nullptr};

// The properties page is listed twice with the same C++ class, as viewer and as editor. Whether it
// can be edited depends on the container's mode at load, not on which of the two class identifiers
// created it.
const tagFactoryData kClassTable[] = {
    {&CLSID_CollectorDRKXCommunication, &CreateFrameworkObject<TCollectorDRKXCommunication>,
     u"Collector DRKX Communication Page", u",ICON_DEVICE_CONNECT", u"Both", {0, 0}, nullptr, nullptr,
     kViewerCategories, IDS_COMMUNICATION, nullptr, kServed, 1, 2100},
    {&CLSID_CollectorDRKXPropertiesViewer, &CreateFrameworkObject<TCollectorDRKXProperties>,
     u"Collector DRKX Properties Page", u",ICON_TEXTPAGE1", u"Both", {0, 0}, nullptr, nullptr, kViewerCategories,
     IDS_PROPERTIES, nullptr, kServed, 1, 5000},
    {&CLSID_CollectorDRKXPropertiesEditor, &CreateFrameworkObject<TCollectorDRKXProperties>,
     u"Collector DRKX Properties Page", u",ICON_TEXTPAGE1", u"Both", {0, 0}, nullptr, nullptr, kEditorCategories,
     IDS_PROPERTIES, nullptr, kServed, 1, 100},
};

}  // namespace

// The span only refers to the static table, so it remains valid after the call and the caller has
// nothing to free.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace fuview
