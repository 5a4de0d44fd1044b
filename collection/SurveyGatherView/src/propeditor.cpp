// The property page of an online monitor object (see propeditor.h).
#include "propeditor.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QScrollBar>
#include <QStyleOption>
#include <QToolButton>

#include <algorithm>

#include "SurveyGather/onlinedevice.h"
#include "ZeltDict_HandBooks/ZeltDict_HandBooks.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/resource.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/refdata.h"
#include "qxfw/registry.h"
#include "qxfwui/viewerreport.h"
#include "connectviewer.h"

namespace surveygatherview {
namespace {

// Shows and edits the settings and channel links of an online device. LoadData makes the form and
// opens the device's template, FillDeviceInfo fills the fields, and FillChannels reads the points
// below the scope and fits the three grids. The grids know nothing of points: callbacks set by
// InstallHandlers draw and edit them through points_ and the channel map chosen by the grid's tag.
// Map entries are indexes into points_, so the two must be replaced together. Channel edits stay
// in the maps until SaveData writes them into the template and hands it to the storage.
constexpr UINT IDS_SERIAL_NUMBER = 17152;
constexpr UINT IDS_LINK_ADDRESS = 17153;
constexpr UINT IDS_LINK_BAUDRATE = 17154;
constexpr UINT IDS_LINK_PORT = 17155;
constexpr UINT IDS_DEVICE_NAME = 17156;
constexpr UINT IDS_DEVICE_TYPE = 17157;
constexpr UINT IDS_VIBRO_CHANNELS = 17158;
constexpr UINT IDS_TACHO_CHANNELS = 17159;
constexpr UINT IDS_PARAMS_CHANNELS = 17161;
constexpr UINT IDS_COLUMN_NUMBER = 17162;
constexpr UINT IDS_COLUMN_CODE = 17163;
constexpr UINT IDS_COLUMN_NAME = 17164;

// A stored address above this is taken as 0 at load. One from 125 to 600 is still shown as stored,
// although the clamp lets the user enter no more than 124.
constexpr ULONG kHighestStoredAddress = 600;
constexpr int kSerialChars = 15;
constexpr DWORD kObjectNameChars = 256;
// The three heights are upper limits: FitChannelGrid starts from them and shortens a grid whose
// rows need less.
constexpr int kVibroHeight = 500;
constexpr int kTachoHeight = 300;
constexpr int kParamsHeight = 287;
constexpr int kNumberColumnWidth = 40;

QString ObjectNameText(IObjectContainer* container, const OBJID& id) {
  if (!container) return {};
  // One unit longer than the length given to GetObjectName, so the terminator written after the
  // call always fits.
  char16_t buffer[kObjectNameChars + 1] = {};
  DWORD length = 0;
  if (FAILED(container->GetObjectName(&id, kObjectNameChars, reinterpret_cast<LPWSTR>(buffer), &length))) return {};
  buffer[kObjectNameChars] = 0;
  return QString::fromUtf16(buffer);
}

QString Text(LPCWSTR s) { return s ? QString::fromUtf16(reinterpret_cast<const char16_t*>(s)) : QString(); }

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->move(x, y);
  // Sized to the text and font of this moment; a label whose text or font changes later has to be
  // sized again by the caller.
  l->adjustSize();
  return l;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& geometry) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QLatin1String(name));
  e->setGeometry(geometry);
  return e;
}

QFrame* MakeBevel(QWidget* parent, const char* name, int y) {
  auto* b = new QFrame(parent);
  b->setObjectName(QLatin1String(name));
  b->setFrameShape(QFrame::HLine);
  b->setFrameShadow(QFrame::Sunken);
  b->setGeometry(8, y, 728, 2);
  return b;
}

}  // namespace

// ---- the grid ----

class TChannelGrid::Model final : public QAbstractTableModel {
 public:
  explicit Model(TChannelGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : grid_->rows_; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
  // The model only tells the number of rows and columns. What a cell shows is painted through
  // onDrawCell, so no data comes from here.
  QVariant data(const QModelIndex&, int) const override { return {}; }
  void reset(int rows) {
    beginResetModel();
    // The row count lives in the grid and is changed between the begin and end of the reset, so
    // that views and listeners never see it change unannounced.
    grid_->rows_ = rows;
    endResetModel();
  }

 private:
  TChannelGrid* grid_;
};

TChannelGrid::TChannelGrid(QWidget* parent) : QAbstractScrollArea(parent), model_(new Model(this)) {
  setFocusPolicy(Qt::StrongFocus);
  // With the bar always there the viewport keeps its width whatever the number of rows, and the
  // column widths computed from it stay right.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    // For a scroll area Qt gives this position in viewport coordinates, so it is the viewport that
    // maps it to the screen.
    if (onPopup) onPopup(viewport()->mapToGlobal(p));
  });
  // Stays hidden until FitChannelGrid finds that the device has channels of this kind.
  hide();
}

QAbstractItemModel* TChannelGrid::model() const { return model_; }

void TChannelGrid::layOut() {
  // The viewport and the bar placed for the grid's size now, also while it is hidden (a hidden
  // widget gets its resize event only when it shows): the page sizes the columns and fits the
  // grid's height by the viewport right after setting rows, row height or column widths.
  setViewportMargins(0, 0, 0, 0);
  updateScrollBar();
}

void TChannelGrid::setRowCount(int rows) {
  rows = std::max(rows, 0);
  layOut();
  if (rows == rows_) return;
  model_->reset(rows);
  // A current cell whose row is gone is dropped without calling onSelectCell.
  if (currentRow_ >= rows_) currentRow_ = currentColumn_ = -1;
  updateScrollBar();
  viewport()->update();
}

void TChannelGrid::setDefaultRowHeight(int height) {
  // At least 1, because indexAt, paintEvent and the paging keys divide by the row height.
  height = std::max(height, 1);
  layOut();
  if (height == rowHeight_) return;
  rowHeight_ = height;
  updateScrollBar();
  viewport()->update();
}

int TChannelGrid::columnWidth(int column) const { return column >= 0 && column < kColumns ? widths_[column] : 0; }

