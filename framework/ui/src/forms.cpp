/*
 * Builds the Qt widgets that hold page forms: a container with a replaceable page, a scrolling
 * viewer that can be rescaled, a viewer with a preview list inside two splitters, and a frameless
 * message window. List and grid widgets here also move header panels along as they scroll. The
 * viewer base and the message window take numbered messages through onWindowMessage, some of which
 * carry the address of an object to run. Scaling is recorded at construction, applied on first
 * show or by the first SetScaleSize that gets to the base class, and later steps start from
 * fontSize_. The screen cursor is state of the whole process.
 */
#include "qxfwui/forms.h"
#include "qxfwui/viewerreport.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "qxfw/registry.h"

using namespace qx::fwui;

namespace {

QFont designFont(int pixelHeight) {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(pixelHeight);
  return f;
}

// The resizable flag lets the inner widget follow the viewport's size, so a page fills the box and
// scroll bars appear only when its minimum size does not fit.
QScrollArea* makeScrollBox(QWidget* parent) {
  auto* s = new QScrollArea(parent);
  s->setObjectName(QStringLiteral("ScrollBox1"));
  s->setFrameShape(QFrame::NoFrame);
  s->setWidgetResizable(true);
  setControlAlign(s, alClient);
  return s;
}

}  // namespace

// A font set by setPixelSize has no point size (Qt reports -1), so its pixel height is converted
// with the screen's vertical dpi, or 96 when there is no screen. At 96 dpi, 13 pixels give 13 * 72
// / 96 = 9.75, rounded to 10.
int qx::fwui::pointSizeOf(const QFont& font) {
  if (font.pointSize() > 0) return font.pointSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
  return static_cast<int>(std::lround(std::max(1, font.pixelSize()) * 72.0 / dpi));
}

namespace {

// The screen cursor of WM_USER+3: the cursor ids of page forms mapped to Qt's shapes.
std::atomic<int> g_screenCursor{0};
// Records that setScreenCursor has an override in place, so that it restores only after it has set
// one.
bool g_overrideSet = false;  // GUI thread only

// Qt keeps override cursors on a stack, so the earlier one is taken off before another goes on;
// otherwise they would pile up and id 0 could not bring back the normal cursor. The id is stored
// first and unchanged, so screenCursor() reports even an id that the switch shows as a plain
// arrow.
void setScreenCursor(int id) {
  g_screenCursor = id;
  if (g_overrideSet) {
    QApplication::restoreOverrideCursor();
    g_overrideSet = false;
  }
  Qt::CursorShape shape;
  switch (id) {
    case 0: return;  // the default: no override
    case -1: shape = Qt::BlankCursor; break;
    case -3: shape = Qt::CrossCursor; break;
    case -4: shape = Qt::IBeamCursor; break;
    case -11: shape = Qt::WaitCursor; break;
    case -19: shape = Qt::BusyCursor; break;
    case -21: shape = Qt::PointingHandCursor; break;
    default: shape = Qt::ArrowCursor; break;
  }
  QApplication::setOverrideCursor(QCursor(shape));
  g_overrideSet = true;
}

}  // namespace

// ---- TWS_CHILD_Form ----

TWS_CHILD_Form::TWS_CHILD_Form(QWidget* parent) : TFrameBase(parent) {
  // A child, never a window of its own, even while it has no parent yet.
  setWindowFlags(Qt::Widget);
  resize(696, 480);
  setFont(designFont(13));
}

// ---- TContForm ----

TContForm::TContForm(QWidget* parent) : TFrameBase(parent) {
  setBorderStyle(bsNone);
  resize(500, 450);
  setFont(designFont(11));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  // A Qt child widget does not fill its background from the palette unless this is set.
  setAutoFillBackground(true);
  scrollBox1_ = makeScrollBox(this);
}

