// The window of the object pages control (widgets; included by the control and its tests).
#pragma once

#include "objectpages.h"
#include "qxfwui/objectpages.h"

class QPushButton;

// The shared page window with the Apply and Cancel buttons shown on a bottom panel.
class TObjectViewPagesForm : public TObjectPagesForm {
 public:
  explicit TObjectViewPagesForm(TObjectViewPages* pages, QWidget* parent = nullptr);

  // The tab's record (its Tag), null for a free tab.
  static tagEditPageData* tagOf(QWidget* tab) { return static_cast<tagEditPageData*>(TObjectPagesForm::tagOf(tab)); }

  QWidget* CancelPanel;
  TObjectViewPages* owner;

 protected:
  bool PageControlChanging(QWidget* leaving) override;
  void PageControlChange() override;
};