void TChannelGrid::setColumnWidth(int column, int width) {
  layOut();
  if (column < 0 || column >= kColumns || widths_[column] == std::max(width, 0)) return;
  widths_[column] = std::max(width, 0);
  viewport()->update();
}

// The sum of the widths to the left of the column. Given kColumns it is the width of the whole
// grid, which paintEvent uses as the right end of the lines.
int TChannelGrid::columnX(int column) const {
  int x = 0;
  for (int c = 0; c < column; ++c) x += widths_[c];
  return x;
}

// The cell without the grid line at its right and bottom, in viewport coordinates.
QRect TChannelGrid::cellRect(int row, int column) const {
  // Example: with rows 24 high and the bar at 30, row 2 starts at 2 * 24 - 30 = 18 and its cell is
  // 23 high, leaving one pixel for the line.
  return QRect(columnX(column), row * rowHeight_ - verticalScrollBar()->value(), widths_[column] - 1, rowHeight_ - 1);
}

QModelIndex TChannelGrid::indexAt(const QPoint& pos) const {
  const int y = pos.y() + verticalScrollBar()->value();
  // Negative values are refused before the division, which rounds toward zero and would place a y
  // of -5 in row 0.
  if (pos.x() < 0 || y < 0) return {};
  const int row = y / rowHeight_;
  int column = 0;
  for (int x = widths_[0]; column < kColumns && pos.x() >= x; x += column + 1 < kColumns ? widths_[column + 1] : 0)
    ++column;
  if (row >= rows_ || column >= kColumns) return {};
  return model_->index(row, column);
}

QRect TChannelGrid::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model_) return {};
  return cellRect(index.row(), index.column());
}

void TChannelGrid::setCurrentCell(int row, int column) {
  // One coordinate out of range clears both, so the current cell is either complete or -1, -1.
  if (row < 0 || row >= rows_ || column < 0 || column >= kColumns) row = column = -1;
  // Done before the test for an unchanged cell: selecting the current cell again still scrolls it
  // into view.
  if (row >= 0) ensureVisible(row);
  if (row == currentRow_ && column == currentColumn_) return;
  currentRow_ = row;
  currentColumn_ = column;
  viewport()->update();
  if (onSelectCell) onSelectCell();
}

void TChannelGrid::updateScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  const int page = viewport()->height();
  // The bar counts pixels, not rows: 10 rows of 24 in a viewport of 200 give the range 0 to 40,
  // and rows that fit give 0 to 0.
  bar->setRange(0, std::max(0, rows_ * rowHeight_ - page));
  bar->setPageStep(std::max(page, 1));
  bar->setSingleStep(rowHeight_);
}

void TChannelGrid::ensureVisible(int row) {
  QScrollBar* bar = verticalScrollBar();
  const int top = row * rowHeight_, page = viewport()->height();
  // Scrolls no further than needed. With rows of 24, a viewport of 200 and the bar at 0, row 10
  // ends at 264, so the bar goes to 64 and the row sits at the lower edge.
  if (top < bar->value())
    bar->setValue(top);
  else if (top + rowHeight_ > bar->value() + page)
    bar->setValue(top + rowHeight_ - page);
}

void TChannelGrid::paintEvent(QPaintEvent* e) {
  QPainter painter(viewport());
  const QRect area = e->rect();
  const int offset = verticalScrollBar()->value();
  // Only rows touching the area to repaint are drawn. For an area from 0 to 99, a bar at 30 and
  // rows of 24 these are rows 1 (30 / 24) to 5 (129 / 24). This also limits which code texts
  // DrawChannelCell has to read.
  const int first = std::max(0, (area.top() + offset) / rowHeight_);
  const int last = std::min(rows_ - 1, (area.bottom() + offset) / rowHeight_);
  const int right = columnX(kColumns);
  if (onDrawCell)
    for (int r = first; r <= last; ++r)
      for (int c = 0; c < kColumns; ++c) {
        const QRect cell = cellRect(r, c);
        if (!cell.intersects(area)) continue;
        // The callback sets a font and a pen of its own; saving and restoring keeps them from the
        // next cell and from the grid lines.
        painter.save();
        onDrawCell(painter, c, r, cell);
        painter.restore();
      }
  // The grid lines at the right and bottom of every cell.
  QStyleOption option;
  option.initFrom(this);
  painter.setPen(QColor::fromRgba(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this))));
  const int bottom = rows_ * rowHeight_ - offset - 1;
  for (int r = first; r <= last; ++r) {
    // The line takes the pixel that cellRect leaves free: for row 0 of height 24, unscrolled, the
    // cell covers 0 to 22 and the line is at 23.
    const int y = (r + 1) * rowHeight_ - offset - 1;
    painter.drawLine(0, y, right - 1, y);
  }
  if (rows_ > 0)
    for (int c = 0, x = 0; c < kColumns; ++c) {
      x += widths_[c];
      painter.drawLine(x - 1, std::max(area.top(), -offset), x - 1, std::min(area.bottom(), bottom));
    }
}

void TChannelGrid::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // The range depends on the viewport's height, so it has to follow each new size.
  updateScrollBar();
}

void TChannelGrid::keyPressEvent(QKeyEvent* e) {
  // The page sees the key first; when it answers true, as for Delete on a channel, the grid does
  // not move the current cell.
  if (onKeyDown && onKeyDown(e->key(), e->modifiers())) return;
  // Without rows the clamp below would get an upper bound of -1 under its lower bound of 0.
  if (rows_ == 0) {
    QAbstractScrollArea::keyPressEvent(e);
    return;
  }
  // No current cell counts as row 0, column 0, so the first Down goes to row 1, the first row
  // below the heading.
  int row = std::max(currentRow_, 0), column = std::max(currentColumn_, 0);
  const int page = std::max(1, viewport()->height() / rowHeight_);
  const bool control = e->modifiers() & Qt::ControlModifier;
  switch (e->key()) {
    case Qt::Key_Up: --row; break;
    case Qt::Key_Down: ++row; break;
    case Qt::Key_Left: --column; break;
    case Qt::Key_Right: ++column; break;
    case Qt::Key_PageUp: row -= page; break;
    case Qt::Key_PageDown: row += page; break;
    // Home and End move along the row; with Ctrl they move to the first or last row and keep the
    // column.
    case Qt::Key_Home: (control ? row : column) = 0; break;
    case Qt::Key_End: control ? row = rows_ - 1 : column = kColumns - 1; break;
    default: QAbstractScrollArea::keyPressEvent(e); return;
  }
  // Clamped here because setCurrentCell takes an out-of-range cell as a wish to clear it: Up in
  // row 0 must stay there.
  setCurrentCell(std::clamp(row, 0, rows_ - 1), std::clamp(column, 0, kColumns - 1));
  e->accept();
}

