// CoUnmarshalInterface of tag object packets on arbitrary payloads: a read either fails and
// hands out nothing, or gives an object that marshals again to its 24 bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qx/fuzzobjects.h"
#include "qxplatform.h"
#include "tagobjid.h"

namespace {

struct Classes {
  qx::ServerModule module{cvdo::serverClasses(), cvdo::serverInfo()};
  Classes() {
    qx::fuzz::serveModule(module);
    cvdo::registerValueObjectClasses();
  }
};

// Payloads as the tag object writes them: a new one, and one with an identity and a tag.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  qx::ComPtr<IQXPL_RazAdid_TadObjidDO> tag;
  if (FAILED(CoCreateInstance(CLSID_QX_TagObjid, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPL_RazAdid_TadObjidDO,
                              tag.put_void())))
    __builtin_trap();
  std::vector<qx::fuzz::Seed> out{{"new.bin", qx::fuzz::payloadOf(tag.get(), CLSID_QX_TagObjid)}};
  tag->SetTag(0x1234);
  tag->SetObjid(OBJID{{0x5EED0007, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 77});
  out.push_back({"tagged.bin", qx::fuzz::payloadOf(tag.get(), CLSID_QX_TagObjid)});
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size > 4096) return 0;
  qx::ComPtr<IUnknown> obj = qx::fuzz::readPacket(CLSID_QX_TagObjid, data, size);
  if (!obj) {
    if (size >= 24) __builtin_trap();
    return 0;
  }
  qx::ComPtr<IStream> out = qx::fuzz::memoryStream();
  if (FAILED(CoMarshalInterface(out.get(), IID_IUnknown, obj.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0)))
    __builtin_trap();
  STATSTG st{};
  out->Stat(&st, STATFLAG_NONAME);
  if (st.cbSize.QuadPart != kMarshalHeaderSize + 24) __builtin_trap();
  std::vector<uint8_t> again(kMarshalHeaderSize + 24);
  out->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  out->Read(again.data(), static_cast<ULONG>(again.size()), nullptr);
  if (std::memcmp(again.data() + kMarshalHeaderSize, data, 24) != 0) __builtin_trap();
  return 0;
}
