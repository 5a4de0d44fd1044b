#include "parts.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QImage>
#include <QPixmap>
#include <QResizeEvent>
#include <QTextCursor>

#include "qx/resource.h"
#include "qxgridkit/gridkit.h"
#include "texts.h"

namespace formulas {

namespace {

constexpr int kImageWidth = 29, kImageHeight = 28, kButtonWidth = 74, kButtons = 9;
CFormulaTextDialog* gOpenDialog = nullptr;

}  // namespace

// ---- Tool bar ----

bool CFormulaToolBar::Create(QWidget* parent, std::function<void(int)> command, HMODULE resources, LANGID language) {
  Destroy();
  const std::vector<uint8_t> bytes = qx::loadResourceImage(resources, u"BITMAP211");
  qx::grid::CMaskedBitmap strip;
  if (bytes.empty() || !strip.load(bytes) || strip.width() < kImageWidth * kButtons) return false;
  auto* rebar = new qx::grid::CChevronReBar(parent);
  rebar->setObjectName(QStringLiteral("FormulaReBar"));
  auto* bar = new QToolBar(QStringLiteral("Toolbar"));
  bar->setObjectName(QStringLiteral("FormulaToolBar"));
  bar->setIconSize(QSize(kImageWidth, kImageHeight));
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  const QStringList labels = editorText(118, language).split(QChar(u'\0'));
  for (int i = 0; i < kButtons; ++i) {
    if (i == 3 || i == 5 || i == 8) bar->addSeparator();
    const QPixmap image = QPixmap::fromImage(strip.image().copy(i * kImageWidth, 0, kImageWidth, kImageHeight));
    QAction* a = bar->addAction(QIcon(image), i < labels.size() ? labels[i] : QString());
    const int id = ID_ADD_FORMULA_OBJECT + i;
    a->setData(id);
    a->setEnabled(false);
    QObject::connect(a, &QAction::triggered, bar, [command, id] {
      if (command) command(id);
    });
    actions_[id] = a;
    if (QWidget* w = bar->widgetForAction(a)) w->setFixedWidth(kButtonWidth);
  }
  rebar->InsertBand(bar);
  rebar->show();
  rebar_ = rebar;
  bar_ = bar;
  return true;
}

void CFormulaToolBar::Destroy() {
  actions_.clear();
  delete rebar_.data();
  rebar_ = nullptr;
  bar_ = nullptr;
}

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
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setWordWrap(true);
}

void CFormulaHintPanel::SetText(const QString& text) { text_->setText(text); }

void CFormulaHintPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  line_->setGeometry(0, 0, width(), 1);
  text_->setGeometry(0, 1, width(), std::max(0, height() - 1));
}

// ---- Formula dialog ----

CFormulaTextDialog* openFormulaDialog() {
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
  p.setColor(QPalette::Base, editable ? QColor(Qt::white) : QColor(0xFF, 0xFB, 0xEF));
  edit_->setPalette(p);
  edit_->installEventFilter(this);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  cancel_ = new QPushButton(editorText(120, language), this);
  cancel_->setVisible(editable);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  layout();
}

bool CFormulaTextDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::FocusIn) {
    QTextCursor c = edit_->textCursor();
    c.setPosition(0);
    edit_->setTextCursor(c);
  }
  return QDialog::eventFilter(watched, event);
}

void CFormulaTextDialog::accept() {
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
  int right = w - 10;
  if (editable_) {
    cancel_->setGeometry(right - size.width(), h - 10 - size.height(), size.width(), size.height());
    right -= size.width() + 10;
  }
  ok_->setGeometry(right - size.width(), h - 10 - size.height(), size.width(), size.height());
  edit_->setGeometry(10, 10, std::max(0, w - 20), std::max(0, h - size.height() - 30 - 10));
}

// Keeps the open dialog known to the seam while it is shown.
struct OpenDialogScope {
  explicit OpenDialogScope(CFormulaTextDialog* d) : saved(gOpenDialog) { gOpenDialog = d; }
  ~OpenDialogScope() { gOpenDialog = saved; }
  CFormulaTextDialog* saved;
};

int runFormulaDialog(CFormulaTextDialog& dialog) {
  OpenDialogScope scope(&dialog);
  return dialog.exec();
}

}  // namespace formulas
