// The paste menu: a caption-less pop-up where objects were dropped on a tree node that asks
// what to do with them. Its result is one of the codes below.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace qx::editctl {
inline constexpr int kPasteObject = 4097;
inline constexpr int kPasteTree = 4098;
inline constexpr int kPasteShortcut = 4099;
inline constexpr int kPasteLink = 4100;
inline constexpr int kPasteCancel = 2;
}  // namespace qx::editctl

class TMoveCopyForm : public QDialog {
 public:
  explicit TMoveCopyForm(QWidget* parent = nullptr);

  QLineEdit* edtName;
  QToolButton* btnCopyTree;
  QToolButton* btnCopyObject;
  QToolButton* btnShortcut;
  QToolButton* btnLink;
  QToolButton* btnCancel;
  QPushButton* btnOk;
  QPushButton* btnCancel2;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Enter pastes as a tree, Escape cancels; true when the key was one of them.
  bool handleKey(int key);
};
