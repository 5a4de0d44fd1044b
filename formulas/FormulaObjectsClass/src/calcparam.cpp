// CCalculatedParam_Impl: layout, interface map, opening, the settings stream and the database
// record, renaming and removal, the archive and its records, the advised sink and the deletion of
// stored values. The settings exchange and the text settings are in exchange.cpp.
#include "calcparam.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "FormulaObjectDO/formulaedit.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/storage.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/formuladbobj.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/conthelper.h"

namespace formulaobjects {

namespace {

constexpr const char16_t* kArchTrend = u"ARCH";
// The kind of link between a stored value and its inspection's point event.
constexpr LONG kInspectionLinkType = 4;
// The information mask of a source: class and record id.
constexpr DWORD kSourceInfoMask = F_OBJINFO_CLSID | F_OBJINFO_TAG;
// The data kind of the archive: a parameter's value rows.
constexpr GUID kArchiveIdentity = CLSID_DBParamValue;

// The variables of a settings object (id 601 each).
qx::ComPtr<IZeltCommon_ObjectRefArray> variablesOf(IFormulaObject_Settings* s) {
  // chk raises on a failed call, so these helpers need a caller that catches TXCheck. A successful
  // call can still leave the list null, which is why the callers test it before counting.
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  chk(s->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void()), kMsgCall, kCatObject);
  return list;
}

// The index must lie below the list's GetCount. The source passes below change the settings
// through the returned object and put nothing back into the list.
qx::ComPtr<IFormulaObject_Variable> variableAt(IZeltCommon_ObjectRefArray* list, ULONG i) {
  qx::ComPtr<IFormulaObject_Variable> v;
  chk(list->getAt(i, IID_IFormulaObject_Variable, v.put_void()), kMsgCall, kCatObject);
  return v;
}

}  // namespace

// The class of this object is among the accepted ones, so one calculated parameter can feed
// another. CheckSourcesAfterLoading clears a variable whose source has any other class.
bool IsAcceptedSourceClass(const GUID& clsid) {
  return clsid == CLSID_RetentionSpectrum || clsid == CLSID_RetentionParam || clsid == CLSID_RetentionWave ||
         clsid == CLSID_CalcBand || clsid == CLSID_CalcPhase || clsid == CLSID_CalculatedParam;
}

namespace {

// The settings last seen of each calculated parameter (a hash of their bytes) and their version.
class SettingsVersions {
 public:
  // Gives an object a new version only when the hash of its bytes differs from the last one noted.
  // The counter is shared by all ids: A noted first gets 1, B gets 2, A with the same bytes stays
  // at 1, and A with changed bytes gets 3.
  void Note(const OBJID& id, const std::vector<BYTE>& bytes) {
    // The hash is computed before the lock is taken, so long settings don't hold up other threads.
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const BYTE b : bytes) hash = (hash ^ b) * 1099511628211ull;
    std::lock_guard<std::mutex> lock(mutex_);
    // The version 0 inserted here is replaced on the next line under the same lock, so no reader
    // sees it as a stored version.
    auto [it, made] = seen_.try_emplace(keyOf(id), Seen{hash, 0});
    if (made || it->second.hash != hash) it->second = Seen{hash, ++last_};
  }
  // Returns 0 for an id that was never noted. Real versions start at 1, so the two cases can't be
  // confused.
  uint64_t VersionOf(const OBJID& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = seen_.find(keyOf(id));
    return it == seen_.end() ? 0 : it->second.version;
  }

 private:
  using Key = std::array<uint8_t, sizeof(OBJID)>;
  struct Seen {
    uint64_t hash;
    uint64_t version;
  };
  // The map needs an ordered key, and an array of bytes compares by itself. This relies on equal
  // ids having equal bytes throughout.
  static Key keyOf(const OBJID& id) {
    Key k{};
    std::memcpy(k.data(), &id, sizeof id);
    return k;
  }
  // Guards both the map and the counter. The table is shared by all parameters in the process, so
  // the lock of a single parameter would not protect it.
  std::mutex mutex_;
  std::map<Key, Seen> seen_;
  // Raised before use, so the first version handed out is 1.
  uint64_t last_ = 0;
};

SettingsVersions& settingsVersions() {
  // Built on the first call, which C++ makes thread-safe, so the table doesn't depend on the order
  // in which static objects are constructed.
  static SettingsVersions v;
  return v;
}

// The whole stream from its start, the stream left at its start.
std::vector<BYTE> bytesFromStart(IStream* stream) {
  std::vector<BYTE> bytes;
  LARGE_INTEGER zero{};
  chk(stream->Seek(zero, STREAM_SEEK_SET, nullptr), kMsgCall, kCatObject);
  BYTE chunk[4096];
  for (;;) {
    ULONG got = 0;
    chk(stream->Read(chunk, sizeof chunk, &got), kMsgCall, kCatObject);
    bytes.insert(bytes.end(), chunk, chunk + got);
    // A short read marks the end. A stream of 5000 bytes is read as 4096 and 904; one of exactly
    // 4096 bytes needs a second read that returns 0.
    if (got < sizeof chunk) break;
  }
  chk(stream->Seek(zero, STREAM_SEEK_SET, nullptr), kMsgCall, kCatObject);
  return bytes;
}

}  // namespace

uint64_t FormulaSettingsVersion(const OBJID& id) { return settingsVersions().VersionOf(id); }

// Reports trouble by raising, a null container included, and never by a mode value. A caller must
// be inside a handler for TXCheck.
DWORD CurrentContainerMode(IObjectContainer* container) {
  if (!container) chk(E_UNEXPECTED, kMsgQuery, kCatCom);
  qx::ComPtr<IContainerMode> mode;
  chk(container->QueryInterface(IID_IContainerMode, mode.put_void()), kMsgQuery, kCatCom);
  DWORD now = 0;
  chk(mode->getMode(&now), kMsgCall, kCatObject);
  return now;
}

