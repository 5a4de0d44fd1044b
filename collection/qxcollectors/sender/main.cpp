// qxsender: a test sender of the listener of data senders. It connects to the listener and sends
// messages of one kind, then closes the connection.
//
//   qxsender [--host 127.0.0.1] [--port 5002] [--type 1] [--name PATH] [--time TEXT] [--count 1]
//            [--samples N | VALUE ...]
//
// --type: 1 waveform, 2 spectrum, 3 value, 4 parameter, 5 reset. Without values a waveform of
// --samples samples (default 8192) of a 50 Hz sine is sent; a value or a parameter sends 1.0.
// Exit codes: 0 sent, 1 bad arguments, 2 no connection, 3 the connection ended while sending.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sockets.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qxsender [--host ADDRESS] [--port N] [--type 1-5] [--name PATH] [--time TEXT] [--count N]\n"
               "                [--samples N | VALUE ...]\n");
  return 1;
}

bool number(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", name, time;
  long port = qxcollectors::kDefaultPort, type = 1, count = 1, samples = 8192;
  std::vector<float> values;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--host" && more) {
      host = argv[++i];
    } else if (a == "--port" && more) {
      if (!number(argv[++i], 1, 65535, &port)) return usage();
    } else if (a == "--type" && more) {
      if (!number(argv[++i], 1, 5, &type)) return usage();
    } else if (a == "--name" && more) {
      name = argv[++i];
    } else if (a == "--time" && more) {
      time = argv[++i];
    } else if (a == "--count" && more) {
      if (!number(argv[++i], 1, 1000000, &count)) return usage();
    } else if (a == "--samples" && more) {
      if (!number(argv[++i], 1, qxcollectors::kMaxDataBytes / 4, &samples)) return usage();
    } else {
      char* end = nullptr;
      const float v = std::strtof(a.c_str(), &end);
      if (!end || *end) return usage();
      values.push_back(v);
    }
  }
  if (values.empty() && (type == qxcollectors::kTypeWave || type == qxcollectors::kTypeSpectrum)) {
    values.resize(static_cast<size_t>(samples));
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<float>(std::sin(2 * M_PI * 50.0 * static_cast<double>(i) / 25600.0));
  } else if (values.empty() && type != qxcollectors::kTypeReset) {
    values.push_back(1.0f);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return usage();
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    std::fprintf(stderr, "qxsender: no connection to %s:%ld\n", host.c_str(), port);
    return 2;
  }
  const std::vector<uint8_t> m = qxcollectors::EncodeMessage(static_cast<uint32_t>(type), name, time, values);
  for (long n = 0; n < count; ++n) {
    size_t sent = 0;
    while (sent < m.size()) {
      const ssize_t k = ::send(s, m.data() + sent, m.size() - sent, MSG_NOSIGNAL);
      if (k <= 0) {
        std::fprintf(stderr, "qxsender: the connection ended after %ld messages\n", n);
        ::close(s);
        return 3;
      }
      sent += static_cast<size_t>(k);
    }
  }
  ::close(s);
  return 0;
}
