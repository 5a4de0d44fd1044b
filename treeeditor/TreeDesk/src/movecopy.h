// The small caption-less popup shown where objects were dropped for copying: the name of the
// pasted object and the choice between pasting it with its subtree and cancelling.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace treedesk {

class TZELTMoveCopyForm final : public QDialog {
 public:
  static constexpr int kPasteTree = 4098;
  static constexpr int kPasteObject = 4097;
  static constexpr int kCancel = 2;

  explicit TZELTMoveCopyForm(QWidget* parent = nullptr);

  QLineEdit* edtName;
  QPushButton* btnCopyTree;
  QPushButton* btnCopyObject;  // never shown: the dialog offers Paste and Cancel only
  QPushButton* btnCancel;
  QPushButton* currentButton() const { return m_pCurrent; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void MakeCurrentDefault();
  QPushButton* m_pCurrent;
};

}  // namespace treedesk
