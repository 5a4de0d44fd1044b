/*
 * Builds the widgets around the formula grid: the tool bar, the hint panel and the two dialogs for
 * a formula's text and a variable's data source. The tool bar turns a click into a command number
 * for a callback and leaves the enabling of buttons to its owner. Both dialogs hand their result
 * to the grid through IFormulaGridControl before they close, and stay open when the grid refuses
 * it. The data-source dialog hosts a picker control, so its Open must succeed before the dialog is
 * of use. Open dialogs can be looked up from outside by pointer or by object name.
 */
#include "parts.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QResizeEvent>
#include <QTextCursor>

#include "StoreObjectPickerX/storeobjectpickerx.h"
#include "qx/resource.h"
#include "qxgridkit/gridkit.h"
#include "texts.h"

namespace formulas {

namespace {

constexpr int kImageWidth = 29, kImageHeight = 28, kButtonWidth = 74, kButtons = 9;
// The room a label leaves on each side of its button.
constexpr int kLabelMargin = 3;
// Set by OpenDialogScope while runFormulaDialog runs; not owned.
CFormulaTextDialog* gOpenDialog = nullptr;

// A label wider than its button is broken at a word break onto a second line, as the platform's
// tool bars do with a fixed button width; a line that still does not fit ends in an ellipsis.
QString fitLabel(const QString& label, const QFontMetrics& fm, int room) {
  if (fm.horizontalAdvance(label) <= room) return label;
  const QStringList words = label.split(QChar(u' '), Qt::SkipEmptyParts);
  if (words.size() < 2) return fm.elidedText(label, Qt::ElideRight, room);
  // Words join the first line while they fit, and the rest forms the second. With a room of 68,
  // "Add new item" measuring 90 and "Add new" measuring 50 becomes "Add new" above "item". A first
  // word that is too wide alone still takes the first line and is shortened there.
  QString first = words[0];
  int next = 1;
  while (next < words.size() && fm.horizontalAdvance(first + u' ' + words[next]) <= room) first += u' ' + words[next++];
  const QString rest = QStringList(words.mid(next)).join(QChar(u' '));
  return fm.elidedText(first, Qt::ElideRight, room) + u'\n' + fm.elidedText(rest, Qt::ElideRight, room);
}

}  // namespace

// ---- Tool bar ----

bool CFormulaToolBar::Create(QWidget* parent, std::function<void(int)> command, HMODULE resources, LANGID language) {
  Destroy();
  const std::vector<uint8_t> bytes = qx::loadResourceImage(resources, u"BITMAP211");
  qx::grid::CMaskedBitmap strip;
  // Nine images of 29 pixels need a strip at least 261 wide. The check comes before any widget is
  // made, so a failure leaves no half-built bar; the previous bar is already gone by then.
  if (bytes.empty() || !strip.load(bytes) || strip.width() < kImageWidth * kButtons) return false;
  auto* rebar = new qx::grid::CChevronReBar(parent);
  rebar->setObjectName(QStringLiteral("FormulaReBar"));
  auto* bar = new QToolBar(QStringLiteral("Toolbar"));
  bar->setObjectName(QStringLiteral("FormulaToolBar"));
  bar->setIconSize(QSize(kImageWidth, kImageHeight));
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // One text holds all labels, separated by null characters. The position in it, the position in
  // the image strip and the command number all follow the same index, so the three orders must
  // agree.
  const QStringList labels = editorText(118, language).split(QChar(u'\0'));
  for (int i = 0; i < kButtons; ++i) {
    // Separators split the buttons into groups of 3, 2, 3 and 1.
    if (i == 3 || i == 5 || i == 8) bar->addSeparator();
    const QPixmap image = QPixmap::fromImage(strip.image().copy(i * kImageWidth, 0, kImageWidth, kImageHeight));
    const QString label = i < labels.size() ? labels[i] : QString();
    QAction* a = bar->addAction(QIcon(image), label);
    a->setToolTip(label);
    const int id = ID_ADD_FORMULA_OBJECT + i;
    a->setData(id);
    // Buttons start disabled and stay so until EnableCommand is called for them.
    a->setEnabled(false);
    QObject::connect(a, &QAction::triggered, bar, [command, id] {
      if (command) command(id);
    });
    actions_[id] = a;
    // The label can be fitted only now, because the font metrics come from the button that
    // addAction made. The tool tip keeps the full label when the button shows a shortened one.
    if (QWidget* w = bar->widgetForAction(a)) {
      w->setFixedWidth(kButtonWidth);
      a->setIconText(fitLabel(label, w->fontMetrics(), kButtonWidth - 2 * kLabelMargin));
    }
  }
  rebar->InsertBand(bar);
  rebar->show();
  rebar_ = rebar;
  bar_ = bar;
  return true;
}

// Create calls this first, so it must also work when there is no bar. Afterwards Action finds
// nothing and Resize reports 0.
void CFormulaToolBar::Destroy() {
  actions_.clear();
  delete rebar_.data();
  rebar_ = nullptr;
  bar_ = nullptr;
}

// Takes the full width and the height the bar asks for, and returns that height so that the caller
// can place what lies below; 0 without a bar.
int CFormulaToolBar::Resize(int width) {
  if (!rebar_) return 0;
  const int h = rebar_->sizeHint().height();
  rebar_->setGeometry(0, 0, width, h);
  return h;
}

void CFormulaToolBar::Show(bool show) {
  if (rebar_) rebar_->setVisible(show);
}

void CFormulaToolBar::EnableCommand(int command, bool enabled) {
  if (!bar_) return;
  if (QAction* a = Action(command)) a->setEnabled(enabled);
}

QAction* CFormulaToolBar::Action(int command) const {
  const auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second.data();
}

// ---- Hint panel ----

CFormulaHintPanel::CFormulaHintPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("HintPanel"));
  setFocusPolicy(Qt::NoFocus);
  line_ = new QFrame(this);
  line_->setFrameShape(QFrame::HLine);
  line_->setFrameShadow(QFrame::Sunken);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("HintText"));
  text_->setTextFormat(Qt::PlainText);  // the source paths name objects: shown as written
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setWordWrap(true);
}

