// The request's reader on arbitrary bytes, through CoUnmarshalInterface. The first byte picks the
// form: 0, the rest is the payload behind a well-formed header naming the class (the harness
// writes the header with the payload's size, so that every mutation reaches the request's
// reader); any other value, the rest is the whole packet as it arrives (signature, flags,
// interface, class and payload size as given). A read either fails and hands out nothing, or the
// request holds the payload's first 24 bytes and writes again within the size it reports; no
// object of the library is left alive.
#include <cstdint>
#include <string>
#include <vector>

#include "findingsrepdao.h"
#include "qx/bytes.h"
#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"

namespace {

struct Classes {
  Classes() {
    qx::fuzz::serveClasses(frdao::classTable());
    frdao::registerValueObjectClasses();
  }
};

constexpr uint8_t kPayloadForm = 0;
constexpr uint8_t kPacketForm = 1;

// Requests as the request writes them: a new one, one of every alarm with its interval in order,
// and one with the interval reversed and every bit set elsewhere; each as a payload and as whole
// packets asking for IUnknown and for the request's own interface, and one whole packet asking
// for an interface the request is never read as (its locale).
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  auto add = [&out](const char* name, DWORD filter, DWORD locale, FILETIME start, FILETIME end) {
    qx::ComPtr<IFindingsRep_ReqPrms> r = qx::fuzz::newObject<IFindingsRep_ReqPrms>(CLSID_FindingsRep_ReqPrms);
    r->SetAlarmFilter(filter);
    r.query<IQXLocaleInfo>()->SetLocaleID(locale);
    r->SetInterval(&start, &end);
    const std::string n(name);
    out.push_back({n + ".bin", qx::fuzz::prefixed(kPayloadForm, qx::fuzz::payloadOf(r.get(), CLSID_FindingsRep_ReqPrms))});
    out.push_back({n + "-packet.bin", qx::fuzz::prefixed(kPacketForm, qx::fuzz::packetWritten(r.get(), IID_IUnknown))});
    out.push_back(
        {n + "-packet-own.bin", qx::fuzz::prefixed(kPacketForm, qx::fuzz::packetWritten(r.get(), IID_IFindingsRep_ReqPrms))});
    return qx::fuzz::packetWritten(r.get(), IID_IUnknown);
  };
  add("new", 0, 0x0800, FILETIME{}, FILETIME{});
  add("alarms", 3, 0x0419, FILETIME{0xD53E8000, 0x01D9C1A0}, FILETIME{0x2A69C000, 0x01D9C269});
  qx::fuzz::Bytes other = add("reversed", 0xFFFFFFFF, 0xFFFFFFFF, FILETIME{0xFFFFFFFF, 0x7FFFFFFF}, FILETIME{1, 0});
  qx::putGuid(other.data() + 8, IID_IQXLocaleInfo);
  out.push_back({"ask-locale-packet.bin", qx::fuzz::prefixed(kPacketForm, other)});
  return out;
}

// The request's values against the 24 bytes it was read from, and its payload written again.
void checkRequest(IUnknown* obj, const uint8_t* payload) {
  qx::ComPtr<IFindingsRep_ReqPrms> r;
  qx::ComPtr<IQXLocaleInfo> l;
  if (FAILED(obj->QueryInterface(IID_IFindingsRep_ReqPrms, r.put_void())) ||
      FAILED(obj->QueryInterface(IID_IQXLocaleInfo, l.put_void())))
    __builtin_trap();
  DWORD filter = 0, locale = 0;
  FILETIME start{}, end{};
  if (FAILED(r->GetAlarmFilter(&filter)) || FAILED(l->GetLocaleID(&locale)) || FAILED(r->GetInterval(&start, &end)))
    __builtin_trap();
  if (filter != qx::getU32(payload) || locale != qx::getU32(payload + 4) || start.dwLowDateTime != qx::getU32(payload + 8) ||
      start.dwHighDateTime != qx::getU32(payload + 12) || end.dwLowDateTime != qx::getU32(payload + 16) ||
      end.dwHighDateTime != qx::getU32(payload + 20))
    __builtin_trap();
  qx::fuzz::checkMarshalsWithinSize(obj);
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 16)) return 0;
  const uint8_t form = data[0];
  ++data;
  --size;
  const LONG before = qx::fw::ModuleObjectCount();
  if (form == kPayloadForm) {
    qx::ComPtr<IUnknown> obj = qx::fuzz::readPacket(CLSID_FindingsRep_ReqPrms, data, size);
    if ((obj != nullptr) != (size >= 24)) __builtin_trap();  // any 24 bytes are a request
    if (obj) checkRequest(obj.get(), data);
  } else if (qx::ComPtr<IUnknown> obj = qx::fuzz::readRawPacket(data, size)) {
    // A packet of another class (the platform's own value classes) is theirs to check.
    if (size >= kMarshalHeaderSize && qx::getGuid(data + 24) == CLSID_FindingsRep_ReqPrms) {
      // Read as the request or IUnknown only, from 24 bytes inside the payload the header announces.
      const IID iid = qx::getGuid(data + 8);
      if (qx::getU32(data + 44) < 24 || !(iid == IID_IUnknown || iid == IID_IFindingsRep_ReqPrms)) __builtin_trap();
      checkRequest(obj.get(), data + kMarshalHeaderSize);
    }
  }
  if (qx::fw::ModuleObjectCount() != before) __builtin_trap();  // nothing of this library left alive
  return 0;
}