void TChannelGrid::mousePressEvent(QMouseEvent* e) {
  QAbstractScrollArea::mousePressEvent(e);
  const QModelIndex index = indexAt(e->position().toPoint());
  // A press outside the cells keeps the current one.
  if (index.isValid()) setCurrentCell(index.row(), index.column());
}

void TChannelGrid::mouseReleaseEvent(QMouseEvent* e) {
  QAbstractScrollArea::mouseReleaseEvent(e);
  if (onMouseUp) onMouseUp(e->position().toPoint());
}

// ---- the up-down ----

TUpDown::TUpDown(QLineEdit* associate, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), associate_(associate), minimum_(minimum), maximum_(maximum), position_(minimum) {
  auto* up = new QToolButton(this);
  up->setArrowType(Qt::UpArrow);
  up->setObjectName(QStringLiteral("up"));
  auto* down = new QToolButton(this);
  down->setArrowType(Qt::DownArrow);
  down->setObjectName(QStringLiteral("down"));
  up->setGeometry(0, 0, 16, 10);
  down->setGeometry(0, 11, 16, 10);
  connect(up, &QToolButton::clicked, this, [this] { step(1); });
  connect(down, &QToolButton::clicked, this, [this] { step(-1); });
  resize(16, 21);
}

// Moves the position only and leaves the edit alone, so the page can set it from a typed or loaded
// number without changing the text.
void TUpDown::setPosition(int position) { position_ = std::clamp(position, minimum_, maximum_); }

void TUpDown::step(int delta) {
  // Counts from the stored position, not from the edit's text; ClampPortAddressEdit therefore sets
  // the position after each change of the text.
  setPosition(position_ + delta);
  // Setting the text fires the edit's textChanged, and by that way the step is clamped and
  // reported like typed input.
  if (associate_) associate_->setText(QString::number(position_));
}

// ---- the form ----

TOnLineDevicePropEditorForm::TOnLineDevicePropEditorForm(QWidget* owner) : TBaseViewerForm(owner, true) {
  setObjectName(QStringLiteral("OnLineDevicePropEditorForm"));
  QWidget* c = scrollContent();
  // One loader for the form's texts (each loader reads the configured language).
  TResLoader loader;
  // Hides the function of the same name within the constructor, so that the lookups below all use
  // the one loader.
  auto ResString = [&loader](UINT id) { return QString::fromStdU16String(std::u16string(loader.w(id).c_str())); };
  c->resize(744, 980);
  QFont bold = font();
  bold.setBold(true);

  PictImage = new QLabel(c);
  PictImage->setObjectName(QStringLiteral("PictImage"));
  PictImage->setGeometry(8, 8, 105, 78);
  PictImage->setAttribute(Qt::WA_TranslucentBackground);
  Label5 = MakeLabel(c, "Label5", ResString(IDS_DEVICE_NAME), 124, 10);
  NameLabel = MakeLabel(c, "NameLabel", QString(), 250, 10);
  NameLabel->resize(480, 16);
  NameLabel->setTextFormat(Qt::PlainText);  // the object's name as written, never read as markup
  Label = MakeLabel(c, "Label", ResString(IDS_DEVICE_TYPE), 124, 32);
  TypeLabel1 = MakeLabel(c, "TypeLabel1", QStringLiteral("<none>"), 250, 32);
  TypeLabel1->resize(480, 16);
  SerNumLabel = MakeLabel(c, "SerNumLabel", ResString(IDS_SERIAL_NUMBER), 124, 58);
  SerNumEdit = MakeEdit(c, "SerNumEdit", QRect(250, 54, 150, 21));
  SerNumEdit->setMaxLength(kSerialChars);
  for (QWidget* w : std::initializer_list<QWidget*>{Label, Label5, TypeLabel1, NameLabel, SerNumLabel, SerNumEdit})
    w->setFont(bold);
  // MakeLabel measured these with the normal font; in bold they need more room. The two labels
  // with changing text keep their fixed width of 480 instead.
  for (QLabel* l : {Label, Label5, SerNumLabel}) l->adjustSize();
  Bevel1 = MakeBevel(c, "Bevel1", 92);

  AddressLabel = MakeLabel(c, "AddressLabel", ResString(IDS_LINK_ADDRESS), 8, 106);
  AddressEdit = MakeEdit(c, "AddressEdit", QRect(80, 102, 50, 21));
  AddressEdit->setText(QStringLiteral("0"));
  AddressUpDown = new TUpDown(AddressEdit, 1, kMaxDeviceAddress, c);
  AddressUpDown->setObjectName(QStringLiteral("AddressUpDown"));
  AddressUpDown->move(130, 102);
  PortLabel = MakeLabel(c, "PortLabel", ResString(IDS_LINK_PORT), 164, 106);
  PortEdit = MakeEdit(c, "PortEdit", QRect(220, 102, 50, 21));
  PortEdit->setText(QStringLiteral("0"));
  // Position 0 lets a stored port of 0 be shown as loaded. Stepping down from 1 puts 0 in the
  // edit, which the clamp turns back into 1.
  PortUpDown = new TUpDown(PortEdit, 0, kMaxPortNumber, c);
  PortUpDown->setObjectName(QStringLiteral("PortUpDown"));
  PortUpDown->move(270, 102);
  SpeedLabel = MakeLabel(c, "SpeedLabel", ResString(IDS_LINK_BAUDRATE), 304, 106);
  SpeedComboBox = new QComboBox(c);
  SpeedComboBox->setObjectName(QStringLiteral("SpeedComboBox"));
  SpeedComboBox->setGeometry(380, 102, 130, 21);
  Bevel2 = MakeBevel(c, "Bevel2", 130);

  VibroLabel = MakeLabel(c, "VibroLabel", ResString(IDS_VIBRO_CHANNELS), 8, 138);
  VibroGrid = new TChannelGrid(c);
  VibroGrid->setObjectName(QStringLiteral("VibroGrid"));
  VibroGrid->setGeometry(8, 156, 400, kVibroHeight);
  TachoLabel = MakeLabel(c, "TachoLabel", ResString(IDS_TACHO_CHANNELS), 8, 660);
  TachoGrid = new TChannelGrid(c);
  TachoGrid->setObjectName(QStringLiteral("TachoGrid"));
  TachoGrid->setGeometry(8, 680, 400, kTachoHeight);
  ParamsLabel = MakeLabel(c, "ParamsLabel", ResString(IDS_PARAMS_CHANNELS), 420, 138);
  ParamsGrid = new TChannelGrid(c);
  ParamsGrid->setObjectName(QStringLiteral("ParamsGrid"));
  ParamsGrid->setGeometry(420, 156, 316, kParamsHeight);
  // Each heading appears together with its grid, in PlaceTachoRow.
  for (QLabel* l : {VibroLabel, TachoLabel, ParamsLabel}) l->hide();

  mnPoints = new QMenu(this);
  mnPoints->setObjectName(QStringLiteral("mnPoints"));
  // Gives the grids their row height before a page is attached; later changes come through
  // onRefit.
  SetGridRowHeights();
}

