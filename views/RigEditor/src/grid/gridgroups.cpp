// Column groups of the machine grid: hiding, collapsing to the head column and
// the adapted column resizing.
#include "machinegrid.h"

namespace rigeditor {

namespace {
// The group of a head column, or -1.
int groupOfHead(int head) {
  // Groups 0 to 7 have a head column that can collapse them; groups 8 and 9 have none, so no
  // column leads to them here.
  switch (head) {
  case COL_POINT:
    return 0;
  case COL_SENSOR:
    return 1;
  case COL_MEASURE:
    return 2;
  case COL_AVERAGE:
    return 3;
  case COL_SWND_1:
    return 4;
  case COL_CONTROL:
    return 5;
  case COL_CONTROL_1:
    return 6;
  case COL_SETPOINT:
    return 7;
  default:
    return -1;
  }
}
// Indexed by group number, the reverse of groupOfHead; 0 marks a group without a head, which
// callers test before using the entry.
constexpr int kGroupHead[10] = {
    COL_POINT,   COL_SENSOR,    COL_MEASURE,  COL_AVERAGE, COL_SWND_1,
    COL_CONTROL, COL_CONTROL_1, COL_SETPOINT, 0,           0};
} // namespace

// Both ends are inclusive, and columns past the grid's count are skipped, so fixed ranges work on
// a grid with fewer columns.
void CMachineGridWnd::hideColumns(int first, int last, bool hide) {
  for (int c = first; c <= last && c < grid().columns(); ++c)
    grid().setColumnHidden(c, hide);
}

// The collapse state is kept in the head's own header cell: 1 is collapsed, 2 expanded, and a cell
// that was never set reads 0 and counts as expanded.
bool CMachineGridWnd::isHeadCollapsed(int head) const {
  return grid().style(0, head).attribute(UA_EXPAND_STATE).toInt() == 1;
}

// Whether the group of a head column is shown now (a hidden group stays hidden
// whatever its collapse state).
bool CMachineGridWnd::headGroupShown(int head) const {
  const int g = groupOfHead(head);
  if (g < 0 || !groupVisible_[g])
    return false;
  // Groups 3 and 4 lie inside group 2, as 6 and 7 lie inside 5, so a nested group also needs its
  // parent visible and expanded.
  if (g == 3 || g == 4)
    return groupVisible_[2] && !isHeadCollapsed(COL_MEASURE);
  if (g == 6 || g == 7)
    return groupVisible_[5] && !isHeadCollapsed(COL_CONTROL);
  return true;
}

void CMachineGridWnd::showGroup(int group, bool visible) {
  if (group < 0 || group >= 10)
    return;
  // Stored before any column changes, because applyHead below asks headGroupShown, which reads
  // this flag.
  groupVisible_[group] = visible;
  qx::grid::GridModel &m = grid();
  // The earlier lock state is kept and put back at the end, so calls nested in HideGroups do not
  // release the outer lock.
  const bool was = m.lockUpdate(true);
  const bool hide = !visible;
  switch (group) {
  case 0:
    hideColumns(COL_POINT, COL_POINT_3, hide);
    break;
  case 1:
    hideColumns(COL_SENSOR, COL_SENSOR_3, hide);
    break;
  case 8:
    hideColumns(COL_ROTATION, COL_ROTATION, hide);
    break;
  case 9:
    hideColumns(COL_ELEMENT, COL_ELEMENT, hide);
    break;
  case 2:
    hideColumns(COL_MEASURE, COL_SWND_6, hide);
    // Hiding the parent clears the nested flags; showing it again does not set them, so the nested
    // groups need their own showGroup calls afterwards.
    if (hide)
      groupVisible_[3] = groupVisible_[4] = false;
    break;
  case 3:
  case 4:
    // Under a hidden or collapsed parent only the flag changes; the columns follow when the parent
    // is applied again.
    if (groupVisible_[2] && !isHeadCollapsed(COL_MEASURE))
      group == 3 ? hideColumns(COL_AVERAGE, COL_AVERAGE_2, hide)
                 : hideColumns(COL_SWND_1, COL_SWND_6, hide);
    break;
  case 5:
    hideColumns(COL_CONTROL, COL_SETPOINT_7, hide);
    if (hide)
      groupVisible_[6] = groupVisible_[7] = false;
    break;
  case 6:
  case 7:
    if (groupVisible_[5] && !isHeadCollapsed(COL_CONTROL))
      group == 6 ? hideColumns(COL_CONTROL_1, COL_CONTROL_7, hide)
                 : hideColumns(COL_SETPOINT, COL_SETPOINT_7, hide);
    break;
  default:
    break;
  }
  // The range was just revealed as a whole, so a collapsed head has to hide its columns again.
  if (visible && kGroupHead[group] && kGroupHead[group] < m.columns())
    applyHead(kGroupHead[group]);
  m.lockUpdate(was);
  m.redraw();
}

// A set bit hides the group and a clear bit shows it.
HRESULT CMachineGridWnd::HideGroups(ULONG mask) {
  if (!attached())
    return E_FAIL;
  qx::grid::GridModel &m = grid();
  const bool was = m.lockUpdate(true);
  const std::pair<int, ULONG> order[] = {{0, MV_COL_POINT},
                                         {1, MV_COL_SENSOR},
                                         {8, MV_COL_ROTATION},
                                         {9, MV_COL_ELEMENT},
                                         {2, MV_COL_MEASURE}};
  // Parents go before nested groups, since showing group 2 uncovers the columns of 3 and 4 and
  // their own calls then settle them.
  for (const auto &[g, bit] : order)
    showGroup(g, !(mask & bit));
  if (!(mask & MV_COL_MEASURE)) {
    showGroup(3, !(mask & MV_COL_AVERAGE));
    showGroup(4, !(mask & MV_COL_SWND));
  }
  showGroup(5, !(mask & MV_COL_CONTROL));
  if (!(mask & MV_COL_CONTROL)) {
    showGroup(6, !(mask & MV_COL_PARAM));
    showGroup(7, !(mask & MV_COL_SETPOINT));
  }
  m.lockUpdate(was);
  m.redraw();
  return S_OK;
}

// The state is written before applyHead reads it. For a hidden group applyHead returns early, and
// the stored state takes effect once the group is shown.
void CMachineGridWnd::setHeadState(int head, bool collapsed) {
  if (head >= grid().columns())
    return;
  qx::grid::GridModel &m = grid();
  const bool was = m.lockUpdate(true);
  if (qx::grid::CellStyle *s = m.styleRef(0, head))
    s->setAttribute(UA_EXPAND_STATE, collapsed ? 1 : 2);
  applyHead(head);
  m.lockUpdate(was);
  m.redraw();
}

// Bit n stands for group n, so 0x4 collapses group 2 and 0x20 group 5; a clear bit expands.
HRESULT CMachineGridWnd::CollapseGroups(ULONG mask) {
  if (!attached())
    return E_FAIL;
  qx::grid::GridModel &m = grid();
  const bool was = m.lockUpdate(true);
  setHeadState(COL_POINT, mask & 0x1);
  setHeadState(COL_SENSOR, mask & 0x2);
  setHeadState(COL_MEASURE, mask & 0x4);
  // Below a collapsed parent the nested heads keep their old state, which shows again on
  // expanding.
  if (!(mask & 0x4)) {
    setHeadState(COL_AVERAGE, mask & 0x8);
    setHeadState(COL_SWND_1, mask & 0x10);
  }
  setHeadState(COL_CONTROL, mask & 0x20);
  if (!(mask & 0x20)) {
    setHeadState(COL_CONTROL_1, mask & 0x40);
    setHeadState(COL_SETPOINT, mask & 0x80);
  }
  m.lockUpdate(was);
  m.redraw();
  return S_OK;
}

void CMachineGridWnd::applyHead(int head) {
  // A hidden group shows nothing of itself, collapsed or not.
  if (groupOfHead(head) < 0 || !headGroupShown(head))
    return;
  qx::grid::GridModel &m = grid();
  const bool was = m.lockUpdate(true);
  const bool collapsed = isHeadCollapsed(head);
  switch (head) {
  case COL_POINT:
    hideColumns(4, 5, collapsed);
    break;
  case COL_SENSOR:
    hideColumns(7, 9, collapsed);
    break;
  case COL_AVERAGE:
    hideColumns(16, 17, collapsed);
    break;
  case COL_SWND_1:
    hideColumns(19, 23, collapsed);
    break;
  case COL_CONTROL_1:
    hideColumns(26, 32, collapsed);
    break;
  case COL_SETPOINT:
    hideColumns(34, 40, collapsed);
    break;
  case COL_MEASURE:
    hideColumns(11, 23, collapsed);
    // Expanding uncovered columns 11 to 23 at once, so each nested group is narrowed again: by its
    // own head when visible, otherwise completely.
    if (!collapsed) {
      if (groupVisible_[3])
        applyHead(COL_AVERAGE);
      else
        hideColumns(15, 17, true);
      if (groupVisible_[4])
        applyHead(COL_SWND_1);
      else
        hideColumns(18, 23, true);
    }
    break;
  case COL_CONTROL:
    hideColumns(25, 40, collapsed);
    if (!collapsed) {
      if (groupVisible_[6])
        applyHead(COL_CONTROL_1);
      else
        hideColumns(25, 32, true);
      if (groupVisible_[7])
        applyHead(COL_SETPOINT);
      else
        hideColumns(33, 40, true);
    }
    setRowHeights();
    break;
  default:
    break;
  }
  m.lockUpdate(was);
  m.redraw();
}

// Maps the last column of a group to the column that is really resized there. A hidden group
// passes the request to the group before it: 9 with group 1 hidden gives 105, so column 5 is
// asked, which yields 2 if group 0 is hidden too. The test columns keep falling, so the recursion
// ends.
int CMachineGridWnd::resizeColumnAt(int column) {
  struct Entry {
    int column, group, whenHidden,
        whenCollapsed; // whenHidden < 0: refused; > 100: test column - 100
  };
  static constexpr Entry kTable[] = {
      {1, 9, -1, 1},    {5, 0, 2, 3},     {9, 1, 105, 6},   {14, 2, 109, 10},
      {17, 3, 114, 15}, {23, 4, 117, 18}, {24, 5, 123, 24}, {32, 6, 124, 25},
      {40, 7, 132, 33}, {41, 8, 140, 41}};
  for (const Entry &e : kTable) {
    if (e.column != column)
      continue;
    if (!groupVisible_[e.group])
      return e.whenHidden > 100 ? resizeColumnAt(e.whenHidden - 100)
                                : e.whenHidden;
    const int head = kGroupHead[e.group];
    return head && isHeadCollapsed(head) ? e.whenCollapsed : column;
  }
  return column;
}

// When the summed widths of a group's columns reach 0 the head is marked collapsed, as if it had
// been clicked shut; the columns already have no width, so applyHead is not called. Setting column
// 5 to 0 while 4 is 0 marks head 3.
void CMachineGridWnd::columnResized(int column) {
  struct Entry {
    int first, last, sumFirst, sumLast, head;
  };
  static constexpr Entry kTable[] = {
      {4, 5, 4, 5, 3},      {7, 9, 7, 9, 6},      {11, 14, 11, 14, 10},
      {16, 17, 16, 17, 15}, {19, 23, 18, 23, 18}, {25, 25, 25, 40, 24},
      {33, 33, 25, 40, 24}, {26, 32, 26, 32, 25}, {34, 40, 34, 40, 33}};
  // The first matching entry wins: 25 and 33 are tested against the whole range 25 to 40 for head
  // 24, not against the nested heads.
  for (const Entry &e : kTable) {
    if (column < e.first || column > e.last)
      continue;
    int sum = 0;
    for (int c = e.sumFirst; c <= e.sumLast; ++c)
      sum += grid().columnWidth(c);
    if (sum == 0)
      if (qx::grid::CellStyle *s = grid().styleRef(0, e.head))
        s->setAttribute(UA_EXPAND_STATE, 1);
    return;
  }
}

} // namespace rigeditor
