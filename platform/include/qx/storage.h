// Streams and structured storage: IStream over memory (CreateStreamOnHGlobal), ILockBytes over
// memory, and IStorage over an ILockBytes or over a file in the system's own single-file format
// (docs/storage-format.md).
//
// Behaviour callers observe:
// - Read delivers the exact count asked for unless the end of the stream comes first: then it
//   returns S_OK with fewer bytes (*pcbRead tells how many), as memory streams do on Windows. A
//   read at or past the end gives S_OK and 0 bytes.
// - Writing past the end grows the stream; a gap left by seeking past the end reads as zeros.
// - Seek to a negative position gives STG_E_INVALIDFUNCTION and leaves the position unchanged.
// - Streams and ILockBytes hold at most kMaxStreamBytes; beyond it STG_E_MEDIUMFULL.
// - LockRegion/UnlockRegion are not supported (STG_E_INVALIDFUNCTION); Stat reports no lock types.
// - A clone shares the data and has its own position. Clones and storage objects may be used
//   from several threads.
//
// Storages keep their whole tree in memory while open. In direct mode a change is in the tree at
// once and reaches the medium at the root's Commit or at the root's final Release. In transacted
// mode (STGM_TRANSACTED) a storage works on a private copy: its changes become visible to its
// parent only at Commit, and Revert discards them. Commit of the root writes the medium: a file
// is replaced atomically (temporary file in the same folder, fsync, rename), so a crash leaves
// either the previous or the new file, never a mixture. Element names are case-insensitive
// (case-preserving), 1..31 characters, without '/', '\\', ':' or '!'. Elements enumerate in
// case-insensitive name order. Opening an element twice is allowed (share modes are accepted but
// not enforced). Objects opened below a root answer STG_E_REVERTED once the root is released, an
// element destroyed or replaced under them, or a transacted parent reverted.
#pragma once

#include "qx/comobject.h"
#include "qx/hglobal.h"
#include "qx/unknown.h"

// ---- Constants ----
inline constexpr DWORD STGM_DIRECT = 0x00000000;
inline constexpr DWORD STGM_TRANSACTED = 0x00010000;
inline constexpr DWORD STGM_SIMPLE = 0x08000000;
inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_PRIORITY = 0x00040000;
inline constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
inline constexpr DWORD STGM_NOSCRATCH = 0x00100000;
inline constexpr DWORD STGM_CREATE = 0x00001000;
inline constexpr DWORD STGM_CONVERT = 0x00020000;
inline constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
inline constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
inline constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;

enum tagSTGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum tagSTREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
// glibc's <fcntl.h> (with _GNU_SOURCE) defines LOCK_WRITE as a macro for flock(); the storage
// lock type takes the name here.
#ifdef LOCK_WRITE
#undef LOCK_WRITE
#endif
enum tagLOCKTYPE : DWORD { LOCK_WRITE = 1, LOCK_EXCLUSIVE = 2, LOCK_ONLYONCE = 4 };
enum tagSTATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum tagSTGC : DWORD {
  STGC_DEFAULT = 0,
  STGC_OVERWRITE = 1,
  STGC_ONLYIFCURRENT = 2,
  STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
  STGC_CONSOLIDATE = 8
};
enum tagSTGMOVE : DWORD { STGMOVE_MOVE = 0, STGMOVE_COPY = 1, STGMOVE_SHALLOWCOPY = 2 };

namespace qx {
// Largest stream, ILockBytes or HGLOBAL block (4 GiB).
inline constexpr uint64_t kMaxStreamBytes = uint64_t{1} << 32;
// Longest element name in UTF-16 units, without the terminator.
inline constexpr size_t kMaxElementName = 31;
// Deepest nesting of storages below a root; creating deeper gives STG_E_INVALIDFUNCTION.
inline constexpr int kMaxStorageDepth = 200;
// Fuzz programs switch the storage image checksums off so that mutated inputs reach the tree
// parser; every other program keeps them checked (the default).
QX_EXPORT void setStorageChecksumsChecked(bool checked);
}  // namespace qx

// Information about a stream, storage or byte array. pwcsName is allocated with CoTaskMemAlloc
// (the caller frees it) unless STATFLAG_NONAME was given; it is null for memory streams.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;  // STGTY_*
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// A null-terminated array of element names (each a null-terminated UTF-16 string).
using SNB = char16_t**;