// takeWidget gives the old page back without deleting it, so it is deleted here, except when the
// same form is passed again. The scroll area then owns the new page, and a null form just leaves
// the box empty.
void TContForm::setPageForm(QWidget* form) {
  QWidget* old = scrollBox1_->takeWidget();
  if (old && old != form) delete old;
  if (form) scrollBox1_->setWidget(form);
}

QWidget* TContForm::pageForm() const { return scrollBox1_->widget(); }

// ---- TBaseViewerForm ----

TBaseViewerForm::TBaseViewerForm(QWidget* owner, bool scale) : TWS_CHILD_Form(owner), MessageTarget(this) {
  resize(508, 477);
  // The parent's font.
  setAttribute(Qt::WA_SetFont, false);
  setFont(QFont());
  setControlAlign(this, alClient);
  scrollBox1_ = makeScrollBox(this);
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("ScrollBox1Content"));
  scrollBox1_->setWidget(content_);
  popup_ = new QMenu(this);
  popup_->setObjectName(QStringLiteral("PopupMenuCommand"));
  miCommand1_ = popup_->addAction(QString());
  miCommand1_->setObjectName(QStringLiteral("miCommand1"));
  miCommand1_->setVisible(false);
  miCommand2_ = popup_->addAction(QString());
  miCommand2_->setObjectName(QStringLiteral("miCommand2"));
  miCommand2_->setVisible(false);

  // Only the target size is recorded here, because a derived constructor has yet to add its
  // controls. pendingFrom_ keeps the size the layout was designed for until applyPendingScale
  // resizes the finished form; when both sizes are equal nothing is pending.
  if (scale) {
    tagUIScale s{100, 8, 8};
    ReadUIScale(s);
    if (s.nScaledFontSize > 0) {
      fontSize_ = s.nScaledFontSize;
      if (fontSize_ != kDesignFontSize) pendingFrom_ = kDesignFontSize;
    }
  }
}

TBaseViewerForm::~TBaseViewerForm() = default;

// Zero in pendingFrom_ means there is nothing to do. It is cleared before the scaling starts, so
// neither a nested call nor a later show can scale the form twice.
void TBaseViewerForm::applyPendingScale() {
  if (!pendingFrom_) return;
  int from = pendingFrom_;
  pendingFrom_ = 0;
  scaleWidgetBy(this, fontSize_, from);
}

// The pending step must come first: it brings the widgets to fontSize_, which is the base of the
// next ratio. Going from 10 to 12 scales by 12/10, and that is right only if the widgets already
// stand at 10. Zero, negative and unchanged sizes are ignored.
void TBaseViewerForm::SetScaleSize(int fontSize) {
  applyPendingScale();
  if (fontSize == fontSize_ || fontSize <= 0) return;
  scaleWidgetBy(this, fontSize, fontSize_);
  Realign();
  update();
  fontSize_ = fontSize;
}

// findChildren searches the whole tree below the form, so controls nested in panels are realigned
// as well, after the form itself.
void TBaseViewerForm::Realign() {
  realignControls(this);
  for (QWidget* w : findChildren<QWidget*>()) realignControls(w);
}

// By the first show the derived constructors have run, so their controls are scaled too. Later
// shows find nothing pending.
void TBaseViewerForm::showEvent(QShowEvent* e) {
  applyPendingScale();
  TWS_CHILD_Form::showEvent(e);
}

// The id is atomic so that it can be read from any thread, while the override cursor itself
// belongs to the GUI thread.
int TBaseViewerForm::screenCursor() { return g_screenCursor.load(); }

