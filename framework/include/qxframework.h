// The in-house component framework: one header for all of it.
#pragma once

#include "qxfw/unknown.h"
#include "qxfw/strings.h"
#include "qxfw/containers.h"
#include "qxfw/conthelper.h"
#include "qxfw/registry.h"
#include "qxfw/classtable.h"
#include "qxfw/namelist.h"
#include "qxfw/intervprofile.h"
