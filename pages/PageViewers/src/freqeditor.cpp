// The rotation frequency editor of element models and the drop-down of its links.
#include "freqeditor.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>

#include <limits>

#include "qx/com.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qxclass/nodes.h"
#include "qxcont/records.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates_settings.h"
#include "qxfw/registry.h"
#include "qxfwui/controls.h"
#include "qxfwui/msgbox.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"

namespace pageviewers {

// Converts a size in points to pixels at 96 dots per inch; adding 36, half of 72, before the
// division rounds to the nearest pixel. The result is negative, so callers take its absolute value
// or subtract it. For 8 points, (768 + 36) / 72 gives 11 and the result is -11.
int FormFontHeight(int fontSize) { return -((fontSize * 96 + 36) / 72); }

// Reads the number out of a frequency name: "N12" gives 12, "N 7x" gives 7, "N-3" gives -3, while
// "M5" and "N" give 0. Text after the digits is ignored.
int FrequencyNumberOf(const QString& name) {
  // "N%d": blanks, a sign and digits after the N; 0 without digits. Huge numbers are held below
  // the largest int so that the names after them can still be counted.
  constexpr long long kLimit = std::numeric_limits<int>::max() - 2 * kMaxNameRetries;
  // Starts after the first character without looking at it yet. An empty name is fine, because 1
  // is not below its size and no loop reads a character.
  qsizetype i = 1;
  while (i < name.size() && name[i].isSpace()) ++i;
  bool negative = false;
  // Steps over one sign of either kind, but only a minus is remembered.
  if (i < name.size() && (name[i] == u'-' || name[i] == u'+')) negative = name[i++] == u'-';
  long long value = 0;
  bool digits = false;
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) {
    digits = true;
    // The cap is applied at each digit, so the next multiplication by ten starts from a value that
    // fits an int and cannot overflow the 64-bit sum, however long the name is.
    value = std::min(value * 10 + (name[i].unicode() - u'0'), kLimit);
  }
  // The prefix is tested last, so the digits of a name such as "M5" are parsed and then thrown
  // away.
  if (!name.startsWith(u'N') || !digits) return 0;
  return static_cast<int>(negative ? -value : value);
}

// Places the text 4 pixels from the left edge and one pixel above the centred position. With a row
// of 19 and a font height of -11 the offset is 4, so the text starts 3 pixels below the cell top.
// A font as tall as the row or taller starts at the cell top.
QPoint CellTextOrigin(const QRect& cell, int row0Height, int fontHeight) {
  const int offset = (row0Height - std::abs(fontHeight)) / 2;
  return {cell.left() + 4, offset > 0 ? cell.top() + offset - 1 : cell.top()};
}

namespace {

// Returns an empty string when the container cannot give the name. The zeroed buffer has one
// character more than the 256 announced to the call, which leaves room for the terminator.
QString objectName(IObjectContainer* c, const OBJID& id) {
  char16_t buf[257] = {};
  DWORD len = 0;
  if (FAILED(c->GetObjectName(&id, 256, buf, &len))) return {};
  return QString::fromUtf16(buf);
}

// Draws the cells through the page and tells it about the editors it opens and closes.
class FreqGridDelegate : public QStyledItemDelegate {
 public:
  FreqGridDelegate(TModelFreqEditor* page, QObject* parent) : QStyledItemDelegate(parent), page_(page) {}
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
    // The base painting is not called, so selection and focus marks of the style do not appear;
    // the page paints background and text itself. Once the page has no form, nothing is drawn.
    if (page_->Form()) page_->OnGridDrawCell(p, o.rect, index.column(), index.row());
  }
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
    QWidget* w = QStyledItemDelegate::createEditor(parent, o, index);
    // The delegate watches the editor itself so that Enter and Escape pass through eventFilter
    // below. The cast is needed because createEditor is const and installEventFilter wants a
    // non-const object.
    if (w) w->installEventFilter(const_cast<FreqGridDelegate*>(this));
    // Tells the page which cell is being edited, since ApplyRow and the Escape handling later work
    // on the remembered row and column.
    if (page_->Form()) page_->OnGridGetEditText(index.column(), index.row());
    return w;
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      auto* w = qobject_cast<QWidget*>(o);
      if (w && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // The order matters: the commit puts the text into the grid, which marks the row as
        // changed through itemChanged, and only then can the page's handling of key 13 read the
        // cell and write the row.
        emit commitData(w);
        emit closeEditor(w, QAbstractItemDelegate::NoHint);
        page_->OnGridKeyPress(13);
        return true;
      }
      if (w && key == Qt::Key_Escape) {
        // Closes the editor without committing its text; the page then puts the stored name or
        // comment back into the cell.
        emit closeEditor(w, QAbstractItemDelegate::RevertModelCache);
        page_->OnGridKeyPress(27);
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(o, e);
  }

 private:
  TModelFreqEditor* page_;
};

// Mouse presses, keys and focus loss of the grid, handed to the page.
class FreqGridFilter : public QObject {
 public:
  FreqGridFilter(TModelFreqEditor* page, TFreqEditorForm* form)
      : QObject(form), page_(page), form_(form), grid_(form->m_pGrid), menu_(form->PopupMenu1) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    // A form the page has let go of (it is being destroyed) is no longer followed.
    if (page_->Form() != form_) return false;
    // Events are mostly passed on by returning false, so the grid still does its own work; only
    // the right click that opens the menu is consumed.
    TUserStringGrid* grid = grid_;
    if (o != grid && o != grid->viewport() && e->type() == QEvent::MouseButtonPress) {
      page_->HideConnectDropDown();  // a click on the panel or the page form
      return false;
    }
    if (o == grid->viewport() && e->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(e);
      const QModelIndex index = grid->indexAt(me->position().toPoint());
      page_->HideConnectDropDown();
      if (me->button() == Qt::RightButton && page_->EditMode() != 2) {
        // The page selects the clicked cell and enables the menu items for it before the menu
        // opens. A click beside the cells is passed as -1, -1 and leaves the current cell alone.
        page_->OnGridMouseDown(Qt::RightButton, index.isValid() ? index.row() : -1,
                               index.isValid() ? index.column() : -1);
        menu_->popup(me->globalPosition().toPoint());
        // Consumes the press, so the grid does not handle the same click a second time.
        return true;
      }
    } else if (o == grid && e->type() == QEvent::KeyPress) {
      // These are keys typed while the grid itself has the focus; those typed into an open cell
      // editor are handled by the delegate.
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) page_->OnGridKeyPress(13);
      if (key == Qt::Key_Escape) page_->OnGridKeyPress(27);
    } else if (o == grid && e->type() == QEvent::FocusOut) {
      // Qt has already moved the focus when this event arrives. If the new focus widget lies
      // inside the grid, a cell editor has just opened and the row is still being edited, so it is
      // written only when the focus really leaves the grid.
      QWidget* now = QApplication::focusWidget();
      if (!now || !grid->isAncestorOf(now)) page_->ApplyRow();
    }
    return false;
  }

 private:
  TModelFreqEditor* page_;
  const TFreqEditorForm* form_;
  TUserStringGrid* grid_;
  QMenu* menu_;
};

}  // namespace