LRESULT TBaseViewerForm::onWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  switch (msg) {
    case WM_VIEWERFORM_COMMAND1:
      miCommand1_->trigger();
      return 0;
    case WM_VIEWERFORM_COMMAND2:
      miCommand2_->trigger();
      return 0;
    case WM_VIEWERFORM_SETCURSOR:
      // The low 16 bits are read as a signed number, because most cursor ids are negative: 0xFFF5
      // becomes -11, the wait cursor. Taken as unsigned it would be 65525 and end up as the arrow.
      setScreenCursor(static_cast<int16_t>(wParam & 0xFFFF));
      return 0;
    case WM_VIEWERFORM_EXECUTE: {
      auto* op = reinterpret_cast<TBaseViewerFormOp*>(wParam);
      if (!op) return 0;
      // wParam is the address of an operation that runs on this form, and its result becomes the
      // message's result. m_bDeleteAfterRun is read after Execute, so the operation must not
      // delete itself; when the flag is not set, it stays with whoever sent it.
      LONG r = op->Execute(this, static_cast<LONG>(lParam));
      if (op->m_bDeleteAfterRun) delete op;
      return r;
    }
    default:
      // Clearing handled tells the caller that the message was not taken; the other cases leave
      // the flag as it came in.
      handled = false;
      return 0;
  }
}

// ---- TFormMessage ----

TFormMessage::TFormMessage(QWidget* parent) : QDialog(parent), MessageTarget(this) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // The window's title is never shown (it has no border); it names the window for the desktop.
  setWindowTitle(QStringLiteral("Сообщение"));
  setCursor(Qt::WaitCursor);
  setFont(designFont(11));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Inactive, QPalette::Highlight));
  setPalette(pal);
  setAutoFillBackground(true);
  setContentsMargins(2, 2, 2, 2);
  resize(288, 89);

  panel1_ = new TPanel(this);
  panel1_->setObjectName(QStringLiteral("Panel1"));
  panel1_->setBevelInner(bvLowered);
  panel1_->setBorderWidth(2);
  setControlAlign(panel1_, alClient);

  label1_ = new QLabel(panel1_);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setFont(designFont(15));
  label1_->move(62, 34);
  label1_->adjustSize();

  panel2_ = new TPanel(panel1_);
  panel2_->setObjectName(QStringLiteral("Panel2"));
  panel2_->setBevelOuter(bvNone);
  panel2_->setGeometry(15, 24, 32, 32);
  image1_ = new QLabel(panel2_);
  image1_->setObjectName(QStringLiteral("Image1"));
  image1_->setGeometry(0, 0, 32, 32);

  button1_ = new QPushButton(panel1_);
  button1_->setObjectName(QStringLiteral("Button1"));
  button1_->hide();
  buttonRefresh_ = new QPushButton(QStringLiteral("Refresh"), panel1_);
  buttonRefresh_->setObjectName(QStringLiteral("ButtonRefresh"));
  buttonRefresh_->hide();
  QObject::connect(button1_, &QPushButton::clicked, this, [this] { Button1Click(); });
  QObject::connect(buttonRefresh_, &QPushButton::clicked, this, [this] { Button1Click(); });
  FormCreate();
}

void TFormMessage::FormCreate() {
  image1_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
}

void TFormMessage::Button1Click() {
  setResult(QDialog::Accepted);
  accept();
  hide();
}

// Fits the label to its widest line and lets the window grow with it. The label's previous width
// is the lower limit for the new one, and the window only grows, so a short text after a long one
// keeps the larger window.
void TFormMessage::SetMessageText(const std::string& text) {
  const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const int oldWidth = label1_->width();
  const int oldHeight = label1_->height();
  const int oldFormWidth = width();
  // Wrapping is off while the lines are measured one by one, because the size hint of a wrapping
  // label may describe a folded, narrower text.
  label1_->setWordWrap(false);
  int largest = oldWidth;
  for (const QString& line : all.split(QLatin1Char('\n'))) {
    if (line.isEmpty()) continue;
    label1_->setText(line);
    largest = std::max(largest, label1_->sizeHint().width());
  }
  // Wrapping must be on again before heightForWidth is asked, since a plain text label without it
  // gives no height for a width.
  label1_->setWordWrap(true);
  label1_->setText(all);
  label1_->resize(largest, std::max(1, label1_->heightForWidth(largest)));
  // Grow the window when the label reaches past 1/1.11 of its width.
  const int right = label1_->x() + label1_->width();
  // The products are 64-bit so that large widths cannot overflow. In a window 288 wide, a label at
  // x 62 and 300 wide ends at 362; 362 * 111 = 40182 is above 28800, so the new width is 362 + 28
  // = 390.
  if (static_cast<int64_t>(right) * 111 > static_cast<int64_t>(width()) * 100)
    resize(right + oldFormWidth / 10, height());
  // The window gains exactly the height the label gained, which keeps the space below the text.
  if (label1_->height() > oldHeight) resize(width(), height() + label1_->height() - oldHeight);
  // Centres the icon panel on the label: a label at y 34 and 60 high with a panel 32 high gives 34
  // + 14 = 48.
  panel2_->move(panel2_->x(), label1_->y() + (label1_->height() - panel2_->height()) / 2);
}

