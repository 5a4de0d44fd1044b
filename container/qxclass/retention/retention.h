// TRetention: the base of the data storages of a measurement point (parameters, spectra,
// waveforms). It keeps the settings of its kind in a settings template persisted in the stream
// "RetentionStream" of its first storage and mirrored as one row through an aggregated settings
// database object, its measured records in the aggregated trend storage (real-time trends and the
// archive trend "ARCH"), and the value of the current inspection in memory.
//
// The first storage's "RetentionStream" holds the template, then a u32 count of UTF-16 units of
// the object path (with its terminator) and the path; the second storage's holds three 32-bit
// values: the row-stored flag, the machine's and the machine element's database identities.
//
// Two locks: the settings lock (template, streams, text, row writes) and the data lock (the
// notification sink and what is sent through it). The settings lock is always taken first.
//
// A kind (TRetentionParam ...) answers the class constants and fills its defaults, its trend
// storage's configuration and its text.
#pragma once

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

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
struct IZeltDict_StructProp;

namespace qxclass {

inline constexpr const char16_t* kRetentionStream = u"RetentionStream";

// PutData kind words (the third word of a record's attributes).
inline constexpr DWORD kDataKindOrdinary = 0;
inline constexpr DWORD kDataKindReplayed = 0x10000000;
inline constexpr DWORD kDataKindInspection = 0x20000000;
inline constexpr DWORD kDataKindReset = 0x30000000;

// Codes of the notifications to the advised sink.
inline constexpr DWORD kRetentionNotifySettings = 1;
inline constexpr DWORD kRetentionNotifyData = 2;

// Change bits of a template that the object refuses from SetDataTemplate.
inline constexpr ULONG kRetentionRefusedChanges = CH_STRUCT_id | CH_STRUCT_parent_id | CH_STRUCT_name;

// The object path that follows the template in the settings stream: a u32 count of UTF-16 units
// (with the terminator), then the text. A missing or short count reads as an empty path; the text
// ends at its terminator or at the end of the stream, and no more than the stream holds is read.
std::u16string ReadRetentionPath(IStream* pStream);
// Writes the count (the path's length and its terminator) and the path with its terminator.
HRESULT WriteRetentionPath(IStream* pStream, const std::u16string& path);

// The trend name postfix of an object below a machine that is a link of another object: the link
// source's identity, written into pBuffer; *pWritten is its length (0 if it did not fit). False,
// with pBuffer untouched, when the object has no machine above it or is not a link.
bool LinkSourceTndPostfix(TUnknownContainerObject& self, char16_t* pBuffer, DWORD cchBuffer, DWORD* pWritten);

// Deletes all data of the objects that own stored values for self: the objects linked to self
// when self is itself a link (self alone when nothing links to it), else the links of the objects
// linked to self. With
// notifyDataChanged the container's clients hear of a data change of self first. Failures throw
// (XCHECK); the answer is the last deletion's.
HRESULT DeleteLinkedData(TUnknownContainerObject& self, bool selfIsLink, bool notifyDataChanged);
// Deletes the values a link object keeps in the archive (IDeleteData::DeleteAllData of a link):
// with dwFlags 0 also its children's, and the object is then marked as holding no data (state 2).
// E_UNEXPECTED without a container; failures throw (XCHECK).
HRESULT DeleteOwnValues(TUnknownContainerObject& self, IUnknown* archive, DWORD dwFlags);
// The description of a settings template in its dictionary view: the template's id, name (also
// the visible name), text code and comment, then tag as the identity (throws XCHECK::TXCheck).
void DescribeTemplate(IZeltDict_StructProp* prop, IStructTemplate* t, LONG tag);

// The state words (little-endian u32) at the start of the stream pszStream of an object's own
// storage, as the storages and the calculated objects keep them. Reading takes all of them or
// none: a state not yet written leaves the words as they are. Writing cuts the stream behind them.
HRESULT LoadStateWords(IStorage* pStorage, const char16_t* pszStream, DWORD* words, ULONG count);
HRESULT SaveStateWords(IStorage* pStorage, const char16_t* pszStream, const DWORD* words, ULONG count);
// The settings of an object in the stream pszStream of its shared storage: the template, then the
// object path (WriteRetentionPath); the stream is cut behind them.
HRESULT SaveSettingsStream(IStorage* pStorage, const char16_t* pszStream, IMarshaledObject* pTemplate,
                           const std::u16string& path);
// Links a point event made for a value of an inspection to the inspection (its machine event) in
// the container's archive (throws XCHECK::TXCheck).
void LinkPointEventToInspection(IObjectContainer* container, LONG pointEvent, LONG inspection);
// The archive (the container's global object); a failure is written to self's event log.
HRESULT OpenContainerArchive(TUnknownContainerObject& self, IUnknown** ppArchive);
// Makes self's aggregated settings database object of class clsid (pDbObject, counted) once, with
// its row interface (pDbRecord, not counted), attaches the template and connects the object to
// the archive; without an archive noArchive is set and the object stays unconnected. On a failure
// both pointers are cleared and the error is written to self's event log.
HRESULT CreateSettingsDbObject(TUnknownContainerObject& self, REFCLSID clsid, IStructTemplate* pTemplate,
                               IUnknown*& pDbObject, IDBStructObject*& pDbRecord, bool& noArchive);

// One member of a stored record: its class, interface and role (none for a plain member).
struct TrendSchema {
  const CLSID* clsid;
  const IID* iid;
  const IID* role;
};
// Builds the empty record of the members given, hands it to the trend storage and answers it
// (counted) in *ppPrototype; on a failure *ppPrototype is left alone.
HRESULT SetTrendPrototype(ITrendStorageConfig* pConfig, std::initializer_list<TrendSchema> schemas,
                          IUnknown** ppPrototype);

// Releases each counted pointer that is set, in order, and clears it.
template <class... I>
void ReleaseAndClear(I*&... pointers) {
  auto one = [](auto*& p) {
    if (p) p->Release();
    p = nullptr;
  };
  (one(pointers), ...);
}

class TRetention : public TDataContainerObject,
                   public IDataStorage,
                   public IDeleteData,
                   public IRealTimeTrends,
                   public IQXPL_ContainerObject_InspData {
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
  // A data storage keeps its own trends: it never shares a storage with another object.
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

  // ---- state for the kinds and the tests ----
  bool IsLinked() const { return m_bLinked; }
  bool HasNoArchive() const { return m_bNoArchive; }
  bool StoredInDatabase() const { return m_bStored != 0; }
  LONG MachineId() const { return m_lDbMachineId; }
  LONG SubMachineId() const { return m_lDbSubMachineId; }

 protected:
  TRetention() = default;
  ~TRetention() override;

  // ---- operations of the kinds ----
  virtual HRESULT InitTemplateFromContainer();
  virtual HRESULT CreateDbObject();
  virtual const CLSID& GetTemplateClsid() = 0;
  virtual const IID& GetTemplateIid() = 0;
  // Where the kind keeps its template interface (counted; released at FinalRelease).
  virtual IUnknown** GetKindTemplateSlot() = 0;
  virtual HRESULT InitTemplateDefaults() = 0;
  // Change bits whose change makes the stored data invalid.
  virtual ULONG GetSignificantChanges() = 0;
  virtual const CLSID& GetInspDataClsid() = 0;
  virtual const IID& GetInspDataIid() = 0;
  virtual const CLSID& GetDictPropClsid();
  virtual const IID& GetDictPropIid();
  virtual LPCWSTR GetPointIcon();
  virtual LPCWSTR GetMultiChannelPointIcon();
  virtual HRESULT ShowParentIcons(bool bShow);
  virtual void ResetDbIdentity();
  virtual const CLSID& GetDbObjectClsid() = 0;
  // Configures the trend storage and answers the empty record whose clones are stored (counted).
  virtual HRESULT ConfigureTrendStorage(ITrendStorageConfig* pConfig, IUnknown** ppPrototype) = 0;
  // Where the kind keeps its measured values.
  virtual ArchivedValues GetArchivedValues() { return {nullptr, nullptr}; }
  // The kind's last word on the copy of a record that PutData is about to store (dwKind: the kind
  // word of its attributes); a failure is the answer and nothing is stored.
  virtual HRESULT PrepareStoredCopy(IUnknown* /*pCopy*/, DWORD /*dwKind*/) { return S_OK; }

  // ---- helpers of the kinds ----
  // Guards the template, the streams and the row writes; recursive, taken before the data lock.
  std::recursive_mutex& SettingsLock() { return m_settingsLock; }
  IStructTemplate* Template() const { return m_pTemplate; }
  // Saves the settings and writes the row (the settings changed mark is set first).
  HRESULT SaveAndUpdate();
  // Sends a settings notification with a copy of the template to the sink, when there is one.
  HRESULT NotifySettings(IUnknown* pCopy);
  LONG Tag() const;
  // Points the archive at the kind's value rows (settingId, pointSettingId: the ids of its
  // settings row) with this object's machine ids; the caller holds the settings lock.
  void ConfigureValueArchive(ITrendStorageConfig* pConfig, REFCLSID valueClsid, LONG settingId, LONG pointSettingId);
  // The display name of a class as the container's class enumerator gives it; empty when none.
  std::u16string ClassDisplayText(REFCLSID clsid);

 private:
  HRESULT CreateTemplate();
  void ReleaseTemplate();
  HRESULT LoadSettings();
  HRESULT SaveSettings();
  HRESULT LoadState();
  HRESULT SaveState();
  void ReadMachineIds();
  // The identities the archived rows of this object carry: its settings row, its point, machine
  // and element (-1: none).
  struct ArchivedIds {
    LONG setting = -1;
    LONG point = -1;
    LONG machine = -1;
    LONG subMachine = -1;
    std::vector<LONG> all() const;
  };
  ArchivedIds CurrentArchivedIds() const;
  // A moved copy: the values and point events archived under the source's identities (before)
  // are to get this object's at the source's deletion.
  void ExpectMovedRows(const ArchivedIds& before);
  HRESULT BuildDictView(REFIID riid, void** ppv);
  // Deletes the stored data that no longer match the settings: of the links, or of the links of
  // the links (throws XCHECK::TXCheck at the first failure).
  HRESULT PurgeLinkedData();

  // The sink the local event source installed, not counted (the source holds it).
  IEventHandler* m_pSink = nullptr;
  DWORD m_dwCookie = 0;
  DWORD m_dwNextCookie = 1;
  std::recursive_mutex m_dataLock;  // guards m_pSink and m_dwCookie; held while notifying

  IUnknown* m_pDbObject = nullptr;         // aggregated settings database object (counted)
  IDBStructObject* m_pDbRecord = nullptr;  // its row interface, not counted
  ITrendWriteData* m_pTrendWriter = nullptr;  // the trend storage's writer, not counted
  IUnknown* m_pPrototype = nullptr;        // the empty record (counted)
  std::u16string m_objectPath;             // "RefObjectPath"
  std::atomic<LONG> m_releasing{0};
  bool m_bLinked = false;
  bool m_bSettingsChanged = false;
  DWORD m_bStored = 0;
  std::mutex m_inspLock;                   // guards m_pInspData
  IUnknown* m_pInspData = nullptr;         // counted
  std::recursive_mutex m_settingsLock;
  IMarshaledObject* m_pTemplatePersist = nullptr;  // counted
  IStructTemplate* m_pTemplate = nullptr;          // counted
  LONG m_lDbMachineId = -1;
  LONG m_lDbSubMachineId = -1;
  bool m_bNoArchive = false;
};

}  // namespace qxclass
