// ZeltDict_DomainObjects: structure property classes of the plant tree (plants, segments,
// machines, machine elements, machine and element models), all derived from
// IZeltDict_StructProp (common.h). Their own properties number from DISPID 0xFB5, their flag
// accessors from 0x1B.
#pragma once

#include "ZeltDict_DomainObjects/common.h"

// ---- PlantProp: the Description alone ----
struct IZeltDict_PlantProp : IZeltDict_StructProp {
 protected:
  // Protected, so code that holds only an interface pointer cannot delete the object through it; a
  // holder gives up its reference with Release instead.
  ~IZeltDict_PlantProp() = default;
};
QX_DECLARE_IID(IZeltDict_PlantProp, 0xB7250A3D, 0xA218, 0x4801, 0xB5, 0x27, 0x89, 0x6A, 0x72, 0xA5, 0xBD, 0xEE);
// The base list is written by hand apart from the struct's own base clause, so a change of base
// has to be made in both places.
QX_INTERFACE_BASES(IZeltDict_PlantProp, IZeltDict_StructProp);

// Adds no flag, because IZeltDict_PlantProp adds no property; it still has its own IID, so a
// caller can ask for the plant flags by their exact type.
struct IZeltDict_PlantProp_ModFlags : IZeltDict_StructProp_ModFlags {
 protected:
  ~IZeltDict_PlantProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_PlantProp_ModFlags, 0x99DE69B6, 0x2E65, 0x44C5, 0xB5, 0xFC, 0x9C, 0x29, 0x11, 0xA3, 0xB7, 0xE7);
// Names IZeltDict_ModFlags as well as the direct base, although the struct's base clause mentions
// only the latter.
QX_INTERFACE_BASES(IZeltDict_PlantProp_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);

// The class id names the object to create, while the IIDs above name the interfaces to ask it for;
// the two are not interchangeable.
DEFINE_GUID(CLSID_PlantProp, 0x1DA62D0E, 0x1EA5, 0x4EA3, 0x92, 0x64, 0x24, 0xA1, 0x03, 0x27, 0x58, 0x76);

// ---- SegmentProp ----
struct IZeltDict_SegmentProp : IZeltDict_StructProp {
  // The value is an object, not a plain enum number. By the COM rule for out parameters, the
  // caller receives a reference and releases it after use.
  virtual HRESULT get_SegmentType(QX_OUT QX_RETVAL IEN_SEGMENT_TYPES** pVal) = 0;  // DISPID 0xFB5
  // Shares the getter's DISPID: a late-bound caller selects between them by the invoke kind,
  // property get or property put.
  virtual HRESULT put_SegmentType(QX_IN IEN_SEGMENT_TYPES* newVal) = 0;

 protected:
  ~IZeltDict_SegmentProp() = default;
};
QX_DECLARE_IID(IZeltDict_SegmentProp, 0xD520E7FD, 0x4211, 0x4966, 0xAE, 0x8D, 0xD9, 0xC9, 0xE6, 0x08, 0x8D, 0xB9);
QX_INTERFACE_BASES(IZeltDict_SegmentProp, IZeltDict_StructProp);

struct IZeltDict_SegmentProp_ModFlags : IZeltDict_StructProp_ModFlags {
  // VARIANT_TRUE is -1, not 1, so test the result against VARIANT_FALSE rather than comparing it
  // with 1 or the C++ true.
  virtual HRESULT get_SegmentType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x1B
  virtual HRESULT put_SegmentType_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_SegmentProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_SegmentProp_ModFlags, 0x651B16CF, 0xDDEA, 0x4B08, 0x9E, 0x90, 0x26, 0xE9, 0x16, 0x35, 0x6B, 0xD5);
QX_INTERFACE_BASES(IZeltDict_SegmentProp_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);

DEFINE_GUID(CLSID_SegmentProp, 0x153A7601, 0xA00A, 0x4699, 0x9D, 0xD2, 0x17, 0x2C, 0xB4, 0x9F, 0xB7, 0x18);