// Both values stay invalid until InitObject finds a grandparent. RepointSources tests the id and
// leaves the sources alone while it is invalid.
CCalculatedParam_Impl::CCalculatedParam_Impl() : m_grandparent(INVALID_OBJID), m_grandparentClass(INVALID_GUID) {}

// Releases whatever raw references are still held. FinalRelease and ReleaseContainer set the
// pointers they release to null, so nothing is released twice. The archive part is missing here
// because no reference to it is kept.
CCalculatedParam_Impl::~CCalculatedParam_Impl() {
  m_analysisSources.clear();
  if (m_pInspData) m_pInspData->Release();
  if (m_pSettingsPart) m_pSettingsPart->Release();
  if (m_pSettings) m_pSettings->Release();
  if (m_pSink) m_pSink->Release();
}

const CLSID* CCalculatedParam_Impl::GetDataStorageClsid() { return &CLSID_TrendStorageCalc; }

// Without creation data the result refers to a static invalid id, so callers can take its address
// in either case.
const OBJID& CCalculatedParam_Impl::OwnId() const {
  static constexpr OBJID kNone = INVALID_OBJID;
  const CREATEDATA_tag* cd = GetCreationData();
  return cd ? cd->objid : kNone;
}

// ---- interface map ----

HRESULT CCalculatedParam_Impl::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The database part answers for this interface when there is one. It was created with this
  // object as its outer, so m_pSettingsPart is its own inner IUnknown, and asking it doesn't lead
  // back here. Model instances and parameters without a part fall through to the base.
  if (riid == IID_IDBConnectableObject) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_bModelInstance && m_bSettingsPartPresent && m_pSettingsPart)
      return m_pSettingsPart->QueryInterface(riid, ppv);
  }
  if (AnswerInterface(riid, IID_IDataStorage, static_cast<IDataStorage*>(this), ppv) ||
      AnswerInterface(riid, IID_IRealTimeTrends, static_cast<IRealTimeTrends*>(this), ppv) ||
      AnswerInterface(riid, IID_IDeleteData, static_cast<IDeleteData*>(this), ppv) ||
      AnswerInterface(riid, IID_IFormulaObject, static_cast<IFormulaObject*>(this), ppv) ||
      AnswerInterface(riid, IID_IQXPL_ContainerObject_InspData, static_cast<IQXPL_ContainerObject_InspData*>(this),
                      ppv) ||
      AnswerInterface(riid, IID_IQXPL_ContainerObject_CalculateInspData,
                      static_cast<IQXPL_ContainerObject_CalculateInspData*>(this), ppv) ||
      AnswerInterface(riid, IID_ICopyCompletion, static_cast<ICopyCompletion*>(this), ppv))
    return S_OK;
  return TDataContainerObject::NondelegatingQueryInterface(riid, ppv);
}

// ---- opening ----

HRESULT CCalculatedParam_Impl::InitObject(DWORD dwMode) {
  // The lock is recursive, so a COM call made while it is held may come back into this object on
  // the same thread.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  HRESULT hr = TDataContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  const CREATEDATA_tag* cd = GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!cd || !container) return E_UNEXPECTED;
  // A linked object mirrors a parameter defined in a model. From here on this flag keeps it from
  // writing settings or a database record of its own.
  m_bModelInstance = (cd->dwFlags & F_OBJ_LINKED) != 0;

  // Outside the machine models root: no answer, or a root found above the parameter. Inside the
  // plant tree the container finds none (S_FALSE) and leaves the identity as it was.
  OBJID root = INVALID_OBJID;
  hr = container->FindSubParent(&cd->objid, &CLSID_MachineRootNode, nullptr, &root);
  // A failed lookup is taken as an answer here and doesn't stop the opening; hr is overwritten by
  // the next call.
  m_bOutsideMachineRoot = FAILED(hr) || root != INVALID_OBJID;

  OBJID parent = INVALID_OBJID;
  // The steps form a chain: parent, grandparent, then the grandparent's class. A failure in any of
  // them ends the opening, while a successful call that yields an invalid id just stops the chain
  // and leaves the later values invalid.
  hr = container->GetParent(&cd->objid, &parent);
  if (SUCCEEDED(hr) && qx::isValidObjid(parent)) {
    hr = container->GetParent(&parent, &m_grandparent);
    if (SUCCEEDED(hr) && qx::isValidObjid(m_grandparent))
      hr = container->GetObjectClass(&m_grandparent, &m_grandparentClass);
  }
  if (FAILED(hr)) return hr;

  try {
    // Needed in every open mode, because PrepareArchive reads the settings block even when the
    // switch below loads nothing.
    chk(CoCreateInstance(CLSID_CFormulaObject_Settings_DO_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject,
                         reinterpret_cast<void**>(&m_pSettings)),
        kMsgCoCreate, kCatCom);
    switch (dwMode) {
      case F_OPEN_CREATE:
        // While this is false, ResolveSource hands back each source unchanged instead of searching
        // the model. Both the normal end and the error handlers set it to true again.
        m_bReady = false;
        if (!m_bModelInstance) {
          // The order matters: the record is inserted from the settings object, so the values must
          // be filled in first. They are also stored before the database is touched, so a
          // parameter without a database part still keeps its definition.
          SetFirstValues();
          SaveSettings();
          CreateDatabasePart();
          // CreateDatabasePart swallows its own errors, so this flag is the only sign that a
          // record can be written.
          if (m_bSettingsPartPresent) WriteRecord(RecordOp::Insert);
        }
        m_bReady = true;
        break;
      case F_OPEN_COPY:
        m_bReady = false;
        LoadSettings();
        // The loaded block still carries the original's ids. They must be replaced before the
        // insert, or the new record would be written under the id of the parameter it was copied
        // from.
        RenewIdentity();
        if (!m_bModelInstance) {
          // Comes before saving, so the stream and the record both receive the sources as they are
          // after repointing.
          RepointSources();
          SaveSettings();
          CreateDatabasePart();
          if (m_bSettingsPartPresent) WriteRecord(RecordOp::Insert);
        }
        m_bReady = true;
        break;
      case F_OPEN_NORMAL:
        // A normal opening writes neither the stream nor the record. Sources cleared or resolved
        // while loading are changed in memory only.
        LoadSettings();
        if (!m_bModelInstance) CreateDatabasePart();
        break;
      default:
        break;
    }
    // Must follow the switch: the archive is configured with the ids that the steps above put into
    // the settings block.
    PrepareArchive();
    m_containerMode = CurrentContainerMode(container.get());
    if (m_containerMode == F_MODE_ANALYSIS && m_bModelInstance) BuildAnalysisSources();
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    m_bReady = true;
    return e.WriteError(Evt(), kCatCom);
  } catch (...) {
    m_bReady = true;
    return E_UNEXPECTED;
  }
}

