// Memory streams for the tests of stream and marshalled forms.
#pragma once

#include <cstdint>
#include <vector>

#include "qx/comptr.h"
#include "qxplatform.h"

namespace qx::test {

// A memory stream holding the bytes, positioned at its start.
qx::ComPtr<IStream> streamOf(const std::vector<uint8_t>& bytes);
// Everything the stream holds, whatever its position.
std::vector<uint8_t> bytesOf(IStream* stm);

}  // namespace qx::test
