// The property page of a stationary device object (see statdevpage.h).
#include "statdevpage.h"

#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>

#include "channelmap.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/statdevice.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/viewerreport.h"
#include "qx/ui/tooltip.h"

namespace livepageviewers {
namespace {

// Shows a stationary device's type, serial number and ID code, and a table that assigns points to
// its channels. LoadData finds out whether the object is a link, sets up the controls to suit, and
// has FillTable copy the device record into record_ and fill the table. Menu choices and the
// Delete key change record_, while useCounts_ keeps points already in use disabled in the menu.
// SaveData writes back record_ for a plain device, or the serial number and ID code for a link,
// and stores the template only when modified_ is set.
constexpr UINT IDS_STAT_NAME = 12020;
constexpr UINT IDS_STAT_DEVICE_TYPE = 12141;
constexpr UINT IDS_STAT_ID_CODE = 12004;
constexpr UINT IDS_STAT_SERIAL = 12011;
constexpr UINT IDS_STAT_VIBRO_CHANNELS = 15033;
constexpr UINT IDS_STAT_COLUMN_NUMBER = 15036;
constexpr UINT IDS_STAT_COLUMN_CODE = 12055;
constexpr UINT IDS_STAT_COLUMN_NAME = 12045;
constexpr UINT IDS_STAT_UNKNOWN_KIND = 2041;
constexpr UINT IDS_STAT_INTERNAL_ERROR = 930;
constexpr UINT IDS_STAT_INTERNAL_ERROR_TITLE = 929;

constexpr DWORD kStatNameChars = 256;
constexpr int kStatSerialChars = 64;
constexpr int kHighestIdCode = 1000000;
constexpr int kNameColumn = 2;
constexpr int kCodeColumn = 1;
const QColor kLinkListColour(0xFE, 0xF8, 0xEC);  // 0xECF8FE as a Windows colour (BGR)

QString StatObjectName(IObjectContainer* container, const OBJID& id) {
  if (!container) return {};
  char16_t buffer[kStatNameChars + 1] = {};
  DWORD length = 0;
  // The call is offered 256 characters of a 257-element buffer, and the last element is zeroed
  // below, so a name of full length still ends inside the buffer.
  if (FAILED(container->GetObjectName(&id, kStatNameChars, reinterpret_cast<LPWSTR>(buffer), &length))) return {};
  buffer[kStatNameChars] = 0;
  return QString::fromUtf16(buffer);
}

// A channel is free when the DWORD part of its point is -1 or its GUID is all 0xFF bytes (or
// null, as a new template holds it).
bool IsFreeChannel(const OBJID& point) {
  if (point.offset == 0xFFFFFFFFu) return true;
  static const GUID none{};
  if (point.guid == none) return true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&point.guid);
  return std::all_of(bytes, bytes + sizeof(GUID), [](unsigned char b) { return b == 0xFF; });
}

QString CodeText(IObjectContainer* container, const OBJID& point) {
  // The shared reader gives a single blank when the point cannot be read; a code never is one.
  const std::u16string code = surveygatherview::PointCodeText(container, point);
  return code == u" " ? QString() : QString::fromStdU16String(code);
}

QString NameText(IObjectContainer* container, const OBJID& point) {
  return QString::fromStdU16String(surveygatherview::PointNameTextOrName(container, point));
}

// A container call of the load that fails ends the load's guarded steps.
struct InternalError {
  HRESULT hr;
};
// Lets FillTable write its container calls one after another and leave at the first failure. Only
// failure codes throw; S_FALSE passes. Callers turn a null pointer into E_POINTER or E_NOINTERFACE
// to send it the same way. The exception has to be caught inside FillTable, since its caller
// LoadData has no handler.
void Check(HRESULT hr) {
  if (FAILED(hr)) throw InternalError{hr};
}

}  // namespace

// ---- the form ----