// ---- settings ----

std::u16string CCalculatedParam_Impl::ObjectName() {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  char16_t name[260] = {};
  chk(container ? container->GetObjectName(&OwnId(), 260, name, nullptr) : E_UNEXPECTED, kMsgCall, kCatObject);
  // The last element is forced to zero, so the conversion to a string ends inside the buffer
  // whatever the call wrote.
  name[259] = 0;
  return name;
}

LONG CCalculatedParam_Impl::MonitoringFormulasPointSettingId() {
  qx::ComPtr<IDataStorage> node;
  HRESULT hr = FindSubParent(CLSID_MonitoringFormulas, IID_IDataStorage, node.put_void(), nullptr);
  // A lookup can succeed without finding anything, and S_FALSE would pass through chk unnoticed.
  // It is turned into E_FAIL here, while a real failure keeps its own code.
  chk(hr == S_OK && node ? S_OK : (FAILED(hr) ? hr : E_FAIL), kMsgNotFound, kCatContainer);
  qx::ComPtr<IPointTemplate> point;
  chk(node->GetDataTemplate(IID_IPointTemplate, point.put_void()), kMsgCall, kCatObject);
  if (!point) chk(E_FAIL, kMsgCall, kCatObject);
  return point->GetId();
}

// Fills the settings of a new parameter: its ids, its name, an empty formula and an empty variable
// list. The record id comes from the creation data, so InitObject has to have checked that first.
void CCalculatedParam_Impl::SetFirstValues() {
  auto s = queryOrRaise<IFormulaObject_Settings>(m_pSettings);
  auto t = queryOrRaise<IStructTemplate>(m_pSettings);
  FORMULA_SETTINGS_BLOCK_tag* block = s->GetBlock();
  if (!block) chk(E_ABORT, kMsgCall, kCatObject);
  const CREATEDATA_tag* cd = GetCreationData();
  block->reserved = 0;
  block->unit_type_id = 2;
  block->setting_id = static_cast<LONG>(cd->dwTag);
  block->point_setting_id = MonitoringFormulasPointSettingId();
  chk(t->SetName(ObjectName().c_str()), kMsgCall, kCatObject);
  chk(s->SetFormula(u""), kMsgCall, kCatObject);
  qx::ComPtr<IUnknown> list;
  chk(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, list.put_void()),
      kMsgCoCreate, kCatCom);
  chk(s->SetVariables(list.get()), kMsgCall, kCatObject);
}

// Replaces only what ties the settings to one object: the two ids and the name. The formula, the
// variables and the unit type stay as they were copied.
void CCalculatedParam_Impl::RenewIdentity() {
  auto s = queryOrRaise<IFormulaObject_Settings>(m_pSettings);
  auto t = queryOrRaise<IStructTemplate>(m_pSettings);
  FORMULA_SETTINGS_BLOCK_tag* block = s->GetBlock();
  if (!block) chk(E_ABORT, kMsgCall, kCatObject);
  block->setting_id = static_cast<LONG>(GetCreationData()->dwTag);
  block->point_setting_id = MonitoringFormulasPointSettingId();
  chk(t->SetName(ObjectName().c_str()), kMsgCall, kCatObject);
}

namespace {

// The settings stream of the first storage, opened or made (mode 0x12).
qx::ComPtr<IStream> openSettingsStream(TUnknownContainerObject& self) {
  auto storage = qx::ComPtr<IStorage>::attach(self.GetObjectStorage(F_STORAGE_SHARED));
  if (!storage) chk(E_ABORT, kMsgCall, kCatObject);
  constexpr DWORD kMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  qx::ComPtr<IStream> stream;
  HRESULT hr = storage->OpenStream(kCalculatedParamStream, nullptr, kMode, 0, stream.put());
  // Creating is tried after any failure to open, not just when the stream is missing. The mode has
  // no STGM_CREATE, so an existing stream that can't be opened makes this call fail as well and
  // isn't emptied. The error raised is then the one from creating.
  if (FAILED(hr)) hr = storage->CreateStream(kCalculatedParamStream, kMode, 0, 0, stream.put());
  chk(hr, kMsgCall, kCatObject);
  return stream;
}

}  // namespace

// Serializes the settings into memory. Any failure gives an empty vector, which SaveSettings
// treats as an error, so no partial bytes are passed on.
std::vector<BYTE> CCalculatedParam_Impl::StreamBytes(IMarshaledObject* settings) {
  qx::ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())) || FAILED(settings->WriteStream(stream.get())))
    return {};
  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  // A move by zero from the current position tells how many bytes were written. The size of the
  // memory block would not do, since an allocation may be larger than its content.
  if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &end)) || FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)))
    return {};
  std::vector<BYTE> bytes(static_cast<size_t>(end.QuadPart));
  ULONG got = 0;
  // A short read counts as a failure even when the call itself succeeds.
  if (!bytes.empty() && (FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got)) ||
                         got != bytes.size()))
    return {};
  return bytes;
}

