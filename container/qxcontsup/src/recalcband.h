// The band recalculation: replays the archived spectra and waveforms of the points below an
// object (and the rotation frequencies archived with them) as records of their inspections, so
// that the calculated bands compute again through their ordinary data-event road.
#pragma once

#include <cstdint>
#include <vector>

#include "qxbasecf/qxbasecf.h"
#include "qx/comptr.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/recalcbands.h"
#include "qxfw/unknown.h"
#include "structlog.h"

struct IDataStorage;
struct IObjectSet;

namespace qxcontsup {

struct RecalcBandParts : IAgregateableObjectConfig, IRecalcBands, IEventSource {};

class TRecalcBand final : public TUnknownT<TUnknown, RecalcBandParts> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IAgregateableObjectConfig: container, owner (neither counted), and a handler kept without a
  // cookie (it receives no progress).
  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown* pHandler) override;
  // IRecalcBands
  HRESULT Recalculate(const OBJID* pStart) override;
  // IEventSource: one subscriber through the global interface table.
  HRESULT Advise(IEventHandler* pHandler, DWORD* pdwCookie, DWORD, IUnknown*) override;
  HRESULT Unadvise(DWORD) override;
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return E_NOTIMPL; }

  // One point's recalculation: S_FALSE when it had nothing to process.
  HRESULT RecalculatePoint(const OBJID& point);

 private:
  void ReportProgress(DWORD percent, const OBJID& point);
  HRESULT ReplaySpectra(const OBJID& object);
  HRESULT ReplayWaves(const OBJID& object);
  // Resets the measured object and its frequency parameters, then replays its archived records,
  // each followed by the frequencies of its inspection; throws on a failure.
  void Replay(const OBJID& measured, int kind, IObjectSet* data, IObjectSet* paramData,
              const std::vector<qx::ComPtr<IDataStorage>>& frequencies);

  IObjectContainer* container_ = nullptr;
  IUnknown* owner_ = nullptr;
  IUnknown* handler_ = nullptr;  // not counted
  TStructSubscriber subscriber_;
  uint64_t inspection_ = 0;  // the inspection time of the record being replayed
};

}  // namespace qxcontsup
