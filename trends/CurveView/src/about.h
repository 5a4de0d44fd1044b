// The About box of the trend chart control: name (bold), version line, rights notice, the
// control's 32 x 32 icon and an OK button on a 267 x 127 client area; caption a single space
// until the texts are filled.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace curveview {

class TCurveViewXAbout : public QDialog {
 public:
  explicit TCurveViewXAbout(QWidget* owner);
  QLabel* lbName = nullptr;
  QLabel* lbVersion = nullptr;
  QLabel* lbRights = nullptr;
  QLabel* Image1 = nullptr;
  QPushButton* OkBtn = nullptr;
};

// Caption 1266, name 1267, notice 1264, each only when its text exists; the version line is
// text 1265 with its "%s" replaced by ModuleVersionText, or empty.
void FillAboutTexts(TCurveViewXAbout& about);
// Creates the box over the owner, fills it, runs it modally and frees it (ICurveViewX::AboutBox).
int ShowAboutBox(QWidget* owner);

}  // namespace curveview