// ---- Interfaces ----
struct ISequentialStream : IUnknown {
  virtual HRESULT Read(QX_OUT QX_SIZE_IS(cb) void* pv, QX_IN ULONG cb, QX_OUT ULONG* pcbRead) = 0;
  virtual HRESULT Write(QX_IN QX_SIZE_IS(cb) const void* pv, QX_IN ULONG cb, QX_OUT ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};
QX_DECLARE_IID(ISequentialStream, 0x0c733a30, 0x2a1c, 0x11ce, 0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d);

struct IStream : ISequentialStream {
  virtual HRESULT Seek(QX_IN LARGE_INTEGER dlibMove, QX_IN DWORD dwOrigin,
                       QX_OUT ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT SetSize(QX_IN ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT CopyTo(QX_IN IStream* pstm, QX_IN ULARGE_INTEGER cb, QX_OUT ULARGE_INTEGER* pcbRead,
                         QX_OUT ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT Commit(QX_IN DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(QX_IN ULARGE_INTEGER libOffset, QX_IN ULARGE_INTEGER cb, QX_IN DWORD dwLockType) = 0;
  virtual HRESULT UnlockRegion(QX_IN ULARGE_INTEGER libOffset, QX_IN ULARGE_INTEGER cb, QX_IN DWORD dwLockType) = 0;
  virtual HRESULT Stat(QX_OUT STATSTG* pstatstg, QX_IN DWORD grfStatFlag) = 0;
  virtual HRESULT Clone(QX_OUT IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};
using LPSTREAM = IStream*;
QX_DECLARE_IID(IStream, 0x0000000c, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QX_INTERFACE_BASES(IStream, ISequentialStream);

struct IEnumSTATSTG : IUnknown {
  // S_FALSE when fewer than celt elements were left. pceltFetched may be null only when celt is 1.
  virtual HRESULT Next(QX_IN ULONG celt, QX_OUT QX_SIZE_IS(celt) STATSTG* rgelt, QX_OUT ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(QX_IN ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(QX_OUT IEnumSTATSTG** ppenum) = 0;

 protected:
  ~IEnumSTATSTG() = default;
};
QX_DECLARE_IID(IEnumSTATSTG, 0x0000000d, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct ILockBytes : IUnknown {
  virtual HRESULT ReadAt(QX_IN ULARGE_INTEGER ulOffset, QX_OUT QX_SIZE_IS(cb) void* pv, QX_IN ULONG cb,
                         QX_OUT ULONG* pcbRead) = 0;
  virtual HRESULT WriteAt(QX_IN ULARGE_INTEGER ulOffset, QX_IN QX_SIZE_IS(cb) const void* pv, QX_IN ULONG cb,
                          QX_OUT ULONG* pcbWritten) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT SetSize(QX_IN ULARGE_INTEGER cb) = 0;
  virtual HRESULT LockRegion(QX_IN ULARGE_INTEGER libOffset, QX_IN ULARGE_INTEGER cb, QX_IN DWORD dwLockType) = 0;
  virtual HRESULT UnlockRegion(QX_IN ULARGE_INTEGER libOffset, QX_IN ULARGE_INTEGER cb, QX_IN DWORD dwLockType) = 0;
  virtual HRESULT Stat(QX_OUT STATSTG* pstatstg, QX_IN DWORD grfStatFlag) = 0;

 protected:
  ~ILockBytes() = default;
};
QX_DECLARE_IID(ILockBytes, 0x0000000a, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IStorage : IUnknown {
  virtual HRESULT CreateStream(QX_IN const OLECHAR* pwcsName, QX_IN DWORD grfMode, QX_IN DWORD reserved1,
                               QX_IN DWORD reserved2, QX_OUT IStream** ppstm) = 0;
  virtual HRESULT OpenStream(QX_IN const OLECHAR* pwcsName, QX_IN void* reserved1, QX_IN DWORD grfMode,
                             QX_IN DWORD reserved2, QX_OUT IStream** ppstm) = 0;
  virtual HRESULT CreateStorage(QX_IN const OLECHAR* pwcsName, QX_IN DWORD grfMode, QX_IN DWORD reserved1,
                                QX_IN DWORD reserved2, QX_OUT IStorage** ppstg) = 0;
  virtual HRESULT OpenStorage(QX_IN const OLECHAR* pwcsName, QX_IN QX_UNIQUE IStorage* pstgPriority,
                              QX_IN DWORD grfMode, QX_IN QX_UNIQUE SNB snbExclude, QX_IN DWORD reserved,
                              QX_OUT IStorage** ppstg) = 0;
  virtual HRESULT CopyTo(QX_IN DWORD ciidExclude, QX_IN QX_SIZE_IS(ciidExclude) const IID* rgiidExclude,
                         QX_IN QX_UNIQUE SNB snbExclude, QX_IN IStorage* pstgDest) = 0;
  virtual HRESULT MoveElementTo(QX_IN const OLECHAR* pwcsName, QX_IN IStorage* pstgDest,
                                QX_IN const OLECHAR* pwcsNewName, QX_IN DWORD grfFlags) = 0;
  virtual HRESULT Commit(QX_IN DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(QX_IN DWORD reserved1, QX_IN void* reserved2, QX_IN DWORD reserved3,
                               QX_OUT IEnumSTATSTG** ppenum) = 0;
  virtual HRESULT DestroyElement(QX_IN const OLECHAR* pwcsName) = 0;
  virtual HRESULT RenameElement(QX_IN const OLECHAR* pwcsOldName, QX_IN const OLECHAR* pwcsNewName) = 0;
  // A null name sets the times of this storage itself; a null time leaves that time unchanged.
  virtual HRESULT SetElementTimes(QX_IN QX_UNIQUE const OLECHAR* pwcsName, QX_IN QX_UNIQUE const FILETIME* pctime,
                                  QX_IN QX_UNIQUE const FILETIME* patime, QX_IN QX_UNIQUE const FILETIME* pmtime) = 0;
  virtual HRESULT SetClass(QX_IN REFCLSID clsid) = 0;
  virtual HRESULT SetStateBits(QX_IN DWORD grfStateBits, QX_IN DWORD grfMask) = 0;
  virtual HRESULT Stat(QX_OUT STATSTG* pstatstg, QX_IN DWORD grfStatFlag) = 0;

 protected:
  ~IStorage() = default;
};
using LPSTORAGE = IStorage*;
QX_DECLARE_IID(IStorage, 0x0000000b, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// ---- Memory streams and byte arrays ----
// hGlobal null allocates a new moveable block. With fDeleteOnRelease the block is freed when the
// last stream (clones included) is released. The stream's size is the block's size. A fixed
// block (GMEM_FIXED) cannot grow beyond its allocated size: writing past it gives STG_E_MEDIUMFULL.
HRESULT CreateStreamOnHGlobal(QX_IN HGLOBAL hGlobal, QX_IN BOOL fDeleteOnRelease, QX_OUT IStream** ppstm);
// E_INVALIDARG when the stream is not a memory stream.
HRESULT GetHGlobalFromStream(QX_IN IStream* pstm, QX_OUT HGLOBAL* phglobal);
HRESULT CreateILockBytesOnHGlobal(QX_IN HGLOBAL hGlobal, QX_IN BOOL fDeleteOnRelease, QX_OUT ILockBytes** pplkbyt);
HRESULT GetHGlobalFromILockBytes(QX_IN ILockBytes* plkbyt, QX_OUT HGLOBAL* phglobal);

// ---- Storages ----
// Creating: STGM_CREATE replaces what the medium holds (a file is replaced at the first commit,
// so the previous file stays intact until then); without it a medium that already holds data
// gives STG_E_FILEALREADYEXISTS. A new, empty medium receives an empty storage at once.
// STGM_DELETEONRELEASE removes the file when the root is released. A null file name creates a
// uniquely named file in the temporary folder. reserved must be 0.
HRESULT StgCreateDocfile(QX_IN const char16_t* pwcsName, QX_IN DWORD grfMode, QX_IN DWORD reserved,
                         QX_OUT IStorage** ppstgOpen);
HRESULT StgCreateDocfileOnILockBytes(QX_IN ILockBytes* plkbyt, QX_IN DWORD grfMode, QX_IN DWORD reserved,
                                     QX_OUT IStorage** ppstgOpen);
// Opening checks the image before building the tree: STG_E_FILENOTFOUND (no such file),
// STG_E_INVALIDHEADER (not a storage, or a damaged header), STG_E_OLDDLL (a newer format
// version), STG_E_DOCFILECORRUPT (truncated, checksum mismatch, or an inconsistent tree),
// STG_E_READFAULT (the medium failed). pstgPriority must be null. Elements named in snbExclude
// are presented as empty streams.
HRESULT StgOpenStorage(QX_IN const char16_t* pwcsName, QX_IN IStorage* pstgPriority, QX_IN DWORD grfMode,
                       QX_IN SNB snbExclude, QX_IN DWORD reserved, QX_OUT IStorage** ppstgOpen);
HRESULT StgOpenStorageOnILockBytes(QX_IN ILockBytes* plkbyt, QX_IN IStorage* pstgPriority, QX_IN DWORD grfMode,
                                   QX_IN SNB snbExclude, QX_IN DWORD reserved, QX_OUT IStorage** ppstgOpen);
// S_OK when the file or byte array starts with a valid storage header, S_FALSE when not,
// STG_E_FILENOTFOUND for a missing file.
HRESULT StgIsStorageFile(QX_IN const char16_t* pwcsName);
HRESULT StgIsStorageILockBytes(QX_IN ILockBytes* plkbyt);

// Class ids stored with a storage (Stat/SetClass) and written at the head of a stream (16
// bytes, little-endian field by field).
HRESULT ReadClassStg(QX_IN IStorage* pStg, QX_OUT CLSID* pclsid);
HRESULT WriteClassStg(QX_IN IStorage* pStg, QX_IN REFCLSID rclsid);
HRESULT ReadClassStm(QX_IN IStream* pStm, QX_OUT CLSID* pclsid);
HRESULT WriteClassStm(QX_IN IStream* pStm, QX_IN REFCLSID rclsid);