void CCalculatedParam_Impl::LoadSettings() {
  auto stream = openSettingsStream(*this);
  if (!m_pSettings) chk(E_ABORT, kMsgCall, kCatObject);
  // The sources are checked after reading: what is kept may differ from what the stream holds.
  m_storedBytes.clear();
  // The version is taken from the bytes as stored, before the source check can change the settings
  // in memory. Reading them leaves the stream at its start, where ReadStream has to begin.
  settingsVersions().Note(OwnId(), bytesFromStart(stream.get()));
  chk(m_pSettings->ReadStream(stream.get()), kMsgCall, kCatObject);
  CheckSourcesAfterLoading();
}

void CCalculatedParam_Impl::SaveSettings() {
  if (!m_pSettings) chk(E_ABORT, kMsgCall, kCatObject);
  // Cleared before anything can fail, so after an error the member is empty and doesn't describe
  // content that may no longer be in the stream.
  m_storedBytes.clear();
  // Serialized before the stream is opened, so settings that can't be written out leave the stored
  // definition untouched.
  std::vector<BYTE> bytes = StreamBytes(m_pSettings);
  if (bytes.empty()) chk(E_FAIL, kMsgCall, kCatObject);
  auto stream = openSettingsStream(*this);
  // Written from the start and cut behind: a shorter definition keeps no tail of a longer one.
  LARGE_INTEGER zero{};
  chk(stream->Seek(zero, STREAM_SEEK_SET, nullptr), kMsgCall, kCatObject);
  ULONG done = 0;
  chk(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done), kMsgCall, kCatObject);
  // A write may report success and still store fewer bytes, so the count is checked as well.
  if (done != bytes.size()) chk(STG_E_MEDIUMFULL, kMsgCall, kCatObject);
  ULARGE_INTEGER end{};
  // If 300 bytes replace 500, the write covers the first 300 and this size removes the other 200.
  end.QuadPart = bytes.size();
  chk(stream->SetSize(end), kMsgCall, kCatObject);
  // Noted only after the stream is complete, so a failed save gives no new version. It must come
  // before the next line, which empties the local vector.
  settingsVersions().Note(OwnId(), bytes);
  m_storedBytes = std::move(bytes);
}

// Afterwards each variable either has a source that exists and has an accepted class, or has none.
// In a model instance the source is first exchanged for the matching object of the instance's own
// machine. A failed lookup clears that one variable and the loop goes on.
void CCalculatedParam_Impl::CheckSourcesAfterLoading() {
  auto s = queryOrRaise<IFormulaObject_Settings>(m_pSettings);
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) chk(E_UNEXPECTED, kMsgCall, kCatObject);
  auto list = variablesOf(s.get());
  if (!list) return;
  qx::ComPtr<IObjectIdFeatures> ids;
  for (ULONG i = 0, n = list->GetCount(); i < n; ++i) {
    auto v = variableAt(list.get(), i);
    OBJID source = INVALID_OBJID;
    chk(v->GetSourceId(&source), kMsgCall, kCatObject);
    // A variable without a source is left as it is, including its type.
    if (!qx::isValidObjid(source)) continue;
    if (m_bModelInstance) {
      // A source that cannot be resolved reads as none: the instance still opens.
      try {
        source = ResolveSource(source);
      } catch (const XCHECK::TXCheck&) {
        source = INVALID_OBJID;
      }
      chk(v->SetSourceId(&source), kMsgCall, kCatObject);
      if (!qx::isValidObjid(source)) continue;
    }
    // Fetched on the first variable that needs it, so settings without sources don't require the
    // container to offer this interface.
    if (!ids) chk(container->QueryInterface(IID_IObjectIdFeatures, ids.put_void()), kMsgQuery, kCatCom);
    OBJID known = INVALID_OBJID;
    // Only the success of this call counts; the id it returns isn't stored.
    if (FAILED(ids->ResolveObjectId(&source, &known))) {
      chk(v->SetSourceId(&INVALID_OBJID), kMsgCall, kCatObject);
      continue;
    }
    mconthelper::TObjectInfo info;
    // A call that succeeds can still return no entries or no class array, so both are checked
    // before index 0 is read.
    if (FAILED(container->GetObjectsInfo(&source, 1, kSourceInfoMask, &info)) || info.nCount == 0 || !info.aClassId) {
      chk(v->SetSourceId(&INVALID_OBJID), kMsgCall, kCatObject);
      continue;
    }
    if (!IsAcceptedSourceClass(info.aClassId[0])) {
      chk(v->SetSourceId(&INVALID_OBJID), kMsgCall, kCatObject);
      continue;
    }
    LONG type = 0;
    chk(v->GetType(&type), kMsgCall, kCatObject);
    if (type != 1) chk(v->SetType(1), kMsgCall, kCatObject);
  }
}

// Makes a copied parameter use the inputs of its new surroundings. For each source it finds the
// ancestor that has the class of the new grandparent. If that is a different object, the path from
// there to the source is followed again from the new grandparent. With an original below A and the
// copy below B, an input at A plus path p becomes the one at B plus p.
void CCalculatedParam_Impl::RepointSources() {
  auto s = queryOrRaise<IFormulaObject_Settings>(m_pSettings);
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  auto list = variablesOf(s.get());
  m_pendingSources.clear();
  if (!list || !container || !qx::isValidObjid(m_grandparent)) return;
  for (ULONG i = 0, n = list->GetCount(); i < n; ++i) {
    auto v = variableAt(list.get(), i);
    OBJID source = INVALID_OBJID;
    chk(v->GetSourceId(&source), kMsgCall, kCatObject);
    if (!qx::isValidObjid(source)) continue;
    OBJID ancestor = INVALID_OBJID;
    // A source with no ancestor of the grandparent's class stays as it is.
    const HRESULT lookup = chk(container->FindSubParent(&source, &m_grandparentClass, nullptr, &ancestor), kMsgCall,
                               kCatObject);
    // An ancestor equal to the grandparent means the source already lies in the right branch.
    if (lookup != S_OK || ancestor == m_grandparent) continue;
    WSTRING_tag path{0, nullptr};
    chk(container->GetRelativePath(&ancestor, &source, 1, &path), kMsgCall, kCatObject);
    // The path is copied before its buffer is freed. The buffer belongs to the caller and comes
    // from the COM task allocator.
    const std::u16string relative = path.pszText ? path.pszText : u"";
    CoTaskMemFree(path.pszText);
    OBJID found = INVALID_OBJID;
    if (FAILED(container->FindByPath(relative.c_str(), &m_grandparent, &found, nullptr))) found = INVALID_OBJID;
    // The input may lie in the copied tree after this parameter, copied later.
    if (!qx::isValidObjid(found)) m_pendingSources.emplace_back(i, relative);
    // When nothing was found, this stores the invalid id, so the copy doesn't keep pointing at the
    // original's input. The index and path saved above let CopyCompleted try again.
    chk(v->SetSourceId(&found), kMsgCall, kCatObject);
  }
}