int TOnLineDevicePropEditorForm::FontHeight() const { return QFontMetrics(font()).height(); }

void TOnLineDevicePropEditorForm::SetGridRowHeights() {
  // The font's height plus 8: a font 16 high gives rows of 24.
  for (TChannelGrid* g : {VibroGrid, TachoGrid, ParamsGrid}) g->setDefaultRowHeight(FontHeight() + 8);
}

void TOnLineDevicePropEditorForm::resizeEvent(QResizeEvent* e) {
  TBaseViewerForm::resizeEvent(e);
  // onRefit is there once InstallHandlers has run. Until then there are no channels to fit and the
  // row heights are enough.
  if (onRefit) onRefit();
  else SetGridRowHeights();
}

void TOnLineDevicePropEditorForm::paintEvent(QPaintEvent* e) {
  TBaseViewerForm::paintEvent(e);
  // Cheap to call on each paint: RefitOnFontChange returns at once while the font's height is the
  // same, which also keeps painting from starting an endless round of refits.
  if (onRefit) onRefit();
}

void TOnLineDevicePropEditorForm::changeEvent(QEvent* e) {
  TBaseViewerForm::changeEvent(e);
  if (e->type() == QEvent::FontChange && onRefit) onRefit();
}

// ---- the page ----

TOnLineDevicePropEditor::TOnLineDevicePropEditor(IUnknown* outer, REFCLSID clsid) : TBaseViewer(outer), clsid_(clsid) {
  // The page opens the device itself for its template and for its save.
  m_bOpenDataStorage = 0;
}

TOnLineDevicePropEditor::~TOnLineDevicePropEditor() = default;

HRESULT TOnLineDevicePropEditor::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  const HRESULT hr = TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  // Editor and viewer are this one class, told apart only by the class id that the class table
  // passes in.
  readOnly_ = clsid_ == CLSID_OnLineDevicePropViewer;
  return hr;
}

HRESULT TOnLineDevicePropEditor::UnbindFromObject() {
  // The maps hold indexes into points_, which is emptied below, so neither may outlive the other.
  for (ChannelMap* m : maps_) m->clear();
  // The frame binds a kept page to the next monitor of its class: nothing of this one stays.
  baudRates_.reset();
  baudRatesFetched_ = false;
  template_.reset();
  points_.clear();
  popupGrid_ = nullptr;
  return TBaseViewer::UnbindFromObject();
}

void TOnLineDevicePropEditor::OnObjectChanged() {
  // A change of the object refreshes its name only; edits not yet saved stay in the page.
  if (form_) form_->NameLabel->setText(ObjectNameText(m_pBoundContainer, m_TargetObjid));
}

