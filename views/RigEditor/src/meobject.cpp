/*
 * Keeps one process-wide atomic count, moved by MeObject's constructor and destructor and read
 * through liveObjects.
 */
#include "meobject.h"

namespace rigeditor {

namespace {
std::atomic<LONG> g_liveObjects{0};
}  // namespace

LONG liveObjects() noexcept { return g_liveObjects.load(std::memory_order_acquire); }

namespace detail {
void countObject(int delta) noexcept { g_liveObjects.fetch_add(delta, std::memory_order_acq_rel); }
}  // namespace detail

}  // namespace rigeditor
