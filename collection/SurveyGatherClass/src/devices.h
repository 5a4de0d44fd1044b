// The online monitor objects: TOnlineDeviceCollectorBase (settings of one device, their text
// form, the collector manager set up for the device, its channel configuration and baud rates)
// and the three classes that fill in its per-class values.
#pragma once

#include <string>

#include "SurveyGather/SurveyGather.h"
#include "SurveyGather/onlinedevice.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "collectorbase/collector.h"
#include "qxbasecf/classdll.h"
#include "qx/comobject.h"
#include "qxcontsup/qxcontsup.h"

namespace surveygatherclass {

class TOnlineDeviceCollectorBase : public TCollector, public ICollectorOnLineDevice, public IContainerClosing {
 public:
  // A do-nothing handler that the manager is advised with (kind 0). Its back-pointer holds no
  // reference.
  class TEventHandler final : public qx::ComObject<TEventHandler, IEventHandler> {
   public:
    explicit TEventHandler(TOnlineDeviceCollectorBase* owner) : m_pOwner(owner) {}
    HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override { return S_OK; }
    HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
    TOnlineDeviceCollectorBase* Owner() const { return m_pOwner; }

   private:
    TOnlineDeviceCollectorBase* m_pOwner;
  };

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ---- overrides of TCollector ----
  ~TOnlineDeviceCollectorBase() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT PrivateLoad() override;
  HRESULT PrivateSave() override;
  HRESULT Load() override;
  HRESULT Save() override;
  HRESULT InitDataTemplate(IUnknown* pSettings) override;
  HRESULT BeforeInit(DWORD dwMode) override;
  HRESULT CopySettings() override;

  // ---- per-class values, in slot order ----
  virtual bool HasProfibusPort() { return true; }
  // Computer of the driver factory; null: created in this process.
  virtual LPCWSTR GetServerName() { return nullptr; }
  virtual const CLSID& GetDriverFactoryClsid() = 0;
  virtual const CLSID& GetParamsEDConverterClsid() = 0;
  virtual const CLSID& GetConfigConverterClsid() = 0;
  virtual const CLSID& GetInspectionConverterClsid() = 0;
  virtual const CLSID& GetOrbitConverterClsid() = 0;
  virtual const CLSID& GetTrendConverterClsid() = 0;
  virtual LPCWSTR GetClassBitmapName() = 0;
  virtual ULONG GetVibroChannelCount() = 0;
  virtual ULONG GetTachoChannelCount() = 0;
  virtual ULONG GetParamsChannelCount() = 0;
  virtual HRESULT CreateBaudRateList() = 0;
  virtual LONG GetAddressOverride() = 0;
  virtual bool GetClassIsInWorkShopSystem() = 0;
  virtual LONG GetClassDeviceTypeID() = 0;

  // ---- ICollectorOnLineDevice ----
  HRESULT NoOperation() override { return S_OK; }
  HRESULT getBusinessObject(REFIID riid, void** ppv) override;
  HRESULT GetCfgByDeviceCannels(REFIID riid, void** ppv) override;
  HRESULT getEnumBaudRates(IEnumArray** ppList) override;

  // ---- IContainerClosing: the manager is let go (a later call makes a new one) ----
  HRESULT ContainerClosing(IObjectContainer* pContainer) override;

  IOnLineDeviceTemplate* Template() const;
  bool NotInsideMachine() const { return m_bNotInsideMachine; }
  bool ManagerReady() const { return m_bManagerReady; }

 protected:
  TOnlineDeviceCollectorBase() : TCollector(Form::kOnlineDevice) {}
  // Fills a new list with entries (value, text); nothing when the list exists.
  HRESULT MakeBaudRateList(const ULONG* values, const char16_t* const* texts, ULONG count);
  HRESULT LoadBusinessData();
  HRESULT CheckSettings() { return S_OK; }
  // The link re-targeted to the point of the same relative path under this object's parent.
  OBJID ResolveOBJID(const OBJID& link);

  qx::ComPtr<IEnumArray> m_pBaudRates;

 private:
  HRESULT PrivateStream(bool bSave);
  // Unadvises and finalizes the manager and lets it go.
  void ReleaseManager();
  void ApplyAddressOverride();
  void SetLinkDefaults();

  bool m_bNotInsideMachine = true;
  bool m_bManagerReady = false;
  LONG m_nAddressOverride = -1;
  qx::ComPtr<IUnknown> m_pManager;
  TOnLineDeviceLink m_ManagerLink{};  // the link the manager was made with
  qx::ComPtr<TEventHandler> m_pHandler;
};

class TCollectorDRK410 : public TOnlineDeviceCollectorBase {
 public:
  const CLSID& GetDriverFactoryClsid() override;
  const CLSID& GetParamsEDConverterClsid() override;
  const CLSID& GetConfigConverterClsid() override;
  const CLSID& GetInspectionConverterClsid() override;
  const CLSID& GetOrbitConverterClsid() override;
  const CLSID& GetTrendConverterClsid() override;
  LPCWSTR GetClassBitmapName() override { return u"BITMAP_410"; }
  ULONG GetVibroChannelCount() override { return 6; }
  ULONG GetTachoChannelCount() override { return 1; }
  ULONG GetParamsChannelCount() override { return 0; }
  HRESULT CreateBaudRateList() override;
  LONG GetAddressOverride() override { return -1; }
  bool GetClassIsInWorkShopSystem() override { return false; }
  LONG GetClassDeviceTypeID() override { return 6; }
};

class TCollectorDRK411 : public TCollectorDRK410 {
 public:
  const CLSID& GetDriverFactoryClsid() override;
  const CLSID& GetConfigConverterClsid() override;
  const CLSID& GetInspectionConverterClsid() override;
  const CLSID& GetOrbitConverterClsid() override;
  const CLSID& GetTrendConverterClsid() override;
  LPCWSTR GetClassBitmapName() override { return u"BITMAP_411"; }
  ULONG GetVibroChannelCount() override { return 16; }
  ULONG GetTachoChannelCount() override { return 3; }
  LONG GetClassDeviceTypeID() override { return 7; }
};

// The machine-shop monitor: reached through the driver factory of the machine-shop server found
// in the plant tree; its bus address is the number of its machine.
class TCollectorQXSCADA : public TOnlineDeviceCollectorBase {
 public:
  bool HasProfibusPort() override { return false; }
  LPCWSTR GetServerName() override;
  const CLSID& GetDriverFactoryClsid() override;
  const CLSID& GetParamsEDConverterClsid() override;
  const CLSID& GetConfigConverterClsid() override;
  const CLSID& GetInspectionConverterClsid() override;
  const CLSID& GetOrbitConverterClsid() override;
  const CLSID& GetTrendConverterClsid() override;
  LPCWSTR GetClassBitmapName() override { return u"BITMAP_STATDEV"; }
  ULONG GetVibroChannelCount() override { return 16; }
  ULONG GetTachoChannelCount() override { return 3; }
  ULONG GetParamsChannelCount() override { return 0; }
  HRESULT CreateBaudRateList() override;
  LONG GetAddressOverride() override;
  bool GetClassIsInWorkShopSystem() override { return true; }
  LONG GetClassDeviceTypeID() override { return 13; }

 private:
  std::u16string m_ServerName;
};

// The class table (ends with an empty row).
extern CLASSDLL_ENTRY_tag g_classTable[];

// The monitor address a machine's text code gives: its number (qxdatcls/textcode.h) up to
// 2147483647; -1, no override, for a code that is no number or a larger one.
LONG MachineNumberOf(const char16_t* text);

}  // namespace surveygatherclass