void CFormulaHintPanel::SetText(const QString& text) { text_->setText(text); }

void CFormulaHintPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  line_->setGeometry(0, 0, width(), 1);
  // The text starts under the one-pixel line; the lower bound keeps a panel of height 0 from
  // giving a height of -1.
  text_->setGeometry(0, 1, width(), std::max(0, height() - 1));
}

// ---- Formula dialog ----

CFormulaTextDialog* openFormulaDialog() {
  // The pointer covers dialogs run by this copy of the code, whose variable another copy does not
  // share. The search below casts on the object name alone, so no other top-level widget may bear
  // that name.
  if (gOpenDialog) return gOpenDialog;
  // A dialog of another copy of this code (the control's library) is found by its name.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == QLatin1String("FormulaTextDialog")) return static_cast<CFormulaTextDialog*>(w);
  return nullptr;
}

CFormulaTextDialog::CFormulaTextDialog(QWidget* parent, IFormulaGridControl* committer, bool editable,
                                       const QString& text, LANGID language)
    : QDialog(parent), committer_(committer), editable_(editable) {
  setObjectName(QStringLiteral("FormulaTextDialog"));
  setWindowTitle(editorText(104, language));
  setMinimumSize(200, 200);
  resize(342, 210);
  edit_ = new QPlainTextEdit(this);
  edit_->setPlainText(text);
  edit_->setReadOnly(!editable);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QPalette p = edit_->palette();
  // The read-only background has the same colour as the grid's read-only cells
  // (kReadOnlyInterior).
  p.setColor(QPalette::Base, editable ? QColor(Qt::white) : QColor(0xFF, 0xFB, 0xEF));
  edit_->setPalette(p);
  edit_->installEventFilter(this);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  cancel_ = new QPushButton(editorText(120, language), this);
  // A read-only dialog has nothing to discard, so OK alone remains and layout() moves it into the
  // free place.
  cancel_->setVisible(editable);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Needs the text field and both buttons to exist, so it comes last.
  layout();
}

bool CFormulaTextDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::FocusIn) {
    // Each time the text field gains the focus, the caret goes to the start and a selection is
    // dropped. The event itself is passed on, so the field still handles its focus as usual.
    QTextCursor c = edit_->textCursor();
    c.setPosition(0);
    edit_->setTextCursor(c);
  }
  return QDialog::eventFilter(watched, event);
}

void CFormulaTextDialog::accept() {
  // The commit comes before the closing: when it returns false the dialog stays open with the
  // typed text intact. A read-only dialog skips the commit and just closes.
  if (editable_ && committer_ && !committer_->CommitCellText(edit_->toPlainText())) return;
  QDialog::accept();
}

void CFormulaTextDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  layout();
}

void CFormulaTextDialog::layout() {
  const QSize size(75, 23);
  const int w = width(), h = height();
  // The buttons are placed from the right edge inwards. At 342 x 210 an editable dialog has Cancel
  // at x = 257 and OK at x = 172, both at y = 177; a read-only one has OK at x = 257.
  int right = w - 10;
  if (editable_) {
    cancel_->setGeometry(right - size.width(), h - 10 - size.height(), size.width(), size.height());
    right -= size.width() + 10;
  }
  ok_->setGeometry(right - size.width(), h - 10 - size.height(), size.width(), size.height());
  // The height leaves 20 pixels between the text and the buttons: at 210 high the text takes 147,
  // from 10 to 157. The lower bounds keep a tiny window from giving negative sizes.
  edit_->setGeometry(10, 10, std::max(0, w - 20), std::max(0, h - size.height() - 30 - 10));
}

// ---- Data-source dialog ----

