// The structural commands of the machine grid: the selection they act on,
// their availability, the commands themselves, the tool-bar state, the context
// menu and the Ctrl keys.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <cstring>

#include "gridmsg.h"
#include "langstrings.h"
#include "machinegrid.h"
#include "qxfwui/waitcursor.h"
#include "snapshot.h"

namespace rigeditor {

namespace {

// The action bits (_ME_GRID_ACTIONS).
constexpr ULONG kPointCreate = 0x1, kPointClone = 0x2, kPointMove = 0x4,
                kPointDelete = 0x8, kPointCopy = 0x10, kPointEditComment = 0x80,
                kParamCreate = 0x100, kParamClone = 0x200, kParamMove = 0x400,
                kParamDelete = 0x800, kParamCopy = 0x1000, kUndoRedo = 0x8000;

// The byte limit of a remark. It is handed to EditRemark, and the text that comes back is cut to
// it once more before the copy into the point record.
constexpr size_t kRemarkLimit = 127;

// Joins the bits of the columns from..to, both ends included; a range whose start lies beyond its
// end gives 0. The bits come from columnBit, so do not assume a plain shift by the column number.
ULONG columnsMask(int from, int to) {
  ULONG m = 0;
  for (int c = from; c <= to; ++c)
    m |= columnBit(c);
  return m;
}

// Goes through IPoint first, so the IDispatch handed to Notify is the one that belongs to the
// point's IPoint interface. The cast adds no reference.
IDispatch *asDispatch(CPoint *p) {
  return static_cast<IDispatch *>(static_cast<IPoint *>(p));
}
IDispatch *asDispatch(CParameter *q) {
  return static_cast<IDispatch *>(static_cast<IParameter *>(q));
}

// The element block of points (copies written, the points stay where they
// are).
std::vector<uint8_t> pointsBlock(const std::vector<CPoint *> &points) {
  // A temporary element collects the points just so that writeElement can serialise them. An empty
  // result means that the element could not be created or written; DropAt relies on this to give
  // up a drop.
  qx::ComPtr<CElement> holder = CElement::create();
  if (!holder)
    return {};
  for (CPoint *p : points)
    holder->appendPoint(qx::ComPtr<CPoint>(p));
  MemStream s;
  return writeElement(*holder, s) ? s.detach() : std::vector<uint8_t>();
}

// Serialises the parameters start to start + count - 1 through a temporary array, as pointsBlock
// does for points. Indexes for which at() yields null are skipped, so the block may hold fewer
// than count. An empty vector reports failure.
std::vector<uint8_t> parametersBlock(CParameterArray &from, LONG start,
                                     LONG count) {
  qx::ComPtr<CParameterArray> holder = CParameterArray::create();
  if (!holder)
    return {};
  for (LONG i = start; i < start + count; ++i)
    if (CParameter *q = from.at(static_cast<size_t>(i)))
      holder->append(qx::ComPtr<CParameter>(q));
  MemStream s;
  return writeParameterArray(*holder, s) ? s.detach() : std::vector<uint8_t>();
}

// A null point counts as 0, and so does a point whose existingParameters() is null.
size_t parameterCount(const CPoint *p) {
  return p && p->existingParameters() ? p->existingParameters()->size() : 0;
}

} // namespace

// Turns the marked block into the target of the commands; the row is taken from the top of the
// block alone. Kind 1 is a whole point, 2 a recognised group of point columns, 3 one point column,
// 4 several columns right of COL_CONTROL, 5 a block that starts at COL_CONTROL and 6 one column
// from COL_CONTROL on. Kind 0 means that nothing usable is marked.
GridSelection CMachineGridWnd::selection() {
  GridSelection s;
  const BlockRect r = blockSelection();
  if (!attached() || !r.exists())
    return s;
  s.point = pointAt(r.top, nullptr, &s.parameter, &s.pos);
  if (!s.point)
    return s;
  // From here on the point stays set even if no branch below matches, so callers must test kind
  // and not just point.
  const int L = r.left, R = r.right;
  s.left = L;
  if (L == COL_POINT && R == COL_ROTATION) {
    s.kind = 1;
    s.mask = columnsMask(COL_POINT, COL_SWND_6);
    s.count = 1;
  } else if (L == R && L >= COL_POINT && L <= COL_SWND_6) {
    s.kind = 3;
    s.mask = columnBit(L);
    s.count = 1;
  } else if (L == R && L >= COL_CONTROL) {
    s.kind = 6;
    s.mask = columnBit(L);
    s.count = 1;
  } else if (L > COL_CONTROL && L < R) {
    // The count is 0 for a point without parameters. That keeps Copy and Delete unavailable there,
    // while Add band, which does not look at the count, can still supply the first one.
    s.kind = 4;
    s.mask = kParameterCellMask;
    s.count = parameterCount(s.point) > 0 ? 1 : 0;
  } else if (L == COL_CONTROL && R > L) {
    s.kind = 5;
    s.mask = kParameterCellMask;
    // The run goes from the row's parameter to the last one of the point: with 5 parameters and
    // the block on index 2, first is 2 and count is 3. A row without a parameter (-1) starts at
    // index 0 and takes that parameter instead; a point with none ends with count 0.
    const LONG first = std::max<LONG>(s.pos.parameter, 0);
    if (s.pos.parameter < 0 && s.point->existingParameters())
      s.parameter = s.point->existingParameters()->at(0);
    s.pos.parameter = first;
    s.count = std::max<LONG>(
        static_cast<LONG>(parameterCount(s.point)) - first, 0);
  } else if (L >= COL_POINT && R <= COL_SWND_6) {
    // Just these three masks form a group; another range of point columns leaves kind at 0.
    const ULONG m = columnsMask(L, R);
    if (m == 0x78 || m == 0x7000 || m == 0x3F7F80) {
      s.kind = 2;
      s.mask = m;
      s.count = 1;
    }
  }
  return s;
}

// Tells whether a command could run in the present state; RunCommand, CommandEnabled and the
// context menu all ask here. The first switch settles the commands that need no selection, the
// second one those that do. A bit set in disabledActions_ turns the matching action off.
bool CMachineGridWnd::CommandAvailable(int command) {
  if (!attached())
    return false;
  const ULONG off = disabledActions_;
  // New points go to the end of the last element whatever is selected, so its room decides.
  // Without elements last is null and there is no room.
  CElement *last = elements_->size() ? elements_->at(elements_->size() - 1)
                                     : nullptr;
  const bool roomInLast = last && last->pointCount() < kMaxPointsInElement;
  switch (command) {
  case ID_ME_UNDO:
    return !(off & kUndoRedo) && CanUndo();
  case ID_ME_REDO:
    return !(off & kUndoRedo) && CanRedo();
  case ID_ME_ADD_POINT1:
  case ID_ME_ADD_POINT2: {
    CMachineTemplate *t = machineTemplate();
    const ULONG c = command == ID_ME_ADD_POINT1 ? 1 : 2;
    return currentValid && !(off & kPointCreate) && roomInLast && t &&
           t->channelCountAllowed(c);
  }
  default:
    break;
  }
  const GridSelection s = selection();
  switch (command) {
  case ID_ME_DUP_POINT:
  case ID_ME_CLONE_POINT:
    return s.kind == 1 && !(off & kPointClone) && roomInLast;
  case ID_ME_ADD_BAND: {
    // A single control column is enough, because the new band is appended to the point and not
    // placed at the selection. If rules_ is set, its answer replaces the signal type test below.
    if (!(s.kind == 4 || s.kind == 5 || s.kind == 6) || !currentValid ||
        (off & kParamCreate) || !s.point ||
        parameterCount(s.point) >= kMaxParametersInPoint)
      return false;
    if (rules_)
      return rules_->CanAddBand(s.point);
    const ULONG t = s.point->signal().signalType;
    return t >= EN_SIGNAL_WAVE && t <= EN_SIGNAL_ESPECTRUM;
  }
  case ID_ME_DUP_BAND:
    // Asks for Add band as well, so currentValid, the parameter limit and the signal rules hold
    // for a duplicate too. Its source must also have a range type within the two bounds.
    return s.kind == 4 && CommandAvailable(ID_ME_ADD_BAND) &&
           !(off & kParamClone) && s.parameter &&
           s.parameter->record().rangeType >= E_BAND_RANGES_ABSOLUTE_HZ &&
           s.parameter->record().rangeType <= E_BAND_RANGES_RELDEVIATION_COEF;
  case ID_ME_COPY:
    return s.count > 0 && ((s.kind == 1 && !(off & kPointCopy)) ||
                           ((s.kind == 4 || s.kind == 5) && !(off & kParamCopy)));
  case ID_ME_PASTE:
  case ID_ME_REPLACE: {
    // The clipboard is read at the time of the query, so the answer can change while the grid
    // stays as it is.
    ClipContent c;
    if (!ReadClipboard(c))
      return false;
    return command == ID_ME_PASTE ? CanPaste(c, s) : s.kind && CanReplace(c, s);
  }
  case ID_ME_DELETE: {
    if (s.kind == 1)
      return s.count > 0 && !(off & kPointDelete);
    const ULONG t = s.point ? s.point->signal().signalType : 0;
    return (s.kind == 4 || s.kind == 5) && s.count > 0 &&
           !(off & kParamDelete) && t != EN_SIGNAL_INVALID &&
           t != EN_SIGNAL_PARAMETER;
  }
  case ID_ME_MOVE_UP:
  case ID_ME_MOVE_DOWN: {
    // The value is subtracted from the index, so 1 means up: index 3 goes to 2, while index 0
    // would give -1 and is refused. The bounds keep a point inside its element and a parameter
    // inside its point.
    const LONG d = command == ID_ME_MOVE_UP ? 1 : -1;
    if (s.kind == 1 && !(off & kPointMove)) {
      CElement *e = elements_->at(static_cast<size_t>(s.pos.element));
      const LONG to = s.pos.point - d;
      return e && to >= 0 && to < static_cast<LONG>(e->pointCount());
    }
    if (s.kind == 4 && !(off & kParamMove) && s.parameter) {
      const LONG to = s.pos.parameter - d;
      return to >= 0 && to < static_cast<LONG>(parameterCount(s.point));
    }
    return false;
  }
  case ID_ME_ADD_REMARK:
    return !(off & kPointEditComment) &&
           (s.kind == 1 || (s.kind == 3 && s.mask == 0x1));
  default:
    return false;
  }
}

// Stricter than CommandAvailable: nothing is enabled while a cell is being edited, and with
// currentValid false just Undo and Redo can be.
bool CMachineGridWnd::CommandEnabled(int command) {
  if (!attached() || editingCell_)
    return false;
  if (!currentValid) {
    if (command == ID_ME_UNDO || command == ID_ME_REDO)
      return CommandAvailable(command);
    return false;
  }
  return CommandAvailable(command);
}

void CMachineGridWnd::pushRecord(std::unique_ptr<CGridUndoRecord> record) {
  undo_.Push(std::move(record), true);
}

// Appends a point to the last element, either a copy of source or a new one with the given channel
// count, then records and announces it. On failure it returns null before the element has taken
// the point in. The caller gets a plain pointer without a reference of its own.
CPoint *CMachineGridWnd::AddPoint(ULONG channels, CPoint *source) {
  const int command = channels == 2 ? ID_ME_ADD_POINT2 : ID_ME_ADD_POINT1;
  // A copy checks the room in the last element only.
  if (source ? !(elements_ && elements_->size() &&
                 elements_->at(elements_->size() - 1)->pointCount() <
                     kMaxPointsInElement)
             : !CommandAvailable(command))
    return nullptr;
  TWaitCursor wait;
  // Both forms of the check above require at least one element; without one, size() - 1 would wrap
  // around.
  const size_t lastIndex = elements_->size() - 1;
  CElement *last = elements_->at(lastIndex);
  qx::ComPtr<CPoint> p = CPoint::create();
  if (!p)
    return nullptr;
  if (source) {
    if (!p->copyFrom(*source))
      return nullptr;
  } else {
    // The channel count is set before the template's defaults are applied and again after them, so
    // that the defaults cannot leave a different one. InitPoint comes last and works on that
    // result.
    p->record().channels = channels;
    if (CMachineTemplate *t = machineTemplate())
      t->applyDefaultPoint(*p);
    p->record().channels = channels;
    if (rules_)
      rules_->InitPoint(*p);
  }
  // The name is made unique before the point joins the element.
  p->setName(last->uniquePointName(p->name(), p.get()));
  if (!last->appendPoint(p))
    return nullptr;
  elements_->numberPoints();
  const LONG index = static_cast<LONG>(last->pointCount()) - 1;
  // Clone point sets batch and refills once after its loop. A single add refills here, before it
  // asks for the rows of the new point.
  if (!batch) {
    Refill();
    placeCurrent(p->rows().first, COL_POINT);
  }
  // The -1 says that the position names a point and no parameter. The block is written after
  // naming and numbering, so the record carries the finished point.
  auto record = std::make_unique<CUndoPointsInserted>();
  record->pos = UndoPos{static_cast<LONG>(lastIndex), index, -1};
  record->value = 1;
  record->stateA = pointsBlock({p.get()});
  pushRecord(std::move(record));
  Notify(E_MV_STATE_POINTADDED, asDispatch(p.get()));
  refreshCommands();
  return p.get();
}

// Appends a parameter to the point, either with the marking and user data of source or with the
// template's defaults and a unit that suits its neighbours. A full array or a failed creation
// gives null before anything is added.
CParameter *CMachineGridWnd::AddBand(CPoint &point, const CParameter *source) {
  CParameterArray *a = point.parameters();
  if (!a || a->size() >= kMaxParametersInPoint)
    return nullptr;
  const bool had = a->size() > 0;
  qx::ComPtr<CParameter> q = CParameter::create();
  if (!q)
    return nullptr;
  if (source) {
    q->copyMarking(*source);
    q->userData() = source->userData();
  } else {
    if (CMachineTemplate *t = machineTemplate())
      t->applyDefaultBand(*q);
    // The signal's unit is the starting value. If a wave signal has unit 2, and its parameters are
    // one with unit 5 outside the two range bounds and then one with unit 3 inside them, the new
    // parameter gets 3. From EN_SIGNAL_SPECTRUM to EN_SIGNAL_PARAMETER the parameter at index 0
    // decides.
    ULONG unit = point.signal().unitType;
    if (had) {
      const ULONG type = point.signal().signalType;
      if (type == EN_SIGNAL_WAVE) {
        for (const auto &x : a->items())
          if (x->record().rangeType >= E_BAND_RANGES_ABSOLUTE_HZ &&
              x->record().rangeType <= E_BAND_RANGES_RELDEVIATION_COEF) {
            unit = x->record().unitType;
            break;
          }
      } else if (type >= EN_SIGNAL_SPECTRUM && type <= EN_SIGNAL_PARAMETER) {
        unit = a->at(0)->record().unitType;
      }
    }
    q->record().unitType = unit;
    // The existing parameters follow the chosen unit, except peak and peak-to-peak bands, which
    // keep their own. The change flag is set just where the unit really differs.
    for (const auto &x : a->items()) {
      const bool peak = x->record().bandParam == EN_BP_BAND &&
                        (x->record().rangeType == E_BAND_RANGES_PEAKPEAK ||
                         x->record().rangeType == E_BAND_RANGES_PEAK);
      if (!peak && x->record().unitType != unit) {
        x->record().unitType = unit;
        x->record().changed |= 0x10;
      }
    }
  }
  q->setName(a->uniqueName(q->name(), q.get()));
  if (!a->append(q))
    return nullptr;
  const LONG index = static_cast<LONG>(a->size()) - 1;
  Refill();
  // Asked for after Refill, so that the row belongs to the layout with the new parameter in it.
  const LONG row = point.rowOfParameter(q.get());
  placeCurrent(row, COL_CONTROL_1);
  UndoPos pos;
  // The caller hands over just the point, so this walk finds the element and point index that the
  // undo record needs.
  CMachinePos at(elements_);
  for (bool ok = at.firstPoint(); ok; ok = at.nextPoint())
    if (at.point() == &point) {
      pos = UndoPos{at.elementIndex, at.pointIndex, index};
      break;
    }
  auto record = std::make_unique<CUndoParametersInserted>();
  record->pos = pos;
  record->value = 1;
  record->stateA = parametersBlock(*a, index, 1);
  pushRecord(std::move(record));
  Notify(E_MV_STATE_CTRLADDED, asDispatch(q.get()));
  refreshCommands();
  return q.get();
}

// Runs a command for the keys and the context menu, and does nothing while a cell is being edited
// or when the command is unavailable. Undo and Redo leave early because they do not depend on the
// selection.
void CMachineGridWnd::RunCommand(int command) {
  if (!attached() || editingCell_)
    return;
  if (command == ID_ME_UNDO || command == ID_ME_REDO) {
    if (!CommandAvailable(command))
      return;
    command == ID_ME_UNDO ? Undo() : Redo();
    return;
  }
  if (!CommandAvailable(command))
    return;
  // Read once, before the command starts, because the steps below move the selection and change
  // the indexes it was built from.
  GridSelection s = selection();
  switch (command) {
  case ID_ME_ADD_POINT1:
    AddPoint(1, nullptr);
    break;
  case ID_ME_ADD_POINT2:
    AddPoint(2, nullptr);
    break;
  case ID_ME_DUP_POINT:
    if (CPoint *p = AddPoint(s.point->record().channels, s.point))
      SelectBlock(p->rows().first, COL_POINT);
    break;
  case ID_ME_CLONE_POINT: {
    int count = 0;
    if (AskNumber(count, 1, 100, this) != 1 || count < 1 || count > 100)
      break;
    CPoint *source = s.point;
    // Holds a reference to the source for as long as the copies are being made.
    qx::ComPtr<CPoint> keep(source);
    const size_t lastIndex = elements_->size() - 1;
    CElement *last = elements_->at(lastIndex);
    // Clones go to the end of the element, so the old point count is the index of the first one.
    // With 4 points and 3 clones the record gets position 4 and value 3.
    const LONG first = static_cast<LONG>(last->pointCount());
    const bool was = grid().lockUpdate(true);
    batch = true;
    std::vector<CPoint *> added;
    for (int i = 0; i < count; ++i) {
      CPoint *p = AddPoint(source->record().channels, source);
      // The element can fill up before the requested number is reached. The clones made so far
      // stay, and the record counts just those.
      if (!p)
        break;
      added.push_back(p);
      // One record stands for the whole clone.
      if (!undo_.undo.empty())
        undo_.undo.pop_back();
    }
    batch = false;
    grid().lockUpdate(was);
    if (!added.empty()) {
      auto record = std::make_unique<CUndoPointsInserted>();
      record->pos = UndoPos{static_cast<LONG>(lastIndex), first, -1};
      record->value = static_cast<LONG>(added.size());
      record->stateA = pointsBlock(added);
      pushRecord(std::move(record));
    }
    Refill();
    grid().redraw();
    break;
  }
  case ID_ME_ADD_BAND:
    AddBand(*s.point, nullptr);
    break;
  case ID_ME_COPY:
    Copy();
    break;
  case ID_ME_PASTE:
    Paste();
    break;
  case ID_ME_REPLACE:
    Replace();
    break;
  case ID_ME_DUP_BAND:
    if (CParameter *q = AddBand(*s.point, s.parameter))
      SelectBlock(s.point->rowOfParameter(q), COL_CONTROL_1);
    break;
  case ID_ME_DELETE:
    if (s.kind == 1) {
      // The record itself does the deleting through Apply, so the point has to be written into
      // stateA first. pushRecord takes ownership, which is why the raw pointer is fetched before
      // the move.
      auto record = std::make_unique<CUndoPointsDeleted>();
      record->pos = s.pos;
      record->pos.parameter = -1;
      record->value = 1;
      record->stateA = pointsBlock({s.point});
      CGridUndoRecord *r = record.get();
      pushRecord(std::move(record));
      r->Apply(*this, false);
    } else if (s.parameter && s.parameter->record().bandParam == EN_BP_PARAM) {
      // A parameter of kind "parameter" stays; it loses its levels.
      CEditTransaction t(*this, s.pos, s.point, s.parameter, false);
      // The change has to stay between the construction of the transaction and End(); the cells
      // are refilled afterwards.
      s.parameter->record().controlMask = 0;
      t.End();
      if (CElement *e = elements_->at(static_cast<size_t>(s.pos.element)))
        fillPointBlock(*s.point, *e, false);
    } else if (CParameterArray *a = s.point->existingParameters()) {
      auto record = std::make_unique<CUndoParametersDeleted>();
      record->pos = s.pos;
      // One record covers the whole run: a start of 2 and a count of 3 stand for the parameters 2,
      // 3 and 4.
      record->value = s.count;
      record->stateA = parametersBlock(*a, s.pos.parameter, s.count);
      CGridUndoRecord *r = record.get();
      pushRecord(std::move(record));
      r->Apply(*this, false);
    }
    break;
  case ID_ME_MOVE_UP:
  case ID_ME_MOVE_DOWN: {
    const LONG d = command == ID_ME_MOVE_UP ? 1 : -1;
    std::unique_ptr<CGridUndoRecord> record;
    if (s.kind == 1) {
      record = std::make_unique<CUndoPointMoved>();
      record->pos = s.pos;
      record->pos.parameter = -1;
      record->stateA = pointsBlock({s.point});
    } else {
      record = std::make_unique<CUndoParameterMoved>();
      record->pos = s.pos;
      record->stateA =
          parametersBlock(*s.point->existingParameters(), s.pos.parameter, 1);
    }
    // Same sign as in CommandAvailable: 1 is one place up, -1 one place down. DropAt uses larger
    // steps by the same rule.
    record->step = d;
    record->value = 1;
    CGridUndoRecord *r = record.get();
    pushRecord(std::move(record));
    r->Apply(*this, false);
    break;
  }
  case ID_ME_ADD_REMARK: {
    PointRecord &rec = s.point->record();
    // strnlen bounds the read in case the text fills the array without a terminating zero.
    std::string text(rec.description,
                     strnlen(rec.description, sizeof rec.description));
    if (EditRemark(text, static_cast<int>(kRemarkLimit), this) != 1)
      break;
    text.resize(std::min(text.size(), kRemarkLimit));
    // Clearing the whole field first keeps the tail of a longer old remark from showing behind a
    // shorter new one.
    std::memset(rec.description, 0, sizeof rec.description);
    std::memcpy(rec.description, text.data(), text.size());
    rec.changed |= EN_CB_POINT_COMMENT;
    if (CElement *e = elements_->at(static_cast<size_t>(s.pos.element)))
      fillPointBlock(*s.point, *e, false);
    Notify(E_MV_STATE_POINTCHANGED, asDispatch(s.point));
    break;
  }
  default:
    break;
  }
  refreshCommands();
}

// Returns true when the key is taken, even if no command runs: -1 marks a known key that has no
// effect in the present regime. Ctrl together with Alt or Shift is left to the caller.
bool CMachineGridWnd::commandKey(int key, Qt::KeyboardModifiers mods) {
  if (!(mods & Qt::ControlModifier) || (mods & Qt::AltModifier) ||
      (mods & Qt::ShiftModifier))
    return false;
  const bool edit = regime_ == EN_REGIME_EDIT;
  int command = 0;
  switch (key) {
  case Qt::Key_Up:
    command = edit ? ID_ME_MOVE_UP : -1;
    break;
  case Qt::Key_Down:
    command = edit ? ID_ME_MOVE_DOWN : -1;
    break;
  case Qt::Key_X:
  case Qt::Key_Delete:
    command = edit ? ID_ME_DELETE : -1;
    break;
  case Qt::Key_B:
    command = edit ? ID_ME_ADD_BAND : -1;
    break;
  case Qt::Key_D:
    if (edit) {
      // Both are tried because they need different selections, kind 1 and kind 4; RunCommand drops
      // the one that does not fit.
      RunCommand(ID_ME_DUP_POINT);
      RunCommand(ID_ME_DUP_BAND);
    }
    return true;
  case Qt::Key_O:
    command = edit ? ID_ME_ADD_POINT2 : -1;
    break;
  case Qt::Key_P:
    command = edit ? ID_ME_ADD_POINT1 : -1;
    break;
  case Qt::Key_Insert:
  case Qt::Key_V:
    // Paste, Copy and Replace are not tied to the edit regime here; RunCommand still asks
    // CommandAvailable.
    command = ID_ME_PASTE;
    break;
  case Qt::Key_C:
    command = ID_ME_COPY;
    break;
  case Qt::Key_R:
    command = ID_ME_REPLACE;
    break;
  case Qt::Key_Y:
  case Qt::Key_Z:
    // Only in the edit regime and while the host allows undoing; the host's
    // Undo and Redo work regardless.
    command = edit && !(disabledActions_ & kUndoRedo)
                  ? (key == Qt::Key_Z ? ID_ME_UNDO : ID_ME_REDO)
                  : -1;
    break;
  default:
    return false;
  }
  if (command > 0)
    RunCommand(command);
  return true;
}

// Builds a menu of the commands that are available now; the others are left out, not greyed. The
// caller has to delete the menu. Null means that there is nothing to offer.
QMenu *CMachineGridWnd::BuildContextMenu() {
  if (!attached() || !currentValid)
    return nullptr;
  const GridSelection s = selection();
  // Indexed by the selection kind, 1 to 6. Entry 0 is a filler, since kind 0 uses an empty word.
  // The word replaces "%s" in the item texts.
  const UINT wordIds[7] = {0, 1075, 1074, 1077, 1076, 1076, 1077};
  const QString word =
      s.kind > 0 ? QString::fromStdString(
                       CLangStrings::instance().Load(wordIds[s.kind]))
                 : QString();
  auto text = [&](UINT id) {
    QString t = QString::fromStdString(CLangStrings::instance().Load(id));
    return t.contains(QLatin1String("%s")) ? t.replace(QLatin1String("%s"), word)
                                           : t;
  };
  const std::vector<std::vector<std::pair<int, UINT>>> groups = {
      {{ID_ME_ADD_POINT1, 1090},
       {ID_ME_ADD_POINT2, 1091},
       {ID_ME_DUP_POINT, 1092},
       {ID_ME_CLONE_POINT, 1101}},
      {{ID_ME_ADD_BAND, 1093}, {ID_ME_DUP_BAND, 1094}},
      {{ID_ME_COPY, 1078}},
      {{ID_ME_PASTE, 1080}, {ID_ME_REPLACE, 1081}},
      {{ID_ME_DELETE, 1079}},
      {{ID_ME_MOVE_UP, 1099}, {ID_ME_MOVE_DOWN, 1100}},
      {{ID_ME_ADD_REMARK, 1102}}};
  auto *menu = new QMenu(this);
  bool any = false;
  for (const auto &group : groups) {
    bool started = false;
    for (const auto &entry : group) {
      const int command = entry.first;
      const UINT textId = entry.second;
      // Clone point goes with Duplicate point.
      if (command == ID_ME_CLONE_POINT ? !CommandAvailable(ID_ME_DUP_POINT)
                                       : !CommandAvailable(command))
        continue;
      // The separator is added with the first available entry of a later group, so none stands at
      // the top or the end. If just Copy and Delete are available, the menu is Copy, separator,
      // Delete.
      if (!started && any)
        menu->addSeparator();
      started = any = true;
      QAction *a = menu->addAction(text(textId));
      a->setData(command);
      connect(a, &QAction::triggered, this, [this, command] {
        // Queued, so that the command runs from the event loop and not inside the menu's trigger
        // signal.
        QMetaObject::invokeMethod(
            this, [this, command] { RunCommand(command); },
            Qt::QueuedConnection);
      });
    }
  }
  if (!any) {
    delete menu;
    return nullptr;
  }
  return menu;
}

void CMachineGridWnd::contextMenuEvent(QContextMenuEvent *event) {
  QMenu *menu = BuildContextMenu();
  if (!menu) {
    GridView::contextMenuEvent(event);
    return;
  }
  closeComment();
  // exec() runs an event loop of its own, so the grid can receive events before it returns; the
  // flag is true for that time.
  contextMenuOpen = true;
  menu->exec(event->globalPos());
  contextMenuOpen = false;
  delete menu;
}

// ---- Row drags ----

bool CMachineGridWnd::StartRowDrag(int row, int column,
                                   Qt::KeyboardModifiers mods) {
  // Cleared first, so that a refused start leaves kind 0, which CanDropAt turns down.
  drag = DragState();
  const BlockRect r = blockSelection();
  if (!attached() || !r.exists() || row < r.top || row > r.bottom ||
      column < r.left || column > r.right)
    return false;
  const GridSelection s = selection();
  // A drag carries one item: a point, one parameter, or a kind 5 run that is just one parameter
  // long.
  if (!(s.kind == 1 || s.kind == 4 || (s.kind == 5 && s.count == 1)))
    return false;
  if (s.kind != 1 && !s.parameter)
    return false;
  drag.kind = s.kind;
  drag.from = s.pos;
  drag.move = !(mods & Qt::ControlModifier);
  return true;
}

bool CMachineGridWnd::CanDropAt(int row, int column) {
  if (!drag.kind || !attached())
    return false;
  // The drag holds indexes and no pointers, so the point is looked up anew, and the drop is
  // refused if it is gone.
  CElement *fromElement = elements_->at(static_cast<size_t>(drag.from.element));
  CPoint *dragged = fromElement ? fromElement->pointAt(static_cast<size_t>(drag.from.point)) : nullptr;
  if (!dragged)
    return false;
  UndoPos to;
  CParameter *targetParameter = nullptr;
  CPoint *target = pointAt(row, nullptr, &targetParameter, &to);
  if (!target)
    return false;
  const ULONG off = disabledActions_;
  if (drag.kind == 1) {
    if (column != COL_NUMBER)
      return false;
    // A move stays in its element and needs a different place. A copy may go to another element as
    // long as that one has room.
    if (drag.move)
      return !(off & kPointMove) && to.element == drag.from.element &&
             to.point != drag.from.point;
    CElement *e = elements_->at(static_cast<size_t>(to.element));
    return !(off & kPointCreate) && e && e->pointCount() < kMaxPointsInElement;
  }
  CParameterArray *a = dragged->existingParameters();
  CParameter *q = a ? a->at(static_cast<size_t>(drag.from.parameter)) : nullptr;
  if (!q || column <= COL_CONTROL)
    return false;
  if (drag.move)
    return !(off & kParamMove) && target == dragged && targetParameter &&
           to.parameter != drag.from.parameter;
  // A copy goes where one band of it could be pasted.
  ClipContent one;
  // Dresses the dragged parameter up as clipboard content with one band, so that CanPaste decides
  // by the same rules as for a real paste.
  one.header.kind = 4;
  one.header.count = 1;
  one.header.bandKind = q->record().bandParam;
  one.parameters = CParameterArray::create();
  if (!one.parameters)
    return false;
  one.parameters->append(qx::ComPtr<CParameter>(q));
  GridSelection s;
  s.kind = 4;
  s.point = target;
  s.parameter = targetParameter;
  s.pos = to;
  return CanPaste(one, s);
}

void CMachineGridWnd::DropAt(int row, int column) {
  if (!CanDropAt(row, column)) {
    drag = DragState();
    return;
  }
  // The drag state is copied and cleared before the work starts, so the drag is over however the
  // drop ends. CanDropAt has just checked the indexes used below.
  const DragState d = drag;
  drag = DragState();
  UndoPos to;
  CParameter *targetParameter = nullptr;
  CPoint *target = pointAt(row, nullptr, &targetParameter, &to);
  CPoint *dragged =
      elements_->at(static_cast<size_t>(d.from.element))->pointAt(static_cast<size_t>(d.from.point));
  std::unique_ptr<CGridUndoRecord> record;
  if (d.kind == 1) {
    if (d.move) {
      record = std::make_unique<CUndoPointMoved>();
      record->pos = UndoPos{d.from.element, d.from.point, -1};
      // Positive is up, as in the move commands: dragging index 5 onto 2 gives 3, dragging 2 onto
      // 5 gives -3.
      record->step = d.from.point - to.point;
    } else {
      record = std::make_unique<CUndoPointsInserted>();
      // A copy lands behind the point it is dropped on: target 2 inserts at 3.
      record->pos = UndoPos{to.element, to.point + 1, -1};
    }
    record->stateA = pointsBlock({dragged});
  } else {
    CParameterArray *a = dragged->existingParameters();
    if (d.move) {
      record = std::make_unique<CUndoParameterMoved>();
      record->pos = d.from;
      record->step = d.from.parameter - to.parameter;
    } else {
      record = std::make_unique<CUndoParametersInserted>();
      // After the target parameter, or the first of a point without any.
      const LONG at = targetParameter ? to.parameter + 1 : 0;
      record->pos = UndoPos{to.element, to.point, at};
    }
    record->stateA = parametersBlock(*a, d.from.parameter, 1);
  }
  (void)target;
  record->value = 1;
  // Without a written block there is nothing to insert or move, so no record reaches the undo
  // list.
  if (record->stateA.empty())
    return;
  CGridUndoRecord *r = record.get();
  pushRecord(std::move(record));
  r->Apply(*this, false);
  refreshCommands();
}

void CMachineGridWnd::mousePressEvent(QMouseEvent *event) {
  int row = -1, column = -1;
  // The drag is prepared before the base class sees the press, because StartRowDrag needs the
  // marked block as it was until then. The press is passed on in either case.
  if (event->button() == Qt::LeftButton &&
      cellAt(event->position().toPoint(), row, column) &&
      StartRowDrag(row, column, event->modifiers()))
    dragStart_ = event->position().toPoint();
  GridView::mousePressEvent(event);
}

} // namespace rigeditor
