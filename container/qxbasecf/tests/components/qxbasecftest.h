// A class library for the tests of the container library: two container object classes built
// on TUnknownContainerObject and registered through IBaseClassDll_Create.
#pragma once

#include "qx/unknown.h"
#include "qxclass/qxclass.h"

// A structure node with two default viewers.
DEFINE_GUID(CLSID_BaseCfTestNode, 0x6A1E0001, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01);
// A plain object: no categories of its own, no viewers, no texts.
DEFINE_GUID(CLSID_BaseCfTestPlain, 0x6A1E0002, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02);
DEFINE_GUID(CLSID_BaseCfTestViewerA, 0x6A1E0101, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01);
DEFINE_GUID(CLSID_BaseCfTestViewerB, 0x6A1E0102, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02);

// What the test objects tell about themselves.
struct ITestContainerObject : IUnknown {
  // The open mode InitObject saw.
  virtual HRESULT GetInitMode(QX_OUT DWORD* pdwMode) = 0;
  // The path the object holds (task memory, freed by the caller).
  virtual HRESULT GetPath(QX_OUT LPWSTR* ppszPath) = 0;

 protected:
  ~ITestContainerObject() = default;
};
QX_DECLARE_IID(ITestContainerObject, 0x6A1E0201, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01);

// Name of the stream that ReleaseContainer writes into the object's own storage (the test
// classes' stand-in for deleting their data).
inline constexpr const char16_t* kReleasedStream = u"released";
