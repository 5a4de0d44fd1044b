/*
 * Keeps one archive database for a container object: creates it from scripts or a template file,
 * connects to it, stores its settings and drops it with the container. The settings live in
 * members under m_lock, in a template object that clients read and change, and in a stream of the
 * object's storage. InitObject makes the template, loads or saves the stream, then makes the
 * connector. A later change goes from the template to the members, the connector and the stream,
 * and ends in UpdateProp, which creates the database while m_DatabaseName is empty. Failures
 * inside the larger steps are thrown as TXCheck, written to the event log and returned as
 * HRESULTs.
 */
#include "archive/archive.h"

#include <filesystem>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "arvdb/ado.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qx/paths.h"
#include "qx/text.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/guids.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"
#include "qxdbobj/dbservices.h"
#include "qxutilcls/textcoder.h"

namespace qxclass {

namespace {

constexpr const char16_t* kArchiveStreamName = u"DBObjStream";
// Structured storage opens a stream inside a storage only with exclusive sharing, so a second open
// fails while a first one is held.
constexpr DWORD kArchiveStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Message and category ids of the default resource library.
enum : DWORD {
  // The checks below take the message id first and the category id second, for example kMsgConnect
  // with kCatSql.
  kCatSql = 200,
  kMsgConnect = 201,
  kMsgCreateDatabase = 205,
  kMsgScript = 206,
  kCatCom = 500,
  kMsgCoCreate = 501,
  kMsgQuery = 502,
  kCatWin32 = 800,
  kMsgCopyFile = 801,
};

// The version the archive records for a database it created: the current and the compatible one.
constexpr DWORD kCreatedVersion[3] = {3, 2, 53};
constexpr DWORD kCompatibleVersion[3] = {22, 0, 0};

// The layer's classes that the database-layer factory makes.
constexpr GUID kLayerConnection = {0x00000514, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
constexpr GUID kLayerCommand = {0x00000507, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
constexpr GUID kLayerRecordset = {0x00000535, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};

// 0x80040E37: the database does not exist (a drop then has nothing to do).
constexpr HRESULT kNoSuchDatabase = static_cast<HRESULT>(0x80040E37u);

// Turns a null from a template getter into an empty string; building a std::u16string from null is
// undefined.
std::u16string text(LPCWSTR p) { return p ? std::u16string(p) : std::u16string(); }

// The creation header of the layer: every value quoted, quotes and line breaks left out, so no
// value can add a line.
std::u16string quoted(const std::u16string& v) {
  // For example a"b becomes "ab": the inner quote is dropped, not doubled, unlike in catalogString
  // below.
  std::u16string out = u"\"";
  for (char16_t c : v)
    if (c != u'"' && c != u'\r' && c != u'\n') out.push_back(c);
  return out + u"\"";
}

}  // namespace

// Tries the interfaces of this class first, then the connector's, then the base class's.
HRESULT TArchDbNode::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (AnswerInterface(riid, IID_IRunObject, static_cast<IRunObject*>(this), ppv) ||
      AnswerInterface(riid, IID_IARVSQLScriptorHandler, static_cast<IARVSQLScriptorHandler*>(this), ppv) ||
      AnswerInterface(riid, IID_IDataStorage, static_cast<IDataStorage*>(this), ppv) ||
      AnswerInterface(riid, IID_IDBVersionInfo, static_cast<IDBVersionInfo*>(this), ppv) ||
      AnswerInterface(riid, IID_IDBSizeInfo, static_cast<IDBSizeInfo*>(this), ppv) ||
      AnswerInterface(riid, IID_IARV_ADODB_Factory, static_cast<IARV_ADODB_Factory*>(this), ppv))
    return S_OK;
  // The connector is aggregated: it was created with this object as its outer, and m_pConnector is
  // its inner unknown. Asking that pointer reaches the connector's own interfaces without coming
  // back here. Before InitObject has made the connector, both ids go on to the base class.
  if (m_pConnector && (riid == IID_IDBConnectionSource || riid == IID_IDBConnect))
    return m_pConnector->QueryInterface(riid, ppv);
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}

// ---- container names ----

std::u16string TArchDbNode::ContainerName() {
  // attach takes over the reference that GetObjectContainer returns. The buffer starts zeroed, so
  // an object without a container, or one whose container lacks IPrivateContainer, has an empty
  // name.
  auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  qx::ComPtr<IPrivateContainer> pc;
  char16_t buffer[257] = {};
  if (c && SUCCEEDED(c->QueryInterface(IID_IPrivateContainer, pc.put_void()))) pc->GetContainerName(257, buffer);
  return buffer;
}

// Returns the container's path, or an empty string if it can't be had. The 4096 characters start
// as zeros and the result is cut at the first one; a completely filled buffer still ends at the
// string's own terminator.
std::u16string TArchDbNode::ContainerPathBase() {
  auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  qx::ComPtr<IPrivateContainer> pc;
  std::u16string buffer(4096, u'\0');
  if (c && SUCCEEDED(c->QueryInterface(IID_IPrivateContainer, pc.put_void())))
    pc->GetContainerPath(static_cast<DWORD>(buffer.size()), buffer.data());
  buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
  return buffer;
}

// ---- template and stream ----

void TArchDbNode::CreateTemplate() {
  // m_pTemplate and m_pTemplatePersist are two counted references to one object, the first for its
  // values and the second for streaming, cloning and assigning. A failure throws to InitObject,
  // and FinalRelease gives back whatever was obtained by then.
  XCHECK::CHECK(CoCreateInstance(CLSID_ArchTemplate, nullptr, CLSCTX_ALL, IID_IArchTemplate,
                                 reinterpret_cast<void**>(&m_pTemplate)),
                kMsgCoCreate, kCatCom, 0);
  XCHECK::CHECK(m_pTemplate->QueryInterface(IID_IMarshaledObject, reinterpret_cast<void**>(&m_pTemplatePersist)),
                kMsgQuery, kCatCom, 0);
}

// Gives a new archive its one default, the metadata script in the archive data folder, in both the
// member and the template. As UpdateProp prefers scripts, a binary template is used only once
// metadata and refdata are both empty.
void TArchDbNode::SetTemplateDefaults() {
  std::lock_guard g(m_lock);
  m_Metadata = (std::filesystem::path(ArchiveDataFolder()) / "qx_tsql.meta").u16string();
  if (m_pTemplate) m_pTemplate->SetMetadata(m_Metadata.c_str());
}

// Opens the archive's stream, creating it if it can't be opened, and fills d with the current
// settings. The storage is handed out as well because a stream becomes unusable once its parent
// storage is released; callers declare it before the stream so that it is released last.
HRESULT TArchDbNode::OpenArchiveStream(qx::ComPtr<IStorage>& storage, qx::ComPtr<IStream>& stream,
                                       ArchiveStreamData& d) {
  storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  if (!storage) return E_FAIL;
  HRESULT hr = storage->OpenStream(kArchiveStreamName, nullptr, kArchiveStreamMode, 0, stream.put());
  if (FAILED(hr)) hr = storage->CreateStream(kArchiveStreamName, kArchiveStreamMode | STGM_CREATE, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  std::lock_guard g(m_lock);
  // Copied under the lock so that reading and writing the stream can run without it. The order has
  // to match the fields of ArchiveStreamData.
  d = ArchiveStreamData{m_DatabaseName, m_UserName, m_RoleName, m_PageSize, m_Metadata, m_Refdata, m_DbBinTemplate};
  return S_OK;
}

HRESULT TArchDbNode::SaveStream() {
  qx::ComPtr<IStorage> storage;
  qx::ComPtr<IStream> stream;
  ArchiveStreamData d;
  HRESULT hr = OpenArchiveStream(storage, stream, d);
  if (FAILED(hr)) return hr;
  hr = WriteArchiveStream(stream.get(), d);
  // The template's data follows the archive's in the same stream, so LoadStream has to read the
  // two parts in this order.
  if (SUCCEEDED(hr) && m_pTemplatePersist) hr = m_pTemplatePersist->WriteStream(stream.get());
  if (SUCCEEDED(hr)) {
    // A shorter stream than before must not keep the old tail.
    LARGE_INTEGER zero{};
    // A seek by zero from the current position reports where writing ended. If 200 bytes were
    // written over an old 300, the stream is cut to 200.
    ULARGE_INTEGER end{};
    if (SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &end))) stream->SetSize(end);
  }
  return hr;
}

// Restores the settings from the stream, except the user and the credential, which come from the
// configured logins. A stream that can't be opened is an error; the result of reading it decides
// only whether the template part is read too.
HRESULT TArchDbNode::LoadStream() {
  qx::ComPtr<IStorage> storage;
  qx::ComPtr<IStream> stream;
  ArchiveStreamData d;
  HRESULT hr = OpenArchiveStream(storage, stream, d);
  if (FAILED(hr)) return hr;
  const HRESULT read = ReadArchiveStream(stream.get(), d);
  const ArchiveLogins logins = ReadArchiveLogins();
  const std::u16string name = ContainerName();
  {
    std::lock_guard g(m_lock);
    // A configured archive follows its container's name; an unconfigured one stays unconfigured.
    m_DatabaseName = d.databaseName.empty() ? d.databaseName : name;
    m_UserName = logins.user;
    m_Credential = logins.userCredential;
    m_RoleName = d.roleName;
    m_PageSize = d.pageSize;
    m_Metadata = d.metadata;
    m_Refdata = d.refdata;
    m_DbBinTemplate = d.dbBinTemplate;
  }
  // The template's part starts where the archive's ends, so it is read only after a complete first
  // part.
  if (read == S_OK && m_pTemplatePersist) m_pTemplatePersist->ReadStream(stream.get());
  if (m_pTemplate) {
    // A template stream written before credential names may carry a secret in that slot.
    m_pTemplate->SetUserName(logins.user.c_str());
    m_pTemplate->SetCredentialName(logins.userCredential.c_str());
  }
  return S_OK;
}

// Copies the template's values into the members. The login comes from the configuration instead,
// and neither the metadata path nor the database name is taken, so a client's template changes
// neither member here.
void TArchDbNode::TakeTemplateOver() {
  const ArchiveLogins logins = ReadArchiveLogins();
  std::lock_guard g(m_lock);
  m_UserName = logins.user;
  m_Credential = logins.userCredential;
  if (!m_pTemplate) return;
  m_RoleName = text(m_pTemplate->GetRoleName());
  m_PageSize = static_cast<DWORD>(m_pTemplate->GetPageSize());
  m_Refdata = text(m_pTemplate->GetRefdata());
  m_DbBinTemplate = text(m_pTemplate->GetDbBinTemplate());
}

// ---- lifecycle ----

HRESULT TArchDbNode::RegisterGlobal(bool bRegister) {
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = QueryObject(CLSID_ObjectContainer, IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  OBJID self = GetCreationData() ? GetCreationData()->objid : INVALID_OBJID;
  return bRegister ? globals->RegisterGlobalObject(CLSID_Archive, &self, TRUE)
                   : globals->UnregisterGlobalObject(CLSID_Archive, &self);
}

// Mode 1 writes the defaults to a new stream, while other modes load the existing one; modes 1 and
// 5 also register the object globally. The template has to exist before either stream step, since
// both use it.
HRESULT TArchDbNode::InitObject(DWORD dwMode) {
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  try {
    CreateTemplate();
    if (dwMode == 1) {
      SetTemplateDefaults();
      XCHECK::CHECK(SaveStream(), 601, 600, 0);
    } else {
      XCHECK::CHECK(LoadStream(), 601, 600, 0);
    }
    if (dwMode == 1 || dwMode == 5) XCHECK::CHECK(RegisterGlobal(true), 601, 600, 0);
    // Aggregation: this object is passed as the outer, and COM then requires that IID_IUnknown is
    // the interface asked for. The connector has to exist before SetDatabase can give it its
    // parameters.
    XCHECK::CHECK(CoCreateInstance(CLSID_DBConnector, static_cast<IUnknownContainerObject*>(this), CLSCTX_ALL,
                                   IID_IUnknown, reinterpret_cast<void**>(&m_pConnector)),
                  kMsgCoCreate, kCatCom, 0);
    SetDatabase();
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    // WriteError logs the failure and returns the exception's HRESULT, so no exception crosses the
    // COM boundary.
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Passes database, user, role and credential to the connector. The logins are read anew on each
// call, so a changed configuration is taken up here and also copied to the template.
HRESULT TArchDbNode::SetDatabase() {
  const ArchiveLogins logins = ReadArchiveLogins();
  std::u16string database, user, role, credential;
  {
    std::lock_guard g(m_lock);
    m_UserName = logins.user;
    m_Credential = logins.userCredential;
    database = m_DatabaseName;
    user = m_UserName;
    role = m_RoleName;
    credential = m_Credential;
  }
  if (m_pTemplate) {
    m_pTemplate->SetUserName(user.c_str());
    m_pTemplate->SetCredentialName(credential.c_str());
  }
  if (!m_pConnector) return E_FAIL;
  qx::ComPtr<IDBConnect> connect;
  HRESULT hr = m_pConnector->QueryInterface(IID_IDBConnect, connect.put_void());
  if (FAILED(hr)) return hr;
  // Only a name with a colon is used as it stands. For "srv:arch" the connector gets that text;
  // for "arch" or an empty name it gets the container's name. So the connector already points at
  // the right database before UpdateProp has recorded m_DatabaseName.
  if (database.find(u':') == std::u16string::npos) database = ContainerName();
  return connect->SetConnectParams(database.c_str(), user.c_str(), role.c_str(), credential.c_str(), TRUE);
}

// Creates the database on the first call that finds m_DatabaseName empty; after that a call goes
// straight to the base class. Scripts win over a binary template, and with neither of them set the
// call fails with E_FAIL.
HRESULT TArchDbNode::UpdateProp() {
  std::u16string metadata, refdata, binTemplate;
  {
    std::lock_guard g(m_lock);
    if (!m_DatabaseName.empty()) return TUnknownContainerObject::UpdateProp();
    metadata = m_Metadata;
    refdata = m_Refdata;
    binTemplate = m_DbBinTemplate;
  }
  // Files only from where they may come: nothing runs or is copied otherwise.
  if (FAILED(CheckMetadata(metadata)) || FAILED(CheckRefdata(refdata)) || FAILED(CheckDbBinTemplate(binTemplate)))
    return E_ACCESSDENIED;
  const std::u16string name = ContainerName();
  const std::u16string pathBase = ContainerPathBase();
  HRESULT hr = E_FAIL;
  bool created = false;
  if (!metadata.empty() || !refdata.empty()) {
    hr = CreateFromScript(name, pathBase, &created);
    // Written before the name is recorded, so a failure here counts as a failed creation and the
    // new database is dropped again.
    if (SUCCEEDED(hr)) hr = WriteVersion(kCreatedVersion, kCompatibleVersion);
  } else if (!binTemplate.empty()) {
    hr = CopyTemplateDatabase(name);
    created = SUCCEEDED(hr);
  }
  if (FAILED(hr)) {
    // Unconfigured again: a database made on the way goes, so the next attempt starts afresh.
    if (created) DropDatabase();
    return hr;
  }
  {
    std::lock_guard g(m_lock);
    // From here on the archive counts as configured. The name then goes to the template and the
    // connector before SaveStream makes it lasting.
    m_DatabaseName = name;
  }
  if (m_pTemplate) m_pTemplate->SetDatabaseName(name.c_str());
  SetDatabase();
  SaveStream();
  return TUnknownContainerObject::UpdateProp();
}

// Creates the database, connects as the administrator and runs the metadata script, then the
// refdata script, through one scriptor. pCreated turns true as soon as the database exists, so
// after a later failure the caller knows that there is one to drop.
HRESULT TArchDbNode::CreateFromScript(const std::u16string& name, const std::u16string& pathBase, bool* pCreated) {
  *pCreated = false;
  try {
    qx::ComPtr<IARVDatabase> db;
    XCHECK::CHECK(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_ALL, IID_IARVDatabase, db.put_void()),
                  kMsgCoCreate, kCatCom, 0);
    const ArchiveLogins logins = ReadArchiveLogins();
    std::u16string metadata, refdata;
    DWORD pageSize = 0;
    {
      std::lock_guard g(m_lock);
      metadata = m_Metadata;
      refdata = m_Refdata;
      pageSize = m_PageSize;
    }
    // The header names the credential, never a secret.
    const std::u16string header = u"USER " + quoted(logins.admin) + u"\nPASSWORD " + quoted(logins.adminCredential) +
                                  u"\nPAGESIZE " + qx::toUtf16(std::to_string(pageSize));
    // With admin u, credential c and page size 4096 the header has three lines: USER "u", PASSWORD
    // "c" and PAGESIZE 4096. The last argument 1 makes the check take the thread's error
    // description as the event text.
    XCHECK::CHECK(db->CreateDatabase(name.c_str(), header.c_str()), kMsgCreateDatabase, kCatSql, 1);
    *pCreated = true;
    qx::ComPtr<IARVConnection> conn;
    XCHECK::CHECK(db->Connect(name.c_str(), logins.admin.c_str(), u"", logins.adminCredential.c_str(), 1, conn.put()),
                  kMsgConnect, kCatSql, 1);
    qx::ComPtr<IARVSQLScriptor> scriptor;
    XCHECK::CHECK(conn->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, scriptor.put_void()),
                  kMsgConnect, kCatSql, 1);
    // Script errors are reported to OnScriptError of this object while the scripts run.
    scriptor->SetHandler(static_cast<IARVSQLScriptorHandler*>(this));
    if (!metadata.empty()) XCHECK::CHECK(scriptor->ExecuteScriptFile(metadata.c_str()), kMsgScript, kCatSql, 1);
    // Refdata is relative to the container's path and metadata is used as given. The two strings
    // are simply joined, so a separator has to come from one of them.
    if (!refdata.empty())
      XCHECK::CHECK(scriptor->ExecuteScriptFile((pathBase + refdata).c_str()), kMsgScript, kCatSql, 1);
    scriptor->SetHandler(nullptr);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_FAIL;
  }
}

// Restores the template file as a database with the container's name, working through a connection
// to master as the administrator. Each step runs only if the one before succeeded, so hr holds the
// first failure.
HRESULT TArchDbNode::CopyTemplateDatabase(const std::u16string& name) {
  std::u16string file;
  {
    std::lock_guard g(m_lock);
    file = m_DbBinTemplate;
  }
  try {
    // The layer loads the template file as the container's database (on either backend).
    qx::ComPtr<IARVDatabase> db;
    XCHECK::CHECK(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_ALL, IID_IARVDatabase, db.put_void()),
                  kMsgCoCreate, kCatCom, 0);
    const ArchiveLogins logins = ReadArchiveLogins();
    qx::ComPtr<IARVConnection> master;
    qx::ComPtr<IARVServerAdmin> admin;
    HRESULT hr = db->Connect(u"master", logins.admin.c_str(), u"", logins.adminCredential.c_str(), 1, master.put());
    if (SUCCEEDED(hr)) hr = master->QueryInterface(IID_IARVServerAdmin, admin.put_void());
    if (SUCCEEDED(hr)) hr = admin->RestoreDatabase(name.c_str(), file.c_str());
    // Whatever it reports, a copy that did not happen is a failure.
    if (SUCCEEDED(hr)) {
      // Asks the server again after a restore that reported success; a failed query and a missing
      // database both turn the result into E_FAIL.
      BOOL exists = FALSE;
      if (FAILED(admin->DatabaseExists(name.c_str(), &exists)) || !exists) hr = E_FAIL;
    }
    const std::u16string what = u"CopyFile from " + file + u" to " + name;
    // This check gets its own text, so the event names the file and the target database instead of
    // the thread's error description.
    XCHECK::CHECK(hr, kMsgCopyFile, kCatWin32, what.c_str());
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_FAIL;
  }
}

// Drops the database named after the container through a connection to master. A database that
// doesn't exist counts as success, so this can also clean up after a creation that stopped
// halfway.
HRESULT TArchDbNode::DropDatabase() {
  try {
    qx::ComPtr<IARVDatabase> db;
    XCHECK::CHECK(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_ALL, IID_IARVDatabase, db.put_void()),
                  kMsgCoCreate, kCatCom, 0);
    std::u16string user, credential;
    {
      std::lock_guard g(m_lock);
      user = m_UserName;
      credential = m_Credential;
    }
    qx::ComPtr<IARVConnection> master;
    XCHECK::CHECK(db->Connect(u"master", user.c_str(), u"", credential.c_str(), 1, master.put()), kMsgConnect,
                  kCatSql, 1);
    qx::ComPtr<IARVServerAdmin> admin;
    XCHECK::CHECK(master->QueryInterface(IID_IARVServerAdmin, admin.put_void()), kMsgConnect, kCatSql, 0);
    // The layer's drop by name: no statement is made from the name here.
    HRESULT hr = admin->DropDatabase(ContainerName().c_str());
    // kNoSuchDatabase is a failure code and would throw in the check, so it is let through before.
    if (hr != kNoSuchDatabase) XCHECK::CHECK(hr, kMsgScript, kCatSql, 1);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Removes the global entry, gives up the run's connection, drops the database and then releases
// the base. The base is released even if the drop failed, and the drop's result is the answer.
HRESULT TArchDbNode::ReleaseContainer() {
  RegisterGlobal(false);
  // The connector's and the run's connections go before the database does.
  {
    IARVConnection* conn = nullptr;
    {
      std::lock_guard g(m_lock);
      conn = m_pConnection;
      m_pConnection = nullptr;
      // Ends all runs at once: a Stop that comes later finds the count at zero and answers
      // S_FALSE.
      m_nRunCount = 0;
    }
    if (conn) conn->Release();
  }
  HRESULT hr = DropDatabase();
  TUnknownContainerObject::ReleaseContainer();
  return hr;
}

// Gives back the raw references this object owns. Each pointer is cleared, the two template
// references are released one by one, and the base class comes last.
void TArchDbNode::FinalRelease() {
  IARVConnection* conn = nullptr;
  {
    std::lock_guard g(m_lock);
    conn = m_pConnection;
    m_pConnection = nullptr;
  }
  if (conn) conn->Release();
  if (m_pConnector) m_pConnector->Release();
  m_pConnector = nullptr;
  if (m_pTemplatePersist) m_pTemplatePersist->Release();
  m_pTemplatePersist = nullptr;
  if (m_pTemplate) m_pTemplate->Release();
  m_pTemplate = nullptr;
  TUnknownContainerObject::FinalRelease();
}

// ---- text form ----

HRESULT TArchDbNode::GetTextProperty(ITextEncoder* pEncoder) {
  if (pEncoder && m_pTemplate) {
    pEncoder->AddValueString(u"DatabaseName", m_pTemplate->GetDatabaseName());
    pEncoder->AddValueString(u"RoleName", m_pTemplate->GetRoleName());
    pEncoder->AddValueDword(u"PageSize", static_cast<DWORD>(m_pTemplate->GetPageSize()));
    pEncoder->AddValueString(u"Metadata", m_pTemplate->GetMetadata());
    pEncoder->AddValueString(u"Refdata", m_pTemplate->GetRefdata());
    pEncoder->AddValueString(u"DbBinTemplate", m_pTemplate->GetDbBinTemplate());
  }
  return TUnknownContainerObject::GetTextProperty(pEncoder);
}

// Reads the values back into the template and applies them. Metadata is written by GetTextProperty
// but not read here, so a text can't change which metadata script runs. A missing key leaves the
// template's value as it was.
HRESULT TArchDbNode::SetTextProperty(ITextDecoder* pDecoder) {
  HRESULT hr = TUnknownContainerObject::SetTextProperty(pDecoder);
  if (FAILED(hr) || !pDecoder || !m_pTemplate) return hr;
  auto value = [&](const char16_t* key, std::u16string* out) {
    qx::WStringHolder s;
    if (pDecoder->GetValueString(key, s.get()) != S_OK) return false;
    *out = s.text();
    return true;
  };
  std::u16string database, role, refdata, binTemplate;
  const bool hasDatabase = value(u"DatabaseName", &database);
  const bool hasRole = value(u"RoleName", &role);
  const bool hasRefdata = value(u"Refdata", &refdata);
  const bool hasTemplate = value(u"DbBinTemplate", &binTemplate);
  // Both paths are checked before the first setter, so a refused text changes nothing in the
  // template.
  if ((hasRefdata && FAILED(CheckRefdata(refdata))) || (hasTemplate && FAILED(CheckDbBinTemplate(binTemplate))))
    return E_ACCESSDENIED;
  if (hasDatabase) m_pTemplate->SetDatabaseName(database.c_str());
  if (hasRole) m_pTemplate->SetRoleName(role.c_str());
  if (hasRefdata) m_pTemplate->SetRefdata(refdata.c_str());
  if (hasTemplate) m_pTemplate->SetDbBinTemplate(binTemplate.c_str());
  DWORD pageSize = 0;
  if (pDecoder->GetValueDword(u"PageSize", &pageSize) == S_OK) m_pTemplate->SetPageSize(static_cast<LONG>(pageSize));
  // The order matters: the members take the template's values, the connector and the stream are
  // then filled from the members, and UpdateProp creates the database from them if there is none
  // yet.
  TakeTemplateOver();
  SetDatabase();
  SaveStream();
  return UpdateProp();
}

// ---- IRunObject ----

HRESULT TArchDbNode::Start() {
  {
    std::lock_guard g(m_lock);
    if (m_nRunCount++ > 0) return S_FALSE;
  }
  qx::ComPtr<IDBConnectionSource> source;
  IARVConnection* conn = nullptr;
  HRESULT hr = m_pConnector ? m_pConnector->QueryInterface(IID_IDBConnectionSource, source.put_void()) : E_FAIL;
  if (SUCCEEDED(hr)) hr = source->GetConnection(&conn);
  // A success without a connection is treated as a failure, so S_OK means that m_pConnection is
  // set.
  if (SUCCEEDED(hr) && !conn) hr = E_FAIL;
  std::lock_guard g(m_lock);
  if (FAILED(hr)) {
    // Not running after all: the failure is logged and answered.
    --m_nRunCount;
    XCHECK::EVT_ERROR(hr, Evt(), kMsgConnect, kCatSql, 1);
    return hr;
  }
  if (m_pConnection) m_pConnection->Release();
  // The reference from GetConnection moves into the member without another AddRef. Stop,
  // ReleaseContainer, FinalRelease or a later Start gives it back.
  m_pConnection = conn;
  return S_OK;
}

// Tells whether a run is counted: S_OK if so, S_FALSE if not.
HRESULT TArchDbNode::Reserved() {
  std::lock_guard g(m_lock);
  return m_nRunCount > 0 ? S_OK : S_FALSE;
}

// Only the call that brings the count to zero releases the connection and answers S_OK. A Stop
// without a Start changes nothing and answers S_FALSE.
HRESULT TArchDbNode::Stop() {
  IARVConnection* conn = nullptr;
  {
    std::lock_guard g(m_lock);
    if (m_nRunCount <= 0) return S_FALSE;
    if (--m_nRunCount > 0) return S_FALSE;
    conn = m_pConnection;
    m_pConnection = nullptr;
  }
  // Released after the lock is given up, so closing the connection doesn't run under m_lock.
  if (conn) conn->Release();
  return S_OK;
}

// ---- IARVSQLScriptorHandler ----

HRESULT TArchDbNode::OnScriptError(LPCWSTR, LONG, LPCWSTR, IErrorInfo* pError) {
  std::u16string description;
  if (pError) {
    BSTR b = nullptr;
    if (SUCCEEDED(pError->GetDescription(&b)) && b) description.assign(b, SysStringLen(b));
    // GetDescription passes ownership of the string to the caller; SysFreeString accepts null, so
    // no test is needed.
    SysFreeString(b);
  }
  if (IEventLogHelper* log = Evt()) log->Error(kMsgScript, E_FAIL, kCatSql, description.c_str(), 0, 1, 0, 0);
  return S_OK;
}

// ---- IDataStorage ----

HRESULT TArchDbNode::GetTrend(REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}

HRESULT TArchDbNode::PutData(IUnknown*, DWORD) { return E_NOTIMPL; }

// Hands out what the template's Clone makes, not the archive's own template, so changes have to
// come back through SetDataTemplate.
HRESULT TArchDbNode::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!m_pTemplatePersist) return E_FAIL;
  return m_pTemplatePersist->Clone(riid, ppv);
}