TStatDevicePropEditorForm::TStatDevicePropEditorForm(QWidget* owner) : TBaseViewerForm(owner, true) {
  setObjectName(QStringLiteral("StatDevicePropEditorForm"));
  resize(480, 466);
  QWidget* c = scrollContent();
  c->resize(472, 440);
  QFont bold = font();
  bold.setBold(true);
  // Builds one label of the form: bold ones hold data and are 320 wide, plain ones are captions
  // and 110 wide. The content widget is the parent and so owns them.
  auto label = [&](const char* name, const QString& text, int x, int y, bool isBold) {
    auto* l = new QLabel(text, c);
    l->setObjectName(QLatin1String(name));
    if (isBold) l->setFont(bold);
    l->move(x, y);
    l->resize(isBold ? 320 : 110, 16);
    return l;
  };
  lblNameDevice = label("lblNameDevice", ResString(IDS_STAT_NAME) + u':', 8, 8, false);
  lblDataDeviceName = label("lblDataDeviceName", QString(), 124, 8, true);
  lblDataDeviceName->setTextFormat(Qt::PlainText);  // the object's name as written, never read as markup
  lblNameType = label("lblNameType", ResString(IDS_STAT_DEVICE_TYPE) + u':', 8, 30, false);
  // The type starts as the unknown-kind text, which is what remains when LoadData returns before
  // it has a record to look up.
  lblDataType = label("lblDataType", ResString(IDS_STAT_UNKNOWN_KIND), 124, 30, true);
  lblNameNumInZELT = label("lblNameNumInZELT", ResString(IDS_STAT_ID_CODE) + u':', 8, 56, false);
  seDataNumInZELT = new QSpinBox(c);
  seDataNumInZELT->setObjectName(QStringLiteral("seDataNumInZELT"));
  seDataNumInZELT->setRange(0, kHighestIdCode);
  seDataNumInZELT->setGeometry(124, 52, 100, 21);
  // The spin box and the label below share this place; the editor shows the first, the viewer the
  // second.
  lblDataNumInZELT = label("lblDataNumInZELT", QString(), 124, 56, true);
  lblDataNumInZELT->hide();
  lblNameSerialNumber = label("lblNameSerialNumber", ResString(IDS_STAT_SERIAL) + u':', 8, 82, false);
  edDataSerialNumber = new QLineEdit(c);
  edDataSerialNumber->setObjectName(QStringLiteral("edDataSerialNumber"));
  edDataSerialNumber->setMaxLength(kStatSerialChars);
  edDataSerialNumber->setGeometry(124, 78, 200, 21);

  // The table and its heading sit in a frame of their own so that SetupControls can move them up
  // as one when the serial number and ID code are hidden.
  pnTablesMain = new QFrame(c);
  pnTablesMain->setObjectName(QStringLiteral("pnTablesMain"));
  pnTablesMain->setFrameShape(QFrame::NoFrame);
  pnTablesMain->setGeometry(0, 106, 472, 330);
  auto* bevel = new QFrame(pnTablesMain);
  bevel->setObjectName(QStringLiteral("Bevel1"));
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(8, 0, 456, 2);
  lblVibroChannels = new QLabel(ResString(IDS_STAT_VIBRO_CHANNELS) + u':', pnTablesMain);
  lblVibroChannels->setObjectName(QStringLiteral("lblVibroChannels"));
  lblVibroChannels->move(8, 8);
  lvVibroChannels = new QTreeWidget(pnTablesMain);
  lvVibroChannels->setObjectName(QStringLiteral("lvVibroChannels"));
  lvVibroChannels->setGeometry(8, 28, 456, 296);
  lvVibroChannels->setRootIsDecorated(false);
  lvVibroChannels->setAllColumnsShowFocus(true);
  lvVibroChannels->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvVibroChannels->setSelectionMode(QAbstractItemView::SingleSelection);
  lvVibroChannels->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvVibroChannels->header()->setSectionsClickable(false);
  lvVibroChannels->header()->setStretchLastSection(false);
  lvVibroChannels->setHeaderLabels(
      {ResString(IDS_STAT_COLUMN_NUMBER), ResString(IDS_STAT_COLUMN_CODE), ResString(IDS_STAT_COLUMN_NAME)});
  lvVibroChannels->header()->setMinimumSectionSize(20);
  lvVibroChannels->installEventFilter(this);
  // The rows are made once and later only change their texts. Row index and channel index are the
  // same: the row numbered 1 is index 0 and shows ChannelPoint[0].
  for (int i = 1; i <= kStatDeviceChannels; ++i)
    new QTreeWidgetItem(lvVibroChannels, QStringList{QString::number(i)});
  mnPoints = new QMenu(this);
  mnPoints->setObjectName(QStringLiteral("mnPoints"));
}

