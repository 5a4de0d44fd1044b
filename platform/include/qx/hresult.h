// HRESULT values and Win32 error numbers with their Windows numeric values: callers and stored
// data observe them, so they are never renumbered.
#pragma once

#include "qx/types.h"

// Builds, splits and tests 32-bit HRESULT status values, and names the status codes and raw Win32
// error numbers that go with them. An HRESULT holds the failure flag in bit 31, the facility in
// bits 16 to 28 and the code in the low 16 bits. The helpers are constexpr functions without
// state, so they also work in constant expressions. Win32 numbers form a separate, unsigned set
// and must go through HRESULT_FROM_WIN32 before SUCCEEDED or FAILED can judge them. SUCCEEDED
// tests the sign only, so S_FALSE counts as success just as S_OK does.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
// Relies on HRESULT being a signed type, where bit 31 makes the value negative. A raw Win32 number
// is positive: FAILED(ERROR_ACCESS_DENIED) sees 5 and returns false.
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// The cast to unsigned comes before the shift; an arithmetic shift of a negative value would give
// -1, which never equals 1. The answer is the same as that of FAILED.
constexpr bool IS_ERROR(HRESULT hr) { return static_cast<uint32_t>(hr) >> 31 == 1; }
// The result is a Win32 error number only when the facility is FACILITY_WIN32: 0x80070005 gives 5,
// ERROR_ACCESS_DENIED, while E_FAIL gives 0x4005, which is no Win32 number.
constexpr uint32_t HRESULT_CODE(HRESULT hr) { return static_cast<uint32_t>(hr) & 0xFFFF; }
constexpr uint32_t SCODE_CODE(HRESULT hr) { return static_cast<uint32_t>(hr) & 0xFFFF; }
// The mask keeps 13 bits, so the severity in bit 31 and bits 29 and 30 drop out. For 0x80030002
// the shift leaves 0x8003 and the mask leaves 3, FACILITY_STORAGE.
constexpr uint32_t HRESULT_FACILITY(HRESULT hr) { return (static_cast<uint32_t>(hr) >> 16) & 0x1FFF; }
constexpr uint32_t HRESULT_SEVERITY(HRESULT hr) { return (static_cast<uint32_t>(hr) >> 31) & 1; }
// The parts are combined without masking, so the caller must keep sev to 0 or 1, fac within 13
// bits and code within 16. A code of 0x10000 would spill into the facility. MAKE_HRESULT(1, 4,
// 0x200) gives 0x80040200.
constexpr HRESULT MAKE_HRESULT(uint32_t sev, uint32_t fac, uint32_t code) {
  // The shifts are done on unsigned values, so moving a 1 into bit 31 is well defined; only the
  // finished pattern is turned into the signed type.
  return static_cast<HRESULT>((sev << 31) | (fac << 16) | code);
}
// The facility can be read from the hex form of the constants below: 0x8002 is dispatch, 0x8003
// storage, 0x8007 Win32. Codes under FACILITY_ITF take their meaning from the interface that
// returns them, so the same number can stand for different errors.
inline constexpr uint32_t FACILITY_NULL = 0, FACILITY_RPC = 1, FACILITY_DISPATCH = 2, FACILITY_STORAGE = 3,
                          FACILITY_ITF = 4, FACILITY_WIN32 = 7, FACILITY_WINDOWS = 8;
// These are the values that HRESULT_SEVERITY returns and that MAKE_HRESULT takes as its first
// argument.
inline constexpr uint32_t SEVERITY_SUCCESS = 0, SEVERITY_ERROR = 1;
// 0x8007xxxx for a Win32 error number; 0 and values that already are HRESULTs pass through.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t x) {
  // The signed comparison lets 0 and values with bit 31 set through, so converting twice is
  // harmless and ERROR_SUCCESS stays S_OK instead of becoming 0x80070000. ERROR_FILE_NOT_FOUND, 2,
  // becomes 0x80070002. A positive success HRESULT is taken for an error number: S_FALSE would
  // come out as the failure 0x80070001. Bits above the low 16 of a positive input are lost.
  return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x) : static_cast<HRESULT>((x & 0x0000FFFF) | 0x80070000u);
}

