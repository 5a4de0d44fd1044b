// The kernels for any processor of the build's target.
#include "fftplan.h"

namespace qxmath::detail::generic {
#include "fftkernels.inc"
const KernelSet kKernels = {splitFft, load, store, packReal, realPower, "generic"};
}  // namespace qxmath::detail::generic
