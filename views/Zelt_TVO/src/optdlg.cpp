#include "optdlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>

#include "module.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/window.h"
#include "qxchart/dialogs.h"
#include "settings.h"
#include "uioptions.h"

namespace tvo {

namespace {

template <class T>
T* control(QWidget* parent, int id, const QRect& geometry) {
  return TvControl<T>(parent, id, geometry);
}

QLabel* label(QWidget* parent, int id, const QRect& g) { return control<QLabel>(parent, id, g); }

void line(QWidget* parent, int id, const QRect& g) { TvLine(parent, id, g); }

constexpr int kIdViewCaption = 405;
constexpr int kIdViewLine = 406;
constexpr int kIdUnitCaption = 409;
constexpr int kIdUnitLine = 410;

}  // namespace

void TvLine(QWidget* parent, int id, const QRect& g) {
  auto* f = TvControl<QFrame>(parent, id, g);
  f->setFrameStyle(QFrame::HLine | QFrame::Sunken);
}

void ScaleRange(TV_RangeRecord& r, double factor) {
  for (double* v : {&r.dataMin, &r.dataMax, &r.manualMin, &r.manualMax, &r.viewMin, &r.viewMax}) *v *= factor;
}

// --- pages -------------------------------------------------------------------------------------

CTV_ParamsPageWindow::CTV_ParamsPageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage, QString title,
                                           QWidget* notifyWindow)
    : CSV_ParamsPageWindow(nullptr, templateId, qx::chart::ParamsKind::View, std::move(title)),
      owner_(owner),
      modifiedMessage_(modifiedMessage),
      notify_(notifyWindow) {}

QString CTV_ParamsPageWindow::Text(unsigned id) const { return tvoText(owner_ ? owner_->GetLanguage() : 0, id); }

CTV_RangePageWindow::CTV_RangePageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage, QString title,
                                         QWidget* notifyWindow)
    : CTV_ParamsPageWindow(owner, templateId, modifiedMessage, std::move(title), notifyWindow) {
  label(this, kIdViewCaption, QRect(7, 7, 140, 16));
  line(this, kIdViewLine, QRect(7, 14, 300, 2));
  label(this, 304, QRect(10, 30, 36, 20));
  from_ = control<CRangeEdit>(this, kIdFrom, QRect(48, 30, 90, 22));
  label(this, 305, QRect(146, 30, 30, 20));
  to_ = control<CRangeEdit>(this, kIdTo, QRect(178, 30, 90, 22));
  label(this, kIdUnitText, QRect(274, 30, 60, 20));
  setMinimumSize(340, 150);
  connectEdit(from_, kIdFrom);
  connectEdit(to_, kIdTo);
}

CTV_RangePageWindow::~CTV_RangePageWindow() {
  // The fields outlive this part of the page; they must not report to it any more.
  for (CRangeEdit* e : {from_, to_}) {
    e->SetNotifyWindow(nullptr);
    e->disconnect(this);
  }
}

void CTV_RangePageWindow::connectEdit(CRangeEdit* edit, int id) {
  connect(edit, &QLineEdit::textChanged, this, [this, id] {
    if (!loading_) OnEditUpdate(id);
  });
}

CRangeEdit* CTV_RangePageWindow::Edit(int id) const {
  return qx::chart::DlgItem<CRangeEdit>(const_cast<CTV_RangePageWindow*>(this), id);
}

void CTV_RangePageWindow::showEvent(QShowEvent* event) {
  if (!attached_) OnInitDialog();
  CTV_ParamsPageWindow::showEvent(event);
}

void CTV_RangePageWindow::Attach() {
  attached_ = true;
  qx::chart::SetGroupCaption(this, kIdViewCaption, kIdViewLine, Text(2078));
  for (CRangeEdit* e : {from_, to_}) e->SetNotifyWindow(this);
  Fill();
}

