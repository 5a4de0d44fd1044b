// The frame: error objects and exceptions, the connector, the connectable-object base and the
// class table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dbobj_testing.h"
#include "frame/dbframe.h"
#include "objects.h"
#include "qxdbobj/bulkvalues.h"
#include "qxfw/classtable.h"
#include "qx/com.h"
#include "structure/classes.h"
#include "qxdbobj/dbservices.h"
#include "table/classtable.h"

using dbobjtest::create;

namespace {

// An object that answers ISupportErrorInfo for one interface only.
class ErrorSupporter final : public ISupportErrorInfo {
 public:
  // The one interface that will count as supported is fixed here, so a test picks the supported or
  // unsupported path just by the IID it passes later.
  explicit ErrorSupporter(const IID& iid) : iid_(iid) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISupportErrorInfo) {
      *ppv = static_cast<ISupportErrorInfo*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Constant counts suit an object that lives on a test's stack: Release never deletes, and
  // QueryInterface may hand out the pointer without counting it. The test's scope alone decides
  // the lifetime, so the object must outlive whatever keeps a pointer to it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // S_FALSE, not an error code, is the answer for an unsupported interface. Callers therefore have
  // to compare with S_OK, since SUCCEEDED would accept both answers.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == iid_ ? S_OK : S_FALSE; }

 private:
  IID iid_;
};

// A connection source that counts its calls and hands out a fixed connection (may be null).
class CountingSource final : public IDBConnectionSource {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDBConnectionSource) {
      *ppv = static_cast<IDBConnectionSource*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // The call is counted before the null check, so a failed request counts too. On success the
  // caller receives its own reference through AddRef and has to release it; with no connection
  // set, *pp is left untouched.
  HRESULT GetConnection(IARVConnection** pp) override {
    ++calls;
    if (!conn) return E_FAIL;
    conn->AddRef();
    *pp = conn;
    return S_OK;
  }
  // Atomic because the connection test lets two threads reach GetConnection at the same time.
  std::atomic<int> calls{0};
  // A borrowed pointer: the source neither adds a reference when it is set nor releases one at the
  // end, so the test has to keep the connection alive as long as the source is used.
  IARVConnection* conn = nullptr;
};

// Answers IUnknown and nothing else. It serves both as an outer identity for aggregation and as a
// connection source that offers none of the interfaces a connectable object looks for.
class NoInterfaces final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

// Turns the last error's text into UTF-16 so that it can be compared directly with u"" literals.
std::u16string lastDescription() { return arvtest::u16(arvtest::lastErrorText()); }

}  // namespace

