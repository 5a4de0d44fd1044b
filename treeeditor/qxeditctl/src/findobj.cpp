/*
 * Searches a container below a root object by class, name pattern and flags, and lists the hits
 * for renaming, deleting, dragging and sending to other panes. Refresh sets the root and fills the
 * class box; FindObjects passes the criteria to the container, and addRows turns the answer into
 * rows, skipping ids already in m_listed. List signals come back to Rename and SelectionChanged,
 * which ignore them while m_bNotify is 0, so code that changes rows itself clears it and then
 * restores the old value. UpdateControl and ApplyControl carry the criteria from and to the panel
 * data as text.
 */
#include "findobj.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAbstractItemDelegate>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

#include "panelcontrols.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxutilcls/textcoder.h"
#include "sharedimages.h"

namespace {

QString findText(UINT id) { return QString::fromStdU16String(std::u16string(TResLoader().w(id).c_str())); }

// The two object-class categories that have no declaration of their own elsewhere.
constexpr GUID kCatDataSource = {0x1E74B900, 0x4A41, 0x11D3, {0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};
constexpr GUID kCatSpecial = {0xFFD429F0, 0x4A40, 0x11D3, {0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};

// A hit with this flag takes its image from the icon location in the notes instead of from its
// class.
constexpr DWORD kFindOwnPicture = 0x2000000;

void showFindMessage(const std::u16string& text) {
  LangMessageBox(nullptr, text.c_str(), nullptr, MB_OK | MB_ICONERROR, 0, nullptr, nullptr, 0);
}

// Turns the Delete key on the list into a callback and swallows the event. Being a child of the
// list, the filter is destroyed with it.
class FindListKeys : public QObject {
 public:
  FindListKeys(QTreeWidget* list, std::function<void()> onDelete) : QObject(list), del_(std::move(onDelete)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
      del_();
      return true;
    }
    return false;
  }

 private:
  std::function<void()> del_;
};

// The class box's items, drawn like its edit field.
class FindClassDelegate final : public QAbstractItemDelegate {
 public:
  using QAbstractItemDelegate::QAbstractItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    TFindClassCombo::paintItem(painter, option.rect, index.data(Qt::DecorationRole).value<QIcon>(),
                               index.data(Qt::DisplayRole).toString(), option.palette,
                               option.state & QStyle::State_Selected);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto g = TFindClassCombo::itemGeometry(QRect(0, 0, 0, TFindClassCombo::kItemHeight), option.fontMetrics);
    // The left margin, one "i" wide, is repeated on the right: with an "i" of 3 pixels the width
    // is 3 + image + 3 + text + 3.
    return {g.textLeft + option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + g.image.left(),
            TFindClassCombo::kItemHeight};
  }
};

}  // namespace

// ---- result rows ----

TFindObjRow::TFindObjRow(const GUID& c, const OBJID& i, LONG img, DWORD f, QString p)
    : QTreeWidgetItem(kType), clsid(c), id(i), image(img), objectFlags(f), path(std::move(p)) {
  // Index of the name within the path. For "A\B\Pump" the last backslash is at 3, so the name
  // starts at 4; without a backslash lastIndexOf gives -1 and the whole path is the name.
  m_nameAt = path.lastIndexOf(u'\\') + 1;
  setFlags(flags() | Qt::ItemIsEditable);
}

QString TFindObjRow::storedName() const { return path.mid(m_nameAt); }

// Texts and icon are computed on request from the row's own fields, so nothing is stored per
// column in the base class. A null m_edited means no edit is pending, and the name then comes from
// the path.
QVariant TFindObjRow::data(int column, int role) const {
  if (role == Qt::DisplayRole || role == Qt::EditRole) {
    if (column == 0) return m_edited.isNull() ? storedName() : m_edited;
    if (column == 1) return path;
    return {};
  }
  if (role == Qt::DecorationRole) {
    if (column != 0) return {};
    const auto* list = dynamic_cast<const TFindObjListView*>(treeWidget());
    // Icons are kept once per image index in the list rather than in the rows. A row outside a
    // TFindObjListView, or with an index the list does not know, has no icon.
    const auto it = list ? list->icons.constFind(image) : QHash<LONG, QIcon>::const_iterator();
    return list && it != list->icons.constEnd() ? QVariant(*it) : QVariant();
  }
  return QTreeWidgetItem::data(column, role);
}