HRESULT TOnLineDevicePropEditor::LoadData() {
  IObjectContainer* container = m_pBoundContainer;
  frequencyUnits_ = FrequencyUnits(container);
  if (!form_) {
    // Made inside the container form, whose font the page takes: moved into its scroll box the
    // form's widgets then keep their fonts, and none of them is laid out again.
    if (!m_pContForm) {
      // Called for m_pContForm; the widget it hands back is not used.
      QWidget* control = nullptr;
      GetControl(&control, 0);
    }
    form_ = new TOnLineDevicePropEditorForm(m_pContForm);
    SetPageForm(form_);
  }
  TOnLineDevicePropEditorForm* f = form_;
  if (!container) return S_OK;

  OBJID source = INVALID_OBJID;
  // A failed call or an invalid source id means the object is no link. For a link, source_ is the
  // object it refers to and decides where FillChannels looks for points, while the template is
  // still read from the object itself.
  link_ = SUCCEEDED(container->GetLinkSource(&m_TargetObjid, &source, 0)) && qx::isValidObjid(source);
  source_ = link_ ? source : m_TargetObjid;

  OBJID machine = INVALID_OBJID;
  // Any answer but S_OK, a failure included, counts as lying outside a machine.
  outsideMachine_ = container->FindSubParent(&m_TargetObjid, &CLSID_MachineNode, nullptr, &machine) != S_OK;
  // Has to come before FillDeviceInfo, which only ever hides some of these widgets and would
  // otherwise be overruled.
  for (QWidget* w : std::initializer_list<QWidget*>{f->SerNumEdit, f->SerNumLabel, f->SpeedComboBox, f->SpeedLabel,
                                                    f->AddressEdit, f->AddressUpDown, f->AddressLabel, f->PortEdit,
                                                    f->PortUpDown, f->PortLabel})
    w->setVisible(!outsideMachine_);

  f->NameLabel->setText(ObjectNameText(container, m_TargetObjid));

  qx::ComPtr<IDataStorage> storage;
  template_.reset();
  // The device's settings come by value: a workstation whose container runs in the container
  // server reads them only with the template's library loaded, which the storage's proxy/stub
  // library (qxpl_proxyst) loads with it; the page is the first to read them there.
  if (FAILED(container->OpenObject(&m_TargetObjid, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage ||
      FAILED(storage->GetDataTemplate(IID_IOnLineDeviceTemplate, template_.put_void())) || !template_) {
    // With no template SaveData answers E_FAIL and FitAllGrids does nothing, so a failed load
    // cannot write to the device.
    template_.reset();
    return S_OK;
  }
  // If the device's fields cannot be filled, the channels are not filled either; the page still
  // counts as loaded.
  if (SUCCEEDED(FillDeviceInfo())) FillChannels();
  return S_OK;
}

HRESULT TOnLineDevicePropEditor::FillDeviceInfo() {
  TOnLineDevicePropEditorForm* f = form_;
  IOnLineDeviceTemplate* t = template_.get();

  // The model's name from the device handbook.
  QString model = QStringLiteral("<none>");
  qx::ComPtr<IZeltDict_HandBooks> handbooks;
  if (SUCCEEDED(CoCreateInstance(CLSID_ZeltDict_HandBooks, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_HandBooks,
                                 handbooks.put_void())) &&
      handbooks && SUCCEEDED(handbooks->Init(static_cast<LONG>(qx::resourceLanguage())))) {
    qx::ComPtr<IDispatch> book;
    qx::ComPtr<IZeltDict_HandBook> devices;
    BSTR description = nullptr;
    if (SUCCEEDED(handbooks->getHandBook(EN_HANDBOOK_DEVICES, book.put())) && book &&
        SUCCEEDED(book->QueryInterface(IID_IZeltDict_HandBook, devices.put_void())) && devices &&
        devices->getDescription(t->GetDeviceTypeID(), &description) == S_OK && description)
      model = Text(description);
    // Outside the condition, so the string is freed also when getDescription gave one with a
    // result other than S_OK.
    SysFreeString(description);
  }
  f->TypeLabel1->setText(model);

  // The picture the template names, from the default resource library.
  const QString bitmap = Text(t->GetBitmapName());
  // Emptied first: a device without a picture, or with one that cannot be decoded, shows none
  // instead of the previous one.
  picture_ = QPixmap();
  if (!bitmap.isEmpty()) {
    const std::vector<uint8_t> bytes = qx::loadResourceImage(TResLoader().Module(), bitmap.toStdU16String());
    QImage image;
    if (!bytes.empty() && image.loadFromData(bytes.data(), static_cast<int>(bytes.size())))
      picture_ = QPixmap::fromImage(image);
  }
  f->PictImage->setPixmap(picture_);

  // The baud rates, once per page.
  if (!baudRatesFetched_) {
    qx::ComPtr<ICollectorOnLineDevice> device;
    HRESULT hr = m_pBoundContainer->OpenObject(&m_TargetObjid, nullptr, IID_ICollectorOnLineDevice,
                                                device.put_void(), 0);
    if (SUCCEEDED(hr) && !device) hr = E_NOINTERFACE;
    // Leaves before the handlers are installed and before baudRatesFetched_ is set, so the next
    // load asks again.
    if (FAILED(hr)) return hr;
    hr = device->getEnumBaudRates(baudRates_.put());
    if (FAILED(hr)) return hr;
    // A successful answer without a list is remembered too and counts as no rates.
    baudRatesFetched_ = true;
  }
  TOnLineDeviceLink* link = t->GetLink();
  TOnLineDeviceLink none{};
  // Lets the code below read and write a link without testing for null; what it writes to this
  // local one is lost.
  if (!link) link = &none;
  const ULONG rates = baudRates_ ? baudRates_->GetCount() : 0;
  {
    // Filling the box is no change by the user: on a reload the handlers are already connected and
    // would report one through DataChanged.
    QSignalBlocker block(f->SpeedComboBox);
    f->SpeedComboBox->clear();
    if (rates == 0) {
      f->SpeedComboBox->hide();
      f->SpeedLabel->hide();
    } else {
      const ULONG* ids = baudRates_->Ary();
      for (ULONG i = 0; i < rates; ++i)
        f->SpeedComboBox->addItem(Text(baudRates_->Desc(i)), QVariant::fromValue<uint>(ids ? ids[i] : 0));
      if (rates == 1) {
        // A single rate goes into the template already here, because SaveData takes the rate from
        // the box only when there are two or more.
        link->BaudRate = ids ? ids[0] : 0;
        f->SpeedComboBox->setCurrentIndex(0);
      } else {
        // A stored rate missing from the list gives index -1: the box shows no choice, and
        // SaveData then keeps the stored rate.
        f->SpeedComboBox->setCurrentIndex(f->SpeedComboBox->findData(QVariant::fromValue<uint>(link->BaudRate)));
      }
    }
  }

  const bool editable = !readOnly_;
  const bool shopMonitor = t->GetDeviceTypeID() == kMachineShopMonitor;
  {
    QSignalBlocker b1(f->SerNumEdit), b2(f->PortEdit), b3(f->AddressEdit);
    f->SerNumEdit->setText(Text(t->GetSerialNumber()));
    if (shopMonitor) {
      for (QWidget* w : std::initializer_list<QWidget*>{f->PortUpDown, f->PortEdit, f->PortLabel}) w->hide();
    } else {
      // A stored port of 500 is shown as 128. SaveData makes the same comparison with the limited
      // value, so 500 survives unless the user changes it.
      f->PortUpDown->setPosition(static_cast<int>(std::min<ULONG>(link->Port, kMaxPortNumber)));
      f->PortEdit->setText(QString::number(f->PortUpDown->position()));
    }
    // Changes the template in memory: 601 becomes 0 here, while 300 is kept and shown.
    if (link->Address > kHighestStoredAddress) link->Address = 0;
    f->AddressEdit->setText(QString::number(link->Address));
    // The position is limited to 1 to 124 whatever the edit shows: for a stored 200 the edit reads
    // 200 and the position is 124.
    f->AddressUpDown->setPosition(static_cast<int>(link->Address));
  }

  // Comes after the values are set, so the first load reaches none of the handlers.
  InstallHandlers();
  f->SerNumEdit->setEnabled(editable);
  f->SpeedComboBox->setEnabled(editable);
  f->PortEdit->setEnabled(editable);
  f->PortUpDown->setEnabled(editable);
  // A shop monitor's address is shown but cannot be edited; its port is hidden altogether.
  f->AddressEdit->setEnabled(editable && !shopMonitor);
  f->AddressUpDown->setEnabled(editable && !shopMonitor);
  const QColor colour = editable ? QColor(0xFF, 0xFF, 0xFF) : f->palette().color(QPalette::Midlight);
  for (QWidget* w : std::initializer_list<QWidget*>{f->SerNumEdit, f->SpeedComboBox, f->PortEdit, f->AddressEdit}) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, colour);
    p.setColor(QPalette::Button, colour);
    w->setPalette(p);
  }
  return S_OK;
}