// Second try for the sources RepointSources could not find, made once the whole tree has been
// copied. Inputs that are still missing stay without a source.
HRESULT CCalculatedParam_Impl::CopyCompleted() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Taken out of the member first, so a second call finds nothing left to do, even after an error.
  const auto pending = std::move(m_pendingSources);
  m_pendingSources.clear();
  if (pending.empty()) return S_OK;
  try {
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (!container) chk(E_UNEXPECTED, kMsgCall, kCatObject);
    auto list = variablesOf(queryOrRaise<IFormulaObject_Settings>(m_pSettings).get());
    bool changed = false;
    for (const auto& [i, relative] : pending) {
      // The saved indexes refer to positions in the variable list, so one beyond its present end
      // is skipped.
      if (!list || i >= list->GetCount()) continue;
      OBJID found = INVALID_OBJID;
      if (FAILED(container->FindByPath(relative.c_str(), &m_grandparent, &found, nullptr)) ||
          !qx::isValidObjid(found))
        continue;
      chk(variableAt(list.get(), i)->SetSourceId(&found), kMsgCall, kCatObject);
      changed = true;
    }
    // The stream and the record are written only if at least one source was set.
    if (!changed) return S_OK;
    SaveSettings();
    if (m_bSettingsPartPresent) WriteRecord(RecordOp::Update);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), kCatCom);
  }
}

// Finds the object in this instance's machine model that corresponds to a source from the
// definition. It looks among objects of the same class below the model node for one linked to the
// same origin, and falls back to MirroredSource when none matches. It raises when the source or
// the model node can't be read, which the loading check turns into no source.
OBJID CCalculatedParam_Impl::ResolveSource(const OBJID& source) {
  if (!m_bReady) return source;
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) chk(E_UNEXPECTED, kMsgCall, kCatObject);
  mconthelper::TObjectInfo info;
  chk(container->GetObjectsInfo(&source, 1, kSourceInfoMask, &info), kMsgCall, kCatObject);
  if (info.nCount == 0 || !info.aClassId) chk(E_FAIL, kMsgCall, kCatObject);
  const GUID sourceClass = info.aClassId[0];
  OBJID model = INVALID_OBJID;
  // chk raises only on failure codes, so a lookup that ends without a result has to be raised
  // separately.
  if (chk(FindSubParent(CLSID_MachineModelNode, IID_IUnknown, nullptr, &model), kMsgNotFound, kCatContainer) != S_OK)
    chk(E_FAIL, kMsgNotFound, kCatContainer);
  mconthelper::TObjectInfo below;
  chk(container->FindSubChildren(&model, &sourceClass, nullptr, 0, F_OBJINFO_OBJID, &below), kMsgCall, kCatObject);
  OBJID key = INVALID_OBJID;
  if (container->GetLinkSource(&source, &key, 1) != S_OK || !qx::isValidObjid(key)) key = source;
  for (DWORD i = 0; i < below.nCount && below.aObjectId; ++i) {
    OBJID link = INVALID_OBJID;
    if (container->GetLinkSource(&below.aObjectId[i], &link, 1) == S_OK && link == key) return below.aObjectId[i];
  }
  // The machine's objects mirror the model's one link away, and an element model's two away
  // (through the element's place in the model): a source inside an element model matches none of
  // them by its first link. Its copy is found by its path from the nearest object it shares with
  // the parameter this instance mirrors, taken from this instance's corresponding ancestor.
  return MirroredSource(container.get(), source);
}

// Every failure here returns the invalid id and doesn't raise, so an input that can't be mirrored
// simply reads as none.
OBJID CCalculatedParam_Impl::MirroredSource(IObjectContainer* container, const OBJID& source) {
  const OBJID self = OwnId();
  OBJID definition = INVALID_OBJID, common = INVALID_OBJID;
  // The last argument 0 asks for the end of the link chain, where ResolveSource passes 1 for the
  // first link. The path has to be measured in the tree where the parameter was defined, since
  // that is where it shares an ancestor with the source.
  if (container->GetLinkSource(&self, &definition, 0) != S_OK || !qx::isValidObjid(definition) ||
      container->FindCommonParent(&definition, &source, &common) != S_OK || !qx::isValidObjid(common))
    return INVALID_OBJID;
  WSTRING_tag path{0, nullptr};
  if (FAILED(container->GetRelativePath(&common, &source, 1, &path))) return INVALID_OBJID;
  const std::u16string relative = path.pszText ? path.pszText : u"";
  CoTaskMemFree(path.pszText);
  OBJID found = INVALID_OBJID;
  if (relative.empty() || FAILED(container->FindByPath(relative.c_str(), &self, &found, nullptr)) ||
      !qx::isValidObjid(found))
    return INVALID_OBJID;
  // Only a copy of the same object: both lead to one final source.
  OBJID foundEnd = INVALID_OBJID, sourceEnd = INVALID_OBJID;
  // The object found must itself be a link, otherwise it can't be a copy. The source may be an
  // original, and is then its own end of the chain.
  if (container->GetLinkSource(&found, &foundEnd, 0) != S_OK) return INVALID_OBJID;
  if (container->GetLinkSource(&source, &sourceEnd, 0) != S_OK) sourceEnd = source;
  return foundEnd == sourceEnd ? found : INVALID_OBJID;
}

