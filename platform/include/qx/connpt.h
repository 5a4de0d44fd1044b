// Connection points: the interfaces by which an object raises events to the sinks its clients
// advise, and reusable implementations of them.
//
//   class Source : public qx::ConnectionPointContainer {   // plus the object's own interfaces
//    public:
//     Source() { events_ = &addConnectionPoint(IID_IMeterEvents); }
//     void changed(LONG v) { events_->fire<IMeterEvents>([&](IMeterEvents* s) { return s->Changed(v); }); }
//     // QueryInterface answers IID_IConnectionPointContainer with
//     // static_cast<IConnectionPointContainer*>(this); AddRef/Release are the object's.
//    private:
//     qx::ConnectionPoint* events_;
//   };
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "qx/comptr.h"
#include "qx/dispatch.h"
#include "qx/unknown.h"

struct IConnectionPointContainer;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

// Next returns S_FALSE when fewer than asked were left; pcFetched may be null only when one is
// asked for. Each handed-out pointer carries a reference for the caller.
struct IEnumConnections : IUnknown {
  virtual HRESULT Next(QX_IN ULONG cConnections, QX_OUT QX_SIZE_IS(cConnections) CONNECTDATA* rgcd,
                       QX_OUT ULONG* pcFetched) = 0;                 // method 3
  virtual HRESULT Skip(QX_IN ULONG cConnections) = 0;                // method 4
  virtual HRESULT Reset() = 0;                                       // method 5
  virtual HRESULT Clone(QX_OUT IEnumConnections** ppEnum) = 0;       // method 6

 protected:
  ~IEnumConnections() = default;
};
using LPENUMCONNECTIONS = IEnumConnections*;
QX_DECLARE_IID(IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(QX_OUT IID* pIID) = 0;                                 // method 3
  virtual HRESULT GetConnectionPointContainer(QX_OUT IConnectionPointContainer** ppCPC) = 0;    // method 4
  virtual HRESULT Advise(QX_IN IUnknown* pUnkSink, QX_OUT DWORD* pdwCookie) = 0;                // method 5
  virtual HRESULT Unadvise(QX_IN DWORD dwCookie) = 0;                                           // method 6
  virtual HRESULT EnumConnections(QX_OUT IEnumConnections** ppEnum) = 0;                        // method 7

 protected:
  ~IConnectionPoint() = default;
};
using LPCONNECTIONPOINT = IConnectionPoint*;
QX_DECLARE_IID(IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IEnumConnectionPoints : IUnknown {
  virtual HRESULT Next(QX_IN ULONG cConnections, QX_OUT QX_SIZE_IS(cConnections) IConnectionPoint** ppCP,
                       QX_OUT ULONG* pcFetched) = 0;                  // method 3
  virtual HRESULT Skip(QX_IN ULONG cConnections) = 0;                 // method 4
  virtual HRESULT Reset() = 0;                                        // method 5
  virtual HRESULT Clone(QX_OUT IEnumConnectionPoints** ppEnum) = 0;   // method 6

 protected:
  ~IEnumConnectionPoints() = default;
};
using LPENUMCONNECTIONPOINTS = IEnumConnectionPoints*;
QX_DECLARE_IID(IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(QX_OUT IEnumConnectionPoints** ppEnum) = 0;           // method 3
  virtual HRESULT FindConnectionPoint(QX_IN REFIID riid, QX_OUT IConnectionPoint** ppCP) = 0;  // method 4

 protected:
  ~IConnectionPointContainer() = default;
};
using LPCONNECTIONPOINTCONTAINER = IConnectionPointContainer*;
QX_DECLARE_IID(IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
               0x07);

namespace qx {

// One outgoing interface of an object. It has no life of its own: AddRef and Release go to the
// container, so a client holding the point keeps the whole object alive, as clients expect.
// Advise keeps the sink's connection interface (found by QueryInterface) with one reference until
// Unadvise or the point's end. Cookies count up from 1 and are never the sink's address.
// Thread-safe: advise, unadvise and firing may run on any threads at once. Firing calls the sinks
// advised when it started, in advise order, outside the lock, so a sink may unadvise (itself or
// another) or advise during the call.
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer& container, REFIID iid);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetConnectionInterface(IID* pIID) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  HRESULT Unadvise(DWORD dwCookie) override;
  HRESULT EnumConnections(IEnumConnections** ppEnum) override;

  const IID& iid() const noexcept { return iid_; }
  size_t connectionCount() const;
  // The advised sinks (their connection interface, as IUnknown) at this moment, in advise order.
  std::vector<ComPtr<IUnknown>> sinks() const;
  // Drops every connection (the object is going away).
  void unadviseAll();

  // Calls f(sink) for every sink of the snapshot; I is the connection interface (or IDispatch
  // for a dispinterface). A failing sink does not stop the others; the first failure is returned.
  template <class I, class F>
  HRESULT fire(F&& f) const {
    HRESULT first = S_OK;
    for (const ComPtr<IUnknown>& s : sinks()) {
      HRESULT hr = f(static_cast<I*>(static_cast<void*>(s.get())));
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
  }
  // Raises a dispinterface event: IDispatch::Invoke(id, DISPATCH_METHOD) on every sink with the
  // arguments in declaration order.
  HRESULT fireDispatch(DISPID id, std::span<const VARIANT> args) const;
  HRESULT fireDispatch(DISPID id, std::initializer_list<VARIANT> args) const {
    return fireDispatch(id, std::span<const VARIANT>(args.begin(), args.size()));
  }

 private:
  struct Connection {
    DWORD cookie;
    ComPtr<IUnknown> sink;
  };

  IConnectionPointContainer& container_;
  const IID iid_;
  mutable std::mutex mutex_;  // guards connections_ and nextCookie_
  std::vector<Connection> connections_;  // in advise order, so cookies ascend
  DWORD nextCookie_ = 1;
};

// IConnectionPointContainer over points kept by IID. The derived COM class supplies IUnknown
// and adds its points, normally in its constructor; points are never removed before the
// container ends.
class ConnectionPointContainer : public IConnectionPointContainer {
 public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  // Adds a point for the outgoing interface iid (or returns the one already there).
  ConnectionPoint& addConnectionPoint(REFIID iid);
  // The point for iid, or null.
  ConnectionPoint* connectionPoint(REFIID iid) const;

 protected:
  ConnectionPointContainer() = default;
  ~ConnectionPointContainer();

 private:
  mutable std::mutex mutex_;  // guards points_ (the points themselves are thread-safe)
  std::vector<std::unique_ptr<ConnectionPoint>> points_;
};

}  // namespace qx