// HRESULTs
inline constexpr HRESULT S_OK = static_cast<HRESULT>(0x00000000u);
// Passes SUCCEEDED, so a caller that must tell it from S_OK has to compare the value itself.
// GetErrorInfo, for one, returns it together with a null pointer.
inline constexpr HRESULT S_FALSE = static_cast<HRESULT>(0x00000001u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
inline constexpr HRESULT E_BOUNDS = static_cast<HRESULT>(0x8000000Bu);
// This value and the next three lie in the Win32 facility and equal converted error numbers; this
// one is HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED).
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
// The code is 14, ERROR_OUTOFMEMORY. ERROR_NOT_ENOUGH_MEMORY is 8 and converts to 0x80070008,
// which does not compare equal to this constant.
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// The code 0x57 is 87, so a converted ERROR_INVALID_PARAMETER compares equal to it.
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CO_E_INIT_TLS = static_cast<HRESULT>(0x80004006u);
inline constexpr HRESULT CO_E_CANT_REMOTE = static_cast<HRESULT>(0x80004013u);
inline constexpr HRESULT CO_E_BAD_SERVER_NAME = static_cast<HRESULT>(0x80004014u);
inline constexpr HRESULT CO_E_NOT_SUPPORTED = static_cast<HRESULT>(0x80004021u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT CO_E_ALREADYINITIALIZED = static_cast<HRESULT>(0x800401F1u);
inline constexpr HRESULT CO_E_CANTDETERMINECLASS = static_cast<HRESULT>(0x800401F2u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT CO_E_IIDSTRING = static_cast<HRESULT>(0x800401F4u);
inline constexpr HRESULT CO_E_APPNOTFOUND = static_cast<HRESULT>(0x800401F5u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
inline constexpr HRESULT CO_E_WRONGOSFORAPP = static_cast<HRESULT>(0x800401FAu);
inline constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);
inline constexpr HRESULT CO_E_OBJISREG = static_cast<HRESULT>(0x800401FCu);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = static_cast<HRESULT>(0x800401FDu);
inline constexpr HRESULT CO_E_RELEASED = static_cast<HRESULT>(0x800401FFu);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
inline constexpr HRESULT CO_E_SERVER_STOPPING = static_cast<HRESULT>(0x80080008u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT CLASS_E_NOTLICENSED = static_cast<HRESULT>(0x80040112u);
inline constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);
inline constexpr HRESULT REGDB_E_KEYMISSING = static_cast<HRESULT>(0x80040152u);
inline constexpr HRESULT REGDB_E_INVALIDVALUE = static_cast<HRESULT>(0x80040153u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT REGDB_E_IIDNOTREG = static_cast<HRESULT>(0x80040155u);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u);
inline constexpr HRESULT OLE_E_NOCONNECTION = static_cast<HRESULT>(0x80040004u);
inline constexpr HRESULT OLE_E_BLANK = static_cast<HRESULT>(0x80040007u);
inline constexpr HRESULT OLE_E_CANT_BINDTOSOURCE = static_cast<HRESULT>(0x8004000Au);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);
inline constexpr HRESULT CONNECT_E_OVERRIDDEN = static_cast<HRESULT>(0x80040203u);
// The two SELFREG_E values equal CONNECT_E_NOCONNECTION and CONNECT_E_ADVISELIMIT. Only the call
// that returned the value tells them apart, and a switch that lists both names of a pair does not
// compile because of the duplicate case.
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3u);
inline constexpr HRESULT MK_E_SYNTAX = static_cast<HRESULT>(0x800401E4u);
inline constexpr HRESULT RPC_E_SERVERFAULT = static_cast<HRESULT>(0x80010105u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
inline constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010Eu);
inline constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);
inline constexpr HRESULT RPC_E_CALL_CANCELED = static_cast<HRESULT>(0x80010002u);
inline constexpr HRESULT RPC_E_CALL_COMPLETE = static_cast<HRESULT>(0x80010117u);
// Lies in the RPC facility despite its CO_E prefix, so tests by facility and by name group differ
// here.
inline constexpr HRESULT CO_E_CANCEL_DISABLED = static_cast<HRESULT>(0x80010140u);
inline constexpr HRESULT RPC_E_SERVER_DIED = static_cast<HRESULT>(0x80010007u);
inline constexpr HRESULT RPC_E_ACCESS_DENIED = static_cast<HRESULT>(0x8001011Bu);
inline constexpr HRESULT RPC_E_INVALID_OBJECT = static_cast<HRESULT>(0x80010114u);
inline constexpr HRESULT RPC_E_INVALID_DATA = static_cast<HRESULT>(0x8001010Fu);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
// Also used as data, not only as a return value: in Automation calls a VT_ERROR variant holding
// this number marks an optional argument that was left out.
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = static_cast<HRESULT>(0x8002000Cu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000Fu);
inline constexpr HRESULT DISP_E_BADCALLEE = static_cast<HRESULT>(0x80020010u);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = static_cast<HRESULT>(0x80020011u);
inline constexpr HRESULT DISP_E_DIVBYZERO = static_cast<HRESULT>(0x80020012u);
// The TYPE_E values share the dispatch facility with DISP_E and are set apart by codes from 0x8000
// up; the code here is 0x801D.
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);
// Many of the lower storage codes repeat Win32 numbers under facility 3, yet the HRESULTs differ:
// STG_E_FILENOTFOUND is 0x80030002, while HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) is 0x80070002.
// Code that handles both sources must test both values.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
inline constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
inline constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003u);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = static_cast<HRESULT>(0x80030004u);
inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
inline constexpr HRESULT STG_E_INVALIDHANDLE = static_cast<HRESULT>(0x80030006u);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
inline constexpr HRESULT STG_E_NOMOREFILES = static_cast<HRESULT>(0x80030012u);
inline constexpr HRESULT STG_E_DISKISWRITEPROTECTED = static_cast<HRESULT>(0x80030013u);
inline constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019u);
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
inline constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
inline constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020u);
inline constexpr HRESULT STG_E_LOCKVIOLATION = static_cast<HRESULT>(0x80030021u);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
// The code 0x70 is 112, the number of ERROR_DISK_FULL.
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
inline constexpr HRESULT STG_E_PROPSETMISMATCHED = static_cast<HRESULT>(0x800300F0u);
inline constexpr HRESULT STG_E_ABNORMALAPIEXIT = static_cast<HRESULT>(0x800300FAu);
inline constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FBu);
inline constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FCu);
inline constexpr HRESULT STG_E_UNKNOWN = static_cast<HRESULT>(0x800300FDu);
inline constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = static_cast<HRESULT>(0x800300FEu);
inline constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
inline constexpr HRESULT STG_E_INUSE = static_cast<HRESULT>(0x80030100u);
inline constexpr HRESULT STG_E_NOTCURRENT = static_cast<HRESULT>(0x80030101u);
// The match with Win32 numbers does not hold here: code 0x102 is 258, which is WAIT_TIMEOUT in the
// Win32 list.
inline constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102u);
inline constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103u);
inline constexpr HRESULT STG_E_OLDFORMAT = static_cast<HRESULT>(0x80030104u);
inline constexpr HRESULT STG_E_OLDDLL = static_cast<HRESULT>(0x80030105u);
inline constexpr HRESULT STG_E_SHAREREQUIRED = static_cast<HRESULT>(0x80030106u);
inline constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = static_cast<HRESULT>(0x80030107u);
inline constexpr HRESULT STG_E_EXTANTMARSHALLINGS = static_cast<HRESULT>(0x80030108u);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109u);
inline constexpr HRESULT STG_E_BADBASEADDRESS = static_cast<HRESULT>(0x80030110u);
inline constexpr HRESULT STG_E_INCOMPLETE = static_cast<HRESULT>(0x80030201u);
inline constexpr HRESULT STG_E_TERMINATED = static_cast<HRESULT>(0x80030202u);
// The STG_S values have bit 31 clear and pass SUCCEEDED. STG_S_BLOCK and STG_E_INCOMPLETE share
// facility 3 and code 0x201 and differ only in severity, so comparing HRESULT_CODE alone confuses
// them.
inline constexpr HRESULT STG_S_CONVERTED = static_cast<HRESULT>(0x00030200u);
inline constexpr HRESULT STG_S_BLOCK = static_cast<HRESULT>(0x00030201u);
inline constexpr HRESULT STG_S_RETRYNOW = static_cast<HRESULT>(0x00030202u);
inline constexpr HRESULT STG_S_MONITORING = static_cast<HRESULT>(0x00030203u);

