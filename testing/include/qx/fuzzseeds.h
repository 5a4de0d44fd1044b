// Seed inputs of a fuzz program, made by the program itself with the code's own writers, so that
// the fuzzer starts from inputs of the real format instead of from nothing.
//
// Run a fuzz program with QX_FUZZ_WRITE_SEEDS=<folder> (scripts/fuzz --write-seeds does it for
// all): its LLVMFuzzerInitialize writes the seeds into the folder and the program ends. The
// folders are checked in beside the fuzz sources (tests/fuzz/seeds/<name>/).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/server.h"
#include "qx/storage.h"

namespace qx::fuzz {

using Bytes = std::vector<uint8_t>;

struct Seed {
  std::string name;  // the file name in the seed folder
  Bytes bytes;
};

// When QX_FUZZ_WRITE_SEEDS names a folder: writes the seeds that make() gives there and ends the
// program (status 0, or 1 when a seed could not be written). Otherwise does nothing.
inline void writeSeedsIfAsked(const std::function<std::vector<Seed>()>& make) {
  const char* dir = std::getenv("QX_FUZZ_WRITE_SEEDS");
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  int status = 0;
  for (const Seed& s : make()) {
    const std::filesystem::path p = std::filesystem::path(dir) / s.name;
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f || (!s.bytes.empty() && std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size())) status = 1;
    if (f) std::fclose(f);
    std::printf("%s: %zu bytes\n", p.c_str(), s.bytes.size());
  }
  std::exit(status);
}

// A folder of this process's own for the files a program writes while it runs:
// <temporary folder>/<name>_<process id>, made on the first call (the same folder then) and removed
// with its content when the program ends. The fuzzer ends through exit() after its runs; a crash
// leaves the folder behind with the input that caused it.
inline const std::filesystem::path& scratchDir(const std::string& name) {
  static const std::filesystem::path dir = [&name] {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    const std::filesystem::path d = tmp / (name + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(d, ec);
    static std::string* kept = new std::string(d.string());  // kept to the end: the handler runs after statics go
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(*kept, e);
    });
    return d;
  }();
  return dir;
}

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes utf16le(std::u16string_view s) {
  Bytes out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

inline Bytes readFile(const std::filesystem::path& p) {
  Bytes out;
  if (FILE* f = std::fopen(p.c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// A memory stream, and the whole content of a stream.
inline qx::ComPtr<IStream> memoryStream() {
  qx::ComPtr<IStream> s;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, s.put()))) std::abort();
  return s;
}

inline Bytes contentOf(IStream* s) {
  STATSTG st{};
  if (FAILED(s->Stat(&st, STATFLAG_NONAME))) std::abort();
  Bytes out(static_cast<size_t>(st.cbSize.QuadPart));
  s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  if (!out.empty() && (FAILED(s->Read(out.data(), static_cast<ULONG>(out.size()), &got)) || got != out.size()))
    std::abort();
  return out;
}

// One byte in front of the bytes (the programs whose first input byte picks a class or a mode).
inline Bytes prefixed(uint8_t first, const Bytes& rest) {
  Bytes out{first};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The by-value packet CoMarshalInterface writes for the object, without its header (the payload
// a by-value reader is given); empty when the object does not travel by value as clsid.
inline Bytes payloadOf(IUnknown* obj, REFCLSID clsid) {
  qx::ComPtr<IStream> s = memoryStream();
  if (!obj || FAILED(CoMarshalInterface(s.get(), IID_IUnknown, obj, MSHCTX_DIFFERENTMACHINE, nullptr, 0))) return {};
  Bytes packet = contentOf(s.get());
  if (packet.size() < kMarshalHeaderSize || qx::getGuid(packet.data() + 24) != clsid) return {};
  return Bytes(packet.begin() + kMarshalHeaderSize, packet.end());
}

// The same for a new object of a class registered in the process.
inline Bytes payloadOfNew(REFCLSID clsid) {
  qx::ComPtr<IUnknown> obj;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void()))) return {};
  return payloadOf(obj.get(), clsid);
}

// A text as a plain file name: letters, digits, "-" and "_" kept, anything else "_".
inline std::string fileName(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
    out.push_back(plain ? static_cast<char>(c) : '_');
  }
  return out;
}

// A file name for a class of a server table: the middle part of its ProgID ("Lib.Name.1"), else
// its index.
inline std::string seedName(const qx::ServerClass& c, size_t index, const char* extension = ".bin") {
  std::string name = std::to_string(index);
  if (c.progId) {
    const std::u16string_view id(c.progId);
    const size_t a = id.find(u'.'), b = id.rfind(u'.');
    if (a != std::u16string_view::npos && b > a + 1) name = fileName(id.substr(a + 1, b - a - 1));
  }
  return name + extension;
}

}  // namespace qx::fuzz

// Defines the program's LLVMFuzzerInitialize over a function that makes its seeds.
#define QX_FUZZ_SEEDS(make)                                   \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {        \
    qx::fuzz::writeSeedsIfAsked(make);                        \
    return 0;                                                 \
  }