// Compares the class table with a hand-written copy, position by position, then creates each class
// with an outer object to see which ones accept aggregation. Adding, removing or moving a table
// row means changing the expected list at the same place.
TEST(DbObjClassTable, RowsInOrderAllBothWithoutProgIdsAndOnlyTheConnectorRefusesAnOuterIdentity) {
  // Holds only what differs from row to row; the fields that are equal in the whole table are
  // checked against constants in the loop.
  struct Row {
    const CLSID* clsid;
    const char16_t* description;
  };
  // The order matters, because row i here is compared with row i of kClassTable.
  const Row expected[] = {{&CLSID_MainObject, u"MainObject"}, {&CLSID_DBPlant, u"DBPlant"},
                          {&CLSID_DBSegment, u"DBSegment"},   {&CLSID_DBMachine, u"DBMachine"},
                          {&CLSID_DBSubMachine, u"DBSubMachine"}, {&CLSID_DBModel, u"DBModel"},
                          {&CLSID_DBSubModel, u"DBSubModel"}, {&CLSID_DBModelVars, u"DBModelVars"},
                          {&CLSID_DBPoint, u"DBPoint"},       {&CLSID_DBPointSetting, u"DBPointSetting"},
                          {&CLSID_DBTransducer, u"DBTransducer"},
                          {&CLSID_DBSpectrumSetting, u"DBSpectrumSetting"},
                          {&CLSID_DBWaveSetting, u"DBWaveSetting"},
                          {&CLSID_DBParamSetting, u"DBParamSetting"},
                          {&CLSID_DBPhaseSetting, u"DBPhaseSetting"},
                          {&CLSID_DBParamRegion, u"DBParamRegion"},
                          {&CLSID_DBPointEvent, u"DBPointEvent"},
                          {&CLSID_DBMachineEvent, u"DBMachineEvent"},
                          {&CLSID_DBEventLink, u"DBEventLink"},
                          {&CLSID_DBParamValue, u"DBParamValue"},
                          {&CLSID_DBPhaseValue, u"DBPhaseValue"},
                          {&CLSID_DBParamRegionValue, u"DBParamRegionValue"},
                          {&CLSID_DBWaveValue, u"DBWaveValue"}, {&CLSID_DBSpectrumValue, u"DBSpectrumValue"},
                          {&CLSID_DBMachineValue, u"DBMachineValue"},
                          {&CLSID_DBMachineEventSetting, u"DBMachineEventSetting"},
                          {&CLSID_DBRecomSetting, u"DBRecomSetting"},
                          {&CLSID_DBConnector, u"DBConnector"},
                          {&CLSID_DBRefDataDesc, u"DBRefDataDesc"},
                          {&CLSID_DBRefDataDescGroup, u"DBRefDataDescGroup"},
                          {&CLSID_DBRefDataDescShort, u"DBRefDataDescShort"},
                          {&CLSID_DBRefDataDescShortSymbol, u"DBRefDataDescShortSymbol"},
                          {&CLSID_DBSystemOfUnits, u"DBSystemOfUnits"},
                          {&CLSID_DBDeleteMachineInspection, u"DBDeleteMachineInspection"},
                          {&CLSID_DBCalcBaseParam, u"DBCalcBaseParam"},
                          {&CLSID_DBInspTimeRange, u"DBInspTimeRange"},
                          {&CLSID_DBVersionInfo, u"DBVersionInfo"},
                          {&CLSID_DBSizeInfo, u"DBSizeInfo"}};
  // This has to be a fatal check: the loop below runs to the length of the expected list, and a
  // shorter table would be read past its end.
  ASSERT_EQ(qxdbobj::kClassTableSize, std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const tagFactoryData& e = qxdbobj::kClassTable[i];
    EXPECT_EQ(*e.pClsid, *expected[i].clsid) << i;
    // Wrapped in a string so that the characters are compared; two bare pointers would be compared
    // by address.
    EXPECT_EQ(std::u16string(e.pszDescription), expected[i].description);
    EXPECT_EQ(std::u16string(e.pszThreadingModel), u"Both");
    EXPECT_EQ(e.pszProgId, nullptr);
    EXPECT_EQ(e.pszVIProgId, nullptr);
    EXPECT_EQ(e.pszIcon, nullptr);
    EXPECT_EQ(e.ppCategories, nullptr);
  }
  // Two GUIDs of the table spelled out.
  EXPECT_EQ(std::u16string(GuidToString(CLSID_DBConnector)), u"{1BF93F55-5602-11D3-BCE7-008048C39147}");
  EXPECT_EQ(std::u16string(GuidToString(CLSID_MainObject)), u"{1E9F4901-B228-11D3-AD91-008048DD7548}");

  // The outer object stays on the stack for the whole loop, since an aggregated object refers to
  // its outer without holding a reference on it.
  NoInterfaces outer;
  for (size_t i = 0; i < qxdbobj::kClassTableSize; ++i) {
    const tagFactoryData& e = qxdbobj::kClassTable[i];
    TUnknown* obj = nullptr;
    // Creation succeeds for the connector too. It does not report the unwanted outer as an error
    // but comes back as an object that is not aggregated, which the next check tells apart.
    ASSERT_EQ(e.pfnCreate(&outer, &obj), S_OK);
    bool connector = *e.pClsid == CLSID_DBConnector;
    EXPECT_EQ(obj->IsAggregated(), !connector) << i;
    // The release goes through the nondelegating unknown because an aggregated object's ordinary
    // Release is forwarded to the outer, whose fixed count would never free the inner object.
    obj->GetNondelegatingUnknown()->Release();
  }
}

