// Transducer-model, transducer and measurement-point property classes of
// ZeltDict_DomainObjects: where and with what a vibration signal is measured.
// Method order is the vtable order; DISPIDs beside each accessor.
#pragma once

#include "ZeltDict_DomainObjects/common.h"

// ---- TransducerModelProp ----
struct IZeltDict_TransducerModelProp : IZeltDict_StructProp {
  // The unit travels as an IEN_UNIT_TYPES object, not as a plain number. By the COM rule for
  // returned interface pointers, the caller owns the reference it receives and must Release it.
  // The get and put methods share one DISPID, and Invoke tells them apart by its property-get or
  // property-put flag.
  virtual HRESULT get_SensorUnitType(QX_OUT QX_RETVAL IEN_UNIT_TYPES** pVal) = 0;  // 0xFB5
  virtual HRESULT put_SensorUnitType(QX_IN IEN_UNIT_TYPES* newVal) = 0;
  virtual HRESULT get_SensivityUnitType(QX_OUT QX_RETVAL IEN_UNIT_TYPES** pVal) = 0;  // 0xFB6
  virtual HRESULT put_SensivityUnitType(QX_IN IEN_UNIT_TYPES* newVal) = 0;
  virtual HRESULT get_SensivityDef(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB7
  virtual HRESULT put_SensivityDef(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_DisplacementDef(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB8
  virtual HRESULT put_DisplacementDef(QX_IN FLOAT newVal) = 0;
  // By the BSTR rules the caller frees the string it gets back with SysFreeString, while a string
  // passed to the setter stays the caller's to free.
  virtual HRESULT get_SerialNumberDef(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // 0xFB9
  virtual HRESULT put_SerialNumberDef(QX_IN BSTR newVal) = 0;

 protected:
  // Protected, so that delete through an interface pointer does not compile and holders let go
  // with Release. It is not marked virtual because a virtual destructor would take vtable entries
  // and shift the slots of derived interfaces.
  ~IZeltDict_TransducerModelProp() = default;
};
QX_DECLARE_IID(IZeltDict_TransducerModelProp, 0x143D4100, 0xAB90, 0x4352, 0x9D, 0x24, 0x84, 0x4D, 0x59, 0x4E, 0xBD, 0x53);
QX_INTERFACE_BASES(IZeltDict_TransducerModelProp, IZeltDict_StructProp);

// Flag numbers run parallel to the property numbers, 0xF9A lower: SensorUnitType 0xFB5 gives 0x1B
// and SerialNumberDef 0xFB9 gives 0x1F. A property added above needs its own flag pair here to
// keep the two in step.
struct IZeltDict_TransducerModelProp_ModFlags : IZeltDict_StructProp_ModFlags {
  // A set VARIANT_BOOL is -1 (VARIANT_TRUE), not 1, so test it against VARIANT_FALSE. The setter
  // lets a caller raise or clear the flag without writing the property itself.
  virtual HRESULT get_SensorUnitType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1B
  virtual HRESULT put_SensorUnitType_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_SensivityUnitType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1C
  virtual HRESULT put_SensivityUnitType_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_SensivityDef_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1D
  virtual HRESULT put_SensivityDef_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_DisplacementDef_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1E
  virtual HRESULT put_DisplacementDef_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_SerialNumberDef_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1F
  virtual HRESULT put_SerialNumberDef_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_TransducerModelProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_TransducerModelProp_ModFlags, 0x67EE8F07, 0xBCF8, 0x4803, 0xA0, 0x6B, 0xBC, 0xC0, 0x18, 0xF3, 0xB6, 0xCD);
QX_INTERFACE_BASES(IZeltDict_TransducerModelProp_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);
DEFINE_GUID(CLSID_TransducerModelProp, 0x7DFDA64A, 0xCC37, 0x42DF, 0x93, 0xED, 0xE6, 0x94, 0xF9, 0x3C, 0x4C, 0xE6);

// ---- TransducerProp ----
struct IZeltDict_TransducerProp : IZeltDict_StructProp {
  // DISPIDs are unique only within one interface: 0xFB5 is Sensivity here but SensorUnitType in
  // the model interface. A late-bound caller that caches a number must keep it together with the
  // interface it came from.
  virtual HRESULT get_Sensivity(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB5
  virtual HRESULT put_Sensivity(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_Displacement(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB6
  virtual HRESULT put_Displacement(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_SerialNumber(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // 0xFB7
  virtual HRESULT put_SerialNumber(QX_IN BSTR newVal) = 0;

 protected:
  ~IZeltDict_TransducerProp() = default;
};
QX_DECLARE_IID(IZeltDict_TransducerProp, 0xA24A33F1, 0xC114, 0x4D39, 0xB8, 0x5C, 0x8C, 0x92, 0x69, 0x6E, 0x03, 0xB6);
QX_INTERFACE_BASES(IZeltDict_TransducerProp, IZeltDict_StructProp);

// The same flag number can mean another property in the model twin: 0x1D is SerialNumber here and
// SensivityDef there.
struct IZeltDict_TransducerProp_ModFlags : IZeltDict_StructProp_ModFlags {
  virtual HRESULT get_Sensivity_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1B
  virtual HRESULT put_Sensivity_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Displacement_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1C
  virtual HRESULT put_Displacement_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_SerialNumber_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1D
  virtual HRESULT put_SerialNumber_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_TransducerProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_TransducerProp_ModFlags, 0x586DF706, 0xB139, 0x4A4A, 0xB9, 0x49, 0x6D, 0x0E, 0xBC, 0x12, 0x09, 0x52);
QX_INTERFACE_BASES(IZeltDict_TransducerProp_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);
DEFINE_GUID(CLSID_TransducerProp, 0xF795F8C1, 0xCDC2, 0x4332, 0x94, 0x3F, 0x85, 0x8E, 0x73, 0x67, 0xB6, 0xAE);

// ---- PointProp ----
// Direction is indexed by channel, 0 to Channels - 1; the list follows Channels lazily (it is
// resized whenever Direction is read or written). Accessors are in DISPID order.
struct IZeltDict_PointProp : IZeltDict_StructProp {
  virtual HRESULT get_Channels(QX_OUT QX_RETVAL LONG* pVal) = 0;  // 0xFB5
  // Writing the count does not resize the direction list by itself. Going from 3 to 1 and back to
  // 3 with no Direction access in between never passes the list through length 1, while one access
  // at 1 cuts it to a single entry.
  virtual HRESULT put_Channels(QX_IN LONG newVal) = 0;
  virtual HRESULT get_PointNumber(QX_OUT QX_RETVAL LONG* pVal) = 0;  // 0xFB6
  virtual HRESULT put_PointNumber(QX_IN LONG newVal) = 0;
  virtual HRESULT get_Suffix(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // 0xFB7
  virtual HRESULT put_Suffix(QX_IN BSTR newVal) = 0;
  // The index is a real argument before the out pointer, in late-bound calls too. With Channels at
  // 3 the valid indexes are 0, 1 and 2, so 3 is already one past the end.
  virtual HRESULT get_Direction(QX_IN LONG dwIndex, QX_OUT QX_RETVAL IEN_DIRECTION_TYPES** pVal) = 0;  // 0xFB8
  virtual HRESULT put_Direction(QX_IN LONG dwIndex, QX_IN IEN_DIRECTION_TYPES* newVal) = 0;
  virtual HRESULT get_UserData(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFB9
  virtual HRESULT put_UserData(QX_IN IDispatch* newVal) = 0;

 protected:
  ~IZeltDict_PointProp() = default;
};
QX_DECLARE_IID(IZeltDict_PointProp, 0xE4D66B58, 0xDF25, 0x4B70, 0x97, 0x26, 0x58, 0x8F, 0xD2, 0x15, 0x71, 0xBB);
QX_INTERFACE_BASES(IZeltDict_PointProp, IZeltDict_StructProp);

struct IZeltDict_PointProp_ModFlags : IZeltDict_StructProp_ModFlags {
  virtual HRESULT get_Channels_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1B
  virtual HRESULT put_Channels_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_PointNumber_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1C
  virtual HRESULT put_PointNumber_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Suffix_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1D
  virtual HRESULT put_Suffix_changed(QX_IN VARIANT_BOOL newVal) = 0;
  // There is one flag for the whole direction list. It takes no index, so it cannot tell which
  // channel was altered.
  virtual HRESULT get_Direction_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1E
  virtual HRESULT put_Direction_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_UserData_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1F
  virtual HRESULT put_UserData_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_PointProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_PointProp_ModFlags, 0x8F88C315, 0xEC24, 0x4603, 0x87, 0x7C, 0x2D, 0x92, 0x42, 0x1E, 0x7D, 0x28);
QX_INTERFACE_BASES(IZeltDict_PointProp_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);
DEFINE_GUID(CLSID_PointProp, 0xA9517DA7, 0x9653, 0x4B54, 0xB4, 0x81, 0x24, 0x80, 0x4C, 0x70, 0xA5, 0x96);
