// The per-thread operation context: counters and values by which nested container operations
// and the heap notifications they cause tell each other what is going on. One zero-initialised
// record per thread, shared by every container of the library.
#pragma once

#include <utility>
#include <vector>

#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcont/records.h"

namespace qxcont {

struct ThreadContext {
  DWORD linkFlags = 0;              // text import: link flags of the object being imported
  OBJID linkSource = INVALID_OBJID;  // the object being linked or mirrored
  int copyDepth = 0;                // CopyObject copies: copies lose the link flags
  int moveDepth = 0;                // MoveObject copies what it moves (F_OBJ_MOVING)
  int linkRemovalDepth = 0;         // links of a deleted source are being removed
  int importDepth = 0;              // a text import creates objects
  int linkDepth = 0;                // CreateLink or mirroring copies a source
  int rollbackApplyDepth = 0;       // a rollback entry is undone: deletions destroy at once
  int rollbackDiscardDepth = 0;     // rollback entries are flushed or replayed
  int systemDepth = 0;              // system objects or changes without rollback
  bool linkRootPending = false;     // the first record of a linked copy becomes its root
  int seeDeletedDepth = 0;          // records flagged deleted count as existing
  // Text import: the identity asked for the object being created (null: a new one).
  const GUID* requestedId = nullptr;
  // Where notification 128 leaves the result of the class's creation for CreateObject.
  HRESULT createResult = S_OK;
  // Where notification 512 leaves the first failure of a class to build a copy for CopyObject.
  HRESULT copyResult = S_OK;
  // MoveObject: the objects its copy took (notification 256 pushes each source, 512 pairs it
  // with its copy), so the journal's entries follow them to their new identities.
  struct MoveTrace {
    std::vector<OBJID> sources;
    std::vector<std::pair<OBJID, OBJID>> moved;  // source, copy
  };
  MoveTrace* moveTrace = nullptr;
  // CopyObject: the copies to tell once the whole tree is copied (notification 512 adds each copy
  // answering ICopyCompletion).
  std::vector<qx::ComPtr<ICopyCompletion>>* copyCompletion = nullptr;
  // CopyObject: the object it was asked to copy (the top of the copied tree).
  OBJID copySource = INVALID_OBJID;
};

ThreadContext& context();

// Raises one counter of the context for a scope.
class DepthGuard {
 public:
  explicit DepthGuard(int& counter) : c_(counter) { ++c_; }
  ~DepthGuard() { --c_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& c_;
};

}  // namespace qxcont
