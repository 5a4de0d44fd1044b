// The text import checks the collectors' tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qxbasecf/contobj.h"
#include "qxutilcls/textcoder.h"

namespace qxcollectors_test {

// A text import into a collector whose base part (the event-log routes, stream "ELS") cannot be
// stored fails, though the class's own settings were stored; with the stream taken again it works.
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

// The object's text export, taken afresh into enc, imported back after `reset` was: what the
// export kept of the object's settings replaces reset's. The export's text in *exported.
inline void ImportItsOwnExport(TUnknownContainerObject* p, ITextEncoder* enc, ITextDecoder* dec, const char16_t* reset,
                               std::u16string* exported) {
  ASSERT_EQ(enc->Clear(), S_OK);
  ASSERT_EQ(p->GetTextProperty(enc), S_OK);
  qx::WStringHolder again;
  ASSERT_EQ(enc->GetText(again.get()), S_OK);
  *exported = again.text();
  ASSERT_EQ(dec->SetText(reset), S_OK);
  ASSERT_EQ(p->SetTextProperty(dec), S_OK);
  ASSERT_EQ(dec->SetText(again->pszText), S_OK);
  ASSERT_EQ(p->SetTextProperty(dec), S_OK);
}

}  // namespace qxcollectors_test