void CTV_RangePageWindow::Fill() {
  if (auto* unit = qx::chart::DlgItem<QLabel>(this, kIdUnitText)) unit->setText(GetUnitText());
  const std::string format = GetNumberFormat();
  from_->SetFormat(format);
  to_->SetFormat(format);
  LinkEdits(false);
  LoadValues();
  LinkEdits(true);
  RefreshEdits();
}

void CTV_RangePageWindow::loadValue(CRangeEdit* edit, double& stored) {
  double v = ToDisplay(stored);
  loading_ = true;
  const bool inside = edit->SetValue(v);
  loading_ = false;
  if (!inside) stored = FromDisplay(v);
}

void CTV_RangePageWindow::LoadValues() {
  TV_RangeRecord* r = GetRange();
  if (!r) return;
  for (CRangeEdit* e : {from_, to_}) e->SetLimits(ToDisplay(r->dataMin), ToDisplay(r->dataMax));
  loadValue(from_, r->viewMin);
  loadValue(to_, r->viewMax);
}

void CTV_RangePageWindow::LinkEdits(bool on) {
  from_->SetMaxField(on ? to_ : nullptr);
  to_->SetMinField(on ? from_ : nullptr);
}

void CTV_RangePageWindow::RefreshEdits() {
  // The stored values, not the shown texts, so that refreshing never rounds them to the
  // field's decimals; a value the links clamp is written back.
  if (TV_RangeRecord* r = GetRange()) {
    loadValue(from_, r->viewMin);
    loadValue(to_, r->viewMax);
  }
}

void CTV_RangePageWindow::storeTyped(CRangeEdit* edit, double& stored) {
  double v = 0;
  if (!edit->IsInRange(&v)) return;  // outside the limits: clamped when the field loses the focus
  const double value = FromDisplay(v);
  if (!qx::chart::RangeValueDiffers(value, stored)) return;
  stored = value;
  SetModified(true);
}

void CTV_RangePageWindow::OnEditUpdate(int id) {
  TV_RangeRecord* r = GetRange();
  if (!r) return;
  if (id == kIdFrom) storeTyped(from_, r->viewMin);
  else if (id == kIdTo) storeTyped(to_, r->viewMax);
}

void CTV_RangePageWindow::OnEditKillFocus(CRangeEdit* edit) {
  TV_RangeRecord* r = GetRange();
  if (!r || (edit != from_ && edit != to_)) return;
  (edit == from_ ? to_ : from_)->Validate();
  r->viewMode = kRangeModeTyped;
}

CTV_RangeYPageWindow::CTV_RangeYPageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage, QString title,
                                           QWidget* notifyWindow)
    : CTV_RangePageWindow(owner, templateId, modifiedMessage, std::move(title), notifyWindow) {
  label(this, 296, QRect(10, 60, 36, 20));
  secondFrom_ = control<CRangeEdit>(this, kIdSecondFrom, QRect(48, 60, 90, 22));
  label(this, 297, QRect(146, 60, 30, 20));
  secondTo_ = control<CRangeEdit>(this, kIdSecondTo, QRect(178, 60, 90, 22));
  label(this, kIdSecondUnitText, QRect(274, 60, 60, 20))->setText(QStringLiteral("\u00B0"));
  connectEdit(secondFrom_, kIdSecondFrom);
  connectEdit(secondTo_, kIdSecondTo);
}

CTV_RangeYPageWindow::~CTV_RangeYPageWindow() {
  for (CRangeEdit* e : {secondFrom_, secondTo_}) {
    e->SetNotifyWindow(nullptr);
    e->disconnect(this);
  }
}

void CTV_RangeYPageWindow::Attach() {
  for (CRangeEdit* e : {secondFrom_, secondTo_}) e->SetNotifyWindow(this);
  CTV_RangePageWindow::Attach();
}

void CTV_RangeYPageWindow::LoadValues() {
  CTV_RangePageWindow::LoadValues();
  TV_RangeRecord* r = GetSecondRange();
  if (!r) return;
  for (CRangeEdit* e : {secondFrom_, secondTo_}) e->SetLimits(ToDisplay(r->dataMin), ToDisplay(r->dataMax));
  loadValue(secondFrom_, r->viewMin);
  loadValue(secondTo_, r->viewMax);
}