// Checks the rule of COM identity for the structure classes: whichever interface a client holds,
// asking it for IUnknown must give the same pointer. Code that compares objects by their IUnknown
// depends on this.
TEST(DbObjClassTable, EveryStructureObjectAnswersItsInterfacesOnOneIdentity) {
  for (const CLSID* c : {&CLSID_DBPlant, &CLSID_DBSegment, &CLSID_DBMachine, &CLSID_DBSubMachine, &CLSID_DBModel,
                         &CLSID_DBSubModel, &CLSID_DBModelVars, &CLSID_DBPoint, &CLSID_DBPointSetting,
                         &CLSID_DBTransducer, &CLSID_DBSpectrumSetting, &CLSID_DBWaveSetting,
                         &CLSID_DBParamSetting, &CLSID_DBPhaseSetting, &CLSID_DBParamRegion}) {
    auto u = create(*c);
    auto s = u.query<IDBStructObject>();
    auto co = u.query<IDBConnectableObject>();
    auto se = u.query<ISupportErrorInfo>();
    // Fatal, because the checks below call through these pointers.
    ASSERT_TRUE(s && co && se);
    EXPECT_EQ(s.query<IUnknown>().get(), u.get());
    EXPECT_EQ(se.query<IUnknown>().get(), u.get());
    EXPECT_EQ(se->InterfaceSupportsErrorInfo(IID_IDBStructObject), S_OK);
    EXPECT_EQ(se->InterfaceSupportsErrorInfo(IID_IDBConnectableObject), S_OK);
    // An interface that these objects do not report errors for gets S_FALSE, which shows that the
    // two S_OK answers above are not given to every IID.
    EXPECT_EQ(se->InterfaceSupportsErrorInfo(IID_IARVDataSet), S_FALSE);
  }
  // The main object is checked apart from the loop because it offers the enumerator creator
  // instead. The interface can be queried and is listed for error information, although CreateEnum
  // itself answers E_NOTIMPL.
  auto main = create(CLSID_MainObject);
  auto en = main.query<IDBStructEnumCreator>();
  ASSERT_TRUE(en);
  IUnknown* out = nullptr;
  EXPECT_EQ(en->CreateEnum(0, &out), E_NOTIMPL);
  EXPECT_EQ(main.query<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IDBStructEnumCreator), S_OK);
}

// Follows ThrowComError through its three outcomes: a success code returns quietly, a failure on a
// supported interface throws with the thread's error object, and a failure on an unsupported one
// throws without it.
TEST(DbObjFrame, ThrowComErrorPassesSuccessAndCarriesTheErrorObjectOnlyWhereSupported) {
  ErrorSupporter sup(IID_IARVDataSet);
  // Success means that the sign bit is clear, not that the code equals S_OK. S_FALSE and 2 must
  // therefore pass as well, and a test for hr != S_OK would throw on them.
  for (HRESULT ok : {S_OK, S_FALSE, HRESULT(2)}) EXPECT_NO_THROW(ARV::ThrowComError(ok, &sup, IID_IARVDataSet));

  // The error object has to be set before the throw, as ThrowComError picks up its text and
  // interface from there. This plays the part of a lower layer that has just failed.
  ARV::SetComErrorInfo(u"layer text", IID_IARVDataSet);
  try {
    ARV::ThrowComError(0x80040E14, &sup, IID_IARVDataSet);
    // Reached only if nothing was thrown; without it a silent return would let the test pass.
    FAIL();
  } catch (const ARV::TCoException& e) {
    EXPECT_EQ(e.Code(), HRESULT(0x80040E14));
    EXPECT_EQ(e.Message(), u"layer text");
    EXPECT_EQ(e.Guid(), IID_IARVDataSet);
    // A copied exception refers to the same error object as its source, so text and GUID survive
    // when the exception is passed on by value.
    ARV::TCoException copy(e);
    EXPECT_EQ(copy.ErrorInfo(), e.ErrorInfo());
  }
  // Not supported for this interface: no error object, the system's text for the code.
  ARV::SetComErrorInfo(u"other", IID_IARVDataSet);
  try {
    // The supporter was built for IID_IARVDataSet, so asking about IID_IARVConnection yields
    // S_FALSE. The pending text "other" must then stay out of the exception, because it may belong
    // to some unrelated earlier failure.
    ARV::ThrowComError(E_OUTOFMEMORY, &sup, IID_IARVConnection);
    FAIL();
  } catch (const ARV::TCoException& e) {
    EXPECT_EQ(e.ErrorInfo(), nullptr);
    EXPECT_EQ(e.Guid(), GUID_NULL);
    // Only the difference is checked, since the system's wording for E_OUTOFMEMORY depends on the
    // platform.
    EXPECT_NE(e.Message(), u"other");
  }
  // A default exception already carries a failure code, so code that forwards Code() as its result
  // cannot report success by accident.
  ARV::TException plain;
  EXPECT_EQ(plain.Code(), E_FAIL);
  EXPECT_EQ(plain.Message(), u"");
  EXPECT_THROW(plain.Raise(), ARV::TException);
}