void TOnLineDevicePropEditor::InstallHandlers() {
  // Once per form: the unbinding deletes the form, and the next binding makes a new one.
  if (handlersForm_ == form_) return;
  handlersForm_ = form_;
  TOnLineDevicePropEditorForm* f = form_;
  // The form is the context object of these connections, so they end when it is deleted.
  QObject::connect(f->SerNumEdit, &QLineEdit::textChanged, f, [this] { DataChanged(form_->SerNumEdit); });
  QObject::connect(f->SpeedComboBox, &QComboBox::currentIndexChanged, f, [this] { DataChanged(form_->SpeedComboBox); });
  QObject::connect(f->AddressEdit, &QLineEdit::textChanged, f, [this] { ClampPortAddressEdit(form_->AddressEdit); });
  QObject::connect(f->PortEdit, &QLineEdit::textChanged, f, [this] { ClampPortAddressEdit(form_->PortEdit); });
  for (TChannelGrid* g : {f->VibroGrid, f->TachoGrid, f->ParamsGrid}) {
    g->onDrawCell = [this, g](QPainter& p, int col, int row, const QRect& r) { DrawChannelCell(g, p, col, row, r); };
    g->onKeyDown = [this, g](int key, Qt::KeyboardModifiers m) { return ChannelKeyDown(g, key, m); };
    g->onMouseUp = [this, g](const QPoint& pos) { ChannelMouseUp(g, pos); };
    g->onSelectCell = [this, g] { ChannelSelectCell(g); };
    g->onPopup = [this, g](const QPoint& global) {
      // Neither a link nor a viewer page offers the menu, as its items would change channels.
      if (link_ || readOnly_) return;
      // Remembered for PointsMenuClick, which gets only the chosen item and has to know which grid
      // it was opened for.
      popupGrid_ = g;
      PointsMenuPopup(g);
      form_->mnPoints->popup(global);
    };
  }
  f->onRefit = [this] { RefitOnFontChange(); };
}

void TOnLineDevicePropEditor::FillChannels() {
  TOnLineDevicePropEditorForm* f = form_;
  IObjectContainer* container = m_pBoundContainer;
  OBJID scope = INVALID_OBJID;
  // A link, or a device outside a machine, takes its points from the machine model above source_;
  // otherwise they come from the machine above it.
  const GUID& scopeClass = link_ || outsideMachine_ ? CLSID_MachineModelNode : CLSID_MachineNode;
  // Without such a parent there are no points to offer and the grids stay as they are.
  if (container->FindSubParent(&source_, &scopeClass, nullptr, &scope) != S_OK) return;
  // The code texts are read as the grids and the menu show them: a machine of thousands of points
  // shows few of them.
  std::vector<PointInfo> points;
  // Read into a local list, so a failed listing leaves the present points and the maps that index
  // them untouched.
  if (FAILED(ReadPoints(container, scope, frequencyUnits_.get(), points, false))) return;
  // The direction names are dropped with the old points; CodeText reads them again when it first
  // needs them.
  directions_.reset();
  directionsRead_ = false;

  points_ = std::move(points);
  f->mnPoints->clear();
  // An emptied map tells FitChannelGrid to fill it anew, now with indexes into the new list.
  for (ChannelMap* m : maps_) m->clear();
  // The tag equals the kind of point the grid takes. MapOf picks the map by it and the menu its
  // items.
  f->VibroGrid->tag = kPointVibration;
  f->TachoGrid->tag = kPointTacho;
  f->ParamsGrid->tag = kPointParameter;
  FitAllGrids();
}

// Also called after a font change. The maps are no longer empty then and are not filled again, so
// unsaved edits survive a refit.
void TOnLineDevicePropEditor::FitAllGrids() {
  TOnLineDevicePropEditorForm* f = form_;
  IOnLineDeviceTemplate* t = template_.get();
  if (!f || !t) return;
  FitChannelGrid(vibroMap_, t->GetVibroChannels(), f->VibroGrid, t->GetVibroCount(), kPointVibration, kVibroHeight);
  FitChannelGrid(tachoMap_, t->GetTachoChannels(), f->TachoGrid, t->GetTachoCount(), kPointTacho, kTachoHeight);
  FitChannelGrid(paramsMap_, t->GetParamsChannels(), f->ParamsGrid, t->GetParamsCount(), kPointParameter,
                 kParamsHeight);
  // Last, because the tacho grid sits below the vibration grid, whose final height is known only
  // now.
  PlaceTachoRow();
}

