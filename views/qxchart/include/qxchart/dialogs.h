// The output dialogs: print parameters (also the bitmap export's parameters), the save parameters
// of the data exports and the one-or-several-files choice; layout helpers shared by dialogs.
// Controls carry their numbers as object names ("427"), texts come in the options' language.
#pragma once

#include <QDialog>

#include "qxchart/pickers.h"
#include "qxchart/uioptions.h"

class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace qx::chart {

inline constexpr int kMaxCommentLength = 999;

// The control of a dialog by its number.
template <class T = QWidget>
T* DlgItem(QWidget* dialog, int id) {
  return dialog ? dialog->findChild<T*>(QString::number(id)) : nullptr;
}

// A modal run: IDOK or IDCANCEL.
int RunModal(QDialog& dialog);

// The caption control's text becomes the string, the control is narrowed to it plus one blank
// and the separator starts right after it, at the caption's middle, 2 pixels high, keeping its
// right edge.
void SetGroupCaption(QWidget* dialog, int captionId, int separatorId, const QString& text);
// A control made 2 pixels high (an etched line), keeping its width.
void MakeDlgSeparator(QWidget* dialog, int id);

// The print parameters; with a header, a one-line edit (426, under label 425) above the comment.
class CPrintParamsDlg : public QDialog {
 public:
  CPrintParamsDlg(OutputParams* params, LANGID language, QWidget* parent = nullptr, bool withHeader = false);
  int DoModal() { return RunModal(*this); }
  const CGrFont& DialogFont() const { return font_; }
  CColorButton* ColorButton() const { return colour_; }
  void OnFont();
  void OnColor();
  void accept() override;

 private:
  OutputParams* params_;
  CGrFont font_;
  CColorButton* colour_ = nullptr;
  QRadioButton* screen_ = nullptr;
  QRadioButton* printer_ = nullptr;
  QLineEdit* header_ = nullptr;
  QPlainTextEdit* comment_ = nullptr;
};

class CSaveParamsDlg : public QDialog {
 public:
  CSaveParamsDlg(OutputParams* params, LANGID language, QWidget* parent = nullptr);
  int DoModal() { return RunModal(*this); }
  void accept() override;

 private:
  OutputParams* params_;
  QRadioButton* active_ = nullptr;
  QRadioButton* all_ = nullptr;
  QPlainTextEdit* comment_ = nullptr;
};

class CSaveFileParamsDlg : public QDialog {
 public:
  CSaveFileParamsDlg(bool* severalFiles, LANGID language, QWidget* parent = nullptr);
  int DoModal();
  void accept() override;

 private:
  bool* several_;
  QRadioButton* one_ = nullptr;
  QRadioButton* many_ = nullptr;
};

// The picture saved as an 800 x 600 bitmap file: the print parameters in their saving form, the
// file dialog, the page drawn with the chosen attribute set and written beside the chosen name
// and renamed over it, and the result box under "Saving to BMP file". Answers whether a file was
// written.
bool SaveBitmapFlow(CUIController& controller, QWidget* pane);

}  // namespace qx::chart
