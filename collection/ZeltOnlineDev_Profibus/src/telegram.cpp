// FDL telegrams: the SD2 request of a telegram record, the shapes of the answer frames and the
// decision what an answer means for the request.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "profibus.h"

namespace profibus {
namespace {

// Read from the environment once, during static initialisation; only the first character counts,
// so "10" also turns the trace on. Atomic because setByteTrace may run while another thread is in
// a request.
std::atomic<bool> g_trace{[] {
  const char* v = std::getenv("QX_PROFIBUS_TRACE");
  return v && v[0] == '1';
}()};

// The fields of an answer frame.
struct Answer {
  BYTE da = 0, sa = 0, fc = 0;
  // Zero stands for "no such extension", the same meaning as in the request record, so checkAnswer
  // can compare the two directly.
  BYTE dstSegment = 0, dstSap = 0, srcSegment = 0, srcSap = 0;
  const uint8_t* data = nullptr;
  size_t dataLength = 0;
};

// Reads the extension bytes of one address: each carries 0x80 when another follows and 0x40 for
// a segment value (else a SAP), the value in its low 6 bits.
bool readExtensions(const uint8_t*& p, const uint8_t* end, BYTE* segment, BYTE* sap) {
  for (;;) {
    // A chain that still announces another byte at the end of the body is malformed; stopping here
    // keeps the FCS from being read as an extension. For example C3 05 gives segment 3, then SAP
    // 5.
    if (p >= end) return false;
    const BYTE b = *p++;
    if (b & 0x40)
      *segment = b & 0x3F;
    else
      *sap = b & 0x3F;
    if (!(b & 0x80)) return true;
  }
}

// Decodes SD1/SD2/SD3: `body` runs from DA to the last data byte, then FCS and the end byte.
bool decodeBody(const uint8_t* body, size_t bodyLength, bool extensions, Answer* a) {
  // Needs at least three body bytes and two more after them. The callers check the frame size
  // first: 1 + 3 + 2 = 6 for SD1, 4 + length byte + 2 for SD2, 1 + 11 + 2 = 14 for SD3.
  const uint8_t* end = body + bodyLength;
  BYTE sum = 0;
  for (const uint8_t* p = body; p < end; ++p) sum = static_cast<BYTE>(sum + *p);
  if (end[0] != sum || end[1] != ED) return false;
  a->da = body[0];
  a->sa = body[1];
  a->fc = body[2];
  const uint8_t* p = body + 3;
  if (extensions) {
    if ((a->da & 0x80) && !readExtensions(p, end, &a->dstSegment, &a->dstSap)) return false;
    if ((a->sa & 0x80) && !readExtensions(p, end, &a->srcSegment, &a->srcSap)) return false;
  }
  // Bit 7 is removed only now because the extension checks above depend on it.
  a->da &= 0x7F;
  a->sa &= 0x7F;
  a->data = p;
  a->dataLength = static_cast<size_t>(end - p);
  return true;
}

}  // namespace

void setByteTrace(bool on) { g_trace = on; }
bool byteTrace() { return g_trace; }

Timing timing(DWORD baud, DWORD charCount, DWORD timeoutConst) {
  Timing t;
  if (baud == 0) return t;
  // Rounded down, then 1 ms added, so the idle time is at least 1 ms at high rates too. At 19200
  // baud it is 33000 / 19200 = 1, plus 1, giving 2 ms.
  t.idleMs = 33u * 1000u / baud + 1;
  // The product is formed in 64 bits, since charCount * 11000 exceeds 32 bits from 390452
  // characters on. At 19200 baud, 20 characters and a constant of 100 give 100 + 11 + 4 = 115 ms.
  t.answerMs = static_cast<DWORD>(timeoutConst + uint64_t{charCount} * 11u * 1000u / baud + 4);
  return t;
}

BYTE functionCode(LONG type) {
  switch (type) {
    case PROFIBUS_SDA_LOW: return 3;
    case PROFIBUS_SDN_LOW: return 4;
    case PROFIBUS_SRD_LOW: return 12;
    case PROFIBUS_SDA_HIGH: return 5;
    case PROFIBUS_SDN_HIGH: return 6;
    case PROFIBUS_SRD_HIGH: return 13;
    default: return 0;
  }
}

bool toSelf(const Station& own, const TProfibusTelegram& rec) {
  return rec.dstAddress == own.address && rec.dstSegment == own.segment;
}

// Example: SRD low from station 2 to station 5 with the data byte 01 and no extensions gives 68 04
// 04 68 05 02 6C 01 74 16, where 74 is the sum of 05, 02, 6C and 01.
HRESULT buildRequest(const Station& own, const TProfibusTelegram& rec, uint8_t* out, size_t* size) {
  if (!out || !size) return E_INVALIDARG;
  *size = 0;
  const BYTE fc = functionCode(rec.type);
  if (fc == 0 || rec.length > PROFIBUS_MAX_REQUEST_DATA) return E_INVALIDARG;
  if (rec.dstAddress > kMaxStation || own.address > kMaxStation) return E_INVALIDARG;
  for (BYTE v : {rec.dstSegment, rec.dstSap, rec.srcSap, own.segment})
    if (v > kMaxExtension) return E_INVALIDARG;
  const BYTE dstExt = rec.dstSegment != 0 || rec.dstSap != 0;
  const BYTE srcExt = own.segment != 0 || rec.srcSap != 0;
  // The four header bytes are left free and filled in last, because the length is known only once
  // extensions and data are in place.
  uint8_t* p = out + 4;
  *p++ = static_cast<uint8_t>(rec.dstAddress | (dstExt ? 0x80 : 0));
  *p++ = static_cast<uint8_t>(own.address | (srcExt ? 0x80 : 0));
  *p++ = static_cast<uint8_t>(fc | 0x60);
  // The segment goes before the SAP and carries 0x80 only when a SAP follows: segment 3 with SAP 5
  // becomes C3 05, segment 3 alone 43. A zero value is not sent at all.
  if (rec.dstSegment) *p++ = static_cast<uint8_t>(rec.dstSegment | (rec.dstSap ? 0xC0 : 0x40));
  if (rec.dstSap) *p++ = rec.dstSap;
  if (own.segment) *p++ = static_cast<uint8_t>(own.segment | (rec.srcSap ? 0xC0 : 0x40));
  if (rec.srcSap) *p++ = rec.srcSap;
  std::memcpy(p, rec.data, rec.length);
  p += rec.length;
  const size_t le = static_cast<size_t>(p - (out + 4));
  BYTE sum = 0;
  for (const uint8_t* q = out + 4; q < p; ++q) sum = static_cast<BYTE>(sum + *q);
  *p++ = sum;
  *p++ = ED;
  out[0] = SD2;
  out[1] = out[2] = static_cast<uint8_t>(le);
  out[3] = SD2;
  *size = static_cast<size_t>(p - out);
  return S_OK;
}

size_t frameLength(std::span<const uint8_t> b) {
  if (b.empty()) return 0;
  switch (b[0]) {
    case SD1: return 6;
    // The length byte counts DA to the last data byte; the 6 are the four header bytes, the FCS
    // and the end byte.
    case SD2: return b.size() >= 2 ? size_t{b[1]} + 6 : 0;
    case SD3: return 14;
    case SD4: return 3;
    case SC: return 1;
    default: return 0;
  }
}

// rec is written only after all checks have passed, so its addresses, SAPs and type still describe
// the request while the answer is compared with it.
HRESULT checkAnswer(const Station& own, TProfibusTelegram& rec, std::span<const uint8_t> b) {
  const size_t n = b.size();
  if (n == 0) return PROFIBUS_E_BAD_ANSWER;
  Answer a;
  switch (b[0]) {
    case SD1:
      if (n != 6 || !decodeBody(b.data() + 1, 3, false, &a)) return PROFIBUS_E_BAD_ANSWER;
      break;
    case SD2:
      // More than 8 bytes means a body of at least DA, SA and FC. This test comes first, so bytes
      // 1 to 3 are read only when they exist.
      if (n <= 8 || n != size_t{b[1]} + 6 || b[2] != b[1] || b[3] != SD2 ||
          !decodeBody(b.data() + 4, b[1], true, &a))
        return PROFIBUS_E_BAD_ANSWER;
      break;
    case SD3:
      if (n != 14 || !decodeBody(b.data() + 1, 11, true, &a)) return PROFIBUS_E_BAD_ANSWER;
      break;
    case SD4:
      // A token passed to this station; never an answer to a request.
      return PROFIBUS_E_BAD_ANSWER;
    case SC:
      if (n != 1) return PROFIBUS_E_BAD_ANSWER;
      if (rec.type == PROFIBUS_SDA_LOW) return PROFIBUS_S_OK_ANSWER;
      if (rec.type == PROFIBUS_SRD_LOW) return PROFIBUS_S_NR;
      return PROFIBUS_E_BAD_ANSWER;
    default: return PROFIBUS_E_BAD_ANSWER;
  }
  if (a.da != own.address || a.dstSegment != own.segment) return PROFIBUS_E_BAD_ANSWER;
  if (a.fc & 0x40) return PROFIBUS_E_BAD_ANSWER;  // a request frame
  HRESULT withData = S_OK;
  // Only the low four bits decide. The codes without data return here, before the sender is
  // compared, and leave rec as it was.
  switch (a.fc & 0x0F) {
    case 0: return PROFIBUS_S_OK_ANSWER;
    case 1: return PROFIBUS_S_UE;
    case 2: return PROFIBUS_S_RR;
    case 3: return PROFIBUS_S_RS;
    case 9: return PROFIBUS_S_NR;
    case 8: withData = PROFIBUS_S_DL; break;
    case 10:
    case 12:
    case 13: withData = PROFIBUS_S_DH; break;
    default: return PROFIBUS_E_BAD_ANSWER;
  }
  // The answer must mirror the request: its source is the request's destination, and its
  // destination SAP is the request's source SAP. The length limit protects the copy into rec.data.
  if (a.srcSegment != rec.dstSegment || a.sa != rec.dstAddress || a.srcSap != rec.dstSap ||
      a.dstSap != rec.srcSap || a.dataLength > PROFIBUS_MAX_ANSWER_DATA)
    return PROFIBUS_E_BAD_ANSWER;
  rec.length = static_cast<BYTE>(a.dataLength);
  if (a.dataLength) std::memcpy(rec.data, a.data, a.dataLength);
  return withData;
}

}  // namespace profibus
