// The archived rows that follow an object moved in the tree. A move copies the object under a new
// tag, and the tag is the database identity of its row; the rows written under the old identity
// (measured values, point events, machine events and reports) are given the new one, so that the
// source's deletion afterwards finds none of them and the moved object reads them back.
#pragma once

#include <vector>

#include "qxbasecf/contobj.h"

namespace qxclass {

// One column of a key: the rows holding from get to. -1 stands for NULL on both sides, as the
// point events store an unknown machine or element.
struct ArchiveKey {
  const char16_t* column;
  LONG from;
  LONG to;
};

// "UPDATE table SET column = to, ... WHERE column = from AND ...".
struct ArchiveRekey {
  const char16_t* table;
  std::vector<ArchiveKey> keys;
};

// Where a kind of object keeps its measured values: the table and its column of the object's
// settings identity (none: the kind keeps no values of its own).
struct ArchivedValues {
  const char16_t* table;
  const char16_t* settingColumn;
};

// Whether the object is a copy that the container makes of an object it moves.
bool IsMovedCopy(const TUnknownContainerObject& self);

// Runs the statements in one transaction of the container's archive (all or none of them take
// effect). S_FALSE when the container has no archive (nothing was archived); a failure is written
// to self's event log and answered.
HRESULT MoveArchiveKeys(TUnknownContainerObject& self, const std::vector<ArchiveRekey>& updates);

}  // namespace qxclass