// ---- database part ----

void CCalculatedParam_Impl::CreateDatabasePart() {
  try {
    qx::ComPtr<IUnknown> archive;
    chk(QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void()), kMsgNoArchive, kCatContainer);
    // The cast picks one base, because this object inherits IUnknown along several paths. COM
    // aggregation requires that IUnknown be the interface requested when an outer object is given.
    IUnknown* outer = static_cast<IUnknownContainerObject*>(this);
    chk(CoCreateInstance(CLSID_CCalculatedObjects_DBSetting_Impl, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                         reinterpret_cast<void**>(&m_pSettingsPart)),
        kMsgCoCreate, kCatCom);
    if (!m_pSettingsPart) chk(E_NOINTERFACE, kMsgCoCreate, kCatCom);
    // The part's interfaces hold a reference to this object: each is given back after its call.
    {
      qx::ComPtr<IDBStructObject> record;
      chk(m_pSettingsPart->QueryInterface(IID_IDBStructObject, record.put_void()), kMsgQuery, kCatCom);
      chk(record->AttachTemplate(m_pSettings), kMsgCall, kCatObject);
    }
    {
      qx::ComPtr<IDBConnectableObject> connect;
      chk(m_pSettingsPart->QueryInterface(IID_IDBConnectableObject, connect.put_void()), kMsgQuery, kCatCom);
      chk(connect->SetSource(archive.get()), kMsgCall, kCatObject);
    }
    // Set last, so the flag is true only for a part that has both its settings and its connection.
    m_bSettingsPartPresent = true;
  } catch (const XCHECK::TXCheck& e) {
    ReleaseDatabasePart();
    e.WriteError(Evt(), kCatCom);
  }
}

void CCalculatedParam_Impl::ReleaseDatabasePart() {
  // The members are cleared before the release, so a call that comes back during the part's
  // teardown finds no part to use.
  IUnknown* part = m_pSettingsPart;
  m_pSettingsPart = nullptr;
  m_bSettingsPartPresent = false;
  if (part) part->Release();
}

// Does nothing for model instances or without a part, so ReleaseContainer can call it without
// testing for the part. The current settings are attached before each operation, and the name and
// ids must already be up to date in them.
void CCalculatedParam_Impl::WriteRecord(RecordOp op) {
  if (m_bModelInstance || !m_bSettingsPartPresent || !m_pSettingsPart) return;
  qx::ComPtr<IDBStructObject> record;
  chk(m_pSettingsPart->QueryInterface(IID_IDBStructObject, record.put_void()), kMsgQuery, kCatCom);
  chk(record->AttachTemplate(m_pSettings), kMsgCall, kCatObject);
  switch (op) {
    case RecordOp::Insert:
      chk(record->Insert(), kMsgInsert, kCatSql);
      break;
    case RecordOp::Update:
      chk(record->Update(), kMsgUpdate, kCatSql);
      break;
    case RecordOp::Delete:
      chk(record->Delete(), kMsgDelete, kCatSql);
      break;
  }
}

// ---- renaming, removal, release ----

HRESULT CCalculatedParam_Impl::RenameObject(LPCWSTR pszNewName) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  try {
    // The base renames first, and a refusal there ends the method before the settings, the stream
    // or the record have changed.
    chk(TDataContainerObject::RenameObject(pszNewName), kMsgRename, kCatObject);
    if (m_bModelInstance || !m_pSettings) return S_OK;
    auto t = queryOrRaise<IStructTemplate>(m_pSettings);
    chk(t->SetName(pszNewName), kMsgCall, kCatObject);
    SaveSettings();
    if (m_bSettingsPartPresent) WriteRecord(RecordOp::Update);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  }
}

HRESULT CCalculatedParam_Impl::ReleaseContainer() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_bModelInstance) {
      try {
        // Done before the base releases the container. A failed delete is logged and doesn't
        // prevent the removal of the object.
        WriteRecord(RecordOp::Delete);
      } catch (const XCHECK::TXCheck& e) {
        e.WriteError(Evt(), 0);
      }
    }
    // The member is cleared before the release, so a sink that calls back while being released
    // doesn't find itself still advised.
    IEventHandler* sink = m_pSink;
    m_pSink = nullptr;
    if (sink) sink->Release();
  }
  return TDataContainerObject::ReleaseContainer();
}

// Runs before the destructor and leaves null pointers for it. The part goes first because it was
// created around this object and had the settings attached to it. The base is called after the
// lock is given up.
void CCalculatedParam_Impl::FinalRelease() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ReleaseDatabasePart();
    if (m_pSettings) m_pSettings->Release();
    m_pSettings = nullptr;
    // Only forgotten, not released: the base owns this part.
    m_pArchivePart = nullptr;
    m_lookupWindow.reset();
    m_lookupFilter.reset();
    IEventHandler* sink = m_pSink;
    m_pSink = nullptr;
    if (sink) sink->Release();
  }
  TDataContainerObject::FinalRelease();
}

// ---- the advised sink ----

HRESULT CCalculatedParam_Impl::Advise(IEventHandler* pSink, DWORD*) {
  if (!pSink) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The new sink is referenced before the old one is released. If the same sink is advised twice,
  // its count therefore can't drop to zero in between.
  pSink->AddRef();
  IEventHandler* old = m_pSink;
  m_pSink = pSink;
  if (old) old->Release();
  return S_OK;
}

// There is at most one sink, so the cookie is ignored, and a call without a sink also succeeds.
HRESULT CCalculatedParam_Impl::Unadvise(DWORD) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  IEventHandler* old = m_pSink;
  m_pSink = nullptr;
  if (old) old->Release();
  return S_OK;
}

// ---- archive ----

