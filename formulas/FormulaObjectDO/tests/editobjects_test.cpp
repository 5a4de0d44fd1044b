// The editable objects: edit states, byte layouts of their packets, round trips by value.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fodo.h"
#include "qx/comptr.h"
#include "qx/hglobal.h"
#include "qx/marshal.h"

namespace {

// Creates objects of this library directly and checks two things: what their setters do to values,
// modified flags and edit state, and the exact bytes they marshal. make turns a create function
// into an ordinary interface pointer; payload calls the object's own MarshalInterface, so its
// bytes have none of the header that CoMarshalInterface puts in front.
template <class I>
qx::ComPtr<I> make(HRESULT (*create)(IUnknown*, TUnknown**), REFIID iid) {
  TUnknown* obj = nullptr;
  EXPECT_EQ(create(nullptr, &obj), S_OK);
  qx::ComPtr<I> p;
  EXPECT_EQ(obj->NondelegatingQueryInterface(iid, p.put_void()), S_OK);
  // Gives back the reference from creation; after this p alone keeps the object alive.
  obj->NondelegatingRelease();
  return p;
}

std::vector<uint8_t> payload(IUnknown* o) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(o->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IStream> stm;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
  STATSTG st{};
  stm->Stat(&st, STATFLAG_NONAME);
  std::vector<uint8_t> b(st.cbSize.QuadPart);
  LARGE_INTEGER zero{};
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  stm->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &size), S_OK);
  EXPECT_GE(size, b.size());
  return b;
}

TEST(FormulaEditRegion, FreshRegionSetClearAndDeletedLock) {
  auto r = make<IFormulaObjectsEdit_AbsLevelRegion>(fodo::createAbsLevelRegion, IID_IFormulaObjectsEdit_AbsLevelRegion);
  FLOAT v = 0;
  LONG flag = -1, state = -1;
  EXPECT_EQ(r->GetHighAlarmLevel(&v), E_POINTER);
  EXPECT_EQ(r->GetHighAlarmLevelModified(&flag), S_OK);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(r->SetLowWarningLevel(2.5f), S_OK);
  // Clearing makes the level unset again, so the getter answers E_POINTER as on a new region, but
  // it counts as a change: the flag stays 1.
  EXPECT_EQ(r->ClearLowWarningLevel(), S_OK);
  EXPECT_EQ(r->GetLowWarningLevel(&v), E_POINTER);
  EXPECT_EQ(r->GetLowWarningLevelModified(&flag), S_OK);
  EXPECT_EQ(flag, 1);
  qx::ComPtr<IFormulaObjectsEdit_Object> o;
  ASSERT_EQ(r->QueryInterface(IID_IFormulaObjectsEdit_Object, o.put_void()), S_OK);
  EXPECT_EQ(o->GetState(&state), S_OK);
  EXPECT_EQ(state, EDIT_STATE_MODIFIED);
  // From here on the setter and the flag reset answer E_ABORT, while a null argument to a getter
  // still gives E_INVALIDARG.
  EXPECT_EQ(o->SetState(EDIT_STATE_DELETED), S_OK);
  EXPECT_EQ(r->SetHighAlarmLevel(1), E_ABORT);
  EXPECT_EQ(r->GetHighAlarmLevel(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->ResetLowWarningLevelModified(), E_ABORT);
}

TEST(FormulaEditRegion, EmptyRegionPacketIs60BytesWithMaskZero) {
  auto r = make<IUnknown>(fodo::createAbsLevelRegion, IID_IUnknown);
  const auto b = payload(r.get());
  ASSERT_EQ(b.size(), 60u);
  std::vector<uint8_t> want(60, 0);
  std::memset(want.data(), 0xFF, 20);
  // The low byte of a 32-bit 3 right behind the 20 bytes of 0xFF; the other 36 bytes are zero.
  want[20] = 3;
  EXPECT_EQ(b, want);
  auto d = make<IUnknown>(fodo::createRelDiffRegion, IID_IUnknown);
  EXPECT_EQ(payload(d.get()).size(), 44u);
}

TEST(FormulaEditParam, EmptyParamWritesNullStringsAndFourAbsentObjects) {
  auto p = make<IFormulaObjectsEdit_Param>(fodo::createEditParam, IID_IFormulaObjectsEdit_Param);
  ASSERT_EQ(p->SetFormula(u""), S_OK);  // empty, not null
  const auto b = payload(p.get());
  // id 20, state 4, name 0, unit 4, formula (2 + zero unit), four presence words, comment 0,
  // display name 0, nine flags.
  ASSERT_EQ(b.size(), 20u + 4 + 4 + 4 + 4 + 2 + 16 + 4 + 4 + 36);
  const uint8_t formula[] = {2, 0, 0, 0, 0, 0};
  // The formula begins at 20 + 4 + 4 + 4 = 32 and takes 6 bytes; the absent objects, comment and
  // display name fill 38 to 61.
  EXPECT_EQ(0, std::memcmp(b.data() + 32, formula, sizeof formula));
  for (size_t i = 38; i < 38 + 24; ++i) EXPECT_EQ(b[i], 0) << i;
  // The flags start at 62 and take 4 bytes each, so 8 further on is the third.
  EXPECT_EQ(b[38 + 24 + 8], 1);  // the formula's modified flag
}

}  // namespace
