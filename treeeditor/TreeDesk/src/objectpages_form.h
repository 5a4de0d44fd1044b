// The window of the object pages pane (widgets; included by the pane and its tests).
#pragma once

#include "objectpages.h"
#include "qxfwui/objectpages.h"

namespace treedesk {

// The shared page window with the pane's own parts: the holder that tells the frame the active
// viewer class, the focus of the page control, and the group and priority of the viewer last
// activated. The Apply and Cancel buttons are hidden.
class TObjectViewPagesForm : public TObjectPagesForm {
 public:
  explicit TObjectViewPagesForm(TZELTObjectViewPages* pages, QWidget* parent = nullptr);
  ~TObjectViewPagesForm() override;

  // The tab's record (its Tag), null for a free tab.
  static tagEditPageData* tagOf(QWidget* tab) { return static_cast<tagEditPageData*>(TObjectPagesForm::tagOf(tab)); }

  IDragOBJIDInit* pActiveHolder = nullptr;
  TZELTObjectViewPages* pPages;
  bool m_bFocused = false;
  DWORD m_nGroup = 0;
  DWORD m_nPriority = 0;

 protected:
  bool PageControlChanging(QWidget* leaving) override;
  void PageControlChange() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace treedesk
