// The transducer model catalogue on the fake container: types and units from the reference data,
// loading, looking up, creating (with default names) and deleting models.
#include "qx/text.h"
#include "qxclass/classids.h"
#include "trsfixture.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

class TrsCatalogue : public TrsTest {
 protected:
  // Load takes its source as a bare IUnknown, so the fake container is passed here and the refData
  // table behind it is what the tests below alter.
  IUnknown* ref() const { return static_cast<IObjectContainer*>(container.get()); }
  static std::vector<LONG> idsOf(const TPointTrsModelList& list) {
    std::vector<LONG> ids;
    for (size_t i = 0; i < list.Count(); ++i) ids.push_back(list.At(i)->nModelId);
    return ids;
  }
  static std::vector<std::u16string> namesOf(const TNameList& list) {
    std::vector<std::u16string> names;
    for (const tagNameTable* e : list) names.emplace_back(e->name.view());
    return names;
  }
};

}  // namespace

TEST_F(TrsCatalogue, TypesKeepTheirPlacesAndUnitsFollowTheirGroup) {
  TPointTrsTypeList types;
  ASSERT_EQ(types.Load(ref()), S_OK);
  EXPECT_EQ(namesOf(types), (std::vector<std::u16string>{u"Any", u"Accelerometer", u"Proximity probe",
                                                          u"Velocity sensor", u"Tachometer", u"Thermometer",
                                                          u"Pressure sensor"}));
  // Entry i is the unit group of the type at place i: the proximity probe at place 2 has 23, and
  // the tachometer at place 4 has 13, the group whose units are loaded further down.
  EXPECT_EQ(types.aUnitGroup, (std::vector<LONG>{10, 21, 23, 22, 13, 18, 19}));
  // A type the table lacks keeps its place and id.
  refData->types.erase(refData->types.begin() + 5);  // 7, the thermometer
  // Place 5 has to survive the reload. If the missing type were dropped, the pressure sensor would
  // slide from place 6 to 5 and each index kept by place would point at the wrong type.
  ASSERT_EQ(types.Load(ref()), S_OK);
  ASSERT_EQ(types.Count(), 7u);
  EXPECT_EQ(types.IdAt(5), 7);
  EXPECT_EQ(std::u16string(types[5]->name.view()), u"<ERROR>");
  EXPECT_EQ(types.IdAt(6), 8);
  // An empty or failing table leaves the list as it was.
  refData->types.clear();
  // An empty table answers S_FALSE, which passes a SUCCEEDED test, while the refusal below is a
  // true failure code. In both cases the seven types loaded before stay.
  EXPECT_EQ(types.Load(ref()), S_FALSE);
  refData->fail = E_FAIL;
  EXPECT_TRUE(FAILED(types.Load(ref())));
  EXPECT_EQ(types.Count(), 7u);
  // The unit calls below read the same refData, so the forced error has to be lifted first.
  refData->fail = S_OK;

  TNameList units;
  ASSERT_EQ(LoadUnitsOfGroup(units, 13, ref()), S_OK);
  EXPECT_EQ(namesOf(units), (std::vector<std::u16string>{u"Hz", u"rpm"}));
  EXPECT_EQ(LoadUnitsOfGroup(units, 19, ref()), S_FALSE);  // no pressure units
  // S_FALSE leaves the previous group's names in the list, so a caller that looks at the names
  // alone would still see Hz and rpm for group 19.
  EXPECT_EQ(namesOf(units), (std::vector<std::u16string>{u"Hz", u"rpm"}));
  // Group -1 asks for the units of every group, hence the comparison with the size of the whole
  // table.
  ASSERT_EQ(LoadUnitsOfGroup(units, -1, ref()), S_OK);
  EXPECT_EQ(units.Count(), refData->units.size());
  // Each call reached the reference data, even the one that found nothing: no answer is taken from
  // a cache.
  EXPECT_EQ(refData->groupsAsked, (std::vector<LONG>{13, 19, -1}));
}