// ---- forms ----

TFreqEditorForm::TFreqEditorForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("FreqEditorForm"));
  setWindowTitle(QStringLiteral("Frequency Editor"));
  QWidget* box = scrollContent();
  Panel1 = new qx::fwui::TPanel(box);
  Panel1->setBevelOuter(qx::fwui::bvNone);
  Panel1->resize(box->width(), 19);
  qx::fwui::setControlAlign(Panel1, qx::fwui::alTop);
  HeaderControl1 = new THeaderControl(Panel1);
  HeaderControl1->setGeometry(0, 0, 300, 19);
  m_pGrid = new TUserStringGrid(box);
  m_pGrid->setColumnCount(2);
  // The grid keeps at least one row. With no frequencies it shows a single blank row, so the row
  // count is 1 while m_aVars is empty, and code that maps a row to a variable has to check the
  // size of m_aVars.
  m_pGrid->setRowCount(1);
  m_pGrid->horizontalHeader()->hide();
  m_pGrid->verticalHeader()->hide();
  // Lowers the style's minimum so that row heights computed from the font are taken as they are;
  // the column minimum of 0 lets a column shrink to nothing.
  m_pGrid->verticalHeader()->setMinimumSectionSize(1);
  m_pGrid->horizontalHeader()->setMinimumSectionSize(0);
  m_pGrid->verticalHeader()->setDefaultSectionSize(21);
  m_pGrid->setFrameShape(QFrame::NoFrame);
  m_pGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  // Editing stays off until LoadData or OnNewFrequency has a real row for the user to edit.
  m_pGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The menu is opened by FreqGridFilter on the mouse press, so Qt's own context menu handling is
  // turned off to leave the right button to it.
  m_pGrid->setContextMenuPolicy(Qt::PreventContextMenu);
  qx::fwui::setControlAlign(m_pGrid, qx::fwui::alClient);
  Edit1 = new QLineEdit(m_pGrid);
  Edit1->hide();
  ComboBox1 = new QComboBox(box);
  ComboBox1->hide();
  DownBtn = new QToolButton(box);
  DownBtn->setArrowType(Qt::DownArrow);
  DownBtn->resize(19, 25);
  DownBtn->hide();
  // One menu serves both editing modes; LoadData shows the create and delete items in mode 1 and
  // the two link items in mode 3.
  PopupMenu1 = new QMenu(this);
  miNew = PopupMenu1->addAction(resText(IDS_FREQ_CREATE));
  miDelete = PopupMenu1->addAction(resText(IDS_FREQ_DELETE));
  miDelete->setEnabled(false);
  miConnect = PopupMenu1->addAction(resText(IDS_LINK_TO));
  miDeleteConnection = PopupMenu1->addAction(resText(IDS_FREQ_CLEAR));
  miDeleteConnection->setEnabled(false);
  m_pGrid->attachPanels(HeaderControl1, Panel1);
  FormResize();
}

TFreqEditorForm::~TFreqEditorForm() = default;

void TFreqEditorForm::resizeEvent(QResizeEvent* e) {
  TBaseViewerForm::resizeEvent(e);
  FormResize();
}

// Derives the row height from the font: 8 pixels plus the font height, so 8 points give 8 + 11 =
// 19. The default is set for rows added later, and the loop corrects the rows that already exist.
void TFreqEditorForm::FormResize() {
  const int h = 8 - FormFontHeight(fontSize());
  m_pGrid->verticalHeader()->setDefaultSectionSize(h);
  for (int r = 0; r < m_pGrid->rowCount(); ++r) m_pGrid->setRowHeight(r, h);
}

void TFreqEditorForm::SetScaleSize(int size) {
  // The old size has to be read before the base class changes it, because the column widths are
  // scaled by the ratio of new to old.
  const int current = fontSize();
  const int h = 8 - FormFontHeight(size);
  for (int r = 0; r < m_pGrid->rowCount(); ++r) m_pGrid->setRowHeight(r, h);
  // Row heights are already set at this point. An unchanged size needs no scaling, and a current
  // size of 0 would make the division below fail.
  if (size == current || current == 0) return;
  TBaseViewerForm::SetScaleSize(size);
  for (int k = 0; k < m_pGrid->columnCount(); ++k) {
    // Going from 8 to 10 points turns a width of 100 into 125, and the header section becomes 126.
    // A column of width 0 keeps a section of 0, so it stays hidden.
    const int w = m_pGrid->columnWidth(k) * size / current;
    m_pGrid->setColumnWidth(k, w);
    if (k < HeaderControl1->sectionCount()) HeaderControl1->resizeSection(k, w == 0 ? 0 : w + 1);
  }
  HeaderControl1->resize(Panel1->width(), HeaderControl1->height());
}

TLogicFreqConnectForm::TLogicFreqConnectForm(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("LogicFreqConnectForm"));
  setWindowTitle(QStringLiteral("Связывание частот"));
  setFrameShape(QFrame::NoFrame);
  resize(392, 237);
  Shape1 = new QFrame(this);
  Shape1->setGeometry(0, 0, 392, 237);
  Shape1->setAutoFillBackground(true);
  // The number beside the colour is the same value with blue in the high byte and red in the low
  // one: 234 * 65536 + 255 * 256 + 255 = 15400959. The tree below uses the same colour so that it
  // blends into the frame.
  QPalette pal = Shape1->palette();
  pal.setColor(QPalette::Window, QColor(255, 255, 234));  // 15400959
  Shape1->setPalette(pal);
  TreeView1 = new QTreeWidget(this);
  TreeView1->setGeometry(8, 8, 377, 217);
  TreeView1->setHeaderHidden(true);
  TreeView1->setFrameShape(QFrame::NoFrame);
  TreeView1->setIndentation(19);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QPalette tp = TreeView1->palette();
  tp.setColor(QPalette::Base, QColor(255, 255, 234));
  TreeView1->setPalette(tp);
  // Lets eventFilter see when the tree loses the focus, which is what closes the drop-down.
  TreeView1->installEventFilter(this);
  // MakeNode uses the node kind as an index into images_, so the order of these names decides
  // which icon a kind gets.
  for (const char16_t* name : {u"ICON_MACHINENODE", u"ICON_MACHINE_ELEM", u"ICON_POINTNODE_PARAM"})
    images_.push_back(resIcon(name));
  QObject::connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (onDblClick) onDblClick();
  });
}