void CCalculatedParam_Impl::PrepareArchive() {
  qx::ComPtr<ITrendStorageConfig> config;
  // Asks the base directly and so bypasses this class's own interface map.
  chk(TDataContainerObject::NondelegatingQueryInterface(IID_ITrendStorageConfig, config.put_void()), kMsgQuery,
      kCatCom);
  {
    qx::ComPtr<ITrendWriteData> part;
    chk(TDataContainerObject::NondelegatingQueryInterface(IID_ITrendWriteData, part.put_void()), kMsgQuery, kCatCom);
    // The base owns its part: kept without a reference.
    m_pArchivePart = part.get();
  }
  auto s = queryOrRaise<IFormulaObject_Settings>(m_pSettings);
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) chk(E_UNEXPECTED, kMsgCall, kCatObject);

  // -1 means that no element model applies. Every step below has to succeed to replace it, so a
  // parameter outside an element node keeps -1 without an error.
  LONG elementModel = -1;
  {
    qx::ComPtr<IDataStorage> element;
    OBJID elementId = INVALID_OBJID;
    OBJID source = INVALID_OBJID;
    qx::ComPtr<IDataStorage> sourceStorage;
    qx::ComPtr<ISubModelTemplate> t;
    if (FindSubParent(CLSID_ElemModelNode, IID_IDataStorage, element.put_void(), &elementId) == S_OK &&
        container->GetLinkSource(&elementId, &source, 1) == S_OK &&
        SUCCEEDED(container->OpenObject(&source, nullptr, IID_IDataStorage, sourceStorage.put_void(), 0)) &&
        SUCCEEDED(sourceStorage->GetDataTemplate(IID_ISubModelTemplate, t.put_void())) && t)
      elementModel = t->GetId();
  }
  LONG machine = -1;
  {
    OBJID machineId = INVALID_OBJID;
    // Only a failed lookup raises. A lookup that finds no machine leaves the id invalid, and the
    // machine then stays -1.
    chk(FindSubParent(CLSID_MachineNode, IID_IUnknown, nullptr, &machineId), kMsgNotFound, kCatContainer);
    OBJID source = INVALID_OBJID;
    // A machine that is linked to another object is identified by the record id of that object, an
    // unlinked one by its own.
    if (qx::isValidObjid(machineId) && container->GetLinkSource(&machineId, &source, 1) == S_OK &&
        qx::isValidObjid(source))
      machineId = source;
    mconthelper::TObjectInfo info;
    if (qx::isValidObjid(machineId) && SUCCEEDED(container->GetObjectsInfo(&machineId, 1, kSourceInfoMask, &info)) &&
        info.nCount == 1 && info.aTag)
      machine = static_cast<LONG>(info.aTag[0]);
  }
  const FORMULA_SETTINGS_BLOCK_tag* block = s->GetBlock();
  const LONG settingId = block ? block->setting_id : -1;
  const LONG pointSettingId = block ? block->point_setting_id : -1;
  // The ids are passed on unsigned, so a -1 from above arrives as 0xFFFFFFFF.
  chk(config->ConfigureArchive(kArchiveIdentity, static_cast<DWORD>(settingId), static_cast<DWORD>(pointSettingId),
                               static_cast<DWORD>(machine), static_cast<DWORD>(elementModel)),
      kMsgCall, kCatObject);

  qx::ComPtr<IObjectSet> prototype;
  chk(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, prototype.put_void()),
      kMsgCoCreate, kCatCom);
  // A row holds a floating-point value under the IID_IDbParamData key and an enumeration under
  // IID_IDbComment.
  chk(prototype->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData), kMsgCall, kCatObject);
  chk(prototype->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment), kMsgCall, kCatObject);
  chk(config->SetDataPrototype(prototype.get()), kMsgCall, kCatObject);
}

// Looks up the event id and the data id of the value stored at exactly this time. When there is no
// such row, both outputs stay untouched, so the caller has to set them to something recognizable
// beforehand.
void CCalculatedParam_Impl::FindRecordIds(const FILETIME& time, LONG* pEventId, LONG* pDataId) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  qx::ComPtr<ITrendStorage> storage;
  chk(TDataContainerObject::NondelegatingQueryInterface(IID_ITrendStorage, storage.put_void()), kMsgQuery, kCatCom);
  // The filter is built once and reused. It goes into the members only after every step has
  // succeeded, so an error halfway makes the next call build it anew.
  if (!m_lookupFilter) {
    qx::ComPtr<IObjectSet> filter;
    chk(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, filter.put_void()),
        kMsgCoCreate, kCatCom);
    chk(filter->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IOrderTrendFilter), kMsgCall, kCatObject);
    chk(filter->AddSchema(&CLSID_TimeTrendFilter, &IID_ITimeTrendFilter, &IID_ITimeTrendFilter), kMsgCall,
        kCatObject);
    qx::ComPtr<IIntScalar> order;
    qx::ComPtr<ITimeTrendFilter> window;
    chk(filter->GetMember(&IID_IOrderTrendFilter, IID_IIntScalar, order.put_void()), kMsgQuery, kCatCom);
    chk(filter->GetMember(&IID_ITimeTrendFilter, IID_ITimeTrendFilter, window.put_void()), kMsgQuery, kCatCom);
    chk(order->SetValue(1), kMsgCall, kCatObject);
    m_lookupFilter = filter;
    m_lookupWindow = window;
  }
  // The window is a member of the filter, so setting its times changes the filter passed to
  // OpenTrend. Begin and end are equal to narrow it to one instant. The lock keeps another thread
  // from moving the window before the trend is opened.
  chk(m_lookupWindow->SetBeginTime(time.dwLowDateTime, time.dwHighDateTime), kMsgCall, kCatObject);
  chk(m_lookupWindow->SetEndTime(time.dwLowDateTime, time.dwHighDateTime), kMsgCall, kCatObject);
  qx::ComPtr<ITrendDataIterator> it;
  chk(storage->OpenTrend(kArchTrend, m_lookupFilter.get(), 6, IID_ITrendDataIterator, it.put_void()), kMsgCall,
      kCatObject);
  if (!it) return;
  qx::ComPtr<IObjectArray> rows;
  if (it->Next(1, IID_IObjectArray, rows.put_void()) != S_OK || !rows || rows->GetCount() == 0) return;
  qx::ComPtr<IIntScalar> data;
  // A row without a data id counts as no result, but one with a data id and no event id raises.
  // Both are fetched before either output is written, so the caller gets both or neither.
  if (FAILED(rows->GetMember(0, &IID_IDbDataId, IID_IIntScalar, data.put_void())) || !data) return;
  qx::ComPtr<IIntScalar> event;
  chk(rows->GetMember(0, &IID_IDbEventId, IID_IIntScalar, event.put_void()), kMsgQuery, kCatCom);
  *pEventId = static_cast<LONG>(event->GetValue());
  *pDataId = static_cast<LONG>(data->GetValue());
}

