// SurveySerial: the inspection objects. An inspection set (one time, one or more machines) is a
// graph of small objects: the set, its machine array, each machine's point array and status
// values, each point's measured item (parameter, band, spectrum, waveform, wide waveform), the
// band's phase, the spectrum's rotation array and the waveform's synchronous-wave array.
//
// Records in memory are native structures (interface fields are pointers, each holding one
// reference owned by the object or array that holds the record). Between apartments and
// processes every object travels as a copy through its own IMarshal; the marshalled image of a
// record is its 32-bit layout, written field by field (little-endian, the offsets below, each
// interface field a 4-byte presence word, 1 present or 0 absent, each wchar[n] field n UTF-16
// units ending with a zero, FILETIME low half first), followed by the packets of the present
// nested objects.
#pragma once

#include <cstddef>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/guid.h"
#include "qx/unknown.h"

struct IInspMachineArray;
struct IInspPointArray;
struct IInspRotationArray;
struct IInspSyncArray;
struct IInspPhase;
struct IEN_INSPECTION_STATUS;

// ---- records (wire size and offsets in the comments) ----

// The inspection set (wire 1556 bytes).
struct TInspection2_struct {
  ULONG CompanyID;               // 0
  ULONG PlantID;                 // 4
  ULONG ShopID;                  // 8
  ULONG CodePage;                // 12: code page of 8-bit texts in inspection files
  ULONG bias;                    // 16: a time offset kept with the set
  WCHAR CompanyName[255];        // 20
  WCHAR PlantName[255];          // 530
  WCHAR ShopName[255];           // 1040
  IInspMachineArray* Machines;   // 1552
};

// One machine of the set (wire 564 bytes).
struct TInspMachine_struct {
  USHORT MachineID;                                // 0
  ULONG WaveCodeMin;                               // 4
  ULONG WaveCodeMax;                               // 8
  ULONG SpectrumCodeMin;                           // 12
  ULONG SpectrumCodeMax;                           // 16
  FILETIME StartTimeLocal;                         // 20
  FILETIME StopTimeLocal;                          // 28
  IEN_INSPECTION_STATUS* InspectionStatus;         // 36
  IEN_DEVICE_CONNECTION_STATUS* ConnectionStatus;  // 40
  IEN_MACHINE_REGIME_TYPES* regime;                // 44
  WCHAR Name[255];                                 // 48
  IInspPointArray* Points;                         // 560
};

// One measurement of one point (wire 68 bytes). Item is one of IInspParam, IInspBand,
// IInspSpectrum, IInspWave, IInspWave2, held as IUnknown.
struct TInspPoint_struct {
  USHORT PointNum;  // 0
  ULONG DirCode;    // 4
  WCHAR Abbrev[16]; // 8
  WCHAR Dir[5];     // 40
  FILETIME Time;    // 52
  ULONG Validity;   // 60
  IUnknown* Item;   // 64
};

// A scalar parameter value (wire 40 bytes).
struct TInspParam_struct {
  ULONG UnitTypeCode;   // 0
  FLOAT Value;          // 4
  WCHAR UnitType[16];   // 8
};

// A phase value of a band (wire 8 bytes).
struct TInspPhase_tag {
  IEN_UNIT_TYPES* Unit;  // 0
  FLOAT Value;           // 4
};

// A frequency-band value (wire 80 bytes).
struct TInspBand_struct {
  USHORT BandID;                // 0
  ULONG UnitTypeCode;           // 4
  ULONG ValueType;              // 8
  ULONG FreqType;               // 12
  USHORT TachoPointNum;         // 16
  FLOAT Fc;                     // 20
  ULONG BandType;               // 24
  FLOAT Flow;                   // 28
  FLOAT Fhigh;                  // 32
  FLOAT Value;                  // 36
  IWordArray* CuttingRelBands;  // 40
  IInspPhase* Phase;            // 44
  WCHAR UnitType[16];           // 48
};