// Reads back what MakeNode stored in the item: the kind under UserRole and the raw bytes of the id
// under the role after it. A null item gives a default-constructed result, and the id is copied
// only if the byte count matches exactly.
tagFreqTreeInfo TLogicFreqConnectForm::InfoOf(const QTreeWidgetItem* item) {
  tagFreqTreeInfo info;
  if (!item) return info;
  info.nKind = item->data(0, Qt::UserRole).toInt();
  const QByteArray id = item->data(0, Qt::UserRole + 1).toByteArray();
  if (id.size() == static_cast<qsizetype>(sizeof(OBJID))) std::memcpy(&info.objid, id.constData(), sizeof(OBJID));
  return info;
}

// Builds a node that belongs to no tree yet, so the caller must add it to a parent or a tree,
// which then owns it. A kind outside images_ gives a node without an icon.
QTreeWidgetItem* TLogicFreqConnectForm::MakeNode(const QString& name, int kind, const OBJID& objid) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, name);
  if (kind >= 0 && kind < static_cast<int>(images_.size())) item->setIcon(0, images_[static_cast<size_t>(kind)]);
  item->setData(0, Qt::UserRole, kind);
  item->setData(0, Qt::UserRole + 1,
                QByteArray(reinterpret_cast<const char*>(&objid), static_cast<qsizetype>(sizeof(OBJID))));
  return item;
}

bool TLogicFreqConnectForm::eventFilter(QObject* o, QEvent* e) {
  // Hides the drop-down as soon as the user moves elsewhere; the event still goes to the tree
  // afterwards.
  if (o == TreeView1 && e->type() == QEvent::FocusOut) hide();
  return QFrame::eventFilter(o, e);
}

void TLogicFreqConnectForm::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  Shape1->resize(size());
  // Only the width follows the frame; the height stays as it is. A frame 241 wide gives a tree of
  // 218, and the lower bound of 0 covers frames narrower than 23 pixels.
  TreeView1->resize(std::max(width() - 23, 0), TreeView1->height());
}

// ---- page ----

TModelFreqEditor::TModelFreqEditor(IUnknown* outer) : TPageBase(outer, CLSID_ElemModelNode, CLSID_ModelFreqEditor) {}

// The drop-down is created without a parent and gets one only when it is first shown, so the page
// has to delete it itself.
TModelFreqEditor::~TModelFreqEditor() { delete m_pConnectForm.data(); }

// Variables and the model template are released and the drop-down is deleted while the form still
// exists, since the drop-down may by then be a child of the grid's viewport. Clearing m_pFreqForm
// also silences the grid's signal handlers, which compare it with their own form.
void TModelFreqEditor::DestroyControl() {
  m_aVars.clear();
  m_pModelTemplate.reset();
  delete m_pConnectForm.data();
  m_pFreqForm = nullptr;
  TPageBase::DestroyControl();
}

HRESULT TModelFreqEditor::UnbindFromObject() {
  // The base deletes the form: the page lets go of it first.
  m_aVars.clear();
  m_pModelTemplate.reset();
  delete m_pConnectForm.data();
  m_pFreqForm = nullptr;
  return TPageBase::UnbindFromObject();
}

// Takes column before row, the reverse of Qt's item(). A cell without an item reads as empty. The
// form must exist.
QString TModelFreqEditor::CellText(int col, int row) const {
  const QTableWidgetItem* it = m_pFreqForm->m_pGrid->item(row, col);
  return it ? it->text() : QString();
}

void TModelFreqEditor::SetCellText(int col, int row, const QString& text) {
  TUserStringGrid* grid = m_pFreqForm->m_pGrid;
  // While m_bFilling is set, the itemChanged handler ignores the write, so text set by the program
  // does not count as a user's edit. The earlier value is put back rather than false, because
  // callers such as LoadData already have the flag set around many calls.
  const bool filling = m_bFilling;
  m_bFilling = true;
  if (QTableWidgetItem* it = grid->item(row, col)) {
    it->setText(text);
  } else {
    grid->setItem(row, col, new QTableWidgetItem(text));
  }
  m_bFilling = filling;
}

// Must run once for each form, since a second run would connect the handlers twice. The filter is
// owned by the form and the delegate by the grid, and the connections use the form as context, so
// they all end with it.
void TModelFreqEditor::InstallHandlers(TFreqEditorForm* form) {
  TUserStringGrid* grid = form->m_pGrid;
  grid->setItemDelegate(new FreqGridDelegate(this, grid));
  auto* filter = new FreqGridFilter(this, form);
  grid->installEventFilter(filter);
  grid->viewport()->installEventFilter(filter);
  form->Panel1->installEventFilter(filter);
  form->scrollContent()->installEventFilter(filter);
  form->HeaderControl1->onSectionResize = [this](int k) { OnHeaderSectionResize(k); };
  form->HeaderControl1->onSectionClick = [this](int) { HideConnectDropDown(); };
  QObject::connect(grid, &QTableWidget::currentCellChanged, form, [this, form](int row, int col, int, int) {
    // Selection changes made by the program while filling are skipped, as is the state without a
    // current cell. In mode 3 a selection also moves the drop-down button.
    if (m_pFreqForm != form || m_bFilling || row < 0 || col < 0) return;
    if (m_nEditMode == 3) {
      OnConnectSelectCell(col, row);
    } else {
      OnGridSelectCell(col, row);
    }
  });
  QObject::connect(grid, &QTableWidget::itemChanged, form, [this, form](QTableWidgetItem* it) {
    // Only a user's edit in mode 1 gets past this test and marks its row as changed.
    if (m_pFreqForm != form || m_bFilling || m_bLoading || m_nEditMode != 1) return;
    OnGridSetEditText(it->column(), it->row());
  });
  QObject::connect(form->miNew, &QAction::triggered, form, [this] {
    if (m_nEditMode == 1) OnNewFrequency();
  });
  QObject::connect(form->miDelete, &QAction::triggered, form, [this] {
    if (m_nEditMode == 1) OnDeleteFrequency();
  });
  QObject::connect(form->miConnect, &QAction::triggered, form, [this] {
    if (m_nEditMode == 3) ShowConnectDropDown();
  });
  QObject::connect(form->DownBtn, &QToolButton::clicked, form, [this] {
    if (m_nEditMode == 3) ShowConnectDropDown();
  });
  QObject::connect(form->miDeleteConnection, &QAction::triggered, form, [this] {
    if (m_nEditMode == 3) ClearConnection();
  });
}

