// The window of the object pages control (widgets; included by the control and its tests).
#pragma once

#include "objectpages.h"
#include "qxfwui/forms.h"

class QPushButton;
class QTabWidget;

class TObjectViewPagesForm : public TWS_CHILD_Form {
 public:
  explicit TObjectViewPagesForm(TObjectViewPages* pages, QWidget* parent = nullptr);

  QTabWidget* PageControl;
  QWidget* CancelPanel;
  QPushButton* btnApply;
  QPushButton* btnCancel;

  TObjectViewPages* owner;
  bool updating = false;
};