// Holds an edited name in m_edited and leaves the path alone until the container has accepted it:
// the change signal leads to TFindObj::Rename, which then calls renamed() or restore(). Setting
// column 1 replaces the path and drops a pending edit.
void TFindObjRow::setData(int column, int role, const QVariant& value) {
  if ((role == Qt::DisplayRole || role == Qt::EditRole) && (column == 0 || column == 1)) {
    if (column == 0) {
      m_edited = value.toString();
    } else {
      path = value.toString();
      m_nameAt = path.lastIndexOf(u'\\') + 1;
      m_edited = QString();
    }
    emitDataChanged();
    return;
  }
  QTreeWidgetItem::setData(column, role, value);
}

// Replaces the last path segment. The parent part keeps its length, so m_nameAt stays valid:
// "A\B\Pump" with m_nameAt 4 and the name "Valve" becomes "A\B\Valve".
void TFindObjRow::renamed(const QString& name) {
  path = path.left(m_nameAt) + name;
  m_edited = QString();
  emitDataChanged();
}

void TFindObjRow::restore() {
  m_edited = QString();
  emitDataChanged();
}

// ---- result list ----

void TFindObjListView::startDrag(Qt::DropActions) {
  // The objects travel through the slot; the drag itself carries no data of its own.
  if (onDragStart) onDragStart();
  auto* drag = new QDrag(this);
  // Qt refuses to start a drag that has no mime data object, so an empty one is supplied.
  drag->setMimeData(new QMimeData);
  // exec() returns when the drag has ended, so the data set by onDragStart stays available during
  // the drop and onDragEnd withdraws it afterwards.
  drag->exec(Qt::CopyAction | Qt::LinkAction | Qt::MoveAction);
  // The drag took the button's release: the button is up again.
  held = false;
  pressed = nullptr;
  if (onDragEnd) onDragEnd();
}

// held is raised after the base class has handled the press. Raised earlier, selectionCommand
// would refuse the selection made by the press itself. A press on empty space leaves pressed null,
// and StartDrag then falls back to the selected rows.
void TFindObjListView::mousePressEvent(QMouseEvent* event) {
  pressed = itemAt(event->position().toPoint());
  held = false;
  QTreeWidget::mousePressEvent(event);  // the press itself selects as usual
  held = true;
}

void TFindObjListView::mouseReleaseEvent(QMouseEvent* event) {
  // Lowered before the base call, so that a selection change due on release is let through.
  held = false;
  QTreeWidget::mouseReleaseEvent(event);
  pressed = nullptr;
}

// Qt asks here how an event should change the selection. Refusing while the button is held keeps a
// mouse sweep from selecting rows; since StartDrag prefers pressed, the drag carries the row last
// recorded here.
QItemSelectionModel::SelectionFlags TFindObjListView::selectionCommand(const QModelIndex& index,
                                                                       const QEvent* event) const {
  if (held) {
    // Refused while the button is held; the row concerned becomes the row pressed.
    if (index.isValid()) pressed = itemFromIndex(index);
    return QItemSelectionModel::NoUpdate;
  }
  return QTreeWidget::selectionCommand(index, event);
}

// ---- class box ----

TFindClassCombo::TFindClassCombo(QWidget* parent) : QComboBox(parent) {
  setItemDelegate(new FindClassDelegate(this));
  setIconSize(QSize(kImageSize, kImageSize));
  setMinimumHeight(kItemHeight + 4);
}

// Places the image one "i" width from the left, centred vertically, and the text one further "i"
// width after it. With an "i" of 3, an image size of 16 and an item of height 20 at (0, 0), the
// image is at (3, 2) and the text starts at 22.
TFindClassCombo::ItemGeometry TFindClassCombo::itemGeometry(const QRect& item, const QFontMetrics& metrics) {
  const int i = metrics.horizontalAdvance(QLatin1Char('i'));
  return {QRect(item.left() + i, item.top() + (item.height() - kImageSize) / 2, kImageSize, kImageSize),
          item.left() + 2 * i + kImageSize};
}