TEST(DbObjFrame, ASourceWithoutEitherInterfaceFailsWithItsTextUnderTheMethodsInterface) {
  NoInterfaces src;  // outlives the object that keeps it
  auto u = create(CLSID_DBPlant);
  auto co = u.query<IDBConnectableObject>();
  // SetSource accepts an object with neither interface. The source is examined only when a
  // connection is needed, so the failure shows up in GetConnection below.
  ASSERT_EQ(co->SetSource(&src), S_OK);
  qx::ComPtr<IARVConnection> c;
  EXPECT_EQ(co->GetConnection(c.put()), E_NOINTERFACE);
  // The error is filed under the interface whose method was called, not under the interface that
  // was missing on the source.
  EXPECT_EQ(dbobjtest::lastErrorGuid(), IID_IDBConnectableObject);
  EXPECT_EQ(lastDescription(), u"Can not get neither IDBConnectionSource nor IDBConnectableObject");

  auto tpl = create(CLSID_DBSegment);  // any object; the plant's templates are not needed here
  // The same plant object is now used through its structure interface, still without a template
  // and without a usable source.
  auto s = u.query<IDBStructObject>();
  // No template attached: every table operation fails with E_FAIL.
  for (auto op : {&IDBStructObject::Insert, &IDBStructObject::Update, &IDBStructObject::Delete,
                  &IDBStructObject::Load})
    EXPECT_EQ((s.get()->*op)(), E_FAIL);
  // A template without the class's interface: none attached.
  EXPECT_EQ(s->AttachTemplate(tpl.get()), E_NOINTERFACE);
  // The refused attach must leave nothing behind: asking even for IUnknown, which any attached
  // template would answer, still fails.
  void* p = nullptr;
  EXPECT_EQ(s->QueryTemplate(IID_IUnknown, &p), E_FAIL);
}

// Covers the two ways a connectable object gets its connection: one given by SetConnection takes
// precedence over the source, and one fetched from the source is kept, so that later calls do not
// ask again.
TEST(DbObjFrame, AGivenConnectionIsUsedWithoutAskingTheSourceAndAResolvedOneIsKept) {
  dbobjtest::serveClasses();
  qx::ComPtr<IARVDatabase> db;
  ASSERT_EQ(qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void()), S_OK);
  qx::ComPtr<IARVConnection> master;
  ASSERT_EQ(db->Connect(u"master", u"", u"", u"", 0, master.put()), S_OK);

  CountingSource src;
  // The source only borrows the pointer; master holds the reference until the test ends.
  src.conn = master.get();
  auto co = create(CLSID_DBPlant).query<IDBConnectableObject>();
  co->SetSource(&src);
  // Both a source and a connection are now set, and both lead to the same connection. The pointer
  // check below could not tell them apart, so the call count of 0 is what proves that the source
  // was not asked.
  ASSERT_EQ(co->SetConnection(master.get()), S_OK);
  qx::ComPtr<IARVConnection> got;
  ASSERT_EQ(co->GetConnection(got.put()), S_OK);
  EXPECT_EQ(got.get(), master.get());
  EXPECT_EQ(src.calls.load(), 0);

  // Two threads making the first call together resolve the connection once.
  auto co2 = create(CLSID_DBModel).query<IDBConnectableObject>();
  co2->SetSource(&src);
  // A start signal: both threads spin until it is set, so that their first calls fall as close
  // together as possible and a missing lock has a chance to show.
  std::atomic<bool> go{false};
  // Each thread receives into its own pointer, so the only things shared are the object under test
  // and the source.
  auto body = [&] {
    while (!go.load()) std::this_thread::yield();
    qx::ComPtr<IARVConnection> c;
    EXPECT_EQ(co2->GetConnection(c.put()), S_OK);
  };
  std::thread a(body), b(body);
  go = true;
  // Both threads must be finished before the count is read and before the locals they capture by
  // reference go out of scope.
  a.join();
  b.join();
  // The count was still 0 from the first half of the test, so 1 means that one thread fetched the
  // connection and the other received the kept one.
  EXPECT_EQ(src.calls.load(), 1);
}

