/*
 * Keeps a row of tabs whose widgets each carry a pointer to a page record in a dynamic property; a
 * tab without a record is free and is taken again before a new one is added. A switch of tabs
 * arrives in the currentChanged handler, which may ask the old page and go back, unless quiet_ or
 * m_bUpdating marks the change as the form's own. Apply and Cancel go to the edit object of the
 * active record, and its modified state then sets both buttons.
 */
#include "qxfwui/objectpages.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QVariant>

#include "qx/ui/text.h"
#include "qxfw/registry.h"

TObjectPagesForm::TObjectPagesForm(QWidget* parent) : TWS_CHILD_Form(parent) {
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  btnApply = new QPushButton(qx::fwui::PaneButtonText(10003, "Apply"), this);
  btnApply->setObjectName(QStringLiteral("btnApply"));
  btnCancel = new QPushButton(qx::fwui::PaneButtonText(10002, "Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(PageControl, 1);
  // Qt reports the change after it has happened, so current_ is what still names the tab being
  // left.
  QObject::connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
    QWidget* now = PageControl->widget(index);
    if (quiet_ || m_bUpdating) {
      current_ = now;
      return;
    }
    if (now == current_) return;  // the same tab at another place
    // A tab that has already left the control is not asked: there would be nothing to return to.
    if (current_ && PageControl->indexOf(current_) >= 0 && !PageControlChanging(current_)) {
      // Refused: the old tab stays.
      quiet_ = true;
      // This raises currentChanged again from inside the handler; quiet_ keeps that nested call
      // from asking the pages a second time.
      PageControl->setCurrentWidget(current_);
      quiet_ = false;
      return;
    }
    current_ = now;
    PageControlChange();
    const bool active = PageControl->currentIndex() >= 0;
    // The buttons can only be turned off here: with a tab open they keep the state
    // PageControlChange left, with none both go grey.
    btnCancel->setEnabled(btnCancel->isEnabled() && active);
    btnApply->setEnabled(btnApply->isEnabled() && active);
  });
  QObject::connect(btnApply, &QPushButton::clicked, this, [this] { ButtonClick(F_EO_APPLY); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { ButtonClick(F_EO_CANCEL); });
}

// Selects a tab without asking or telling the pages. current_ is also set by hand because Qt sends
// no signal when the index is already the current one.
void TObjectPagesForm::setActiveTab(int index) {
  quiet_ = true;
  PageControl->setCurrentIndex(index);
  current_ = PageControl->currentWidget();
  quiet_ = false;
}

// A tab that was never tagged has no such property, reads as 0 and so counts as free.
TPageRecord* TObjectPagesForm::tagOf(QWidget* tab) {
  return tab ? reinterpret_cast<TPageRecord*>(tab->property("qxTag").value<quintptr>()) : nullptr;
}

void TObjectPagesForm::setTag(QWidget* tab, TPageRecord* record) {
  tab->setProperty("qxTag", QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(record)));
}

TPageRecord* TObjectPagesForm::ActiveRecord() const { return tagOf(PageControl->currentWidget()); }

QWidget* TObjectPagesForm::TakeTab(TPageRecord* record, const QString& caption, LONG image) {
  QWidget* tab = nullptr;
  for (int t = 0; t < PageControl->count() && !tab; ++t)
    if (!tagOf(PageControl->widget(t))) tab = PageControl->widget(t);
  if (tab) {
    PageControl->setTabText(PageControl->indexOf(tab), caption);
  } else {
    tab = new QWidget;
    PageControl->addTab(tab, caption);
  }
  tab->setObjectName(caption);
  setTabImage(PageControl->indexOf(tab), image);
  setTag(tab, record);
  return tab;
}