void TFindClassCombo::paintItem(QPainter* painter, const QRect& rect, const QIcon& image, const QString& text,
                                const QPalette& palette, bool selected) {
  painter->fillRect(rect, palette.brush(selected ? QPalette::Highlight : QPalette::Base));
  const ItemGeometry g = itemGeometry(rect, painter->fontMetrics());
  if (!image.isNull()) image.paint(painter, g.image);
  painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  // QRect::right() is left + width - 1, hence the + 1: a rect from 0 with width 100 and text from
  // 22 leaves 78. The max keeps the width from going negative in a very narrow box.
  painter->drawText(QRect(g.textLeft, rect.top(), std::max(0, rect.right() + 1 - g.textLeft), rect.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void TFindClassCombo::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // With text and icon removed the style draws just the frame and arrow; paintItem then fills the
  // edit field the same way as a list item. With no current entry the field stays as the style
  // drew it.
  option.currentText.clear();
  option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  const int index = currentIndex();
  if (index < 0) return;
  paintItem(&painter, field, itemIcon(index), itemText(index), palette(), hasFocus());
}

TFindObjForm::TFindObjForm(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FindObjForm"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Panel = new QWidget(this);
  Panel->setObjectName(QStringLiteral("Panel"));
  auto* search = new QVBoxLayout(Panel);
  auto* classLabel = new QLabel(findText(10191), Panel);
  classLabel->setObjectName(QStringLiteral("ClassLabel"));
  Class = new TFindClassCombo(Panel);
  Class->setObjectName(QStringLiteral("Class"));
  auto* nameLabel = new QLabel(findText(10192), Panel);
  nameLabel->setObjectName(QStringLiteral("NameLabel"));
  Name = new QLineEdit(Panel);
  Name->setObjectName(QStringLiteral("Name"));
  Find = new QPushButton(findText(10193), Panel);
  Find->setObjectName(QStringLiteral("Find"));
  Clear = new QPushButton(findText(10194), Panel);
  Clear->setObjectName(QStringLiteral("Clear"));
  Additional = new QGroupBox(findText(10201), Panel);
  Additional->setObjectName(QStringLiteral("Additional"));
  auto* flags = new QVBoxLayout(Additional);
  AllFlags = new QCheckBox(findText(10200), Additional);
  AllFlags->setObjectName(QStringLiteral("AllFlags"));
  AllFlags->setChecked(true);
  Runobj = new QCheckBox(findText(10195), Additional);
  Runobj->setObjectName(QStringLiteral("Runobj"));
  Trendstg = new QCheckBox(findText(10196), Additional);
  Trendstg->setObjectName(QStringLiteral("Trendstg"));
  // Set by hand to match the ticked AllFlags box: GetControl connects flagsChanged later, so the
  // setChecked above does not reach it.
  Runobj->setEnabled(false);
  Trendstg->setEnabled(false);
  flags->addWidget(AllFlags);
  flags->addWidget(Runobj);
  flags->addWidget(Trendstg);
  search->addWidget(classLabel);
  search->addWidget(Class);
  search->addWidget(nameLabel);
  search->addWidget(Name);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Find);
  buttons->addWidget(Clear);
  buttons->addStretch(1);
  search->addLayout(buttons);
  search->addWidget(Additional);
  search->addStretch(1);
  layout->addWidget(Panel);
  Splitter = new QWidget(this);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  // A plain bar of fixed height, not a draggable splitter; its two buttons step through the
  // layouts of TFindObj::setLayout.
  Splitter->setFixedHeight(17);
  auto* bar = new QHBoxLayout(Splitter);
  bar->setContentsMargins(2, 0, 2, 0);
  Up = new QToolButton(Splitter);
  Up->setObjectName(QStringLiteral("Up"));
  Up->setArrowType(Qt::UpArrow);
  Up->setAutoRaise(true);
  Down = new QToolButton(Splitter);
  Down->setObjectName(QStringLiteral("Down"));
  Down->setArrowType(Qt::DownArrow);
  Down->setAutoRaise(true);
  bar->addWidget(Up);
  bar->addWidget(Down);
  bar->addStretch(1);
  layout->addWidget(Splitter);
  Objects = new TFindObjListView(this);
  // Without this the view would not call startDrag at all.
  Objects->setDragEnabled(true);
  Objects->setObjectName(QStringLiteral("Objects"));
  Objects->setRootIsDecorated(false);
  Objects->setUniformRowHeights(true);  // thousands of hits lay out at once
  Objects->setColumnCount(2);
  Objects->setHeaderLabels({findText(10197), findText(10198)});
  Objects->header()->resizeSection(0, 120);
  Objects->header()->setStretchLastSection(true);
  Objects->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Objects->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  Objects->setIconSize(QSize(16, 16));
  layout->addWidget(Objects, 1);
}

TFindObj::TFindObj(IUnknown* pUnkOuter) : TBaseEditObject(pUnkOuter) { m_classes.reserve(16); }

TFindObj::~TFindObj() {
  if (m_pList) m_pList->Release();
  if (m_pDecoder) m_pDecoder->Release();
  if (m_pEncoder) m_pEncoder->Release();
  delete m_form.data();
}

HRESULT TFindObj::Init() {
  HRESULT hr = TBaseEditObject::Init();
  if (FAILED(hr)) return hr;
  // Without the identity list the page still searches; it only cannot send selections.
  if (FAILED(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit,
                              reinterpret_cast<void**>(&m_pList))))
    m_pList = nullptr;
  return S_OK;
}