HRESULT TModelFreqEditor::LoadData() {
  if (!m_pForm) {
    // The form is created on the first load only; later loads clear and refill the same grid,
    // which keeps the handlers installed once.
    TFreqEditorForm* form = EnsureForm(m_pFreqForm);
    InstallHandlers(form);
    form->show();
  }
  TFreqEditorForm* form = m_pFreqForm;
  TUserStringGrid* grid = form->m_pGrid;
  m_aVars.clear();
  m_pModelTemplate.reset();
  delete m_pConnectForm.data();
  form->DownBtn->hide();

  // Clearing and resizing the grid emits change signals, so the flag keeps them from being taken
  // for edits.
  m_bFilling = true;
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->clearContents();
  grid->setRowCount(1);
  m_bFilling = false;
  // Without a bound object the page stays with one blank row, which is not reported as an error.
  if (CheckBoundObject() != S_OK || !m_pContainer) return S_OK;
  m_Columns.Clear();
  form->HeaderControl1->clearSections();

  // The mode follows where the element stands.
  if (m_dwObjectFlags & kModelLinkFlag) {
    // Mode 1 edits names and comments, mode 3 edits links to measurement points, and mode 2 only
    // displays. A linked element gets mode 2 if its storage offers the sub-machine template and
    // mode 3 otherwise.
    void* sub = nullptr;
    const HRESULT hr = m_pDataStorage ? m_pDataStorage->GetDataTemplate(IID_ISubMachineTemplate, &sub) : E_NOINTERFACE;
    // Only the presence of the template matters, so its reference is released at once; afterwards
    // the pointer is only tested for null and not used.
    if (sub) static_cast<IUnknown*>(sub)->Release();
    m_nEditMode = SUCCEEDED(hr) && sub ? 2 : 3;
  } else {
    m_nEditMode = 1;
  }
  form->miNew->setVisible(m_nEditMode == 1);
  form->miDelete->setVisible(m_nEditMode == 1);
  form->miConnect->setVisible(m_nEditMode == 3);
  form->miDeleteConnection->setVisible(m_nEditMode == 3);
  const QString col0 = resText(IDS_FUNDAMENTAL_FREQUENCY);
  const QString col1 = resText(IDS_COMMENT);
  // The order of the columns is fixed, because the rest of the page addresses them by number: 0
  // name, 1 comment, 2 measurement point and 3 location. The last two exist only in modes 2 and 3.
  if (m_nEditMode == 1) {
    m_Columns.Add(col0, true, true, 50, 130);
    m_Columns.Add(col1, false, true, 50, 150);
  } else {
    m_Columns.Add(col0, true, true, 50, 80);
    m_Columns.Add(col1, false, true, 50, 150);
    m_Columns.Add(resText(IDS_MEASUREMENT_POINT), false, true, 50, 120);
    m_Columns.Add(resText(IDS_LOCATION), false, true, 50, 120);
  }
  if (m_nEditMode == 3) {
    form->DownBtn->raise();
    // The drop-down is rebuilt on each load in mode 3, so its tree reflects the elements and
    // points found at that time.
    m_pConnectForm = new TLogicFreqConnectForm(nullptr);
    m_pConnectForm->hide();
    m_pConnectForm->onDblClick = [this] { OnTreeDblClick(); };
    BuildConnectTree();
  }
  m_bFilling = true;
  m_Columns.BuildGridColumns(form->fontSize(), form->designFontSize(), grid, form->HeaderControl1);
  m_bFilling = false;

  void* model = nullptr;
  // If no model template is available, loading stops here with a blank grid; m_pModelTemplate then
  // stays empty, and SaveData answers S_FALSE in modes 1 and 3.
  if (!m_pDataStorage || FAILED(m_pDataStorage->GetDataTemplate(IID_IModelTemplate, &model)) || !model) return S_OK;
  m_pModelTemplate = qx::ComPtr<IModelTemplate>::attach(static_cast<IModelTemplate*>(model));

  qx::ObjInfoHolder children;
  if (SUCCEEDED(m_pContainer->EnumChildren(&m_TargetObjid, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_FLAGS,
                                           children.get()))) {
    for (DWORD i = 0; i < children->nCount; ++i) {
      if (children->aClassId[i] != CLSID_ModelVariableNode) continue;
      // A variable enters m_aVars only after both its storage and its template were obtained,
      // which is why other methods use the two pointers without testing them. Children that fail
      // are left out, and the position in m_aVars is the grid row.
      auto v = std::make_unique<tagVar>();
      v->objid = children->aObjectId[i];
      if (FAILED(OpenObjectOrChild(m_pContainer, &v->objid, CLSID_ModelVariableNode, IID_IDataStorage,
                                   v->pStorage.put_void())) ||
          !v->pStorage)
        continue;
      void* t = nullptr;
      if (FAILED(v->pStorage->GetDataTemplate(IID_IModelVariableTemplate, &t)) || !t) continue;
      v->pTemplate = qx::ComPtr<IModelVariableTemplate>::attach(static_cast<IModelVariableTemplate*>(t));
      if (m_nEditMode != 1) ReadLink(*v);
      m_aVars.push_back(std::move(v));
    }
  }

  m_bFilling = true;
  // With no variables the single blank row is kept instead of setting the count to 0.
  if (!m_aVars.empty()) grid->setRowCount(static_cast<int>(m_aVars.size()));
  for (size_t i = 0; i < m_aVars.size(); ++i) {
    const tagVar& v = *m_aVars[i];
    const int r = static_cast<int>(i);
    SetCellText(0, r, qx::toQString(v.pTemplate->GetName()));
    const QString comment = qx::toQString(v.pTemplate->GetComment());
    // An empty comment is shown as one blank; WriteRow turns that blank back into an empty
    // comment, so it does not count as a change.
    SetCellText(1, r, comment.isEmpty() ? QStringLiteral(" ") : comment);
    if (m_nEditMode != 1) {
      SetCellText(2, r, v.sPoint);
      SetCellText(3, r, v.sLocation);
    }
  }
  form->FormResize();
  const bool rows = !m_aVars.empty();
  if (rows) {
    form->miDelete->setEnabled(true);
    // The remembered row survives a reload if it still exists. With 3 rows left, a remembered row
    // 4 becomes 2, the last one.
    if (m_nRow < 0 || m_nRow >= grid->rowCount()) m_nRow = grid->rowCount() - 1;
  }
  if (form->miConnect->isVisible()) form->miConnect->setEnabled(rows);
  // The blank row of an empty list must not become editable, because no variable stands behind it.
  if (m_nEditMode == 1 && rows)
    grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  grid->setCurrentCell(rows ? m_nRow : 0, 1);
  m_bFilling = false;
  if (m_nEditMode != 3) m_nCol = 1;
  return S_OK;
}

void TModelFreqEditor::AfterShow() {
  if (!m_pFreqForm) return;
  m_pFreqForm->HeaderControl1->update();
  // The focus is moved only if the scroll box accepts it.
  if (m_pFreqForm->scrollBox()->focusPolicy() != Qt::NoFocus) m_pFreqForm->scrollBox()->setFocus();
}

// ---- definition mode ----

QString TModelFreqEditor::NextFrequencyName() {
  m_nLastNumber = 0;
  if (!m_aVars.empty()) {
    for (int r = 0; r < m_pFreqForm->m_pGrid->rowCount(); ++r) {
      const QString text = CellText(0, r).left(1023);
      if (!text.startsWith(QLatin1Char('N'))) continue;
      m_nLastNumber = std::max(m_nLastNumber, FrequencyNumberOf(text));
    }
  }
  ++m_nLastNumber;
  return QStringLiteral("N%1").arg(m_nLastNumber);
}