bool TStatDevicePropEditorForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == lvVibroChannels && e->type() == QEvent::Resize) ListViewOnResize();
  if (watched == lvVibroChannels && e->type() == QEvent::KeyPress && onListKey) {
    const auto* key = static_cast<QKeyEvent*>(e);
    // A key the page has used must not reach the list as well; one it declines goes on to the base
    // class.
    if (onListKey(key->key(), key->modifiers())) return true;
  }
  return TBaseViewerForm::eventFilter(watched, e);
}

void TStatDevicePropEditorForm::ListViewOnResize() {
  // Setting column widths can bring the control back into this method, so a nested call returns at
  // once.
  if (fitting_) return;
  fitting_ = true;
  QHeaderView* header = lvVibroChannels->header();
  const QFontMetrics metrics(header->font());
  const int last = lvVibroChannels->columnCount() - 1;
  int used = 0;
  for (int i = 0; i < last; ++i) {
    // A hidden column reports width 0 and is left that way.
    if (lvVibroChannels->columnWidth(i) == 0) continue;
    // One and a half times the heading's text plus 10 pixels: a heading 40 pixels wide gives 40 *
    // 3 / 2 + 10 = 70.
    const int width = metrics.horizontalAdvance(lvVibroChannels->headerItem()->text(i)) * 3 / 2 + 10;
    lvVibroChannels->setColumnWidth(i, width);
    used += width;
  }
  // The last column takes what is left, less one pixel. With a viewport of 450 and 150 used it
  // becomes 299; when the others already fill the viewport it becomes 0, not negative.
  lvVibroChannels->setColumnWidth(last, std::max(0, lvVibroChannels->viewport()->width() - used - 1));
  fitting_ = false;
}

// ---- the page ----

TStatDevicePropEditor::TStatDevicePropEditor(IUnknown* outer, REFCLSID clsid) : TBaseViewer(outer), clsid_(clsid) {
  m_DataClass = CLSID_CollectorStatDevice;
  m_bOpenDataStorage = 1;
}

HRESULT TStatDevicePropEditor::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  const HRESULT hr = TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  // LoadData looks up the record's type in this list. It is loaded whatever the base class
  // returned, and that result is passed on unchanged.
  deviceKinds_.LoadDeviceKinds();
  return hr;
}

HRESULT TStatDevicePropEditor::UnbindFromObject() {
  // The frame binds a kept page to the next device of its class: nothing of this one stays.
  record_ = {};
  // Left set, this flag would make SaveData store the next device's template although nobody had
  // edited it.
  modified_ = false;
  link_ = false;
  points_.clear();
  useCounts_.clear();
  return TBaseViewer::UnbindFromObject();
}

// Runs from LoadData as well as on a change of the object, so the name and its tooltip are set in
// this one place.
void TStatDevicePropEditor::OnObjectChanged() {
  if (!form_) return;
  form_->lblDataDeviceName->setText(StatObjectName(m_pBoundContainer, m_TargetObjid));
  form_->lblDataDeviceName->setToolTip(qx::ui::plainToolTip(form_->lblDataDeviceName->text()));
}