// The pointers are nulled after release because the destructor releases whatever is still set;
// leaving them would release the objects twice.
void TFindObj::FinalRelease() {
  if (m_pList) m_pList->Release();
  if (m_pDecoder) m_pDecoder->Release();
  if (m_pEncoder) m_pEncoder->Release();
  m_pList = nullptr;
  m_pDecoder = nullptr;
  m_pEncoder = nullptr;
  TBaseEditObject::FinalRelease();
}

// m_form is a QPointer, so it becomes null here; later calls see that there is no form, and
// GetControl can build a new one.
void TFindObj::DestroyControl() { delete m_form.data(); }
TFindObjForm* TFindObj::form() const { return m_form.data(); }

// The type test guards the downcast. A null row or a row of another type yields INVALID_OBJID.
OBJID TFindObj::rowObjid(const QTreeWidgetItem* row) {
  return row && row->type() == TFindObjRow::kType ? static_cast<const TFindObjRow*>(row)->id : INVALID_OBJID;
}

// Builds the form on the first call and returns the same one afterwards. The form is the context
// object of the connections, so they end with it.
HRESULT TFindObj::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_form) {
    m_form = new TFindObjForm;
    if (m_bLayoutMode) {
      m_form->setAttribute(Qt::WA_StyledBackground);
      m_form->setStyleSheet(QStringLiteral("#FindObjForm { border: 1px solid palette(dark); }"));
    }
    // The height setLayout gives the panel when it shares the page with the results, at least 153:
    // a hint of 120 gives 153, one of 210 gives 210.
    m_searchHeight = std::max(153, m_form->Panel->sizeHint().height());
    TFindObjForm* f = m_form;
    QObject::connect(f->Find, &QPushButton::clicked, f, [this] { FindObjects(); });
    QObject::connect(f->Clear, &QPushButton::clicked, f, [this] { ClearObjects(); });
    QObject::connect(f->Up, &QToolButton::clicked, f, [this] { MoveUp(); });
    QObject::connect(f->Down, &QToolButton::clicked, f, [this] { MoveDown(); });
    QObject::connect(f->AllFlags, &QCheckBox::toggled, f, [this] { flagsChanged(); });
    QObject::connect(f->Objects, &QTreeWidget::itemSelectionChanged, f, [this] { SelectionChanged(); });
    QObject::connect(f->Objects, &QTreeWidget::itemChanged, f, [this](QTreeWidgetItem* row, int column) {
      if (column == 0) Rename(row);
    });
    f->Objects->installEventFilter(new FindListKeys(f->Objects, [this] { DeleteSelected(); }));
    f->Objects->onDragStart = [this] { StartDrag(); };
    f->Objects->onDragEnd = [this] { EndDrag(); };
    setLayout(Layout::SearchOnly);
  }
  *ppControl = m_form;
  return S_OK;
}

void TFindObj::flagsChanged() {
  if (!m_form) return;
  const bool all = m_form->AllFlags->isChecked();
  m_form->Runobj->setEnabled(!all);
  m_form->Trendstg->setEnabled(!all);
}

// Returns 0 when AllFlags is ticked, whatever the two disabled boxes show. Unticking AllFlags
// without choosing either box also gives 0, and UpdateControl reads a stored 0 back as AllFlags
// ticked.
DWORD TFindObj::searchFlags() const {
  if (!m_form || m_form->AllFlags->isChecked()) return 0;
  return (m_form->Runobj->isChecked() ? kRunnable : 0) | (m_form->Trendstg->isChecked() ? kTrendable : 0);
}

// The blank entries carry a null pointer, as does an empty box through its invalid QVariant; both
// give an empty name.
std::u16string TFindObj::selectedClassName() const {
  if (!m_form) return {};
  const auto* data = static_cast<const tagClassData*>(m_form->Class->currentData().value<void*>());
  return data ? data->name : std::u16string();
}

