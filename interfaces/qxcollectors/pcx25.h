// The PCX-25 analyzer driver (ArvAnalyzer.PCX25) as the PCX-25 collector object calls it, and the
// records it exchanges. Every method returns 0 on success; a failure sets the driver's error code
// (GetErrorCode). Records are little-endian, packed as below.
#pragma once

#include <cstdint>

#include "qx/guid.h"
#include "qx/unknown.h"

DEFINE_GUID(CLSID_ArvAnalyzerPCX25, 0x3B2D9269, 0x84B9, 0x4541, 0xAF, 0x74, 0x33, 0x9A, 0x70, 0x33, 0x75, 0x4D);

#pragma pack(push, 1)
// One point record of a route (116 bytes). Fields not named are zero.
struct tagPCX25Record {
  uint32_t tag;         // 0: the 32-bit value of the route reference
  uint8_t spare4[4];    // 4
  char name[32];        // 8: at most 31 characters, zero-terminated
  float sensitivity;    // 40
  uint32_t samples;     // 44: 8192, 16384, 32768 or 65536
  uint8_t spare48[8];   // 48
  float value56;        // 56: 10.0
  float value60;        // 60: 1000.0 (5000.0 in the ten default records)
  float value64;        // 64: the wave template's float at offset 64
  float value68;        // 68: the wave template's float at offset 60
  uint32_t value72;     // 72: 0
  uint8_t spare76[4];   // 76
  uint32_t machine;     // 80: 1-based machine number in the route; 0 in default records
  uint32_t point;       // 84: read back: the point number
  char time[20];        // 88: read back: "YYYY-MM-DD hh:mm:ss"
  uint8_t spare108[8];  // 108
};
static_assert(sizeof(tagPCX25Record) == 116);

// The device's information block.
struct tagPCX25Info {
  uint8_t id[32];      // 0: identification
  uint32_t version;    // 32
  char serial[32];     // 36: the serial number as decimal text
  uint32_t value1;     // 68
  uint32_t value2;     // 72
  uint32_t value3;     // 76
  uint32_t points;     // 80: points with data
  float scale;         // 84: scale of the samples
  char clock[20];      // 88: "YYYY-MM-DD hh:mm:ss"
};
static_assert(sizeof(tagPCX25Info) == 108);

// The route header: the machine number of the last record and the number of records.
struct tagPCX25RouteHeader {
  uint32_t lastMachine;
  uint32_t records;
};
static_assert(sizeof(tagPCX25RouteHeader) == 8);
#pragma pack(pop)

struct IPCX25 : IUnknown {
  // Speed code 1 = 9600 bit/s, 2 = 19200 and so on; the port name as the page gives it ("COM1").
  STDMETHOD(Open)(QX_IN LPCWSTR pszPort, QX_IN LONG nSpeed) PURE;  // method 1
  STDMETHOD(Close)() PURE;
  STDMETHOD(GetErrorCode)(QX_OUT LONG* pCode) PURE;
  // Starts the exchange with the device.
  STDMETHOD(ReadInfo)(QX_OUT tagPCX25Info* pInfo) PURE;
  STDMETHOD(EndSession)() PURE;  // method 5
  STDMETHOD(EchoInfo)(QX_OUT tagPCX25Info* pInfo) PURE;
  STDMETHOD(NewGroup)() PURE;
  STDMETHOD(WriteRouteHeader)(QX_IN const tagPCX25RouteHeader* pHeader) PURE;
  STDMETHOD(WritePoint)(QX_IN const tagPCX25Record* pRecord) PURE;
  // nWhich 1: the first record, 2: the next. *ppSamples (packed 12-bit samples, two in three
  // bytes) is freed by the caller with CoTaskMemFree.
  STDMETHOD(ReadPoint)(QX_IN LONG nWhich, QX_IN LONG nOne, QX_OUT tagPCX25Record* pRecord,
                       QX_OUT BYTE** ppSamples) PURE;  // method 10

 protected:
  ~IPCX25() = default;
};
QX_DECLARE_IID(IPCX25, 0xD3589545, 0x87BB, 0x4056, 0xA7, 0x6F, 0x4F, 0xCD, 0x93, 0x33, 0x9E, 0xE0);
