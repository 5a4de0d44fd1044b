// The platform's thread slots: one pointer a thread for each piece of the runtime reached on hot
// paths (the cached blocks' lists, the live-object counts, the marshalling's state), each
// pointing at a block the piece makes at the thread's first use and gives back when the thread
// ends (null before that).
//
// The slots are in the initial-exec thread storage model: reached with one load from the thread
// pointer, without a call into the dynamic loader. A library whose thread storage is reached in
// that model must sit in the static thread block, which a library loaded after the program's
// start (a component loaded by a foreign host with dlopen) may only take from a few hundred bytes
// left free there. So the slots live in a library of their own (libqxthreadslots.so) that holds
// nothing else, a few pointers wide; the platform library's other thread-local data is in the
// general model, so that it loads into any host.
#pragma once

namespace qx::detail {

struct BlockLists;        // qx/blockcache.h
struct LiveThreadCounts;  // qx/livecount.h
struct MarshalThread;     // the marshalling runtime

#define QX_THREAD_SLOT \
  extern constinit __attribute__((visibility("default"), tls_model("initial-exec"))) thread_local

QX_THREAD_SLOT BlockLists* t_blockLists;
QX_THREAD_SLOT LiveThreadCounts* t_liveCounts;
QX_THREAD_SLOT MarshalThread* t_marshalThread;

#undef QX_THREAD_SLOT

}  // namespace qx::detail
