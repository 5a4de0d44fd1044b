// The unit vocabulary of the system and the two objects that carry a choice of units.
//
// Unit codes (EN_UNIT_TYPES_tag) are what every subsystem stores, compares and exchanges: a
// hundreds block per kind of quantity plus a running number. Imperial velocity and displacement
// units are 10 above their metric counterparts (112 for 102, 113 for 103). The dictionary holds
// no conversion factors and no display names: conversion is done by the signal mathematics and
// the viewers, keyed by these codes; names come from the resource libraries.
#pragma once

#include "ZeltDict_DomainObjects/common.h"

enum EN_UNIT_TYPES_tag : int32_t {
  // Data kinds: the value's data type, for values without a physical unit.
  EN_UNIT_TYPE_int = 1,
  EN_UNIT_TYPE_real = 2,
  EN_UNIT_TYPE_ascii = 3,
  EN_UNIT_TYPE_string = 4,
  // Vibration.
  EN_UNIT_TYPE_m_s2 = 101,  // acceleration, m/s²
  EN_UNIT_TYPE_mm_s = 102,  // velocity, mm/s
  EN_UNIT_TYPE_mkm = 103,   // displacement, micrometres
  EN_UNIT_TYPE_mv = 104,    // millivolts
  EN_UNIT_TYPE_g = 111,     // acceleration in g
  EN_UNIT_TYPE_in_s = 112,  // velocity, inches per second
  EN_UNIT_TYPE_mils = 113,  // displacement, mils
  EN_UNIT_TYPE_in_s2 = 121, // acceleration, inches per second squared
  EN_UNIT_TYPE_in = 123,    // inches
  // Frequency and speed.
  EN_UNIT_TYPE_Hz = 201,
  EN_UNIT_TYPE_rpm = 202,
  EN_UNIT_TYPE_cpm = 203,  // cycles per minute
  EN_UNIT_TYPE_dps = 204,
  EN_UNIT_TYPE_rps = 205,  // revolutions per second
  // Process parameters (312 is not used).
  EN_UNIT_TYPE_Cels = 301,
  EN_UNIT_TYPE_Kelv = 302,
  EN_UNIT_TYPE_Pa = 303,
  EN_UNIT_TYPE_kPa = 304,
  EN_UNIT_TYPE_MPa = 305,
  EN_UNIT_TYPE_kg_cm2 = 306,
  EN_UNIT_TYPE_Atm = 307,
  EN_UNIT_TYPE_Bar = 308,
  EN_UNIT_TYPE_m3_s = 309,
  EN_UNIT_TYPE_m3_min = 310,
  EN_UNIT_TYPE_m3_hour = 311,
  EN_UNIT_TYPE_kg_s = 313,
  EN_UNIT_TYPE_kg_min = 314,
  EN_UNIT_TYPE_kg_hour = 315,
  EN_UNIT_TYPE_m2_s = 316,
  EN_UNIT_TYPE_W_h = 317,
  EN_UNIT_TYPE_kW_h = 318,
  EN_UNIT_TYPE_W = 319,
  EN_UNIT_TYPE_kW = 320,
  EN_UNIT_TYPE_MW = 321,
  EN_UNIT_TYPE_J_moll = 322,
  EN_UNIT_TYPE_J_m3 = 323,
  EN_UNIT_TYPE_V = 324,
  EN_UNIT_TYPE_kV = 325,
  EN_UNIT_TYPE_percent = 326,
  EN_UNIT_TYPE_m3 = 327,
  EN_UNIT_TYPE_kg_m3 = 328,
  EN_UNIT_TYPE_J = 329,
  EN_UNIT_TYPE_kg_cal = 330,
  EN_UNIT_TYPE_m3_kg = 331,
  EN_UNIT_TYPE_J_cm = 332,
  EN_UNIT_TYPE_kg = 333,
  EN_UNIT_TYPE_mm = 334,
  EN_UNIT_TYPE_cm = 335,
  EN_UNIT_TYPE_m = 336,
  EN_UNIT_TYPE_m_S = 337,
  EN_UNIT_TYPE_L = 338,
  // Angle.
  EN_UNIT_TYPE_rad = 501,
  EN_UNIT_TYPE_deg = 502,
  // Time.
  EN_UNIT_TYPE_msec = 601,
  EN_UNIT_TYPE_sec = 602,
  EN_UNIT_TYPE_min = 603,
  EN_UNIT_TYPE_hr = 604,
  EN_UNIT_TYPE_day = 605,
  EN_UNIT_TYPE_month = 606,
  EN_UNIT_TYPE_year = 607,
  EN_UNIT_TYPE_th_hr = 608,
};

enum EN_UNIT_GROUPS_tag : int32_t {
  EN_UNIT_GROUP_All = 10,
  EN_UNIT_GROUP_Common = 11,
  EN_UNIT_GROUP_Vibration = 12,
  EN_UNIT_GROUP_Frequency = 13,
  EN_UNIT_GROUP_Param = 14,
  EN_UNIT_GROUP_Angle = 15,
  EN_UNIT_GROUP_DateTime = 16,
  EN_UNIT_GROUP_NotWideSpr = 17,
  EN_UNIT_GROUP_Temperature = 18,
  EN_UNIT_GROUP_Pressure = 19,
  EN_UNIT_GROUP_Position = 20,
  EN_UNIT_GROUP_Acceleration = 21,
  EN_UNIT_GROUP_Velocity = 22,
  EN_UNIT_GROUP_Proximity = 23,
  EN_UNIT_GROUP_Voltage = 24,
};

