// Undo and redo of the machine grid: records holding snapshots of what a change
// touched, and the undo and redo lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "machine.h"

namespace rigeditor {

class CMachineGridWnd;

// A position in the element array.
struct UndoPos {
  LONG element = -1, point = -1, parameter = -1;
};

class CGridUndoRecord {
public:
  virtual ~CGridUndoRecord() = default;
  // undo true restores the earlier state, false the later one.
  virtual void Apply(CMachineGridWnd &grid, bool undo) = 0;

  UndoPos pos;
  // Only the bytes a snapshot wrote.
  std::vector<uint8_t> stateA, stateB;
  bool pending = false;
  // Item count of structural records; for a point edit, a full rebuild.
  LONG value = 0;
  LONG step = 0;
  bool hasA() const { return !stateA.empty(); }
  bool hasB() const { return !stateB.empty(); }
  size_t bytes() const { return stateA.size() + stateB.size(); }
};

class CUndoPointChange final : public CGridUndoRecord {
public:
  void Apply(CMachineGridWnd &grid, bool undo) override;
};
class CUndoParameterChange final : public CGridUndoRecord {
public:
  void Apply(CMachineGridWnd &grid, bool undo) override;
};
class CUndoPointsInserted final : public CGridUndoRecord {
public:
  void Apply(CMachineGridWnd &grid, bool undo) override;
};
class CUndoPointsDeleted final : public CGridUndoRecord {
public:
  void Apply(CMachineGridWnd &grid, bool undo) override;
};
class CUndoPointMoved final : public CGridUndoRecord {
public:
  void Apply(CMachineGridWnd &grid, bool undo) override;
};
class CUndoParametersInserted final : public CGridUndoRecord {
public:
  void Apply(CMachineGridWnd &grid, bool undo) override;
};
class CUndoParametersDeleted final : public CGridUndoRecord {
public:
  void Apply(CMachineGridWnd &grid, bool undo) override;
};
class CUndoParameterMoved final : public CGridUndoRecord {
public:
  void Apply(CMachineGridWnd &grid, bool undo) override;
};

// The undo and redo lists, oldest first.
class CGridUndoStack {
public:
  static constexpr size_t kLimit = 16;
  void Push(std::unique_ptr<CGridUndoRecord> record, bool clearRedo);
  void Clear() {
    undo.clear();
    redo.clear();
  }
  size_t bytes() const;
  std::vector<std::unique_ptr<CGridUndoRecord>> undo, redo;
};

// The snapshot of a point or parameter, the bytes written only; empty when it
// cannot be written.
std::vector<uint8_t> snapshotOf(CPoint &point);
std::vector<uint8_t> snapshotOf(const CParameter &parameter);

// An open edit transaction of a point or a parameter (Begin .. End).
class CEditTransaction {
public:
  CEditTransaction(CMachineGridWnd &grid, const UndoPos &pos, CPoint *point,
                   CParameter *parameter, bool pending);
  ~CEditTransaction() { End(); }
  void Cancel() { cancelled_ = true; }
  void LeftInvalid() { leftInvalid_ = true; }
  void SetRebuild() {
    if (record_)
      record_->value = 1;
  }
  void End();

private:
  CMachineGridWnd &grid_;
  CPoint *point_;
  CParameter *parameter_;
  std::unique_ptr<CGridUndoRecord> record_;
  bool cancelled_ = false, leftInvalid_ = false;
};

} // namespace rigeditor