// The object is created in the container at once and not on saving. The row is therefore not
// marked as changed, since its name is already stored.
void TModelFreqEditor::OnNewFrequency() {
  if (!Ready() || m_nEditMode != 1) return;
  TUserStringGrid* grid = m_pFreqForm->m_pGrid;
  QString name = NextFrequencyName();
  const bool wasEmpty = m_aVars.empty();
  OBJID id = INVALID_OBJID;
  HRESULT hr = S_OK;
  // A taken name moves on to the next number; any other failure ends the attempt.
  for (int retries = 0;; ++retries) {
    const std::u16string w = name.toStdU16String();
    hr = m_pContainer->CreateObject(&m_TargetObjid, w.c_str(), &CLSID_ModelVariableNode, INVALID_GUID, &id);
    // Allows the first attempt plus kMaxNameRetries further ones. m_nLastNumber keeps counting
    // through them, so after N4 is refused N5 and then N6 are tried.
    if (hr != kNameTaken || retries >= kMaxNameRetries) break;
    name = QStringLiteral("N%1").arg(++m_nLastNumber);
  }
  if (FAILED(hr)) {
    ShowInternalError(HResultDetail("CreateObject: ", hr));
    return;
  }
  auto v = std::make_unique<tagVar>();
  v->objid = id;
  if (FAILED(OpenObjectOrChild(m_pContainer, &v->objid, CLSID_ModelVariableNode, IID_IDataStorage,
                               v->pStorage.put_void())) ||
      !v->pStorage)
    return;
  void* t = nullptr;
  if (FAILED(v->pStorage->GetDataTemplate(IID_IModelVariableTemplate, &t)) || !t) return;
  v->pTemplate = qx::ComPtr<IModelVariableTemplate>::attach(static_cast<IModelVariableTemplate*>(t));
  m_aVars.push_back(std::move(v));
  m_bFilling = true;
  // The first frequency takes over the blank row that stands for an empty list; only later ones
  // add a row.
  if (!wasEmpty) grid->setRowCount(grid->rowCount() + 1);
  const int last = grid->rowCount() - 1;
  for (int c = 0; c < grid->columnCount(); ++c) SetCellText(c, last, QString());
  SetCellText(0, last, name);
  m_pFreqForm->FormResize();
  m_bFilling = false;
  m_pFreqForm->miDelete->setEnabled(true);
  grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  DataChanged(grid);
}

// An object that cannot be opened as an event source, or gives no count, is treated as unused.
bool TModelFreqEditor::IsFrequencyUsed(const OBJID& id) {
  qx::ComPtr<IEventSourceInfo> info;
  if (FAILED(m_pContainer->OpenObject(&id, nullptr, IID_IEventSourceInfo, info.put_void(), 0)) || !info) return false;
  DWORD count = 0;
  return SUCCEEDED(info->GetPersistentCount(&count)) && count > 0;
}

void TModelFreqEditor::OnDeleteFrequency() {
  if (!Ready() || m_nEditMode != 1) return;
  TUserStringGrid* grid = m_pFreqForm->m_pGrid;
  const int row = grid->currentRow();
  if (row < 0 || row >= grid->rowCount()) return;
  // Closing an open editor can commit its text, and this flag keeps OnGridSetEditText from marking
  // the row that is about to go. It has to be reset on each way out from here on.
  m_bDeleting = true;
  // An open editor loses the focus to the grid, which ends the editing.
  if (QWidget* focus = QApplication::focusWidget(); focus && focus != grid && grid->isAncestorOf(focus)) grid->setFocus();
  DataChanged(grid);
  if (row < static_cast<int>(m_aVars.size())) {
    // The id is copied because erasing the entry destroys the record that holds it. Erasing first
    // also lets go of the entry's interface pointers before the object is deleted from the
    // container.
    const OBJID id = m_aVars[static_cast<size_t>(row)]->objid;
    if (IsFrequencyUsed(id)) {
      ResMessageBox(nullptr, IDS_FREQ_USED, IDS_MESSAGE, 0, nullptr, MB_OK | MB_ICONWARNING);
      m_bDeleting = false;
      return;
    }
    m_aVars.erase(m_aVars.begin() + row);
    m_pContainer->DeleteTree(&id, INVALID_GUID);
  }
  m_bFilling = true;
  // The last remaining row is blanked instead of removed, and editing is switched off with it,
  // which restores the state of an empty list.
  if (grid->rowCount() == 1) {
    for (int c = 0; c < grid->columnCount(); ++c) SetCellText(c, 0, QString());
    m_pFreqForm->miDelete->setEnabled(false);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  } else {
    const int current = grid->currentRow();
    grid->removeRow(row);
    // Keeps the selection inside the grid: after deleting the last of three rows, current row 2
    // becomes 1. The column is at least 1, so the name column does not become current.
    grid->setCurrentCell(std::min(current, grid->rowCount() - 1), std::max(grid->currentColumn(), 1));
  }
  m_bFilling = false;
  m_bDeleting = false;
}

void TModelFreqEditor::OnGridMouseDown(Qt::MouseButton button, int row, int col) {
  if (!m_pFreqForm || button != Qt::RightButton) return;
  TUserStringGrid* grid = m_pFreqForm->m_pGrid;
  if (row >= 0 && col >= 0) {
    grid->setCurrentCell(row, col);
    m_nRow = row;
    m_nCol = col;
  }
  // The first test matters in mode 1, where column 2 does not exist. Clearing a link is offered
  // only if the row shows a point.
  m_pFreqForm->miDeleteConnection->setEnabled(grid->columnCount() > 2 && !CellText(2, m_nRow).isEmpty());
  // Deleting is offered for the last row only. A click outside the cells comes with row -1 and so
  // disables the item.
  m_pFreqForm->miDelete->setEnabled(!m_aVars.empty() && row == grid->rowCount() - 1);
}

void TModelFreqEditor::OnGridSelectCell(int col, int row) {
  TUserStringGrid* grid = m_pFreqForm->m_pGrid;
  // Selecting the name column moves the current cell to the comment column of the same row. The
  // flag stops the handler from being entered again by that move.
  if (col == 0) {
    m_nRow = row;
    m_nCol = 1;
    m_bFilling = true;
    grid->setCurrentCell(row, 1);
    m_bFilling = false;
    return;
  }
  m_nCol = col;
  m_nRow = row;
  // The whole current row has its own background colour, so the old and the new row both need
  // repainting, not just the two cells.
  grid->viewport()->update();
}

void TModelFreqEditor::OnGridGetEditText(int col, int row) {
  if (m_nEditMode != 1) return;
  // Opening an editor in the name column must be recorded here, because OnGridSelectCell redirects
  // that column to 1. Without it ApplyRow would skip the check for duplicate names, and Escape
  // would restore the wrong cell.
  m_nCol = col;
  m_nRow = row;
}