// A waveform (wire 88 bytes). Values is an IWordArray of codes (value = code * Scale + Offset)
// or an IFloatArray of values, held as IUnknown.
struct TInspWave_struct {
  ULONG UnitTypeCode;        // 0
  FLOAT HighFreqSetting;     // 4
  FLOAT HighFreq;            // 8
  USHORT SamplesSetting;     // 12
  USHORT Samples;            // 14
  ULONG AverageType;         // 16
  USHORT AverageNumber;      // 20
  FLOAT AverageAttenuation;  // 24
  ULONG AverageSyncType;     // 28
  FLOAT MinValue;            // 32
  FLOAT MaxValue;            // 36
  FLOAT Scale;               // 40
  FLOAT Offset;              // 44
  IUnknown* Values;          // 48
  IInspSyncArray* Sync;      // 52
  WCHAR UnitType[16];        // 56
};

// A waveform with 32-bit sample counts (wire 92 bytes).
struct TInspWave2_struct {
  ULONG UnitTypeCode;        // 0
  FLOAT HighFreqSetting;     // 4
  FLOAT HighFreq;            // 8
  ULONG SamplesSetting;      // 12
  ULONG Samples;             // 16
  ULONG AverageType;         // 20
  USHORT AverageNumber;      // 24
  FLOAT AverageAttenuation;  // 28
  ULONG AverageSyncType;     // 32
  FLOAT MinValue;            // 36
  FLOAT MaxValue;            // 40
  FLOAT Scale;               // 44
  FLOAT Offset;              // 48
  IUnknown* Values;          // 52
  IInspSyncArray* Sync;      // 56
  WCHAR UnitType[16];        // 60
};

// A spectrum (wire 124 bytes). Lines as the waveform's Values.
struct TInspSpectrum_struct {
  USHORT UnitTypeCode;             // 0
  ULONG SpectrumType;              // 4
  FLOAT HighFreqSetting;           // 8
  FLOAT HighFreq;                  // 12
  FLOAT LowFreqSetting;            // 16
  FLOAT LowFreq;                   // 20
  USHORT LineCountSetting;         // 24
  USHORT LineCount;                // 26
  ULONG WindowType;                // 28
  ULONG IsEnvelope;                // 32
  FLOAT FilterCenterFreq;          // 36
  ULONG FilterPassbandSetup;       // 40
  FLOAT FilterPassband;            // 44
  FLOAT Overlap;                   // 48
  ULONG AverageType;               // 52
  USHORT AverageNumber;            // 56
  FLOAT AverageAttenuation;        // 60
  ULONG AverageSyncType;           // 64
  FLOAT MinValue;                  // 68
  FLOAT MaxValue;                  // 72
  FLOAT Scale;                     // 76
  FLOAT Offset;                    // 80
  IUnknown* Lines;                 // 84
  IInspRotationArray* Rotations;   // 88
  WCHAR UnitType[16];              // 92
};

// A rotation speed of the machine (wire 8 bytes).
struct TInspRotation_struct {
  USHORT RotationID;  // 0
  ULONG Value;        // 4
};

// The tachometer pulses of one waveform (wire 12 bytes): the sample numbers at which a pulse
// begins.
struct TInspSyncWave2_struct {
  USHORT PointNum;     // 0: position of the point in the machine's point array
  USHORT SyncID;       // 2
  ULONG Resolution;    // 4
  IIntArray* Numbers;  // 8
};

// The argument of IInspSyncArray::AddSyncWave (never stored): one bit per sample, least
// significant bit first, a set bit meaning the tachometer signal is high.
struct TInspSyncMask_struct {
  USHORT PointNum;
  USHORT SyncID;
  ULONG BitCount;
  IByteArray* Mask;
};

// ---- item interfaces: GetData answers the object's record, which lives as long as the object ----
struct IInspParam : IUnknown {
  virtual TInspParam_struct* GetData() = 0;  // method 3
 protected:
  ~IInspParam() = default;
};
QX_DECLARE_IID(IInspParam, 0xFAD562DB, 0x4743, 0x45D0, 0x8A, 0xE4, 0xE1, 0x54, 0xE3, 0x90, 0x2D, 0xF5);