// Takes over a client's template after checking its refdata and binary template paths, then
// applies it in the same order as SetTextProperty.
HRESULT TArchDbNode::SetDataTemplate(IUnknown* pTemplate) {
  if (!pTemplate) return E_POINTER;
  if (!m_pTemplatePersist || !m_pTemplate) return E_FAIL;
  qx::ComPtr<IArchTemplate> given;
  if (FAILED(pTemplate->QueryInterface(IID_IArchTemplate, given.put_void()))) return E_NOINTERFACE;
  if (FAILED(CheckRefdata(text(given->GetRefdata()))) || FAILED(CheckDbBinTemplate(text(given->GetDbBinTemplate()))))
    return E_ACCESSDENIED;
  std::u16string metadata;
  {
    std::lock_guard g(m_lock);
    metadata = m_Metadata;
  }
  // The client's metadata path is replaced by the archive's own before Assign, so it can't bring
  // in another script. This changes the object that the caller passed.
  given->SetMetadata(metadata.c_str());
  HRESULT hr = m_pTemplatePersist->Assign(given.get());
  if (FAILED(hr)) return hr;
  TakeTemplateOver();
  SetDatabase();
  SaveStream();
  return UpdateProp();
}

// ---- version, size ----

HRESULT TArchDbNode::OpenDbObject(REFCLSID clsid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  // Makes a helper object of the given class and sets this object as its source, through which it
  // can reach the connector's interfaces. The helper lives as long as the interface handed out in
  // ppv.
  qx::ComPtr<IDBConnectableObject> obj;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDBConnectableObject, obj.put_void());
  if (FAILED(hr)) return hr;
  hr = obj->SetSource(static_cast<IUnknownContainerObject*>(this));
  if (FAILED(hr)) return hr;
  return obj->QueryInterface(riid, ppv);
}