LRESULT TFormMessage::onWindowMessage(UINT msg, WPARAM, LPARAM lParam, bool& handled) {
  // The callback is handed over with the message: it is run once and deleted here, so the sender
  // must create it with new and not use it afterwards. A null lParam counts as not handled.
  if (msg == WM_FORMMESSAGE_CALLBACK && lParam) {
    auto* cb = reinterpret_cast<TFormMessageCallback*>(lParam);
    cb->Run(this);
    delete cb;
    return 0;
  }
  handled = false;
  return 0;
}

// ---- Header panels that follow scrolling ----

namespace qx::fwui {

// The header shifts left by the scroll position and is kept wide enough to reach the list's right
// edge. With position 50, a list 200 wide and a header 180 wide, the left is -50 and the width
// max(179, 249) = 249. The second panel then gets max(249 - 50, 200) = 200 on a resize, while -1
// stands for no new width on a plain scroll.
ListHeaderFollow followListScroll(int position, int listWidth, int headerWidth, bool sized) {
  ListHeaderFollow f{};
  f.headerLeft = -position;
  f.headerWidth = std::max(headerWidth - 1, position + listWidth - 1);
  f.secondWidth = sized ? std::max(f.headerWidth - position, listWidth) : -1;
  return f;
}

// Columns before leftCol add up to the offset and the others to the rest, each with one extra
// pixel for its grid line. Widths 50, 60 and 70 with leftCol 1 and a grid 100 wide give offset 51,
// rest 132 and header width max(182, 150) = 182.
GridHeaderFollow followGridScroll(const std::vector<int>& columnWidths, int leftCol, int gridWidth) {
  GridHeaderFollow f{0, 0};
  int rest = 0;
  for (size_t i = 0; i < columnWidths.size(); ++i) {
    if (static_cast<int>(i) < leftCol)
      f.offset += columnWidths[i] + 1;
    else
      rest += columnWidths[i] + 1;
  }
  f.headerWidth = std::max(f.offset + rest - 1, f.offset + gridWidth - 1);
  return f;
}

}  // namespace qx::fwui

TUserListView::TUserListView(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  QObject::connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { follow(false); });
}

// The panels are not placed here; that happens at the next resize or change of the scroll
// position.
void TUserListView::attachPanels(QWidget* header, QWidget* second) {
  header_ = header;
  second_ = second;
}

void TUserListView::resizeEvent(QResizeEvent* e) {
  QTreeWidget::resizeEvent(e);
  follow(true);
}

// A scroll signal with an unchanged position is dropped, but a resize goes on regardless, because
// the panel widths depend on the list's width as well.
void TUserListView::follow(bool sized) {
  int pos = horizontalScrollBar()->value();
  if (pos == lastPos_ && !sized) return;
  lastPos_ = pos;
  if (!header_) return;
  ListHeaderFollow f = followListScroll(pos, width(), header_->width(), sized);
  header_->setGeometry(f.headerLeft, header_->y(), f.headerWidth, header_->height());
  if (sized && second_) second_->resize(f.secondWidth, second_->height());
}

TUserStringGrid::TUserStringGrid(QWidget* parent) : QTableWidget(parent) {
  QObject::connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { follow(); });
}