HRESULT TStatDevicePropEditor::LoadData() {
  IObjectContainer* container = m_pBoundContainer;
  if (!DataStorage() || !container) return S_OK;
  if (!form_) {
    form_ = new TStatDevicePropEditorForm(nullptr);
    SetPageForm(form_);
  }
  TStatDevicePropEditorForm* f = form_;
  f->scrollBox()->hide();
  // The scroll box is hidden while the fields change. The destructor shows it again on every way
  // out, including the early returns below.
  struct ShowAgain {
    TStatDevicePropEditorForm* f;
    ~ShowAgain() { f->scrollBox()->show(); }
  } showAgain{f};

  qx::ObjInfoHolder info;
  if (FAILED(container->GetObjectsInfo(&m_TargetObjid, 1, F_OBJINFO_FLAGS, info.get())) || info.get()->nCount == 0 ||
      !info.get()->aFlags)
    return S_OK;
  // SetupControls and FillTable both branch on this flag, so it has to be known before either is
  // called.
  link_ = (info.get()->aFlags[0] & F_OBJ_LINKED) != 0;
  SetupControls();
  OnObjectChanged();

  qx::ComPtr<IStatDeviceTemplate> tmpl;
  if (FAILED(DataStorage()->GetDataTemplate(IID_IStatDeviceTemplate, tmpl.put_void())) || !tmpl) return S_OK;
  FillTable(tmpl.get());

  // The type id comes from record_, which FillTable has just filled, so this lookup cannot move
  // above that call.
  const int kind = deviceKinds_.IndexOf(record_.DeviceTypeID);
  f->lblDataType->setText(kind >= 0 ? QString::fromUtf16(deviceKinds_.Find(record_.DeviceTypeID).name.data())
                                    : ResString(IDS_STAT_UNKNOWN_KIND));
  f->lblDataType->setToolTip(f->lblDataType->text());
  // The serial number and ID code come from the link's own template, whereas FillTable takes the
  // record from the link's source.
  if (link_) {
    // SetupControls has already connected the change signals in the editor; unblocked, filling the
    // fields would be reported as an edit by the user.
    QSignalBlocker b1(f->edDataSerialNumber), b2(f->seDataNumInZELT);
    const LPCWSTR serial = tmpl->GetSerialNumber();
    f->edDataSerialNumber->setText(serial ? QString::fromUtf16(reinterpret_cast<const char16_t*>(serial)) : QString());
    // Remembers the text as the edit shows it, which can differ from the stored one: a serial of
    // 70 characters is cut to 64. SaveData compares with this to tell typing from cutting.
    shownSerial_ = f->edDataSerialNumber->text();
    if (IsViewer()) {
      f->lblDataNumInZELT->setText(QString::number(tmpl->GetNumberInZELT()));
      f->lblDataNumInZELT->setToolTip(f->lblDataNumInZELT->text());
    } else {
      f->seDataNumInZELT->setValue(static_cast<int>(tmpl->GetNumberInZELT()));
    }
  }
  return S_OK;
}

