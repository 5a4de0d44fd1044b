// TBaseConverter: the base of the calculated objects. A converter sits below an object that
// stores measured data (its source, followed through the data-event handler with a persistent,
// data-keeping reference to the parent), turns each new source record into a derived record with
// the calculation its class supplies, and keeps the results: in the aggregated trend storage
// (named trends and the archive trend "ARCH"), as a settings row through an aggregated database
// object, and as a data event to the one advised handler.
//
// Streams "ConverterStream": the own storage holds four 32-bit words (row stored, machine, point
// and machine element ids, signed); the shared one the template, then a u32 count of UTF-16
// units of the object path (with its terminator) and the path.
//
// Two locks: the template lock (template, name, text, row writes) and the main lock (data events,
// the advised handler and what is passed to it). The template lock is taken first.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "qxbasecf/evtobj.h"
#include "qxclass/qxclass.h"
#include "qxclass/retention.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates.h"
#include "template/contobjt.h"
#include "template/movedkeys.h"

struct IMarshaledObject;
struct IDBStructObject;
struct ITrendWriteData;
struct ITrendStorageConfig;
struct IDataAttr;

namespace qxclass {

inline constexpr const char16_t* kConverterStream = u"ConverterStream";
// The source reference of a converter: its parent, data kept, advised persistently.
inline constexpr DWORD kConverterSourceFlags = 0x4A;
// The kind word of a record's attributes.
inline constexpr DWORD kConverterKindOrdinary = 0;
inline constexpr DWORD kConverterKindInspection = 0x20000000;
// Open modes of InitObject.
inline constexpr DWORD kConverterOpenNew = 1;
inline constexpr DWORD kConverterOpenExisting = 2;
inline constexpr DWORD kConverterOpenCopy = 5;

class TBaseConverter : public TDataContainerObject,
                       public IDataStorage,
                       public IDeleteData,
                       public IRealTimeTrends,
                       public IQXPL_ContainerObject_InspData,
                       public IQXPL_ContainerObject_CalculateInspData {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT UpdateProp() override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT RenameObject(LPCWSTR pszNewName) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwValue, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown* pSender) override;
  HRESULT Advise(IEventHandler* pSink, DWORD* pdwCookie) override;
  HRESULT Unadvise(DWORD dwCookie) override;
  DWORD GetTndStrPostfix(char16_t* pBuffer, DWORD cchBuffer) override;
  const CLSID* GetDataStorageClsid() override;
  bool IsSharedStorage() override { return false; }
  bool IsSharedStorageEvS() override { return false; }

  // ---- IDataStorage ----
  HRESULT GetTrend(REFIID riid, void** ppv) override;
  HRESULT PutData(IUnknown* pData, DWORD dwFlags) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;
  // ---- IRealTimeTrends ----
  HRESULT GetRealTimeTrend(LPCWSTR pszName, REFIID riid, void** ppv) override;
  // ---- IDeleteData ----
  HRESULT DeleteRange(LONGLONG llFrom, LONGLONG llTo) override;
  HRESULT DeleteAllData(DWORD dwFlags) override;
  // ---- IQXPL_ContainerObject_InspData ----
  HRESULT setInspData(IUnknown* pValue) override;
  HRESULT getInspData(REFIID riid, void** ppv) override;
  HRESULT clearInspData() override;
  HRESULT createInspData(REFIID riid, void** ppv) override;
  // ---- IQXPL_ContainerObject_CalculateInspData ----
  HRESULT calculateInspData(IUnknown* pArg) override;

  // ---- state for the kinds and the tests ----
  bool IsReadOnly() const { return m_bReadOnly; }
  bool HasNoArchive() const { return m_bNoArchive; }
  bool StoredInDatabase() const { return m_bStored != 0; }
  LONG MachineId() const { return m_lDbMachineId; }
  LONG PointId() const { return m_lDbPointId; }
  LONG SubMachineId() const { return m_lDbSubMachineId; }
  DWORD ContainerMode() const { return m_dwContainerMode; }

 protected:
  TBaseConverter() = default;
  ~TBaseConverter() override;

