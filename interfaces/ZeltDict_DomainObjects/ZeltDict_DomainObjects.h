// Every interface, class and identifier of ZeltDict_DomainObjects. A group's header joins as it
// lands (a missing one is skipped).
#pragma once

#include "ZeltDict_DomainObjects/common.h"

#if __has_include("ZeltDict_DomainObjects/states.h")
#include "ZeltDict_DomainObjects/states.h"
#endif
#if __has_include("ZeltDict_DomainObjects/structure.h")
#include "ZeltDict_DomainObjects/structure.h"
#endif
#if __has_include("ZeltDict_DomainObjects/signal.h")
#include "ZeltDict_DomainObjects/signal.h"
#endif
#if __has_include("ZeltDict_DomainObjects/units.h")
#include "ZeltDict_DomainObjects/units.h"
#endif
#if __has_include("ZeltDict_DomainObjects/dataarray.h")
#include "ZeltDict_DomainObjects/dataarray.h"
#endif
#if __has_include("ZeltDict_DomainObjects/point.h")
#include "ZeltDict_DomainObjects/point.h"
#endif
#if __has_include("ZeltDict_DomainObjects/wave.h")
#include "ZeltDict_DomainObjects/wave.h"
#endif
#if __has_include("ZeltDict_DomainObjects/measure.h")
#include "ZeltDict_DomainObjects/measure.h"
#endif
#if __has_include("ZeltDict_DomainObjects/track.h")
#include "ZeltDict_DomainObjects/track.h"
#endif