void TUserStringGrid::attachPanels(QWidget* header, QWidget* second, bool secondTopAligned) {
  header_ = header;
  second_ = second;
  secondTopAligned_ = secondTopAligned;
}

// columnAt returns -1 when no column lies at the left edge, as in an empty grid, and that counts
// as column 0.
int TUserStringGrid::leftColumn() const {
  int c = columnAt(0);
  return c < 0 ? 0 : c;
}

void TUserStringGrid::resizeEvent(QResizeEvent* e) {
  QTableWidget::resizeEvent(e);
  follow();
}

// The panels move by whole columns: while the same column stays leftmost, scrolling inside it
// changes nothing.
void TUserStringGrid::follow() {
  int left = leftColumn();
  if (left == lastLeft_) return;
  lastLeft_ = left;
  if (!header_) return;
  std::vector<int> widths;
  for (int i = 0; i < columnCount(); ++i) widths.push_back(columnWidth(i));
  GridHeaderFollow f = followGridScroll(widths, left, width());
  header_->setGeometry(-f.offset, header_->y(), f.headerWidth, header_->height());
  if (second_) {
    // A top-aligned second panel spans from the left column to the header's end, so a header of
    // 182 with offset 51 gives 131. Otherwise it keeps its own width, and in both cases it is at
    // least as wide as the grid.
    int w = secondTopAligned_ ? f.headerWidth - f.offset : second_->width();
    second_->resize(std::max(w, width()), second_->height());
  }
}

// ---- TBaseCompViewerForm ----

class TBaseCompViewerForm::MouseUpFilter final : public QObject {
 public:
  // The form is also the QObject parent, so the filter is deleted with the form it points to.
  explicit MouseUpFilter(TBaseCompViewerForm* form) : QObject(form), form_(form) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(e);
      form_->lvPreviewListMouseUp(me->button(), me->position().toPoint());
    }
    // Returning false lets the release go on to the list, which still does its own handling after
    // the filter.
    return false;
  }

 private:
  TBaseCompViewerForm* form_;
};

