// Preparing the database for archiving: the rotation links of the machine element models are
// written into TROTATION_LINKS, and every point's number is written again through the container.
#include "qx/com.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "storeaccess.h"

using storeaccess::FindAll;
using storeaccess::FindFirst;
using storeaccess::OpenTemplate;

namespace {

// The table mirrors the container at the moment of archiving; its columns in the schema's types.
constexpr const char16_t* kCreateLinks =
    u"CREATE TABLE IF NOT EXISTS TROTATION_LINKS (ROTATION_NAME TEXT, MACHINE_MODEL_ID INTEGER, MODEL_ID INTEGER, "
    u"PARAMETER_SETTINGS_ID INTEGER)";
// CREATE ... IF NOT EXISTS leaves a table from an earlier run in place with its rows, so without
// this DELETE a second preparation would add each link again beside the old one.
constexpr const char16_t* kEmptyLinks = u"DELETE FROM TROTATION_LINKS";
// The names :p1 to :p4 are bound by name in FillLinks. A column added here needs its own parameter
// and its own SetParam call there.
constexpr const char16_t* kInsertLink =
    u" INSERT INTO TROTATION_LINKS ( ROTATION_NAME, MACHINE_MODEL_ID,   MODEL_ID, PARAMETER_SETTINGS_ID)  VALUES( :p1, "
    u":p2, :p3, :p4 )";

// Owns the reference collection a callee filled.
struct RefCollection {
  // Starts zeroed so that the destructor can run even when GetData fails before filling anything.
  // Don't copy the holder: the copy would hand the same pointers to the free function a second
  // time.
  OBJREF_COLLECTION_DATA_tag data{};
  ~RefCollection() { qx::freeObjRefCollectionData(&data); }
  // The second text of the first entry ("" without one).
  std::u16string firstText() const {
    // An empty result makes RotationParameterKey treat the variable as one without a usable
    // reference.
    if (data.nCount == 0 || !data.pszTexts || data.nTextsLength == 0) return {};
    std::u16string text;
    // Stops at the terminator or at nTextsLength, whichever comes first, so a buffer that is not
    // terminated is not read past its end. With nTextsLength 4 and the characters 'P', '1', 0, 'x'
    // the result is "P1".
    for (DWORD i = 0; i < data.nTextsLength && data.pszTexts[i]; ++i) text += data.pszTexts[i];
    return text;
  }
};

// Runs one statement without parameters inside the caller's transaction. Beginning, committing and
// rolling back stay with PrepareForArch.
HRESULT Exec(IARVTransaction* transaction, const char16_t* sql) {
  qx::ComPtr<IARVDataSet> statement;
  HRESULT hr = transaction->NewQuery(sql, statement.put());
  return SUCCEEDED(hr) ? statement->Execute() : hr;
}

}  // namespace

