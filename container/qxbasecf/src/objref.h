// The reference collection classes are declared in the library's public header, so that class
// libraries can derive collections of their own from TObjectRefCollection.
#pragma once

#include "qxbasecf/refcollection.h"
