// Copies of menu items for the graph-zone menu and the caption sync of the copies.
#include <QAction>
#include <QMenu>

#include <algorithm>

#include "init_var.h"

namespace curveview {

namespace {

// The dynamic properties that stand for the menu item's image index, group index, radio-item
// flag, tag and help context.
constexpr const char* kItemProperties[] = {"ImageIndex", "GroupIndex", "RadioItem", "Tag", "HelpContext"};

}  // namespace

// Appends one copy per source action in the source's order, which is the positional match
// SyncMenuCaptions relies on. The target menu owns the copies. Existing target entries stay, so a
// second call on the same target adds a second set.
void CloneMenuItems(QMenu* source, QMenu* target) {
  if (!source || !target) return;
  for (QAction* item : source->actions()) {
    auto* copy = new QAction(target);
    CopyMenuItem(item, copy);
    target->addAction(copy);
  }
}

void CopyMenuItem(QAction* source, QAction* copy) {
  if (!source || !copy) return;
  // The suffix marks copies at each depth: an item named "add" yields "add__", and submenus below
  // get the same ending.
  copy->setObjectName(source->objectName() + QStringLiteral("__"));
  copy->setSeparator(source->isSeparator());
  copy->setText(source->text());
  copy->setEnabled(source->isEnabled());
  copy->setCheckable(source->isCheckable());
  copy->setChecked(source->isChecked());
  copy->setShortcuts(source->shortcuts());
  copy->setIcon(source->icon());
  copy->setToolTip(source->toolTip());
  copy->setStatusTip(source->statusTip());
  copy->setWhatsThis(source->whatsThis());
  // A property the source lacks reads as an invalid QVariant, and setting that leaves the copy
  // without the property too.
  for (const char* name : kItemProperties) copy->setProperty(name, source->property(name));
  // The same click handler: a click on the copy runs what is connected to the source, with the
  // copy's checked state.
  QObject::connect(copy, &QAction::triggered, source, [source](bool checked) { emit source->triggered(checked); });
  if (QMenu* sub = source->menu()) {
    // The parent is the menu that holds the copy; if the copy's parent is not a widget, the cast
    // gives null and the submenu starts without a parent.
    auto* subCopy = new QMenu(qobject_cast<QWidget*>(copy->parent()));
    subCopy->setObjectName(sub->objectName() + QStringLiteral("__"));
    subCopy->setTitle(sub->title());
    copy->setMenu(subCopy);
    // QAction::setMenu does not take ownership, so the submenu's deletion is tied to the copy's
    // destruction here.
    QObject::connect(copy, &QObject::destroyed, subCopy, &QObject::deleteLater);
    // Recurses through CopyMenuItem until a level has no submenus.
    CloneMenuItems(sub, subCopy);
  }
}

// Pairs entries by index, not by name: with 5 source and 3 target actions, only the first 3 are
// updated. Inserting or removing entries in one menu alone shifts captions onto the wrong items.
void SyncMenuCaptions(QMenu* source, QMenu* target) {
  if (!source || !target) return;
  const QList<QAction*> from = source->actions();
  const QList<QAction*> to = target->actions();
  const qsizetype n = std::min(from.size(), to.size());
  for (qsizetype i = 0; i < n; ++i) {
    to[i]->setText(from[i]->text());
    if (from[i]->menu() && to[i]->menu()) {
      // The submenu title follows the caption of its parent item.
      to[i]->menu()->setTitle(from[i]->text());
      SyncMenuCaptions(from[i]->menu(), to[i]->menu());
    }
  }
}

}  // namespace curveview

#include "popupstate.h"

namespace curveview {

GraphZoneMenuState GraphZoneStates(const GraphZonePicture& p, const TpictParams& o) {
  GraphZoneMenuState s;
  // All three conditions must hold. With graphs present and state 4 but no active graph, f is
  // false, so adding a label is disabled while showing extremums stays enabled.
  const bool f = p.hasGraphs && p.state == 4 && p.hasActiveGraph;
  s.fixedCursorChecked = o.fixedCursor;
  s.freeCursorChecked = !o.fixedCursor;
  s.approximationEnabled = s.prognosisEnabled = s.levelLinesEnabled = f;
  s.approximationChecked = o.showApproximation;
  s.prognosisChecked = o.showPrognosis;
  s.levelLinesChecked = o.showLevelLines;
  s.viewPropEnabled = p.graphBoxExists;
  s.editRangesEnabled = p.graphBoxExists && p.valueAxisCount >= 1;
  s.deleteAllLabelsEnabled = s.deleteLabelEnabled = p.anyLabel;
  s.addLabelEnabled = f;
  s.showExtremumsEnabled = p.hasGraphs && p.state == 4;
  s.verticalLabelsChecked = !o.horizontalLabels;
  s.horizontalLabelsChecked = o.horizontalLabels;
  s.showValueChecked = o.labelShowValue;
  s.showArgumentChecked = o.labelShowArgument;
  return s;
}

namespace {

// A null action is skipped, so a menu may lack some of the copies.
void setChecked(QAction* a, bool v) {
  if (a) a->setChecked(v);
}
void setEnabled(QAction* a, bool v) {
  if (a) a->setEnabled(v);
}

}  // namespace

// QAction::setChecked emits toggled but not triggered, so applying states does not run the click
// forwarding set up in CopyMenuItem.
void ApplyGraphZoneStates(const GraphZoneCopies& c, const GraphZoneMenuState& s) {
  setChecked(c.fixedCursor, s.fixedCursorChecked);
  setChecked(c.freeCursor, s.freeCursorChecked);
  setEnabled(c.approximationLine, s.approximationEnabled);
  setChecked(c.approximationLine, s.approximationChecked);
  setEnabled(c.prognosisLine, s.prognosisEnabled);
  setChecked(c.prognosisLine, s.prognosisChecked);
  setEnabled(c.levelLines, s.levelLinesEnabled);
  setChecked(c.levelLines, s.levelLinesChecked);
  setEnabled(c.viewProp, s.viewPropEnabled);
  setEnabled(c.editRanges, s.editRangesEnabled);
  setEnabled(c.deleteAllLabels, s.deleteAllLabelsEnabled);
  setEnabled(c.deleteLabel, s.deleteLabelEnabled);
  setEnabled(c.addLabel, s.addLabelEnabled);
  setEnabled(c.showExtremums, s.showExtremumsEnabled);
  setChecked(c.verticalLabels, s.verticalLabelsChecked);
  setChecked(c.horizontalLabels, s.horizontalLabelsChecked);
  setChecked(c.showValue, s.showValueChecked);
  setChecked(c.showArgument, s.showArgumentChecked);
}

}  // namespace curveview