  // ---- hooks of the concrete classes ----
  virtual HRESULT LoadSettings();
  virtual HRESULT SaveSettings();
  virtual HRESULT LoadState();
  virtual HRESULT SaveState();
  virtual bool IsCalculated() { return true; }
  virtual HRESULT InitTemplateFromContainer();
  virtual const CLSID& GetTemplateClsid() = 0;
  virtual const IID& GetTemplateIid() = 0;
  // Where the class keeps its typed template pointer (counted; released with the template).
  virtual IUnknown** GetTemplateSlot() = 0;
  virtual const CLSID& GetDictPropClsid() { return GUID_NULL; }
  virtual const IID& GetDictPropIid() { return GUID_NULL; }
  virtual const CLSID& GetSourceTemplateClsid() = 0;
  virtual const IID& GetSourceTemplateIid() = 0;
  // Where the class keeps the parent's typed template (counted; released with the templates).
  virtual IUnknown** GetSourceTemplateSlot() = 0;
  virtual const CLSID& GetInspDataClsid() = 0;
  virtual const IID& GetInspDataIid() = 0;
  virtual HRESULT SetDefaults() = 0;
  virtual const CLSID& GetDbObjectClsid() = 0;
  // Configures the trend storage and answers the output prototype (counted).
  virtual HRESULT MakeOutputData(ITrendStorageConfig* pConfig, IUnknown** ppOutput) = 0;
  // Where the kind keeps its results (a moved copy gives them its identity; the point events are
  // the data storages').
  virtual ArchivedValues GetArchivedValues() { return {nullptr, nullptr}; }
  virtual HRESULT ResetDbIds();
  virtual HRESULT PrepareOutput(IUnknown* pSource);
  virtual bool CanConvert() { return true; }
  virtual ULONG GetChangeMask() = 0;
  virtual HRESULT StoreResult(IUnknown* pOutput);
  virtual bool KeepArchiveCopy() = 0;
  // The calculation: S_OK when the output is ready to be stored.
  virtual HRESULT Convert(IUnknown* pSource, IDataEventHandler* pHandler, IUnknown* pOutput) = 0;
  virtual HRESULT OnSourceChanged(IUnknown* /*pSource*/, IUnknown* /*pData*/) { return S_OK; }

  // ---- helpers of the concrete classes ----
  std::recursive_mutex& TemplateLock() { return m_templateLock; }
  std::recursive_mutex& MainLock() { return m_mainLock; }
  IStructTemplate* Template() const { return m_pTemplate; }
  IMarshaledObject* SourceTemplatePersist() const { return m_pSourceTemplate; }
  IUnknown* LastSourceData() const { return m_pLastSource; }
  IQXPL_ContainerObject_InspData* SourceInspLink() const { return m_pSourceInsp; }
  IUnknown* OutputPrototype() const { return m_pOutput; }
  LONG Tag() const;
  bool Closing() const { return m_closing.load() != 0; }
  // The dictionary view of the own template (IZeltDict_StructProp filled from it), queried for riid.
  HRESULT BuildDictView(REFIID riid, void** ppv);
  // Sets the modified flag and writes the row.
  HRESULT MarkModified();
  // Replaces the current inspection value (a counted reference is taken).
  void ReplaceInspData(IUnknown* pValue);
  // The object's name from the container (at most 256 characters).
  std::u16string ObjectName();
  // The display name of a class as the container's class enumerator gives it.
  std::u16string ClassDisplayText(REFCLSID clsid);
  // Makes the aggregated settings database object and connects it (once).
  HRESULT CreateDbObject();
  // Writes an error event of the object.
  void LogError(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text = nullptr);
  // Deletes the stored values of the objects linked to this one (throws XCHECK::TXCheck).
  HRESULT ClearLinkedData();

 private:
  HRESULT CreateDataTemplate();
  void ReleaseTemplates();
  void ReadMachineIds();
  void ReadPointId(IDataStorage* point);  // the row id of the point the object is under
  HRESULT SubscribeSources();
  HRESULT FindSourceArchiveRecord(const FILETIME& time, LONG* pEventId, FILETIME* pTime);
  HRESULT FindOwnArchiveId(const FILETIME& time, LONG* pDataId);

  std::recursive_mutex m_mainLock;
  std::u16string m_objectPath;  // "RefObjectPath"
  bool m_bReadOnly = false;
  bool m_bModified = false;
  DWORD m_bStored = 0;
  bool m_bNoArchive = false;
  IQXPL_ContainerObject_InspData* m_pSourceInsp = nullptr;  // counted; mode 1 only
  std::mutex m_inspLock;                                     // guards m_pInspData
  IUnknown* m_pInspData = nullptr;                           // counted
  DWORD m_dwContainerMode = 0;
  std::atomic<LONG> m_closing{0};
  IEventHandler* m_pHandler = nullptr;  // the advised handler (not counted: the local source holds it)
  DWORD m_dwCookie = 0;
  DWORD m_dwNextCookie = 1;
  IUnknown* m_pDbObject = nullptr;         // aggregated settings database object (counted)
  IDBStructObject* m_pDbRecord = nullptr;  // its row interface, not counted
  ITrendWriteData* m_pTrendWriter = nullptr;  // not counted: a part of this object
  IUnknown* m_pOutput = nullptr;           // the output prototype (counted)
  std::recursive_mutex m_templateLock;
  IMarshaledObject* m_pTemplatePersist = nullptr;  // counted
  IStructTemplate* m_pTemplate = nullptr;          // counted
  LONG m_lDbMachineId = -1;
  LONG m_lDbPointId = -1;
  LONG m_lDbSubMachineId = -1;
  OBJID m_subMachine = INVALID_OBJID;
  IDataEventHandler* m_pEvents = nullptr;  // not counted: the base's part
  IUnknown* m_pLastSource = nullptr;       // counted
  IMarshaledObject* m_pSourceTemplate = nullptr;  // counted
};

}  // namespace qxclass
