// The collector controls' texts and images, the status dialog and the comparison dialog.
#include <QAbstractTableModel>
#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "qx/resource.h"
#include "qx/text.h"
#include "surveygatherx.h"

namespace surveygatherx {

using surveygathertasks::kRowHighFrequency;
using surveygathertasks::kRowProgramOnly;
using surveygathertasks::kRowSamples;
using surveygathertasks::kRowUnits;
using surveygathertasks::TachoRow;
using surveygathertasks::VibrationRow;

// ---- Texts and images ----

HMODULE ResourceModule() {
  // Loaded on first use, once even if two threads ask together, and kept for the life of the
  // process. It is opened as data, so none of its code runs. A failed load is not tried again: the
  // null stays and the texts come back empty.
  static std::once_flag once;
  static HMODULE module = nullptr;
  std::call_once(once, [] { module = LoadLibraryExW(u"SurveyGatherX.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE); });
  return module;
}

// Finds the string table block that holds the id and walks its entries up to the wanted one. A
// missing module, a missing block or a block cut short gives an empty string. Language 0 stands
// for the default from qx::resourceLanguage().
QString LoadText(LANGID language, UINT id) {
  HMODULE module = ResourceModule();
  if (!module) return QString();
  if (language == 0) language = qx::resourceLanguage();
  // Strings are stored in blocks of 16, numbered from 1. Id 146 is in block 146 / 16 + 1 = 10, at
  // entry 146 % 16 = 2.
  HRSRC block = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!block) return QString();
  const auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(module, block)));
  const DWORD size = SizeofResource(module, block);
  if (!p) return QString();
  // 16 entries, each a 16-bit length and that many UTF-16 units.
  size_t at = 0;
  for (UINT e = 0; e < 16; ++e) {
    // Both the length and the text it announces must lie within the block before they are read, so
    // a wrong length ends the search instead of running past the end.
    if (at + 2 > size) return QString();
    uint16_t n;
    // Copied byte by byte because p points to raw bytes, not to 16-bit objects.
    std::memcpy(&n, p + at, 2);
    at += 2;
    if (at + 2u * n > size) return QString();
    if (e == id % 16) {
      std::u16string s(n, u'\0');
      std::memcpy(s.data(), p + at, 2u * n);
      return QString::fromStdU16String(s);
    }
    // Entries have no index, so each one before the wanted one must be stepped over. An unused
    // entry has length 0 and takes just its two length bytes.
    at += 2u * n;
  }
  return QString();
}

namespace {

// Gives a null pixmap when the image is missing or cannot be decoded.
QPixmap loadImage(const std::u16string& name) {
  const std::vector<uint8_t> bytes = qx::loadResourceImage(ResourceModule(), name);
  QPixmap p;
  if (!bytes.empty()) p.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
  return p;
}

QPixmap systemIcon(bool exclamation, int size) {
  return QApplication::style()
      ->standardIcon(exclamation ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation)
      .pixmap(size, size);
}

// Made without a parent: the layout it is added to passes it to the dialog, which then deletes it.
QFrame* etchedLine() {
  auto* f = new QFrame;
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  return f;
}

}  // namespace

// The resource name is the prefix and the decimal id: 237 becomes ICON237.
QPixmap LoadIcon(UINT id) { return loadImage(u"ICON" + qx::toUtf16(std::to_string(id))); }
QPixmap LoadBitmap(UINT id) { return loadImage(u"BITMAP" + qx::toUtf16(std::to_string(id))); }

// ---- The status dialog ----

StatusKind KindOfStatusCode(LONG code) {
  // Codes outside 0 to 3, negative ones included, become kStatusOther, which the dialog shows as
  // finished and with the warning icon.
  switch (code) {
    case 0:
      return kStatusDone;
    case 1:
      return kStatusFatal;
    case 2:
      return kStatusFailed;
    case 3:
      return kStatusRunning;
    default:
      return kStatusOther;
  }
}

namespace {

// Escape and the close box press the button.
class StatusWindow final : public QDialog {
 public:
  StatusWindow(QWidget* parent, std::function<void()> press) : QDialog(parent), press_(std::move(press)) {}
  // QDialog::reject is left out on purpose of the flow: press_ leads to CStatusDialog::press,
  // which ends the dialog itself with done(0).
  void reject() override { press_(); }

