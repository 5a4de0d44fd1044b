// The info objects: self-tests of every class, the two halves of the band objects, ownership of
// the records that hold an interface.
#include "fixture.h"

namespace tndfile::test {
namespace {

using InfoObjects = TndFile;

// The first list holds classes with a single record, whose fill and check take no count. The
// second holds arrays, which take the number of records.
TEST_F(InfoObjects, SelfTestsOfEveryClass) {
  for (const CLSID* c : {&CLSID_CTagMInfo_Impl, &CLSID_CTndFileMachineInfo_Impl, &CLSID_CTndFileTagMInfo_Impl,
                         &CLSID_CTndFileBandTagMInfo_Impl, &CLSID_CTndFileCommonInfo_Impl, &CLSID_CTagDataMInfo_Impl}) {
    auto t = make<ITndTestData>(*c);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->FillTestData(nullptr));
    EXPECT_TRUE(t->CheckTestData(nullptr));
  }
  for (const CLSID* c : {&CLSID_CTndFileTagMInfoArray_Impl, &CLSID_CTndFileBandTagMInfoArray_Impl,
                         &CLSID_CTndFileWordParamArray_Impl, &CLSID_CTndFileDataRecordArray_Impl,
                         &CLSID_CTndFileFamilyParamsArray_Impl, &CLSID_CTndFileData3TagArray_Impl}) {
    auto t = make<ITagArrayTest>(*c);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->FillTestData(5, nullptr));
    EXPECT_TRUE(t->CheckTestData(5, nullptr));
    LPSTR text = nullptr;
    // Filled with 5 records and checked for 4, so the count is what fails. The message comes back
    // in memory the caller must free with CoTaskMemFree.
    EXPECT_FALSE(t->CheckTestData(4, &text));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "error on GetCount 5 != 4");
    CoTaskMemFree(text);
  }
}

TEST_F(InfoObjects, FamilyCheckNamesTheFirstWrongRecord) {
  auto f = make<ITndFileFamilyParamsArray>(CLSID_CTndFileFamilyParamsArray_Impl);
  qx::ComPtr<ITagArrayTest> t;
  ASSERT_EQ(f->QueryInterface(IID_ITagArrayTest, t.put_void()), S_OK);
  ASSERT_TRUE(t->FillTestData(3, nullptr));
  // GetData gives a const pointer, so the cast is needed to spoil a record in place. Record 0
  // stays right, and the message must therefore carry index 1.
  const_cast<TFamilyParams*>(f->GetData())[1].id = 1;
  LPSTR text = nullptr;
  EXPECT_FALSE(t->CheckTestData(3, &text));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "error on test TNodeModel[1]");
  CoTaskMemFree(text);
}

TEST_F(InfoObjects, BandObjectsAnswerBothHalves) {
  auto band = make<ITndFileBandTagMInfo>(CLSID_CTndFileBandTagMInfo_Impl);
  qx::ComPtr<ITndFileTagMInfo> tag;
  ASSERT_EQ(band->QueryInterface(IID_ITndFileTagMInfo, tag.put_void()), S_OK);
  qx::ComPtr<IUnknown> a, b;
  ASSERT_EQ(band->QueryInterface(IID_IUnknown, a.put_void()), S_OK);
  ASSERT_EQ(tag->QueryInterface(IID_IUnknown, b.put_void()), S_OK);
  EXPECT_EQ(a.get(), b.get());  // one identity
  auto arr = make<ITndFileBandTagMInfoArray>(CLSID_CTndFileBandTagMInfoArray_Impl);
  qx::ComPtr<ITndFileTagMInfoArray> tags;
  EXPECT_EQ(arr->QueryInterface(IID_ITndFileTagMInfoArray, tags.put_void()), S_OK);
  auto d3 = make<ITagArrayBase>(CLSID_CTndFileData3TagArray_Impl);
  qx::ComPtr<IData3_Array> inner;
  EXPECT_EQ(d3->QueryInterface(IID_IData3_Array, inner.put_void()), S_OK);
  EXPECT_EQ(d3->SetSize(3), S_OK);
  EXPECT_EQ(d3->GetTag(nullptr), E_INVALIDARG);
}

TEST_F(InfoObjects, DataRecordArrayOwnsItsValues) {
  auto arr = make<ITndFileDataRecordArray>(CLSID_CTndFileDataRecordArray_Impl);
  auto values = make<ITndFileWordParamArray>(CLSID_CTndFileWordParamArray_Impl);
  // The record holds a raw pointer, and Add takes a reference without raising the count. This
  // extra one is for the array, while the smart pointer keeps its own.
  values->AddRef();
  TTndFileDataRecord r{{0, 0}, values.get()};
  ASSERT_EQ(arr->Add(&r), S_OK);  // takes over one reference
  ASSERT_EQ(arr->AddEmpty(2), S_OK);
  EXPECT_EQ(arr->GetData()[1].values, nullptr);  // new records zero
  // AddRef returns the new count, which makes it a probe: one reference here, one in the array,
  // plus the probe is 3. The Release after it restores the balance.
  EXPECT_EQ(values->AddRef(), 3u);
  values->Release();
  ASSERT_EQ(arr->RemoveAt(0), S_OK);
  EXPECT_EQ(values->AddRef(), 2u);  // released by RemoveAt
  values->Release();
  // Three records less the removed one leaves indexes 0 and 1, so 2 is just past the end.
  EXPECT_EQ(arr->RemoveAt(2), E_INVALIDARG);
}

}  // namespace
}  // namespace tndfile::test
