/*
 * Lets the user edit the Nyquist settings on a private copy that reaches the options only through
 * Apply. InitDialog makes the copy and converts its frequencies, AddPages hands its address to
 * three pages, and the pages write into it as their controls change. The pages hold plain pointers
 * into the copy, so it must exist before they are built and outlive them. Apply converts a second
 * copy back to Hz, stores it in the options and saves it.
 */
#include "nyquistoptdlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "module.h"
#include "qxchart/dialogs.h"
#include "uioptions.h"

namespace tvo {

using qx::chart::DlgItem;

// --- range pages -------------------------------------------------------------------------------

CTV_Nyquist_X_ParamsPage::CTV_Nyquist_X_ParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title,
                                                   CTV_NyquistAttr* settings)
    : CTV_ParamsPageT(owner, tvoMessages().nyquistParamsModified, std::move(title), dialog, settings,
                      &settings->xUnit) {}

// Unlike the X page, this one keeps the settings pointer itself and serves its ranges through
// overrides. The pointer is set only after the base is constructed, so GetRange and GetSecondRange
// work only from then on.
CTV_Nyquist_Y_ParamsPage::CTV_Nyquist_Y_ParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title,
                                                   CTV_NyquistAttr* settings)
    : CTV_ParamsPageT(owner, tvoMessages().nyquistParamsModified, std::move(title), dialog), settings_(settings) {}

void CTV_Nyquist_Y_ParamsPage::LoadValues() {
  // A view below the full range moves up with its width kept, and never ends above the top; the
  // fields then clamp and write back as on every page.
  TV_RangeRecord& r = *GetRange();
  // Only the upper end is moved here, because the width must be taken while viewMin still has its
  // old value. With data 0 to 100 and a view of -20 to 30 the end becomes 0 + 50 = 50, and the
  // base's load then raises the start to 0.
  if (r.viewMin < r.dataMin) r.viewMax = r.dataMin + (r.viewMax - r.viewMin);
  // A view wider than the data would overshoot: -20 to 130 over 0 to 100 gives 150 above, cut to
  // 100 here.
  if (r.viewMax > r.dataMax) r.viewMax = r.dataMax;
  CTV_RangeYPageWindow::LoadValues();
}

// The lookups are dereferenced unchecked, so every id used here must exist on the page by now.
// Both pairs of fields get the same two captions.
void CTV_Nyquist_Y_ParamsPage::OnInitDialog() {
  Attach();
  for (int id : {304, 296}) DlgItem<QLabel>(this, id)->setText(Text(2068));
  for (int id : {305, 297}) DlgItem<QLabel>(this, id)->setText(Text(2069));
  for (int id : {kIdSecondFrom, kIdSecondTo, kIdSecondUnitText}) DlgItem<QWidget>(this, id)->setEnabled(false);
}

// --- view pages --------------------------------------------------------------------------------