void TModelFreqEditor::OnGridSetEditText(int, int row) {
  // An edit in the blank row of an empty list has no variable to mark.
  if (m_bDeleting || m_aVars.empty() || row < 0 || row >= static_cast<int>(m_aVars.size())) return;
  m_aVars[static_cast<size_t>(row)]->bChanged = true;
  DataChanged(m_pFreqForm->m_pGrid);
}

// Key 13 writes the current row and key 27 puts the stored text back into the edited column only.
// Restoring goes through SetCellText, so it does not mark the row as changed.
void TModelFreqEditor::OnGridKeyPress(int key) {
  if (!m_pFreqForm || m_nEditMode != 1) return;
  if (key == 13) return ApplyRow();
  if (key != 27 || m_nRow < 0 || m_nRow >= static_cast<int>(m_aVars.size())) return;
  const tagVar& v = *m_aVars[static_cast<size_t>(m_nRow)];
  if (m_nCol == 0) SetCellText(0, m_nRow, qx::toQString(v.pTemplate->GetName()));
  if (m_nCol == 1) SetCellText(1, m_nRow, qx::toQString(v.pTemplate->GetComment()));
}

// Renames through the container and stores the comment through the template, each only if it
// differs from the stored value. The hr passed in comes back unchanged when there is nothing to
// write, so SaveData can carry its result from row to row.
HRESULT TModelFreqEditor::WriteRow(int row, HRESULT hr) {
  tagVar& v = *m_aVars[static_cast<size_t>(row)];
  const QString name = CellText(0, row);
  // The single blank stands for an empty comment.
  QString comment = CellText(1, row);
  if (comment == QLatin1String(" ")) comment.clear();
  HRESULT renamed = S_OK;
  if (name != qx::toQString(v.pTemplate->GetName())) {
    const std::u16string w = name.toStdU16String();
    hr = renamed = m_pContainer->RenameObject(&v.objid, w.c_str(), INVALID_GUID);
  }
  // The mark is cleared before the comment is compared, so that the test of GetChanged below
  // reflects only what this call does and an untouched template is not stored again.
  v.pTemplate->SetChanged(0);
  if (comment != qx::toQString(v.pTemplate->GetComment())) {
    const std::u16string w = comment.toStdU16String();
    hr = v.pTemplate->SetComment(w.c_str());
  }
  if (v.pTemplate->GetChanged() != 0) hr = v.pStorage->SetDataTemplate(v.pTemplate.get());
  // A refused rename stays the row's result though the comment was stored after it.
  return FAILED(renamed) && SUCCEEDED(hr) ? renamed : hr;
}

// Writes the row being edited when Enter is pressed or the focus leaves the grid, without waiting
// for SaveData.
void TModelFreqEditor::ApplyRow() {
  if (!Ready() || m_nEditMode != 1 || m_aVars.empty()) return;
  TUserStringGrid* grid = m_pFreqForm->m_pGrid;
  if (m_nRow < 0 || m_nRow >= grid->rowCount() || m_nRow >= static_cast<int>(m_aVars.size())) return;
  tagVar& v = *m_aVars[static_cast<size_t>(m_nRow)];
  if (m_nCol == 0) {
    const QString name = CellText(0, m_nRow);
    // Duplicates are looked for only after an edit in the name column, and the comparison respects
    // case. On a match the stored name returns to the cell and nothing is written now; the row
    // keeps its changed mark, so a later save still looks at it.
    for (int r = 0; r < grid->rowCount(); ++r) {
      if (r == m_nRow || CellText(0, r) != name) continue;
      ResMessageBox(nullptr, IDS_BAD_NAME, IDS_MESSAGE, 0, nullptr, MB_OK | MB_ICONWARNING);
      SetCellText(0, m_nRow, qx::toQString(v.pTemplate->GetName()));
      return;
    }
  }
  if (!v.bChanged) return;
  WriteRow(m_nRow, S_OK);
  v.bChanged = false;
}

HRESULT TModelFreqEditor::SaveData() {
  // Mode 2 has nothing to store and reports success, while a page that is not ready or has no
  // templates answers S_FALSE.
  if (m_nEditMode == 2) return S_OK;
  if (!m_pDataStorage || !m_pModelTemplate || !Ready()) return S_FALSE;
  if (m_nEditMode == 3) return SaveConnections();
  HRESULT hr = S_OK;
  HRESULT failed = S_OK;  // the first row that failed: a later row's success does not hide it
  for (size_t i = 0; i < m_aVars.size(); ++i) {
    if (!m_aVars[i]->bChanged) continue;
    // Changed rows are written even if an earlier one failed. If row 0 fails and row 1 succeeds,
    // the failure of row 0 is returned.
    hr = WriteRow(static_cast<int>(i), hr);
    if (FAILED(hr) && SUCCEEDED(failed)) failed = hr;
    m_aVars[i]->bChanged = false;
  }
  if (FAILED(failed)) hr = failed;
  // The page is rebuilt from the container.
  if (m_bModified) {
    m_aVars.clear();
    LoadDataGuarded();
  }
  return hr;
}

