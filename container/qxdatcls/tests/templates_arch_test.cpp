// The archive database template: its own stream order, the page size default, and the
// credential name that stands where a password was once kept.
#include <gtest/gtest.h>

#include "datcls_testing.h"
#include "qx/bytes.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_arch.h"

namespace {

using qxdatcls::test::putText;

using qxdatcls::test::Bytes;
using qxdatcls::test::make;
using qxdatcls::test::streamBytes;

// No method of the interface takes or gives a password.
template <class T>
concept HandlesPasswords = requires(T* t) { t->GetPassword(); } || requires(T* t) { t->SetPassword(u""); };
static_assert(!HandlesPasswords<IArchTemplate>);

TEST(ArchTemplate, FreshTemplate) {
  auto t = make<IArchTemplate>(CLSID_ArchTemplate);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetPageSize(), kArchDefaultPageSize);
  for (LPCWSTR s : {t->GetDatabaseName(), t->GetUserName(), t->GetRoleName(), t->GetCredentialName(),
                    t->GetMetadata(), t->GetRefdata(), t->GetDbBinTemplate()}) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::u16string(s), u"");
  }
  for (LONG size : {kArchDefaultPageSize, LONG{-1}, LONG{0}}) {
    t->SetPageSize(size);
    EXPECT_EQ(streamBytes(t.query<IMarshaledObject>().get()).size(), 46u);
  }
  qx::ComPtr<IStructTemplate> common;
  EXPECT_EQ(t->QueryInterface(IID_IStructTemplate, common.put_void()), E_NOINTERFACE);
  EXPECT_EQ(t->SetMetadata(u"x.meta"), S_OK);
  EXPECT_EQ(t->SetMetadata(nullptr), S_OK);
  EXPECT_EQ(std::u16string(t->GetMetadata()), u"");
}

// The stream order (page size, role, credential name, database, user, metadata, refdata,
// template) differs from the field order; the credential name takes the password's old slot.
TEST(ArchTemplate, StreamOrderByteForByte) {
  auto t = make<IArchTemplate>(CLSID_ArchTemplate);
  ASSERT_TRUE(t);
  t->SetDatabaseName(u"ARCH01");
  t->SetUserName(u"ARVUSER");
  t->SetRoleName(u"reader");
  t->SetCredentialName(u"archive-db");
  t->SetPageSize(8192);
  t->SetMetadata(u"/opt/qx/qx_tsql.meta");
  t->SetRefdata(u"refdata");
  t->SetDbBinTemplate(u"");
  Bytes expected;
  qx::ByteWriter w(expected);
  w.i32(8192);
  putText(w, u"reader");
  putText(w, u"archive-db");
  putText(w, u"ARCH01");
  putText(w, u"ARVUSER");
  putText(w, u"/opt/qx/qx_tsql.meta");
  putText(w, u"refdata");
  putText(w, u"");
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);
}

TEST(ArchTemplate, RoleNameFirstInTheStreamComesBackAsRoleName) {
  auto t = make<IArchTemplate>(CLSID_ArchTemplate);
  t->SetRoleName(u"R");
  auto back = make<IArchTemplate>(CLSID_ArchTemplate);
  ASSERT_EQ(back.query<IMarshaledObject>()->ReadStream(
                qx::test::streamOf(streamBytes(t.query<IMarshaledObject>().get())).get()),
            S_OK);
  EXPECT_EQ(std::u16string(back->GetRoleName()), u"R");
  EXPECT_EQ(std::u16string(back->GetDatabaseName()), u"");
  EXPECT_EQ(std::u16string(back->GetCredentialName()), u"");
}

// Everything a template sends or stores is its own fields: the only thing in the slot where a
// password once was is the credential name the caller gave.
TEST(ArchTemplate, StreamCarriesTheCredentialNameOnly) {
  auto t = make<IArchTemplate>(CLSID_ArchTemplate);
  t->SetCredentialName(u"archive-db");
  const Bytes b = streamBytes(t.query<IMarshaledObject>().get());
  Bytes slot;
  qx::ByteWriter w(slot);
  putText(w, u"archive-db");
  const size_t at = 4 + 6;  // after the page size and the empty role name
  ASSERT_GE(b.size(), at + slot.size());
  EXPECT_EQ(Bytes(b.begin() + at, b.begin() + static_cast<long>(at + slot.size())), slot);
  EXPECT_EQ(b.size(), 46u + 2 * 10);

  // Clone and Assign carry the name and nothing else.
  auto copy = make<IArchTemplate>(CLSID_ArchTemplate);
  ASSERT_EQ(copy.query<IMarshaledObject>()->Assign(t.get()), S_OK);
  EXPECT_EQ(std::u16string(copy->GetCredentialName()), u"archive-db");
  EXPECT_EQ(streamBytes(copy.query<IMarshaledObject>().get()), b);
}

TEST(ArchTemplate, AssignFromAnotherKindChangesNothing) {
  auto t = make<IArchTemplate>(CLSID_ArchTemplate);
  t->SetDatabaseName(u"db");
  t->SetPageSize(1024);
  auto plant = make<IUnknown>(CLSID_PlantTemplate);
  ASSERT_TRUE(plant);
  EXPECT_EQ(t.query<IMarshaledObject>()->Assign(plant.get()), E_NOINTERFACE);
  EXPECT_EQ(std::u16string(t->GetDatabaseName()), u"db");
  EXPECT_EQ(t->GetPageSize(), 1024);
}

}  // namespace
