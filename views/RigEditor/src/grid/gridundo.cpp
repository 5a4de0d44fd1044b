// Undo records, the undo lists and the edit transactions of the machine grid.
#include "gridundo.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "machinegrid.h"
#include "snapshot.h"

namespace rigeditor {

namespace {

CElement *elementAt(CMachineGridWnd &grid, LONG index) {
  CElementArray *a = grid.elements();
  return a && index >= 0 ? a->at(static_cast<size_t>(index)) : nullptr;
}
CPoint *pointAt(CMachineGridWnd &grid, const UndoPos &pos) {
  CElement *e = elementAt(grid, pos.element);
  return e && pos.point >= 0 ? e->pointAt(static_cast<size_t>(pos.point))
                             : nullptr;
}
CParameter *parameterAt(CMachineGridWnd &grid, const UndoPos &pos) {
  CPoint *p = pointAt(grid, pos);
  CParameterArray *a = p ? p->existingParameters() : nullptr;
  return a && pos.parameter >= 0 ? a->at(static_cast<size_t>(pos.parameter))
                                 : nullptr;
}
const std::vector<uint8_t> &stateOf(const CGridUndoRecord &r, bool undo) {
  return undo ? r.stateA : r.stateB;
}

} // namespace

std::vector<uint8_t> snapshotOf(CPoint &point) {
  MemStream s;
  return writePoint(point, s) ? s.detach() : std::vector<uint8_t>();
}
std::vector<uint8_t> snapshotOf(const CParameter &parameter) {
  MemStream s;
  return writeParameter(parameter, s) ? s.detach() : std::vector<uint8_t>();
}

namespace {

// The change bits of a point and of its parameters, by index.
struct ChangeBits {
  ULONG point = 0;
  std::vector<ULONG> parameters;
};

ChangeBits bitsOf(CPoint &p) {
  ChangeBits b;
  b.point = p.record().changed;
  if (CParameterArray *a = p.existingParameters())
    for (const auto &q : a->items())
      b.parameters.push_back(q->record().changed);
  return b;
}

ChangeBits bitsOf(const std::vector<uint8_t> &state) {
  qx::ComPtr<CPoint> p = CPoint::create();
  MemStream s = MemStream::reader(state);
  return !state.empty() && readPoint(*p, s) ? bitsOf(*p) : ChangeBits{};
}

ULONG parameterBitsOf(const std::vector<uint8_t> &state) {
  qx::ComPtr<CParameter> q = CParameter::create();
  MemStream s = MemStream::reader(state);
  return !state.empty() && readParameter(*q, s) ? q->record().changed : 0;
}

// The bits a restored item takes: the edit's own bits (set in its after-state,
// not in its before-state) that are no longer set on the item were cleared by a
// store since, so the values now restored differ from the stored ones and must
// be written again; so must the changes made after that store. Without a store
// between, the restored state's bits are right as they are.
ULONG restoredBits(ULONG restored, ULONG now, ULONG before, ULONG after) {
  const ULONG edit = after & ~before;
  return (now & edit) == edit ? restored : restored | edit | now;
}

// Two things of a point have no undo step of their own: its remark (the remark
// command records none) and its user data (the identity the host gives a new
// point when it stores it; the grid's edits never change it). An undo or redo
// of another step of the point keeps both as they are now instead of the
// snapshot's: a stored new point put back without its identity was stored
// anew by the host's next store.
struct Kept {
  char remark[sizeof PointRecord::description];
  ULONG remarkBit;
  std::vector<uint8_t> userData;
};

Kept keptOf(const CPoint &p) {
  Kept k;
  std::memcpy(k.remark, p.record().description, sizeof k.remark);
  k.remarkBit = p.record().changed & EN_CB_POINT_COMMENT;
  k.userData = p.userData().bytes();
  return k;
}

void keep(CPoint &p, Kept k) {
  std::memcpy(p.record().description, k.remark, sizeof k.remark);
  p.record().changed = (p.record().changed & ~ULONG(EN_CB_POINT_COMMENT)) |
                       k.remarkBit;
  p.userData().assign(std::move(k.userData));
}

} // namespace

// An undone or redone change is a change of the shown data again: it is told
// as the edit told it, and the restored item is marked as above.
void CUndoPointChange::Apply(CMachineGridWnd &grid, bool undo) {
  CPoint *p = pointAt(grid, pos);
  const std::vector<uint8_t> &state = stateOf(*this, undo);
  if (!p || state.empty())
    return;
  const ChangeBits now = bitsOf(*p);
  Kept kept = keptOf(*p);
  MemStream s = MemStream::reader(state);
  if (!readPoint(*p, s))
    return;
  const ChangeBits before = bitsOf(stateA), after = bitsOf(stateB);
  p->record().changed =
      restoredBits(p->record().changed, now.point, before.point, after.point);
  keep(*p, std::move(kept));
  if (CParameterArray *a = p->existingParameters())
    for (size_t i = 0; i < a->size(); ++i) {
      const auto bit = [](const std::vector<ULONG> &v, size_t k) {
        return k < v.size() ? v[k] : ULONG(0);
      };
      ULONG &changed = a->at(i)->record().changed;
      changed = restoredBits(changed, bit(now.parameters, i),
                             bit(before.parameters, i),
                             bit(after.parameters, i));
    }
  grid.Notify(E_MV_STATE_POINTCHANGED,
              static_cast<IDispatch *>(static_cast<IPoint *>(p)));
  if (value)
    grid.Refill();
  else if (CElement *e = elementAt(grid, pos.element))
    grid.fillPointBlock(*p, *e, true);
}

void CUndoParameterChange::Apply(CMachineGridWnd &grid, bool undo) {
  CParameter *q = parameterAt(grid, pos);
  const std::vector<uint8_t> &state = stateOf(*this, undo);
  if (!q || state.empty())
    return;
  const ULONG now = q->record().changed;
  MemStream s = MemStream::reader(state);
  if (!readParameter(*q, s))
    return;
  q->record().changed = restoredBits(q->record().changed, now,
                                     parameterBitsOf(stateA),
                                     parameterBitsOf(stateB));
  grid.Notify(E_MV_STATE_CTRLCHANGED,
              static_cast<IDispatch *>(static_cast<IParameter *>(q)));
  CPoint *p = pointAt(grid, pos);
  if (CElement *e = elementAt(grid, pos.element))
    grid.fillPointBlock(*p, *e, false);
}

namespace {

// A point put back where it was (a deletion undone, a move) keeps its own name
// while no other point of the element holds it; inserted copies get a free one.
void insertPoints(CMachineGridWnd &grid, const CGridUndoRecord &r,
                  bool putBack) {
  CElement *e = elementAt(grid, r.pos.element);
  if (!e || r.pos.point < 0 || r.stateA.empty())
    return;
  qx::ComPtr<CElement> holder = CElement::create();
  MemStream s = MemStream::reader(r.stateA);
  if (!readElement(*holder, s) || !holder->existingPoints())
    return;
  e->insertPoints(*holder->existingPoints(), static_cast<size_t>(r.pos.point),
                  false);
  grid.elements()->numberPoints();
  if (CPoint *p = e->pointAt(static_cast<size_t>(r.pos.point))) {
    if (!putBack || !e->isValidPointName(p->name(), p))
      p->setName(e->uniquePointName(p->name(), p));
    grid.Notify(E_MV_STATE_POINTADDED,
                static_cast<IDispatch *>(static_cast<IPoint *>(p)));
  }
  grid.Refill();
  if (CPoint *p = e->pointAt(static_cast<size_t>(r.pos.point))) {
    grid.SelectBlock(p->rows().first, COL_POINT);
    grid.placeCurrent(p->rows().first, COL_POINT);
  }
}

void deletePoints(CMachineGridWnd &grid, UndoPos &pos, LONG count) {
  CElement *e = elementAt(grid, pos.element);
  if (!e || pos.point < 0 || !e->pointAt(static_cast<size_t>(pos.point)))
    return;
  CPoint *p = e->pointAt(static_cast<size_t>(pos.point));
  grid.Notify(E_MV_STATE_POINTDELETING,
              static_cast<IDispatch *>(static_cast<IPoint *>(p)));
  e->deletePoints(pos.point, std::max<LONG>(count, 1));
  grid.elements()->numberPoints();
  grid.Refill();
  const LONG n = static_cast<LONG>(e->pointCount());
  if (n == 0)
    return;
  const LONG at = std::min(pos.point, n - 1);
  if (CPoint *q = e->pointAt(static_cast<size_t>(at))) {
    grid.SelectBlock(q->rows().first, COL_POINT);
    grid.placeCurrent(q->rows().first, COL_POINT);
  }
}

// Parameters put back where they were (a deletion undone, a move) keep their
// own units; inserted copies take the point's unit.
void insertParameters(CMachineGridWnd &grid, const CGridUndoRecord &r,
                      bool putBack) {
  CPoint *p = pointAt(grid, r.pos);
  if (!p || r.pos.parameter < 0 || r.stateA.empty())
    return;
  qx::ComPtr<CParameterArray> a = CParameterArray::create();
  MemStream s = MemStream::reader(r.stateA);
  if (!readParameterArray(*a, s))
    return;
  std::vector<std::pair<qx::ComPtr<CParameter>, ULONG>> units;
  if (putBack)
    for (const auto &q : a->items())
      units.emplace_back(q, q->record().unitType);
  p->insertParameters(*a, static_cast<size_t>(r.pos.parameter));
  for (const auto &[q, unit] : units)
    q->record().unitType = unit;
  grid.Refill();
  grid.Notify(E_MV_STATE_CTRLSADDED, static_cast<IDispatch *>(
                                         static_cast<IParameterArray *>(
                                             a.get())));
  if (CParameter *q = parameterAt(grid, r.pos)) {
    const LONG row = p->rowOfParameter(q);
    grid.SelectBlock(row, COL_CONTROL_1);
    grid.placeCurrent(row, COL_CONTROL_1);
  }
}

void deleteParameters(CMachineGridWnd &grid, UndoPos &pos, LONG count) {
  CPoint *p = pointAt(grid, pos);
  CParameterArray *a = p ? p->existingParameters() : nullptr;
  if (!a || pos.parameter < 0 ||
      static_cast<size_t>(pos.parameter) >= a->size())
    return;
  const LONG n = std::max<LONG>(count, 1);
  for (LONG i = pos.parameter;
       i < pos.parameter + n && static_cast<size_t>(i) < a->size(); ++i)
    grid.Notify(E_MV_STATE_CTRLDELETING,
                static_cast<IDispatch *>(static_cast<IParameter *>(
                    a->at(static_cast<size_t>(i)))));
  a->deleteRange(pos.parameter, n);
  grid.Refill();
  const LONG size = static_cast<LONG>(a->size());
  const LONG at = std::min(pos.parameter, size - 1);
  if (at >= 0)
    if (CParameter *q = a->at(static_cast<size_t>(at))) {
      const LONG row = p->rowOfParameter(q);
      grid.SelectBlock(row, COL_CONTROL_1);
      grid.placeCurrent(row, COL_CONTROL_1);
    }
}

} // namespace

void CUndoPointsInserted::Apply(CMachineGridWnd &grid, bool undo) {
  if (undo)
    deletePoints(grid, pos, value);
  else
    insertPoints(grid, *this, false);
}

void CUndoPointsDeleted::Apply(CMachineGridWnd &grid, bool undo) {
  if (undo)
    insertPoints(grid, *this, true);
  else
    deletePoints(grid, pos, value);
}

void CUndoPointMoved::Apply(CMachineGridWnd &grid, bool undo) {
  CElement *e = elementAt(grid, pos.element);
  if (!e || !pointAt(grid, pos) || stateA.empty())
    return;
  const LONG to = pos.point + (undo ? step : -step);
  if (to < 0 || static_cast<size_t>(to) >= e->pointCount())
    return;
  Kept kept = keptOf(*pointAt(grid, pos));
  deletePoints(grid, pos, 1);
  pos.point = to;
  insertPoints(grid, *this, true);
  if (CPoint *p = pointAt(grid, pos)) {
    keep(*p, std::move(kept));
    grid.fillPointBlock(*p, *e, false);
  }
}

void CUndoParametersInserted::Apply(CMachineGridWnd &grid, bool undo) {
  if (undo)
    deleteParameters(grid, pos, value);
  else
    insertParameters(grid, *this, false);
}

void CUndoParametersDeleted::Apply(CMachineGridWnd &grid, bool undo) {
  if (undo)
    insertParameters(grid, *this, true);
  else
    deleteParameters(grid, pos, value);
}

void CUndoParameterMoved::Apply(CMachineGridWnd &grid, bool undo) {
  CPoint *p = pointAt(grid, pos);
  if (!p || !parameterAt(grid, pos) || stateA.empty())
    return;
  const LONG to = pos.parameter + (undo ? step : -step);
  if (to < 0 || static_cast<size_t>(to) >= p->parameterCount())
    return;
  deleteParameters(grid, pos, 1);
  pos.parameter = to;
  insertParameters(grid, *this, true);
}

void CGridUndoStack::Push(std::unique_ptr<CGridUndoRecord> record,
                          bool clearRedo) {
  if (!record)
    return;
  undo.push_back(std::move(record));
  if (clearRedo)
    redo.clear();
  while (undo.size() > kLimit)
    undo.erase(undo.begin());
}

size_t CGridUndoStack::bytes() const {
  size_t n = 0;
  for (const auto &r : undo)
    n += r->bytes();
  for (const auto &r : redo)
    n += r->bytes();
  return n;
}

CEditTransaction::CEditTransaction(CMachineGridWnd &grid, const UndoPos &pos,
                                   CPoint *point, CParameter *parameter,
                                   bool pending)
    : grid_(grid), point_(point), parameter_(parameter) {
  if (parameter_)
    record_ = std::make_unique<CUndoParameterChange>();
  else
    record_ = std::make_unique<CUndoPointChange>();
  record_->pos = pos;
  record_->pending = pending;
  if (!pending)
    record_->stateA = parameter_ ? snapshotOf(*parameter_)
                      : point_   ? snapshotOf(*point_)
                                 : std::vector<uint8_t>();
}

void CEditTransaction::End() {
  if (!record_)
    return;
  std::unique_ptr<CGridUndoRecord> r = std::move(record_);
  if (cancelled_ || !(point_ || parameter_))
    return;
  if (!r->pending)
    r->pending = leftInvalid_;
  if (leftInvalid_) {
    grid_.undoStack().Push(std::move(r), true);
    return;
  }
  r->stateB = parameter_ ? snapshotOf(*parameter_) : snapshotOf(*point_);
  if (r->stateB.empty())
    return;
  grid_.undoStack().Push(std::move(r), true);
}

} // namespace rigeditor
