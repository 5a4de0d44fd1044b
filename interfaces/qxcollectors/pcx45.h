// The PCX-45 analyzer driver (ArvAnalyzer.PCX45) as the PCX-45 collector object calls it, and the
// 126-byte records it exchanges. Every method returns 0 on success; a failure sets the driver's
// error code (GetErrorCode). Records are little-endian, packed as below; texts are 8-bit text in
// code page 1251, zero-terminated inside their field.
#pragma once

#include <cstdint>

#include "qx/comobject.h"
#include "qx/guid.h"
#include "qx/unknown.h"

DEFINE_GUID(CLSID_ArvAnalyzerPCX45, 0xDCE62DC2, 0xE38F, 0x11D3, 0xB5, 0x25, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

#pragma pack(push, 1)
// A route header record.
struct tagPCX45RouteHeader {
  uint16_t number;      // 0: 1..64999, never 200; 0 holds the measurements taken outside any route
  uint16_t points;      // 2: point records that follow
  char name[16];        // 4: at most 15 characters and the zero
  uint16_t kept;        // 20: kept by the analyzer; written as 0
  uint8_t route[20];    // 22: OBJID of the route node (GUID, then its 32-bit value)
  uint8_t spare42[84];  // 42
};
static_assert(sizeof(tagPCX45RouteHeader) == 126);

// A route point record.
struct tagPCX45PointRecord {
  uint8_t type;             // 0: 0
  uint8_t channels;         // 1: 0 one channel, 1 two channels
  uint32_t key;             // 2: the point's 32-bit key in the container
  uint8_t spare6[4];        // 6
  char machine[10];         // 10: at most 9 characters and the zero
  char name[26];            // 20: at most 25 characters and the zero
  char direction1[5];       // 46: at most 4 characters and the zero
  char direction2[5];       // 51: two channels only
  uint8_t transducerUnit;   // 56: 0 m/s2, 1 mm/s, 2 um, 3 mV (unit codes 101..104)
  uint8_t measurementUnit;  // 57: the same coding
  uint8_t kind;             // 58: 0 wave, 1 spectrum, 2 envelope spectrum
  uint8_t waveOption;       // 59: waves 0..2; spectra 0
  uint8_t averaging;        // 60: spectra 0 (type 1) or 1 (type 3); waves 0
  uint8_t window;           // 61: 0 or 1 (setting 1 or 2)
  uint8_t point;            // 62: position in the route, 1..254
  uint8_t block;            // 63: spectra: lines 100 * 2^block; waves: 5 (8192 samples)
  uint8_t averages;         // 64: 2^averages averages, 0..10
  uint8_t spectrumOption;   // 65: spectra 0..5; waves 0
  uint8_t synchronous;      // 66: 0 or 1
  uint8_t reserved;         // 67: 0
  uint8_t flagA;            // 68
  uint8_t flagB;            // 69
  uint8_t low[2];           // 70: waves 1; spectra the lower frequency (Hz, 16-bit); envelope spectra
                            //     byte 70 the band (1: band 1, 0: band 3), byte 71 the upper-frequency code
  uint16_t high;            // 72: upper frequency; envelope spectra: centre frequency (Hz)
  uint16_t reference;       // 74: reference frequency, 0.01 Hz
  uint16_t windowLow;       // 76: 0.01 Hz
  uint16_t windowHigh;      // 78: 0.01 Hz
  float sensitivity1;       // 80
  float sensitivity2;       // 84
  uint8_t spare88[2];       // 88
  uint8_t time[6];          // 90: read back: day, month, year of the century, hour, minute, second
  uint16_t analysis;        // 96: read back: analysis frequency, Hz
  uint8_t spare98[6];       // 98
  float scale1;             // 104: read back: units per sample step of channel 1
  float scale2;             // 108: of channel 2
  uint8_t spare112[8];      // 112
  uint32_t dataLength;      // 120: read back: bytes of measurement data
  uint8_t spare124[2];      // 124
};
static_assert(sizeof(tagPCX45PointRecord) == 126);

// One record of the analyzer, in either layout.
union tagPCX45Record {
  uint8_t bytes[126];
  tagPCX45RouteHeader header;
  tagPCX45PointRecord point;
};
static_assert(sizeof(tagPCX45Record) == 126);

// The analyzer's information block: a word, the version (high 16 bits) and serial number (low 16
// bits) in BCD, the clock (day, month, year of the century, hour, minute, second), a word.
struct tagPCX45Info {
  uint32_t word0;          // 0
  uint32_t versionSerial;  // 4
  uint8_t clock[6];        // 8
  uint32_t word14;         // 14
};
static_assert(sizeof(tagPCX45Info) == 18);
#pragma pack(pop)

struct IPCX45 : IUnknown {
  // Speed index 1..5: 4800, 9600, 19200, 57600, 115200 bit/s; E_FAIL when open.
  STDMETHOD(Open)(QX_IN LPCWSTR pszPort, QX_IN LONG nSpeed) PURE;  // method 1
  STDMETHOD(Close)() PURE;
  STDMETHOD(GetErrorCode)(QX_OUT LONG* pCode) PURE;
  STDMETHOD(ReadInfo)(QX_OUT tagPCX45Info* pInfo) PURE;
  // Ends the exchange; the analyzer answers an 18-byte block.
  STDMETHOD(EndExchange)(QX_OUT tagPCX45Info* pBlock) PURE;  // method 5
  STDMETHOD(WriteInfo)(QX_IN const tagPCX45Info* pInfo) PURE;
  STDMETHOD(Command18)() PURE;  // method 7

 protected:
  ~IPCX45() = default;
};
QX_DECLARE_IID(IPCX45, 0xDCE62DC1, 0xE38F, 0x11D3, 0xB5, 0x25, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

struct IPCX45Vibro : IPCX45 {
  // The route headers, *pCount records in one block that the caller frees with CoTaskMemFree.
  STDMETHOD(ReadRouteList)(QX_OUT LONG* pCount, QX_OUT tagPCX45Record** ppRoutes) PURE;  // method 8
  STDMETHOD(WriteRouteHeader)(QX_IN const tagPCX45Record* pHeader) PURE;
  STDMETHOD(DeleteRouteOnDevice)(QX_IN LONG nRoute) PURE;
  STDMETHOD(ReadRouteHeader)(QX_IN LONG nRoute, QX_OUT tagPCX45Record* pHeader) PURE;
  // nValue 255: a point of the route being written.
  STDMETHOD(WritePoint)(QX_IN LONG nValue, QX_IN const tagPCX45Record* pRecord) PURE;
  // nWhich 0: the first point, 255: the next. *ppData (the measurement data) is freed by the
  // caller with CoTaskMemFree.
  STDMETHOD(ReadPoint)(QX_IN LONG nWhich, QX_OUT BYTE* pFlag, QX_OUT tagPCX45Record* pRecord,
                       QX_OUT BYTE** ppData) PURE;  // method 13

 protected:
  ~IPCX45Vibro() = default;
};
QX_DECLARE_IID(IPCX45Vibro, 0xDA00E0C1, 0xE448, 0x11D3, 0xB5, 0x26, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);
QX_INTERFACE_BASES(IPCX45Vibro, IPCX45);

// The balancing side of the analyzer; the collector only holds it while connected.
struct IPCX45Balancing : IPCX45 {
  // The balancing records (56 bytes each), *pCount of them in one block that the caller frees
  // with CoTaskMemFree; none when the analyzer has none.
  STDMETHOD(ReadRecords)(QX_OUT LONG* pCount, QX_OUT BYTE** ppRecords) PURE;  // method 8
  STDMETHOD(DeleteRecord)(QX_IN LONG nValue) PURE;
  STDMETHOD(ReadRecord)(QX_IN LONG nValue, QX_OUT BYTE* pRecord56) PURE;
  STDMETHOD(ReadMeasurement)(QX_IN LONG nValue, QX_OUT BYTE* pRecord126, QX_OUT BYTE* pBlock128) PURE;  // method 11

 protected:
  ~IPCX45Balancing() = default;
};
QX_DECLARE_IID(IPCX45Balancing, 0xDA00E0C2, 0xE448, 0x11D3, 0xB5, 0x26, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);
QX_INTERFACE_BASES(IPCX45Balancing, IPCX45);
