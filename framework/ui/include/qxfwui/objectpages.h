// TObjectPagesForm: the window part the object pages panes share (the tree editor's object pages
// and the editing controls' smaller build of them). A page control whose tabs carry the pane's
// page records: a tab is made for a record or a free one (no record) is reused, a tab is freed
// when its record goes and the free tabs are deleted at the end of a rebuild. The control asks
// the pane before the user leaves a tab; the tabs the pane activates itself ask nothing. The
// Apply and Cancel buttons are captioned from the default resource library in the user's
// language and act on the viewer of the active tab.
//
// Everything runs on the GUI thread.
#pragma once

#include <QPointer>
#include <QString>

#include <vector>

#include "qxeditctl/qxeditctl.h"
#include "qxfwui/editobject.h"
#include "qxfwui/forms.h"

class QPushButton;
class QTabWidget;

// What the window reads of a page record; a pane's records begin with it.
struct TPageRecord {
  CLSID clsid;                // the viewer class
  IEditObject* pEditObject;   // the viewer, null while there is none; owned by the pane
  BOOL bBound;                // the viewer is bound to the shown object
};

class TObjectPagesForm : public TWS_CHILD_Form {
 public:
  // Makes the page control (in the form's layout) and the two buttons (not laid out: each pane
  // places them).
  explicit TObjectPagesForm(QWidget* parent = nullptr);

  // ---- tabs ----
  // Makes the tab current without asking (the pane's own activation).
  void setActiveTab(int index);
  // The record a tab carries (its Tag), null for a free tab.
  static TPageRecord* tagOf(QWidget* tab);
  static void setTag(QWidget* tab, TPageRecord* record);
  // The record of the active tab, null when none.
  TPageRecord* ActiveRecord() const;
  // A tab for the record with the caption and image: the first free tab is reused, otherwise a
  // new one is added last.
  QWidget* TakeTab(TPageRecord* record, const QString& caption, LONG image);
  // Frees the tab. A viewer given gets F_EO_HIDE first and its control is hidden and taken out
  // of the tab.
  void DetachTab(QWidget* tab, IEditObject* viewer);
  // Deletes the free tabs, the last first.
  void DeleteFreeTabs();
  // Puts the tabs, in the order given, at positions 0, 1, 2, ...
  void OrderTabs(const std::vector<QWidget*>& tabs);
  // The first tab whose caption equals the name; null when none.
  QWidget* FindTab(const QString& caption) const;
  // The tab's image: an index of ImageList; -1 (or an index the list lacks) for none.
  void setTabImage(int index, LONG image);
  static LONG tabImage(QWidget* tab);

  // ---- buttons ----
  void SetButtons(bool enabled);
  // Both buttons enabled exactly when the viewer says it holds changes.
  void ShowModified(IEditObject* viewer);
  // The active tab's bound viewer gets the command (F_EO_APPLY, F_EO_CANCEL); then both buttons
  // show whether it still holds changes.
  void ButtonClick(DWORD dwCode);

  QTabWidget* PageControl;
  QPushButton* btnApply;   // string 10003 ("Apply")
  QPushButton* btnCancel;  // string 10002 ("Cancel")
  // The class information's shared 16-pixel list (not owned); null when there is none.
  HIMAGELIST ImageList = nullptr;
  // While set the page control's changes ask and tell the pane nothing.
  bool m_bUpdating = false;

 protected:
  // Whether the user may leave the tab; a refusal puts it back before anything else is told.
  virtual bool PageControlChanging(QWidget* leaving) = 0;
  // The user made another tab active. Afterwards each button stays enabled only when it was
  // and there is an active tab.
  virtual void PageControlChange() = 0;

 private:
  QPointer<QWidget> current_;  // the tab the pane last showed
  bool quiet_ = false;
};

namespace qx::fwui {

// A caption of the panes' buttons: the string of the default resource library in the user's
// language, the fallback when the library lacks it.
QString PaneButtonText(UINT id, const char* fallback);

// Places a viewer on its tab: client-aligned, visible, enabled, accepting no controls, its parent
// the tab of that caption.
void PlacePageViewer(IPanelControlData* pData, const QString& caption);

}  // namespace qx::fwui
