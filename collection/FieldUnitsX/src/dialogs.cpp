// The collector control's texts and its four modal dialogs.
#include "dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTreeWidget>
#include <cstring>
#include <map>
#include <mutex>

#include "FieldUnits/dataobjects.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/marshal.h"
#include "qx/oleauto.h"
#include "qx/resource.h"
#include "qx/storage.h"

namespace fieldunitsx {

// ---- Texts and images ----

namespace {

HMODULE resourceModule() {
  static std::once_flag once;
  static HMODULE module = nullptr;
  // Loaded as data, for its resources and without running its code. This is tried once: if it
  // fails, the module stays null for the life of the process and LoadText gives empty strings.
  std::call_once(once, [] { module = LoadLibraryExW(u"FieldUnitsX.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE); });
  return module;
}

ModalHook& modalHook() {
  static ModalHook hook;
  return hook;
}

qx::Bstr toBstr(const QString& s) {
  return qx::Bstr(reinterpret_cast<const OLECHAR*>(s.utf16()), static_cast<UINT>(s.size()));
}

COLORREF faceColour() {
  const QColor c = QApplication::palette().color(QPalette::Button);
  // Packs the colour as a COLORREF with red lowest: red 240, green 238, blue 236 become 0xECEEF0.
  return COLORREF(c.red()) | (COLORREF(c.green()) << 8) | (COLORREF(c.blue()) << 16);
}

// A dialog whose close box and Escape end it with its close code.
class CModalDialog final : public QDialog {
 public:
  CModalDialog(QWidget* parent, int closeCode) : QDialog(parent), closeCode_(closeCode) {}
  // QDialog's own reject ends with 0, which three of the four dialogs read as "save" or "OK". They
  // pass 1 as close code, so Escape cannot be taken for a confirmation; the read mode dialog
  // passes 0, its code for cancel.
  void reject() override { done(closeCode_); }

 private:
  int closeCode_;
};

QPushButton* button(QWidget* parent, int id, const QString& text, const QRect& dlu) {
  auto* b = new QPushButton(text, parent);
  // The control id serves as the object name, by which a widget can be found in the dialog.
  b->setObjectName(QString::number(id));
  // Qt makes push buttons in a dialog auto-default, so Enter would press whichever has the focus.
  // Here Enter presses a button only if it was made the default explicitly.
  b->setAutoDefault(false);
  b->setGeometry(dluX(dlu.x()), dluY(dlu.y()), dluX(dlu.width()), dluY(dlu.height()));
  return b;
}

QLabel* label(QWidget* parent, int id, const QString& text, const QRect& dlu) {
  auto* l = new QLabel(text, parent);
  // An id of 0 leaves the label without a name.
  if (id) l->setObjectName(QString::number(id));
  l->setWordWrap(true);
  l->setGeometry(dluX(dlu.x()), dluY(dlu.y()), dluX(dlu.width()), dluY(dlu.height()));
  return l;
}

QLabel* infoIcon(QWidget* parent, bool warning, const QRect& dlu) {
  QLabel* l = label(parent, 245, QString(), dlu);
  l->setPixmap(QApplication::style()
                   ->standardIcon(warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation)
                   .pixmap(32, 32));
  return l;
}

// The route name in a bold copy of the dialog font.
void routeLine(QDialog* d, const QString& name, const QRect& dlu) {
  QLabel* l = label(d, 249, name, dlu);
  QFont f = d->font();
  f.setWeight(QFont::Bold);
  l->setFont(f);
}

}  // namespace

QString FromBstr(BSTR b) {
  // A null BSTR is a valid empty string. The length comes from the BSTR itself, not from a search
  // for a terminator.
  return b ? QString::fromUtf16(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : QString();
}

QString LoadText(LANGID language, UINT id) {
  HMODULE module = resourceModule();
  if (!module) return QString();
  if (language == 0) language = qx::resourceLanguage();
  // String resources are stored in blocks of 16, numbered from 1. Text 162 is in block 162 / 16 +
  // 1 = 11, at entry 162 % 16 = 2.
  HRSRC block = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!block) return QString();
  const auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(module, block)));
  const DWORD size = SizeofResource(module, block);
  if (!p) return QString();
  size_t at = 0;  // 16 entries, each a 16-bit length and that many UTF-16 units
  for (UINT e = 0; e < 16; ++e) {
    // Both size checks keep the walk inside the block: first for the length field, then for the
    // text it announces. A block that ends too early gives an empty string.
    if (at + 2 > size) return QString();
    uint16_t n;
    std::memcpy(&n, p + at, 2);
    at += 2;
    if (at + 2u * n > size) return QString();
    if (e == id % 16) {
      std::u16string s(n, u'\0');
      std::memcpy(s.data(), p + at, 2u * n);
      return QString::fromStdU16String(s);
    }
    // Entries have no index, so each earlier one must be stepped over by its length. An unused id
    // has length 0 and moves on by its length field alone.
    at += 2u * n;
  }
  return QString();
}

QPixmap LoadIcon(UINT id) {
  // Image 102 is stored under a bitmap name, the others under icon names, so 204 is looked up as
  // "ICON204". An image that is not found gives a null pixmap.
  const std::u16string name = (id == 102 ? u"BITMAP" : u"ICON") + QString::number(id).toStdU16String();
  const std::vector<uint8_t> bytes = qx::loadResourceImage(resourceModule(), name);
  QPixmap p;
  if (!bytes.empty()) p.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
  return p;
}

QString FormatText(const QString& format, const QString& s, ULONG n) {
  // The format must take the string first and the number second; asprintf reads %s as UTF-8, hence
  // the conversion. A format with just %s is fine, as the surplus number is ignored.
  return QString::asprintf(format.toUtf8().constData(), s.toUtf8().constData(), n);
}
QString FormatText(const QString& format, ULONG n) { return QString::asprintf(format.toUtf8().constData(), n); }

void SetModalHook(ModalHook hook) { modalHook() = std::move(hook); }

int RunModal(QDialog* dialog) {
  // The hook runs when the dialog is completely built but not yet shown, so it can find widgets by
  // object name and arrange presses that take effect once exec runs.
  if (modalHook()) modalHook()(dialog);
  return dialog->exec();
}

// ---- Read mode ----

int CReadModeDlg::DoModal(QWidget* parent) {
  // Ends with 0 for cancel, Escape or the close box, 1 for all points and 2 for points with
  // non-overloaded channels.
  CModalDialog d(parent, 0);
  d.setWindowTitle(LoadText(language_, 134));
  d.setFixedSize(dluX(276), dluY(114));
  auto* group = new QGroupBox(&d);
  group->setGeometry(dluX(19), dluY(16), dluX(237), dluY(54));
  // Both radio buttons are children of the dialog, not of the group box, which is just a frame.
  // Their shared parent makes them exclude each other, and their positions are dialog coordinates.
  auto* all = new QRadioButton(LoadText(language_, 128), &d);
  all->setObjectName(QString::number(kAllId));
  all->setGeometry(dluX(31), dluY(31), dluX(210), dluY(10));
  auto* some = new QRadioButton(LoadText(language_, 129), &d);
  some->setObjectName(QString::number(kNotOverloadedId));
  some->setGeometry(dluX(31), dluY(49), dluX(210), dluY(10));
  all->setChecked(true);
  QPushButton* read = button(&d, kReadId, LoadText(language_, 131), QRect(52, 86, 74, 14));
  QPushButton* cancel = button(&d, kCancelId, LoadText(language_, 130), QRect(146, 86, 82, 14));
  // Enter cancels by default, so a read has to be asked for deliberately.
  cancel->setDefault(true);
  QObject::connect(read, &QPushButton::clicked, &d, [&] {
    if (all->isChecked())
      d.done(1);
    else if (some->isChecked())
      d.done(2);
  });
  QObject::connect(cancel, &QPushButton::clicked, &d, [&] { d.done(0); });
  return RunModal(&d);
}

// ---- Write confirmation ----

namespace {

struct CheckRecord {
  QXPL_PORTABLE_CHECK_RECORD r{};
  // GetRecord fills in strings that the receiver must free. The destructor does it on every way
  // out, including early returns; strings not filled in are null from the initialiser, which
  // SysFreeString accepts.
  ~CheckRecord() {
    SysFreeString(r.bstrPointName);
    SysFreeString(r.bstrMachineName);
    SysFreeString(r.bstrMessage);
  }
};

// Text ids indexed by a record's nCode2, from 0 to 4: code 0 shows text 140 and code 4 text 255.
// The range check in Run depends on this length.
constexpr UINT kReasonTexts[5] = {140, 137, 138, 139, 255};

}  // namespace

HRESULT CWriteConfirmDlg::Run(QWidget* parent, IUnknown* results) {
  if (!results) return E_INVALIDARG;
  qx::ComPtr<IQXPLPortableCheckResults> all;
  HRESULT hr = results->QueryInterface(IID_IQXPLPortableCheckResults, all.put_void());
  if (FAILED(hr)) return hr;
  // filtered_ holds the records the list shows. Row i of the list is record i of filtered_, which
  // the selection handler relies on, so the list must not be sorted.
  filtered_.reset();
  hr = CoCreateInstance(CLSID_QXPLPortableCheckResults, nullptr, CLSCTX_ALL, IID_IQXPLPortableCheckResults,
                        filtered_.put_void());
  if (FAILED(hr)) return hr;
  ULONG count = 0;
  if (FAILED(hr = all->GetCount(&count))) return hr;
  for (ULONG i = 0; i < count; ++i) {
    // Declared inside the loop so that each record's strings are freed before the next one is
    // read.
    CheckRecord rec;
    if (FAILED(hr = all->GetRecord(i, &rec.r))) return hr;
    // Records with status 1 or 2 need the user's attention; the rest are left out of the list.
    if (rec.r.nCode1 == 1 || rec.r.nCode1 == 2)
      if (FAILED(hr = filtered_->AddRecord(&rec.r))) return hr;
  }
  ULONG shown = 0;
  if (FAILED(hr = filtered_->GetCount(&shown))) return hr;
  // With nothing to confirm no dialog appears, and the result equals that of the save button (0).
  if (shown == 0) return S_OK;

  CModalDialog d(parent, 1);
  d.setWindowTitle(LoadText(language_, 136));
  d.setFixedSize(dluX(376), dluY(237));
  infoIcon(&d, true, QRect(15, 10, 21, 20));
  label(&d, kTextId, LoadText(language_, 143), QRect(51, 13, 307, 25));
  auto* group = new QGroupBox(&d);
  group->setGeometry(dluX(16), dluY(42), dluX(343), dluY(167));
  auto* list = new QTreeWidget(&d);
  list->setObjectName(QString::number(kListId));
  list->setGeometry(dluX(23), dluY(54), dluX(328), dluY(101));
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setIconSize(QSize(16, 16));
  const QStringList titles = {LoadText(language_, 148), LoadText(language_, 145), LoadText(language_, 146),
                              LoadText(language_, 147)};
  list->setHeaderLabels(titles);
  const QFontMetrics fm(list->font());
  int used = 0;
  for (int c = 0; c < 3; ++c) {
    // Title width plus 15 pixels, enlarged by 40 percent in whole numbers: a title of 60 pixels
    // gives 75 * 140 / 100 = 105.
    const int w = (fm.horizontalAdvance(titles[c]) + 15) * 140 / 100;
    list->setColumnWidth(c, w);
    used += w;
  }
  const int last = (fm.horizontalAdvance(titles[3]) + 15) * 140 / 100;
  // The last column takes what the first three leave, but at least its own title width. With a
  // viewport of 500 and 300 used it gets 200; with 450 used it gets its title's 105, and the list
  // scrolls sideways.
  list->setColumnWidth(3, std::max(last, list->viewport()->width() - used));
  label(&d, 243, LoadText(language_, 141), QRect(24, 162, 48, 9));
  QLabel* comment = label(&d, kCommentId, QString(), QRect(24, 172, 327, 27));
  comment->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  comment->setTextFormat(Qt::PlainText);  // the adapter's message as written, never read as markup
  QPushButton* save = button(&d, kSaveId, LoadText(language_, 135), QRect(220, 214, 63, 14));
  QPushButton* cancel = button(&d, kCancelId, LoadText(language_, 130), QRect(294, 214, 64, 14));
  const QPixmap icons[3] = {LoadIcon(204), LoadIcon(203), LoadIcon(202)};  // image index = status
  for (ULONG i = 0; i < shown; ++i) {
    CheckRecord rec;
    if (FAILED(hr = filtered_->GetRecord(i, &rec.r))) return hr;
    // Both codes index arrays below, three icons and five reason texts. A record beyond them ends
    // the run with an error before the dialog is shown.
    if (rec.r.nCode1 > 2 || rec.r.nCode2 > 4) return E_INVALIDARG;
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, QString::number(rec.r.nNumberInRoute));
    item->setIcon(0, QIcon(icons[rec.r.nCode1].scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    item->setData(0, Qt::UserRole, int(rec.r.nCode1));
    item->setText(1, FromBstr(rec.r.bstrPointName));
    item->setText(2, FromBstr(rec.r.bstrMachineName));
    item->setText(3, LoadText(language_, kReasonTexts[rec.r.nCode2]));
  }
  // Connected before the first row is made current, so that selecting it fills in the comment at
  // once. The handler reads the message from filtered_ again; it is not kept in the item.
  QObject::connect(list, &QTreeWidget::currentItemChanged, &d, [&](QTreeWidgetItem* item) {
    if (!item) return;
    CheckRecord rec;
    if (SUCCEEDED(filtered_->GetRecord(ULONG(list->indexOfTopLevelItem(item)), &rec.r)))
      comment->setText(FromBstr(rec.r.bstrMessage));
  });
  list->setCurrentItem(list->topLevelItem(0));
  list->scrollToItem(list->topLevelItem(0));
  QObject::connect(save, &QPushButton::clicked, &d, [&] { d.done(0); });
  QObject::connect(cancel, &QPushButton::clicked, &d, [&] { d.done(1); });
  // The handlers capture locals by reference. That holds because RunModal returns before any of
  // them goes out of scope.
  return RunModal(&d);
}

// ---- Manual parameter input ----

namespace {

template <class I>
HRESULT queryDisp(IDispatch* from, const IID& iid, qx::ComPtr<I>& out) {
  // Getters may succeed and still deliver null; this turns such a null into E_POINTER so that
  // callers need just one check.
  if (!from) return E_POINTER;
  return from->QueryInterface(iid, out.put_void());
}

// The point's user-data enumeration (its value groups the rows, its description names the machine).
HRESULT machineEnum(IZeltDict_Parameter* p, qx::ComPtr<IIntEnum>& out) {
  qx::ComPtr<IDispatch> point, user;
  HRESULT hr = p->get_Point(point.put());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IZeltDict_PointProp> props;
  if (FAILED(hr = queryDisp(point.get(), IID_IZeltDict_PointProp, props))) return hr;
  if (FAILED(hr = props->get_UserData(user.put()))) return hr;
  return queryDisp(user.get(), IID_IIntEnum, out);
}

QString valueText(IZeltDict_Parameter* p) {
  FLOAT v = 0;
  // Needs exactly S_OK: any other answer, a success code such as S_FALSE included, shows a blank
  // cell instead of 0.00.
  return p->get_ParamData(&v) == S_OK ? QString::asprintf("%.2f", double(v)) : QString();
}

}  // namespace

HRESULT CManualInputDlg::Run(QWidget* parent, BSTR route, IUnknown* rotations, IUnknown* params) {
  // S_FALSE is 1, the same result as the skip button, so callers need not tell "nothing to enter"
  // from "skipped".
  if (!rotations && !params) return S_FALSE;
  const QString routeName = FromBstr(route);
  qx::ComPtr<IZeltCommon_ObjectRefArray> lists[2];
  IUnknown* given[2] = {rotations, params};
  ULONG total = 0;
  for (int k = 0; k < 2; ++k) {
    // A list that was not given stays null in lists and is passed over again when the groups are
    // built.
    if (!given[k]) continue;
    const HRESULT hr = given[k]->QueryInterface(IID_IZeltCommon_ObjectRefArray, lists[k].put_void());
    if (FAILED(hr)) return hr;
    total += lists[k]->GetCount();
  }
  if (total == 0) return S_FALSE;
  params_.clear();
  // Groups the parameters by machine. The map sorts by key, and within a key the order of arrival
  // stays, rotations before the others: keys 5, 3, 5 come out as 3, 5, 5.
  std::map<ULONG, std::vector<qx::ComPtr<IZeltDict_Parameter>>> groups;
  for (auto& list : lists) {
    if (!list) continue;
    for (ULONG i = 0, n = list->GetCount(); i < n; ++i) {
      qx::ComPtr<IZeltDict_Parameter> p;
      HRESULT hr = list->getAt(i, IID_IZeltDict_Parameter, p.put_void());
      if (FAILED(hr)) return hr;
      if (!p) return E_POINTER;
      qx::ComPtr<IIntEnum> key;
      if (FAILED(hr = machineEnum(p.get(), key))) return hr;
      groups[key->GetValue()].push_back(std::move(p));
    }
  }
  // Flattens the groups into params_. From here on grid row i belongs to params_[i]; fill,
  // OnCellChanged and the write loop all index by that.
  for (auto& [key, ps] : groups)
    for (auto& p : ps) params_.push_back(std::move(p));

  CModalDialog d(parent, 1);
  // Lets fail() close the dialog from inside a grid callback, which has no return value to report
  // an error with.
  window_ = &d;
  d.setWindowTitle(LoadText(language_, 167));
  d.setFixedSize(dluX(344), dluY(185));
  infoIcon(&d, false, QRect(15, 6, 20, 20));
  label(&d, kTextId, LoadText(language_, 168), QRect(48, 4, 284, 30));
  label(&d, 250, LoadText(language_, 155), QRect(16, 35, 69, 8));
  routeLine(&d, routeName, QRect(90, 34, 101, 12));
  QPushButton* discard = button(&d, kDiscardId, LoadText(language_, 173), QRect(6, 163, 126, 14));
  QPushButton* ok = button(&d, kOkId, LoadText(language_, 172), QRect(179, 163, 54, 14));
  QPushButton* skip = button(&d, kSkipId, LoadText(language_, 174), QRect(237, 163, 98, 14));
  auto* grid = new CCellGrid(&d);
  grid_ = grid;
  grid->Create(&d, QRect(12, 80, d.width() - 24, d.height() - 130));
  // Painting and scroll updates stay off while columns and rows are added.
  grid->SetRedraw(false);
  grid->SetListener(this);
  grid->SetStyle(kGridVLines | kGridHLines | kGridEditOnSelect);
  grid->AddColumn(LoadText(language_, 146), 120, kEditNone, kAlignCenter, VT_BSTR);
  grid->AddColumn(LoadText(language_, 169), 170, kEditNone, kAlignCenter, VT_BSTR);
  grid->AddColumn(LoadText(language_, 170), 80, kEditText, kAlignCenter, VT_BSTR);
  grid->AddColumn(LoadText(language_, 171), 90, kEditNone, kAlignCenter, VT_BSTR);
  HRESULT hr = fill();
  grid->SetRedraw(true);
  if (FAILED(hr)) return hr;
  QObject::connect(ok, &QPushButton::clicked, &d, [&] {
    // Closes the open row and keeps what was typed there; without it the last entry could miss the
    // write loop below.
    grid->EndEdit(false);
    d.done(0);
  });
  QObject::connect(skip, &QPushButton::clicked, &d, [&] { d.done(1); });
  QObject::connect(discard, &QPushButton::clicked, &d, [&] {
    grid->SetRedraw(false);
    // Nothing reaches the parameters until OK, so filling the grid from them again drops
    // everything typed. The dialog stays open.
    const HRESULT f = fill();
    grid->SetRedraw(true);
    if (FAILED(f)) fail(f);
  });
  const int code = RunModal(&d);
  // 1 is skip; a negative code is an HRESULT that fail() passed to the dialog. Neither writes a
  // parameter.
  if (code != 0) return code;
  for (size_t i = 0; i < params_.size(); ++i) {
    // Only a row the user changed: an untouched one shows its value rounded to two decimals.
    if (!grid->Row(int(i)).modified) continue;
    CVariant cell;
    grid->GetCell(int(i), kValueColumn, cell.ptr());
    double number = 0;
    // Blank text (S_FALSE) and text that is not a number leave the parameter as it was. Accepted
    // numbers arrive already clamped to the range of TextToNumber.
    if (CCellGrid::TextToNumber(cell.get(), &number) != S_OK) continue;
    hr = params_[i]->put_ParamData(static_cast<FLOAT>(number));
    // Stops at the first refusal; parameters written before it keep their new values.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CManualInputDlg::fill() {
  CCellGrid* grid = grid_.data();
  // Adds one row per parameter in the order of params_. An error part way leaves the grid partly
  // filled, and both callers then give the dialog up.
  grid->DeleteAllRows();
  for (const auto& p : params_) {
    const int row = grid->AddRow();
    qx::ComPtr<IIntEnum> machine;
    HRESULT hr = machineEnum(p.get(), machine);
    if (FAILED(hr)) return hr;
    const char16_t* m = machine->GetDescription();
    // A machine without a description gets an empty cell and is not an error.
    grid->SetCell(row, 0, CVariant::String(m ? QString::fromUtf16(m) : QString()).get());
    qx::ComPtr<IDispatch> point;
    if (FAILED(hr = p->get_Point(point.put()))) return hr;
    qx::ComPtr<IZeltDict_PointProp> props;
    if (FAILED(hr = queryDisp(point.get(), IID_IZeltDict_PointProp, props))) return hr;
    qx::ComPtr<IZeltDict_Description> desc;
    if (FAILED(hr = props->get_Description(desc.put()))) return hr;
    if (!desc) return E_POINTER;
    qx::Bstr name;
    if (FAILED(hr = desc->get_Name(name.put()))) return hr;
    grid->SetCell(row, 1, CVariant::String(FromBstr(name.get())).get());
    grid->SetCell(row, 2, CVariant::String(valueText(p.get())).get());
    qx::ComPtr<IDispatch> propsDisp;
    if (FAILED(hr = p->get_ParamProperties(propsDisp.put()))) return hr;
    qx::ComPtr<IZeltDict_ParamProp> paramProps;
    if (FAILED(hr = queryDisp(propsDisp.get(), IID_IZeltDict_ParamProp, paramProps))) return hr;
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    if (FAILED(hr = paramProps->get_UnitType(unit.put()))) return hr;
    if (!unit) return E_POINTER;
    qx::Bstr unitText;
    if (FAILED(hr = unit->OLE_GetDescription(unitText.put()))) return hr;
    grid->SetCell(row, 3, CVariant::String(FromBstr(unitText.get())).get());
  }
  // With no rows the top row is not below the row count, so nothing is selected. Otherwise the
  // first visible row is selected, and the edit-on-select style asks for its editor.
  if (grid->TopRow() < grid->RowCount()) grid->SelectRow(grid->TopRow());
  return S_OK;
}

void CManualInputDlg::fail(HRESULT hr) {
  // The HRESULT becomes the dialog's result, so RunModal returns it and Run passes it on. When the
  // window is already gone there is nothing to end.
  if (window_) window_->done(hr);
}

void CManualInputDlg::OnCellChanged(int, const QString& column, VARIANT value) {
  // The callee owns the value: v takes it over bit by bit, without a copy, and its destructor
  // clears it on every return.
  CVariant v;
  *v.ptr() = value;
  CCellGrid* grid = grid_.data();
  if (!grid || grid->FindColumn(column) != kValueColumn) return;
  const int row = grid->GetSelectedRow();
  if (row < 0 || size_t(row) >= params_.size()) return;
  double number = 0;
  // Normalises what was typed. "3.14159" becomes "3.14" and "2e10" is clamped and becomes
  // "10000000000.00". Blank text stays blank, and anything else falls back to the parameter's
  // present value.
  const HRESULT rule = CCellGrid::TextToNumber(v.get(), &number);
  QString text;
  if (rule == S_OK)
    text = QString::asprintf("%.2f", number);
  else if (rule != S_FALSE)
    text = valueText(params_[size_t(row)].get());
  const HRESULT hr = grid->SetCell(row, kValueColumn, CVariant::String(text).get());
  if (FAILED(hr)) fail(hr);
}

COLORREF CManualInputDlg::GetCellColor(int, int, const QString& column) {
  const CCellGrid* grid = grid_.data();
  // Columns that cannot be edited take the button colour, which sets the value column apart.
  return grid && grid->FindColumn(column) != kValueColumn ? faceColour() : kDefaultCellColor;
}

// ---- Out-of-route matching ----

HRESULT COutOfRouteDlg::SetMachines(LANGID language, IUnknown* machines) {
  if (!machines) return E_INVALIDARG;
  language_ = language;
  // Released first, so that a failed query leaves no machines from an earlier call. Run refuses to
  // start while there are none.
  machines_.reset();
  return machines->QueryInterface(IID_IZeltCommon_ObjectRefArray, machines_.put_void());
}

void COutOfRouteDlg::SetErrorInfoFromString(LANGID language, UINT id, UINT arg) {
  QString text = LoadText(language, id);
  // arg is itself a text id, whose text is put into the message; 0 means the message stands as it
  // is.
  if (arg) text = FormatText(text, LoadText(language, arg), 0);
  qx::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put()))) return;
  const qx::Bstr description = toBstr(text);
  create->SetDescription(description.get());
  qx::ComPtr<IErrorInfo> info;
  // Leaves the message as the thread's COM error information, to be read along with the failure
  // code. If any step fails, the code goes out without a description.
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
}

HRESULT COutOfRouteDlg::Run(QWidget* parent, BSTR route, IUnknown* points, IUnknown** edited) {
  if (!points || !edited) return E_INVALIDARG;
  *edited = nullptr;
  // Points can be matched only if there is a machine to choose, so this ends with text 165 as the
  // description.
  if (!machines_ || machines_->GetCount() == 0) {
    SetErrorInfoFromString(language_, 165);
    return E_INVALIDARG;
  }
  points_.reset();
  HRESULT hr = points->QueryInterface(IID_IZeltCommon_ObjectRefArray, points_.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> first;
  // Each original point is first given machine 0, because fill() shows choice 0 in each row. Data
  // and display thus agree even if the user changes nothing, and Discard returns to the same
  // state.
  if (FAILED(hr = machines_->getAt(0, IID_IUnknown, first.put_void()))) return hr;
  for (ULONG i = 0, n = points_->GetCount(); i < n; ++i) {
    qx::ComPtr<IQXPLPortableDevOutRoutePoint> p;
    if (FAILED(hr = points_->getAt(i, IID_IQXPLPortableDevOutRoutePoint, p.put_void()))) return hr;
    if (FAILED(hr = p->SetContainerPoint(first.get()))) return hr;
  }

  CModalDialog d(parent, 1);
  window_ = &d;
  d.setWindowTitle(LoadText(language_, 136));
  d.setFixedSize(dluX(344), dluY(185));
  infoIcon(&d, false, QRect(15, 6, 21, 20));
  label(&d, kTextId, LoadText(language_, 152), QRect(48, 4, 284, 30));
  label(&d, 250, LoadText(language_, 155), QRect(16, 35, 69, 8));
  routeLine(&d, FromBstr(route), QRect(90, 35, 101, 8));
  QPushButton* save = button(&d, kSaveId, LoadText(language_, 151), QRect(63, 163, 82, 14));
  QPushButton* discard = button(&d, kDiscardId, LoadText(language_, 149), QRect(152, 163, 86, 14));
  QPushButton* cancel = button(&d, kCancelId, LoadText(language_, 150), QRect(245, 163, 90, 14));
  auto* grid = new CCellGrid(&d);
  grid_ = grid;
  grid->Create(&d, QRect(12, 80, d.width() - 24, d.height() - 130));
  grid->SetRedraw(false);
  grid->SetListener(this);
  grid->SetStyle(kGridVLines | kGridHLines | kGridEditOnSelect);
  grid->AddColumn(LoadText(language_, 148), 60, kEditNone, kAlignCenter, VT_BSTR);
  grid->AddColumn(LoadText(language_, 145), 115, kEditText, kAlignCenter, VT_BSTR);
  grid->AddColumn(LoadText(language_, 153), 130, kEditNone, kAlignCenter, VT_BSTR);
  grid->AddColumn(LoadText(language_, 154), 165, kEditDropList, kAlignCenter, VT_BSTR);
  const ULONG machines = machines_->GetCount();
  // The item value is the machine's index in machines_, which apply() uses to find it again.
  for (ULONG i = 0; i < machines && SUCCEEDED(hr); ++i) {
    qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> m;
    hr = machines_->getAt(i, IID_IQXPL_ValueObjects_ContainerObjectID, m.put_void());
    qx::Bstr name;
    if (SUCCEEDED(hr)) hr = m->GetName(name.put());
    if (SUCCEEDED(hr))
      hr = grid->AddListItem(kMachineColumn, CVariant::Int(INT(i)).get(),
                             CVariant::String(FromBstr(name.get())).get());
  }
  if (SUCCEEDED(hr))
    hr = grid->AddListItem(kMachineColumn, CVariant::Int(INT(machines)).get(),
                           CVariant::String(LoadText(language_, 166)).get());
  // The order matters: fill() reads copy_, and the list items must exist before cells refer to
  // them.
  if (SUCCEEDED(hr)) hr = makeCopy();
  if (SUCCEEDED(hr)) hr = fill();
  grid->SetRedraw(true);
  QObject::connect(save, &QPushButton::clicked, &d, [&] {
    // What is saved is what the grid shows: the open row counts as typed, and a choice or a
    // rename taken back with Escape leaves the copy too.
    grid->EndEdit(false);
    // Runs after EndEdit so that the cells already hold the open row's entries. A failure here
    // closes the dialog with its code instead of saving.
    const HRESULT f = takeRows();
    if (FAILED(f))
      fail(f);
    else
      d.done(0);
  });
  QObject::connect(cancel, &QPushButton::clicked, &d, [&] { d.done(1); });
  QObject::connect(discard, &QPushButton::clicked, &d, [&] {
    grid->SetRedraw(false);
    grid->DeleteAllRows();
    // The edits live in copy_, so a fresh copy of points_ undoes them all, names and machines
    // alike.
    HRESULT f = makeCopy();
    if (SUCCEEDED(f)) f = fill();
    grid->SetRedraw(true);
    if (FAILED(f)) fail(f);
  });
  // A failure while preparing skips the dialog and becomes the result.
  const int code = FAILED(hr) ? int(hr) : RunModal(&d);
  // The copy goes out after cancel too, with a reference the caller must release. The return code,
  // not a non-null pointer, tells whether to save.
  if (copy_) {
    const HRESULT handed = copy_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(edited));
    if (FAILED(handed)) return handed;
  }
  return code;
}

HRESULT COutOfRouteDlg::makeCopy() {
  qx::ComPtr<IStream> stream;
  // TRUE makes the stream free its memory when it is released.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr)) return hr;
  // Copies the list by marshalling it into memory and unmarshalling it again. This yields separate
  // points only as long as the list marshals by value; with a mere reference, edits would reach
  // points_ and Discard could not undo them.
  hr = CoMarshalInterface(stream.get(), IID_IZeltCommon_ObjectRefArray, points_.get(), MSHCTX_INPROC, nullptr,
                          MSHLFLAGS_NORMAL);
  if (FAILED(hr)) return hr;
  STATSTG stat{};
  if (FAILED(hr = stream->Stat(&stat, STATFLAG_NONAME))) return hr;
  LARGE_INTEGER zero{};
  // Marshalling leaves the position at the end of the data; unmarshalling has to start from the
  // beginning.
  if (FAILED(hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return hr;
  copy_.reset();
  return CoUnmarshalInterface(stream.get(), IID_IZeltCommon_ObjectRefArray, copy_.put_void());
}

HRESULT COutOfRouteDlg::fill() {
  CCellGrid* grid = grid_.data();
  grid->DeleteAllRows();
  for (ULONG i = 0, n = copy_->GetCount(); i < n; ++i) {
    qx::ComPtr<IQXPLPortableDevOutRoutePoint> p;
    HRESULT hr = copy_->getAt(i, IID_IQXPLPortableDevOutRoutePoint, p.put_void());
    if (FAILED(hr)) return hr;
    ULONG number = 0;
    qx::Bstr name, machine;
    // Everything is read before the row is added, so a point that fails leaves no half-filled row.
    // Row r stays point r of copy_, as apply() and takeRows() expect.
    if (FAILED(hr = p->GetNumber(&number))) return hr;
    if (FAILED(hr = p->GetPointName(name.put()))) return hr;
    if (FAILED(hr = p->GetText(machine.put()))) return hr;
    const int row = grid->AddRow();
    grid->SetCell(row, 0, CVariant::String(QString::asprintf("%d", int(number))).get());
    grid->SetCell(row, 1, CVariant::String(FromBstr(name.get())).get());
    grid->SetCell(row, 2, CVariant::String(FromBstr(machine.get())).get());
    // Choice 0 is the machine that Run gave to each point before the copy was made.
    grid->SetCell(row, 3, CVariant::Int(0).get());
  }
  if (grid->TopRow() < grid->RowCount()) grid->SelectRow(grid->TopRow());
  return S_OK;
}

void COutOfRouteDlg::fail(HRESULT hr) {
  if (window_) window_->done(hr);
}

HRESULT COutOfRouteDlg::apply(ULONG row, int column, const VARIANT& value) {
  // Writes one edited cell into the copy; points_ is left alone. Columns other than the name are
  // taken as a machine choice, so callers pass just those two.
  qx::ComPtr<IQXPLPortableDevOutRoutePoint> p;
  HRESULT hr = copy_->getAt(row, IID_IQXPLPortableDevOutRoutePoint, p.put_void());
  if (FAILED(hr)) return hr;
  if (column == kNameColumn) {
    const qx::Bstr name = toBstr(CVariant(value).text());
    return p->SetPointName(name.get());
  }
  CVariant index;
  // The column's cells are strings, so the choice arrives as text such as "2" and is converted
  // back to an index.
  if (FAILED(hr = VariantChangeType(index.ptr(), &value, 0, VT_UI4))) return hr;
  // The extra list item has the machine count as its value and clears the point's machine. With 3
  // machines, 3 ends here while 0 to 2 fetch a machine.
  if (index.get().ulVal >= machines_->GetCount()) return p->SetContainerPoint(nullptr);
  qx::ComPtr<IUnknown> m;
  if (FAILED(hr = machines_->getAt(index.get().ulVal, IID_IUnknown, m.put_void()))) return hr;
  return p->SetContainerPoint(m.get());
}

HRESULT COutOfRouteDlg::takeRows() {
  CCellGrid* grid = grid_.data();
  if (!grid || !copy_) return E_UNEXPECTED;
  // Writes name and machine of each row again, changed or not, so that the copy matches the grid
  // whatever OnCellChanged put there before. The second bound keeps the row index inside the copy.
  for (int r = 0; r < grid->RowCount() && ULONG(r) < copy_->GetCount(); ++r)
    for (int c : {kNameColumn, kMachineColumn})
      if (const HRESULT hr = apply(ULONG(r), c, grid->Row(r).cells[size_t(c)].get()); FAILED(hr)) return hr;
  return S_OK;
}

void COutOfRouteDlg::OnCellChanged(int, const QString& column, VARIANT value) {
  // Takes over the value handed in, as in the manual input dialog, so it is cleared on each
  // return.
  CVariant v;
  *v.ptr() = value;
  CCellGrid* grid = grid_.data();
  if (!grid || !copy_) return;
  const int c = grid->FindColumn(column);
  if (c != kNameColumn && c != kMachineColumn) return;
  // Changes go straight into the copy for the row under edit. A negative editRow_ means there is
  // none; the change is then refused, and the error closes the dialog.
  const HRESULT hr = editRow_ >= 0 ? apply(ULONG(editRow_), c, v.get()) : E_INVALIDARG;
  if (FAILED(hr)) fail(hr);
}

COLORREF COutOfRouteDlg::GetCellColor(int, int, const QString& column) {
  const CCellGrid* grid = grid_.data();
  if (!grid) return kDefaultCellColor;
  const int c = grid->FindColumn(column);
  // The number and the device's text cannot be edited and take the button colour; name and machine
  // keep the default.
  return c == 0 || c == 2 ? faceColour() : kDefaultCellColor;
}

}  // namespace fieldunitsx
