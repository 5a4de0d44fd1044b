// The settings and variable data objects: defaults, their streams byte for byte, reading back all
// or nothing, Assign and Clone, copies through CoMarshalInterface in this thread and another.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fixture.h"
#include "qxdatcls/templates_settings.h"

namespace fodo::test {
namespace {

// Makes a variable and a settings object with known values and spells out by hand the bytes each
// must stream, so that checks can compare whole streams instead of single fields. newVariable
// belongs with variableBytes and newSettings with settingsBytes: a value changed in one must
// change in the other. Both suite names stand for the fixture FormulaObjects, which compares the
// library's object count before and after a test, so a reference that a read, a copy or a failure
// path keeps too long fails the test even when its own checks pass.
constexpr GUID kSourceClass = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
constexpr OBJID kSourceId = {{0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 8}}, 0x11223344};

qx::ComPtr<IFormulaObject_Variable> newVariable(const char16_t* name, LONG key) {
  auto v = make<IFormulaObject_Variable>(createVariable);
  EXPECT_EQ(v->SetName(name), S_OK);
  EXPECT_EQ(v->SetComment(u"c"), S_OK);
  EXPECT_EQ(v->SetType(2), S_OK);
  EXPECT_EQ(v->SetDimension(3), S_OK);
  EXPECT_EQ(v->SetSourceId(&kSourceId), S_OK);
  EXPECT_EQ(v->SetSourceKey(&key), S_OK);
  EXPECT_EQ(v->SetSourceClass(&kSourceClass), S_OK);
  return v;
}

// The variable's stream as written by hand: name, comment, type, dimension, source id, key, class.
Bytes variableBytes(std::u16string_view name, uint32_t key) {
  // The size is 48 bytes of fixed fields plus two texts; a text takes 4 bytes of count and 2 for
  // each unit, terminator included. The name "a" gives 8 + 8 + 48 = 64 bytes, "bb" gives 66.
  Bytes b;
  appendText(b, name);
  appendText(b, u"c");
  appendU32(b, 2);
  appendU32(b, 3);
  appendGuid(b, kSourceId.guid);
  appendU32(b, kSourceId.offset);
  appendU32(b, key);
  appendGuid(b, kSourceClass);
  return b;
}

// Settings with every text and value set and the variables "a" and "bb" in its list.
qx::ComPtr<IFormulaObject_Settings> newSettings() {
  auto s = make<IFormulaObject_Settings>(createSettings);
  EXPECT_EQ(s->SetId(11), S_OK);
  EXPECT_EQ(s->SetParentId(12), S_OK);
  // No setter is used for this one: it goes straight into the object's block, and the flags
  // expected in settingsBytes have no bit for it.
  s->GetBlock()->unit_type_id = 13;
  EXPECT_EQ(s->SetName(u"N"), S_OK);
  EXPECT_EQ(s->SetComment(u"C"), S_OK);
  EXPECT_EQ(s->SetTextCode(u"T"), S_OK);
  EXPECT_EQ(s->SetFormula(u"a+bb"), S_OK);
  auto list = newList();
  // The temporary pointer lets go at the end of this statement, so from here on the list's
  // reference keeps the variable alive.
  EXPECT_EQ(list->Add(newVariable(u"a", 7).get()), S_OK);
  EXPECT_EQ(list->Add(newVariable(u"bb", 8).get()), S_OK);
  EXPECT_EQ(s->SetVariables(list.get()), S_OK);
  return s;
}

Bytes settingsBytes() {
  Bytes b;
  for (uint32_t v : {0u, 11u, 12u, 13u}) appendU32(b, v);  // the block
  // Six bits for six setter calls: 0x1F000000 holds five, for the two ids and the three texts, and
  // 0x00000002 is the formula. SetVariables adds none.
  appendU32(b, 0x1F000002);                                // Value1, Value2, the three texts, formula
  appendText(b, u"N");
  appendText(b, u"C");
  appendText(b, u"T");
  appendText(b, u"a+bb");
  // The count stands at offset 58: 20 for block and flags, 3 * 8 for the short texts, 14 for the
  // formula. The whole stream is 62 + 64 + 66 = 192 bytes.
  appendU32(b, 2);
  append(b, variableBytes(u"a", 7));
  append(b, variableBytes(u"bb", 8));
  return b;
}

// Gives ~0 when there is no list, so that a missing list cannot pass for an empty one.
ULONG listCount(IFormulaObject_Settings* s) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  EXPECT_EQ(s->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
  return list ? list->GetCount() : ~0u;
}

// Does not check the result, so null stands for no list. Asking for IUnknown makes the pointers
// comparable: COM promises one IUnknown pointer per object, whichever interface it is asked
// through.
qx::ComPtr<IUnknown> listOf(IFormulaObject_Settings* s) {
  qx::ComPtr<IUnknown> list;
  s->GetVariables(IID_IUnknown, list.put_void());
  return list;
}

qx::ComPtr<IFormulaObject_Variable> variableAt(IFormulaObject_Settings* s, ULONG i) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  EXPECT_EQ(s->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
  qx::ComPtr<IFormulaObject_Variable> v;
  if (list) {
    EXPECT_EQ(list->getAt(i, IID_IFormulaObject_Variable, v.put_void()), S_OK);
  }
  return v;
}

// The variable's GetName hands over a string that takeText must free with CoTaskMemFree; the
// settings' text getters return pointers that these tests do not free.
std::u16string nameOf(IFormulaObject_Variable* v) {
  LPWSTR p = nullptr;
  EXPECT_EQ(v->GetName(&p), S_OK);
  return takeText(p);
}

using FormulaSettingsDO = FormulaObjects;
using FormulaVariableDO = FormulaObjects;

TEST_F(FormulaVariableDO, DefaultsAndNullArguments) {
  auto v = make<IFormulaObject_Variable>(createVariable);
  // Each number starts at a value other than its expected default, so a getter that returns S_OK
  // without writing fails.
  LONG type = 0, dim = -1, key = 0;
  OBJID id{};
  EXPECT_EQ(v->GetType(&type), S_OK);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(v->GetDimension(&dim), S_OK);
  EXPECT_EQ(dim, 0);
  EXPECT_EQ(v->GetSourceKey(&key), S_OK);
  EXPECT_EQ(key, -1);
  EXPECT_EQ(v->GetSourceId(&id), S_OK);
  EXPECT_EQ(0, std::memcmp(&id, &INVALID_OBJID, sizeof id));
  LPWSTR text = nullptr;
  EXPECT_EQ(v->GetName(&text), S_OK);
  EXPECT_EQ(takeText(text), u"");  // empty, never null
  EXPECT_EQ(v->GetName(nullptr), E_INVALIDARG);
  EXPECT_EQ(v->SetName(nullptr), E_INVALIDARG);
  EXPECT_EQ(v->SetSourceId(nullptr), E_INVALIDARG);
  EXPECT_EQ(v->GetSourceClass(nullptr), E_INVALIDARG);
}

TEST_F(FormulaVariableDO, StreamIsByteExactAndReadsBack) {
  auto v = newVariable(u"Speed", 5);
  const Bytes want = variableBytes(u"Speed", 5);
  EXPECT_EQ(streamBytes(v.get()), want);
  qx::ComPtr<IMarshaledObject> m;
  ASSERT_EQ(v->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  // The reported size is an upper bound, so it may exceed the 72 bytes written here but must not
  // fall below them.
  EXPECT_GE(m->GetStreamMaxSize(), want.size());
  auto copy = make<IFormulaObject_Variable>(createVariable);
  ASSERT_EQ(readBytes(copy.get(), want), S_OK);
  EXPECT_EQ(streamBytes(copy.get()), want);
  // A cut stream leaves the variable as it was.
  EXPECT_EQ(readBytes(copy.get(), Bytes(want.begin(), want.end() - 1)), STG_E_READFAULT);
  EXPECT_EQ(streamBytes(copy.get()), want);
}

TEST_F(FormulaSettingsDO, NewObjectHasNoListAndEmptyTexts) {
  auto s = make<IFormulaObject_Settings>(createSettings);
  qx::ComPtr<IUnknown> list;
  EXPECT_EQ(s->GetVariables(IID_IUnknown, list.put_void()), E_FAIL);
  // Null is refused before the list is looked for: there is no list in either call, yet the answer
  // differs from the E_FAIL above.
  EXPECT_EQ(s->GetVariables(IID_IUnknown, nullptr), E_INVALIDARG);
  for (LPCWSTR t : {s->GetFormula(), s->GetName(), s->GetComment(), s->GetTextCode()}) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], 0);
  }
  EXPECT_EQ(s->SetFormula(nullptr), E_INVALIDARG);
  EXPECT_EQ(s->SetVariables(nullptr), E_INVALIDARG);
  EXPECT_EQ(s->SetFormula(u"x"), S_OK);
  EXPECT_EQ(s->GetChanged(), 0x00000002u);
}