// Switches between search panel, both parts, and results. The state is recorded even without a
// form, and each end state disables the button that leads further in its direction.
void TFindObj::setLayout(Layout layout) {
  m_layout = layout;
  if (!m_form) return;
  TFindObjForm* f = m_form;
  f->Panel->setVisible(layout != Layout::ResultsOnly);
  f->Objects->setVisible(layout != Layout::SearchOnly);
  auto* box = static_cast<QVBoxLayout*>(f->layout());
  if (layout == Layout::SearchOnly) {
    // The search panel fills the page, the bar at the bottom.
    f->Panel->setMinimumHeight(0);
    // setFixedHeight in the other branch sets both minimum and maximum, so both have to be undone
    // before the panel can grow again.
    f->Panel->setMaximumHeight(QWIDGETSIZE_MAX);
    box->setStretchFactor(f->Panel, 1);
  } else {
    f->Panel->setFixedHeight(m_searchHeight);
    box->setStretchFactor(f->Panel, 0);
  }
  f->Up->setEnabled(layout != Layout::ResultsOnly);
  f->Down->setEnabled(layout != Layout::SearchOnly);
}

// Up goes from SearchOnly to Both to ResultsOnly, and MoveDown goes the same way back. At the last
// state a further step changes nothing.
void TFindObj::MoveUp() { setLayout(m_layout == Layout::SearchOnly ? Layout::Both : Layout::ResultsOnly); }
void TFindObj::MoveDown() { setLayout(m_layout == Layout::ResultsOnly ? Layout::Both : Layout::SearchOnly); }

// Creates the decoder on first use and keeps it until release. The caller gets a borrowed pointer,
// or null on failure, in which case the next call tries again. encoder() works the same way.
ITextDecoder* TFindObj::decoder() {
  if (!m_pDecoder && FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder,
                                             reinterpret_cast<void**>(&m_pDecoder))))
    m_pDecoder = nullptr;
  return m_pDecoder;
}

ITextEncoder* TFindObj::encoder() {
  if (!m_pEncoder && FAILED(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder,
                                             reinterpret_cast<void**>(&m_pEncoder))))
    m_pEncoder = nullptr;
  return m_pEncoder;
}

// Decodes the text stored under F_PCD_S_DATA and sets the controls from its OBJECT_FLAGS, NAME and
// CLASS values. Without form, panel data or decoder the controls stay as they are and the base
// result is returned.
HRESULT TFindObj::UpdateControl() {
  HRESULT hr = TBaseEditObject::UpdateControl();
  if (FAILED(hr) || !m_form || !m_pPanelData) return hr;
  ITextDecoder* d = decoder();
  if (!d) return hr;
  d->SetText(m_pPanelData->GetName(F_PCD_S_DATA));
  LONG flags = 0;
  // A missing or unreadable value counts as 0, which ticks AllFlags and clears the other two
  // boxes.
  if (FAILED(d->GetValueLong(u"OBJECT_FLAGS", &flags))) flags = 0;
  const DWORD bits = static_cast<DWORD>(flags);
  m_form->AllFlags->setChecked(bits == 0);
  m_form->Runobj->setChecked(bits & kRunnable);
  m_form->Trendstg->setChecked(bits & kTrendable);
  const LPCWSTR name = d->ValueString(u"NAME");
  m_form->Name->setText(name ? QString::fromUtf16(name) : QString());
  const LPCWSTR stored = d->ValueString(u"CLASS");
  const std::u16string cls = stored ? stored : u"";
  if (cls.empty()) {
    // Entry 0 is the blank "any class" entry that FillClasses puts at the front.
    if (m_form->Class->count() > 0) m_form->Class->setCurrentIndex(0);
  } else {
    // A class that no longer exists leaves the selection as it is.
    for (int i = 0; i < m_form->Class->count(); ++i) {
      const auto* data = static_cast<const tagClassData*>(m_form->Class->itemData(i).value<void*>());
      if (data && data->name == cls) {
        m_form->Class->setCurrentIndex(i);
        break;
      }
    }
  }
  return hr;
}