// Works in a fixed order: the point menu, blank rows, the record, then the rows' texts. For a
// plain device the texts and use counts depend on the menu and on points_, so these come first. A
// failing container call jumps to the message at the end, and whatever was filled by then stays.
void TStatDevicePropEditor::FillTable(IStatDeviceTemplate* tmpl) {
  TStatDevicePropEditorForm* f = form_;
  IObjectContainer* container = m_pBoundContainer;
  QTreeWidget* list = f->lvVibroChannels;
  try {
    if (!link_) {
      f->mnPoints->clear();
      OBJID parent = INVALID_OBJID;
      // The points on offer are the point nodes found under the device's parent, not under the
      // device itself.
      Check(container->GetParent(&m_TargetObjid, &parent));
      qx::ObjInfoHolder found;
      Check(container->FindSubChildren(&parent, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, found.get()));
      points_.clear();
      // A missing id array counts as no points, whatever the count says.
      const DWORD count = found.get()->aObjectId ? found.get()->nCount : 0;
      for (DWORD i = 0; i < count; ++i) {
        const OBJID& point = found.get()->aObjectId[i];
        points_.push_back(point);
        const QString caption = QStringLiteral("( %1 ) - %2").arg(CodeText(container, point), NameText(container, point));
        QAction* item = f->mnPoints->addAction(caption);
        // The index ties three things together: the menu item, the entry in points_ and the entry
        // in useCounts_. They are rebuilt together and must keep the same order.
        item->setData(static_cast<int>(i));
        QObject::connect(item, &QAction::triggered, f, [this, item] { StatPointMenuClick(item); });
      }
      // All counts start at zero; the last loop of this method adds one for each occupied channel.
      useCounts_.assign(points_.size(), 0);
    }
    // Rows are blanked before the record is read, so a failure from here on does not leave an
    // earlier device's points in the table.
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
      QTreeWidgetItem* item = list->topLevelItem(row);
      item->setText(kCodeColumn, QString());
      item->setText(kNameColumn, QString());
    }
    if (!link_) {
      const TSTATDEVICE* stored = tmpl->GetPtr();
      Check(stored ? S_OK : E_POINTER);
      // From here on the page works on its own copy; edits reach the template only in SaveData.
      std::memcpy(&record_, stored, sizeof(record_));
    } else {
      // A link shows the channels of the device it points to, so the record is read from the
      // source object's storage.
      OBJID source = INVALID_OBJID;
      Check(container->GetLinkSource(&m_TargetObjid, &source, 0));
      qx::ComPtr<IDataStorage> storage;
      Check(container->OpenObject(&source, nullptr, IID_IDataStorage, storage.put_void(), 0));
      Check(storage ? S_OK : E_NOINTERFACE);
      qx::ComPtr<IStatDeviceTemplate> sourceTemplate;
      Check(storage->GetDataTemplate(IID_IStatDeviceTemplate, sourceTemplate.put_void()));
      const TSTATDEVICE* stored = sourceTemplate ? sourceTemplate->GetPtr() : nullptr;
      Check(stored ? S_OK : E_POINTER);
      std::memcpy(&record_, stored, sizeof(record_));
    }
    for (int i = 0; i < kStatDeviceChannels && i < list->topLevelItemCount(); ++i) {
      const OBJID& point = record_.ChannelPoint[i];
      if (IsFreeChannel(point)) continue;
      QTreeWidgetItem* item = list->topLevelItem(i);
      // A link has no point menu, so its names are read from the container. A plain device repeats
      // the menu's caption, code and name together, and shows no name for a point that is not in
      // the menu.
      item->setText(kNameColumn, link_ ? NameText(container, point) : MenuPointCaption(point));
      item->setText(kCodeColumn, CodeText(container, point));
      // Counts this channel's use and disables the point in the menu, so it cannot be given to a
      // second channel.
      AdjustPointUse(point, 1, true);
    }
  } catch (const InternalError&) {
    ResMessageBox(f, IDS_STAT_INTERNAL_ERROR, IDS_STAT_INTERNAL_ERROR_TITLE, 0, nullptr, MB_OK | MB_ICONERROR);
  }
}

void TStatDevicePropEditor::SetupControls() {
  TStatDevicePropEditorForm* f = form_;
  QTreeWidget* list = f->lvVibroChannels;
  auto paintList = [list] {
    QPalette p = list->palette();
    p.setColor(QPalette::Base, kLinkListColour);
    list->setPalette(p);
  };
  if (!IsViewer()) {
    // Once per form: the unbinding deletes the form, and the next binding makes a new one.
    if (handlersForm_ != f) {
      handlersForm_ = f;
      QObject::connect(f->edDataSerialNumber, &QLineEdit::textChanged, f,
                       [this] { DataChanged(form_->edDataSerialNumber); });
      QObject::connect(f->seDataNumInZELT, &QSpinBox::valueChanged, f, [this] { DataChanged(form_->seDataNumInZELT); });
      QObject::connect(list, &QTreeWidget::itemDoubleClicked, f, [this] { ChannelListDblClick(); });
      // Set for the editor only. In the viewer the callback stays empty, and the form's event
      // filter leaves all keys to the list.
      f->onListKey = [this](int key, Qt::KeyboardModifiers m) { return ChannelListKeyDown(key, m); };
    }
    if (link_) paintList();
  } else {
    // The viewer keeps the line edit but makes it look like a label: read-only, frameless and in
    // the window's colour. Its text can still be selected and copied.
    QLineEdit* e = f->edDataSerialNumber;
    e->setReadOnly(true);
    e->setFrame(false);
    QPalette p = e->palette();
    p.setColor(QPalette::Base, f->scrollBox()->palette().color(QPalette::Window));
    e->setPalette(p);
    // The size is taken from the caption's font, not from the edit's own. Repeated loads therefore
    // give the same result, 9 points becoming 11 each time, where the edit's own font would grow
    // by 2 per load.
    QFont font = f->lblNameSerialNumber->font();
    font.setPointSizeF(font.pointSizeF() + 2);
    font.setBold(true);
    e->setFont(font);
    f->seDataNumInZELT->hide();
    f->lblDataNumInZELT->show();
    paintList();
  }
  // For a plain device the serial number and ID code are not filled, so their controls are hidden
  // and the table moves up into the gap, from y 106 to 56. This must follow the viewer branch,
  // which has just shown the ID code label.
  if (!link_) {
    for (QWidget* w : std::initializer_list<QWidget*>{f->lblNameSerialNumber, f->edDataSerialNumber,
                                                      f->lblNameNumInZELT, f->seDataNumInZELT, f->lblDataNumInZELT})
      w->hide();
    f->pnTablesMain->move(f->pnTablesMain->x(), f->lblNameNumInZELT->y());
  }
  f->ListViewOnResize();
}