void TOnLineDevicePropEditor::PlaceTachoRow() {
  TOnLineDevicePropEditorForm* f = form_;
  f->TachoLabel->move(f->TachoLabel->x(), f->VibroGrid->y() + f->VibroGrid->height() + 4);
  f->TachoGrid->move(f->TachoGrid->x(), f->TachoLabel->y() + f->TachoLabel->height() + 4);
  // isHidden tells what was set on the grid itself. isVisible would be false as long as the page
  // has not been shown, and the headings would stay hidden.
  f->VibroLabel->setVisible(!f->VibroGrid->isHidden());
  f->TachoLabel->setVisible(!f->TachoGrid->isHidden());
  f->ParamsLabel->setVisible(!f->ParamsGrid->isHidden());
}

void TOnLineDevicePropEditor::FitChannelGrid(ChannelMap& map, const OBJID* stored, TChannelGrid* grid, ULONG count,
                                             LONG kind, int height) {
  if (count == 0) {
    grid->hide();
    return;
  }
  // Starts from the full height each time, so a grid shortened earlier can grow again when a
  // larger font needs it.
  grid->resize(grid->width(), height);
  grid->show();
  if (map.empty()) {
    FillChannelMap(map, points_, stored, count, kind);
    // One row more than there are channels, for the heading in row 0: 16 channels make 17 rows,
    // and row r stands for channel r - 1.
    grid->setRowCount(static_cast<int>(count) + 1);
  }
  // The code gets one third and the name two thirds of what the number column leaves: a viewport
  // 376 wide gives (376 - 40) / 3 = 112, so the widths are 40, 112 and 224.
  const int quotient = (grid->viewport()->width() - kNumberColumnWidth) / 3;
  grid->setColumnWidth(0, kNumberColumnWidth);
  grid->setColumnWidth(1, quotient);
  grid->setColumnWidth(2, quotient * 2);
  // The grid ends with its last row when the rows take less than its height.
  int rows = 0;
  for (int r = 0; r < grid->rowCount(); ++r) rows += grid->rowHeight(r);
  const int frame = grid->height() - grid->viewport()->height();
  // 17 rows of 24 take 408, so a grid of height 500 shrinks to 408 plus its frame; 25 rows take
  // 600, so it keeps its height and scrolls.
  if (rows < grid->viewport()->height()) grid->resize(grid->width(), rows + frame);
}

// Reads a point's code text at first use and keeps it in points_. The reference returned points
// into that list and is valid only until the list is replaced.
const std::u16string& TOnLineDevicePropEditor::CodeText(size_t index) {
  PointInfo& p = points_[index];
  if (!p.codeRead) {
    // A flag rather than a test for null: when the direction names cannot be had, that is
    // remembered and not tried again for each point.
    if (!directionsRead_) {
      directions_ = DirectionTypes(m_pBoundContainer);
      directionsRead_ = true;
    }
    p.codeText = PointCodeTextWith(m_pBoundContainer, p.point, directions_.get());
    p.codeRead = true;
  }
  return p.codeText;
}

ChannelMap& TOnLineDevicePropEditor::MapOf(const TChannelGrid* grid) {
  // A missing grid or a tag out of range still yields one of the three maps.
  const int tag = grid ? std::clamp(grid->tag, 0, 2) : 0;
  return *maps_[tag];
}

void TOnLineDevicePropEditor::DrawChannelCell(TChannelGrid* grid, QPainter& painter, int col, int row,
                                              const QRect& rect) {
  const ChannelMap& map = MapOf(grid);
  if (form_) painter.setFont(form_->font());
  const int fontHeight = QFontMetrics(painter.font()).height();
  // Centres the text and lifts it by one pixel: (24 - 16) / 2 - 1 = 3. Never negative, even if the
  // font is higher than the row.
  const int offset = std::max(0, (grid->rowHeight(0) - fontHeight) / 2 - 1);
  const QPalette& palette = grid->palette();
  QString text;
  QColor fill;
  if (row == 0) {
    fill = palette.color(QPalette::Button);
    const UINT ids[] = {IDS_COLUMN_NUMBER, IDS_COLUMN_CODE, IDS_COLUMN_NAME};
    if (col >= 0 && col < 3) text = ResString(ids[col]);
  } else if (col == 0) {
    fill = palette.color(QPalette::Button);
    text = QString::number(row);
  } else {
    // Compares the row alone, so the whole line of the current channel is highlighted, not just
    // one cell.
    const bool current = grid->currentRow() == row;
    fill = current || link_ || readOnly_ ? palette.color(QPalette::ToolTipBase) : palette.color(QPalette::Base);
    const size_t channel = static_cast<size_t>(row - 1);
    if (channel < map.entries.size()) {
      const ULONG entry = map.entries[channel];
      // An entry is 1-based and 0 means free: entry 3 shows points_[2]. The upper test keeps an
      // entry beyond the list from being read.
      if (entry != 0 && entry <= points_.size())
        text = QString::fromStdU16String(col == 1 ? CodeText(entry - 1) : points_[entry - 1].nameText);
    }
  }
  painter.fillRect(rect, fill);
  painter.setPen(palette.color(row == 0 || col == 0 ? QPalette::ButtonText : QPalette::Text));
  const QRect textRect(rect.left() + 4, rect.top() + offset, std::max(0, rect.width() - 4), fontHeight);
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

bool TOnLineDevicePropEditor::ChannelKeyDown(TChannelGrid* grid, int key, Qt::KeyboardModifiers shift) {
  // False hands the key back to the grid for moving about. That holds for links, for viewers, for
  // the heading row and for keys with a modifier.
  if (link_ || readOnly_ || grid->currentRow() <= 0 ||
      (shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)))
    return false;
  // Enter is taken and does nothing, so it does not travel on to the surrounding form.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  if (key != Qt::Key_Delete) return false;
  // Freeing a channel that is free already gives false, and the page is then not marked as
  // changed; the key counts as handled all the same.
  if (FreeChannel(MapOf(grid), points_, static_cast<ULONG>(grid->currentRow() - 1))) {
    grid->viewport()->update();
    DataChanged(grid);
  }
  return true;
}

void TOnLineDevicePropEditor::ChannelMouseUp(TChannelGrid* grid, const QPoint& pos) {
  const QModelIndex index = grid->indexAt(pos);
  if (!index.isValid() || index.row() == 0) return;
  // The number column only names the channel, so a click there moves on to the code column of the
  // same row.
  grid->setCurrentCell(index.row(), index.column() == 0 ? 1 : index.column());
}