CTV_NyquistViewPageWindow::CTV_NyquistViewPageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage,
                                                     QString title, QWidget* notifyWindow, CTV_NyquistAttr* settings,
                                                     std::vector<Switch> switches, bool labelKindRadios)
    : CTV_ParamsPageWindow(owner, templateId, modifiedMessage, std::move(title), notifyWindow),
      settings_(settings),
      switches_(std::move(switches)) {
  setMinimumSize(370, 150);
  loading_ = true;
  TvControl<QLabel>(this, kIdBaseCaption, QRect(7, 7, 140, 16));
  TvLine(this, kIdBaseLine, QRect(7, 14, 300, 2));
  qx::chart::SetGroupCaption(this, kIdBaseCaption, kIdBaseLine, Text(2180));
  // Running top edge of the next control, 22 pixels a row. Two switches without radios put the
  // hysteresis row at 78; six switches with radios put it at 188.
  int y = 28;
  for (const Switch& s : switches_) {
    auto* box = TvControl<QCheckBox>(this, s.id, QRect(14, y, 345, 20));
    box->setText(Text(s.text));
    box->setChecked(settings_->*s.field != 0);
    const Switch sw = s;
    // The clicked signal comes from user clicks and not from setChecked, so filling the box above
    // does not mark the page as modified. The switch is captured by value, which keeps the handler
    // independent of the loop variable.
    connect(box, &QCheckBox::clicked, this, [this, sw](bool on) {
      settings_->*sw.field = on ? 1 : 0;
      SetModified(true);
    });
    y += 22;
  }
  if (labelKindRadios) {
    auto* date = TvControl<QRadioButton>(this, kIdLabelDate, QRect(34, y, 130, 20));
    auto* frequency = TvControl<QRadioButton>(this, kIdLabelFrequency, QRect(170, y, 190, 20));
    date->setText(Text(2191));
    frequency->setText(Text(2192));
    auto* kinds = new QButtonGroup(this);
    kinds->addButton(date);
    kinds->addButton(frequency);
    (settings_->labelKind != 0 ? date : frequency)->setChecked(true);
    // Both buttons share one handler that reads only the date button, since the group keeps
    // exactly one of them checked.
    for (QRadioButton* r : {date, frequency})
      connect(r, &QRadioButton::clicked, this, [this, date] {
        settings_->labelKind = date->isChecked() ? 1 : 0;
        SetModified(true);
      });
    y += 22;
  }
  y += 6;
  TvControl<QLabel>(this, kIdHysteresisLabel, QRect(14, y, 110, 20))->setText(Text(2195));
  hysteresis_ = TvControl<CRangeEdit>(this, kIdHysteresis, QRect(126, y, 60, 22));
  TvControl<QLabel>(this, 225, QRect(190, y, 20, 20))->setText(QStringLiteral("%"));
  hysteresis_->SetLimits(0, 100);
  hysteresis_->SetFormat("%.0f");
  loadedHysteresis_ = settings_->hysteresis;
  double h = loadedHysteresis_;
  hysteresis_->SetValue(h);
  // Read back after limits and format are set, so it is the text exactly as the field renders the
  // loaded value; storeHysteresis compares against it to tell an untouched field from an edited
  // one.
  shownHysteresis_ = hysteresis_->text();
  hysteresis_->SetNotifyWindow(this);
  connect(hysteresis_, &QLineEdit::textChanged, this, [this] {
    if (!loading_) storeHysteresis();
  });
  setMinimumHeight(y + 40);
  loading_ = false;
}

// The field is a child widget and is deleted after this body, when the page's own members are
// already gone. Cutting both routes back keeps a late text change or focus loss from reaching
// them.
CTV_NyquistViewPageWindow::~CTV_NyquistViewPageWindow() {
  hysteresis_->SetNotifyWindow(nullptr);
  hysteresis_->disconnect(this);
}

// Runs on each text change and again when the field loses the focus. Text that is out of range
// while typing leaves the last accepted value in place, and retyping the loaded text brings back
// the exact loaded number.
void CTV_NyquistViewPageWindow::storeHysteresis() {
  double v = 0;
  // The field shows whole numbers within 0-100: while it shows the text it was loaded with, the
  // stored value stands (12.5 or 150 are not made 12 or 100 by leaving the field).
  if (hysteresis_->text() == shownHysteresis_)
    v = loadedHysteresis_;
  else if (!hysteresis_->IsInRange(&v))
    return;  // clamped when the field loses the focus
  // An unmoved value ends here, so the second of the two notifications for one edit does not
  // report another change.
  if (!qx::chart::RangeValueDiffers(v, settings_->hysteresis)) return;
  settings_->hysteresis = v;
  SetModified(true);
}

void CTV_NyquistViewPageWindow::OnEditKillFocus(CRangeEdit* edit) {
  if (edit == hysteresis_) storeHysteresis();
}

// Covers boxes set by code, for which the click handler does not run. A box that is not found
// leaves its switch untouched.
void CTV_NyquistViewPageWindow::ReadChecks() {
  for (const Switch& s : switches_)
    if (auto* box = DlgItem<QCheckBox>(this, s.id)) settings_->*s.field = box->isChecked() ? 1 : 0;
}

CTV_NyquistParamsPage::CTV_NyquistParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title,
                                             CTV_NyquistAttr* settings)
    : CTV_ParamsPageT(owner, tvoMessages().nyquistParamsModified, std::move(title), dialog, settings,
                      std::vector<Switch>{{337, 2181, &CTV_NyquistAttr::showLabels},
                                          {338, 2182, &CTV_NyquistAttr::showChangeVector}},
                      false) {}