// Finds the menu item by the index stored in it. The result is empty when the point is not among
// those on offer.
QString TStatDevicePropEditor::MenuPointCaption(const OBJID& point) const {
  const int index = PointIndex(point);
  if (index < 0 || !form_) return {};
  for (QAction* item : form_->mnPoints->actions())
    if (item->data().toInt() == index) return item->text();
  return {};
}

// Compares the GUID alone and ignores the offset. Gives the first match, or -1 when there is none.
int TStatDevicePropEditor::PointIndex(const OBJID& point) const {
  for (size_t i = 0; i < points_.size(); ++i)
    if (points_[i].guid == point.guid) return static_cast<int>(i);
  return -1;
}

// Keeps the number of channels that hold a point. Free channels and points outside the menu are
// passed over, so callers may hand in whatever a channel contains. A point loaded on two channels
// has count 2: clearing one leaves 1 and the item disabled, clearing the other gives 0 and enables
// it.
void TStatDevicePropEditor::AdjustPointUse(const OBJID& point, int delta, bool updateMenu) {
  if (IsFreeChannel(point) || delta == 0) return;
  const int index = PointIndex(point);
  if (index < 0 || static_cast<size_t>(index) >= useCounts_.size()) return;
  useCounts_[index] = std::max(0, useCounts_[index] + delta);
  if (!updateMenu || !form_) return;
  for (QAction* item : form_->mnPoints->actions())
    if (item->data().toInt() == index) item->setEnabled(useCounts_[index] == 0);
}

void TStatDevicePropEditor::StatPointMenuClick(QAction* item) {
  if (!item || !form_) return;
  const int index = item->data().toInt();
  QTreeWidgetItem* current = form_->lvVibroChannels->currentItem();
  // The choice goes to the table's current row, so without one there is nothing to assign.
  if (index < 0 || static_cast<size_t>(index) >= points_.size() || !current) return;
  const int row = form_->lvVibroChannels->indexOfTopLevelItem(current);
  if (row < 0 || row >= kStatDeviceChannels) return;
  const OBJID chosen = points_[index];
  AdjustPointUse(chosen, 1, true);
  // The previous point has to be released before the next statement overwrites it. Changing a
  // channel from A to B takes B from 0 to 1 and disables it, and A from 1 to 0, which makes it
  // available again.
  AdjustPointUse(record_.ChannelPoint[row], -1, true);
  record_.ChannelPoint[row] = chosen;
  current->setText(kNameColumn, item->text());
  current->setText(kCodeColumn, CodeText(m_pBoundContainer, chosen));
  // Two separate notices are needed: modified_ is what SaveData tests before storing, and
  // DataChanged reports the edit to the base class.
  modified_ = true;
  DataChanged(form_->lvVibroChannels);
}

QPoint TStatDevicePropEditor::MenuPopupPoint() const {
  QTreeWidget* list = form_->lvVibroChannels;
  QTreeWidgetItem* current = list->currentItem();
  const int row = current ? list->indexOfTopLevelItem(current) : -1;
  const int fontHeight = QFontMetrics(list->font()).height();
  // Places the menu at the left edge of the name column, reckoning each line as the font height
  // plus 3. With a height of 13, row 0 gives y = 16 * 2 + 5 = 37 and row 3 gives 85; without a
  // current row, -1 gives 21.
  return QPoint(list->columnWidth(0) + list->columnWidth(1), (fontHeight + 3) * (row + 2) + 5);
}

