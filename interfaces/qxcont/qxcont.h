// The object container's shared declarations: records, classes and interfaces.
#pragma once

#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxcont/runobj.h"
#include "qxcont/contsvc.h"