enum EN_CALC_NOTATIONS_tag : int32_t {
  EN_CALC_NOTATION_Si = 1,   // metric
  EN_CALC_NOTATION_Fps = 2,  // foot-pound-second, imperial
};

// The notation in force, the units chosen for acceleration, velocity and proximity measurements,
// and a reference level for each. A fresh object: notation 0 (neither), no unit objects, levels
// 0.0. Unit getters answer E_POINTER while no unit object is held; unit setters refuse null.
struct IZeltDict_SystemOfUnits : IDispatch {
  virtual HRESULT get_CurrentSystem(QX_OUT QX_RETVAL EN_CALC_NOTATIONS_tag* pVal) = 0;  // DISPID 1
  virtual HRESULT put_CurrentSystem(QX_IN EN_CALC_NOTATIONS_tag newVal) = 0;
  virtual HRESULT get_AccelerationUnit(QX_OUT QX_RETVAL IEN_UNIT_TYPES** pVal) = 0;  // DISPID 2
  virtual HRESULT put_AccelerationUnit(QX_IN IEN_UNIT_TYPES* newVal) = 0;
  virtual HRESULT get_VelocityUnit(QX_OUT QX_RETVAL IEN_UNIT_TYPES** pVal) = 0;  // DISPID 3
  virtual HRESULT put_VelocityUnit(QX_IN IEN_UNIT_TYPES* newVal) = 0;
  virtual HRESULT get_ProximityUnit(QX_OUT QX_RETVAL IEN_UNIT_TYPES** pVal) = 0;  // DISPID 4
  virtual HRESULT put_ProximityUnit(QX_IN IEN_UNIT_TYPES* newVal) = 0;
  virtual HRESULT get_AccelerationRefLevel(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // DISPID 5
  virtual HRESULT put_AccelerationRefLevel(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_VelocityRefLevel(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // DISPID 6
  virtual HRESULT put_VelocityRefLevel(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_ProximityRefLevel(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // DISPID 7
  virtual HRESULT put_ProximityRefLevel(QX_IN FLOAT newVal) = 0;

 protected:
  ~IZeltDict_SystemOfUnits() = default;
};
QX_DECLARE_IID(IZeltDict_SystemOfUnits, 0xB0C665E2, 0x4B88, 0x49EE, 0xBA, 0x2C, 0x83, 0x54, 0xF6, 0x56, 0xB3, 0x49);
QX_INTERFACE_BASES(IZeltDict_SystemOfUnits, IDispatch);

// Groups of mutually convertible units. The unit lists that cross this interface are integer
// arrays (ZeltValueObjects.IntArray.1, used through IIntArray), although typed IDispatch.
// A unit found in several groups belongs to the group with the highest code.
struct IZeltDict_SystemOfUnitsDiff : IDispatch {
  // S_OK: convertible (always for srcUnit == dstUnit); S_FALSE: not convertible.
  virtual HRESULT IsUnitsConvertable(QX_IN EN_UNIT_TYPES_tag srcUnit,
                                     QX_IN EN_UNIT_TYPES_tag dstUnit) = 0;  // DISPID 0x60020000
  // A new integer array of the units of srcUnit's group other than srcUnit (empty when in none).
  virtual HRESULT ListOfConvertableUnits(QX_IN EN_UNIT_TYPES_tag srcUnit,
                                         QX_OUT QX_RETVAL IDispatch** ppUnitList) = 0;  // DISPID 0x60020001
  // Defines a group once (E_INVALIDARG for a group already defined, a null or empty list).
  virtual HRESULT AddConvertableGroup(QX_IN EN_UNIT_GROUPS_tag enGroup,
                                      QX_IN IDispatch* pUnitList) = 0;  // DISPID 0x60020002
  virtual HRESULT Clear() = 0;                                          // DISPID 0x60020003

 protected:
  ~IZeltDict_SystemOfUnitsDiff() = default;
};
QX_DECLARE_IID(IZeltDict_SystemOfUnitsDiff, 0xE07CE823, 0x7B82, 0x485A, 0x84, 0x5B, 0x82, 0x94, 0x6B, 0xFF, 0xF3,
               0x43);
QX_INTERFACE_BASES(IZeltDict_SystemOfUnitsDiff, IDispatch);

DEFINE_GUID(CLSID_SystemOfUnits, 0xE45CAFC9, 0x75B3, 0x46C8, 0x97, 0x35, 0x13, 0x88, 0x3D, 0x83, 0x48, 0xDA);
DEFINE_GUID(CLSID_SystemOfUnitsDiff, 0x4250B89C, 0x6222, 0x47BC, 0xB8, 0xCD, 0xB2, 0x71, 0x39, 0x1E, 0xE9, 0x64);
