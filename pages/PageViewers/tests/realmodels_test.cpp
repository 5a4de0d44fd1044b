// The machine model page and the transducer model catalogue on a real SQLite container with the
// container object classes.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "modelpages.h"
#include "pagefixture.h"
#include "qx/text.h"
#include "qx/ui/text.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_transducer.h"
#include "trsmodels.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// Runs the machine model page and the transducer model list against stored objects, and reads the
// results back through fresh queries. The fixture keeps only the container's root; the tests hang
// their own objects beneath it. Helpers create objects, fetch an object's template by its type and
// pick out children of one class. The first test follows a value from the registry through the
// page into the template, and the second takes catalogue records through loading, creation and
// deletion.
class RealModels : public RealContainerTest {
 protected:
  void SetUp() override {
    RealContainerTest::SetUp();
    ASSERT_EQ(real->GetRootObject(&top), S_OK);
  }
  OBJID create(const OBJID& parent, const char16_t* name, const CLSID& clsid) {
    OBJID id = INVALID_OBJID;
    // The helper returns a value, so it can only use EXPECT; a failure names the object and the
    // test goes on.
    EXPECT_EQ(real->CreateObject(&parent, name, &clsid, INVALID_GUID, &id), S_OK) << qx::toUtf8(name);
    return id;
  }
  template <class T>
  qx::ComPtr<T> stored(const OBJID& id) {
    // The storage is opened again on each call, so two calls around a user action show what that
    // action stored.
    qx::ComPtr<IDataStorage> ds;
    qx::ComPtr<T> t;
    EXPECT_EQ(real->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0), S_OK);
    if (ds) {
      EXPECT_EQ(ds->GetDataTemplate(qx::InterfaceId<T>::value, t.put_void()), S_OK);
    }
    return t;
  }
  std::vector<OBJID> childrenOf(const OBJID& parent, const CLSID& clsid) {
    qx::ObjInfoHolder info;
    EXPECT_EQ(real->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get()), S_OK);
    std::vector<OBJID> ids;
    // The class and id arrays run in parallel: entry i of both describes the same child. Both
    // flags above are needed for this loop.
    for (DWORD i = 0; i < info->nCount; ++i)
      if (info->aClassId[i] == clsid) ids.push_back(info->aObjectId[i]);
    return ids;
  }

  OBJID top;
};

}  // namespace

TEST_F(RealModels, TheModelPageStoresTheDefaultKindAndTheKindTheUserChooses) {
  {
    const std::u16string path = qx::fw::WorkKeyName() + u"\\Devices";
    tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, true);
    // The default must be in the registry before the page is shown, because showing is what
    // applies it to a model without a kind.
    ASSERT_TRUE(key.SetDword(u"DefaultDevice", 10));
  }
  const OBJID library = create(top, u"Models", CLSID_MachineRootNode);
  const OBJID model = create(library, u"Pump model", CLSID_MachineModelNode);
  // Read before the page is shown, since showing already changes the stored value.
  const LONG initial = stored<IModelTemplate>(model)->GetPtr()->data_source;
  PageRef ref(CLSID_ModelMachinePropEditor);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &model, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  auto* form = dynamic_cast<TModelEditorForm*>(ref.page->PageForm());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->lblDataModelName->text(), "Pump model");
  // The cast makes a negative kind fail too: -1 would become 4294967295, so only 0, 1 and 2 pass.
  EXPECT_LE(static_cast<ULONG>(initial), 2u);  // a new model has no kind
  // The default is written by showing alone; no apply has been sent yet.
  EXPECT_EQ(stored<IModelTemplate>(model)->GetPtr()->data_source, 10);
  EXPECT_EQ(form->cbbDataDeviceType->currentText(), "DRK-220 Collector");
  form->memoCommentModel->setPlainText("centrifugal");
  const int index = form->cbbDataDeviceType->findText("DRK-740 Analyzer");
  form->cbbDataDeviceType->setCurrentIndex(index);
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
  // sends the signal itself.
  emit form->cbbDataDeviceType->activated(index);
  // The kind is stored at once, while the comment typed before it is still only in the form.
  EXPECT_EQ(stored<IModelTemplate>(model)->GetPtr()->data_source, 11);
  EXPECT_EQ(std::u16string(stored<IModelTemplate>(model)->GetComment()), u"");  // waits for apply
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(std::u16string(stored<IModelTemplate>(model)->GetComment()), u"centrifugal");
  EXPECT_EQ(stored<IModelTemplate>(model)->GetPtr()->data_source, 11);

  // A machine built from the model locks the kind.
  const OBJID machine = create(top, u"Pump 1", CLSID_MachineNode);
  ASSERT_EQ(real->CreateLink(&machine, u"Pump model", &model, INVALID_GUID, nullptr), S_OK);
  // The page is still bound to the model; showing it again makes it notice the new link and lock
  // the list.
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  EXPECT_FALSE(form->cbbDataDeviceType->isEnabled());
  EXPECT_EQ(form->lblNameDeviceType->toolTip(), resText(IDS_LOCK_MODEL_MACHINES));
}

