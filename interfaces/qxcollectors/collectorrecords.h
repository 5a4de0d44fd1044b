// Records that collector objects keep while they store measurements: the points that received new
// data and, per machine, the machine event created for the import.
#pragma once

#include "qx/types.h"
#include "qxcont/records.h"

// A point's OBJID and the file time of its new data; a new record holds INVALID_OBJID and 0.
struct PointTime {
  OBJID id = INVALID_OBJID;
  LONGLONG time = 0;
};

// The time of an import and the id of the machine event created for it in the database; the last
// field is not set by the collector base.
struct INSP_INFO_tag {
  LONGLONG time = 0;
  LONG eventId = 0;
  LONG reserved = 0;
};