// Win32 error numbers
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t NO_ERROR = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_BAD_FORMAT = 11;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_OUTOFMEMORY = 14;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_CRC = 23;
inline constexpr uint32_t ERROR_BAD_LENGTH = 24;
inline constexpr uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr uint32_t ERROR_READ_FAULT = 30;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
// Distinct from ERROR_ALREADY_EXISTS, 183; a check for an existing file that accepts either has to
// name both.
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
inline constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t ERROR_BAD_PATHNAME = 161;
inline constexpr uint32_t ERROR_BUSY = 170;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr uint32_t ERROR_MORE_DATA = 234;
// One of three timeout numbers here, beside ERROR_SEM_TIMEOUT, 121, and ERROR_TIMEOUT, 1460. Each
// converts to a different HRESULT, and none equals RPC_E_TIMEOUT.
inline constexpr uint32_t WAIT_TIMEOUT = 258;
// Win32 enumeration calls such as RegEnumKeyEx return this at the normal end of the list, so a
// loop should treat it as completion.
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_NOT_OWNER = 288;
inline constexpr uint32_t ERROR_TOO_MANY_POSTS = 298;
inline constexpr uint32_t ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
// Reports that an overlapped operation has started and will finish later. Test for it before
// converting, since HRESULT_FROM_WIN32 turns 997 into the failure 0x800703E5.
inline constexpr uint32_t ERROR_IO_PENDING = 997;
inline constexpr uint32_t ERROR_NOACCESS = 998;
inline constexpr uint32_t ERROR_INVALID_FLAGS = 1004;
inline constexpr uint32_t ERROR_BADDB = 1009;
inline constexpr uint32_t ERROR_BADKEY = 1010;
inline constexpr uint32_t ERROR_CANTOPEN = 1011;
inline constexpr uint32_t ERROR_CANTREAD = 1012;
inline constexpr uint32_t ERROR_CANTWRITE = 1013;
inline constexpr uint32_t ERROR_REGISTRY_RECOVERED = 1014;
inline constexpr uint32_t ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr uint32_t ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr uint32_t ERROR_KEY_DELETED = 1018;
inline constexpr uint32_t ERROR_KEY_HAS_CHILDREN = 1020;
inline constexpr uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr uint32_t ERROR_SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr uint32_t ERROR_NOT_FOUND = 1168;
// Converts to 0x800704C7, which is not E_ABORT, so a test for cancellation by E_ABORT alone misses
// it.
inline constexpr uint32_t ERROR_CANCELLED = 1223;
inline constexpr uint32_t ERROR_ALREADY_INITIALIZED = 1247;
inline constexpr uint32_t ERROR_TIMEOUT = 1460;
inline constexpr uint32_t ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr uint32_t ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr uint32_t ERROR_RESOURCE_LANG_NOT_FOUND = 1815;
// The largest number in this list, 0x139F. All of them fit in 16 bits, so the mask in
// HRESULT_FROM_WIN32 loses nothing and HRESULT_CODE gets the number back.
inline constexpr uint32_t ERROR_INVALID_STATE = 5023;