void TModelFreqEditor::OnGridDrawCell(QPainter* p, const QRect& rect, int col, int row) {
  if (!m_pFreqForm) return;
  TUserStringGrid* grid = m_pFreqForm->m_pGrid;
  // The name column has the button colour like a fixed column; elsewhere the current row stands
  // out from the window colour.
  const QColor back = col == 0 ? kClBtnFace : (row == grid->currentRow() ? kClInfoBk : kClWindow);
  const int fontHeight = FormFontHeight(m_pFreqForm->fontSize());
  QFont font = m_pFreqForm->font();
  font.setPixelSize(std::abs(fontHeight));
  // The painter is shared with the view's other cells, so font and pen are restored at the end.
  p->save();
  p->setFont(font);
  p->fillRect(rect, back);
  p->setPen(Qt::black);
  // The height of row 0 is used for each row, which works because FormResize and SetScaleSize give
  // all rows the same height.
  const QPoint at = CellTextOrigin(rect, grid->rowHeight(0), fontHeight);
  p->drawText(QRect(at, rect.bottomRight()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
              CellText(col, row));
  p->restore();
}

void TModelFreqEditor::OnHeaderSectionResize(int) {
  if (!m_pFreqForm) return;
  TFreqEditorForm* form = m_pFreqForm;
  TUserStringGrid* grid = form->m_pGrid;
  m_Columns.SyncGridColumns(grid, form->HeaderControl1);
  int total = 0;
  // Each column counts one pixel more than its width: 80, 150, 120 and 120 add up to 474. The
  // header is only widened to the total, not narrowed.
  for (int k = 0; k < grid->columnCount(); ++k) total += grid->columnWidth(k) + 1;
  const int wanted = total + grid->lastLeftColumn();
  if (form->HeaderControl1->width() < wanted) form->HeaderControl1->resize(wanted, form->HeaderControl1->height());
  if (grid->columnCount() > 3 && m_nRow >= 0 && m_nRow < grid->rowCount()) {
    // Only layouts with four columns get here. The button is kept at the right edge of the
    // location column, and the drop-down follows the left edge of the point column with its height
    // and vertical position unchanged.
    const int right = grid->columnViewportPosition(3) + grid->columnWidth(3);
    form->DownBtn->move(grid->x() + right - form->DownBtn->width(), form->DownBtn->y());
    if (m_pConnectForm) {
      m_pConnectForm->move(grid->columnViewportPosition(2), m_pConnectForm->y());
      m_pConnectForm->resize(DropDownWidth(), m_pConnectForm->height());
    }
  }
}

// ---- links ----

void TModelFreqEditor::ReadLink(tagVar& v) {
  v.pLinks.reset();
  if (FAILED(m_pContainer->OpenObject(&v.objid, nullptr, IID_IObjectRefCollectionInit, v.pLinks.put_void(), 0)) ||
      !v.pLinks) {
    v.pLinks.reset();
    return;
  }
  OBJREF_COLLECTION_DATA_tag data{};
  // pLinks stays set even if its data cannot be read, so a new link can still be saved through it;
  // the row just shows no point.
  if (FAILED(v.pLinks->GetData(&data))) return;
  if (data.nCount > 0 && data.pszTexts) {
    OBJID found = INVALID_OBJID;
    qx::WStringHolder corrected;
    OBJID point = INVALID_OBJID;
    if (SUCCEEDED(m_pContainer->FindByPath(data.pszTexts, &v.objid, &found, corrected.get())) &&
        SUCCEEDED(m_pContainer->GetParent(&found, &point))) {
      v.objidPoint = point;
      qx::ObjInfoHolder info;
      if (SUCCEEDED(m_pContainer->GetObjectsInfo(&point, 1, F_OBJINFO_NAME, info.get())) && info->nCount == 1)
        v.sPoint = qx::toQString(info.names().front());
      OBJID holder = INVALID_OBJID;
      GUID cls{};
      if (SUCCEEDED(m_pContainer->GetParent(&point, &holder)) &&
          SUCCEEDED(m_pContainer->GetObjectClass(&holder, &cls)) && cls == CLSID_ElemModelNode)
        v.sLocation = objectName(m_pContainer, holder);
    }
  }
  // Reached whether or not the path was resolved, so the data obtained from GetData is released in
  // both cases.
  qx::freeObjRefCollectionData(&data);
}

void TModelFreqEditor::BuildConnectTree() {
  if (!m_pConnectForm || !m_pContainer) return;
  TLogicFreqConnectForm* drop = m_pConnectForm;
  // The unit types of the frequency group; without them no point qualifies.
  qx::ComPtr<IODRefDataDescShortSymbol> units;
  {
    qx::ComPtr<IObjectContainerGlobals> globals;
    qx::ComPtr<IQueryRefData> refData;
    qx::ComPtr<IIntArray> groups;
    // A chain in which each step needs the one before it. Any failure leaves units empty, and the
    // tree then lists the elements without points.
    if (SUCCEEDED(m_pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) &&
        SUCCEEDED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void())) && refData &&
        SUCCEEDED(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, groups.put_void())) &&
        SUCCEEDED(groups->Add(kUnitGroupFrequency))) {
      TResLoader loader;
      if (FAILED(refData->QueryRefData(loader.Language(), 1, groups.get(), REFDATA_UNIT_TYPES, units.put_void())))
        units.reset();
    }
  }
  OBJID model = INVALID_OBJID;
  GUID cls{};
  if (FAILED(m_pContainer->GetParent(&m_TargetObjid, &model)) || FAILED(m_pContainer->GetObjectClass(&model, &cls)) ||
      cls != CLSID_MachineModelNode)
    return;
  drop->TreeView1->clear();
  // The nodes are put together first and handed to the tree at once.
  const OBJID zero{};
  QTreeWidgetItem* root = drop->MakeNode(objectName(m_pContainer, model), drop->nModelKind, zero);
  constexpr DWORD kIdClassName = F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME;
  qx::ObjInfoHolder elements;
  if (SUCCEEDED(m_pContainer->EnumChildren(&model, kIdClassName, elements.get()))) {
    const auto elementNames = elements.names();
    QList<QTreeWidgetItem*> elementNodes;
    for (DWORD e = 0; e < elements->nCount; ++e) {
      if (elements->aClassId[e] != CLSID_ElemModelNode) continue;
      QTreeWidgetItem* elem = drop->MakeNode(qx::toQString(elementNames[e]), drop->nElementKind, zero);
      elementNodes.push_back(elem);
      qx::ObjInfoHolder points;
      // The element's node is already in the list here, so an element without usable points still
      // appears, just without children.
      if (!units || FAILED(m_pContainer->EnumChildren(&elements->aObjectId[e], kIdClassName, points.get()))) continue;
      const auto pointNames = points.names();
      QList<QTreeWidgetItem*> pointNodes;
      for (DWORD p = 0; p < points->nCount; ++p) {
        if (points->aClassId[p] != CLSID_PointNode) continue;
        qx::ObjInfoHolder params;
        if (FAILED(m_pContainer->EnumChildren(&points->aObjectId[p], F_OBJINFO_OBJID | F_OBJINFO_CLSID, params.get())))
          continue;
        bool qualifies = false;
        for (DWORD k = 0; k < params->nCount; ++k) {
          if (params->aClassId[k] != CLSID_RetentionParam) continue;
          qx::ComPtr<IDataStorage> storage;
          if (FAILED(m_pContainer->OpenObject(&params->aObjectId[k], nullptr, IID_IDataStorage, storage.put_void(), 0)) ||
              !storage)
            continue;
          // The first parameter that opens decides.
          void* t = nullptr;
          if (SUCCEEDED(storage->GetDataTemplate(IID_IParamTemplate, &t)) && t) {
            auto tmpl = qx::ComPtr<IParamTemplate>::attach(static_cast<IParamTemplate*>(t));
            const PARAMREC_tag* rec = tmpl->GetPtr();
            // An index below GetCount means that the parameter's unit belongs to the frequency
            // group; a parameter without a record does not qualify its point.
            qualifies = rec && units->FindId(rec->unit_type_id) < units->GetCount();
          }
          break;
        }
        if (qualifies)
          pointNodes.push_back(drop->MakeNode(qx::toQString(pointNames[p]), drop->nPointKind, points->aObjectId[p]));
      }
      elem->addChildren(pointNodes);
    }
    root->addChildren(elementNodes);
  }
  // The root must be in the tree before it is expanded, because setExpanded has no effect on an
  // item without a view. From here the tree owns all the nodes.
  drop->TreeView1->addTopLevelItem(root);
  // Every node is expanded; the tree lays itself out once when it is next shown.
  root->setExpanded(true);
  for (int e = 0; e < root->childCount(); ++e) root->child(e)->setExpanded(true);
}

