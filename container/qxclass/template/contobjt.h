// TContainerObjectT and AnswerInterface of the container library, under the names the container
// object classes use.
#pragma once

#include "qxbasecf/contobjt.h"

namespace qxclass {

using ::AnswerInterface;
using ::TContainerObjectT;

}  // namespace qxclass

// Declares the final class of a concrete class T: TT, the class name written twice.
#define QXCLASS_FINAL(T) QX_CONTAINER_FINAL(T)
