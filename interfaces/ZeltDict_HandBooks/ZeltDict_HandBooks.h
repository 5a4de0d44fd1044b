// Handbooks: reference lists of fixed codes with their localized names, for lists and labels of
// the user interface. The one handbook is that of the measuring device models, keyed by the
// device type code of the collector and device code.
#pragma once

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"

// Type library ZeltDict_HandBooksLib, "ZeltDict_HandBooks 1.0 Type Library".
DEFINE_GUID(LIBID_ZeltDict_HandBooksLib, 0xCA74347B, 0x9F90, 0x4D30, 0xAF, 0x60, 0xCE, 0x2C, 0xA5, 0x5E, 0x6C, 0x91);
DEFINE_GUID(CLSID_ZeltDict_HandBooks, 0x135604FC, 0x3524, 0x4877, 0xA5, 0x2A, 0x05, 0x11, 0x47, 0x6C, 0x77, 0xCB);
DEFINE_GUID(APPID_ZeltDict_HandBooks, 0x5BC65300, 0x65DC, 0x478B, 0xB7, 0xA6, 0x32, 0xCA, 0x17, 0xED, 0x8A, 0x5D);

enum EN_HANDBOOK_TYPE_tag : int32_t {
  EN_HANDBOOK_DEVICES = 1,
};

// "HandBook": one handbook (the device models), reached only through getHandBook.
struct IZeltDict_HandBook : IDispatch {
  // The name of a code in the module's language: S_FALSE and a null text for a code that is not
  // in the handbook; an empty text when the name is missing from the string table.
  virtual HRESULT getDescription(QX_IN LONG Id, QX_OUT QX_RETVAL BSTR* pDescription) = 0;  // DISPID 1
  // A new enumeration array (EnumArray) of the pairs (code, name), as IDispatch.
  virtual HRESULT getRefList(QX_OUT QX_RETVAL IDispatch** ppHandBookData) = 0;  // DISPID 2

 protected:
  ~IZeltDict_HandBook() = default;
};
QX_DECLARE_IID(IZeltDict_HandBook, 0x0F3DFD9B, 0x52C1, 0x4E3B, 0x9C, 0xCF, 0x41, 0x50, 0x8E, 0xB9, 0x14, 0x74);
QX_INTERFACE_BASES(IZeltDict_HandBook, IDispatch);

// "HandBooks": the default interface of the coclass ZeltDict_HandBooks.
struct IZeltDict_HandBooks : IDispatch {
  // Sets the language of every later text of the library (one value for the process).
  virtual HRESULT Init(QX_IN LONG LangId) = 0;  // DISPID 1
  // HandBookType is an EN_HANDBOOK_TYPE_tag: EN_HANDBOOK_DEVICES gives the device handbook (the
  // same object on every call); any other type E_NOTIMPL.
  virtual HRESULT getHandBook(QX_IN LONG HandBookType, QX_OUT QX_RETVAL IDispatch** HandBook) = 0;  // DISPID 2

 protected:
  ~IZeltDict_HandBooks() = default;
};
QX_DECLARE_IID(IZeltDict_HandBooks, 0xD2856373, 0x7E66, 0x4AAB, 0xB1, 0x24, 0x40, 0xD7, 0xD9, 0x0C, 0x1A, 0xEE);
QX_INTERFACE_BASES(IZeltDict_HandBooks, IDispatch);
