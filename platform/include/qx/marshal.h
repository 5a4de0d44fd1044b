// Marshalling: interface pointers written into streams as packets and read back.
//
// Every packet has one fixed form (all fields little-endian):
//   u32 signature 0x574F454D ("MEOW"), u32 flags 4 (custom), IID (16), unmarshaller CLSID (16),
//   u32 extension size 0, u32 payload size, payload.
// Objects that implement IMarshal (the by-value data objects) write their own payload and name
// their own unmarshaller. Other objects travel by reference: within the process as a token of
// the pointer (unmarshaller qx::kStandardMarshalClsid), across processes through the remoting
// layer's marshaller (qx::setRemoteMarshaller).
//
// Errors of CoUnmarshalInterface / CoReleaseMarshalData:
//   STG_E_READFAULT       the packet is cut short (header or payload beyond the stream's end)
//   RPC_E_INVALID_OBJECT  wrong signature or flags; a token that is unknown, already used,
//                         revoked or from another process
//   RPC_E_INVALID_DATA    an extension block (never written), a malformed token payload, or
//                         by-value packets nested more than 64 deep
//   E_ACCESSDENIED        the packet names a class that is not a registered value-object class
//                         (nothing is created)
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

#include "qx/bytes.h"
#include "qx/storage.h"
#include "qx/unknown.h"

// Destination contexts (MSHCTX).
inline constexpr DWORD MSHCTX_LOCAL = 0;             // another process on this computer
inline constexpr DWORD MSHCTX_NOSHAREDMEM = 1;       // another process, no shared memory
inline constexpr DWORD MSHCTX_DIFFERENTMACHINE = 2;  // another computer
inline constexpr DWORD MSHCTX_INPROC = 3;            // another thread of this process
// Marshal flags (MSHLFLAGS).
inline constexpr DWORD MSHLFLAGS_NORMAL = 0;       // read once: unmarshalling consumes the packet
inline constexpr DWORD MSHLFLAGS_TABLESTRONG = 1;  // read many times until CoReleaseMarshalData
inline constexpr DWORD MSHLFLAGS_TABLEWEAK = 2;    // same; the token also holds a reference here
inline constexpr DWORD MSHLFLAGS_NOPING = 4;       // no effect in this runtime

struct IMarshal : IUnknown {
  virtual HRESULT GetUnmarshalClass(QX_IN REFIID riid, QX_IN void* pv, QX_IN DWORD dwDestContext,
                                    QX_IN void* pvDestContext, QX_IN DWORD mshlflags, QX_OUT CLSID* pCid) = 0;
  virtual HRESULT GetMarshalSizeMax(QX_IN REFIID riid, QX_IN void* pv, QX_IN DWORD dwDestContext,
                                    QX_IN void* pvDestContext, QX_IN DWORD mshlflags, QX_OUT DWORD* pSize) = 0;
  virtual HRESULT MarshalInterface(QX_IN IStream* pStm, QX_IN REFIID riid, QX_IN void* pv, QX_IN DWORD dwDestContext,
                                   QX_IN void* pvDestContext, QX_IN DWORD mshlflags) = 0;
  virtual HRESULT UnmarshalInterface(QX_IN IStream* pStm, QX_IN REFIID riid, QX_OUT void** ppv) = 0;
  virtual HRESULT ReleaseMarshalData(QX_IN IStream* pStm) = 0;
  virtual HRESULT DisconnectObject(QX_IN DWORD dwReserved) = 0;