struct IInspBand : IUnknown {
  virtual TInspBand_struct* GetData() = 0;  // method 3
 protected:
  ~IInspBand() = default;
};
QX_DECLARE_IID(IInspBand, 0x9E58F51D, 0x0204, 0x4409, 0xB4, 0xB9, 0xF8, 0x77, 0x32, 0xE5, 0x58, 0xBD);

struct IInspPhase : IUnknown {
  virtual TInspPhase_tag* GetData() = 0;  // method 3
 protected:
  ~IInspPhase() = default;
};
QX_DECLARE_IID(IInspPhase, 0x6B1A238D, 0x5AA5, 0x47A9, 0x9F, 0x14, 0xE9, 0xCB, 0x2A, 0x95, 0x24, 0x56);

struct IInspSpectrum : IUnknown {
  virtual TInspSpectrum_struct* GetData() = 0;  // method 3
 protected:
  ~IInspSpectrum() = default;
};
QX_DECLARE_IID(IInspSpectrum, 0xBB8671C3, 0xDD84, 0x42CF, 0x82, 0xBF, 0x55, 0x9A, 0x01, 0x18, 0x89, 0xED);

struct IInspWave : IUnknown {
  virtual TInspWave_struct* GetData() = 0;  // method 3
 protected:
  ~IInspWave() = default;
};
QX_DECLARE_IID(IInspWave, 0x8B0D66BB, 0xB1E5, 0x4B08, 0x94, 0x93, 0xBF, 0x6D, 0x2A, 0x8D, 0x36, 0x96);

struct IInspWave2 : IUnknown {
  virtual TInspWave2_struct* GetData() = 0;  // method 3
 protected:
  ~IInspWave2() = default;
};
QX_DECLARE_IID(IInspWave2, 0x22BA4401, 0xC0C3, 0x4143, 0x86, 0x1C, 0x74, 0x20, 0x4B, 0xD0, 0xDB, 0xDD);

// The inspection set: GetData stores the address of its record.
struct IInspection2Data : IUnknown {
  virtual HRESULT GetData(QX_OUT TInspection2_struct** ppData) = 0;  // method 3
 protected:
  ~IInspection2Data() = default;
};
QX_DECLARE_IID(IInspection2Data, 0xE3E6818D, 0x9A11, 0x4F3E, 0xB9, 0xE4, 0x5C, 0xCD, 0x07, 0x32, 0xAC, 0xAA);

// The inspection status: an integer enumeration value (code 0 by default).
struct IEN_INSPECTION_STATUS : IIntEnum {
 protected:
  ~IEN_INSPECTION_STATUS() = default;
};
QX_DECLARE_IID(IEN_INSPECTION_STATUS, 0x58601553, 0xAB65, 0x4623, 0xB4, 0x98, 0x82, 0x10, 0x75, 0xD2, 0x97, 0x76);
QX_INTERFACE_BASES(IEN_INSPECTION_STATUS, IIntEnum, IIntScalar);

// ---- record arrays: IBaseArray's six methods over records, then the record access ----
// Alloc(n) empties the array and appends n zero records; Expand(n) appends n zero records;
// Detach(i) removes record i without releasing its references (they pass to the caller); the
// growth step of SetAutoExpandDelta is kept (the storage grows geometrically whatever it is);
// SetCountToTransmit(n) limits how many records marshalling sends (0: all). Add appends a byte
// copy of *p and takes over its references (E_INVALIDARG for null).
#define SURVEY_RECORD_ARRAY(name, record)                        \
  struct name : IBaseArray {                                     \
    virtual record* GetBuffer() = 0;              /* method 9 */ \
    virtual HRESULT Add(QX_IN const record* p) = 0; /* method 10 */ \
                                                                 \
   protected:                                                    \
    ~name() = default;                                           \
  }