TDataAccessObjects_PrepareForArchDAO::TDataAccessObjects_PrepareForArchDAO(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

HRESULT TDataAccessObjects_PrepareForArchDAO::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  // The cast selects the base whose methods the caller will use; the class inherits two
  // interfaces, so a plain this would not do. A null ppv falls through to the base class.
  if (ppv && riid == IID_IDataAccessObjects_PrepareForArch_DAO)
    return ReturnInterface(static_cast<IDataAccessObjects_PrepareForArch_DAO*>(this), ppv);
  if (ppv && riid == IID_IObjectInterfaceInit) return ReturnInterface(static_cast<IObjectInterfaceInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TDataAccessObjects_PrepareForArchDAO::FinalRelease() {
  // The database connection is let go before the base class finishes the release. The container
  // pointer holds no reference, so there is nothing to release for it.
  m_connection.reset();
  TUnknownT::FinalRelease();
}

// Must succeed before PrepareForArch. The old connection is dropped first, so after a failure
// below the object has a container but no connection, and PrepareForArch answers E_UNEXPECTED
// instead of writing to the previous container's database.
HRESULT TDataAccessObjects_PrepareForArchDAO::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  m_pContainer = pContainer;
  m_connection.reset();
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IDBConnectionSource> source;
  // The source is opened just to see that the container can provide it; the connection itself
  // comes from ConnectContainerDatabase. A failure here ends the binding.
  if (FAILED(hr = globals->OpenGlobalObject(CLSID_Archive, IID_IDBConnectionSource, source.put_void()))) return hr;
  return storeaccess::ConnectContainerDatabase(pContainer, m_connection);
}

HRESULT TDataAccessObjects_PrepareForArchDAO::SetObject(IUnknownContainerObject* pObject) {
  qx::ComPtr<IUnknownContainerObject> object;
  return storeaccess::BoundObject(pObject, object, m_object);
}

// Works in two phases: the link table is rebuilt and committed, then the point numbers are written
// through the container. An error in the second phase is returned, but the links committed before
// it stay.
HRESULT TDataAccessObjects_PrepareForArchDAO::PrepareForArch() {
  if (!m_pContainer || !m_connection) return E_UNEXPECTED;
  qx::ComPtr<IARVTransaction> transaction;
  HRESULT hr = m_connection->StartTransaction(transaction.put());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IARVTransaction3> explicitTransaction;
  if (FAILED(hr = transaction->QueryInterface(IID_IARVTransaction3, explicitTransaction.put_void()))) return hr;
  // The table is emptied and filled in one transaction: a failure leaves it as it was.
  if (FAILED(hr = explicitTransaction->Begin())) return hr;
  // The order matters: on a first run the table must exist before it can be emptied, and it must
  // be empty before FillLinks inserts.
  hr = Exec(transaction.get(), kCreateLinks);
  if (SUCCEEDED(hr)) hr = Exec(transaction.get(), kEmptyLinks);
  if (SUCCEEDED(hr)) hr = FillLinks(transaction.get());
  if (FAILED(hr)) {
    transaction->Rollback();
    return hr;
  }
  // Taken before Commit overwrites hr. S_FALSE from FillLinks means no machine root node: the
  // emptied table is still committed, and the point numbers are skipped.
  const bool numbers = hr == S_OK;
  // Committed before the container writes the point numbers on connections of its own.
  if (FAILED(hr = transaction->Commit())) return hr;
  return numbers ? WritePointNumbers() : S_OK;
}

// S_OK when filled, S_FALSE when the container has no machine models' root node.
HRESULT TDataAccessObjects_PrepareForArchDAO::FillLinks(IARVTransaction* transaction) {
  // Walks from the container root to the machine root node, then through machine models, element
  // models and variables, writing one row per variable. Two models with three elements of two
  // variables each give 2 * 3 * 2 = 12 rows.
  OBJID root{}, machines{};
  HRESULT hr = m_pContainer->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  hr = FindFirst(m_pContainer, root, CLSID_MachineRootNode, machines);
  if (FAILED(hr) || hr == S_FALSE) return hr;
  std::vector<OBJID> models;
  if (FAILED(hr = FindAll(m_pContainer, machines, CLSID_MachineModelNode, models))) return hr;
  // Created at the first variable and reused for the later rows with new parameter values. A
  // container without variables creates no insert at all.
  qx::ComPtr<IARVDataSet> insert;
  for (const OBJID& model : models) {
    std::vector<OBJID> elements;
    if (FAILED(hr = FindAll(m_pContainer, model, CLSID_ElemModelNode, elements))) return hr;
    qx::ComPtr<IDataStorage> modelStorage;
    qx::ComPtr<IModelTemplate> modelTemplate;
    if (FAILED(hr = OpenTemplate(m_pContainer, model, IID_IModelTemplate, modelStorage, modelTemplate.put_void())))
      return hr;
    // Both keys come from the data templates, not from the OBJIDs, because the table stores
    // database identifiers. They are read once per model and once per element and repeated in the
    // rows below.
    const LONG modelKey = modelTemplate->GetId();
    for (const OBJID& element : elements) {
      std::vector<OBJID> variables;
      if (FAILED(hr = FindAll(m_pContainer, element, CLSID_ModelVariableNode, variables))) return hr;
      qx::ComPtr<IDataStorage> elementStorage;
      qx::ComPtr<ISubModelTemplate> elementTemplate;
      if (FAILED(hr = OpenTemplate(m_pContainer, element, IID_ISubModelTemplate, elementStorage,
                                   elementTemplate.put_void())))
        return hr;
      const LONG elementKey = elementTemplate->GetId();
      for (const OBJID& variable : variables) {
        qx::ComPtr<IDataStorage> storage;
        qx::ComPtr<IModelVariableTemplate> variableTemplate;
        if (FAILED(hr = OpenTemplate(m_pContainer, variable, IID_IModelVariableTemplate, storage,
                                     variableTemplate.put_void())))
          return hr;
        LONG parameterKey = 0;
        // A variable without a usable reference still gets its row, with the key 0. Just a real
        // failure ends the filling, and then PrepareForArch rolls back the rows already inserted.
        if (FAILED(hr = RotationParameterKey(variable, storage.get(), parameterKey))) return hr;
        if (!insert && FAILED(hr = transaction->NewQuery(kInsertLink, insert.put()))) return hr;
        const char16_t* name = variableTemplate->GetName();
        // The last argument marks SQL NULL: a null name is stored as NULL, while an empty but
        // present name is stored as an empty text.
        hr = insert->SetParamAsString(u"p1", name, name ? FALSE : TRUE);
        if (SUCCEEDED(hr)) hr = insert->SetParamAsLong(u"p2", modelKey, FALSE);
        if (SUCCEEDED(hr)) hr = insert->SetParamAsLong(u"p3", elementKey, FALSE);
        if (SUCCEEDED(hr)) hr = insert->SetParamAsLong(u"p4", parameterKey, FALSE);
        if (SUCCEEDED(hr)) hr = insert->Execute();
        if (FAILED(hr)) return hr;
      }
    }
  }
  // Returned explicitly, because PrepareForArch takes exactly S_OK as the sign to go on with the
  // point numbers.
  return S_OK;
}

// The parameter setting a rotation variable takes its speed from: its first reference's path
// resolved from the variable; 0 without a reference or when the path names nothing.
HRESULT TDataAccessObjects_PrepareForArchDAO::RotationParameterKey(const OBJID& variable, IDataStorage* storage,
                                                                   LONG& key) {
  // Set first, so that each early S_OK below leaves a defined 0 for the row.
  key = 0;
  qx::ComPtr<IObjectRefCollectionInit> references;
  HRESULT hr = storage->QueryInterface(IID_IObjectRefCollectionInit, references.put_void());
  if (FAILED(hr)) return hr;
  RefCollection collection;
  if (FAILED(hr = references->GetData(&collection.data))) return hr;
  if (collection.data.nCount == 0) return S_OK;
  const std::u16string path = collection.firstText();
  OBJID target = INVALID_OBJID;
  qx::WStringHolder corrected;
  // The path is resolved relative to the variable. A failed lookup is deliberately not passed on,
  // since one dangling reference would otherwise roll back the whole table.
  if (path.empty() || FAILED(m_pContainer->FindByPath(path.c_str(), &variable, &target, corrected.get())) ||
      target == INVALID_OBJID)
    return S_OK;
  qx::ComPtr<IDataStorage> targetStorage;
  qx::ComPtr<IParamTemplate> parameter;
  // Unlike a path that names nothing, an object that is found but can't be opened as a parameter
  // is an error, and it ends the archiving preparation.
  if (FAILED(hr = OpenTemplate(m_pContainer, target, IID_IParamTemplate, targetStorage, parameter.put_void())))
    return hr;
  if (const PARAMREC_tag* rec = parameter->GetPtr()) key = rec->param_setting_id;
  return S_OK;
}

HRESULT TDataAccessObjects_PrepareForArchDAO::WritePointNumbers() {
  OBJID root{}, plants{};
  HRESULT hr = m_pContainer->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  // The plant root node serves as a condition: without one there is nothing to write and the
  // result is S_OK. The search for points below starts at the container root.
  hr = FindFirst(m_pContainer, root, CLSID_PlantRootNode, plants);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return S_OK;
  std::vector<OBJID> points;
  if (FAILED(hr = FindAll(m_pContainer, root, CLSID_PointNode, points))) return hr;
  for (const OBJID& point : points) {
    qx::ComPtr<IDataStorage> storage;
    qx::ComPtr<IPtLinkTemplate> link;
    if (FAILED(hr = OpenTemplate(m_pContainer, point, IID_IPtLinkTemplate, storage, link.put_void()))) return hr;
    // Only the number is written again: a copy that still carries the identity or name bits of
    // an earlier edit would be refused by the point (those change through the container alone).
    link->SetChanged((link->GetChanged() & ~(CH_STRUCT_id | CH_STRUCT_name)) | CH_PTLINK_point_number);
    // The first point that fails ends the loop. No transaction spans the points here, so those
    // already stored are not taken back.
    if (FAILED(hr = storage->SetDataTemplate(link.get()))) return hr;
  }
  return S_OK;
}
