// The listener's reader of the senders' stream on arbitrary bytes: a sequence of messages, each
// read as far as it is whole, and its time text. A message read is written again and must read
// back the same.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qx/fuzzseeds.h"
#include "sockets.h"

namespace {

using qxcollectors::SenderMessage;

qx::fuzz::Bytes encode(uint32_t type, const std::string& name, const std::string& time, const std::vector<float>& v) {
  return qxcollectors::EncodeMessage(type, name, time, v);
}

std::vector<qx::fuzz::Seed> seeds() {
  qx::fuzz::Bytes two = encode(1, "\\M\\P1\\W1", "2024-03-05 14:07:09.250", {1.0f, -2.5f, 3.0f});
  const qx::fuzz::Bytes reset = encode(5, "", "2024-03-05 14:07:09", {});
  two.insert(two.end(), reset.begin(), reset.end());
  return {{"parameter.bin", encode(4, "", "", {1.0f})}, {"wave-and-reset.bin", two}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> rest(data, size);
  for (int n = 0; n < 64; ++n) {
    SenderMessage m;
    size_t used = 0;
    const int r = qxcollectors::DecodeMessage(rest, &m, &used);
    if (r != 1) break;
    if (used < qxcollectors::kHeaderBytes || used > rest.size()) __builtin_trap();
    if (m.name.find('\0') != std::string::npos || m.data.size() != m.header.dataLength / 4) __builtin_trap();
    qxcollectors::ParseSenderTime(m.time);
    qxcollectors::EscapeForLog(m.name);
    // The whole words written again read back the same.
    const qx::fuzz::Bytes again = encode(m.header.type, m.name, m.time, m.data);
    SenderMessage m2;
    size_t used2 = 0;
    if (qxcollectors::DecodeMessage(again, &m2, &used2) != 1 || used2 != again.size() || m2.name != m.name ||
        m2.time != m.time || m2.data.size() != m.data.size() ||
        (!m.data.empty() && std::memcmp(m2.data.data(), m.data.data(), m.data.size() * 4) != 0))
      __builtin_trap();
    rest = rest.subspan(used);
  }
  return 0;
}