SURVEY_RECORD_ARRAY(IInspMachineArray, TInspMachine_struct);
QX_DECLARE_IID(IInspMachineArray, 0xAA7DF199, 0x5D3A, 0x4FC5, 0x91, 0xCB, 0x06, 0x01, 0xE2, 0x3A, 0x5B, 0x7C);
QX_INTERFACE_BASES(IInspMachineArray, IBaseArray);
SURVEY_RECORD_ARRAY(IInspPointArray, TInspPoint_struct);
QX_DECLARE_IID(IInspPointArray, 0x60C9E445, 0x9B5A, 0x4229, 0xAD, 0x95, 0x67, 0x84, 0x4A, 0xC6, 0x7B, 0x36);
QX_INTERFACE_BASES(IInspPointArray, IBaseArray);
SURVEY_RECORD_ARRAY(IInspRotationArray, TInspRotation_struct);
QX_DECLARE_IID(IInspRotationArray, 0x7F9FB76D, 0xEABA, 0x4909, 0x8F, 0x93, 0xEA, 0x10, 0x4B, 0x07, 0x82, 0x13);
QX_INTERFACE_BASES(IInspRotationArray, IBaseArray);
#undef SURVEY_RECORD_ARRAY

struct IInspSyncArray : IBaseArray {
  virtual TInspSyncWave2_struct* GetBuffer() = 0;                   // method 9
  virtual HRESULT Add(QX_IN const TInspSyncWave2_struct* p) = 0;    // method 10
  // Appends the pulses of a mask: the sample numbers of its rising edges, as a new IIntArray
  // (no mask: null Numbers). On success the call consumes the reference of p->Mask.
  virtual HRESULT AddSyncWave(QX_IN const TInspSyncMask_struct* p, QX_IN ULONG resolution) = 0;  // method 11

 protected:
  ~IInspSyncArray() = default;
};
QX_DECLARE_IID(IInspSyncArray, 0x68010CAE, 0xC66B, 0x48DF, 0xB8, 0x42, 0x62, 0xB5, 0x0E, 0x65, 0xAC, 0xA1);
QX_INTERFACE_BASES(IInspSyncArray, IBaseArray);

// ---- the inspection formatter: inspection files and spreadsheets ----
// Save writes the set to path + ".dat", or with zip set to path + ".zip" holding one entry named
// after the path's last component + ".dat"; Load reads a ".dat" file or a ".zip" archive (the
// extension without case) into a new set owned by the caller. Paths are UTF-8 file names passed
// as wide strings.
struct IHubx2_InspectionFormatter2 : IUnknown {
  virtual HRESULT Save(QX_IN const TInspection2_struct* pData, QX_IN LPCWSTR path, QX_IN BOOL zip) = 0;  // method 3
  virtual HRESULT Load(QX_IN LPCWSTR path, QX_OUT IInspection2Data** ppData) = 0;                        // method 4

 protected:
  ~IHubx2_InspectionFormatter2() = default;
};
QX_DECLARE_IID(IHubx2_InspectionFormatter2, 0x3578CA35, 0xA391, 0x47FA, 0x85, 0x0F, 0x29, 0x11, 0x76, 0xCE, 0x1D,
               0xCF);

// The longest start of a text, in UTF-16 units, that a string field of an inspection file holds
// in UTF-8 (the code page of the sets this system builds): n is the field's size with its
// terminator (255, 16 or 5), so at most n - 1 characters and n - 1 bytes; a surrogate pair is
// never split. Save refuses a set whose text does not fit (0x80040400).
inline size_t InspFieldUnits(const char16_t* text, size_t n) {
  size_t units = 0, bytes = 0;
  while (text && n > 0 && text[units]) {
    const char16_t c = text[units];
    const bool pair = c >= 0xD800 && c < 0xDC00 && text[units + 1] >= 0xDC00 && text[units + 1] < 0xE000;
    const size_t width = pair ? 2 : 1, cost = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (units + width > n - 1 || bytes + cost > n - 1) break;
    units += width;
    bytes += cost;
  }
  return units;
}