// Creates a link object for this one call and connects it to the archive before use. A missing
// archive raises here, unlike in DeleteAllData.
void CCalculatedParam_Impl::LinkRecord(LONG pointEventId, LONG machineEventId) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  qx::ComPtr<IDBEventLink> link;
  chk(CoCreateInstance(CLSID_DBEventLink, nullptr, CLSCTX_INPROC_SERVER, IID_IDBEventLink, link.put_void()),
      kMsgCoCreate, kCatCom);
  qx::ComPtr<IUnknown> archive;
  chk(QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void()), kMsgNoArchive, kCatContainer);
  qx::ComPtr<IDBConnectableObject> connect;
  chk(link->QueryInterface(IID_IDBConnectableObject, connect.put_void()), kMsgQuery, kCatCom);
  chk(connect->SetSource(archive.get()), kMsgCall, kCatObject);
  chk(link->LinkMachinePointEvents(pointEventId, machineEventId, kInspectionLinkType, nullptr, nullptr), kMsgCall,
      kCatObject);
}

// ---- IRealTimeTrends, IDataStorage slots 3 and 4 ----

HRESULT CCalculatedParam_Impl::GetRealTimeTrend(LPCWSTR pszName, REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Null before PrepareArchive has run and after FinalRelease.
  if (!m_pArchivePart) return E_ABORT;
  return m_pArchivePart->ReadData(pszName, riid, ppv);
}

HRESULT CCalculatedParam_Impl::GetTrend(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_pArchivePart) return E_FAIL;
  // The null name is what sets this apart from GetRealTimeTrend; both read through the same
  // archive part.
  return m_pArchivePart->ReadData(nullptr, riid, ppv);
}

HRESULT CCalculatedParam_Impl::PutData(IUnknown*, DWORD) { return E_NOTIMPL; }

// ---- IDeleteData ----

HRESULT CCalculatedParam_Impl::DeleteRange(LONGLONG, LONGLONG) { return E_NOTIMPL; }

// With flags 0 it deletes the children's values, then its own, and then marks the object as having
// no data. With any other flags only its own values go and no mark changes.
HRESULT CCalculatedParam_Impl::DeleteAllData(DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Only an instance below a machine keeps values of its own.
  if (!m_bModelInstance) return S_OK;
  qx::ComPtr<IUnknown> archive;
  HRESULT hr = QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void());
  if (FAILED(hr)) {
    Evt()->Error(kMsgNoArchive, hr, kCatContainer, u"Object \"Archive\" not found", 0, 1, 0, 0);
    // A missing archive is logged but reported as success, so a parent that is deleting its
    // children carries on.
    return S_OK;
  }
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) return E_UNEXPECTED;
  const OBJID self = OwnId();
  try {
    qx::ComPtr<IObjectDataDefined> defined;
    // Fetched before anything is deleted, so a container without this interface stops the method
    // while all values are still there.
    chk(container->QueryInterface(IID_IObjectDataDefined, defined.put_void()), kMsgQuery, kCatCom);
    if (dwFlags == 0) {
      mconthelper::TObjectInfo children;
      chk(container->EnumChildren(&self, F_OBJINFO_OBJID, &children), kMsgCall, kCatContainer);
      for (DWORD i = 0; i < children.nCount && children.aObjectId; ++i) {
        qx::ComPtr<IDeleteData> child;
        // A child that can't be opened with this interface raises, which ends the method before
        // this object's own values are touched.
        chk(container->OpenObject(&children.aObjectId[i], nullptr, IID_IDeleteData, child.put_void(), 0), kMsgOpen,
            kCatContainer);
        chk(child->DeleteAllData(0), kMsgCall, kCatObject);
      }
    }
    qx::ComPtr<IUnknown> deleter;
    chk(CoCreateInstance(CLSID_DBDeleteMachineInspection, nullptr, CLSCTX_ALL, IID_IUnknown, deleter.put_void()),
        kMsgCoCreate, kCatCom);
    qx::ComPtr<IDBConnectableObject> connect;
    chk(deleter->QueryInterface(IID_IDBConnectableObject, connect.put_void()), kMsgQuery, kCatCom);
    chk(connect->SetSource(archive.get()), kMsgCall, kCatObject);
    qx::ComPtr<IDeleteMachineInspection> deletion;
    chk(deleter->QueryInterface(IID_IDeleteMachineInspection, deletion.put_void()), kMsgQuery, kCatCom);
    chk(deletion->SetContainer(container.get()), kMsgCall, kCatObject);
    // No list of rows: every value of the parameter.
    hr = chk(deletion->DeleteObjectValues(&self, nullptr), kMsgCall, kCatObject);
    // The marks follow a successful deletion, so after an error the object still counts as having
    // data.
    if (dwFlags == 0) {
      chk(defined->SetDataDefined(&self, FALSE), kMsgCall, kCatContainer);
      qx::ComPtr<IObjectState> state;
      chk(container->QueryInterface(IID_IObjectState, state.put_void()), kMsgQuery, kCatCom);
      chk(state->SetState(&self, 2), kMsgCall, kCatContainer);
    }
    // Returns the code of the deletion itself, so a success code other than S_OK reaches the
    // caller.
    return hr;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  }
}

}  // namespace formulaobjects
