// Feeds arbitrary bytes to the reader of stored route point records: a record is taken only with
// a channel count of 1 or 2, its texts always end inside their fields, and a record taken and
// written again gives the bytes it was read from (the terminating zeros of the texts aside).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qx/bytes.h"
#include "qx/fuzzseeds.h"
#include "routepoints.h"

namespace {

// Records as the route stores them: a new one (one channel), and one of two channels with
// transducers, a rotation point, serial numbers and comments.
std::vector<qx::fuzz::Seed> seeds() {
  auto encoded = [](const qxcontsup::TRoutePoint& rp) {
    qx::fuzz::Bytes b(qx::route::kRoutePointSize);
    qxcontsup::EncodeRoutePoint(rp, b.data());
    return b;
  };
  qxcontsup::TRoutePoint fresh, two;
  qxcontsup::ResetRoutePoint(fresh);
  qxcontsup::ResetRoutePoint(two);
  two.point = OBJID{{0x5EED0008, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 16};
  two.rotate = OBJID{{0x5EED0009, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 32};
  two.channels = 2;
  const char16_t* serials[] = {u"SN-0001", u"Датчик 2"};
  for (int c = 0; c < 2; ++c) {
    qxcontsup::ResetTransducer(two.channel[c].transducer);
    two.channel[c].point = OBJID{{0x5EED000A + static_cast<uint32_t>(c), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 48};
    two.channel[c].transducer.transducer_sense = 100.5f;
    two.channel[c].transducer.transducer_offset = -0.25f;
    std::char_traits<char16_t>::copy(two.channel[c].transducer.transducer_ser_num, serials[c],
                                     std::char_traits<char16_t>::length(serials[c]) + 1);
    std::char_traits<char16_t>::copy(two.channel[c].transducer.transducer_comment, u"mounted on the bearing", 23);
  }
  return {{"new.bin", encoded(fresh)}, {"two-channels.bin", encoded(two)}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(qx::route::kRoutePointSize, 0);
  std::memcpy(in.data(), data, std::min(size, in.size()));
  qxcontsup::TRoutePoint rp;
  if (!qxcontsup::DecodeRoutePoint(in.data(), rp)) {
    const uint32_t n = qx::getU32(in.data() + 40);
    if (n == 1 || n == 2) std::abort();
    return 0;
  }
  if (rp.channels != 1 && rp.channels != 2) std::abort();
  for (const auto& ch : rp.channel) {
    if (ch.transducer.transducer_ser_num[qx::route::kSerialChars - 1] != 0) std::abort();
    if (ch.transducer.transducer_comment[qx::route::kCommentChars - 1] != 0) std::abort();
  }
  std::vector<uint8_t> out(qx::route::kRoutePointSize, 0);
  qxcontsup::EncodeRoutePoint(rp, out.data());
  // Only the last unit of each text field may differ.
  for (size_t c = 0; c < 2; ++c) {
    const size_t ch = 44 + c * qx::route::kChannelSize + 20;
    for (size_t o : {ch + 28 + 2 * (qx::route::kSerialChars - 1), ch + 284 + 2 * (qx::route::kCommentChars - 1)})
      in[o] = in[o + 1] = 0;
  }
  if (out != in) std::abort();
  return 0;
}