 private:
  std::function<void()> press_;
};

}  // namespace

// Deleted in the destructor's body, while the members still exist, because the window's destroyed
// handler writes to them.
CStatusDialog::~CStatusDialog() { delete window_.data(); }

// Works with or without a window: the kind is stored, and Create applies it later. Of the kinds
// named here and in KindOfStatusCode, kStatusRunning alone leaves finished_ false.
void CStatusDialog::SetStatusKind(ULONG kind) {
  kind_ = kind;
  finished_ = kind == kStatusOther || kind == kStatusFatal || kind == kStatusFailed || kind == kStatusDone;
  if (window_) applyKind();
}

// Needs icon_ and button_, so it is called once a window has been built. The button text changes
// in one direction, to OK; a new window starts again from text 146.
void CStatusDialog::applyKind() {
  const bool exclamation = kind_ == kStatusOther || kind_ == kStatusFatal || kind_ == kStatusFailed;
  icon_->setPixmap(systemIcon(exclamation, 32));
  icon_->setProperty("exclamation", exclamation);
  if (finished_) button_->setText(QStringLiteral("OK"));
}

void CStatusDialog::SetMessage(const QString& message) {
  message_ = message;
  if (window_) text_->setText(message);
}

// The value is stored as given. The bar, with its range of 0 to 100, ignores a value outside it.
void CStatusDialog::SetProgressPos(int percent) {
  progress_ = percent;
  if (window_) bar_->setValue(percent);
}

QDialog* CStatusDialog::Create(QWidget* parent) {
  // One window at a time: a second call returns the one that is there, and its parent argument is
  // not used.
  if (window_) return window_;
  auto* w = new StatusWindow(parent, [this] { press(); });
  w->setWindowTitle(title_);
  w->setFixedSize(dluX(245), dluY(90));
  icon_ = new QLabel(w);
  icon_->setObjectName(QString::number(kIconId));
  icon_->setGeometry(dluX(7), dluY(7), dluX(20), dluY(20));
  text_ = new QLabel(message_, w);
  text_->setObjectName(QString::number(kMessageId));
  text_->setTextFormat(Qt::PlainText);  // the device's status text as written, never read as markup
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setGeometry(dluX(33), dluY(13), dluX(205), dluY(30));
  bar_ = new QProgressBar(w);
  bar_->setObjectName(QString::number(kProgressId));
  bar_->setGeometry(dluX(7), dluY(48), dluX(231), dluY(14));
  bar_->setRange(0, 100);
  bar_->setValue(progress_);
  bar_->setVisible(progressShown_);
  button_ = new QPushButton(LoadText(language_, 146), w);
  button_->setObjectName(QString::number(kButtonId));
  button_->setGeometry(dluX(97), dluY(69), dluX(50), dluY(14));
  QObject::connect(button_, &QPushButton::clicked, w, [this] { press(); });
  // Set after all the child controls exist, because the setters take a non-null window_ as the
  // sign that text_, bar_ and icon_ can be used.
  window_ = w;
  applyKind();
  // The window gone: nothing runs and nothing is shown any more.
  QObject::connect(w, &QObject::destroyed, [this] {
    progressShown_ = false;
    kind_ = kStatusOther;
    finished_ = true;
  });
  return w;
}

void CStatusDialog::press() {
  if (!window_) return;
  // Disabled first, so that the button cannot be clicked again while the cancel is under way. A
  // task is cancelled only while the kind is running; otherwise the button simply closes.
  button_->setEnabled(false);
  if (kind_ == kStatusRunning && processor_) processor_->Cancel();
  window_->done(0);
}

void CStatusDialog::EndDialog(int result) {
  // The result given here becomes the return value of DoModal.
  if (window_) window_->done(result);
}

int CStatusDialog::DoModal(QWidget* parent) {
  // With a window already there, nothing is shown and 0 is returned, the same value that a pressed
  // button gives.
  if (window_) return 0;
  QDialog* w = Create(parent);
  // exec runs its own event loop, so queued callbacks are still delivered while the caller waits
  // here, and through the setters they can change the open dialog.
  const int result = w->exec();
  delete w;
  return result;
}

// ---- The comparison dialog ----

namespace {

// Holds a copy of the comparison's rows taken at construction, so a later change of the comparison
// does not reach an open list.
class RowsModel final : public QAbstractTableModel {
 public:
  RowsModel(bool vibration, LANGID language, const CConfigComparison& comparison)
      : vibration_(vibration), language_(language) {
    // The order of the cells is the order of the columns: cell 0 is shown in column 1, because
    // column 0 is the row number. A change here must be matched in headerData and red().
    if (vibration) {
      for (const VibrationRow& r : comparison.VibrationRows())
        rows_.push_back({r.flags,
                         {r.deviceUnit, r.deviceHighFrequency, r.deviceSamples, r.programUnit, r.programHighFrequency,
                          r.programSamples, r.pointCode, r.pointName}});
    } else {
      for (const TachoRow& r : comparison.TachoRows())
        rows_.push_back({r.flags, {r.deviceUnit, r.programUnit, r.pointCode, r.pointName}});
    }
  }
  // The row count is fixed, whatever the comparison holds. With 5 vibration rows, the other 11 are
  // shown blank.
  int rowCount(const QModelIndex& = {}) const override { return vibration_ ? 16 : 3; }
  int columnCount(const QModelIndex& = {}) const override { return vibration_ ? 9 : 5; }

  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The ids 132, 136 and 135 occur twice: columns 1 to 3 describe the device and columns 4 to 6
    // the program, under the same headings.
    static constexpr UINT kVibration[9] = {137, 132, 136, 135, 132, 136, 135, 133, 134};
    static constexpr UINT kTacho[5] = {137, 132, 132, 133, 134};
    return LoadText(language_, vibration_ ? kVibration[section] : kTacho[section]);
  }