TEST_F(RealModels, CatalogueCreatesItsRootOnceAndStoresModels) {
  TPointTrsModelList list;
  // The container has no catalogue yet. Loading creates its root and still succeeds with an empty
  // list.
  ASSERT_EQ(list.Load(real.get()), S_OK);
  EXPECT_EQ(list.Count(), 0u);
  std::vector<OBJID> roots = childrenOf(top, CLSID_TransducerModelsRootNode);
  ASSERT_EQ(roots.size(), 1u);
  WCHAR name[64] = {};
  DWORD length = 0;
  ASSERT_EQ(real->GetObjectName(&roots[0], 64, name, &length), S_OK);
  EXPECT_EQ(std::u16string(name), u"Transducer models");
  ASSERT_EQ(list.Load(real.get()), S_OK);
  EXPECT_EQ(childrenOf(top, CLSID_TransducerModelsRootNode).size(), 1u);  // created once

  tagPointTrsModel first;
  first.sName = u"Shock";
  first.nType = 3;
  first.nUnit = 101;
  first.nOutputUnit = 104;
  ASSERT_EQ(list.CreateModelObject(real.get(), &first), S_OK);
  // Copied after the first record was stored, so it brings along a name already in use and the
  // first record's model id. Creation has to replace both.
  tagPointTrsModel second = first;
  second.nType = 4;
  second.nUnit = 102;
  ASSERT_EQ(list.CreateModelObject(real.get(), &second), S_OK);
  // The replacement name is written back into the caller's record, so the caller knows what was
  // stored.
  EXPECT_EQ(second.sName, u"Transducer model 1");
  EXPECT_NE(second.nModelId, first.nModelId);
  // A name the container does not take for another reason is not replaced.
  tagPointTrsModel bad = first;
  bad.sName = u"a/b";
  // Receives the name of the container call that failed. Only a clash of names leads to a
  // generated name; here the error and the record's name come back as they are.
  TrsCallFailure failure;
  EXPECT_EQ(list.CreateModelObject(real.get(), &bad, &failure), static_cast<HRESULT>(0x8004007Bu));
  EXPECT_EQ(std::u16string(failure.call), u"CreateObject");
  EXPECT_EQ(bad.sName, u"a/b");

  ASSERT_EQ(list.Load(real.get()), S_OK);
  // Two records, not three: the refused name left nothing in the catalogue.
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.At(0)->sName, u"Shock");
  EXPECT_EQ(list.At(0)->nModelId, first.nModelId);
  EXPECT_EQ(list.At(0)->nType, 3);
  EXPECT_EQ(list.At(0)->nUnit, 101);
  EXPECT_EQ(list.At(0)->nOutputUnit, 104);
  EXPECT_EQ(list.At(1)->sName, u"Transducer model 1");
  EXPECT_EQ(list.At(1)->nType, 4);
  EXPECT_TRUE(list.At(1)->objid == second.objid);

  // Deleted by its id when its identity is not known.
  tagPointTrsModel byId;
  byId.nModelId = first.nModelId;
  EXPECT_EQ(list.DeleteModelObject(real.get(), &byId), S_OK);
  // Loaded again so that the count comes from the container and not from what the list holds in
  // memory.
  ASSERT_EQ(list.Load(real.get()), S_OK);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.At(0)->sName, u"Transducer model 1");
}
