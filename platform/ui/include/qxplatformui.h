// The Qt part of the portable runtime: one header for all of it.
#pragma once

#include "qx/ui/text.h"
#include "qx/ui/window.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/color.h"
