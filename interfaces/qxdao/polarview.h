// The Nyquist data access object: the bands of a measurement point that can be drawn as an
// amplitude-phase diagram, and the tracks of one band from the measurement database.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"
#include "qxclass/classids.h"  // the container classes the data access objects look for
#include "qxcont/records.h"

struct IObjidArray;

// "QXPL_PolarView_DAO", served by QX_PolarDAO; created by CLSID only.
DEFINE_GUID(CLSID_QXPL_PolarView_DAO, 0xEA836439, 0x0E2D, 0x4DFA, 0x8E, 0xF7, 0x7E, 0x4D, 0xD5, 0x05, 0x73, 0xB5);

struct IQXPL_PolarView_DAO : IUnknown {
  // The point's bands with amplitude, phase and rotation frequency, and their property objects
  // (IZeltDict_BandProp) in the same order, the list queried for riid.
  STDMETHOD(GetBandParams)(QX_OUT IObjidArray** ppBands, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppProps) PURE;
  // One IZeltDict_TrackData per machine event of the time window, in an object-reference array
  // queried for riid. A band never offered gives an empty array.
  STDMETHOD(GetBandTracks)(QX_IN OBJID band, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppTracks) PURE;

 protected:
  ~IQXPL_PolarView_DAO() = default;
};
QX_DECLARE_IID(IQXPL_PolarView_DAO, 0xE3950901, 0x1E6A, 0x4F62, 0xB2, 0xB2, 0x11, 0x4B, 0xDC, 0x10, 0xBD, 0x3E);