TEST_F(FormulaSettingsDO, StreamWithoutVariablesIsByteExactAndReadsBackWithEmptyList) {
  auto s = make<IFormulaObject_Settings>(createSettings);
  // 16 bytes of block and 4 of flags, all zero; with four empty texts of 6 bytes and the count the
  // stream has 48.
  Bytes want(16 + 4, 0);
  for (int i = 0; i < 4; ++i) appendText(want, u"");
  appendU32(want, 0);
  const Bytes got = streamBytes(s.get());
  EXPECT_EQ(got, want);
  qx::ComPtr<IMarshaledObject> m;
  ASSERT_EQ(s->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  EXPECT_GE(m->GetStreamMaxSize(), got.size());
  auto copy = make<IFormulaObject_Settings>(createSettings);
  ASSERT_EQ(readBytes(copy.get(), got), S_OK);
  // The source had no list, but the stream can only say count 0, so the read makes an empty one.
  // Assign keeps the difference.
  EXPECT_EQ(listCount(copy.get()), 0u);  // a list, empty: as a new parameter has
}

TEST_F(FormulaSettingsDO, StreamWithTwoVariablesIsByteExactAndReadsBack) {
  auto s = newSettings();
  const Bytes want = settingsBytes();
  EXPECT_EQ(streamBytes(s.get()), want);
  qx::ComPtr<IMarshaledObject> m;
  ASSERT_EQ(s->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  EXPECT_GE(m->GetStreamMaxSize(), want.size());
  auto copy = make<IFormulaObject_Settings>(createSettings);
  ASSERT_EQ(readBytes(copy.get(), want), S_OK);
  EXPECT_EQ(streamBytes(copy.get()), want);
  ASSERT_EQ(listCount(copy.get()), 2u);
  EXPECT_EQ(nameOf(variableAt(copy.get(), 1).get()), u"bb");
  EXPECT_EQ(copy->GetChanged(), 0x1F000002u);
}

// A stream that fails anywhere (here: cut at each kind of field) leaves the settings exactly as
// they were, their list included; the variables read before the failure are released.
TEST_F(FormulaSettingsDO, FailingReadLeavesTargetUnchanged) {
  const Bytes full = settingsBytes();
  // Offsets into the 192 bytes: texts 20, formula 44, count 58, first variable 62. The cut in the
  // second variable keeps 62 + 64 + 30 = 156 bytes, which ends 4 bytes into its source id, after
  // the first variable has been given whole.
  const size_t texts = 20, formula = texts + 3 * 8, count = formula + 14, firstVar = count + 4;
  const struct {
    const char* what;
    size_t keep;
  } cuts[] = {
      {"block", 10},
      {"second text's count", texts + 8 + 2},  // a cut text count fails the read
      {"formula's units", formula + 6},
      {"variable count", count + 3},
      {"second variable", firstVar + variableBytes(u"a", 7).size() + 30},
      {"last byte", full.size() - 1},
  };
  auto target = make<IFormulaObject_Settings>(createSettings);
  ASSERT_EQ(target->SetFormula(u"old"), S_OK);
  auto list = newList();
  ASSERT_EQ(list->Add(newVariable(u"kept", 1).get()), S_OK);
  ASSERT_EQ(target->SetVariables(list.get()), S_OK);
  const Bytes before = streamBytes(target.get());
  qx::ComPtr<IUnknown> listUnknown;
  ASSERT_EQ(list->QueryInterface(IID_IUnknown, listUnknown.put_void()), S_OK);
  for (const auto& c : cuts) {
    EXPECT_EQ(readBytes(target.get(), Bytes(full.begin(), full.begin() + c.keep)), STG_E_READFAULT) << c.what;
    EXPECT_EQ(streamBytes(target.get()), before) << c.what;
    // Equal bytes could also come from a rebuilt list; the pointer shows that the old one is still
    // in place.
    EXPECT_EQ(listOf(target.get()).get(), listUnknown.get()) << c.what;
  }
}

// The variable count is checked against what remains and the cap before any variable is made or
// read: the read stops right after the count.
TEST_F(FormulaSettingsDO, VariableCountIsCheckedBeforeReading) {
  Bytes head(20, 0);
  for (int i = 0; i < 4; ++i) appendText(head, u"");
  // Two variables of 64 bytes leave 128 bytes after the count, and three need at least 60 each, so
  // 3 fails as a short stream. The count 0xFFFFFFFF does not fit either, yet gives
  // RPC_E_INVALID_DATA: the cap is tested first.
  const struct {
    uint32_t count;
    HRESULT want;
  } cases[] = {{3, STG_E_READFAULT}, {kMaxVariables + 1, RPC_E_INVALID_DATA}, {0xFFFFFFFF, RPC_E_INVALID_DATA}};
  for (const auto& c : cases) {
    Bytes b = head;
    appendU32(b, c.count);
    append(b, variableBytes(u"a", 1));
    append(b, variableBytes(u"b", 2));  // two of the three announced
    auto s = make<IFormulaObject_Settings>(createSettings);
    qx::ComPtr<IMarshaledObject> m;
    ASSERT_EQ(s->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
    qx::ComPtr<IStream> stm = streamOf(b);
    EXPECT_EQ(m->ReadStream(stm.get()), c.want) << c.count;
    ULARGE_INTEGER pos{};
    ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, head.size() + 4) << c.count;
    qx::ComPtr<IUnknown> none;
    EXPECT_EQ(s->GetVariables(IID_IUnknown, none.put_void()), E_FAIL);
  }
}

TEST_F(FormulaSettingsDO, AssignCopiesVariablesAndIsAllOrNothing) {
  auto source = newSettings();
  auto target = make<IFormulaObject_Settings>(createSettings);
  qx::ComPtr<IMarshaledObject> t;
  ASSERT_EQ(target->QueryInterface(IID_IMarshaledObject, t.put_void()), S_OK);
  EXPECT_EQ(t->Assign(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->Assign(newList().get()), E_NOINTERFACE);
  ASSERT_EQ(t->Assign(source.get()), S_OK);
  EXPECT_EQ(streamBytes(target.get()), settingsBytes());
  EXPECT_NE(variableAt(target.get(), 0).get(), variableAt(source.get(), 0).get());  // copies, not shared

  // A list whose second entry is no variable: the copy fails and the target stays as it was.
  auto bad = newSettings();
  auto badList = newList();
  ASSERT_EQ(badList->Add(newVariable(u"x", 1).get()), S_OK);
  // A settings object answers IUnknown but not the variable interface. Neither Add nor
  // SetVariables turns it down, so it shows only when Assign copies the entries.
  ASSERT_EQ(badList->Add(make<IUnknown>(createSettings).get()), S_OK);
  ASSERT_EQ(bad->SetVariables(badList.get()), S_OK);
  ASSERT_EQ(bad->SetFormula(u"other"), S_OK);
  const qx::ComPtr<IUnknown> listBefore = listOf(target.get());
  EXPECT_EQ(t->Assign(bad.get()), E_NOINTERFACE);
  // The formula "other" must not have got through: new values may be put in place only after every
  // variable has been copied.
  EXPECT_EQ(streamBytes(target.get()), settingsBytes());
  EXPECT_EQ(listOf(target.get()).get(), listBefore.get());

  // A source without a list gives a target without one, as Clone does.
  EXPECT_EQ(t->Assign(make<IUnknown>(createSettings).get()), S_OK);
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(target->GetVariables(IID_IUnknown, none.put_void()), E_FAIL);
}

// The structure-template view of the settings is aggregated: the same object, odd slots and 16,
// 17 answering S_OK (texts empty, never null), even slots E_NOTIMPL, slot 15 the record with the
// settings' Value2 in its third word and only the Value2 flag set.
TEST_F(FormulaSettingsDO, TemplateAdapterSlots) {
  auto s = make<IFormulaObject_Settings>(createSettings);
  ASSERT_EQ(s->SetParentId(42), S_OK);
  qx::ComPtr<IParamTemplate> t;
  ASSERT_EQ(s->QueryInterface(IID_IParamTemplate, t.put_void()), S_OK);
  qx::ComPtr<IUnknown> a, b;
  ASSERT_EQ(t->QueryInterface(IID_IUnknown, a.put_void()), S_OK);
  ASSERT_EQ(s->QueryInterface(IID_IUnknown, b.put_void()), S_OK);
  // One IUnknown for both views is what makes them one object to COM; an adapter with its own
  // identity would fail here.
  EXPECT_EQ(a.get(), b.get());
  qx::ComPtr<IFormulaObject_Settings> back;
  EXPECT_EQ(t->QueryInterface(IID_IFormulaObject_Settings, back.put_void()), S_OK);
  EXPECT_EQ(t->GetId(), S_OK);
  // S_OK is 0, not the 42 set above: through this view the parent id shows only in the record from
  // GetPtr.
  EXPECT_EQ(t->GetParentId(), S_OK);
  EXPECT_EQ(t->GetChanged(), ULONG{S_OK});
  for (LPCWSTR text : {t->GetName(), t->GetTextCode(), t->GetComment(), t->GetBandCentralFrequency()}) {
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], 0);
  }
  for (HRESULT hr : {t->SetId(1), t->SetParentId(1), t->SetName(u"n"), t->SetTextCode(u"t"), t->SetComment(u"c"),
                     t->SetChanged(1), t->SetBandCentralFrequency(u"f")})
    EXPECT_EQ(hr, E_NOTIMPL);
  EXPECT_EQ(t->GetExtPtr(), nullptr);
  const PARAMREC_tag* r = t->GetPtr();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Attributes, 0x02000000u);
  EXPECT_EQ(r->point_setting_id, 42);
}

