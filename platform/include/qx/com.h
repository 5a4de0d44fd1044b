// COM runtime: task memory, apartments, GUID text, ProgIDs and activation.
#pragma once

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "qx/unknown.h"

// Task memory: blocks that cross interfaces and are freed by the receiver.
void* CoTaskMemAlloc(SIZE_T cb);
void* CoTaskMemRealloc(void* pv, SIZE_T cb);
void CoTaskMemFree(void* pv);

// ---- Apartments ----
enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

// Records the calling thread's model. S_OK the first time, S_FALSE when the thread is already
// initialised with the same model (the count goes up; balance with CoUninitialize), and
// RPC_E_CHANGED_MODE with the other model. Interface pointers are used directly from any thread,
// so the other calls work without initialisation too.
HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(void* pvReserved);  // single-threaded apartment
void CoUninitialize();

// ---- Call cancellation ----
// A thread that enables cancellation lets other threads cancel the outgoing call it is waiting
// for (CoCancelCall with its thread id). Enabling counts; each CoEnableCallCancellation is
// balanced by a CoDisableCallCancellation (CO_E_CANCEL_DISABLED when nothing is enabled).
// pReserved must be null (E_INVALIDARG).
HRESULT CoEnableCallCancellation(void* pReserved);
HRESULT CoDisableCallCancellation(void* pReserved);
// Cancels the outgoing call of thread dwThreadId (0: the calling thread). CO_E_CANCEL_DISABLED
// when that thread has not enabled cancellation; RPC_E_CALL_COMPLETE when it waits for no call
// that can be cancelled: calls within the process run on the caller's thread and cannot be, only
// calls to other processes can (the remoting layer serves them through setCallCanceller). The
// cancelled call returns RPC_E_CALL_CANCELED at once; ulTimeout (seconds) is not used.
HRESULT CoCancelCall(DWORD dwThreadId, ULONG ulTimeout);

namespace qx {
// Cancels the call that thread `threadId` waits for in another process: S_OK, or
// RPC_E_CALL_COMPLETE when it waits for none. Installed by the remoting layer.
using CallCanceller = HRESULT (*)(DWORD threadId);
void setCallCanceller(CallCanceller canceller);
}  // namespace qx

// ---- GUID text ----
// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case) with its terminator. Returns the
// characters written including the terminator (39), or 0 when cchMax < 39.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The braced text in task memory (free with CoTaskMemFree).
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Accepts the braced form (hex in either case); any other text is looked up as a ProgID.
// CO_E_CLASSSTRING when the text is neither; *pclsid is then CLSID_NULL.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// The braced form only; malformed text answers E_INVALIDARG (as Windows does) and *lpiid is
// left as IID_NULL.
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// A random version-4 GUID from the kernel's random source.
HRESULT CoCreateGuid(GUID* pguid);

// ---- ProgIDs ----
// HKCR\<ProgID>\CLSID; a version-independent ProgID without a CLSID key is followed through
// its CurVer. An unregistered ProgID answers CO_E_CLASSSTRING.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKCR\CLSID\{clsid}\ProgID in task memory. REGDB_E_CLASSNOTREG when the class is not
// registered, REGDB_E_KEYMISSING when it is but has no ProgID.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// ---- Activation ----
enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_INPROC_SERVER16 = 0x8,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC_HANDLER16 = 0x20,
  CLSCTX_NO_CODE_DOWNLOAD = 0x400,
  CLSCTX_NO_CUSTOM_MARSHAL = 0x1000,
  CLSCTX_ENABLE_CODE_DOWNLOAD = 0x2000,
  CLSCTX_NO_FAILURE_LOG = 0x4000,
  CLSCTX_DISABLE_AAA = 0x8000,
  CLSCTX_ENABLE_AAA = 0x10000,
  CLSCTX_FROM_DEFAULT_CONTEXT = 0x20000,
  CLSCTX_ACTIVATE_64_BIT_SERVER = 0x80000,
};
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                    CLSCTX_REMOTE_SERVER;

enum REGCLS : DWORD {
  REGCLS_SINGLEUSE = 0,
  REGCLS_MULTIPLEUSE = 1,
  REGCLS_MULTI_SEPARATE = 2,
  REGCLS_SUSPENDED = 4,
  REGCLS_SURROGATE = 8,
  REGCLS_AGILE = 0x10,
};

inline constexpr HRESULT CO_S_NOTALLINTERFACES = static_cast<HRESULT>(0x00080012u);

