// The container-wide inspection exchange object (the collector services' XML/ZIP converter,
// CLSID_XMLConverter in qxcontsup/txtstruct.h): the export of a machine's inspections into files
// and the import of one inspection file into the container.
#pragma once

#include "qx/oleauto.h"
#include "qx/unknown.h"
#include "qxcont/records.h"

struct IEventHandler;
struct IFileTransferSync;

// One machine to export, handed by address. The two texts belong to the caller and live for the
// length of the call.
struct TMachineParams {
  OBJID machine;           // INVALID_OBJID when made
  LPCWSTR name;            // the path of names from the top of the container, each after a backslash
  LPCWSTR codeText;        // the text of the machine's data template
  LONG machineCode;        // the code text as a number, -1 when it is none (and when made)
  LONG plantCode;          // the data-template number of the nearest plant above
  LONG stationCode;        // of the nearest station above; -1 when there is none
  LONG segmentCode;        // of the nearest segment above
};

// Option flags of IInspectionExport::Export.
inline constexpr DWORD kInspExportZip = 1;          // zip each inspection file
inline constexpr DWORD kInspExportLastOnly = 2;     // the most recent inspection only
inline constexpr DWORD kInspExportSpreadsheet = 4;  // the spreadsheet format was chosen

// The exporter's file callback: once per file it writes.
struct IInspectionExportNewFile_cb : IUnknown {
  // The inspection's time and the extension (without the dot) give a file: its base name in a
  // 128-byte task-memory block (the caller frees it) and a transfer object opened for writing it
  // (one reference for the caller). *pReserved gets 0.
  STDMETHOD(NewFile)(QX_IN const FILETIME* pTime, QX_IN LPCWSTR pszExtension, QX_OUT LPWSTR* ppszName,
                     QX_OUT IFileTransferSync** ppFile, QX_OUT DWORD* pReserved) PURE;  // method 1

 protected:
  ~IInspectionExportNewFile_cb() = default;
};
QX_DECLARE_IID(IInspectionExportNewFile_cb, 0x268BF651, 0x6AF2, 0x43FC, 0x80, 0x24, 0x7E, 0xA0, 0x38, 0xA0, 0x8F,
               0x41);

// Writes the machine's selected inspections (times as stored; null: no limit), each into a file from
// the callback. 0 exported, 1 exported with errors (in the event log), negative on failure with
// error information set.
struct IInspectionExport : IUnknown {
  STDMETHOD(Export)(QX_IN QX_UNIQUE const FILETIME* pFrom, QX_IN QX_UNIQUE const FILETIME* pTo,
                    QX_IN const TMachineParams* pMachine, QX_IN DWORD dwFlags,
                    QX_IN IInspectionExportNewFile_cb* pCallback, QX_IN QX_UNIQUE IEventHandler* pProgress) PURE;

 protected:
  ~IInspectionExport() = default;
};
QX_DECLARE_IID(IInspectionExport, 0xB34933E8, 0xD625, 0x4F7A, 0x99, 0xCE, 0x7F, 0x7F, 0x10, 0x5B, 0x08, 0xA5);

// Loads one inspection file (native ".dat" or ".zip") read through the transfer object.
// 0 loaded, 1 loaded incompletely (details in the event log), negative on failure with error
// information set.
struct INonBlockedInspectionImport : IUnknown {
  STDMETHOD(ImportFile)(QX_IN IFileTransferSync* pFile, QX_IN DWORD cchName,
                        QX_IN QX_SIZE_IS(cchName) LPCWSTR pszName) PURE;

 protected:
  ~INonBlockedInspectionImport() = default;
};
QX_DECLARE_IID(INonBlockedInspectionImport, 0xF8770199, 0x6FF1, 0x4FF1, 0x99, 0x05, 0x98, 0xCD, 0xFA, 0xB2, 0xB0,
               0x76);

// The same import holding the container's operation lock while the set is written; error
// information is declared for this interface only.
struct IInspectionImport : IUnknown {
  STDMETHOD(Import)
  (QX_IN IFileTransferSync* pFile, QX_IN DWORD cchName, QX_IN QX_SIZE_IS(cchName) LPCWSTR pszName) PURE;

 protected:
  ~IInspectionImport() = default;
};
QX_DECLARE_IID(IInspectionImport, 0xE57E947E, 0x92BD, 0x49A2, 0x9D, 0xC3, 0xF4, 0x7E, 0x6A, 0x53, 0xA9, 0x76);

// Writes an inspection set that is already in memory (an IInspection2Data) into the container
// (the exchange collector, CLSID_XMLConverter, a global object of the container). Its
// IEventSource reports the progress: EvDataChanged with data 0 and a type, -1 at the end.
// E_PENDING while it is busy with another set.
struct IProcessInspectionData : IUnknown {
  STDMETHOD(Process)(QX_IN IUnknown* pInspection) PURE;

 protected:
  ~IProcessInspectionData() = default;
};
QX_DECLARE_IID(IProcessInspectionData, 0xA6FBD1B2, 0x5DE4, 0x4003, 0xAC, 0xC8, 0xEA, 0x18, 0x1F, 0xED, 0x5A, 0xA6);
