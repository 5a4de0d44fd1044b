// TEventContainerObject: the base of container objects that follow other objects. It aggregates
// a data-event handler (the persistent references to its event sources, advised on request, with
// their current data and text export) and a multi-event source (the handlers advised to this
// object, kept in its storage), and has two small parts: the local event handler through which
// the handler delivers data events to EvDataChanged and EvSourceTerminated, and the local event
// source through which objects of the same process advise this object directly.
//
// TDataContainerObject: the base of container objects that hold measured data. It aggregates the
// data storage whose class the concrete class names (normally a trend storage), whose interfaces
// then become the object's own; its data may live in another object's storage (the data source).
#pragma once

#include "qxbasecf/contobj.h"
#include "qxbasecf/objref.h"

struct IAgregateInit;
struct ILocalTextProperty;

class QX_EXPORT TEventContainerObject : public TUnknownContainerObject {
 public:
  enum : ULONG {
    kSlotEvEmpty = kBaseSlotCount,   // 11
    kSlotEventHandler = 12,          // the handler's IUnknown (aggregated; counted)
    kSlotEventSource = 13,           // the source's IUnknown (aggregated; counted)
    kSlotLocalEventSource = 14,      // the local event source part
    kSlotLocalEventHandler = 15,     // the local event handler part
    kSlotHandlerTextProperty = 16,   // the handler's ILocalTextProperty (not counted)
    kSlotHandlerInit = 17,           // the handler's IAgregateInit (not counted)
    kSlotHandlerEvents = 18,         // the handler's IDataEventHandler (not counted)
    kSlotSourceInit = 19,            // the source's IAgregateInit (not counted)
    kEventSlotCount = 20
  };

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG faObjCnt() const override;
  ~TEventContainerObject() override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT UpdateProp() override;

  // ---- operations added by this class, in slot order ----
  // Advises every event source of the handler (counted: only the first call advises).
  virtual HRESULT AdviseEventSources(bool bWantData);
  virtual HRESULT UnadviseEventSources();
  // Every source's current data, while not advised.
  virtual HRESULT GetSourcesCurrentData();
  // A data event of one of the sources: sender is the handler's IObjectRefCollection, value the
  // reference's user value. The base does nothing.
  virtual HRESULT EvDataChanged(IUnknown* pSender, DWORD dwValue, IUnknown* pData);
  virtual HRESULT EvSourceTerminated(IUnknown* pSender);
  // A sink of the same process advises this object (ILocalEventSource). The base does nothing.
  virtual HRESULT Advise(IEventHandler* pSink, DWORD* pdwCookie);
  virtual HRESULT Unadvise(DWORD dwCookie);
  // Whether the handler's (respectively the source's) data lives in the shared storage rather
  // than the object's own.
  virtual bool IsSharedStorage();
  virtual bool IsSharedStorageEvS();

  // The handler, not counted; null when it could not be created.
  IDataEventHandler* GetDataEventHandler();

 protected:
  TEventContainerObject() = default;
  IAgregateInit* HandlerInit() const;
  IAgregateInit* SourceInit() const;
};

class QX_EXPORT TDataContainerObject : public TEventContainerObject {
 public:
  enum : ULONG {
    kSlotDataStorage = kEventSlotCount,  // 20: the storage's IUnknown (aggregated; counted) or null
    kSlotStorageTextProperty = 21,       // the storage's ILocalTextProperty (not counted)
    kSlotStorageInit = 22,               // the storage's IAgregateInit (not counted)
    kSlotDataEmpty = 23,
    kDataSlotCount = 24
  };

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG faObjCnt() const override;
  ~TDataContainerObject() override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT UpdateProp() override;

  // ---- operations added by this class, in slot order ----
  // The GUID of the object's own OBJID in registry form with braces: the characters written with
  // the terminating zero, 0 when the buffer is too small.
  virtual DWORD GetTndStrPostfix(char16_t* pBuffer, DWORD cchBuffer);
  // The class of the data storage; null for an object without one.
  virtual const CLSID* GetDataStorageClsid() = 0;

 protected:
  TDataContainerObject() = default;
  // The object whose own storage keeps this object's data; INVALID_OBJID (the default): none.
  // Set before the object is initialised.
  void SetDataSource(const OBJID& source) { m_DataSource = source; }
  const OBJID& DataSource() const { return m_DataSource; }

 private:
  OBJID m_DataSource = INVALID_OBJID;
};