struct COAUTHINFO;
struct COSERVERINFO {
  DWORD dwReserved1;
  LPWSTR pwszName;  // null, empty or a name of this computer: in-process/local activation
  COAUTHINFO* pAuthInfo;
  DWORD dwReserved2;
};
struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};

// Entry points of a component library; declare them extern "C" QX_EXPORT.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using LPFNCANUNLOADNOW = HRESULT (*)();
using LPFNREGISTERSERVER = HRESULT (*)();

// Classes are searched in this order: class objects registered at run time (CoRegisterClassObject),
// the runtime's built-in classes, then HKCR\CLSID\{clsid}\InProcServer32 (the absolute path of a
// component library, loaded once). Unregistered classes answer REGDB_E_CLASSNOTREG; a library
// that cannot be loaded (or a relative path) CO_E_DLLNOTFOUND; one without DllGetClassObject
// CO_E_ERRORINDLL. qx::lastActivationError() tells why in words.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);
// An outer unknown is passed to the class factory as it is (the class decides about aggregation).
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// S_OK when every interface was found, CO_S_NOTALLINTERFACES when some, E_NOINTERFACE when none.
// A server name that is not this computer goes to the remote activator (CO_E_CANT_REMOTE
// while none is installed).
HRESULT CoCreateInstanceEx(REFCLSID Clsid, IUnknown* punkOuter, DWORD dwClsCtx, COSERVERINFO* pServerInfo,
                           DWORD dwCount, MULTI_QI* pResults);
// Cookies are ids, never 0. REGCLS_MULTIPLEUSE with CLSCTX_LOCAL_SERVER also serves in-process
// requests; REGCLS_SINGLEUSE hands the object out once; REGCLS_SUSPENDED hides it until
// CoResumeClassObjects.
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
HRESULT CoResumeClassObjects();
// Asks every loaded component library's DllCanUnloadNow and unloads those that answer S_OK.
void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

namespace qx {

std::u16string guidToString(const GUID& g);  // braced, upper case
std::string guidToStringUtf8(const GUID& g);
// Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex in either case; nothing else.
bool guidFromString(std::u16string_view text, GUID* out);

// Whether HKCR\CLSID\{clsid} exists (or the class is built in or registered at run time):
// tells "no such class" from "the class exists but could not be created".
bool classExists(REFCLSID clsid);

// Why the calling thread's most recent failed activation failed, in words (kept until the next
// failure; a success does not clear it, to keep activation cheap).
std::string lastActivationError();

// A component library loaded once by absolute path (canonicalised; cached by it) with
// RTLD_NOW | RTLD_LOCAL. Returns the dlopen handle (use dlsym on it), or null with *hr set to
// CO_E_DLLNOTFOUND (relative path, missing file or a load error; *error says which). The
// library stays loaded until CoFreeUnusedLibraries finds its DllCanUnloadNow answering S_OK.
void* loadComponentLibrary(const std::string& path, HRESULT* hr = nullptr, std::string* error = nullptr);

// Classes of the runtime itself, found by CoGetClassObject without the registry. getClassObject
// answers like DllGetClassObject for that one class.
void registerBuiltInClass(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject);

// Activation on another computer or in another process is done by a remoting layer that installs
// itself here. Without one, such requests answer CO_E_CANT_REMOTE (named server) or
// REGDB_E_CLASSNOTREG (no in-process server for the class).
class RemoteActivator {
 public:
  virtual ~RemoteActivator() = default;
  // serverInfo is null for a local-server request on this computer.
  virtual HRESULT getClassObject(REFCLSID clsid, DWORD clsctx, const COSERVERINFO* serverInfo, REFIID riid,
                                 void** ppv) = 0;
  virtual HRESULT createInstance(REFCLSID clsid, DWORD clsctx, const COSERVERINFO* serverInfo, DWORD count,
                                 MULTI_QI* results) = 0;
  // CoRegisterClassObject registered a class for other processes (CLSCTX_LOCAL_SERVER or
  // CLSCTX_REMOTE_SERVER): the remoting layer makes it reachable from them.
  virtual void classRegistered(REFCLSID clsid, DWORD clsctx) {
    (void)clsid;
    (void)clsctx;
  }
};
void setRemoteActivator(std::shared_ptr<RemoteActivator> activator);

// The canonical absolute path of the shared library containing addressInModule; a component
// library writes it into InProcServer32 when it registers:
//   qx::moduleFilePath(reinterpret_cast<void*>(&DllGetClassObject))
inline std::string moduleFilePath(const void* addressInModule) {
  Dl_info info{};
  if (!dladdr(addressInModule, &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

}  // namespace qx