TEST_F(TrsCatalogue, LoadGivesIdLessModelsIdsNoOtherModelHas) {
  addModel(u"First", -1, 3, 101, 104);
  TrsStorage* broken = nullptr;
  addModel(u"Unreadable", 5, 3, 101, 104, &broken);
  // The storage exists but reading its record fails. Load has to pass over this one model and
  // still answer S_OK for the rest.
  broken->failGet = E_FAIL;
  addModel(u"Second", -1, 2, 103, 104);
  const OBJID third = addModel(u"Third", 2, 3, 111, 201);
  container->add(root, u"Not a model", CLSID_Group);
  TPointTrsModelList list;
  ASSERT_EQ(list.Load(container.get()), S_OK);
  // Five objects stand below the root, but the unreadable model and the plain group are left out.
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(idsOf(list), (std::vector<LONG>{1, 3, 2}));  // 2 is stored: the second id-less model takes 3
  EXPECT_EQ(list.At(0)->sName, u"First");
  EXPECT_EQ(list.At(2)->nUnit, 111);
  EXPECT_EQ(list.At(2)->nOutputUnit, 201);
  EXPECT_TRUE(list.At(2)->objid == third);
  EXPECT_TRUE(storages.begin()->second->changes.empty());  // provisional ids stay in memory

  EXPECT_EQ(list.FindByIdOrFirst(3), list.At(1));
  EXPECT_EQ(list.FindByIdOrFirst(99), list.At(0));
  EXPECT_EQ(list.FindByObjid(third), list.At(2));
  // An unknown object id also falls back to the first model, so the result of FindByObjid does not
  // tell a hit from a miss. ContainsObjid does.
  EXPECT_EQ(list.FindByObjid(root), list.At(0));
  EXPECT_TRUE(list.ContainsObjid(third));
  EXPECT_FALSE(list.ContainsObjid(root));

  EXPECT_EQ(list.FilterByType(3), 2);
  // The index holds list positions, not ids: First at 0 and Third at 2 are of type 3, Second at 1
  // is of type 2.
  EXPECT_EQ(list.aTypeIndex, (std::vector<ULONG>{0, 2}));
  // nTypeRow is the model's place within the filtered rows counted from 1, and 0 marks a model
  // that the filter leaves out.
  EXPECT_EQ(list.At(0)->nTypeRow, 1);
  EXPECT_EQ(list.At(1)->nTypeRow, 0);
  EXPECT_EQ(list.At(2)->nTypeRow, 2);
  EXPECT_EQ(list.FilterByType(8), 0);
  EXPECT_TRUE(list.aTypeIndex.empty());

  // Without a container: the one "<none>" model.
  ASSERT_EQ(list.Load(nullptr), S_OK);
  // The three models loaded before are gone: a null container replaces the content instead of
  // keeping it.
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.At(0)->sName, u"<none>");
  EXPECT_EQ(list.At(0)->nModelId, 1);
  EXPECT_EQ(list.At(0)->nType, 1);
  EXPECT_EQ(list.At(0)->nUnit, 6);
  EXPECT_EQ(list.At(0)->nOutputUnit, 8);
  EXPECT_FALSE(qx::isValidObjid(list.At(0)->objid));

  TPointTrsModelList empty;
  empty.aTypeIndex = {7};
  EXPECT_EQ(empty.FilterByType(1), 0);
  // With no models FilterByType returns before it touches the index, unlike the filter for type 8
  // above, which found nothing among loaded models and emptied it.
  EXPECT_EQ(empty.aTypeIndex, std::vector<ULONG>{7});
  EXPECT_EQ(empty.FindByIdOrFirst(1), nullptr);
  EXPECT_EQ(empty.FindByObjid(root), nullptr);
}

TEST_F(TrsCatalogue, DefaultNames) {
  // Only the default name followed by a number counts up. Other names start again at 1, as does
  // 2147483647, the largest signed 32-bit value, which has no successor.
  const struct {
    const char16_t* name;
    const char16_t* next;
  } cases[] = {{u"Transducer model 7", u"Transducer model 8"},
               {u"Transducer model", u"Transducer model 1"},
               {u"Transducer model x", u"Transducer model 1"},
               {u"Acc", u"Transducer model 1"},
               {u"Transducer model 2147483647", u"Transducer model 1"}};
  for (const auto& c : cases) {
    tagPointTrsModel m;
    m.sName = c.name;
    NextDefaultModelName(&m);
    EXPECT_EQ(m.sName, c.next) << qx::toUtf8(c.name);
  }
}

TEST_F(TrsCatalogue, CreateRetriesOnlyWhileTheNameIsTaken) {
  addModel(u"Acc", 4, 3, 101, 104);
  addModel(u"Transducer model 1", 5, 3, 101, 104);
  TPointTrsModelList list;
  ASSERT_EQ(list.Load(container.get()), S_OK);
  auto fresh = std::make_unique<tagPointTrsModel>();
  fresh->sName = u"Acc";
  fresh->nType = 4;
  fresh->nUnit = 102;
  fresh->nOutputUnit = 201;
  tagPointTrsModel* m = fresh.get();
  list.Add(std::move(fresh));
  TrsCallFailure failure;
  ASSERT_EQ(list.CreateModelObject(container.get(), m, &failure), S_OK);
  EXPECT_EQ(failure.call, nullptr);
  // Three attempts: "Acc" is taken, the default name 1 that follows it is taken too, and 2 is
  // free. The name that won is written back to the model.
  EXPECT_EQ(m->sName, u"Transducer model 2");
  EXPECT_EQ(storedNames(), (std::vector<std::u16string>{u"Acc", u"Transducer model 1", u"Transducer model 2"}));
  ASSERT_TRUE(qx::isValidObjid(m->objid));
  const TrsStorage* stored = storages.at(m->objid).get();
  // A single entry: the whole record is stored in one change, not field by field.
  EXPECT_EQ(stored->changes, std::vector<ULONG>{13});
  EXPECT_EQ(stored->rec.transducer_type_id, 4);
  EXPECT_EQ(stored->rec.unit_type_id, 102);
  EXPECT_EQ(stored->rec.sence_unit_type_id, 201);
  EXPECT_EQ(m->nModelId, stored->rec.transducer_model_id);
  // The id comes from the creation and is copied back to the model. It is not the lowest free one,
  // which Load would have handed out.
  EXPECT_EQ(m->nModelId, 100);

  // Another refusal is not retried.
  tagPointTrsModel unnamed;
  // The model has no name and was not added to the list. The refusal differs from a taken name, so
  // no default name is tried and sName stays empty.
  EXPECT_EQ(list.CreateModelObject(container.get(), &unnamed, &failure), static_cast<HRESULT>(0x8004007Bu));
  EXPECT_EQ(std::u16string(failure.call), u"CreateObject");
  EXPECT_EQ(unnamed.sName, u"");
  EXPECT_EQ(storedNames().size(), 3u);
}

