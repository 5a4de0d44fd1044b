// A text import into a collector whose base part (the event-log routes, stream "ELS") cannot be
// stored fails, though the class's own settings were stored; with the stream taken again it works.
#pragma once

#include <gtest/gtest.h>

#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qxbasecf/contobj.h"
#include "qxutilcls/textcoder.h"

namespace qxcollectors_test {

inline void ExpectARefusedBasePartFailsTheImport(qx::fakes::FakeContainer* c, const CLSID& cls, const char16_t* text) {
  const OBJID other = c->add(c->root(), u"Other", cls);
  auto shared = qx::fakes::RefusingStorage::create();
  c->setStorage(other, F_OBJ_SHARED_STORAGE, shared.get());
  c->setStorage(other, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
  qx::ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(c->OpenObject(&other, nullptr, IID_IUnknownContainerObject, obj.put_void(), 1), S_OK);
  auto* p = static_cast<TUnknownContainerObject*>(obj.get());
  qx::ComPtr<ITextDecoder> dec;
  ASSERT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dec)), S_OK);
  ASSERT_EQ(dec->SetText(text), S_OK);
  shared->refuse = true;
  shared->only = u"ELS";
  EXPECT_EQ(p->SetTextProperty(dec.get()), STG_E_ACCESSDENIED);
  shared->refuse = false;
  EXPECT_EQ(p->SetTextProperty(dec.get()), S_OK);
}

}  // namespace qxcollectors_test