// Boxes are stacked in list order, not by id, so 342 appears third. Id 337 drives the same switch
// as on the dynamic page but with another caption.
CTV_NyquistStaticParamsPage::CTV_NyquistStaticParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title,
                                                         CTV_NyquistAttr* settings)
    : CTV_ParamsPageT(owner, tvoMessages().nyquistParamsModified, std::move(title), dialog, settings,
                      std::vector<Switch>{{337, 2190, &CTV_NyquistAttr::showLabels},
                                          {338, 2182, &CTV_NyquistAttr::showChangeVector},
                                          {342, 2197, &CTV_NyquistAttr::showCurrentVector},
                                          {339, 2193, &CTV_NyquistAttr::showReferenceVector},
                                          {340, 2194, &CTV_NyquistAttr::showScatterCircle},
                                          {341, 2196, &CTV_NyquistAttr::showCheckLevels}},
                      true) {}

// --- dialog ------------------------------------------------------------------------------------

CTV_NyquistOptDlg::~CTV_NyquistOptDlg() { CTV_NyquistOptDlg::DestroyDialog(); }

// Returns -1 without options, passes on a negative result of the base, and otherwise returns 0.
// Destroying first lets the dialog be initialized again without keeping old pages or an old copy.
int CTV_NyquistOptDlg::InitDialog() {
  if (!owner_) return -1;
  DestroyDialog();
  // The settings hold Hz; the copy shows the unit of the settings.
  work_ = std::make_unique<CTV_NyquistAttr>(owner_->Nyquist());
  // Must precede the building of the pages, which read the copy: 50 Hz is held as 3000 rpm.
  if (work_->xUnit == 1) ScaleRange(work_->Group(kGroupFreq), 60.0);
  // Reduced to 0 or 1, the same values the radios write, so that Apply can detect a change by
  // plain comparison.
  work_->labelKind = owner_->User().nyquistLabels.options.showValue != 0 ? 1 : 0;
  openedLabelKind_ = work_->labelKind;
  if (const int r = CTV_OptDlg::InitDialog(); r < 0) return r;
  SelectPage(static_cast<int>(owner_->dataOptionsPage));
  return 0;
}

// The base goes first because its pages point into the copy freed on the next line.
void CTV_NyquistOptDlg::DestroyDialog() {
  CTV_OptDlg::DestroyDialog();
  work_.reset();
}

// The order of the AddPage calls fixes the page indexes that SelectPage uses. Either view page
// takes the first place, so the indexes agree in both work modes.
void CTV_NyquistOptDlg::AddPages() {
  setWindowTitle(Text(1175));
  if (owner_->GetWorkMode() == kWorkModeDynamic)
    AddPage(new CTV_NyquistParamsPage(owner_, this, Text(1111), work_.get()));
  else
    AddPage(new CTV_NyquistStaticParamsPage(owner_, this, Text(1111), work_.get()));
  AddPage(new CTV_Nyquist_Y_ParamsPage(owner_, this, Text(1031), work_.get()));
  AddPage(new CTV_Nyquist_X_ParamsPage(owner_, this, Text(1030), work_.get()));
}

void CTV_NyquistOptDlg::Apply() {
  if (!owner_ || !work_) return;
  // The copy keeps the shown unit; the options and the storage get the frequencies in Hz.
  CTV_NyquistAttr hz(*work_);
  // Scaling the second copy leaves the working one in rpm, so applying again does not divide
  // twice: 3000 becomes 50 each time.
  if (hz.xUnit == 1) ScaleRange(hz.Group(kGroupFreq), 1.0 / 60.0);
  owner_->Nyquist() = hz;
  // The labels show the date and time or the rotation frequency as the radios say, when the
  // user chose a kind here; otherwise the label options stay as they are.
  if (hz.labelKind != openedLabelKind_) {
    // Choosing a kind switches one label option on and the other off. An unchanged kind preserves
    // combinations the radios cannot express, such as both options on.
    qx::chart::LabelOptions& labels = owner_->User().nyquistLabels.options;
    labels.showValue = hz.labelKind != 0 ? 1 : 0;
    labels.showArgument = hz.labelKind != 0 ? 0 : 1;
  }
  SaveSettings(hz);
}

}  // namespace tvo