  QVariant data(const QModelIndex& index, int role) const override {
    const size_t row = static_cast<size_t>(index.row());
    const int col = index.column();
    // Blank filler rows have a background and nothing else; without this test r would refer past
    // the end of rows_.
    if (row >= rows_.size()) {
      if (role == Qt::BackgroundRole) return QApplication::palette().color(QPalette::Base);
      return {};
    }
    const Row& r = rows_[row];
    switch (role) {
      case Qt::DisplayRole:
        // Column 7 of the vibration list reads cells[6], the point code.
        return col == 0 ? QString::number(row + 1) : QString::fromStdU16String(r.cells[static_cast<size_t>(col - 1)]);
      case Qt::DecorationRole:
        // One warning icon stands for any flag, so a row that exists only in the program is marked
        // too.
        if (col == 0 && r.flags != 0) return systemIcon(true, 16);
        return {};
      case Qt::BackgroundRole:
        // Tested before the single cells, so the whole row takes this colour even when other flags
        // are set as well.
        if (r.flags & kRowProgramOnly) return kProgramOnlyColour;
        if (red(r.flags, col)) return kMismatchColour;
        return QApplication::palette().color(QPalette::Base);
      default:
        return {};
    }
  }

 private:
  struct Row {
    ULONG flags;
    std::vector<std::u16string> cells;  // columns 1..
  };
  // A mismatch marks both sides of the pair: units in columns 1 and 4, high frequency in 2 and 5,
  // samples in 3 and 6. The tacho list compares units alone, in columns 1 and 2.
  bool red(ULONG flags, int col) const {
    if (!vibration_) return (flags & kRowUnits) && (col == 1 || col == 2);
    switch (col) {
      case 1:
      case 4:
        return flags & kRowUnits;
      case 2:
      case 5:
        return flags & kRowHighFrequency;
      case 3:
      case 6:
        return flags & kRowSamples;
      default:
        return false;
    }
  }