// The spreadsheet side: one workbook per exported machine, between BeginSheetExport and
// EndSheetExport. pMachine null: the first machine of the set; reserved is not used.
struct IHubx2_InspectionFormatter3 : IUnknown {
  virtual HRESULT BeginSheetExport() = 0;  // method 3
  virtual HRESULT ExportInspectionToSheet(QX_IN const TInspection2_struct* pData,
                                          QX_IN const TInspMachine_struct* pMachine, QX_IN LPCWSTR path,
                                          QX_IN LONG reserved) = 0;  // method 4
  virtual HRESULT EndSheetExport() = 0;                              // method 5

 protected:
  ~IHubx2_InspectionFormatter3() = default;
};
QX_DECLARE_IID(IHubx2_InspectionFormatter3, 0x5C1D7A42, 0x8E36, 0x4B9F, 0xA2, 0x7C, 0x61, 0xD4, 0x0B, 0x93, 0xE5,
               0x28);

// ---- classes (table order of the library) ----
DEFINE_GUID(CLSID_CInspectionFormatter2, 0xDE5734B1, 0x6CEE, 0x4940, 0xB4, 0x5B, 0x23, 0x3F, 0x97, 0xF4, 0x5B, 0x3D);
DEFINE_GUID(CLSID_CInspMachineArray, 0x4B8C0767, 0xB991, 0x4D51, 0x92, 0x6F, 0xAE, 0x9A, 0x6D, 0xA0, 0x06, 0x57);
DEFINE_GUID(CLSID_CInspPointArray, 0x0CF36BBD, 0x6EAE, 0x481F, 0xBA, 0xB3, 0x35, 0xCA, 0x62, 0x97, 0x80, 0xA5);
DEFINE_GUID(CLSID_CInspWave, 0x943D3751, 0x977C, 0x4BB3, 0x87, 0xE2, 0xB2, 0x92, 0x1F, 0x76, 0x1F, 0x73);
DEFINE_GUID(CLSID_CInspWave2, 0xD490B5CF, 0x90C9, 0x457B, 0xB1, 0x1E, 0xB3, 0xA2, 0x00, 0x48, 0x7B, 0xFD);
DEFINE_GUID(CLSID_CInspSyncArray, 0x7855807E, 0x0D16, 0x4944, 0x88, 0x78, 0xE7, 0xF7, 0x8F, 0x44, 0xB4, 0xD1);
DEFINE_GUID(CLSID_CInspSpectrum, 0x8EEC483B, 0xC7AC, 0x4E83, 0x98, 0xAF, 0x9B, 0xBC, 0x44, 0x99, 0xE0, 0x69);
DEFINE_GUID(CLSID_CInspRotationArray, 0xCE683EA4, 0x3711, 0x433F, 0xB1, 0x07, 0x0B, 0x43, 0x94, 0x69, 0xA2, 0xDF);
DEFINE_GUID(CLSID_CInspParam, 0xC21B5EB6, 0xD775, 0x4EFD, 0x84, 0xD5, 0xCE, 0xE8, 0xF8, 0xDA, 0x03, 0x2C);
DEFINE_GUID(CLSID_CInspBand, 0x9AFB8A8D, 0x4453, 0x474D, 0x9B, 0x70, 0xB5, 0x9E, 0xC4, 0xE3, 0x8B, 0xB6);
DEFINE_GUID(CLSID_CInspPhase, 0x91AAF442, 0x268B, 0x4B16, 0x9B, 0x14, 0xC3, 0x8D, 0x39, 0x82, 0xF6, 0x61);
DEFINE_GUID(CLSID_CoEN_INSPECTION_STATUS, 0xEC508A6E, 0x64D1, 0x4A71, 0x9F, 0xE2, 0x30, 0x55, 0xD2, 0xBF, 0xAC,
            0x0E);
DEFINE_GUID(CLSID_CInspection2, 0xA4E80F26, 0x1D84, 0x4DDF, 0xBD, 0x24, 0x4B, 0x7C, 0xFE, 0x3B, 0x0D, 0x0A);