// ---- MachineProp ----
struct IZeltDict_MachineProp : IZeltDict_StructProp {
  // Early-bound callers reach these methods by vtable position, so the declaration order is part
  // of the binary contract: inserting or moving a method shifts the later ones and breaks callers
  // that are not rebuilt.
  virtual HRESULT get_ModelId(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 0xFB5
  virtual HRESULT put_ModelId(QX_IN LONG newVal) = 0;
  // By the COM rule, the caller owns the returned BSTR and frees it with SysFreeString.
  virtual HRESULT get_ModelName(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 0xFB6
  // The name is passed separately from ModelId, so switching to another model takes two calls, and
  // between them the pair can be mismatched.
  virtual HRESULT put_ModelName(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_SerialNumber(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 0xFB7
  virtual HRESULT put_SerialNumber(QX_IN BSTR newVal) = 0;

 protected:
  ~IZeltDict_MachineProp() = default;
};
QX_DECLARE_IID(IZeltDict_MachineProp, 0xCAE31B99, 0x2805, 0x423F, 0x81, 0x08, 0x64, 0x7D, 0xED, 0x8B, 0xDB, 0x6D);
QX_INTERFACE_BASES(IZeltDict_MachineProp, IZeltDict_StructProp);

// Each flag follows the order of its property, and here the two DISPIDs differ by 0xF9A: ModelId
// 0xFB5 and 0x1B, ModelName 0xFB6 and 0x1C, SerialNumber 0xFB7 and 0x1D. A new property needs its
// flag at the matching place.
struct IZeltDict_MachineProp_ModFlags : IZeltDict_StructProp_ModFlags {
  virtual HRESULT get_ModelId_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x1B
  // Flags can be written on their own, so a caller can set or clear one without writing the
  // property.
  virtual HRESULT put_ModelId_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_ModelName_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x1C
  virtual HRESULT put_ModelName_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_SerialNumber_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x1D
  virtual HRESULT put_SerialNumber_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_MachineProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_MachineProp_ModFlags, 0x39B63025, 0x259F, 0x4C72, 0xBE, 0x2A, 0x69, 0x41, 0x55, 0xF1, 0xAD, 0xB0);
QX_INTERFACE_BASES(IZeltDict_MachineProp_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);

DEFINE_GUID(CLSID_MachineProp, 0x29729969, 0x293C, 0x467D, 0x85, 0xBC, 0x29, 0x82, 0x12, 0xCE, 0x7E, 0x17);

// ---- MachineElementProp: the properties of MachineProp ----
struct IZeltDict_MachineElementProp : IZeltDict_StructProp {
  // These accessors are repeated, not inherited from IZeltDict_MachineProp: the two types are
  // unrelated in C++ beyond their common base, and a change meant for both has to be made twice.
  virtual HRESULT get_ModelId(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 0xFB5
  virtual HRESULT put_ModelId(QX_IN LONG newVal) = 0;
  virtual HRESULT get_ModelName(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 0xFB6
  virtual HRESULT put_ModelName(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_SerialNumber(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 0xFB7
  virtual HRESULT put_SerialNumber(QX_IN BSTR newVal) = 0;

 protected:
  ~IZeltDict_MachineElementProp() = default;
};
// A separate IID despite the identical method list, so that a query can tell a machine element
// from a machine.
QX_DECLARE_IID(IZeltDict_MachineElementProp, 0x0448E341, 0x996D, 0x4C6A, 0xB1, 0x80, 0xAA, 0xF9, 0x3F, 0xBE, 0xF4, 0xB7);
QX_INTERFACE_BASES(IZeltDict_MachineElementProp, IZeltDict_StructProp);

struct IZeltDict_MachineElementProp_ModFlags : IZeltDict_StructProp_ModFlags {
  virtual HRESULT get_ModelId_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x1B
  virtual HRESULT put_ModelId_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_ModelName_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x1C
  virtual HRESULT put_ModelName_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_SerialNumber_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x1D
  virtual HRESULT put_SerialNumber_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_MachineElementProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_MachineElementProp_ModFlags, 0x921E77DA, 0x1946, 0x4523, 0xBC, 0x3E, 0x02, 0xF6, 0xB0, 0x9E, 0x54, 0x05);
QX_INTERFACE_BASES(IZeltDict_MachineElementProp_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);

DEFINE_GUID(CLSID_MachineElementProp, 0xE88FD9A2, 0x824C, 0x4D7C, 0x9F, 0x07, 0xFD, 0xBB, 0x39, 0x43, 0x24, 0x09);

// ---- MachineModelProp: maker and an opaque picture ----
struct IZeltDict_MachineModelProp : IZeltDict_StructProp {
  // DISPID 0xFB5 is reused: it means SegmentType on a segment, ModelId on a machine and
  // Manufacturer here. A DISPID is therefore meaningful only together with its interface.
  virtual HRESULT get_Manufacturer(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 0xFB5
  virtual HRESULT put_Manufacturer(QX_IN BSTR newVal) = 0;
  // The type tag is 0x2000 | 0x11 = 0x2011, a SAFEARRAY of bytes. The caller initialises the
  // VARIANT beforehand and releases the array afterwards with VariantClear.
  virtual HRESULT get_Picture(QX_OUT QX_RETVAL VARIANT* pVal) = 0;  // DISPID 0xFB6 (VT_ARRAY | VT_UI1)
  // Passing by value copies only the VARIANT structure; its array pointer still refers to the
  // caller's SAFEARRAY, so an implementation that keeps the picture needs its own copy of the
  // array.
  virtual HRESULT put_Picture(QX_IN VARIANT newVal) = 0;

 protected:
  ~IZeltDict_MachineModelProp() = default;
};
QX_DECLARE_IID(IZeltDict_MachineModelProp, 0x19E59FF4, 0x99A6, 0x4F17, 0xA8, 0xB4, 0x6F, 0xAD, 0x44, 0x20, 0x76, 0x5C);
QX_INTERFACE_BASES(IZeltDict_MachineModelProp, IZeltDict_StructProp);

struct IZeltDict_MachineModelProp_ModFlags : IZeltDict_StructProp_ModFlags {
  virtual HRESULT get_Manufacturer_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x1B
  virtual HRESULT put_Manufacturer_changed(QX_IN VARIANT_BOOL newVal) = 0;
  // Lets a caller ask about the picture's flag without fetching the whole byte array.
  virtual HRESULT get_Picture_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x1C
  virtual HRESULT put_Picture_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_MachineModelProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_MachineModelProp_ModFlags, 0xC377A106, 0x21BC, 0x4D24, 0xA7, 0xC1, 0xC8, 0xD0, 0x8F, 0x5C, 0xC6, 0x67);
QX_INTERFACE_BASES(IZeltDict_MachineModelProp_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);

DEFINE_GUID(CLSID_MachineModelProp, 0xF22E1D8C, 0x5905, 0x4114, 0xB0, 0x1C, 0x17, 0xA0, 0xD5, 0x31, 0x64, 0xCD);

// ---- ElementModelProp: the properties of MachineModelProp ----
struct IZeltDict_ElementModelProp : IZeltDict_StructProp {
  // Same names, order and DISPIDs as in IZeltDict_MachineModelProp, but declared independently, so
  // keep the two in step by hand.
  virtual HRESULT get_Manufacturer(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 0xFB5
  virtual HRESULT put_Manufacturer(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_Picture(QX_OUT QX_RETVAL VARIANT* pVal) = 0;  // DISPID 0xFB6 (VT_ARRAY | VT_UI1)
  virtual HRESULT put_Picture(QX_IN VARIANT newVal) = 0;

 protected:
  ~IZeltDict_ElementModelProp() = default;
};
QX_DECLARE_IID(IZeltDict_ElementModelProp, 0xBD0F364D, 0xDEFF, 0x446C, 0x92, 0x3D, 0xDD, 0xA7, 0x9A, 0x57, 0x8D, 0xE9);
QX_INTERFACE_BASES(IZeltDict_ElementModelProp, IZeltDict_StructProp);

// The flag numbers match those of the machine model, yet the interface is distinct: a pointer to
// one flag interface cannot stand in for the other, and each is obtained by its own IID.
struct IZeltDict_ElementModelProp_ModFlags : IZeltDict_StructProp_ModFlags {
  virtual HRESULT get_Manufacturer_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x1B
  virtual HRESULT put_Manufacturer_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Picture_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x1C
  virtual HRESULT put_Picture_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_ElementModelProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_ElementModelProp_ModFlags, 0x065EE483, 0xCBBF, 0x4717, 0xA0, 0x4D, 0x6D, 0x25, 0xB1, 0x69, 0x36, 0x17);
QX_INTERFACE_BASES(IZeltDict_ElementModelProp_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);

DEFINE_GUID(CLSID_ElementModelProp, 0xA6B3F203, 0xC86F, 0x4C49, 0x92, 0x3D, 0xE7, 0x52, 0x08, 0xED, 0x44, 0x34);