// Enter opens the point menu and Delete frees the current channel. The result tells the event
// filter whether the key was used; with Shift, Ctrl or Alt held it is left to the list.
bool TStatDevicePropEditor::ChannelListKeyDown(int key, Qt::KeyboardModifiers shift) {
  if (!form_ || (shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) return false;
  QTreeWidget* list = form_->lvVibroChannels;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    const QPoint global = list->mapToGlobal(MenuPopupPoint());
    // When this callback is set it receives the position in place of the form's own menu being
    // opened.
    if (popupMenu) popupMenu(global);
    else form_->mnPoints->popup(global);
    return true;
  }
  if (key != Qt::Key_Delete) return false;
  QTreeWidgetItem* current = list->currentItem();
  const int row = current ? list->indexOfTopLevelItem(current) : -1;
  // Delete counts as used even when no row is current, so the list does not see it.
  if (row < 0 || row >= kStatDeviceChannels) return true;
  current->setText(kCodeColumn, QString());
  current->setText(kNameColumn, QString());
  DataChanged(list);
  modified_ = true;
  // Must read the old point before the channel is overwritten below, or its menu item would stay
  // disabled.
  AdjustPointUse(record_.ChannelPoint[row], -1, true);
  record_.ChannelPoint[row] = INVALID_OBJID;
  return true;
}

void TStatDevicePropEditor::ChannelListDblClick() { ChannelListKeyDown(Qt::Key_Return, Qt::NoModifier); }

HRESULT TStatDevicePropEditor::SaveData() {
  IDataStorage* storage = DataStorage();
  if (!storage) return S_FALSE;
  qx::ComPtr<IStatDeviceTemplate> tmpl;
  HRESULT hr = storage->GetDataTemplate(IID_IStatDeviceTemplate, tmpl.put_void());
  if (FAILED(hr)) return hr;
  if (!tmpl) return E_FAIL;
  tmpl->SetChanged(0);
  // A link writes only its serial number and ID code. record_ then holds the source device's data
  // and is not copied into the link's template.
  if (link_ && form_) {
    // The edit and the spin box may not hold the stored serial or ID code: while they show what
    // they were loaded with, the stored value stays.
    const std::u16string serial = form_->edDataSerialNumber->text().toStdU16String();
    const LPCWSTR stored = tmpl->GetSerialNumber();
    // The text must differ both from what was loaded and from what is stored; a missing stored
    // serial compares as an empty string.
    if (form_->edDataSerialNumber->text() != shownSerial_ &&
        serial != std::u16string(stored ? reinterpret_cast<const char16_t*>(stored) : u"")) {
      hr = tmpl->SetSerialNumber(reinterpret_cast<LPCWSTR>(serial.c_str()));
      if (FAILED(hr)) return hr;
      modified_ = true;
    }
    const QSpinBox* code = form_->seDataNumInZELT;
    const LONG storedCode = tmpl->GetNumberInZELT();
    // The stored code is first brought into the spin box's range, because the box shows it that
    // way: a stored 1200000 appears as 1000000, and comparing the two directly would count as an
    // edit. The viewer's hidden spin box is never filled, so it is left out.
    if (!IsViewer() && code->value() != std::clamp<LONG>(storedCode, code->minimum(), code->maximum())) {
      hr = tmpl->SetNumberInZELT(form_->seDataNumInZELT->value());
      if (FAILED(hr)) return hr;
      modified_ = true;
    }
  }
  if (!link_) {
    TSTATDEVICE* record = tmpl->GetPtr();
    if (!record) return E_POINTER;
    // Copies the whole record back, including the fields this page does not show, which are still
    // as they were loaded.
    std::memcpy(record, &record_, sizeof(record_));
  }
  // Without a change nothing is written to the storage and the save still succeeds. The flag is
  // not reset here but on unbinding, so a further save of the same device stores again.
  if (!modified_) return S_OK;
  return storage->SetDataTemplate(tmpl.get());
}

}  // namespace livepageviewers
