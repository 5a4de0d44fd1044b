// The thread slots (qx/threadslots.h): null at every thread's start.
#include "qx/threadslots.h"

namespace qx::detail {

constinit thread_local BlockLists* t_blockLists = nullptr;
constinit thread_local LiveThreadCounts* t_liveCounts = nullptr;
constinit thread_local MarshalThread* t_marshalThread = nullptr;

}  // namespace qx::detail