// The version and size methods below make a new helper for each call and forward to it; if the
// helper can't be made, its error is the answer.
HRESULT TArchDbNode::ReadVersion(DWORD* pCurrent, DWORD* pCompatible) {
  qx::ComPtr<IDBVersionInfo> v;
  HRESULT hr = OpenDbObject(CLSID_DBVersionInfo, IID_IDBVersionInfo, v.put_void());
  return FAILED(hr) ? hr : v->ReadVersion(pCurrent, pCompatible);
}

HRESULT TArchDbNode::WriteVersion(const DWORD* pCurrent, const DWORD* pCompatible) {
  qx::ComPtr<IDBVersionInfo> v;
  HRESULT hr = OpenDbObject(CLSID_DBVersionInfo, IID_IDBVersionInfo, v.put_void());
  return FAILED(hr) ? hr : v->WriteVersion(pCurrent, pCompatible);
}

HRESULT TArchDbNode::GetDataSize(ULONGLONG* pSize) {
  qx::ComPtr<IDBSizeInfo> v;
  HRESULT hr = OpenDbObject(CLSID_DBSizeInfo, IID_IDBSizeInfo, v.put_void());
  return FAILED(hr) ? hr : v->GetDataSize(pSize);
}

HRESULT TArchDbNode::GetLogSize(ULONGLONG* pSize) {
  qx::ComPtr<IDBSizeInfo> v;
  HRESULT hr = OpenDbObject(CLSID_DBSizeInfo, IID_IDBSizeInfo, v.put_void());
  return FAILED(hr) ? hr : v->GetLogSize(pSize);
}