  const bool vibration_;
  const LANGID language_;
  std::vector<Row> rows_;
};

QTableView* comparisonList(QWidget* parent, int id, RowsModel* model, const int* widths, int columns) {
  auto* list = new QTableView(parent);
  list->setObjectName(QString::number(id));
  // setModel does not take ownership, so the model is made a child of the list and deleted with
  // it.
  model->setParent(list);
  list->setModel(model);
  list->setShowGrid(true);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  list->verticalHeader()->hide();
  list->setIconSize(QSize(16, 16));
  QHeaderView* header = list->horizontalHeader();
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  for (int c = 0; c < columns; ++c) {
    header->setSectionResizeMode(c, QHeaderView::Fixed);
    header->resizeSection(c, widths[c]);
  }
  // A width that changes anyway is put back.
  QObject::connect(header, &QHeaderView::sectionResized, header, [header, widths, columns](int c, int, int now) {
    // Resizing raises the signal again, this time with the wanted width, and the comparison ends
    // the recursion.
    if (c < columns && now != widths[c]) header->resizeSection(c, widths[c]);
  });
  return list;
}

// The "Channel", "Device" and "Program" headers over the columns.
QHBoxLayout* groupHeaders(QWidget* parent, LANGID language, int ids[3], int deviceWidth) {
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  const UINT texts[3] = {147, 142, 143};
  // A width of 0 means none is fixed: that label gets stretch 1 and fills what the other two
  // leave.
  const int widths[3] = {65, deviceWidth, 0};
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel(LoadText(language, texts[i]), parent);
    l->setObjectName(QString::number(ids[i]));
    l->setAlignment(Qt::AlignCenter);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    if (widths[i]) l->setFixedWidth(widths[i]);
    row->addWidget(l, widths[i] ? 0 : 1);
  }
  return row;
}

}  // namespace

CConfigComparisonDialog::~CConfigComparisonDialog() { delete window_.data(); }

QDialog* CConfigComparisonDialog::Create(QWidget* parent) {
  if (window_) return window_;
  auto* w = new QDialog(parent);
  w->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                    Qt::WindowCloseButtonHint);
  w->setSizeGripEnabled(false);
  w->setWindowTitle(LoadText(language_, 131));
  w->setWindowIcon(QIcon(LoadIcon(237)));
  auto* v = new QVBoxLayout(w);

  auto section = [&](UINT text) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(LoadText(language_, text), w));
    row->addWidget(etchedLine(), 1);
    v->addLayout(row);
  };
  auto listRow = [&](QLayout* headers, QTableView* list, int stretch) {
    auto* box = new QVBoxLayout;
    box->setSpacing(0);
    box->addLayout(headers);
    box->addWidget(list, stretch);
    auto* indent = new QHBoxLayout;
    indent->addSpacing(dluX(23));
    indent->addLayout(box, 1);
    v->addLayout(indent, stretch);
  };

  section(129);
  int vibrationHeaders[3] = {246, 247, 248};
  auto* vibration =
      comparisonList(w, kVibrationListId, new RowsModel(true, language_, comparison_), kVibrationWidths, 9);
  // The device heading spans three columns here, 50 + 70 + 65 = 185, and a single one of 50 in the
  // tacho list. These numbers have to follow the column widths if those change.
  listRow(groupHeaders(w, language_, vibrationHeaders, 50 + 70 + 65), vibration, 1);
  section(130);
  int tachoHeaders[3] = {251, 250, 249};
  auto* tacho = comparisonList(w, kTachoListId, new RowsModel(false, language_, comparison_), kTachoWidths, 5);
  // Fixed in height and added with stretch 0, so extra height from resizing the dialog goes to the
  // vibration list.
  tacho->setFixedHeight(dluY(47));
  listRow(groupHeaders(w, language_, tachoHeaders, 50), tacho, 0);
  v->addWidget(etchedLine());

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* saveAs = new QPushButton(LoadText(language_, 138), w);
  saveAs->setObjectName(QStringLiteral("233"));
  saveAs->setEnabled(false);
  QObject::connect(saveAs, &QPushButton::clicked, w, [w] { QFileDialog::getSaveFileName(w); });
  auto* print = new QPushButton(LoadText(language_, 139), w);
  print->setObjectName(QStringLiteral("234"));
  print->setEnabled(false);
  auto* ok = new QPushButton(QStringLiteral("OK"), w);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, w, &QDialog::accept);
  for (QPushButton* b : {saveAs, print, ok}) {
    b->setFixedWidth(dluX(69));
    buttons->addWidget(b);
  }
  v->addLayout(buttons);

  w->resize(dluX(474), dluY(332));
  // The starting size is also the smallest, so the user can enlarge the dialog but not shrink it
  // below its layout.
  w->setMinimumSize(w->size());
  window_ = w;
  return w;
}

int CConfigComparisonDialog::DoModal(QWidget* parent) {
  if (window_) return 0;
  // The window is built anew for each showing, which is when the rows are copied from the
  // comparison and the texts are loaded in the current language.
  QDialog* w = Create(parent);
  const int result = w->exec();
  delete w;
  return result;
}

}  // namespace surveygatherx