void CTV_RangeYPageWindow::LinkEdits(bool on) {
  CTV_RangePageWindow::LinkEdits(on);
  secondFrom_->SetMaxField(on ? secondTo_ : nullptr);
  secondTo_->SetMinField(on ? secondFrom_ : nullptr);
}

void CTV_RangeYPageWindow::RefreshEdits() {
  CTV_RangePageWindow::RefreshEdits();
  if (TV_RangeRecord* r = GetSecondRange()) {
    loadValue(secondFrom_, r->viewMin);
    loadValue(secondTo_, r->viewMax);
  }
}

void CTV_RangeYPageWindow::OnEditUpdate(int id) {
  if (id != kIdSecondFrom && id != kIdSecondTo) {
    CTV_RangePageWindow::OnEditUpdate(id);
    return;
  }
  TV_RangeRecord* r = GetSecondRange();
  if (!r) return;
  if (id == kIdSecondFrom) storeTyped(secondFrom_, r->viewMin);
  else storeTyped(secondTo_, r->viewMax);
}

void CTV_RangeYPageWindow::OnEditKillFocus(CRangeEdit* edit) {
  if (edit != secondFrom_ && edit != secondTo_) {
    CTV_RangePageWindow::OnEditKillFocus(edit);
    return;
  }
  TV_RangeRecord* r = GetSecondRange();
  if (!r) return;
  edit->Validate();
  r->viewMode = kRangeModeTyped;
}

// --- Bode pages --------------------------------------------------------------------------------

CTV_FreqPageWindow::CTV_FreqPageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage, QString title,
                                       QWidget* notifyWindow, CTV_DataAttr* settings, int32_t* unit)
    : CTV_RangePageWindow(owner, templateId, modifiedMessage, std::move(title), notifyWindow),
      settings_(settings),
      unit_(unit) {
  label(this, kIdUnitCaption, QRect(7, 70, 140, 16));
  line(this, kIdUnitLine, QRect(7, 77, 300, 2));
  hz_ = control<QRadioButton>(this, kIdRadioHz, QRect(14, 92, 120, 20));
  rpm_ = control<QRadioButton>(this, kIdRadioRpm, QRect(140, 92, 120, 20));
  auto* units = new QButtonGroup(this);
  units->addButton(hz_);
  units->addButton(rpm_);
  connect(hz_, &QRadioButton::clicked, this, [this] { OnClick(kIdRadioHz); });
  connect(rpm_, &QRadioButton::clicked, this, [this] { OnClick(kIdRadioRpm); });
}

QString CTV_FreqPageWindow::GetUnitText() { return Text(*unit_ == 1 ? 1162 : 2066); }

void CTV_FreqPageWindow::OnInitDialog() {
  Attach();
  qx::chart::SetGroupCaption(this, kIdUnitCaption, kIdUnitLine, Text(2063));
  rpm_->setText(Text(1162));
  hz_->setText(Text(2066));
  (*unit_ == 1 ? rpm_ : hz_)->setChecked(true);
  qx::chart::DlgItem<QLabel>(this, 304)->setText(Text(2068));
  qx::chart::DlgItem<QLabel>(this, 305)->setText(Text(2069));
}

void CTV_FreqPageWindow::OnClick(int id) {
  if (id != kIdRadioHz && id != kIdRadioRpm) return;
  const int unit = hz_->isChecked() ? 0 : 1;
  if (unit == *unit_) return;
  ScaleRange(settings_->Group(kGroupFreq), unit == 1 ? 60.0 : 1.0 / 60.0);
  *unit_ = unit;
  Fill();
  SetModified(true);
}

CTV_Bode_X_ParamsPage::CTV_Bode_X_ParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title,
                                             CTV_BodeAttr* settings)
    : CTV_ParamsPageT(owner, tvoMessages().bodeParamsModified, std::move(title), dialog, settings, &settings->xUnit) {}

