// Widgets need the test program's one application object (qx/qt_app.h makes it).
#pragma once

#include "qx/qt_app.h"