// The drop-down covers the point and location columns plus one pixel between them: 120 + 120 + 1 =
// 241. Without those columns the width is 0.
int TModelFreqEditor::DropDownWidth() const {
  if (!m_pFreqForm || m_pFreqForm->m_pGrid->columnCount() < 4) return 0;
  return m_pFreqForm->m_pGrid->columnWidth(2) + m_pFreqForm->m_pGrid->columnWidth(3) + 1;
}

void TModelFreqEditor::OnConnectSelectCell(int col, int row) {
  TFreqEditorForm* form = m_pFreqForm;
  TUserStringGrid* grid = form->m_pGrid;
  m_nCol = col;
  m_nRow = row;
  HideConnectDropDown();
  const int top = grid->rowViewportPosition(row);
  form->DownBtn->resize(form->DownBtn->width(), grid->rowHeight(row));
  // The button is a child of the scroll content and not of the grid, so the grid's x and the
  // header height are added to viewport coordinates. With grid x 0, column 2 at 230, a drop-down
  // width of 241 and a button of 19, it lands at 452.
  form->DownBtn->move(grid->x() + grid->columnViewportPosition(2) + DropDownWidth() - form->DownBtn->width(),
                      form->HeaderControl1->height() + top);
  form->DownBtn->show();
  form->DownBtn->raise();
  form->miDeleteConnection->setEnabled(!CellText(2, row).isEmpty());
  grid->viewport()->update();
}

void TModelFreqEditor::ShowConnectDropDown() {
  if (m_aVars.empty() || !m_pConnectForm || !m_pFreqForm) return;
  TUserStringGrid* grid = m_pFreqForm->m_pGrid;
  TLogicFreqConnectForm* drop = m_pConnectForm;
  // Moving the drop-down into the viewport makes the coordinates below relative to the cells.
  // Changing the parent hides a widget, so show() has to come after it.
  if (drop->parentWidget() != grid->viewport()) drop->setParent(grid->viewport());
  const int bottom = grid->rowViewportPosition(m_nRow) + grid->rowHeight(m_nRow);
  drop->setGeometry(grid->columnViewportPosition(2), bottom + 1, DropDownWidth(), 237);
  drop->show();
  drop->raise();
  // The tree needs the focus, because losing it is the event that closes the drop-down again.
  drop->TreeView1->setFocus();
}

void TModelFreqEditor::HideConnectDropDown() {
  if (m_pConnectForm) m_pConnectForm->hide();
}

void TModelFreqEditor::OnTreeDblClick() {
  if (!m_pConnectForm) return;
  const tagFreqTreeInfo info = TLogicFreqConnectForm::InfoOf(m_pConnectForm->TreeView1->currentItem());
  // A double click on the model or on an element only works the tree; the drop-down stays open and
  // nothing is linked.
  if (!m_pConnectForm->TreeView1->currentItem() || info.nKind != m_pConnectForm->nPointKind) return;
  ConnectSelectedPoint(info.objid);
  m_pFreqForm->miDeleteConnection->setEnabled(true);
  m_pConnectForm->hide();
}

// Changes only the grid and the record in memory. The container learns of the new link in
// SaveConnections, which picks up rows by their changed mark.
void TModelFreqEditor::ConnectSelectedPoint(const OBJID& point) {
  if (!Ready() || m_nRow < 0 || m_nRow >= static_cast<int>(m_aVars.size())) return;
  tagVar& v = *m_aVars[static_cast<size_t>(m_nRow)];
  const QString name = objectName(m_pContainer, point);
  SetCellText(2, m_nRow, name);
  v.sPoint = name;
  OBJID parent = INVALID_OBJID;
  if (SUCCEEDED(m_pContainer->GetParent(&point, &parent))) {
    v.sLocation = objectName(m_pContainer, parent);
    SetCellText(3, m_nRow, v.sLocation);
    v.objidPoint = point;
  }
  v.bChanged = true;
  DataChanged(m_pFreqForm->m_pGrid);
}

void TModelFreqEditor::ClearConnection() {
  if (!Ready() || m_nRow < 0 || m_nRow >= static_cast<int>(m_aVars.size())) return;
  tagVar& v = *m_aVars[static_cast<size_t>(m_nRow)];
  SetCellText(2, m_nRow, QString());
  SetCellText(3, m_nRow, QString());
  m_pFreqForm->miDeleteConnection->setEnabled(false);
  // The invalid id is what tells SaveConnections to store the row as having no source.
  v.objidPoint = INVALID_OBJID;
  v.sPoint.clear();
  v.sLocation.clear();
  v.bChanged = true;
  DataChanged(m_pFreqForm->m_pGrid);
}

HRESULT TModelFreqEditor::SaveConnections() {
  HRESULT hr = S_OK;
  for (const auto& pv : m_aVars) {
    tagVar& v = *pv;
    // Rows without a link collection cannot be saved and are passed over, as are unchanged ones.
    if (!v.bChanged || !v.pLinks) continue;
    qx::ComPtr<IVariableChanging> changing;
    if (FAILED(v.pLinks->QueryInterface(IID_IVariableChanging, changing.put_void())) || !changing) continue;
    // The link points to a parameter below the chosen point, not to the point itself, and the
    // first parameter found is taken. A cleared link, or a point without such a parameter, leaves
    // the source invalid.
    OBJID source = INVALID_OBJID;
    if (v.objidPoint != INVALID_OBJID) {
      qx::ObjInfoHolder params;
      hr = m_pContainer->FindSubChildren(&v.objidPoint, &CLSID_RetentionParam, nullptr, 0, F_OBJINFO_OBJID,
                                         params.get());
      if (SUCCEEDED(hr) && params->nCount > 0) source = params->aObjectId[0];
    }
    hr = changing->VariableChanged(&source, &v.objid);
    qx::ObjInfoHolder links;
    const HRESULT lhr = m_pContainer->EnumLinks(&v.objid, F_OBJINFO_OBJID | F_OBJINFO_FLAGS, links.get());
    if (FAILED(lhr)) {
      hr = lhr;
      continue;
    }
    // Linked objects that carry the following flag are given the same source and variable, so they
    // change along with this one. Those that do not offer the interface are skipped.
    for (DWORD i = 0; i < links->nCount; ++i) {
      if (!(links->aFlags[i] & kFollowingLinkFlag)) continue;
      qx::ComPtr<IVariableChanging> linked;
      if (FAILED(m_pContainer->OpenObject(&links->aObjectId[i], nullptr, IID_IVariableChanging, linked.put_void(), 0)) ||
          !linked)
        continue;
      hr = linked->VariableChanged(&source, &v.objid);
    }
  }
  return hr;
}

}  // namespace pageviewers