// The counterpart of UpdateControl: the three keys written here must match the ones read there.
// The class is stored by name, so reading it back means searching the box for that name.
HRESULT TFindObj::ApplyControl() {
  HRESULT hr = TBaseEditObject::ApplyControl();
  if (FAILED(hr) || !m_form || !m_pPanelData) return hr;
  ITextEncoder* e = encoder();
  if (!e) return hr;
  e->Clear();
  e->AddValueLong(u"OBJECT_FLAGS", static_cast<LONG>(searchFlags()));
  const std::u16string name = m_form->Name->text().toStdU16String();
  e->AddValueString(u"NAME", name.c_str());
  const std::u16string cls = selectedClassName();
  e->AddValueString(u"CLASS", cls.c_str());
  WSTRING_tag text{0, nullptr};
  if (SUCCEEDED(e->GetText(&text))) {
    const std::u16string t = qx::editctl::takeWString(text);
    m_pPanelData->SetName(t.c_str(), F_PCD_S_DATA);
  }
  return hr;
}

// Fills the class box category by category. The entries hold raw pointers to tagClassData objects
// owned by m_classes, so box and vector must be cleared and filled together; the box goes first,
// so that no entry outlives its data.
void TFindObj::FillClasses() {
  if (!m_form) return;
  QComboBox* box = m_form->Class;
  box->clear();
  m_classes.clear();
  const GUID* categories[] = {&CATID_StructureNode, &kCatDataSource, &CATID_DataStorage, &CATID_DataProcessing,
                              &kCatSpecial};
  for (const GUID* cat : categories) {
    // Added per category, before the lookup, so it is there even when the category cannot be
    // enumerated. The box thus has five blank entries, which also separate the groups, and a class
    // found in two categories appears twice.
    box->addItem(QString(), QVariant::fromValue<void*>(nullptr));  // any class
    if (!m_pClassesInfo) continue;
    GUID_BUFFER_tag list{0, nullptr};
    if (FAILED(m_pClassesInfo->EnumCategoryClasses(*cat, &list))) continue;
    for (DWORD i = 0; i < list.nCount; ++i) {
      const GUID& clsid = list.aGuids[i];
      auto data = std::make_unique<tagClassData>();
      data->clsid = clsid;
      data->image = m_pClassesInfo->GetClassImageIndex(clsid, 16);
      const LPCWSTR name = m_pClassesInfo->GetClassName(clsid);
      data->name = name ? name : u"";
      const LPCWSTR display = m_pClassesInfo->GetClassDisplayName(clsid);
      box->addItem(qx::editctl::SharedImage(m_pClassesInfo, data->image),
                   display ? QString::fromUtf16(display) : QString(), QVariant::fromValue<void*>(data.get()));
      // Moving the unique_ptr does not move the object, so the pointer stored in the box stays
      // valid when the vector grows.
      m_classes.push_back(std::move(data));
    }
    // The array returned by EnumCategoryClasses belongs to the caller and is freed once its names
    // and images have been looked up.
    CoTaskMemFree(list.aGuids);
  }
  box->setCurrentIndex(0);
}

// Takes the current target as the search root and refills the class box. If there is no target,
// the old root and classes stay. Rows already listed are not touched.
void TFindObj::Refresh() {
  OBJID root;
  if (FAILED(GetTargetObjid(&root))) return;
  m_root = root;
  const BYTE notify = m_bNotify;
  m_bNotify = 0;
  FillClasses();
  m_bNotify = notify;
}

HRESULT TFindObj::Command(DWORD dwCode) {
  TBaseEditObject::Command(dwCode);
  if (dwCode == F_EO_CANCEL || dwCode == F_EO_UPDATE) Refresh();
  if (dwCode == F_EO_OK || dwCode == F_EO_APPLY || dwCode == F_EO_CANCEL || dwCode == F_EO_UPDATE) m_bModified = 0;
  return S_OK;
}

// Starts a search with the current criteria. New hits are added to the rows already there;
// ClearObjects is what empties the list. The page switches to the results even when the search
// fails or there is no container or root, and the caller gets the error code.
HRESULT TFindObj::FindObjects() {
  if (!m_form) return E_FAIL;
  HRESULT hr = E_FAIL;
  if (m_pContainer && m_root != INVALID_OBJID) {
    const auto* cls = static_cast<const tagClassData*>(m_form->Class->currentData().value<void*>());
    // The pattern goes to the container as a pattern; the container matches it.
    const std::u16string pattern = m_form->Name->text().toStdU16String();
    qx::ObjInfoHolder info;
    // A blank class entry and an empty pattern are both passed as null rather than as an empty
    // value.
    hr = m_pContainer->FindSubChildren(&m_root, cls ? &cls->clsid : nullptr, pattern.empty() ? nullptr : pattern.c_str(),
                                       searchFlags(), kFindInfoMask, info.get());
    if (SUCCEEDED(hr) && info->aObjectId) addRows(*info.operator->());
  }
  setLayout(Layout::ResultsOnly);
  return hr;
}

