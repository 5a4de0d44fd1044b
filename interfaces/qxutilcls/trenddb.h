// The trend database of the heap file: rings of fixed-size records stamped with a 64-bit time,
// kept in time order; a full ring pushes its oldest record out to a sink. Answered by the heap
// file object (CLSID_HeapDbOnFile) through QueryInterface.
#pragma once

#include "qxutilcls/heapfile.h"

// The sink of records that leave a ring; data points into the mapped file and is valid only
// during the call.
struct ITrendRecord : IUnknown {
  virtual HRESULT OnRecordRemoved(QX_IN DWORD timeLow, QX_IN LONG timeHigh, QX_IN DWORD size,
                                  QX_IN QX_SIZE_IS(size) const void* data) = 0;

 protected:
  ~ITrendRecord() = default;
};
QX_DECLARE_IID(ITrendRecord, 0xA5B35165, 0x2F82, 0x11D3, 0xAD, 0x03, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// One open trend. Index 0 is the newest record, 1 the one before, and so on.
struct ITrendAccess : IUnknown {
  virtual HRESULT Lock(QX_IN BOOL acquire) = 0;
  // S_OK when stored, S_FALSE when refused (older than every record of a full ring).
  virtual HRESULT AddRecord(QX_IN DWORD timeLow, QX_IN LONG timeHigh, QX_IN DWORD size,
                            QX_IN QX_SIZE_IS(size) const void* data, QX_IN QX_UNIQUE ITrendRecord* sink) = 0;
  // S_OK with the time and min(data size, bufferSize) bytes, S_FALSE for an empty slot.
  virtual HRESULT GetRecord(QX_IN DWORD index, QX_OUT LONGLONG* time, QX_IN DWORD bufferSize,
                            QX_OUT QX_SIZE_IS(bufferSize) void* buffer) = 0;
  // The record data inside the mapped file, or null for an empty slot; hold Lock while using it.
  virtual const void* GetRecordPtr(QX_IN DWORD index, QX_OUT LONGLONG* time) = 0;
  virtual HRESULT GetCapacity(QX_OUT DWORD* capacity) = 0;

 protected:
  ~ITrendAccess() = default;
};
QX_DECLARE_IID(ITrendAccess, 0xA5B35166, 0x2F82, 0x11D3, 0xAD, 0x03, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct ITrendDatabase : IUnknown {
  // The new trend's address, or the invalid entry when capacity or data size is 0.
  virtual HEAPENTRY_tag CreateTrend(QX_IN DWORD flags, QX_IN DWORD capacity, QX_IN DWORD dataSize) = 0;
  // S_OK when deleted, S_FALSE when deferred until the trend's last access object is released.
  virtual HRESULT DeleteTrend(QX_IN HEAPENTRY_tag address, QX_IN QX_UNIQUE ITrendRecord* sink) = 0;
  virtual HRESULT OpenTrend(QX_IN const HEAPENTRY_tag* address, QX_IN DWORD reserved, QX_OUT ITrendAccess** access) = 0;
  virtual HRESULT ResizeTrend(QX_IN HEAPENTRY_tag address, QX_IN DWORD capacity, QX_IN DWORD dataSize,
                              QX_IN QX_UNIQUE ITrendRecord* sink) = 0;
  virtual HRESULT GetTrendInfo(QX_IN HEAPENTRY_tag address, QX_OUT QX_UNIQUE DWORD* capacity,
                               QX_OUT QX_UNIQUE DWORD* dataSize) = 0;
  virtual HRESULT FlushTrend(QX_IN HEAPENTRY_tag address, QX_IN QX_UNIQUE ITrendRecord* sink) = 0;

 protected:
  ~ITrendDatabase() = default;
};
QX_DECLARE_IID(ITrendDatabase, 0xA5B35167, 0x2F82, 0x11D3, 0xAD, 0x03, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