void TOnLineDevicePropEditor::ChannelSelectCell(TChannelGrid* grid) { grid->viewport()->update(); }

void TOnLineDevicePropEditor::PointsMenuPopup(TChannelGrid* grid) {
  // The menu holds the items of the grid's kind only, made as it opens: a page of thousands of
  // points makes no thousands of menu items at its load.
  if (!form_ || !grid) return;
  QMenu* menu = form_->mnPoints;
  menu->clear();
  if (link_ || readOnly_) return;
  for (size_t i = 0; i < points_.size(); ++i) {
    if (points_[i].kind != grid->tag) continue;
    const QString caption = QStringLiteral("( %1 ) - %2")
                                .arg(QString::fromStdU16String(CodeText(i)),
                                     QString::fromStdU16String(points_[i].nameText));
    QAction* item = menu->addAction(caption);
    // The item carries its 0-based index into points_, which stays right because the menu is
    // cleared when the points are replaced.
    item->setData(static_cast<int>(i));
    // A point linked to another channel is still listed but cannot be chosen: each point serves
    // one channel at a time.
    item->setEnabled(!points_[i].used);
    QObject::connect(item, &QAction::triggered, form_, [this, item] { PointsMenuClick(item); });
  }
}

void TOnLineDevicePropEditor::PointsMenuClick(QAction* item) {
  if (!item) return;
  const int index = item->data().toInt();
  // Tested again at the click, since the index comes back from the item as plain data.
  if (index < 0 || static_cast<size_t>(index) >= points_.size() || points_[index].used) return;
  TChannelGrid* grid = popupGrid_;
  if (!grid || grid->currentRow() <= 0) return;
  // Row 3 is channel 2. Both channel and point are passed 0-based; the map itself stores the point
  // 1-based.
  if (!AssignChannel(MapOf(grid), points_, static_cast<ULONG>(grid->currentRow() - 1), static_cast<ULONG>(index)))
    return;
  DataChanged(grid);
  grid->viewport()->update();
}

void TOnLineDevicePropEditor::ClampPortAddressEdit(QLineEdit* edit) {
  if (!form_ || !edit) return;
  const bool address = edit == form_->AddressEdit;
  // Typing 200 as an address gives 124, and an emptied edit reads 0 and becomes 1.
  const QString text = ClampLinkEditText(edit->text(), address ? kMaxDeviceAddress : kMaxPortNumber);
  if (text != edit->text()) {
    // Without the block the corrected text would fire textChanged and run this method a second
    // time within itself.
    QSignalBlocker block(edit);
    edit->setText(text);
    edit->setCursorPosition(static_cast<int>(text.size()));
  }
  (address ? form_->AddressUpDown : form_->PortUpDown)->setPosition(text.toInt());
  DataChanged(edit);
}

void TOnLineDevicePropEditor::RefitOnFontChange() {
  TOnLineDevicePropEditorForm* f = form_;
  if (!f) return;
  const int height = f->FontHeight();
  if (height == lastFontHeight_) return;
  // Stored before the refit, so a call that the refit itself sets off ends at the test above.
  lastFontHeight_ = height;
  // The row heights come first, because FitAllGrids adds them up to find the height of each grid.
  f->SetGridRowHeights();
  FitAllGrids();
}

HRESULT TOnLineDevicePropEditor::SaveData() {
  // A viewer reports success without writing anything, so a host that saves all its pages sees no
  // error.
  if (readOnly_) return S_OK;
  IObjectContainer* container = m_pBoundContainer;
  if (!container) return E_FAIL;
  IOnLineDeviceTemplate* t = template_.get();
  TOnLineDevicePropEditorForm* f = form_;
  if (!t || !f) return E_FAIL;
  if (TOnLineDeviceLink* link = t->GetLink()) {
    link->Segment = 0;
    // The port a shop monitor's page does not show, or one beyond the up-down while it shows what
    // it was loaded with, stays as stored.
    const int port = f->PortUpDown->position();
    if (t->GetDeviceTypeID() != kMachineShopMonitor &&
        static_cast<ULONG>(port) != std::min<ULONG>(link->Port, kMaxPortNumber))
      link->Port = static_cast<ULONG>(port);
    // The edit holds a number: the one loaded (0 for an address the device never had) or one the
    // clamp made.
    bool number = false;
    const long address = f->AddressEdit->text().trimmed().toLong(&number);
    // Text that is not a number, or one of 0 or less, is stored as 0.
    link->Address = number && address > 0 ? static_cast<ULONG>(address) : 0;
    // Skipped for fewer than two rates, where there was no choice, and for a stored rate missing
    // from the list, where nothing is selected.
    if (baudRates_ && baudRates_->GetCount() >= 2 && f->SpeedComboBox->currentIndex() >= 0)
      link->BaudRate = f->SpeedComboBox->currentData().toUInt();
  }
  const std::u16string serial = f->SerNumEdit->text().left(kSerialChars).toStdU16String();
  HRESULT hr = t->SetSerialNumber(reinterpret_cast<LPCWSTR>(serial.c_str()));
  // A refused serial number ends the save before the channels are written into the template and
  // before the storage is touched.
  if (FAILED(hr)) return hr;
  // From here on the template in memory holds the user's channels; the device gets them only
  // through SetDataTemplate below.
  StoreChannelMap(vibroMap_, points_, t->GetVibroChannels(), t->GetVibroCount());
  StoreChannelMap(tachoMap_, points_, t->GetTachoChannels(), t->GetTachoCount());
  StoreChannelMap(paramsMap_, points_, t->GetParamsChannels(), t->GetParamsCount());
  qx::ComPtr<IDataStorage> storage;
  hr = container->OpenObject(&m_TargetObjid, nullptr, IID_IDataStorage, storage.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!storage) return E_NOINTERFACE;
  // The template is handed over as a whole, and the storage's answer is the result of the save.
  return storage->SetDataTemplate(t);
}

}  // namespace surveygatherview