CDataSourceDlg::CDataSourceDlg(QWidget* parent, IFormulaEditorSite* site, IUnknown* treeRoot, HMODULE module,
                               LANGID language)
    : QDialog(parent), site_(site), root_(treeRoot), module_(module), language_(language) {
  setObjectName(QStringLiteral("DataSourceDialog"));
  setWindowTitle(editorText(119, language));
  setMinimumSize(200, 200);
  resize(291, 262);
  host_ = new qx::fwui::TOleContainer(this);
  host_->setObjectName(QStringLiteral("SelectorHost"));
  QPalette p = host_->palette();
  p.setColor(QPalette::Window, p.color(QPalette::Button));
  host_->setPalette(p);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  cancel_ = new QPushButton(editorText(120, language), this);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  layout();
}

// Ends the hosted control while the host widget still exists; the base destructor deletes the
// child widgets after this.
CDataSourceDlg::~CDataSourceDlg() { host_->DestroyObject(); }

bool CDataSourceDlg::Open() {
  // The starting value makes a null root fail like any other step. Each step runs only if the ones
  // before it succeeded, and hr keeps the first failure for the message at the end.
  HRESULT hr = E_INVALIDARG;
  qx::ComPtr<ISelectorTreeNode> root;
  if (root_) hr = root_->QueryInterface(IID_ISelectorTreeNode, root.put_void());
  CLSID clsid{};
  if (SUCCEEDED(hr)) hr = CLSIDFromProgID(u"QXPL.StoreObjectPicker.X.1", &clsid);
  if (SUCCEEDED(hr)) hr = host_->CreateObject(clsid);
  if (SUCCEEDED(hr)) hr = host_->DoVerb(OLEIVERB_INPLACEACTIVATE);
  qx::ComPtr<IStoreObjectPickerX_Mgr> picker;
  // The picker's interface is asked for after creation and activation, and Initialize then gives
  // it the tree to show.
  if (SUCCEEDED(hr)) hr = host_->QueryControl(IID_IStoreObjectPickerX_Mgr, picker.put_void());
  if (SUCCEEDED(hr))
    hr = picker->Initialize(root.get(), VARIANT_FALSE, reinterpret_cast<LONG_PTR>(module_), language_);
  if (SUCCEEDED(hr)) return true;
  // A failed step may leave a control already created, so it is removed before the error is shown.
  // No message appears without a site or when the site has no text for the code.
  host_->DestroyObject();
  QString text;
  if (site_ && site_->GetErrorText(hr, text)) site_->ShowMessage(0, text);
  return false;
}

void CDataSourceDlg::accept() {
  IFormulaGridControl* grid = site_ ? site_->GetParamGrid() : nullptr;
  if (!grid) return QDialog::accept();
  qx::ComPtr<IStoreObjectPickerX_Mgr> picker;
  qx::ComPtr<IUnknown> chosen;
  // Any result but S_OK counts as no choice, so success codes such as S_FALSE also close the
  // dialog without a change.
  if (FAILED(host_->QueryControl(IID_IStoreObjectPickerX_Mgr, picker.put_void())) ||
      picker->GetSelectedObjects(chosen.put()) != S_OK || !chosen)
    return QDialog::accept();  // nothing chosen: nothing changes
  qx::ComPtr<ISelectorTreeNode> node;
  if (FAILED(chosen->QueryInterface(IID_ISelectorTreeNode, node.put_void()))) return QDialog::accept();
  if (!grid->SetDataSource(node.get())) return;  // refused: shown, the dialog stays
  QDialog::accept();
}

void CDataSourceDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  layout();
}

void CDataSourceDlg::layout() {
  const QSize size(75, 23);
  const int w = width(), h = height();
  // At 291 x 262 Cancel lies at x = 206 and OK at x = 121, both at y = 229, and the host gets 271
  // x 199 above them.
  cancel_->setGeometry(w - 10 - size.width(), h - 10 - size.height(), size.width(), size.height());
  ok_->setGeometry(w - 20 - 2 * size.width(), h - 10 - size.height(), size.width(), size.height());
  host_->setGeometry(10, 10, std::max(0, w - 20), std::max(0, h - size.height() - 30 - 10));
}

// Finds a visible dialog by its object name; one that was built but not yet shown, or is already
// hidden, gives null.
CDataSourceDlg* openDataSourceDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == QLatin1String("DataSourceDialog")) return static_cast<CDataSourceDlg*>(w);
  return nullptr;
}

// Keeps the open dialog known to the seam while it is shown.
struct OpenDialogScope {
  // The previous pointer is saved rather than reset to null, so when one formula dialog runs
  // inside another, the outer one is known again after the inner one ends.
  explicit OpenDialogScope(CFormulaTextDialog* d) : saved(gOpenDialog) { gOpenDialog = d; }
  ~OpenDialogScope() { gOpenDialog = saved; }
  CFormulaTextDialog* saved;
};

int runFormulaDialog(CFormulaTextDialog& dialog) {
  // The scope ends when exec() returns, so gOpenDialog no longer points to the dialog by the time
  // the caller can destroy it.
  OpenDialogScope scope(&dialog);
  return dialog.exec();
}

}  // namespace formulas