TEST_F(FormulaSettingsDO, CloneIsIndependent) {
  auto s = newSettings();
  qx::ComPtr<IMarshaledObject> m;
  ASSERT_EQ(s->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  EXPECT_EQ(m->Clone(IID_IFormulaObject_Settings, nullptr), E_INVALIDARG);
  qx::ComPtr<IFormulaObject_Settings> c;
  ASSERT_EQ(m->Clone(IID_IFormulaObject_Settings, c.put_void()), S_OK);
  EXPECT_EQ(streamBytes(c.get()), settingsBytes());
  // Independence is checked both ways: first the copy's variable, formula and block change and the
  // original's stream must hold, then the original's second variable changes and the copy's name
  // must hold.
  ASSERT_EQ(variableAt(c.get(), 0)->SetName(u"changed"), S_OK);
  ASSERT_EQ(c->SetFormula(u"changed"), S_OK);
  c->GetBlock()->setting_id = 99;
  EXPECT_EQ(streamBytes(s.get()), settingsBytes());
  ASSERT_EQ(variableAt(s.get(), 1)->SetName(u"also"), S_OK);
  EXPECT_EQ(nameOf(variableAt(c.get(), 1).get()), u"bb");

  auto v = newVariable(u"v", 3);
  qx::ComPtr<IMarshaledObject> vm;
  ASSERT_EQ(v->QueryInterface(IID_IMarshaledObject, vm.put_void()), S_OK);
  qx::ComPtr<IFormulaObject_Variable> vc;
  ASSERT_EQ(vm->Clone(IID_IFormulaObject_Variable, vc.put_void()), S_OK);
  ASSERT_EQ(vc->SetName(u"w"), S_OK);
  EXPECT_EQ(nameOf(v.get()), u"v");
  EXPECT_EQ(streamBytes(vc.get()), variableBytes(u"w", 3));
}

// The packet: the class id, then the stream; the copy made by CoUnmarshalInterface holds the
// same stream, in this thread and in another.
TEST_F(FormulaSettingsDO, CopiesThroughCoMarshalInterface) {
  auto s = newSettings();
  qx::ComPtr<IStream> stm = marshalled(s.get());
  const Bytes packet = bytesOf(stm.get());
  ASSERT_EQ(packet.size(), kMarshalHeaderSize + 16 + settingsBytes().size());
  // A custom-marshaled packet begins with a 4-byte signature, 4 bytes of flags and the 16-byte
  // interface id, so the unmarshaler's class id is at 24.
  EXPECT_EQ(qx::getGuid(packet.data() + 24), CLSID_DefaultObjectMarshaler);
  EXPECT_EQ(qx::getGuid(packet.data() + kMarshalHeaderSize), CLSID_CFormulaObject_Settings_DO_Impl);
  EXPECT_EQ(Bytes(packet.begin() + kMarshalHeaderSize + 16, packet.end()), settingsBytes());
  ULONG max = 0;
  ASSERT_EQ(CoGetMarshalSizeMax(&max, IID_IUnknown, s.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0), S_OK);
  EXPECT_GE(max, packet.size());

  // Unmarshaling reads from the current position, so it is set again after bytesOf has used the
  // stream.
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<IFormulaObject_Settings> here;
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IFormulaObject_Settings, here.put_void()), S_OK);
  EXPECT_NE(here.get(), s.get());
  EXPECT_EQ(streamBytes(here.get()), settingsBytes());

  qx::ComPtr<IStream> forThread = marshalled(s.get());
  Bytes there;
  // A start value that fails the check below if the thread does not get as far as the unmarshal.
  HRESULT hr = E_FAIL;
  // Joined at once, so the captured references stay valid, and hr and there are read only after
  // the thread has written them.
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      // The inner scope releases the copy before CoUninitialize closes COM for this thread.
      qx::ComPtr<IFormulaObject_Settings> copy;
      hr = CoUnmarshalInterface(forThread.get(), IID_IFormulaObject_Settings, copy.put_void());
      if (copy) there = streamBytes(copy.get());
    }
    CoUninitialize();
  }).join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(there, settingsBytes());
}

TEST_F(FormulaVariableDO, CopiesThroughCoMarshalInterface) {
  auto v = newVariable(u"Speed", 5);
  // Both contexts must give a copy: even within one process the caller does not get v itself back.
  for (DWORD ctx : {DWORD{MSHCTX_INPROC}, DWORD{MSHCTX_DIFFERENTMACHINE}}) {
    qx::ComPtr<IStream> stm = marshalled(v.get(), ctx);
    qx::ComPtr<IFormulaObject_Variable> copy;
    ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IFormulaObject_Variable, copy.put_void()), S_OK) << ctx;
    EXPECT_NE(copy.get(), v.get());
    EXPECT_EQ(streamBytes(copy.get()), variableBytes(u"Speed", 5)) << ctx;
  }
}

}  // namespace
}  // namespace fodo::test