CTV_Bode_Y_ParamsPage::CTV_Bode_Y_ParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title,
                                             CTV_BodeAttr* settings)
    : CTV_ParamsPageT(owner, tvoMessages().bodeParamsModified, std::move(title), dialog), settings_(settings) {}

void CTV_Bode_Y_ParamsPage::OnInitDialog() {
  Attach();
  for (int id : {304, 296}) qx::chart::DlgItem<QLabel>(this, id)->setText(Text(2068));
  for (int id : {305, 297}) qx::chart::DlgItem<QLabel>(this, id)->setText(Text(2069));
}

// --- frame -------------------------------------------------------------------------------------

CTV_OptDlg::CTV_OptDlg(CTV_UIOptions* owner, QWidget* parent) : QDialog(parent), owner_(owner) {
  setObjectName(QStringLiteral("237"));
  ok_ = control<QPushButton>(this, IDOK, QRect(0, 0, 85, 26));
  ok_->setText(QStringLiteral("OK"));
  ok_->setDefault(true);
  apply_ = control<QPushButton>(this, qx::chart::kIdOptApply, QRect(0, 0, 85, 26));
  cancel_ = control<QPushButton>(this, IDCANCEL, QRect(0, 0, 85, 26));
  connect(ok_, &QPushButton::clicked, this, &CTV_OptDlg::OnOK);
  connect(apply_, &QPushButton::clicked, this, &CTV_OptDlg::OnApply);
  connect(cancel_, &QPushButton::clicked, this, &CTV_OptDlg::OnCancel);
}

CTV_OptDlg::~CTV_OptDlg() { CTV_OptDlg::DestroyDialog(); }

QString CTV_OptDlg::Text(unsigned id) const { return tvoText(owner_ ? owner_->GetLanguage() : 0, id); }

void CTV_OptDlg::SaveSettings(CStgParams& settings) {
  if (!storage_) return;
  const HRESULT hr = settings.Save(storage_.get());
  if (FAILED(hr)) qx::chart::ShowSettingsSaveFailure(this, owner_ ? owner_->GetLanguage() : LANGID(0), hr);
}

int CTV_OptDlg::InitDialog() {
  if (!owner_) return -1;
  CTV_OptDlg::DestroyDialog();  // the pages of an earlier opening; the derived parts stay
  applied_ = false;  // each opening starts with nothing applied
  storage_ = qx::ComPtr<IStorage>(TakeStorage());
  sheet_ = control<QTabWidget>(this, qx::chart::kIdOptSheet, QRect(7, 7, 400, 300));
  AddPages();
  // A page that becomes the shown one is told so.
  connect(sheet_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index >= 0 && static_cast<size_t>(index) < pages_.size()) pages_[static_cast<size_t>(index)]->OnSetActive();
  });
  if (applyEnabled_) {
    apply_->setText(Text(2055));
    apply_->setEnabled(false);
    apply_->show();
  } else {
    apply_->hide();
  }
  cancel_->setText(Text(2056));
  ok_->setText(Text(2054));
  Arrange();
  sheet_->show();
  return 0;
}

IStorage* CTV_OptDlg::TakeStorage() { return owner_->UserStorage(); }

void CTV_OptDlg::Arrange() {
  // The tab widget as large as its largest page; the buttons under it, right-aligned, 4 pixels
  // apart, and the dialog ending 4 pixels below them.
  const QSize s = sheet_->sizeHint().expandedTo(sheet_->minimumSizeHint()).expandedTo(QSize(300, 200));
  sheet_->setGeometry(7, 7, s.width(), s.height());
  int x = sheet_->geometry().right() + 1;
  const int y = sheet_->geometry().bottom() + 5;
  for (QPushButton* b : {cancel_, apply_, ok_}) {
    if (b == apply_ && !applyEnabled_) continue;
    x -= b->width();
    b->move(x, y);
    x -= 4;
  }
  setFixedSize(sheet_->geometry().right() + 1 + 7, y + ok_->height() + 4);
}

