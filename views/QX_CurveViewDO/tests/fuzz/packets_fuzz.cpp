// CoUnmarshalInterface of tag object packets on arbitrary bytes. The first byte picks the form:
// 0, the rest is the payload behind a well-formed header naming the class (the harness writes
// the header with the payload's size, so that every mutation reaches the object's reader); any
// other value, the rest is the whole packet as it arrives (signature, flags, interface, class and
// payload size as given). A read either fails and hands out nothing, or gives an object whose
// tag and identity are the payload's first 24 bytes and that marshals again to those bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qx/bytes.h"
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

constexpr uint8_t kPayloadForm = 0;
constexpr uint8_t kPacketForm = 1;

// Payloads as the tag object writes them (a new one, one with an identity and a tag, one with
// every bit set), in both forms; the whole packets ask for IUnknown and for the object's own
// interface.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  auto add = [&out](const char* name, ULONG tag, const OBJID& id) {
    qx::ComPtr<IQXPL_RazAdid_TadObjidDO> obj = qx::fuzz::newObject<IQXPL_RazAdid_TadObjidDO>(CLSID_QX_TagObjid);
    obj->SetTag(tag);
    obj->SetObjid(id);
    const std::string n(name);
    out.push_back({n + ".bin", qx::fuzz::prefixed(kPayloadForm, qx::fuzz::payloadOf(obj.get(), CLSID_QX_TagObjid))});
    out.push_back({n + "-packet.bin", qx::fuzz::prefixed(kPacketForm, qx::fuzz::packetWritten(obj.get(), IID_IUnknown))});
    out.push_back({n + "-packet-own.bin",
                   qx::fuzz::prefixed(kPacketForm, qx::fuzz::packetWritten(obj.get(), IID_IQXPL_RazAdid_TadObjidDO))});
  };
  add("new", 0, OBJID{});
  add("tagged", 0x1234, OBJID{{0x5EED0007, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 77});
  add("all-set", 0xFFFFFFFF, OBJID{{0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}}, 0xFFFFFFFF});
  return out;
}

// The object's values and its payload written again against the 24 bytes it was read from.
void checkObject(IUnknown* obj, const uint8_t* payload) {
  qx::ComPtr<IQXPL_RazAdid_TadObjidDO> tag;
  if (FAILED(obj->QueryInterface(IID_IQXPL_RazAdid_TadObjidDO, tag.put_void()))) __builtin_trap();
  ULONG t = 0;
  OBJID id{};
  if (FAILED(tag->GetTag(&t)) || FAILED(tag->GetObjid(&id))) __builtin_trap();
  if (t != qx::getU32(payload) || !(id.guid == qx::getGuid(payload + 4)) || id.offset != qx::getU32(payload + 20))
    __builtin_trap();
  qx::ComPtr<IStream> out = qx::fuzz::memoryStream();
  if (FAILED(CoMarshalInterface(out.get(), IID_IUnknown, obj, MSHCTX_DIFFERENTMACHINE, nullptr, 0)))
    __builtin_trap();
  const qx::fuzz::Bytes again = qx::fuzz::contentOf(out.get());
  if (again.size() != kMarshalHeaderSize + 24) __builtin_trap();
  if (std::memcmp(again.data() + kMarshalHeaderSize, payload, 24) != 0) __builtin_trap();
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > 4096) return 0;
  const uint8_t form = data[0];
  ++data;
  --size;
  if (form == kPayloadForm) {
    qx::ComPtr<IUnknown> obj = qx::fuzz::readPacket(CLSID_QX_TagObjid, data, size);
    if (!obj) {
      if (size >= 24) __builtin_trap();  // any 24 bytes are a tag and an identity
      return 0;
    }
    checkObject(obj.get(), data);
    return 0;
  }
  qx::ComPtr<IUnknown> obj = qx::fuzz::readRawPacket(data, size);
  // A packet of another class (the platform's own value classes) is theirs to check.
  if (!obj || size < kMarshalHeaderSize || !(qx::getGuid(data + 24) == CLSID_QX_TagObjid)) return 0;
  // The object read its 24 bytes inside the payload the header announces.
  if (qx::getU32(data + 44) < 24) __builtin_trap();
  checkObject(obj.get(), data + kMarshalHeaderSize);
  return 0;
}
