// TCollectorDRKX: the container object of a portable collector of the newer family (DRK-210,
// DRK-220, DRK-740). It keeps the collector's settings and description in a portable device
// template (FieldUnitsDO), stores the template's parts in five streams of its two storages,
// exports and imports them as text settings, hands out copies of the template and gives the
// collector's pages the route and machine lists and a converter of its device family. Everything
// runs under the object's own lock.
#pragma once

#include <mutex>
#include <string>

#include "FieldUnits/collector.h"
#include "FieldUnits/template.h"
#include "qx/comptr.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/contobj.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/portabledev.h"

struct IMarshaledObject;

namespace fuclass {

// What a collector class fills into a new object and how it names its streams.
struct TCollectorModel {
  const CLSID* clsid;
  ULONG typeCode;             // 9 DRK-210, 10 DRK-220, 11 DRK-740
  const CLSID* converter;     // the converter of the device family
  ULONG channels;
  ULONG channelsConf;         // not 0: the collector has transducers
  ULONG channelsTrsConf;
  ULONG unitSensConf;         // not 0: the sensitivity unit can be chosen
  const char16_t* picture;    // bitmap of the default resource library
  const char16_t* streamName; // "CollectorDRK740Stream"; the others add "2" and "3"
};

// The model of a collector class; null for a class that is none of the three.
const TCollectorModel* ModelOf(const CLSID& clsid);
// The converter class of a device type code (9 and 10 the DRK-2X0, 11 the DRK-740); null for
// any other.
const CLSID* ConverterOfType(ULONG typeCode);

// Offsets in the template's records.
namespace layout = ::fieldunits::layout;

// Creation flag: the object is a copy without its private part.
inline constexpr DWORD kNoPrivatePartFlag = 0x8;

class TCollectorDRKX final : public TUnknownContainerObject, public IDataStorage, public ICollectorDRKX {
 public:
  TCollectorDRKX() = default;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ---- TUnknownContainerObject ----
  HRESULT InitObject(DWORD dwMode) override;
  void FinalRelease() override;
  HRESULT UpdateProp() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // ---- IDataStorage ----
  HRESULT GetTrend(REFIID riid, void** ppv) override;        // E_NOTIMPL
  HRESULT PutData(IUnknown* pData, DWORD dwFlags) override;  // E_NOTIMPL
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

  // ---- ICollectorDRKX ----
  HRESULT GetRouteList(IUnknown** ppList) override;
  HRESULT GetMachineList(IUnknown** ppList) override;
  HRESULT GetConverter(IUnknown** ppConverter) override;

  // For tests: the private-part flag and the template (not counted).
  bool HasPrivatePart() const { return m_bPrivate; }
  IQXPLPortableDevTemplate3* Template() const { return m_pTemplate.get(); }

 private:
  HRESULT FillDefaults();
  HRESULT Load();
  HRESULT Save();
  HRESULT Streams(bool bSave);
  void NoteBlocks();

  std::recursive_mutex m_lock;
  const TCollectorModel* m_pModel = nullptr;
  qx::ComPtr<IQXPLPortableDevTemplate3> m_pTemplate;
  qx::ComPtr<IMarshaledObject> m_pMarshal;
  BYTE* m_pSettings = nullptr;
  BYTE* m_pDescription = nullptr;
  BYTE* m_pTransducers = nullptr;
  ULONG* m_pUnitSensConf = nullptr;
  bool m_bModified = false;
  bool m_bPrivate = true;
  std::u16string m_Streams[3];
  qx::ComPtr<IUnknown> m_pConverter;  // the last converter made
};

// The class table (ends with an empty row).
extern CLASSDLL_ENTRY_tag g_classTable[];

}  // namespace fuclass
