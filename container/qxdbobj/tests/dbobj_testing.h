// Fixtures of the database object tests: a container database made by the migrations on each
// backend, the real templates of qxdatcls, and a connection source that answers
// IDBConnectionSource and IDBConnect through a connector it aggregates (as the archive node does).
#pragma once

#include <string>

#include "dbfixture.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxdatcls/templates.h"
#include "qxdbobj/dbobjects.h"

namespace dbobjtest {

// Serves CLSID_ARVDatabase and the templates of qxdatcls in this process (once).
void serveClasses();

// The archive node stand-in: forwards IDBConnectionSource and IDBConnect to a connector.
qx::ComPtr<IUnknown> makeSource();

// Any object of the library, by CLSID through its class table.
qx::ComPtr<IUnknown> create(const CLSID& clsid, IUnknown* outer = nullptr);

template <class I>
qx::ComPtr<I> makeTemplate(const CLSID& clsid) {
  qx::ComPtr<I> t;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, t.put_void()), S_OK);
  return t;
}

// The IID in the thread's error object (GUID_NULL without one); the object stays in place.
GUID lastErrorGuid();

class ContainerDbTest : public arvtest::DbTest {
 protected:
  ContainerDbTest() { schema_ = "qx_tsql.meta"; }  // the database starts migrated
  void SetUp() override;
  // A structure object of the class, connected to the source, with the template attached.
  qx::ComPtr<IDBStructObject> structObject(const CLSID& clsid, IUnknown* tpl);
  // One row read directly: the data set stands on it (or at the end).
  qx::ComPtr<IARVDataSet> row(const std::u16string& sql);
  // A column of the row: the integer, or "NULL".
  std::string col(IARVDataSet* ds, const char16_t* name);
  std::string text(IARVDataSet* ds, const char16_t* name);

  qx::ComPtr<IUnknown> source_;
};

}  // namespace dbobjtest