// Adds a row for each hit whose id is not listed yet. The class, flag and name arrays may be
// missing, in which case GUID_NULL, 0 or an empty path is used. Rows are collected first and
// inserted in one call with repainting off, since there can be thousands.
void TFindObj::addRows(const OBJINFO_tag& info) {
  const BYTE notify = m_bNotify;
  m_bNotify = 0;
  TFindObjListView* list = m_form->Objects;
  list->setUpdatesEnabled(false);
  QList<QTreeWidgetItem*> rows;
  std::vector<std::u16string> notes;  // icon locations, split when a row needs one
  bool notesSplit = false;
  GUID lastClass = GUID_NULL;
  LONG lastClassImage = -1;
  bool lastKnown = false;
  const LPCWSTR names = info.pszNames;
  const DWORD namesLength = names ? info.nNamesLength : 0;
  DWORD at = 0;
  for (DWORD i = 0; i < info.nCount; ++i) {
    // The path of hit i: the next text of the multi-string (empty past its end).
    const DWORD from = at;
    if (at < namesLength) {
      while (at < namesLength && names[at] != 0) ++at;
    }
    const DWORD to = at;
    if (at < namesLength) ++at;
    const OBJID& id = info.aObjectId[i];
    if (!m_listed.insert(id).second) continue;
    const GUID clsid = info.aClassId ? info.aClassId[i] : GUID_NULL;
    const DWORD flags = info.aFlags ? info.aFlags[i] : 0;
    LONG image = -1;
    if (m_pClassesInfo) {
      if (flags & kFindOwnPicture) {
        if (!notesSplit) notes = qx::splitMultiString(info.pszNotes, info.nNotesLength, info.nCount);
        notesSplit = true;
        image = m_pClassesInfo->GetLocationImageIndex(notes[i].c_str(), 16);
      } else {
        // Neighbouring hits of one class share a single lookup. lastKnown is needed because the
        // first hit may itself have the class GUID_NULL, which is the starting value of lastClass.
        if (!lastKnown || clsid != lastClass) {
          lastClassImage = m_pClassesInfo->GetClassImageIndex(clsid, 16);
          lastClass = clsid;
          lastKnown = true;
        }
        image = lastClassImage;
      }
      if (image >= 0 && !list->icons.contains(image))
        list->icons.insert(image, qx::editctl::SharedImage(m_pClassesInfo, image));
    }
    QString path = names ? QString::fromUtf16(names + from, to - from) : QString();
    rows.push_back(new TFindObjRow(clsid, id, image, flags, std::move(path)));
  }
  list->addTopLevelItems(rows);
  list->setUpdatesEnabled(true);
  m_bNotify = notify;
}

void TFindObj::ClearObjects() {
  setLayout(Layout::SearchOnly);
  if (!m_form) return;
  const BYTE notify = m_bNotify;
  m_bNotify = 0;
  // clear() deletes the rows, so the pointer to the pressed one has to go first.
  m_form->Objects->pressed = nullptr;
  m_form->Objects->clear();
  m_form->Objects->icons.clear();
  // Without this, the next search would skip the objects listed before, as addRows takes them for
  // duplicates.
  m_listed.clear();
  m_bNotify = notify;
}

// Called for changes in column 0. It passes the edited name to the container, then makes it part
// of the path or goes back to the stored name after showing the error. An unchanged name is not
// sent.
void TFindObj::Rename(QTreeWidgetItem* item) {
  if (!m_bNotify || !item || item->type() != TFindObjRow::kType || !m_pContainer) return;
  auto* row = static_cast<TFindObjRow*>(item);
  const QString text = row->text(0);
  if (text == row->storedName()) return;
  const std::u16string name = text.toStdU16String();
  const HRESULT hr = m_pContainer->RenameObject(&row->id, name.c_str(), CLSID_FindObj);
  const BYTE notify = m_bNotify;
  // renamed() and restore() both signal a change, which would otherwise lead back into this
  // method.
  m_bNotify = 0;
  if (FAILED(hr)) {
    showFindMessage(std::u16string(FormatHResultText(hr).c_str()));
    row->restore();
  } else {
    row->renamed(text);
  }
  m_bNotify = notify;
}

