// Chunked file transfer between two processes (possibly on two computers)
// through a pair of objects: TFileTransferSync, the passive end that answers
// chunk reads or writes for its local file, and TFileTransferAsync, the active
// end whose worker thread pumps the chunks to or from a partner
// TFileTransferSync and reports to an IEventHandler:
//   type 3  an IIntScalar with the progress percentage, after every chunk but
//   the last type 2  the result object (TARVErrorInfo, as IARVSetErrorInfo): hr
//   0 or the failure,
//           GUID CLSID_FileTransferAsync; once, when the transfer ends
#pragma once

#include "qx/unknown.h"

// Modes of IFileTransferSync::Configure.
inline constexpr LONG FILETRANSFER_MODE_WRITE =
    1; // the object writes its local file (a sink)
inline constexpr LONG FILETRANSFER_MODE_READ =
    2; // the object reads its local file (a source)

// Progress of the last chunk of a transfer.
inline constexpr LONG FILETRANSFER_LAST_CHUNK = -1;
// Chunk size of a new TFileTransferAsync.
inline constexpr LONG FILETRANSFER_DEFAULT_CHUNK = 65536;

// Result codes of both classes.
inline constexpr HRESULT FILETRANSFER_E_FILEOPEN =
    static_cast<HRESULT>(0x80040800u); // file open, or Abort unconfigured
inline constexpr HRESULT FILETRANSFER_E_LATCHED =
    static_cast<HRESULT>(0x80040801u); // Configure after Latch
inline constexpr HRESULT FILETRANSFER_E_WRONGMODE =
    static_cast<HRESULT>(0x80040802u); // read or write in the other mode
inline constexpr HRESULT FILETRANSFER_E_NOTHREAD =
    static_cast<HRESULT>(0x80040803u); // worker could not be started
inline constexpr HRESULT FILETRANSFER_E_RUNNING =
    static_cast<HRESULT>(0x80040804u); // a transfer is running
inline constexpr HRESULT FILETRANSFER_E_CANCELLED =
    static_cast<HRESULT>(0x80040805u); // the transfer was cancelled

// The passive end. Local file names are UTF-8 on the file system.
struct IFileTransferSync : IUnknown {
  // Mode and local path (the mode is checked by the chunk calls). A path naming
  // an existing folder confines the object instead: later Configure calls (the
  // partner's) must give the same mode and a path inside that folder, else
  // E_ACCESSDENIED.
  STDMETHOD(Configure)
  (QX_IN LONG mode, QX_IN QX_UNIQUE const OLECHAR *pszPath) PURE;
  // Fixes mode and path: Configure then fails with FILETRANSFER_E_LATCHED.
  STDMETHOD(Latch)() PURE;
  // Writes a chunk (pData may be null: nothing is written). Progress -1 marks
  // the last chunk: the file is complete and replaces the local file.
  STDMETHOD(WriteChunk)
  (QX_IN ULONG cb, QX_IN QX_UNIQUE QX_SIZE_IS(cb) const BYTE *pData,
   QX_IN LONG progress) PURE;
  // Reads up to *pcb bytes into a buffer from CoTaskMemAlloc (the caller frees
  // it); *pcb gets the count read, *pProgress the percentage, or -1 when the
  // end was reached.
  STDMETHOD(ReadChunk)
  (QX_INOUT ULONG *pcb, QX_OUT QX_SIZE_IS(*pcb) BYTE **ppData,
   QX_OUT LONG *pProgress) PURE;
  // Closes the file; a file being written is discarded (the previous local file
  // stays).
  STDMETHOD(Abort)() PURE;

protected:
  ~IFileTransferSync() = default;
};
QX_DECLARE_IID(IFileTransferSync, 0x84B80BF4, 0x18A0, 0x42E8, 0xB6, 0x3F, 0xC2,
               0x7C, 0x65, 0xE1, 0x4D, 0x3F);

struct IEventHandler;

// The active end.
struct IFileTransferAsync : IUnknown {
  STDMETHOD(SetEventHandler)(QX_IN QX_UNIQUE IEventHandler *pHandler) PURE;
  // Bytes per chunk; 0 or negative gives E_INVALIDARG.
  STDMETHOD(SetChunkSize)(QX_IN LONG cbChunk) PURE;
  // Starts sending the local file into the partner (configured with mode 1 and
  // pszPartnerPath when that is given).
  STDMETHOD(SendFile)
  (QX_IN IFileTransferSync *pPartner, QX_IN const OLECHAR *pszLocalPath,
   QX_IN QX_UNIQUE const OLECHAR *pszPartnerPath) PURE;
  // Starts receiving the partner's file (mode 2) into the local file, which is
  // replaced only when the transfer succeeds.
  STDMETHOD(ReceiveFile)
  (QX_IN IFileTransferSync *pPartner, QX_IN const OLECHAR *pszLocalPath,
   QX_IN QX_UNIQUE const OLECHAR *pszPartnerPath) PURE;
  // Stops a running transfer and waits until its worker has ended (from the
  // worker's own event handler it only asks it to stop).
  STDMETHOD(Cancel)() PURE;

protected:
  ~IFileTransferAsync() = default;
};
QX_DECLARE_IID(IFileTransferAsync, 0xB91A19A2, 0xEE39, 0x4C70, 0xAD, 0x65, 0x21,
               0x20, 0x75, 0x28, 0x16, 0x98);

DEFINE_GUID(CLSID_FileTransferSync, 0x0BDF4305, 0x67DF, 0x4313, 0xBA, 0xF4,
            0x70, 0x76, 0x4B, 0xD0, 0x1B, 0xD6);
DEFINE_GUID(CLSID_FileTransferAsync, 0xF9B9B5B1, 0x71F9, 0x459F, 0xAC, 0x6D,
            0x43, 0x40, 0x6D, 0xF5, 0x00, 0xBB);