TEST_F(TrsCatalogue, CreateGivesUpAfterAThousandDefaultNames) {
  addModel(u"Acc", 4, 3, 101, 104);
  // Plain groups occupy the default names, which shows that a name is taken by any object below
  // the root, not just by a model.
  for (int i = 1; i <= kMaxNameRetries; ++i)
    container->add(root, u"Transducer model " + qx::toUtf16(std::to_string(i)), CLSID_Group);
  TPointTrsModelList list;
  tagPointTrsModel m;
  m.sName = u"Acc";
  TrsCallFailure failure;
  EXPECT_EQ(list.CreateModelObject(container.get(), &m, &failure), kNameTaken);
  EXPECT_EQ(std::u16string(failure.call), u"CreateObject");
  // The last name tried stays in the model even though the creation failed.
  EXPECT_EQ(m.sName, u"Transducer model 1000");
  EXPECT_EQ(storedNames().size(), static_cast<size_t>(kMaxNameRetries) + 1);
}

TEST_F(TrsCatalogue, ARootThatVanishedIsMadeAgainAndReported) {
  addModel(u"Acc", 4, 3, 101, 104);
  TPointTrsModelList list;
  ASSERT_EQ(list.Load(container.get()), S_OK);
  ASSERT_EQ(container->DeleteTree(&root, INVALID_GUID), S_OK);
  // The registered id has to go as well as the tree, so that the lookup of the root fails.
  container->setGlobalId(CLSID_TransducerModelsRootNode, INVALID_OBJID);
  auto fresh = std::make_unique<tagPointTrsModel>();
  fresh->sName = u"New";
  tagPointTrsModel* m = fresh.get();
  list.Add(std::move(fresh));
  TrsCallFailure failure;
  // The call fails although it makes a new root. The reload drops the model added above, so m must
  // not be used after this line.
  EXPECT_TRUE(FAILED(list.CreateModelObject(container.get(), m, &failure)));
  EXPECT_EQ(std::u16string(failure.call), u"GetGlobalObjectInfo");
  EXPECT_EQ(list.Count(), 0u);  // reloaded: the container holds no model
  qx::ObjInfoHolder top;
  const OBJID croot = container->root();
  ASSERT_EQ(container->EnumChildren(&croot, F_OBJINFO_CLSID | F_OBJINFO_NAME, top.get()), S_OK);
  ASSERT_EQ(top->nCount, 1u);
  EXPECT_EQ(top->aClassId[0], CLSID_TransducerModelsRootNode);
  EXPECT_EQ(top.names()[0], u"Transducer models");
}

TEST_F(TrsCatalogue, DeleteByIdentityOrByIdAndReportARefusal) {
  const OBJID a = addModel(u"A", 1, 3, 101, 104);
  const OBJID b = addModel(u"B", 2, 3, 101, 104);
  addModel(u"C", 3, 3, 101, 104);
  TPointTrsModelList list;
  ASSERT_EQ(list.Load(container.get()), S_OK);
  // A model whose identity is known goes by it, even when another model has its id.
  tagPointTrsModel byObject = *list.At(1);
  // The copy keeps B's object id but carries A's model id. B must be the one that goes.
  byObject.nModelId = 1;
  EXPECT_EQ(list.DeleteModelObject(container.get(), &byObject), S_OK);
  EXPECT_EQ(storedNames(), (std::vector<std::u16string>{u"A", u"C"}));
  // Without an identity: the first model object with the id.
  tagPointTrsModel byId;
  byId.nModelId = 3;
  EXPECT_EQ(list.DeleteModelObject(container.get(), &byId), S_OK);
  EXPECT_EQ(storedNames(), std::vector<std::u16string>{u"A"});
  byId.nModelId = 42;
  EXPECT_EQ(list.DeleteModelObject(container.get(), &byId), S_FALSE);
  // The container refuses: the failure names the call.
  container->add(a, u"Below", CLSID_Group);
  TrsCallFailure failure;
  // The group placed below A makes the container refuse, and the model has to be still there
  // afterwards.
  EXPECT_TRUE(FAILED(list.DeleteModelObject(container.get(), list.At(0), &failure)));
  EXPECT_EQ(std::u16string(failure.call), u"DeleteObject");
  EXPECT_EQ(storedNames(), std::vector<std::u16string>{u"A"});
  (void)b;
}