void CTV_OptDlg::DestroyDialog() {
  if (sheet_) sheet_->disconnect(this);  // the pages go before the tab widget
  for (CTV_ParamsPageWindow* page : pages_) delete page;
  pages_.clear();
  delete sheet_;
  sheet_ = nullptr;
  storage_.reset();
}

void CTV_OptDlg::AddPage(CTV_ParamsPageWindow* page) {
  page->SetSink(this);
  pages_.push_back(page);
  sheet_->addTab(page, page->Title());
}

void CTV_OptDlg::SelectPage(int index) {
  if (!sheet_ || sheet_->count() == 0) return;
  sheet_->setCurrentIndex(index >= 0 && index < sheet_->count() ? index : 0);
}

void CTV_OptDlg::OnParamsModified(qx::chart::ParamsKind, qx::chart::CSV_ParamsPageWindow* page, bool modified) {
  auto* p = static_cast<CTV_ParamsPageWindow*>(page);
  // A shown Apply button can be pressed while a page holds changes.
  if (applyEnabled_) apply_->setEnabled(AnyModified());
  if (QWidget* notify = p->NotifyWindow()) SendMessageA(notify, p->ModifiedMessage(), modified ? 1 : 0, 0);
}

bool CTV_OptDlg::AnyModified() const {
  for (const CTV_ParamsPageWindow* page : pages_)
    if (page->IsModified()) return true;
  return false;
}

int CTV_OptDlg::DoModal() {
  if (InitDialog() < 0) return -1;
  const int result = exec();
  DestroyDialog();
  return result;
}

void CTV_OptDlg::OnOK() {
  // The field that has the focus validates itself as it loses it.
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) focus->clearFocus();
  ok_->setFocus(Qt::OtherFocusReason);
  if (owner_ && (AnyModified() || applied_)) {
    Apply();
    done(qx::chart::kOptApplied);
    return;
  }
  done(qx::chart::kOptNothing);
}

void CTV_OptDlg::OnApply() {
  if (!applyEnabled_ || !owner_ || !AnyModified()) return;
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) focus->clearFocus();
  apply_->setFocus(Qt::OtherFocusReason);
  Apply();
  applied_ = true;
  for (CTV_ParamsPageWindow* page : pages_) page->SetModified(false);
  apply_->setEnabled(false);
  AfterApply();
}

void CTV_OptDlg::OnCancel() { done(owner_ && applied_ ? qx::chart::kOptApplied : qx::chart::kOptNothing); }

// --- Bode dialog -------------------------------------------------------------------------------

CTV_BodeOptDlg::~CTV_BodeOptDlg() { CTV_BodeOptDlg::DestroyDialog(); }

int CTV_BodeOptDlg::InitDialog() {
  if (!owner_) return -1;
  DestroyDialog();
  work_ = std::make_unique<CTV_BodeAttr>(owner_->Bode());
  if (work_->xUnit == 1) ScaleRange(work_->Group(0), 60.0);
  if (const int r = CTV_OptDlg::InitDialog(); r < 0) return r;
  // The remembered page is 1-based; none remembered shows the first.
  SelectPage(static_cast<int>(owner_->dataOptionsPage) - 1);
  return 0;
}

void CTV_BodeOptDlg::DestroyDialog() {
  CTV_OptDlg::DestroyDialog();
  work_.reset();
}

void CTV_BodeOptDlg::AddPages() {
  setWindowTitle(Text(1174));
  AddPage(new CTV_Bode_Y_ParamsPage(owner_, this, Text(1031), work_.get()));
  AddPage(new CTV_Bode_X_ParamsPage(owner_, this, Text(1030), work_.get()));
}

void CTV_BodeOptDlg::Apply() {
  if (!owner_ || !work_) return;
  // The copy keeps the shown unit; the options and the storage get the frequencies in Hz.
  CTV_BodeAttr hz(*work_);
  if (hz.xUnit == 1) ScaleRange(hz.Group(0), 1.0 / 60.0);
  owner_->Bode() = hz;
  SaveSettings(hz);
}

}  // namespace tvo
