// ZeltOnlineDev_Profibus: the FDL telegrams of the master (request building, answer checking,
// timing) and the classes of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "qxframework.h"

namespace profibus {

inline constexpr BYTE kMaxStation = 126;     // 127 is the broadcast address; bit 7 announces extensions
inline constexpr BYTE kMaxExtension = 63;    // segment and SAP values travel in 6 bits
inline constexpr size_t kReceiveSize = 255;  // one read takes at most this much
inline constexpr size_t kMaxTelegram = 4 + 3 + 4 + PROFIBUS_MAX_REQUEST_DATA + 2;

// Start delimiters.
inline constexpr BYTE SD1 = 0x10, SD2 = 0x68, SD3 = 0xA2, SD4 = 0xDC, SC = 0xE5, ED = 0x16;

// The master's own station.
struct Station {
  BYTE address = 0;
  BYTE segment = 0;  // 0: none
};

// Idle time (33 bit times + 1 ms) and answer time-out (T + n characters of 11 bits + 4 ms).
struct Timing {
  DWORD idleMs = 0;
  DWORD answerMs = 0;
  DWORD totalMs() const { return idleMs + answerMs; }
};
Timing timing(DWORD baud, DWORD charCount, DWORD timeoutConst);

// Function code of a request type; 0 for an unknown type.
BYTE functionCode(LONG requestType);

// Whether a request goes to the master itself (answered at once, nothing sent).
bool toSelf(const Station& own, const TProfibusTelegram& rec);

// The SD2 request telegram of rec into out (kMaxTelegram bytes); its length in *size.
// E_INVALIDARG for an unknown type, more than 247 data bytes, a station above 126 or an extension
// value above 63.
HRESULT buildRequest(const Station& own, const TProfibusTelegram& rec, uint8_t* out, size_t* size);

// The length of the frame that bytes begin with, by start byte (SD2 once its length byte has
// come); 0 when it cannot be told yet or the start byte is none of the five.
size_t frameLength(std::span<const uint8_t> bytes);

// Checks the answer to the request `requestType` sent from rec and gives the result of Request;
// the answer's data go into rec (length and data) only for a data answer that mirrors the
// request. Malformed, foreign or unexpected answers give PROFIBUS_E_BAD_ANSWER.
HRESULT checkAnswer(const Station& own, TProfibusTelegram& rec, std::span<const uint8_t> answer);

// The byte trace of the exchanges (off unless the environment sets QX_PROFIBUS_TRACE=1).
void setByteTrace(bool on);
bool byteTrace();

std::span<const tagFactoryData> classTable();
void registerValueObjectClasses();

}  // namespace profibus
