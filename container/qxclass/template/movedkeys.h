// The archived rows that follow an object moved in the tree. A move copies the object under a new
// tag, and the tag is the database identity of its row; the rows written under the old identity
// (measured values, point events, machine events and reports) are given the new one, so that the
// moved object reads them back.
//
// The copy only says what is to change (ExpectMovedRows); the change is made at its source's
// deletion (SettleMovedRows), which the container makes once the whole copy succeeded. A move
// refused after a failed copy deletes the copy instead, and the rows stay with the source.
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

// A moved copy (self) whose source's rows carry the identities from, its own to: the updates wait
// on this thread for the deletion of the source (an object of self's class and container whose
// rows carry from). Nothing waits when there are no updates.
void ExpectMovedRows(const TUnknownContainerObject& self, const std::vector<LONG>& from, const std::vector<LONG>& to,
                     std::vector<ArchiveRekey> updates);

// At the deletion of an object that the container deletes as moved away (IsMovedAway; nothing for
// another), whose rows carry ids: as the source of a move it runs the updates its copy left, in
// one transaction of the archive (a failure is written to its event log and answered); as a copy
// that a refused move deletes, it drops the updates it left.
HRESULT SettleMovedRows(TUnknownContainerObject& self, const std::vector<LONG>& ids);

// Runs the statements in one transaction of the container's archive (all or none of them take
// effect). S_FALSE when the container has no archive (nothing was archived); a failure is written
// to self's event log and answered.
HRESULT MoveArchiveKeys(TUnknownContainerObject& self, const std::vector<ArchiveRekey>& updates);

}  // namespace qxclass
