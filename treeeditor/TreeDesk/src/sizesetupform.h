// The form of the "Size" page: four radio buttons for the interface size, a text sample and the
// screen's resolution and font size.
#pragma once

#include <functional>

#include <QWidget>

#include "settings.h"

class QGroupBox;
class QLabel;
class QRadioButton;

namespace treedesk {

class TSizeSetupForm : public QWidget {
 public:
  explicit TSizeSetupForm(QWidget* parent = nullptr);

  void Check(SizeChoice choice);
  void SetSampleFontSize(int pointSize);
  int SampleFontSize() const;

  QGroupBox* rgSizes;
  QRadioButton* rbSizeBiggest;
  QRadioButton* rbSizeBig;
  QRadioButton* rbSizeNormal;
  QRadioButton* rbSizeSmall;
  QLabel* pnlTextLayout;
  QLabel* lblResolution;
  QLabel* lblFontSize;
  // Called after a click on any of the four buttons.
  std::function<void()> onChoice;
};

}  // namespace treedesk
