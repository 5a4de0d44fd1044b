// Umbrella header of qxframeworkui: the Qt bases of viewer and editor pages.
#pragma once

#include "qxfwui/controls.h"
#include "qxfwui/dragdrop.h"
#include "qxfwui/editobject.h"
#include "qxfwui/forms.h"
#include "qxfwui/graphevent.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/viewer.h"