// The viewer's widget is taken out of the tab because deleting a tab deletes its child widgets
// too. The tab itself stays, free for TakeTab or DeleteFreeTabs.
void TObjectPagesForm::DetachTab(QWidget* tab, IEditObject* viewer) {
  if (!tab) return;
  if (viewer) {
    viewer->Command(F_EO_HIDE);
    QWidget* control = nullptr;
    if (SUCCEEDED(viewer->GetControl(&control, 0)) && control) {
      control->hide();
      control->setParent(nullptr);
    }
  }
  setTag(tab, nullptr);
}

// Runs from the last tab down, so a removal shifts only tabs already visited. removeTab leaves the
// widget alive, hence the separate delete.
void TObjectPagesForm::DeleteFreeTabs() {
  const bool was = m_bUpdating;
  m_bUpdating = true;
  for (int i = PageControl->count() - 1; i >= 0; --i) {
    QWidget* tab = PageControl->widget(i);
    if (tagOf(tab)) continue;
    PageControl->removeTab(i);
    delete tab;
  }
  m_bUpdating = was;
}

// Positions below index are final after each step. With tabs A, B, C and the list C, A, C moves
// from 2 to 0 and A is then already at 1, giving C, A, B. Widgets that are not tabs here use up no
// position.
void TObjectPagesForm::OrderTabs(const std::vector<QWidget*>& tabs) {
  const bool was = m_bUpdating;
  m_bUpdating = true;
  int index = 0;
  for (QWidget* tab : tabs) {
    const int at = PageControl->indexOf(tab);
    if (at < 0) continue;
    if (at != index) PageControl->tabBar()->moveTab(at, index);
    ++index;
  }
  m_bUpdating = was;
}

QWidget* TObjectPagesForm::FindTab(const QString& caption) const {
  for (int t = 0; t < PageControl->count(); ++t)
    if (PageControl->tabText(t) == caption) return PageControl->widget(t);
  return nullptr;
}

void TObjectPagesForm::setTabImage(int index, LONG image) {
  QWidget* tab = PageControl->widget(index);
  if (!tab) return;
  // The number is stored even when no picture is found for it, so tabImage still returns it.
  tab->setProperty("qxImage", static_cast<int>(image));
  const QImage* picture = ImageList && image >= 0 ? ImageList->Image(static_cast<int>(image)) : nullptr;
  PageControl->setTabIcon(index, picture ? QIcon(QPixmap::fromImage(*picture)) : QIcon());
}

LONG TObjectPagesForm::tabImage(QWidget* tab) {
  const QVariant v = tab ? tab->property("qxImage") : QVariant();
  return v.isValid() ? v.toInt() : -1;
}

void TObjectPagesForm::SetButtons(bool enabled) {
  btnApply->setEnabled(enabled);
  btnCancel->setEnabled(enabled);
}

// Compared with S_OK exactly, since S_FALSE would pass a SUCCEEDED test.
void TObjectPagesForm::ShowModified(IEditObject* viewer) { SetButtons(viewer && viewer->IsModified() == S_OK); }

void TObjectPagesForm::ButtonClick(DWORD dwCode) {
  TPageRecord* r = ActiveRecord();
  if (!r || !r->pEditObject || !r->bBound) return;
  r->pEditObject->Command(dwCode);
  ShowModified(r->pEditObject);
}

namespace qx::fwui {

QString PaneButtonText(UINT id, const char* fallback) {
  const auto w = TResLoader().w(id);
  return w.view().empty() ? QString::fromLatin1(fallback) : qx::toQString(w.view());
}

void PlacePageViewer(IPanelControlData* pData, const QString& caption) {
  if (!pData) return;
  pData->SetValue(5, F_PCD_D_ALIGN);
  pData->SetValue(1, F_PCD_D_VISIBLE);
  pData->SetValue(1, F_PCD_D_ENABLE);
  pData->SetValue(0, 8);  // accepts no controls
  const std::u16string name = caption.toStdU16String();
  pData->SetName(name.c_str(), F_PCD_S_PARENTNAME);
}

}  // namespace qx::fwui
