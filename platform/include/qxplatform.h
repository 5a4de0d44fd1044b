// The portable runtime of the system: one header for all of it.
#pragma once

#include "qx/types.h"
#include "qx/hresult.h"
#include "qx/guid.h"
#include "qx/unknown.h"
#include "qx/comptr.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qx/serial.h"
#include "qx/transport.h"
