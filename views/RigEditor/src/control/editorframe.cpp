// The editor frame (title line, grid control, tool bar, hint line) and the editor's tool bar.
#include <QAction>
#include <QBitmap>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>
#include <QToolBar>
#include <QToolButton>

#include "controls.h"
#include "gridrules.h"
#include "langstrings.h"
#include "qx/module.h"
#include "qx/resource.h"
#include "qxfwui/olecontainer.h"

namespace rigeditor {

namespace {

// The editor's window: a resize lays the children out again.
class EditorWindow final : public QWidget {
 public:
  EditorWindow(QWidget* parent, CEditorFrame* frame) : QWidget(parent), frame_(frame) {
    setObjectName(QStringLiteral("RigEditorWindow"));
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // Layout gives up quietly while no grid can be attached, so a resize that arrives before the
    // grid control exists does no harm.
    frame_->Layout(e->size().width(), e->size().height());
  }

 private:
  CEditorFrame* frame_;
};

// Item 305: the hint text on the button face, wrapped by words, with an ellipsis where the text
// does not fit.
class HintLine final : public QWidget {
 public:
  // The frame is asked for its text at each paint, so a new hint needs no copy here, just an
  // update() call.
  HintLine(QWidget* parent, const CEditorFrame* frame) : QWidget(parent), frame_(frame) {
    setObjectName(QStringLiteral("305"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::ButtonText));
    const QString text = QString::fromStdString(frame_->hint());
    const QFontMetrics fm(font());
    QTextLayout layout(text, font());
    layout.beginLayout();
    int y = 0;
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(r.width());
      // A line counts as the last when another full line would not fit below it. With a spacing of
      // 16 and a height of 42, the line at y = 0 needs 32 and is an ordinary one, while the line
      // at y = 16 would need 48 and takes the rest of the text.
      const bool last = y + 2 * fm.lineSpacing() > r.height();
      if (last) {
        // The rest of the text on the last line that fits, cut with an ellipsis.
        const QString rest = text.mid(line.textStart());
        painter.drawText(QRect(0, y, r.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignTop,
                         fm.elidedText(rest.simplified(), Qt::ElideRight, r.width()));
        break;
      }
      // Trimming drops the blank at which the line was wrapped. The ellipsis covers a single word
      // that is wider than the line, since wrapping by words cannot split it.
      const QString part = text.mid(line.textStart(), line.textLength());
      painter.drawText(QRect(0, y, r.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignTop,
                       fm.elidedText(part.trimmed(), Qt::ElideRight, r.width()));
      y += fm.lineSpacing();
    }
    layout.endLayout();
  }

 private:
  const CEditorFrame* frame_;
};

QString libraryText(UINT id) { return QString::fromStdString(CLangStrings::instance().Load(id)); }

// The button images: the strip of bitmap 311 (small) or 312 (large), pure green transparent.
QList<QIcon> buttonImages(bool smallIcons) {
  // The result holds either kToolBarButtons icons or none, and Create relies on that. Small images
  // are 21 x 20, so the strip must be at least 210 x 20; large ones are 29 x 28, which needs 290 x
  // 28.
  QList<QIcon> icons;
  const int h = smallIcons ? 20 : 28, w = h + 1;
  HMODULE module = CLangStrings::instance().resources();
  if (!module) return icons;
  const std::vector<uint8_t> bytes = qx::loadResourceImage(module, smallIcons ? u"BITMAP311" : u"BITMAP312");
  const QImage strip = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
  if (strip.isNull() || strip.width() < w * kToolBarButtons || strip.height() < h) return icons;
  // In RGB32 a pixel has full alpha, as qRgb gives it, so the exact comparison that makes the mask
  // below can match.
  const QImage rgb = strip.convertToFormat(QImage::Format_RGB32);
  for (int i = 0; i < kToolBarButtons; ++i) {
    QPixmap image = QPixmap::fromImage(rgb.copy(i * w, 0, w, h));
    image.setMask(QBitmap::fromImage(rgb.copy(i * w, 0, w, h).createMaskFromColor(qRgb(0, 255, 0))));
    icons.push_back(QIcon(image));
  }
  return icons;
}

}  // namespace

// ---- CEditorToolBar ----

bool CEditorToolBar::Create(QWidget* parent, bool smallIcons, bool showText) {
  Destroy();
  if (!parent) return false;
  const int h = smallIcons ? 20 : 28;
  rebar_ = new qx::grid::CChevronReBar(parent);
  rebar_->show();
  bar_ = new QToolBar(rebar_);
  bar_->setObjectName(QStringLiteral("Toolbar"));
  bar_->setMovable(false);
  bar_->setFloatable(false);
  bar_->setIconSize(QSize(h + 1, h));
  bar_->setToolButtonStyle(showText ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
  const QList<QIcon> icons = buttonImages(smallIcons);
  // The loop below indexes icons without a check, so the list must be complete here.
  if (icons.size() != kToolBarButtons) return false;  // the bar stays, without buttons
  QStringList labels;
  // One string resource carries the labels, separated by zero characters. If it holds fewer than
  // ten, the remaining buttons get an empty text.
  if (showText) labels = libraryText(IDS_TOOLBAR_LABELS).split(QChar(0));
  for (int i = 0; i < kToolBarButtons; ++i) {
    // The groups 2-3-2-3.
    if (i == 2 || i == 5 || i == 7) bar_->addSeparator();
    // The button order is the order of the command numbers, which must run on without a gap from
    // ID_ME_UNDO.
    const int command = ID_ME_UNDO + i;
    QAction* a = bar_->addAction(icons[i], i < labels.size() ? labels[i] : QString());
    a->setToolTip(CEditorFrame::ToolTip(command));
    a->setEnabled(false);
    a->setData(command);
    // onCommand is read at the click, not captured, so it can be set or cleared after the bar was
    // built. With the action as context, the connection ends when the action is deleted.
    QObject::connect(a, &QAction::triggered, a, [this, command] {
      if (onCommand) onCommand(command);
    });
    actions_[command] = a;
    if (showText)
      if (auto* button = qobject_cast<QToolButton*>(bar_->widgetForAction(a))) {
        button->setMinimumWidth(kToolBarTextWidth);
        button->setMaximumWidth(kToolBarTextWidth);
      }
  }
  bar_->adjustSize();
  rebar_->InsertBand(bar_);
  return true;
}

// Can be called repeatedly and without a bar. The map goes first because it holds plain pointers
// to actions that are deleted along with the bar.
void CEditorToolBar::Destroy() {
  actions_.clear();
  delete rebar_.data();  // with the bar
  rebar_.clear();
  bar_.clear();
}

void CEditorToolBar::EnableButton(int command, bool enable) {
  if (QAction* a = action(command)) a->setEnabled(enable);
}

QAction* CEditorToolBar::action(int command) const {
  // If the parent window has already deleted the bar, the map still holds pointers to its dead
  // actions. The guarded bar_ pointer is null by then and keeps them from being used.
  if (!bar_) return nullptr;
  const auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

int CEditorToolBar::BarHeight(int y, int width) {
  if (!rebar_ || !bar_) return 0;
  const int height = bar_->sizeHint().height();
  rebar_->setGeometry(0, y, width, height);
  return height;
}

// ---- CEditorFrame ----

CEditorFrame::~CEditorFrame() { release(); }

QWidget* CEditorFrame::gridHost() const { return gridHost_.data(); }

QString CEditorFrame::ToolTip(int command) {
  // A command number is also the id of its tool-tip string, so a number outside the range must not
  // reach the string lookup.
  if (command < ID_ME_UNDO || command > ID_ME_DELETE) return {};
  return libraryText(static_cast<UINT>(command)).left(kToolTipLimit);
}

HRESULT CEditorFrame::CreateWindow(QWidget* parent, QWidget** window) {
  auto* w = new EditorWindow(parent, this);
  *window = w;
  window_ = w;
  title_ = new QLabel(w);
  title_->setObjectName(QStringLiteral("303"));
  title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  title_->setTextFormat(Qt::PlainText);  // the rig's name as written, never read as markup
  line306_ = new QFrame(w);
  line306_->setObjectName(QStringLiteral("306"));
  line306_->setFrameShape(QFrame::HLine);
  line306_->setFrameShadow(QFrame::Sunken);
  gridHost_ = new qx::fwui::TOleContainer(w);
  gridHost_->setObjectName(QStringLiteral("300"));
  label301_ = new QLabel(w);
  label301_->setObjectName(QStringLiteral("301"));
  line304_ = new QFrame(w);
  line304_->setObjectName(QStringLiteral("304"));
  line304_->setFrameShape(QFrame::VLine);
  line304_->setFrameShadow(QFrame::Sunken);
  hintLine_ = new HintLine(w, this);
  // The window gets its size before the grid control is activated inside it; without a parent it
  // starts at 300 x 300.
  w->resize(parent ? parent->size() : QSize(300, 300));
  // The grid control, created by its class and activated in place.
  HRESULT hr = gridHost_->CreateObject(CLSID_RigEditorGrid);
  if (SUCCEEDED(hr)) hr = gridHost_->DoVerb(OLEIVERB_INPLACEACTIVATE);
  if (FAILED(hr)) {
    gridHost_->DestroyObject();
    // With window_ cleared, Layout, GetGrid, CreateToolbar and AttachGrid refuse to work on the
    // editor whose grid could not be started.
    window_.clear();
    return hr;
  }
  // A failed attach does not fail the creation, because Layout and CreateToolbar try it again.
  AttachGrid();
  return S_OK;
}

// Undoes AttachGrid and gives back its reference. The early return lets WindowDestroying and the
// destructor both call it.
void CEditorFrame::release() {
  if (!grid_) return;
  if (window_) window_->setFocusProxy(nullptr);
  grid_->GetToolBar().Destroy();
  // The callback captures this frame, so it must not outlive the attachment.
  grid_->GetToolBar().onCommand = nullptr;
  grid_->SetEditorFrame(nullptr);
  CRigEditorGrid* g = grid_;
  // The member is cleared before Release, which may destroy the grid, so nothing reached from
  // there finds a stale pointer.
  grid_ = nullptr;
  g->Release();
}

void CEditorFrame::WindowDestroying() {
  // The grid is let go before the container destroys its control; afterwards release() could be
  // working on a dead object.
  release();
  if (gridHost_) gridHost_->DestroyObject();
  window_.clear();
}

bool CEditorFrame::AttachGrid() {
  if (grid_) return true;
  if (!window_ || !gridHost_) return false;
  qx::ComPtr<IRigEditorGrid> grid;
  if (FAILED(gridHost_->QueryControl(IID_IRigEditorGrid, grid.put_void())) || !grid) return false;
  void* raw = nullptr;
  if (FAILED(grid->QueryInterface(IID_CRigEditorGrid, &raw)) || !raw) return false;
  // The identity query must hand out the IRigEditorGrid part of the object. The class has several
  // bases, so the untyped pointer is first read as that interface and then adjusted to the class.
  // The reference from the query stays in grid_ until release().
  grid_ = static_cast<CRigEditorGrid*>(static_cast<IRigEditorGrid*>(raw));
  grid_->SetEditorFrame(this);
  // The editor's keys go to the grid first.
  window_->setFocusProxy(&grid_->grid());
  grid_->GetToolBar().onCommand = [this](int command) { PostCommand(command); };
  // Rules already installed are kept, so attaching again does not replace them.
  if (!grid_->grid().rules()) {
    if (pcx45_)
      grid_->grid().SetRules(std::make_unique<CPcx45GridRules>());
    else
      grid_->grid().SetRules(std::make_unique<CGeneralGridRules>());
  }
  return true;
}

// On success the caller owns the reference in *pp; on failure *pp is null, provided pp itself was
// given.
HRESULT CEditorFrame::GetGrid(IRigEditorGrid** pp) {
  if (!pp) return E_FAIL;
  *pp = nullptr;
  if (!window_ || !gridHost_) return E_FAIL;
  if (FAILED(gridHost_->QueryControl(IID_IRigEditorGrid, reinterpret_cast<void**>(pp))) || !*pp) return E_FAIL;
  return S_OK;
}

HRESULT CEditorFrame::CreateToolbar(LONG smallIcons, LONG showText) {
  if (!window_ || !AttachGrid()) return E_FAIL;
  if (!grid_->GetToolBar().Create(window_, smallIcons != 0, showText != 0)) return E_FAIL;
  // The new bar takes its height from the grid, so the children must be placed again.
  Layout(window_->width(), window_->height());
  return S_OK;
}

HRESULT CEditorFrame::SetName(const std::u16string& name) {
  if (!title_) return E_FAIL;
  title_->setText(QString::fromStdU16String(name));
  return S_OK;
}

void CEditorFrame::SetHint(const std::string& text) {
  // The text is kept even without a window; the hint line picks it up when it paints.
  hint_ = text;
  if (hintLine_) hintLine_->update();
}

void CEditorFrame::Layout(int width, int height) {
  if (width == 0 || height == 0 || !window_ || !AttachGrid()) return;
  int y = grid_->GetToolBar().BarHeight(0, width);
  // The 72 pixels are the title (30) and the bottom row (42). With a height of 400 and a bar of 30
  // the grid gets 298; in a very low window it keeps one pixel.
  int g = height - y - 72;
  if (g < 1) g = 1;
  if (title_) title_->setGeometry(0, y, width, 30);
  y += 30;
  gridHost_->setGeometry(0, y, width, g);
  y += g;
  int b = y + 2;
  if (line306_) {
    line306_->setGeometry(0, y + 2, width, 1);
    b = y + 3;
  }
  // For a width of 600, the label is 190 wide, the vertical rule stands at 200 and the hint starts
  // at 210 with a width of 390. The max() calls keep narrow windows from giving negative widths.
  const int third = width / 3;
  if (label301_) label301_->setGeometry(0, b, std::max(third - 10, 0), 42);
  if (line304_) line304_->setGeometry(third, b + 2, 1, 38);
  if (hintLine_) {
    hintLine_->setGeometry(third + 10, b, std::max(width - third - 10, 0), 42);
    hintLine_->update();
  }
}

void CEditorFrame::PostCommand(int command) {
  // The range ends at ID_ME_ADD_REMARK, whereas ToolTip ends at ID_ME_DELETE.
  if (command < ID_ME_UNDO || command > ID_ME_ADD_REMARK || !grid_) return;
  CMachineGridWnd* wnd = &grid_->grid();
  // Queued: the grid runs it after the click handling that sent it has returned.
  QMetaObject::invokeMethod(wnd, [wnd, command] { wnd->RunCommand(command); }, Qt::QueuedConnection);
}

}  // namespace rigeditor