// Splitter1 divides the form into the preview column on the left and pnlCompareX_ on the right.
// Splitter2 divides that column into the list with its buttons above and pnlPreviewX_ below.
TBaseCompViewerForm::TBaseCompViewerForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  QWidget* box = scrollContent();
  auto* boxLayout = new QHBoxLayout(box);
  boxLayout->setContentsMargins(0, 0, 0, 0);

  splitter1_ = new QSplitter(Qt::Horizontal, box);
  splitter1_->setObjectName(QStringLiteral("Splitter1"));
  splitter1_->setChildrenCollapsible(false);
  boxLayout->addWidget(splitter1_);

  pnlPreviewAll_ = new TPanel;
  pnlPreviewAll_->setObjectName(QStringLiteral("pnlPreviewAll"));
  pnlPreviewAll_->setBevelOuter(bvNone);
  pnlPreviewAll_->setMinimumSize(100, 100);
  pnlPreviewAll_->resize(177, pnlPreviewAll_->height());
  auto* allLayout = new QVBoxLayout(pnlPreviewAll_);
  allLayout->setContentsMargins(0, 0, 0, 0);

  splitter2_ = new QSplitter(Qt::Vertical, pnlPreviewAll_);
  splitter2_->setObjectName(QStringLiteral("Splitter2"));
  splitter2_->setChildrenCollapsible(false);
  allLayout->addWidget(splitter2_);

  auto* top = new QWidget;
  top->setMinimumHeight(110);
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->setSpacing(0);

  pnlPreviewList_ = new TPanel;
  pnlPreviewList_->setObjectName(QStringLiteral("pnlPreviewList"));
  pnlPreviewList_->setBevelOuter(bvNone);
  auto* listLayout = new QGridLayout(pnlPreviewList_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  lvPreviewList_ = new QTreeWidget;
  lvPreviewList_->setObjectName(QStringLiteral("lvPreviewList"));
  lvPreviewList_->setRootIsDecorated(false);
  lvPreviewList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvPreviewList_->setSelectionMode(QAbstractItemView::SingleSelection);
  lvPreviewList_->setHeaderLabels({QStringLiteral("Date/time, smth. else")});
  lvPreviewList_->header()->setStretchLastSection(true);
  lvPreviewList_->setIconSize(QSize(16, 16));
  // Item views get their mouse events on the viewport, so a filter on the list widget itself would
  // miss the clicks.
  lvPreviewList_->viewport()->installEventFilter(new MouseUpFilter(this));
  lblNoData_ = new QLabel;
  lblNoData_->setObjectName(QStringLiteral("lblNoData"));
  lblNoData_->setAlignment(Qt::AlignCenter);
  lblNoData_->setWordWrap(true);
  // The label covers the list's cell, so mouse events have to pass through it to reach the list.
  lblNoData_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The label lies over the list, in the same cell.
  listLayout->addWidget(lvPreviewList_, 0, 0);
  // Qt stacks later siblings above earlier ones, so the label must be added after the list.
  listLayout->addWidget(lblNoData_, 0, 0);
  topLayout->addWidget(pnlPreviewList_, 1);

  pnlPreviewButtons_ = new TPanel;
  pnlPreviewButtons_->setObjectName(QStringLiteral("pnlPreviewButtons"));
  pnlPreviewButtons_->setBevelOuter(bvNone);
  pnlPreviewButtons_->setFixedWidth(30);
  auto* buttons = new QVBoxLayout(pnlPreviewButtons_);
  buttons->setContentsMargins(3, 3, 3, 3);
  auto makeButton = [&](const char* name) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(name));
    b->resize(23, 22);
    b->setMinimumSize(23, 22);
    b->setMaximumSize(30, 30);
    buttons->addWidget(b);
    return b;
  };
  sbtnAdd_ = makeButton("sbtnAdd");
  sbtnRemove_ = makeButton("sbtnRemove");
  buttons->addStretch(1);
  topLayout->addWidget(pnlPreviewButtons_);

  pnlPreviewX_ = new TPanel;
  pnlPreviewX_->setObjectName(QStringLiteral("pnlPreviewX"));
  pnlPreviewX_->setMinimumHeight(100);
  splitter2_->addWidget(top);
  splitter2_->addWidget(pnlPreviewX_);
  splitter2_->setSizes({200, 170});

  pnlCompareX_ = new TPanel;
  pnlCompareX_->setObjectName(QStringLiteral("pnlCompareX"));
  pnlCompareX_->setMinimumWidth(100);
  splitter1_->addWidget(pnlPreviewAll_);
  splitter1_->addWidget(pnlCompareX_);
  // Extra width goes to the compare pane when the form grows, while the preview column keeps its
  // size.
  splitter1_->setStretchFactor(1, 1);
  splitter1_->setSizes({177, 300});

  sbtnAdd_->setToolTip(ResString(10012));
  sbtnRemove_->setToolTip(ResString(10007));
  // Each bitmap holds two glyphs side by side: normal and disabled.
  auto glyphs = [](QToolButton* b, const char16_t* name) {
    // A missing bitmap leaves the button without an icon. A strip 32 wide is cut at 16: the left
    // half is the normal glyph, the right half the disabled one.
    const QIcon strip = ResIcon(name);
    if (strip.isNull()) return;
    const QPixmap all = strip.pixmap(strip.availableSizes().value(0, QSize(32, 16)));
    const int w = all.width() / 2;
    QIcon icon;
    icon.addPixmap(all.copy(0, 0, w, all.height()), QIcon::Normal);
    icon.addPixmap(all.copy(w, 0, w, all.height()), QIcon::Disabled);
    b->setIcon(icon);
    b->setIconSize(QSize(w, all.height()));
  };
  glyphs(sbtnAdd_, u"BITMAP_INSERT_2POS");
  glyphs(sbtnRemove_, u"BITMAP_DELETE_2POS");
  lblNoData_->setText(ResString(17069));
  LayoutButtons();
}

