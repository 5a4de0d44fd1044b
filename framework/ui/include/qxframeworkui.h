// Umbrella header of qxframeworkui: the Qt bases of viewer and editor pages.
#pragma once
#include "qxfwui/msgbox.h"
#include "qxfwui/graphevent.h"
#include "qxfwui/viewer.h"
