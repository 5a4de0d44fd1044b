/*
 * Runs a small frameless dialog that takes a name and ends through done() with kPasteTree or
 * kCancel; the typed text stays in edtName. Keys are caught twice: the event filter sees them
 * before the name field and the two visible buttons do, and keyPressEvent handles those that reach
 * the dialog itself. Focus events keep m_pCurrent at the button focused last, and that button
 * becomes the default when the focus returns to the name or the dialog is shown.
 */
#include "movecopy.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "qxfw/registry.h"
#include "qxfwui/basemodule.h"

namespace treedesk {

namespace {
QString moveCopyText(UINT id) {
  const auto w = TResLoader().w(id);
  return QString::fromStdU16String(std::u16string(w.view()));
}
}  // namespace

TZELTMoveCopyForm::TZELTMoveCopyForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      edtName(new QLineEdit(this)),
      btnCopyTree(new QPushButton(moveCopyText(10612), this)),
      btnCopyObject(new QPushButton(moveCopyText(10142), this)),
      btnCancel(new QPushButton(moveCopyText(10002), this)),
      m_pCurrent(btnCopyTree) {
  setObjectName(QStringLiteral("ZELTMoveCopyForm"));
  // Three rows of 21 pixels give the height of 63.
  setFixedSize(192, 63);
  edtName->setObjectName(QStringLiteral("edtName"));
  btnCopyTree->setObjectName(QStringLiteral("btnCopyTree"));
  btnCopyObject->setObjectName(QStringLiteral("btnCopyObject"));
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  edtName->setGeometry(0, 0, 192, 21);
  btnCopyTree->setGeometry(0, 21, 192, 21);
  btnCancel->setGeometry(0, 42, 192, 21);
  btnCopyObject->setGeometry(0, 68, 128, 21);
  btnCopyObject->hide();
  for (QWidget* w : {static_cast<QWidget*>(edtName), static_cast<QWidget*>(btnCopyTree),
                     static_cast<QWidget*>(btnCancel)})
    w->installEventFilter(this);
  connect(btnCopyTree, &QPushButton::clicked, this, [this] { done(kPasteTree); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(kCancel); });
}

void TZELTMoveCopyForm::MakeCurrentDefault() {
  for (QPushButton* b : {btnCopyTree, btnCopyObject, btnCancel}) b->setDefault(b == m_pCurrent);
}

// Returning true keeps the key from the child. Otherwise Enter on the focused Cancel button would
// click it.
bool TZELTMoveCopyForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    // Enter anywhere pastes, also on Cancel; Escape anywhere cancels.
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      done(kPasteTree);
      return true;
    }
    if (k->key() == Qt::Key_Escape) {
      done(kCancel);
      return true;
    }
    if (watched == edtName && k->key() == Qt::Key_Up) {
      btnCancel->setFocus();
      return true;
    }
    if (watched == edtName && k->key() == Qt::Key_Down) {
      btnCopyTree->setFocus();
      return true;
    }
    if (watched != edtName && (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down)) {
      // Between the name and the buttons: name, Paste, Cancel, round.
      QWidget* order[] = {edtName, btnCopyTree, btnCancel};
      int i = watched == btnCopyTree ? 1 : 2;
      // Down adds 1 and Up adds 2, which is one step back modulo 3: Down on Cancel gives (2 + 1) %
      // 3 = 0, the name, and Up on Cancel gives (2 + 2) % 3 = 1, Paste.
      i = (i + (k->key() == Qt::Key_Down ? 1 : 2)) % 3;
      order[i]->setFocus();
      return true;
    }
  } else if (event->type() == QEvent::FocusIn) {
    if (watched == btnCopyTree || watched == btnCancel) m_pCurrent = static_cast<QPushButton*>(watched);
    if (watched == edtName) MakeCurrentDefault();
  }
  return QDialog::eventFilter(watched, event);
}

void TZELTMoveCopyForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    done(kPasteTree);
    return;
  }
  // QDialog's own Escape handling would end with Rejected (0) instead of kCancel (2).
  if (event->key() == Qt::Key_Escape) {
    done(kCancel);
    return;
  }
  QDialog::keyPressEvent(event);
}

// The visible children cover the whole dialog, so a press arrives here when a child ignores it, as
// a push button does with the right button.
void TZELTMoveCopyForm::mousePressEvent(QMouseEvent* event) {
  QDialog::mousePressEvent(event);
  done(kCancel);
}

void TZELTMoveCopyForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  MakeCurrentDefault();
  raise();
  activateWindow();
  if (edtName->isVisible()) edtName->setFocus();
}

}  // namespace treedesk