class DbObjConnector : public arvtest::DbTest {};

// Walks the connector through its states: a failed attempt is not remembered, so new parameters
// can mend it, while a successful connection is kept for good.
TEST_P(DbObjConnector, AFailedConnectIsTriedAgainWithTheParametersSetSince) {
  dbobjtest::serveClasses();
  auto src = dbobjtest::makeSource();
  auto cs = src.query<IDBConnectionSource>();
  auto params = src.query<IDBConnect>();
  ASSERT_TRUE(cs && params);
  EXPECT_EQ(src.query<IDBQueryPool>().get(), nullptr);  // the node passes on only these two

  // A database name that does not exist makes the first attempt fail. SetConnectParams itself
  // still returns S_OK, because it only stores the values and the connecting happens in
  // GetConnection.
  ASSERT_EQ(params->SetConnectParams(u"qxt_missing_database", u"ARVUSER", u"role", u"pw", 1), S_OK);
  qx::ComPtr<IARVConnection> c;
  HRESULT first = cs->GetConnection(c.put());
  EXPECT_TRUE(FAILED(first));
  // A failed call must leave the output pointer empty, so that the caller has nothing to release.
  EXPECT_FALSE(c);
  EXPECT_EQ(cs->GetConnection(c.put()), first);  // tried again, same answer

  // name_ comes from the test fixture and, unlike the name above, leads to a database that can be
  // opened. The same connector object is reused, which is the point of the test.
  ASSERT_EQ(params->SetConnectParams(name_.c_str(), u"ARVUSER", u"role", u"pw", 1), S_OK);
  ASSERT_EQ(cs->GetConnection(c.put()), S_OK);
  ASSERT_TRUE(c);
  // Established: later parameters change nothing.
  ASSERT_EQ(params->SetConnectParams(u"qxt_missing_database", nullptr, nullptr, nullptr, 0), S_OK);
  qx::ComPtr<IARVConnection> again;
  ASSERT_EQ(cs->GetConnection(again.put()), S_OK);
  // The same pointer shows that the established connection was handed out again. A reconnect with
  // the missing database's name would have failed.
  EXPECT_EQ(again.get(), c.get());

  auto se = cs.query<ISupportErrorInfo>();
  EXPECT_EQ(se->InterfaceSupportsErrorInfo(IID_IDBConnectionSource), S_OK);
  EXPECT_EQ(se->InterfaceSupportsErrorInfo(IID_IDBConnect), S_OK);
  EXPECT_EQ(se->InterfaceSupportsErrorInfo(IID_IDBQueryPool), S_FALSE);
  // A connector created directly does offer IDBQueryPool, unlike the source node above, but its
  // GetQuery is answered with E_NOTIMPL.
  auto pool = create(CLSID_DBConnector).query<IDBQueryPool>();
  IUnknown* q = nullptr;
  EXPECT_EQ(pool->GetQuery(u"x", 0, &q), E_NOTIMPL);
}
ARV_INSTANTIATE(DbObjConnector);
