// BYTE_BUFFER_tag, the block of bytes handed across an interface, is shared with the database
// layer and declared there.
#pragma once

#include "arvdb/records.h"
