// A fixture for tests of the container object's parts: one class library table over the test's
// own object class, a fake container whose objects of that class open through the factory, the
// classes the parts create (object array, integer enumeration, text writer and reader)
// registered in process, and the container's event log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/contobj.h"

namespace parts_test {

DEFINE_GUID(kPartClass, 0x7B2E1001, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x77, 0x01);

// The test's object class: the base, with hooks whose results a test can choose.
class TPartObject : public TUnknownContainerObject {
 public:
  static std::atomic<HRESULT> textHookResult;  // GetTextProperty's answer after the base's
  static std::atomic<int> rollbacks;           // DoRollback calls

  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT DoRollback(const ROLLBACKDATA_tag* pHead, IStream* pData) override;
};


// The bytes of a stream of a storage; empty when it does not open.
std::vector<uint8_t> streamBytes(IStorage* storage, const char16_t* name);
void putStream(IStorage* storage, const char16_t* name, const std::vector<uint8_t>& bytes);

class PartsTest : public ::testing::Test {
 public:  // the table cases of the tests drive the fixture
  void SetUp() override;
  void TearDown() override;

  // Adds an object of the test class under the parent.
  OBJID add(const OBJID& parent, const char16_t* name);
  // Opens (or creates, with F_OPEN_CREATE) the object through its factory.
  qx::ComPtr<IUnknownContainerObject> open(const OBJID& id, DWORD mode = F_OPEN_NORMAL);
  static TUnknownContainerObject* object(IUnknownContainerObject* p) { return static_cast<TUnknownContainerObject*>(p); }
  qx::ComPtr<IStorage> storage(const OBJID& id, DWORD kind);
  std::u16string textOf(IUnknownContainerObject* obj, HRESULT* phr = nullptr);

  qx::ComPtr<qx::fakes::FakeContainer> container_;
  qx::ComPtr<qx::fakes::FakeEventLog> log_;
  IBaseClassDll* dll_ = nullptr;
  qx::ComPtr<IClassObjectFactory> factory_;
  CLASSDLL_ENTRY_tag entries_[2] = {};
  std::vector<DWORD> cookies_;
  std::unique_ptr<qx::fakes::ObjectArrayClass> arrays_;
};

}  // namespace parts_test
