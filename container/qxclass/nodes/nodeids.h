// Message and category ids (default resource library) of the checks of the plant tree nodes.
#pragma once

#include "qx/types.h"

namespace qxclass::nodeids {

enum : DWORD {
  kCatSql = 200,
  kMsgInsert = 202,
  kMsgDelete = 203,
  kMsgUpdate = 204,
  kCatContainer = 300,
  kMsgNoArchive = 301,
  kMsgNotFound = 302,
  kMsgOpen = 303,
  kCatCom = 500,
  kMsgCoCreate = 501,
  kMsgQuery = 502,
  kCatObject = 600,
  kMsgCall = 601,
};

}  // namespace qxclass::nodeids
