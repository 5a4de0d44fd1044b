// TRefData: the container's reference data object (the "TRefData" global object). It answers
// IQueryRefData: the reference table of a kind is made by the database query class that serves
// the kind, run against the container's "Archive". One query object is made per kind and kept
// for the object's life. It also carries the container's system of units (IQX_SystemOfUnits) as
// an aggregated database object connected to the archive.
//
// The class is free-threaded: the query cache is guarded by a lock, so two threads asking for
// one kind make one query object.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "qxbasecf/contobj.h"
#include "qxclass/qxclass.h"
#include "template/contobjt.h"

struct IObjectContainer;

namespace qxclass {

class TRefData : public TUnknownContainerObject, public IQueryRefData {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  void FinalRelease() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }

  // IQueryRefData
  HRESULT QueryRefData(DWORD dwLanguage, DWORD dwArgument, IUnknown* pFilter, REFGUID kind, void** ppv) override;

  // The row of the kind in the table of kinds; -1 when the kind is unknown.
  static int KindRow(REFGUID kind);
  // Query objects made so far (one per row asked for).
  size_t CachedQueries();

 protected:
  TRefData() = default;

 private:
  std::mutex m_cacheLock;                 // guards m_cache
  std::map<ULONG, IUnknown*> m_cache;     // row -> query object (counted)
  IUnknown* m_pUnits = nullptr;           // the aggregated system of units (counted)
};

QXCLASS_FINAL(TRefData);

// The language the reference tables are asked in: the configured language of the resources, else
// the user's default.
DWORD RefDataLanguage();

// The caption of a measurement point: its number (or "#" below 1), its direction name and its
// code text, separated by single spaces. S_FALSE (and an empty caption) when the point or its
// templates cannot be read.
HRESULT BuildPointCaption(IObjectContainer* pContainer, const OBJID& point, std::u16string& caption);

}  // namespace qxclass
