#include "systemofunits.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "QXClientHelper/QXClientHelper.h"
#include "qx/module.h"
#include "qx/paths.h"
#include "qxfw/registry.h"

namespace treedesk {

namespace {

QString unitsText(UINT id) {
  const wstrclass::wstring w = TResLoader().w(id);
  return QString::fromUtf16(w.c_str());
}

// A reference line: the text, its exponent raised in a tiny font 2 pixels to its right, the unit
// 3 pixels further.
QHBoxLayout* referenceLine(QWidget* parent, QLabel*& text, QLabel*& exponent, QLabel*& unit) {
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  text = new QLabel(parent);
  exponent = new QLabel(parent);
  unit = new QLabel(parent);
  QFont tiny = exponent->font();
  tiny.setPointSize(std::max(4, tiny.pointSize() - 3));
  exponent->setFont(tiny);
  exponent->setAlignment(Qt::AlignTop);
  for (QLabel* l : {text, exponent, unit}) l->setEnabled(false);  // greyed
  row->addWidget(text);
  row->addSpacing(2);
  row->addWidget(exponent);
  row->addSpacing(3);
  row->addWidget(unit);
  row->addStretch();
  return row;
}

}  // namespace

TDefaultSystemOfUnitsForm::TDefaultSystemOfUnitsForm(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(unitsText(17501));
  resize(369, 226);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(unitsText(17502), this));
  auto* line1 = new QFrame(this);
  line1->setFrameShape(QFrame::HLine);
  layout->addWidget(line1);
  RadioButton1 = new QRadioButton(unitsText(17503), this);
  RadioButton1->setChecked(true);
  auto* label1 = new QLabel(unitsText(17504), this);
  label1->setEnabled(false);
  RadioButton2 = new QRadioButton(unitsText(17505), this);
  auto* label2 = new QLabel(unitsText(17506), this);
  label2->setEnabled(false);
  for (QWidget* w : std::initializer_list<QWidget*>{RadioButton1, label1, RadioButton2, label2}) layout->addWidget(w);
  layout->addWidget(new QLabel(unitsText(17507), this));
  auto* line2 = new QFrame(this);
  line2->setFrameShape(QFrame::HLine);
  layout->addWidget(line2);
  layout->addLayout(referenceLine(this, LabelRefA1, LabelRefA2, LabelRefA3));
  layout->addLayout(referenceLine(this, LabelRefV1, LabelRefV2, LabelRefV3));
  auto* buttons = new QHBoxLayout();
  btnOK = new QPushButton(unitsText(10001), this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(unitsText(10002), this);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { done(kResultOK); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(kResultAbort); });
  connect(RadioButton1, &QRadioButton::clicked, this, [this] { ShowReferences(kSystemOfUnitsMetric); });
  connect(RadioButton2, &QRadioButton::clicked, this, [this] { ShowReferences(kSystemOfUnitsImperial); });
  ShowReferences(kSystemOfUnitsMetric);
}

void TDefaultSystemOfUnitsForm::ShowReferences(DWORD system) {
  const UINT first = system == kSystemOfUnitsImperial ? 17514 : 17508;
  LabelRefA1->setText(unitsText(first));
  LabelRefV1->setText(unitsText(first + 1));
  LabelRefA2->setText(unitsText(first + 2));
  LabelRefV2->setText(unitsText(first + 3));
  LabelRefA3->setText(unitsText(first + 4));
  LabelRefV3->setText(unitsText(first + 5));
}

void TDefaultSystemOfUnitsForm::SetCancelEnabled(bool enabled) { btnCancel->setEnabled(enabled); }

void TDefaultSystemOfUnitsForm::done(int result) {
  if (result != kResultOK && result != kResultAbort) return;
  QDialog::done(result);
}

void TDefaultSystemOfUnitsForm::reject() {
  if (btnCancel->isEnabled()) done(kResultAbort);
}

void TDefaultSystemOfUnitsForm::closeEvent(QCloseEvent* event) { event->ignore(); }

TSystemOfUnitsConfig::TSystemOfUnitsConfig() = default;

TSystemOfUnitsConfig::~TSystemOfUnitsConfig() {
  delete m_pForm;
  if (m_hLibrary) FreeLibrary(m_hLibrary);
}

void* TSystemOfUnitsConfig::Export(const char* name, HRESULT& hr) {
  if (!m_hLibrary) {
    const std::string path = m_LibraryPath.empty()
                                 ? (qx::installDir() / "lib" / "qx" / kClientHelperLibrary).string()
                                 : m_LibraryPath;
    SetLastError(0);
    m_hLibrary = LoadLibraryA(path.c_str());
  }
  void* fn = m_hLibrary ? reinterpret_cast<void*>(GetProcAddress(m_hLibrary, name)) : nullptr;
  if (!fn) {
    // Never success without the helper: the system's error, else a plain failure.
    const DWORD error = GetLastError();
    hr = error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  return fn;
}

HRESULT TSystemOfUnitsConfig::Read() {
  HRESULT hr = S_OK;
  auto read = reinterpret_cast<PFN_ReadSystemOfUnits>(Export(kReadSystemOfUnitsExport, hr));
  if (!read) return hr;
  DWORD value = 0;
  hr = read(&value);
  if (FAILED(hr)) return hr;
  if (value != kSystemOfUnitsMetric && value != kSystemOfUnitsImperial) {
    m_dwSystem = kSystemOfUnitsMetric;
    return E_PENDING;
  }
  m_dwSystem = value;
  return S_OK;
}

HRESULT TSystemOfUnitsConfig::Write() {
  HRESULT hr = S_OK;
  auto write = reinterpret_cast<PFN_WriteSystemOfUnits>(Export(kWriteSystemOfUnitsExport, hr));
  if (!write) return hr;
  return write(m_dwSystem);
}

TDefaultSystemOfUnitsForm* TSystemOfUnitsConfig::CreateDialog(QWidget* owner) {
  delete m_pForm;
  m_pForm = new TDefaultSystemOfUnitsForm(owner);
  return m_pForm;
}

void TSystemOfUnitsConfig::Show() {
  if (!m_pForm) return;
  if (m_dwSystem == kSystemOfUnitsMetric) m_pForm->RadioButton1->setChecked(true);
  if (m_dwSystem == kSystemOfUnitsImperial) m_pForm->RadioButton2->setChecked(true);
  m_pForm->ShowReferences(m_pForm->RadioButton2->isChecked() ? kSystemOfUnitsImperial : kSystemOfUnitsMetric);
}

void TSystemOfUnitsConfig::TakeFromForm() {
  if (m_pForm) m_dwSystem = m_pForm->RadioButton1->isChecked() ? kSystemOfUnitsMetric : kSystemOfUnitsImperial;
}

}  // namespace treedesk