// ---- IARV_ADODB_Factory ----
// The layer's connection, command and record-set classes; the activation's error is the answer
// when the layer does not offer them.

// A connection string naming the database: the catalog in double quotes, a quote doubled.
static std::u16string catalogString(const std::u16string& database) {
  // For example a"b gives Initial Catalog="a""b", so a quote or a semicolon in the name stays part
  // of the value.
  std::u16string s = u"Initial Catalog=\"";
  for (char16_t c : database) {
    if (c == u'"') s += u'"';
    s += c;
  }
  return s + u"\"";
}

// Creates a connection object, opens it on the archive's database and returns the interface asked
// for. ppv is cleared first, so it stays null when creating or opening fails.
HRESULT TArchDbNode::CreateConnection(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  qx::ComPtr<Connection15> c;
  HRESULT hr = XCHECK::EVT_ERROR(
      CoCreateInstance(kLayerConnection, nullptr, CLSCTX_INPROC_SERVER, IID_Connection15, c.put_void()), Evt(),
      kMsgCoCreate, 0, 1);
  if (FAILED(hr)) return hr;
  // The layer reads the catalog alone: the login is the layer's configuration, never passed here.
  qx::Bstr text(catalogString(m_DatabaseName).c_str());
  if (FAILED(hr = c->Open(text.get(), nullptr, nullptr, -1))) return hr;
  // In ADO a command timeout of 0 means waiting without a limit, so long statements aren't cut
  // off.
  c->put_CommandTimeout(0);
  c->put_ConnectionTimeout(0);
  hr = c->QueryInterface(riid, ppv);
  // The connection is already open here; without the interface the caller couldn't close it, so it
  // is closed before the error goes back.
  if (FAILED(hr)) c->Close();
  return XCHECK::EVT_ERROR(hr, Evt(), kMsgQuery, 0, 1);
}

// Returns a new command object that isn't tied to a connection yet. EVT_ERROR logs a failure with
// the thread's error text and passes the result through; CreateRecordset works the same way.
HRESULT TArchDbNode::CreateCommand(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  return XCHECK::EVT_ERROR(CoCreateInstance(kLayerCommand, nullptr, CLSCTX_INPROC_SERVER, riid, ppv), Evt(),
                           kMsgCoCreate, 0, 1);
}

HRESULT TArchDbNode::CreateRecordset(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  return XCHECK::EVT_ERROR(CoCreateInstance(kLayerRecordset, nullptr, CLSCTX_INPROC_SERVER, riid, ppv), Evt(),
                           kMsgCoCreate, 0, 1);
}

}  // namespace qxclass
