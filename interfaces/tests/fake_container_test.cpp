/*
 * Checks the behaviour that other tests can rely on when they use FakeContainer: navigation,
 * reference data, events, and opening of objects and storages. The fixture builds a fresh small
 * tree before each test, so renaming objects or closing the container does not affect the next
 * one. Recorder plays two parts: it is the subscriber that stores the events it receives, and the
 * object that the container hands out when something is opened. Calls are made on the container
 * itself or on interfaces queried from it, and results are compared right after each call.
 */
#include <gtest/gtest.h>

#include "qx/fakes/container.h"
#include "qxdbobj/dbservices.h"

namespace {

using qx::fakes::FakeContainer;

// Two different class identities are enough: the searches below pick machines or points by class.
constexpr GUID kMachine = {0x11111111, 0x1, 0x1, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr GUID kPoint = {0x22222222, 0x2, 0x2, {2, 2, 2, 2, 2, 2, 2, 2}};

class FakeContainerTest : public ::testing::Test {
 protected:
  // Builds root > Plant > Pump 1 > P1 and P2. Each add needs the identity of its parent, so the
  // order is fixed from the top down, and P1 goes before P2 because the tests expect children in
  // that order.
  void SetUp() override {
    c = FakeContainer::create();
    plant = c->add(c->root(), u"Plant", CLSID_PlantRootNode);
    machine = c->add(plant, u"Pump 1", kMachine);
    p1 = c->add(machine, u"P1", kPoint);
    p2 = c->add(machine, u"P2", kPoint);
  }
  qx::ComPtr<FakeContainer> c;
  OBJID plant, machine, p1, p2;
};

TEST_F(FakeContainerTest, NavigationAndInformation) {
  qx::ObjInfoHolder kids;
  ASSERT_EQ(c->EnumChildren(&machine, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME, kids.get()), S_OK);
  ASSERT_EQ(kids->nCount, 2u);
  EXPECT_EQ(kids->aObjectId[0], p1);
  EXPECT_EQ(kids->aClassId[1], kPoint);
  EXPECT_EQ(kids.names(), (std::vector<std::u16string>{u"P1", u"P2"}));

  // An unknown identity gives a neutral row and the call still succeeds.
  OBJID ids[2] = {p2, INVALID_OBJID};
  qx::ObjInfoHolder info;
  ASSERT_EQ(c->GetObjectsInfo(ids, 2, 0xFFF, info.get()), S_OK);
  EXPECT_EQ(info->aParentId[0], machine);
  EXPECT_EQ(info->aParentId[1], INVALID_OBJID);
  EXPECT_EQ(info->aClassId[1], GUID_NULL);
  // With this mask the names are full paths without the root, while the name mask above gave bare
  // names.
  EXPECT_EQ(info.names(), (std::vector<std::u16string>{u"\\\\Plant\\Pump 1\\P2", u""}));

  OBJID found{};
  EXPECT_EQ(c->FindSubParent(&p1, &kMachine, nullptr, &found), S_OK);
  EXPECT_EQ(found, machine);
  // The pattern ignores case, as "pl*" finds "Plant", and the search climbs past "Pump 1", which
  // does not match.
  EXPECT_EQ(c->FindSubParent(&p1, nullptr, u"pl*", &found), S_OK);
  EXPECT_EQ(found, plant);
  // The search starts above the given object: p1 is itself a kPoint but does not count. A miss
  // also resets the result to the invalid identity.
  EXPECT_EQ(c->FindSubParent(&p1, &kPoint, nullptr, &found), S_FALSE);
  EXPECT_EQ(found, INVALID_OBJID);

  qx::ObjInfoHolder points;
  // Searches the whole subtree: the points lie two levels below the plant.
  ASSERT_EQ(c->FindSubChildren(&plant, &kPoint, nullptr, 0, F_OBJINFO_OBJID, points.get()), S_OK);
  ASSERT_EQ(points->nCount, 2u);
  EXPECT_EQ(points->aObjectId[0], p1);

  EXPECT_EQ(c->FindCommonParent(&p1, &p2, &found), S_OK);
  EXPECT_EQ(found, machine);
  EXPECT_EQ(c->IsParentOf(&plant, &p2), S_OK);
  EXPECT_EQ(c->IsParentOf(&p2, &plant), S_FALSE);

  qx::WStringHolder path;
  ASSERT_EQ(c->GetPathToSubParent(&p2, nullptr, nullptr, path.get()), S_OK);
  EXPECT_EQ(path.text(), u"\\\\Plant\\Pump 1\\P2");
  // The length includes the closing zero: 17 characters of path give 18.
  EXPECT_EQ(path->nLength, path.text().size() + 1);
  ASSERT_EQ(c->FindByPath(path->pszText, nullptr, &found, nullptr), S_OK);
  EXPECT_EQ(found, p2);
  EXPECT_EQ(c->FindByPath(u"\\", nullptr, &found, nullptr), S_OK);
  EXPECT_EQ(found, c->root());
  // Unlike the pattern search, path lookup respects case, so "pump 1" is not found.
  EXPECT_EQ(c->FindByPath(u"\\\\Plant\\pump 1", nullptr, &found, nullptr), E_HANDLE);

  // Starts at a nonzero value so that the 0 checked below proves the call wrote it.
  DWORD flags = 7;
  EXPECT_EQ(c->GetObjectFlags(&INVALID_OBJID, &flags), S_FALSE);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(c->GetParent(&INVALID_OBJID, &found), E_HANDLE);

  // The identity is found by its GUID part; the offset is not trusted.
  OBJID stale{p1.guid, 0x12345};
  // Input and output are the same variable, so the call must cope with that while it replaces the
  // wrong offset with the real one.
  ASSERT_EQ(c->ResolveObjectId(&stale, &stale), S_OK);
  EXPECT_EQ(stale, p1);

  // Comes last because the calls on the container fail from here on.
  c->setClosed(true);
  EXPECT_EQ(c->EnumChildren(&machine, 1, kids.get()), E_FAIL);
  EXPECT_EQ(c->GetObjectFlags(&p1, &flags), E_FAIL);
}

TEST_F(FakeContainerTest, UnitTypeTableThroughTheReferenceDataGlobal) {
  auto refData = qx::fakes::FakeRefData::create();
  // Registers the object under its class; OpenGlobalObject finds it by that key, while
  // CLSID_Archive, which was not registered, fails at the end of the test.
  c->setGlobal(CLSID_RefData, refData.get());
  qx::ComPtr<IObjectContainerGlobals> globals = c.query<IObjectContainerGlobals>();
  ASSERT_TRUE(globals);
  qx::ComPtr<IQueryRefData> query;
  ASSERT_EQ(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, query.put_void()), S_OK);
  qx::ComPtr<IODRefDataDescShortSymbol> units;
  ASSERT_EQ(query->QueryRefData(1049, 1, nullptr, REFDATA_UNIT_TYPES, units.put_void()), S_OK);
  EXPECT_EQ(refData->languagesAsked(), (std::vector<DWORD>{1049}));
  ASSERT_EQ(units->GetCount(), 5u);
  const LONG codes[] = {101, 102, 103, 104, 201};
  for (ULONG row = 0; row < 5; ++row) EXPECT_EQ(units->GetId(row), codes[row]);
  EXPECT_EQ(units->FindId(104), 3u);
  // A miss is reported as a row at or beyond the count, so callers compare the result with
  // GetCount instead of testing for one special value.
  EXPECT_GE(units->FindId(111), units->GetCount());
  EXPECT_EQ(std::u16string(units->GetDesc(4)), u"Frequency, Hz");
  EXPECT_EQ(std::u16string(units->GetShort(4)), u"Hz");
  // Row 5 is one past the last row and gives an empty text and -1 instead of a failure.
  EXPECT_EQ(std::u16string(units->GetDesc(5)), u"");
  EXPECT_EQ(units->GetId(5), -1);

  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(globals->OpenGlobalObject(CLSID_Archive, IID_IUnknown, none.put_void()), static_cast<HRESULT>(0x80040002u));
}

// Stores what it is told so that a test can compare it afterwards. It implements two event
// interfaces, one for changes to container objects and one for data events.
class Recorder final : public qx::ComObject<Recorder, IObjectContainerEventHandler, IEventHandler> {
 public:
  HRESULT OnContainerNotify(const OBJINFO_tag* info, DWORD count, const DWORD* codes) override {
    for (DWORD i = 0; i < count; ++i) {
      // A record may come without the identity column; the event is then stored with the invalid
      // identity rather than dropped.
      events.emplace_back(codes[i], info->aObjectId ? info->aObjectId[i] : INVALID_OBJID);
      names = qx::splitMultiString(info->pszNames, info->nNamesLength, info->nCount);
    }
    return S_OK;
  }
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown*) override {
    dataTypes.push_back(type);
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override {
    ++terminated;
    return S_OK;
  }
  std::vector<std::pair<DWORD, OBJID>> events;
  std::vector<std::u16string> names;
  std::vector<DWORD> dataTypes;
  int terminated = 0;
};

TEST_F(FakeContainerTest, ContainerAndDataEvents) {
  auto rec = qx::makeObject<Recorder>();
  DWORD cookie = 0;
  // Watches the machine and what lies below it. Of the three actions that follow, only the
  // renaming of P1 passes both the subtree and the mask.
  ASSERT_EQ(c->Advise(static_cast<IObjectContainerEventHandler*>(rec.get()), qx::kViewerContainerEventMask | 1, &machine,
                      TRUE, 0, &cookie),
            S_OK);
  ASSERT_EQ(c->RenameObject(&p1, u"P1a", INVALID_GUID), S_OK);
  ASSERT_EQ(c->RenameObject(&plant, u"Plant A", INVALID_GUID), S_OK);  // outside the watched subtree
  ASSERT_EQ(c->FireObjectEvent(&p2, qx::kContainerEventStatusCode), S_OK);  // not in the mask
  // The count of 1 proves that the other two actions were not delivered. It has to be an ASSERT
  // because the next line reads element 0.
  ASSERT_EQ(rec->events.size(), 1u);
  EXPECT_EQ(rec->events[0], std::make_pair(qx::kContainerEventRenamed, p1));
  EXPECT_EQ(rec->names, (std::vector<std::u16string>{u"P1a"}));
  // The fake logs a fired event even when no subscriber receives it.
  EXPECT_EQ(c->firedObjectEvents(), (std::vector<std::pair<OBJID, DWORD>>{{p2, qx::kContainerEventStatusCode}}));

  EXPECT_EQ(c->Unadvise(cookie), S_OK);
  EXPECT_EQ(c->Unadvise(cookie), S_FALSE);
  EXPECT_EQ(c->containerSubscribers(), 0u);

  qx::ComPtr<IEventSource> source = c.query<IEventSource>();
  ASSERT_TRUE(source);
  DWORD dataCookie = 0;
  // Data events use a separate subscription with its own cookie and its own subscriber count.
  ASSERT_EQ(source->Advise(rec.get(), &dataCookie, 0, nullptr), S_OK);
  c->fireDataEvent(3, nullptr);
  c->fireSourceTerminated();
  EXPECT_EQ(rec->dataTypes, (std::vector<DWORD>{3}));
  EXPECT_EQ(rec->terminated, 1);
  EXPECT_EQ(source->Unadvise(dataCookie), S_OK);
  EXPECT_EQ(c->dataSubscribers(), 0u);
}

TEST_F(FakeContainerTest, OpeningObjectsAndStorages) {
  CREATEDATA_tag seen{};
  // Sets how objects of class kPoint are opened. The callback copies the creation data into a
  // local variable of this test, so it must not be called after the test ends.
  c->setOpener(kPoint, [&](const CREATEDATA_tag& cd, REFIID riid, void** ppv) {
    seen = cd;
    auto obj = qx::makeObject<Recorder>();
    // The reference taken by QueryInterface keeps the object alive once obj goes out of scope.
    return obj->QueryInterface(riid, ppv);
  });
  qx::ComPtr<IEventHandler> opened;
  ASSERT_EQ(c->OpenObject(&p1, nullptr, IID_IEventHandler, opened.put_void(), F_OPEN_NO_SHORTCUT), S_OK);
  EXPECT_TRUE(opened);
  // The flag passed to OpenObject does not appear in the mode that the opener sees.
  EXPECT_EQ(seen.dwMode, F_OPEN_NORMAL);
  EXPECT_EQ(seen.objid, p1);
  EXPECT_EQ(seen.parentId, machine);
  EXPECT_EQ(seen.pContainer, static_cast<IObjectContainer*>(c.get()));

  qx::ComPtr<IUnknown> none;
  // The machine exists but has neither an opener nor an instance yet, which gives a different
  // error from an unknown identity.
  EXPECT_EQ(c->OpenObject(&machine, nullptr, IID_IUnknown, none.put_void(), 0), E_NOINTERFACE);
  EXPECT_EQ(c->OpenObject(&INVALID_OBJID, nullptr, IID_IUnknown, none.put_void(), 0), E_HANDLE);

  auto instance = qx::makeObject<Recorder>();
  // A set instance is handed out itself, whereas the opener above makes a new object for each
  // call.
  c->setInstance(machine, static_cast<IEventHandler*>(instance.get()));
  ASSERT_EQ(c->OpenObject(&machine, nullptr, IID_IEventHandler, none.put_void(), 0), S_OK);
  // Recorder reaches IUnknown through two interfaces, so the cast must name one. IEventHandler is
  // the interface that was requested, and its pointer is what put_void received.
  EXPECT_EQ(none.get(), static_cast<IUnknown*>(static_cast<IEventHandler*>(instance.get())));

  qx::ComPtr<IStorage> a, b, own;
  // Opening the shared storage twice must give the same object, while the private storage of the
  // same point is a different one.
  ASSERT_EQ(c->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &p1, a.put()), S_OK);
  ASSERT_EQ(c->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &p1, b.put()), S_OK);
  ASSERT_EQ(c->OpenObjectStorage(F_OBJ_PRIVATE_STORAGE, &p1, own.put()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), own.get());
  EXPECT_EQ(c->OpenObjectStorage(0, &p1, own.put()), E_INVALIDARG);

  // Room for four characters and the closing zero: the name is cut to "Test", still terminated,
  // and S_FALSE reports the cut.
  char16_t name[5];
  EXPECT_EQ(c->GetContainerName(5, name), S_FALSE);  // "TestContainer" does not fit
  EXPECT_EQ(std::u16string(name), u"Test");
}

}  // namespace