// Deletes the selected objects after a question that names them; an answer other than Yes leaves
// them alone. One failure does not stop the rest.
void TFindObj::DeleteSelected() {
  if (!m_form || !m_pContainer) return;
  // The rows are gathered up front because deleting a row shifts the indexes of those after it.
  QList<QTreeWidgetItem*> rows;
  for (int i = 0; i < m_form->Objects->topLevelItemCount(); ++i)
    if (m_form->Objects->topLevelItem(i)->isSelected()) rows.push_back(m_form->Objects->topLevelItem(i));
  if (rows.isEmpty()) return;
  std::u16string question(TResLoader().w(10199).c_str());
  for (QTreeWidgetItem* row : rows) question += u"\r\n" + row->text(0).toStdU16String();
  QWidget* main = m_form->window();
  const std::u16string caption = main ? main->windowTitle().toStdU16String() : std::u16string();
  if (LangMessageBox(nullptr, question.c_str(), caption.c_str(), MB_YESNOCANCEL | MB_ICONQUESTION, 0, nullptr,
                     nullptr, 0) != IDYES)
    return;
  std::u16string failed;
  const BYTE notify = m_bNotify;
  m_bNotify = 0;
  for (QTreeWidgetItem* row : rows) {
    // Copied, since the row that holds the id is deleted below while the id is still needed to
    // clear m_listed.
    const OBJID id = rowObjid(row);
    const HRESULT hr = m_pContainer->DeleteTree(&id, CLSID_FindObj);
    if (SUCCEEDED(hr)) {
      m_listed.erase(id);
      if (m_form->Objects->pressed == row) m_form->Objects->pressed = nullptr;
      delete row;
    } else {
      failed += u"\r\n" + row->text(0).toStdU16String() + u": " + std::u16string(FormatHResultText(hr).c_str());
    }
  }
  m_bNotify = notify;
  // The rows that could not be deleted stay, and the user learns which and why, in one message.
  if (!failed.empty()) showFindMessage(std::u16string(TResLoader().w(10199).c_str()) + failed);
}

// Refills m_pList with the selected hits and posts it to the panes named in the panel data. An
// emptied selection is posted too, as an empty list. Without target names the list is refilled but
// not sent.
void TFindObj::SelectionChanged() {
  if (!m_bNotify || !m_form || !m_pList) return;
  QTreeWidget* list = m_form->Objects;
  m_pList->Clear();
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    if (!row->isSelected()) continue;
    if (row->type() != TFindObjRow::kType) continue;
    const auto* hit = static_cast<const TFindObjRow*>(row);
    m_pList->SetInitInfo(&hit->id, &hit->clsid);
  }
  const char16_t* targets = m_pPanelData ? m_pPanelData->GetName(F_PCD_S_EVENTSRC) : nullptr;
  if (!targets) return;
  // "A,B;;C" gives A, B, an empty part that is skipped, and C. Blanks are not trimmed, so "A, B"
  // addresses " B" with its leading space.
  const QStringList names = QString::fromStdU16String(targets).split(QRegularExpression(QStringLiteral("[,;]")));
  for (const QString& n : names) {
    const std::u16string name = n.toStdU16String();
    if (!name.empty()) PostEvent(name.c_str(), m_pList, 1);
  }
}

// Hands the dragged objects to m_pDragDrop. The pressed row goes alone, even if others are
// selected; without one the selected rows go. The list is the same object SelectionChanged uses,
// so its earlier contents are replaced.
void TFindObj::StartDrag() {
  if (!m_form || !m_pList || !m_pDragDrop) return;
  m_pList->Clear();
  auto add = [this](QTreeWidgetItem* row) {
    if (row->type() != TFindObjRow::kType) return;
    const auto* hit = static_cast<const TFindObjRow*>(row);
    m_pList->SetInitInfo(&hit->id, &hit->clsid);
  };
  QTreeWidget* list = m_form->Objects;
  if (QTreeWidgetItem* pressed = m_form->Objects->pressed) {
    add(pressed);
  } else {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->isSelected()) add(list->topLevelItem(i));
  }
  m_pDragDrop->SetData(m_pList);
}

// Takes the objects back out of the slot once the drag is over, whether or not they were dropped.
void TFindObj::EndDrag() {
  if (m_pDragDrop) m_pDragDrop->SetData(nullptr);
}
