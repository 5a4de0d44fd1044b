#include "qxchart/analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include "qx/paths.h"
#include "qx/ui/messagebox.h"
#include "qxchart/strings.h"
#include "dlgutil.h"

namespace qx::chart {

namespace {

QRadioButton* radio(QWidget* parent, int id, const QRect& g, const QString& text, bool checked) {
  QRadioButton* r = detail::makeControl<QRadioButton>(parent, id, g);
  r->setText(text);
  r->setAutoExclusive(false);  // each pair is its own group
  r->setChecked(checked);
  return r;
}

void pair(QRadioButton* a, QRadioButton* b, std::function<void(bool)> set) {
  QObject::connect(a, &QRadioButton::clicked, a, [a, b, set] {
    a->setChecked(true);
    b->setChecked(false);
    set(true);
  });
  QObject::connect(b, &QRadioButton::clicked, b, [a, b, set] {
    b->setChecked(true);
    a->setChecked(false);
    set(false);
  });
}

}  // namespace

// --- extremums -------------------------------------------------------------------------------

CExtremumsDlg::CExtremumsDlg(CUIOptions* options, QWidget* parent) : QDialog(parent), options_(options) {
  setObjectName(QStringLiteral("239"));
  resize(330, 230);
  const LANGID lang = options_ ? options_->GetLanguage() : LANGID{1049};
  setWindowTitle(chartText(lang, ids::kExtremums));
  maximums_ = radio(this, 278, QRect(10, 10, 150, 22), chartText(lang, ids::kMaximums), false);
  minimums_ = radio(this, 417, QRect(170, 10, 150, 22), chartText(lang, ids::kMinimums), false);
  pair(maximums_, minimums_, [this](bool v) { values_.maximums = v; });
  activeGraph_ = radio(this, 419, QRect(10, 36, 150, 22), chartText(lang, ids::kActiveGraph), false);
  allGraphs_ = radio(this, 420, QRect(170, 36, 150, 22), chartText(lang, ids::kAllGraphs), false);
  pair(activeGraph_, allGraphs_, [this](bool v) { values_.activeGraphOnly = v; });
  QGroupBox* range = detail::makeControl<QGroupBox>(this, 416, QRect(10, 64, 310, 56));
  range->setTitle(chartText(lang, ids::kSearchRange));
  selected_ = radio(range, 421, QRect(10, 24, 140, 22), chartText(lang, ids::kSelected), false);
  full_ = radio(range, 422, QRect(160, 24, 140, 22), chartText(lang, ids::kFull), false);
  selected_->setEnabled(false);
  full_->setEnabled(false);
  pair(selected_, full_, [this](bool v) { values_.selectedRange = v; });
  detail::makeControl<QLabel>(this, 423, QRect(10, 132, 170, 22))->setText(chartText(lang, ids::kLabelCount));
  count_ = detail::makeControl<CRangeEdit>(this, 424, QRect(190, 132, 60, 22));
  count_->SetLimits(0, 100);
  count_->SetFormat("%.0f");
  count_->SetNotifyWindow(this);
  upDown_ = detail::makeControl<QScrollBar>(this, 425, QRect(252, 132, 16, 22));
  upDown_->setOrientation(Qt::Vertical);
  upDown_->setInvertedAppearance(true);
  upDown_->setRange(0, 100);
  connect(upDown_, &QScrollBar::valueChanged, this, [this](int v) {
    double d = v;
    count_->SetValue(d);
  });
  detail::addOkCancel(this, 140, 190, lang);
  LoadValues();
}

void CExtremumsDlg::LoadValues() {
  if (options_ && options_->GetExtremumOptions()) values_ = *options_->GetExtremumOptions();
  maximums_->setChecked(values_.maximums);
  minimums_->setChecked(!values_.maximums);
  activeGraph_->setChecked(values_.activeGraphOnly);
  allGraphs_->setChecked(!values_.activeGraphOnly);
  selected_->setChecked(values_.selectedRange);
  full_->setChecked(!values_.selectedRange);
  double c = values_.count;
  count_->SetValue(c);
  shownCount_ = count_->text();
  const QSignalBlocker quiet(upDown_);  // the field already shows the count
  upDown_->setValue(static_cast<int>(c));
}

int CExtremumsDlg::DoModal() {
  // A pane keeps its dialog: each opening starts from the record, not from an earlier, cancelled one.
  LoadValues();
  return RunModal(*this);
}

void CExtremumsDlg::accept() {
  // The count as typed, validated into its limits even when the field kept the focus; while the
  // field shows the record's count as loaded, a count beyond 0-100 stays as stored.
  if (count_->text() != shownCount_) {
    double v = std::trunc(count_->GetValue());
    count_->SetValue(v);
    values_.count = static_cast<int32_t>(v);
  }
  if (options_ && options_->GetExtremumOptions()) *options_->GetExtremumOptions() = values_;
  QDialog::accept();
}

// --- filter ----------------------------------------------------------------------------------

CFilterPropDlg::CFilterPropDlg(ItemDef* filter, LANGID lang, QWidget* parent) : QDialog(parent), record_(filter) {
  setObjectName(QStringLiteral("235"));
  resize(330, 140);
  if (record_) copy_ = *record_;
  setWindowTitle(chartText(lang, ids::kFilterTitle));
  detail::makeControl<QLabel>(this, 342, QRect(10, 10, 80, 22))->setText(chartText(lang, ids::kName) + u':');
  name_ = detail::makeControl<QLineEdit>(this, 343, QRect(100, 10, 220, 22));
  name_->setText(QString::fromStdString(copy_.name));
  detail::makeControl<QLabel>(this, 344, QRect(10, 40, 80, 22))->setText(chartText(lang, ids::kFilterBand) + u':');
  detail::makeControl<QLabel>(this, 345, QRect(100, 40, 25, 22))->setText(chartText(lang, ids::kFrom));
  from_ = detail::makeControl<CRangeEdit>(this, 347, QRect(128, 40, 70, 22));
  detail::makeControl<QLabel>(this, 346, QRect(204, 40, 25, 22))->setText(chartText(lang, ids::kTo));
  to_ = detail::makeControl<CRangeEdit>(this, 348, QRect(232, 40, 70, 22));
  detail::makeControl<QLabel>(this, 349, QRect(305, 40, 25, 22))->setText(chartText(lang, ids::kHz));
  for (CRangeEdit* f : {from_, to_}) {
    f->SetLimits(0, 1e12);
    f->SetNotifyWindow(this);
  }
  double lo = copy_.low, hi = copy_.high;
  from_->SetValue(lo);
  to_->SetValue(hi);
  from_->SetMaxField(to_);
  to_->SetMinField(from_);
  from_->Validate();
  to_->Validate();
  detail::addOkCancel(this, 140, 100, lang);
  connect(name_, &QLineEdit::textChanged, this, [this] { onNameUpdate(); });
  connect(from_, &QLineEdit::textChanged, this, [this] { onBandUpdate(from_, copy_.low); });
  connect(to_, &QLineEdit::textChanged, this, [this] { onBandUpdate(to_, copy_.high); });
  ready_ = true;
}

void CFilterPropDlg::onNameUpdate() {
  const std::string text = name_->text().toStdString();
  if (text == copy_.name) return;
  copy_.name = text;
  modified_ = true;
}

void CFilterPropDlg::onBandUpdate(CRangeEdit* field, double& edge) {
  double v = 0;
  if (!field->IsInRange(&v) || std::fabs(v - edge) <= 1e-6) return;
  edge = v;
  copy_.changed = true;
  modified_ = true;
}

void CFilterPropDlg::OnEditKillFocus(CRangeEdit* field) {
  if (field == from_) to_->Validate();
  else if (field == to_) from_->Validate();
}

int CFilterPropDlg::DoModal(QWidget* parent) {
  if (parent) setParent(parent, windowFlags());
  return RunModal(*this);
}

void CFilterPropDlg::accept() {
  if (!modified_ || !record_) {
    reject();
    return;
  }
  *record_ = copy_;
  QDialog::accept();
}

bool runFilterDialog(ItemDef& filter, LANGID language, QWidget* owner) {
  CFilterPropDlg dlg(&filter, language, owner);
  return dlg.DoModal() == IDOK;
}

bool runFourierDialog(FourierParams& params, LANGID language, QWidget* owner) {
  CFourierTransPropDlg dlg(&params, language, owner);
  return dlg.DoModal() == IDOK;
}

// --- Fourier transform -----------------------------------------------------------------------

int FourierAverages(int samples, int lines, int overlap) {
  const int b = static_cast<int>(lines * 2.56);
  if (b <= 0 || overlap >= 100) return 0;
  return static_cast<int>((static_cast<int64_t>(samples - b) * 100) / (static_cast<int64_t>(b) * (100 - overlap))) + 1;
}

CFourierTransPropDlg::CFourierTransPropDlg(FourierParams* params, LANGID lang, QWidget* parent)
    : QDialog(parent), record_(params) {
  setObjectName(QStringLiteral("236"));
  resize(360, 250);
  if (record_) copy_ = *record_;
  setWindowTitle(chartText(lang, ids::kFourierTitle));
  detail::makeControl<QFrame>(this, 411, QRect(10, 100, 340, 20));
  MakeDlgSeparator(this, 411);
  detail::makeControl<QLabel>(this, 328, QRect(10, 10, 230, 22))->setText(chartText(lang, ids::kFourierSamples));
  samples_ = detail::makeControl<QComboBox>(this, kIdFourierSamples, QRect(250, 10, 100, 22));
  detail::makeControl<QLabel>(this, 330, QRect(10, 40, 230, 22))->setText(chartText(lang, ids::kFourierLines));
  lines_ = detail::makeControl<QComboBox>(this, kIdFourierLines, QRect(250, 40, 100, 22));
  detail::makeControl<QLabel>(this, 334, QRect(10, 70, 230, 22))->setText(chartText(lang, ids::kFourierOverlap));
  overlap_ = detail::makeControl<QComboBox>(this, kIdFourierOverlap, QRect(250, 70, 100, 22));
  detail::makeControl<QLabel>(this, 332, QRect(10, 110, 230, 22))->setText(chartText(lang, ids::kFourierAverages));
  averages_ = detail::makeControl<QLineEdit>(this, kIdFourierAverages, QRect(250, 110, 100, 22));
  averages_->setReadOnly(true);
  detail::makeControl<QLabel>(this, 350, QRect(10, 140, 230, 22))->setText(chartText(lang, ids::kFourierWindow));
  window_ = detail::makeControl<QComboBox>(this, kIdFourierWindow, QRect(250, 140, 100, 22));
  auto* def = detail::makeControl<QPushButton>(this, kIdFourierDefault, QRect(10, 210, 110, 26));
  def->setText(chartText(lang, ids::kDefault));
  connect(def, &QPushButton::clicked, this, [this] { OnDefault(); });
  detail::addOkCancel(this, 170, 210, lang);

  window_->addItem(chartText(lang, ids::kWindowRectangle));
  window_->addItem(chartText(lang, ids::kWindowCos2));
  window_->setCurrentIndex(std::clamp(copy_.window, 0, 1));
  for (int n : kFourierSamples) samples_->addItem(QString::number(n));
  samples_->setMaxVisibleItems(5);
  overlap_->setMaxVisibleItems(5);
  window_->setMaxVisibleItems(3);
  lines_->setMaxVisibleItems(10);
  const auto it = std::find(kFourierSamples.begin(), kFourierSamples.end(), copy_.samples);
  int row = 0;
  if (it == kFourierSamples.end()) {
    copy_.samples = kFourierSamples[0];
    copy_.modified = 1;
  } else {
    row = static_cast<int>(it - kFourierSamples.begin());
  }
  samples_->setCurrentIndex(row);
  selectSamplesRow(row);
  for (QComboBox* list : {samples_, lines_, overlap_, window_}) {
    const int id = list->objectName().toInt();
    connect(list, &QComboBox::activated, this, [this, id](int index) { onSelChange(id, index); });
  }
}

QComboBox* CFourierTransPropDlg::List(int id) const {
  return DlgItem<QComboBox>(const_cast<CFourierTransPropDlg*>(this), id);
}

void CFourierTransPropDlg::selectSamplesRow(int row) {
  const int n = kFourierSamples[static_cast<size_t>(row)];
  lastLine_ = static_cast<int>(kFourierLines.size()) - 1;
  for (size_t i = 0; i < kFourierLines.size(); ++i)
    if (kFourierLines[i] > n * 0.390625) {
      lastLine_ = static_cast<int>(i) - 1;
      break;
    }
  lines_->clear();
  for (int i = 0; i <= lastLine_; ++i) lines_->addItem(QString::number(kFourierLines[static_cast<size_t>(i)]));
  const auto it = std::find(kFourierLines.begin(), kFourierLines.begin() + lastLine_ + 1, copy_.lines);
  if (lastLine_ < 0) return;
  if (it == kFourierLines.begin() + lastLine_ + 1) {
    copy_.lines = kFourierLines[static_cast<size_t>(lastLine_)];
    copy_.modified = 1;
  }
  lines_->setCurrentIndex(static_cast<int>(std::find(kFourierLines.begin(), kFourierLines.end(), copy_.lines) -
                                           kFourierLines.begin()));
  selectLines();
}

void CFourierTransPropDlg::selectLines() {
  firstOverlap_ = static_cast<int>(kFourierOverlaps.size());
  for (size_t o = 0; o < kFourierOverlaps.size(); ++o)
    if (FourierAverages(copy_.samples, copy_.lines, kFourierOverlaps[o]) >= 1) {
      firstOverlap_ = static_cast<int>(o);
      break;
    }
  overlap_->clear();
  for (size_t o = static_cast<size_t>(firstOverlap_); o < kFourierOverlaps.size(); ++o)
    overlap_->addItem(QString::number(kFourierOverlaps[o]));
  if (firstOverlap_ >= static_cast<int>(kFourierOverlaps.size())) return;
  const auto it = std::find(kFourierOverlaps.begin(), kFourierOverlaps.end(), copy_.overlap);
  if (it == kFourierOverlaps.end() || it - kFourierOverlaps.begin() < firstOverlap_) {
    copy_.overlap = kFourierOverlaps[static_cast<size_t>(firstOverlap_)];
    copy_.modified = 1;
  }
  const int at = static_cast<int>(std::find(kFourierOverlaps.begin(), kFourierOverlaps.end(), copy_.overlap) -
                                  kFourierOverlaps.begin());
  overlap_->setCurrentIndex(at - firstOverlap_);
  copy_.averages = FourierAverages(copy_.samples, copy_.lines, copy_.overlap);
  averages_->setText(QString::number(copy_.averages));
}

void CFourierTransPropDlg::SelectItem(int listId, int index) {
  QComboBox* list = List(listId);
  if (!list || index < 0 || index >= list->count()) return;
  list->setCurrentIndex(index);
  onSelChange(listId, index);
}

void CFourierTransPropDlg::onSelChange(int listId, int index) {
  if (index < 0) return;
  switch (listId) {
    case kIdFourierWindow: copy_.window = index; break;
    case kIdFourierLines:
      copy_.lines = kFourierLines[static_cast<size_t>(index)];
      selectLines();
      break;
    case kIdFourierOverlap:
      copy_.overlap = kFourierOverlaps[static_cast<size_t>(index + firstOverlap_)];
      copy_.averages = FourierAverages(copy_.samples, copy_.lines, copy_.overlap);
      averages_->setText(QString::number(copy_.averages));
      break;
    case kIdFourierSamples:
      copy_.samples = kFourierSamples[static_cast<size_t>(index)];
      copy_.lines = kFourierDefaultLines[static_cast<size_t>(index)];
      copy_.overlap = kFourierDefaultOverlaps[static_cast<size_t>(index)];
      selectSamplesRow(index);
      break;
    default: return;
  }
  copy_.modified = 1;
  copy_.isDefault = 0;
}

void CFourierTransPropDlg::OnDefault() {
  copy_.samples = kFourierSamples[0];
  copy_.lines = 3200;
  copy_.overlap = 0;
  samples_->setCurrentIndex(0);
  selectSamplesRow(0);
  copy_.modified = 1;
  copy_.isDefault = 1;
  copy_.window = 0;
  window_->setCurrentIndex(0);
}

void CFourierTransPropDlg::accept() {
  if (!copy_.modified || !record_) {
    reject();
    return;
  }
  *record_ = copy_;
  QDialog::accept();
}

// --- file of the exports ---------------------------------------------------------------------

CAutoWFile::CAutoWFile(const std::string& fileName) {
  size_t b = 0, e = fileName.size();
  while (b < e && std::isspace(static_cast<unsigned char>(fileName[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(fileName[e - 1]))) --e;
  name_ = fileName.substr(b, e - b);
  if (name_.empty()) return;
  // A symbolic link stays: the file it names is the one replaced.
  target_ = qx::followLinks(name_).string();
  std::random_device rd;
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    temp_ = target_ + ".~" + std::to_string(rd() % 1000000) + ".tmp";
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temp_.clear();
    return;
  }
  struct stat st{};
  if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd_, st.st_mode & 07777);
}

CAutoWFile::~CAutoWFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool CAutoWFile::Close() {
  if (fd_ < 0) return !temp_.empty();
  const bool synced = ::fsync(fd_) == 0;
  int e = synced ? 0 : errno;
  if (::close(fd_) != 0 && synced) e = errno;
  fd_ = -1;
  if (e == 0) return true;
  ::unlink(temp_.c_str());
  temp_.clear();
  errno = e;
  return false;
}

bool CAutoWFile::Commit() {
  if (!Close()) return false;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    errno = e;
    return false;
  }
  temp_.clear();
  return true;
}

}  // namespace qx::chart