// The label takes the place of the list and its buttons. HideMessageText swaps them back and
// clears the text and tooltip, so each message has to be passed in anew.
void TBaseCompViewerForm::ShowMessageText(const QString& text) {
  lblNoData_->setText(text);
  lblNoData_->setToolTip(text);
  lblNoData_->show();
  sbtnAdd_->hide();
  sbtnRemove_->hide();
  lvPreviewList_->hide();
}

void TBaseCompViewerForm::HideMessageText() {
  FitPreviewListWidth();
  lvPreviewList_->show();
  sbtnAdd_->show();
  sbtnRemove_->show();
  lblNoData_->hide();
  lblNoData_->setText(QString());
  lblNoData_->setToolTip(QString());
}

// Sets the preview column to the width its longest first-column text needs, counting the icon and
// 8 pixels of spacing. An empty list leaves the splitter as it is.
void TBaseCompViewerForm::FitPreviewListWidth() {
  if (lvPreviewList_->topLevelItemCount() == 0) return;
  int right = 0;
  for (int i = 0; i < lvPreviewList_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvPreviewList_->topLevelItem(i);
    const QRect r = lvPreviewList_->visualItemRect(item);
    right = std::max(right, r.left() + lvPreviewList_->iconSize().width() + 8 +
                                lvPreviewList_->fontMetrics().horizontalAdvance(item->text(0)));
  }
  // Panel width minus viewport width is what the buttons, frame and scroll bar take up, and it is
  // added to the width of the items. With right 150, a panel of 177 and a viewport of 140, the
  // result is 150 + 37 + 1 = 188.
  const int width = right + pnlPreviewAll_->width() - lvPreviewList_->viewport()->width() + 1;
  QList<int> sizes = splitter1_->sizes();
  if (sizes.size() == 2) {
    const int total = sizes[0] + sizes[1];
    sizes[0] = std::max(width, pnlPreviewAll_->minimumWidth());
    // The splitter's total stays the same: sizes 177 and 300 with a needed width of 188 become 188
    // and 289. The limit of 0 covers a text wider than both panes together.
    sizes[1] = std::max(total - sizes[0], 0);
    splitter1_->setSizes(sizes);
  }
}

// The shared minimum height m leaves 10 pixels below the remove button, whose top is counted as
// 88. A button 22 high gives 120, so the floor of 150 applies until the button is higher than 52.
void TBaseCompViewerForm::LayoutButtons() {
  const int left = 3;
  pnlPreviewButtons_->setFixedWidth(sbtnAdd_->width() + 2 * left);
  const int removeBottom = 88 + sbtnRemove_->height();
  const int m = std::max(removeBottom + 10, 150);
  pnlPreviewButtons_->setMinimumHeight(m);
  pnlPreviewList_->setMinimumHeight(m);
  pnlPreviewX_->setMinimumHeight(m);
  splitter2_->setMinimumHeight(m + splitter2_->handleWidth());
}

// LayoutButtons reads the button sizes, so it has to run after the base class has scaled them. An
// unchanged size returns at once and leaves any pending scale to showEvent.
void TBaseCompViewerForm::SetScaleSize(int size) {
  if (size == fontSize()) return;
  TBaseViewerForm::SetScaleSize(size);
  LayoutButtons();
}

// When a mouse release finds items but no selection, the current item is selected again.
// suppressSelection_ is set around setSelected because Qt sends its selection signals from inside
// that call.
void TBaseCompViewerForm::lvPreviewListMouseUp(Qt::MouseButton, const QPoint&) {
  if (lvPreviewList_->topLevelItemCount() == 0 || !lvPreviewList_->selectedItems().isEmpty()) return;
  suppressSelection_ = true;
  if (QTreeWidgetItem* focused = lvPreviewList_->currentItem()) focused->setSelected(true);
  suppressSelection_ = false;
}
