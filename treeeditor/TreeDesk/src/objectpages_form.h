// The window of the object pages pane (widgets; included by the pane and its tests).
#pragma once

#include <QPointer>

#include "objectpages.h"
#include "qxfwui/forms.h"

class QPushButton;
class QTabWidget;

namespace treedesk {

// The page control asks the pane before it leaves a tab: a refused change puts the old tab back
// before anything else sees the new one. Tabs set by the pane itself ask nothing.
class TObjectViewPagesForm : public TWS_CHILD_Form {
 public:
  explicit TObjectViewPagesForm(TZELTObjectViewPages* pages, QWidget* parent = nullptr);

  // Makes the tab current without asking (the pane's own activation).
  void setActiveTab(int index);
  // The tab's record (its Tag), null for a free tab.
  static tagEditPageData* tagOf(QWidget* tab);
  static void setTag(QWidget* tab, tagEditPageData* record);
  // The tab's image: an index of ImageList, -1 (or an index the list lacks) for none.
  void setTabImage(int index, LONG image);
  static LONG tabImage(QWidget* tab);

  QTabWidget* PageControl;
  QPushButton* btnApply;
  QPushButton* btnCancel;
  IDragOBJIDInit* pActiveHolder = nullptr;
  // The class information's shared 16-pixel list (not owned); null when there is none.
  HIMAGELIST ImageList = nullptr;

  TZELTObjectViewPages* pPages;
  bool m_bUpdating = false;
  bool m_bFocused = false;
  DWORD m_nGroup = 0;
  DWORD m_nPriority = 0;
  ~TObjectViewPagesForm() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> current_;  // the tab the pane last showed
  bool quiet_ = false;
};

}  // namespace treedesk
