// A class library for the tests of the object container: a root class, a shortcut class, a
// run-object class, a reference collection, a class whose objects refuse to be created, and a
// plain class, all built on the container library's class-library factory and registered in the
// container-object category.
#pragma once

#include "qx/unknown.h"
#include "qxclass/qxclass.h"

DEFINE_GUID(CLSID_ContTestPlain, 0x5C0A0001, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x75, 0x01);
DEFINE_GUID(CLSID_ContTestMachine, 0x5C0A0002, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x75, 0x02);
DEFINE_GUID(CLSID_ContTestRun, 0x5C0A0003, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x75, 0x03);
DEFINE_GUID(CLSID_ContTestRefCollection, 0x5C0A0004, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x75, 0x04);
DEFINE_GUID(CLSID_ContTestRefuse, 0x5C0A0005, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x75, 0x05);
// Registered nowhere: a class without a factory.
DEFINE_GUID(CLSID_ContTestNoFactory, 0x5C0A0006, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x75, 0x06);
// Its objects answer a rename with kContTestRefused.
DEFINE_GUID(CLSID_ContTestNoRename, 0x5C0A0007, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x75, 0x07);

// Answers IDBVersionInfo: WriteVersion keeps the triples in the object's own storage,
// ReadVersion answers S_FALSE until then.
DEFINE_GUID(CLSID_ContTestArchive, 0x5C0A0008, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x75, 0x08);

// What objects of the refusing classes answer.
inline constexpr HRESULT kContTestRefused = static_cast<HRESULT>(0x8004A001u);

// What every test object tells about itself: the calls its factory received, one line each.
struct IContTestObject : IUnknown {
  // The open mode of the instance and the record the factory was handed.
  virtual HRESULT GetCreateData(QX_OUT CREATEDATA_tag* pData) = 0;

 protected:
  ~IContTestObject() = default;
};
QX_DECLARE_IID(IContTestObject, 0x5C0A0101, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x75, 0x01);

// The interface of reference collections that report their changes.
DEFINE_GUID(IID_ContTestRefCollectionNotify, 0xF406E0A1, 0xCA55, 0x11D3, 0xAD, 0xA5, 0x00, 0x80, 0x48, 0xDD, 0x75,
            0x48);