 protected:
  ~IMarshal() = default;
};
using LPMARSHAL = IMarshal*;
QX_DECLARE_IID(IMarshal, 0x00000003, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Process-wide table of interface pointers that any thread may fetch by cookie. Within the
// process it hands back the registered pointer itself (with a new reference).
struct IGlobalInterfaceTable : IUnknown {
  virtual HRESULT RegisterInterfaceInGlobal(QX_IN IUnknown* pUnk, QX_IN REFIID riid, QX_OUT DWORD* pdwCookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(QX_IN DWORD dwCookie) = 0;
  virtual HRESULT GetInterfaceFromGlobal(QX_IN DWORD dwCookie, QX_IN REFIID riid, QX_OUT void** ppv) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};
QX_DECLARE_IID(IGlobalInterfaceTable, 0x00000146, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(CLSID_StdGlobalInterfaceTable, 0x00000323, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);

// Packet: header size (everything before the payload) and its fixed fields.
inline constexpr ULONG kMarshalHeaderSize = 48;
inline constexpr DWORD kObjRefSignature = 0x574F454D;  // "MEOW" read as little-endian bytes
inline constexpr DWORD kObjRefFlagsCustom = 4;

namespace qx {

// The header of a packet: the interface it carries, its unmarshaller and its payload's size.
struct PacketHeader {
  IID iid;
  CLSID clsid;
  uint32_t payloadSize;
};

// The kMarshalHeaderSize bytes of a packet's header as CoMarshalInterface writes them.
inline void encodePacketHeader(uint8_t* b, REFIID iid, REFCLSID clsid, uint32_t payloadSize) {
  putU32(b, kObjRefSignature);
  putU32(b + 4, kObjRefFlagsCustom);
  putGuid(b + 8, iid);
  putGuid(b + 24, clsid);
  putU32(b + 40, 0);  // extension size
  putU32(b + 44, payloadSize);
}

// A header's kMarshalHeaderSize bytes checked as CoUnmarshalInterface checks them, in its order,
// with `room` the bytes the stream holds after the header: RPC_E_INVALID_OBJECT for a wrong
// signature or flags, RPC_E_INVALID_DATA for an extension block; else *h is filled, and the answer
// is STG_E_READFAULT when the payload runs past room. Readers of nested packets that read them in
// place, straight from the stream they lie in, check their headers with it as CoUnmarshalInterface
// does.
inline HRESULT decodePacketHeader(const uint8_t* b, uint64_t room, PacketHeader* h) {
  if (getU32(b) != kObjRefSignature || getU32(b + 4) != kObjRefFlagsCustom) return RPC_E_INVALID_OBJECT;
  if (getU32(b + 40) != 0) return RPC_E_INVALID_DATA;
  h->iid = getGuid(b + 8);
  h->clsid = getGuid(b + 24);
  h->payloadSize = getU32(b + 44);
  return h->payloadSize > room ? STG_E_READFAULT : S_OK;
}

}  // namespace qx

HRESULT CoGetMarshalSizeMax(QX_OUT ULONG* pulSize, QX_IN REFIID riid, QX_IN IUnknown* pUnk, QX_IN DWORD dwDestContext,
                            QX_IN void* pvDestContext, QX_IN DWORD mshlflags);
HRESULT CoMarshalInterface(QX_IN IStream* pStm, QX_IN REFIID riid, QX_IN IUnknown* pUnk, QX_IN DWORD dwDestContext,
                           QX_IN void* pvDestContext, QX_IN DWORD mshlflags);
// riid IID_NULL asks for the interface named in the packet.
HRESULT CoUnmarshalInterface(QX_IN IStream* pStm, QX_IN REFIID riid, QX_OUT void** ppv);
HRESULT CoReleaseMarshalData(QX_IN IStream* pStm);
HRESULT CoDisconnectObject(QX_IN IUnknown* pUnk, QX_IN DWORD dwReserved);
HRESULT CoGetStandardMarshal(QX_IN REFIID riid, QX_IN IUnknown* pUnk, QX_IN DWORD dwDestContext,
                             QX_IN void* pvDestContext, QX_IN DWORD mshlflags, QX_OUT IMarshal** ppMarshal);
HRESULT CoCreateFreeThreadedMarshaler(QX_IN IUnknown* punkOuter, QX_OUT IUnknown** ppunkMarshal);
// Between threads of the process: the stream carries a token of the pointer itself, also for
// objects with their own IMarshal (no copy is made), and hands the same pointer back.
HRESULT CoMarshalInterThreadInterfaceInStream(QX_IN REFIID riid, QX_IN IUnknown* pUnk, QX_OUT IStream** ppStm);
// Releases the stream whether or not unmarshalling succeeds.
HRESULT CoGetInterfaceAndReleaseStream(QX_IN IStream* pStm, QX_IN REFIID iid, QX_OUT void** ppv);

namespace qx {

// Unmarshaller named by packets that carry an in-process token of a pointer.
inline constexpr CLSID kStandardMarshalClsid = {
    0x360161FE, 0x11B9, 0x4BA6, {0x99, 0xC5, 0x46, 0x7C, 0x89, 0xCB, 0x99, 0xBB}};

// Allow-list of the classes that CoUnmarshalInterface / CoReleaseMarshalData may create to read
// a by-value packet. The value-object libraries register their unmarshaller classes when they
// load; such a class is always created in-process (CLSCTX_INPROC_SERVER). Thread-safe.
void registerValueObjectClass(REFCLSID clsid);
void unregisterValueObjectClass(REFCLSID clsid);
bool isValueObjectClass(REFCLSID clsid);
// Loads the library of each class (one class of a library is enough), which puts its value-object
// classes on the allow-list as it loads: for a process that reads by value objects it has not made
// itself (a proxy's answers, what a served container hands out). A class not installed is passed
// over.
void loadValueObjectLibraries(std::initializer_list<const CLSID*> classes);
// Whether the object of class clsid being created on this thread is CoUnmarshalInterface's (or
// CoReleaseMarshalData's) reader of a by-value packet. Answered true once, by the first object
// of that class the creation makes: a class may then leave out the initial member objects that
// reading the packet replaces anyway (creating them costs more than the copy of a small object).
bool takeValueUnmarshalCreation(REFCLSID clsid);

// The remoting layer's marshaller for objects without IMarshal bound for another process or
// computer (every context but MSHCTX_INPROC). Without one, such marshalling fails with
// CO_E_NOT_SUPPORTED. Its methods are called from any thread.
class RemoteMarshaller {
 public:
  // The CLSID its packets name: packets naming it come back to unmarshalInterface and
  // releaseMarshalData, on a stream limited to their payload.
  virtual CLSID unmarshalClass() = 0;
  virtual HRESULT getMarshalSizeMax(REFIID riid, IUnknown* object, DWORD dwDestContext, void* pvDestContext,
                                    DWORD mshlflags, DWORD* pSize) = 0;
  // Writes the payload (the object reference) for object.
  virtual HRESULT marshalInterface(IStream* payload, REFIID riid, IUnknown* object, DWORD dwDestContext,
                                   void* pvDestContext, DWORD mshlflags) = 0;
  virtual HRESULT unmarshalInterface(IStream* payload, REFIID riid, void** ppv) = 0;
  virtual HRESULT releaseMarshalData(IStream* payload) = 0;
  // CoDisconnectObject: drop every outside connection of the object (its IUnknown identity).
  virtual void disconnectObject(IUnknown* identity) = 0;

 protected:
  ~RemoteMarshaller() = default;
};
// Plugs the remoting layer in; nullptr removes it. Thread-safe.
void setRemoteMarshaller(std::shared_ptr<RemoteMarshaller> marshaller);

// A wait of code that may run on a thread serving calls of peers (the remoting layer's loop):
// blocking such a thread would also hold up every reply and callback it carries, among them the
// ones the wait may be for. The remoting layer plugs in a wait that lets the thread serve on
// meanwhile; it answers true once ready() holds, false at once (nothing waited) on a thread
// that serves no peer's call, which then waits its own way. nullptr removes it.
using ServingWait = bool (*)(const std::function<bool()>& ready);
void setServingWait(ServingWait wait);
bool waitServing(const std::function<bool()>& ready);

// Work bound to the client whose call this server thread serves, such as a lock it took: onEnd
// runs once, outside any call, when that client's connection ends (its process died, it let go
// of everything, or the server stopped serving it), unless every holder of the answered handle
// has let it go first. Elsewhere (no call served, or a server's callback into a client) nothing
// is registered and the answer is null. The remoting layer plugs it in; nullptr removes it.
// Answers the one it replaces.
using CallerEndWatch = std::shared_ptr<void> (*)(std::function<void()> onEnd);
CallerEndWatch setCallerEndWatch(CallerEndWatch watch);
std::shared_ptr<void> watchCallerEnd(std::function<void()> onEnd);

// Number of live in-process tokens (tokens marshalled and not yet consumed or released).
size_t liveMarshalTokenCount();

}  // namespace qx
