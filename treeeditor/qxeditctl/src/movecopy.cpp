/*
 * Builds the paste pop-up and turns each way of closing it into a dialog result. The menu buttons
 * pass their own code to done(). The name field and the menu buttons use the form as their event
 * filter, and that filter and the form's own key handler both end in handleKey, so Enter and
 * Escape mean the same in all these places.
 */
#include "movecopy.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "qxfw/registry.h"
#include "qxfwui/viewerreport.h"

namespace {
}  // namespace

TMoveCopyForm::TMoveCopyForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("MoveCopyForm"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(1);
  edtName = new QLineEdit(this);
  edtName->setObjectName(QStringLiteral("edtName"));
  edtName->installEventFilter(this);
  layout->addWidget(edtName);
  auto button = [&](const char* name, UINT text, int result) {
    auto* b = new QToolButton(this);
    b->setObjectName(QLatin1String(name));
    b->setText(ResString(text));
    b->setAutoRaise(true);  // flat
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->installEventFilter(this);
    // The result is captured by value because the slot runs long after this lambda's call has
    // returned.
    QObject::connect(b, &QToolButton::clicked, this, [this, result] { done(result); });
    layout->addWidget(b);
    return b;
  };
  btnCopyTree = button("btnCopyTree", 10141, qx::editctl::kPasteTree);
  // Bold marks the choice that Enter makes; handleKey ends the dialog with the same code.
  QFont bold = btnCopyTree->font();
  bold.setBold(true);
  btnCopyTree->setFont(bold);
  btnCopyObject = button("btnCopyObject", 10142, qx::editctl::kPasteObject);
  btnShortcut = button("btnShortcut", 10143, qx::editctl::kPasteShortcut);
  btnLink = button("btnLink", 10144, qx::editctl::kPasteLink);
  btnCancel = button("btnCancel", 10002, qx::editctl::kPasteCancel);
  // The default and cancel buttons lie outside the visible area.
  btnOk = new QPushButton(this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setGeometry(-200, -200, 10, 10);
  QObject::connect(btnOk, &QPushButton::clicked, this, [this] { done(6); });
  btnCancel2 = new QPushButton(this);
  btnCancel2->setObjectName(QStringLiteral("btnCancel2"));
  btnCancel2->setGeometry(-200, -200, 10, 10);
  QObject::connect(btnCancel2, &QPushButton::clicked, this, [this] { done(qx::editctl::kPasteCancel); });
}

// True tells both callers that the key is used up and must not travel on. Enter wins over the
// focused menu button: with btnLink focused the result is 4098, not 4100.
bool TMoveCopyForm::handleKey(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    done(qx::editctl::kPasteTree);
    return true;
  }
  if (key == Qt::Key_Escape) {
    done(qx::editctl::kPasteCancel);
    return true;
  }
  return false;
}

bool TMoveCopyForm::eventFilter(QObject* watched, QEvent* event) {
  // Key preview: the form sees the keys before the focused control.
  if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)->key())) return true;
  return QDialog::eventFilter(watched, event);
}

void TMoveCopyForm::keyPressEvent(QKeyEvent* event) {
  if (!handleKey(event->key())) QDialog::keyPressEvent(event);
}

// Left presses on the buttons are taken by the buttons themselves, so they do not arrive here.
void TMoveCopyForm::mousePressEvent(QMouseEvent* event) {
  // A click outside the buttons cancels.
  done(qx::editctl::kPasteCancel);
  event->accept();
}

// The window is raised and activated so that it gets the keyboard and handleKey can work at once.
void TMoveCopyForm::showEvent(QShowEvent* event) {
  btnOk->setDefault(true);
  QDialog::showEvent(event);
  raise();
  activateWindow();
}
