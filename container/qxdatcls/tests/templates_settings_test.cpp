// The measurement-setting templates: waveform, spectrum, parameter, phase, alarm region and
// machine event. Where they are alike (sizes, identifiers, bits of the common setters) one table
// covers them; each record's stream is then checked byte for byte with a filled instance.
#include <gtest/gtest.h>

#include <cstring>

#include "datcls_testing.h"
#include "qx/bytes.h"
#include "qxdatcls/templates_settings.h"

namespace {

using qxdatcls::test::putText;

using qxdatcls::test::Bytes;
using qxdatcls::test::make;
using qxdatcls::test::streamBytes;

// Reads four bytes in little-endian order whatever the host's order is: FB FF FF FF gives -5. The
// use of at() makes an offset past the end throw instead of reading foreign memory.
int32_t wordAt(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{b.at(at + i)} << (8 * i);
  return static_cast<int32_t>(v);
}

// Gives each GetPtr the same signature, so that the table can hold it although the record types
// differ. The reference taken here is released on return, so the pointer stays valid only while
// the caller keeps the template alive.
template <class I>
void* recordOf(IUnknown* u) {
  qx::ComPtr<I> t;
  EXPECT_EQ(u->QueryInterface(QX_UUIDOF(I), t.put_void()), S_OK);
  return t ? static_cast<void*>(t->GetPtr()) : nullptr;
}

struct SettingCase {
  const char* name;
  const CLSID* clsid;
  const IID* iid;
  void* (*record)(IUnknown*);
  // Bytes of the record alone, which is also the offset of the bits in the stream.
  size_t recordSize;
  // Bytes of a fresh template's whole stream: record, bits and empty texts, and for the parameter
  // template its extension record and a fourth text.
  size_t emptySize;
  // Both offsets count bytes from the start of the record and so from the start of the stream.
  size_t idAt;
  size_t parentAt;
};

// An empty stream is the record + 4 + 3 × 6, so Wave gives 88 + 22 = 110. Param adds 112 bytes of
// extension and a fourth empty text: 32 + 22 + 112 + 6 = 172. The id is at 4 where the record
// begins with another word, and at 0 in the last two. A new template of this kind needs a row
// here.
const SettingCase kSettings[] = {
    {"Wave", &CLSID_WaveTemplate, &IID_IWaveTemplate, &recordOf<IWaveTemplate>, 88, 110, 4, 8},
    {"Spectrum", &CLSID_SpectrumTemplate, &IID_ISpectrumTemplate, &recordOf<ISpectrumTemplate>, 112, 134, 4, 8},
    {"Param", &CLSID_ParamTemplate, &IID_IParamTemplate, &recordOf<IParamTemplate>, 32, 172, 4, 8},
    {"Phase", &CLSID_PhaseTemplate, &IID_IPhaseTemplate, &recordOf<IPhaseTemplate>, 20, 42, 4, 8},
    {"ParamRegion", &CLSID_ParamRegionTemplate, &IID_IParamRegionTemplate, &recordOf<IParamRegionTemplate>, 76, 98,
     0, 4},
    {"MachineEvent", &CLSID_MachineEventTemplate, &IID_IMachineEventTemplate, &recordOf<IMachineEventTemplate>, 16,
     38, 0, 4},
};

TEST(SettingTemplates, CommonBehaviourOfEachTemplate) {
  for (const SettingCase& c : kSettings) {
    SCOPED_TRACE(c.name);
    auto t = make<IStructTemplate>(*c.clsid);
    ASSERT_TRUE(t);
    qx::ComPtr<IMarshaledObject> m = t.query<IMarshaledObject>();
    EXPECT_EQ(*m->GetClassId(), *c.clsid);

    // A fresh template: zeroed record, no bits, empty texts (and, for the parameter template, a
    // zeroed extension record).
    const Bytes fresh = streamBytes(m.get());
    // Asserted, because the range taken next would run past the end of a shorter stream.
    ASSERT_EQ(fresh.size(), c.emptySize);
    // The 4 extra bytes are the bits, so one comparison covers the zeroed record and the empty
    // word behind it.
    EXPECT_EQ(Bytes(fresh.begin(), fresh.begin() + static_cast<long>(c.recordSize + 4)),
              Bytes(c.recordSize + 4, 0));

    // The own interface and IStructTemplate are one pointer.
    qx::ComPtr<IUnknown> own;
    ASSERT_EQ(t->QueryInterface(*c.iid, own.put_void()), S_OK);
    EXPECT_EQ(static_cast<void*>(own.get()), static_cast<void*>(t.get()));

    // Identifier and parent at their record offsets; SetParentId sets only its bit.
    t->SetChanged(0);
    EXPECT_EQ(t->SetParentId(17), S_OK);
    EXPECT_EQ(t->GetChanged(), CH_STRUCT_parent_id);
    // A negative id is stored as it is, and its bit joins the parent's instead of replacing it.
    EXPECT_EQ(t->SetId(-5), S_OK);
    EXPECT_EQ(t->GetChanged(), CH_STRUCT_parent_id | CH_STRUCT_id);
    const Bytes b = streamBytes(m.get());
    // Reading at the offsets from the table shows that the two values did not change places, which
    // the getters alone could not show.
    EXPECT_EQ(wordAt(b, c.parentAt), 17);
    EXPECT_EQ(wordAt(b, c.idAt), -5);
    EXPECT_EQ(t->GetParentId(), 17);
    EXPECT_EQ(t->GetId(), -5);

    // Writing through GetPtr sets no bit; the record pointer stays the same.
    void* rec = c.record(t.get());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(c.record(t.get()), rec);
    const uint32_t word = 0xA5A5A5A5;
    // Writes the last four bytes of the record, so a recordSize that does not match the real
    // layout would show up in the stream check below.
    std::memcpy(static_cast<BYTE*>(rec) + c.recordSize - 4, &word, 4);
    EXPECT_EQ(t->GetChanged(), CH_STRUCT_parent_id | CH_STRUCT_id);
    // WriteStream takes the record as it is now; no call was needed after the write.
    EXPECT_EQ(static_cast<uint32_t>(wordAt(streamBytes(m.get()), c.recordSize - 4)), word);

    // Assign from a template of any other kind of this family is refused and changes nothing.
    const Bytes before = streamBytes(m.get());
    for (const SettingCase& other : kSettings) {
      // Skipped by address, because the template's own kind would be accepted.
      if (&other == &c) continue;
      auto o = make<IUnknown>(*other.clsid);
      EXPECT_EQ(m->Assign(o.get()), E_NOINTERFACE) << other.name;
    }
    // One comparison after all refusals covers the record, bits and texts together.
    EXPECT_EQ(streamBytes(m.get()), before);
  }
}

TEST(SettingTemplates, WaveStreamByteForByte) {
  auto t = make<IWaveTemplate>(CLSID_WaveTemplate);
  WAVEREC_tag& r = *t->GetPtr();
  // These two flags are 0x1 and 0x8, the 0x9 at the start of the expected stream. They belong to
  // the record and say which optional members hold a value; the bits of SetChanged are a separate
  // word after the record.
  r.Flags = WAVE_FLAG_average_type_id | WAVE_FLAG_average_sync_type_id;
  r.wave_setting_id = 301;
  r.point_setting_id = -1;
  r.unit_type_id = 101;
  r.is_synchro = 1;
  r.high_frequency = 1000.0f;
  r.samples = 2048;
  r.high_frequency_system = 1250.5f;
  r.samples_system = 4096;
  r.average_type_id = 2;
  r.average_attenuation = 0.25f;  // no value (bit 1 clear), carried all the same
  r.average_number = 8;
  r.average_sync_type_id = 3;
  r.acq_window = 2;
  r.acq_value = 150.0f;
  r.acq_low = 10.0f;
  r.acq_high = 2000.0f;
  r.acq_kind = 5;
  r.acq_spare = -7;
  r.acq_option1 = 1;
  r.acq_option2 = 0;
  r.data_source = 4;
  t->SetName(u"W1");
  // Replaces the word as a whole, which is why the name's bit is listed again.
  t->SetChanged(CH_WAVE_unit_type_id | CH_WAVE_is_synchro | CH_STRUCT_name);

  Bytes expected;
  qx::ByteWriter w(expected);
  w.u32(0x9);
  for (int32_t v : {301, -1, 101, 1}) w.i32(v);
  w.f32(1000.0f);
  w.i32(2048);
  w.f32(1250.5f);
  w.i32(4096);
  w.i32(2);
  w.f32(0.25f);
  w.i32(8);
  w.i32(3);
  w.i32(2);
  w.f32(150.0f);
  w.f32(10.0f);
  w.f32(2000.0f);
  for (int32_t v : {5, -7, 1, 0, 4}) w.i32(v);
  // 22 members of 4 bytes. Checking the expected side first keeps a slip in this list from looking
  // like a fault of the template.
  ASSERT_EQ(expected.size(), 88u);
  // Written as a number and not with the constants, which pins their values: 0x04000000 + 0x10 +
  // 0x1.
  w.u32(0x04000011);
  putText(w, u"W1");
  putText(w, u"");
  putText(w, u"");
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);
}

TEST(SettingTemplates, SpectrumWithoutValuesKeepsEveryMemberThroughItsStream) {
  auto t = make<ISpectrumTemplate>(CLSID_SpectrumTemplate);
  SPECTRUMREC_tag& r = *t->GetPtr();
  // No optional value and no envelope: the filter and optional members still hold bytes, and
  // nothing of the library clears them.
  r.Flags = 0;
  r.spectrum_setting_id = 55;
  r.point_setting_id = 9;
  r.unit_type_id = 102;
  r.spectrum_type_id = 1;
  r.high_frequency = 5000.0f;
  r.low_frequency = 2.0f;
  r.lines = 1600;
  r.high_frequency_system = 5120.0f;
  r.low_frequency_system = 0.0f;
  r.lines_system = 3200;
  r.window_type_id = 1;
  r.is_envelope = 0;
  r.filter_center_frequency = 3000.0f;
  r.filter_passband_setup_id = 2;
  r.filter_passband = 500.0f;
  r.overlap_value = 50.0f;
  r.average_type_id = 1;
  r.average_number = 4;
  r.average_attenuation = 0.5f;
  r.average_sync_type_id = 2;
  r.acq_value = 12.5f;
  r.acq_low = 1.0f;
  r.acq_high = 99.0f;
  r.acq_kind = 3;
  r.acq_option1 = 0;
  r.acq_option2 = 1;
  r.data_source = 6;
  t->SetComment(u"env off");
  // Also drops the comment's bit; the comment itself is still expected in the stream.
  t->SetChanged(0);
  r.lines = 800;  // through the record: no bit until the client ORs it in
  EXPECT_EQ(t->GetChanged(), 0u);
  // Reading, ORing and writing back is how a client marks a member it changed through the record,
  // without losing bits already there.
  t->SetChanged(t->GetChanged() | CH_SPECTRUM_lines);

  Bytes expected;
  qx::ByteWriter w(expected);
  w.u32(0);
  for (int32_t v : {55, 9, 102, 1}) w.i32(v);
  w.f32(5000.0f);
  w.f32(2.0f);
  // The 800 written after SetChanged, not the 1600 from the first filling.
  w.i32(800);
  w.f32(5120.0f);
  w.f32(0.0f);
  for (int32_t v : {3200, 1, 0}) w.i32(v);
  w.f32(3000.0f);
  w.i32(2);
  w.f32(500.0f);
  w.f32(50.0f);
  w.i32(1);
  w.i32(4);
  w.f32(0.5f);
  w.i32(2);
  w.f32(12.5f);
  w.f32(1.0f);
  w.f32(99.0f);
  for (int32_t v : {3, 0, 1, 6}) w.i32(v);
  // 28 members of 4 bytes, with the flags word first.
  ASSERT_EQ(expected.size(), 112u);
  w.u32(CH_SPECTRUM_lines);
  putText(w, u"");
  putText(w, u"env off");
  putText(w, u"");
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);
}

// The parameter template's expected stream: record, bits, texts, extension record, centre text.
Bytes paramStream(const PARAMREC_tag& r, uint32_t changed, std::u16string_view name, const Bytes& ext,
                  std::u16string_view centre) {
  // The comment and text code are written empty, so the callers may set only the name and centre
  // text. Members go out one at a time, which fixes their order and width independently of how the
  // struct lies in memory. The record and bits take 36 bytes, and the texts start there.
  Bytes b;
  qx::ByteWriter w(b);
  w.u32(r.Attributes);
  w.i32(r.param_setting_id);
  w.i32(r.point_setting_id);
  w.i32(r.unit_type_id);
  w.i32(r.band_type_id);
  w.f32(r.band_low_range);
  w.f32(r.band_high_range);
  w.i32(r.spectrum_setting_id);
  w.u32(changed);
  putText(w, name);
  putText(w, u"");
  putText(w, u"");
  // The extension record has no count in front, so the reader relies on its fixed 112 bytes, and
  // callers must pass exactly that many.
  w.bytes(ext.data(), ext.size());
  putText(w, centre);
  return b;
}

TEST(SettingTemplates, ParamStreamCarriesExtensionRecordAndCentreFrequency) {
  auto t = make<IParamTemplate>(CLSID_ParamTemplate);
  ASSERT_NE(t->GetBandCentralFrequency(), nullptr);
  EXPECT_EQ(std::u16string(t->GetBandCentralFrequency()), u"");
  const PARAMREC_tag rec{SETTING_ATTR_measured, 77, 12, 102, 3, 10.0f, 1000.0f, -1};
  *t->GetPtr() = rec;
  Bytes ext(112);
  // XOR with a constant gives a different value for each index, 0xF0, 0xF1 and so on, so a shifted
  // or swapped byte cannot go unnoticed.
  for (size_t i = 0; i < ext.size(); ++i) ext[i] = static_cast<uint8_t>(0xF0 ^ i);
  PARAMEXTREC_tag* extPtr = t->GetExtPtr();
  ASSERT_NE(extPtr, nullptr);
  // Repeated calls give the same pointer, which the test relies on when it writes through extPtr
  // again further down.
  EXPECT_EQ(t->GetExtPtr(), extPtr);
  std::memcpy(extPtr->bytes, ext.data(), ext.size());
  t->SetName(u"1X");
  // Clears the name's bit, so the next check sees the centre frequency's bit alone.
  t->SetChanged(0);
  EXPECT_EQ(t->SetBandCentralFrequency(u"$1.5*N2"), S_OK);  // kept as text, never parsed
  EXPECT_EQ(t->GetChanged(), CH_PARAM_band_central_frequency);

  const Bytes expected = paramStream(rec, 0x10, u"1X", ext, u"$1.5*N2");
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);

  // The extension record lies at 36 + the three texts' sizes: a write through GetExtPtr shows there.
  extPtr->bytes[0] = 0x00;
  const Bytes after = streamBytes(t.query<IMarshaledObject>().get());
  // With "1X" as the name and two empty texts this is 36 + 10 + 6 + 6 = 58.
  const size_t extAt = 36 + (4 + 2 * 3) + 6 + 6;
  EXPECT_EQ(after[extAt], 0x00);
  // The neighbour still has its old value, so the write went to exactly the first byte, which was
  // 0xF0.
  EXPECT_EQ(after[extAt + 1], ext[1]);

  // Clone keeps the extension record and the text in storage of its own.
  qx::ComPtr<IParamTemplate> copy;
  ASSERT_EQ(t.query<IMarshaledObject>()->Clone(IID_IParamTemplate, copy.put_void()), S_OK);
  EXPECT_NE(copy->GetExtPtr(), extPtr);
  EXPECT_EQ(std::memcmp(copy->GetExtPtr()->bytes, extPtr->bytes, 112), 0);
  // A change to the clone's text must leave the original's formula in place.
  copy->SetBandCentralFrequency(u"50");
  EXPECT_EQ(std::u16string(t->GetBandCentralFrequency()), u"$1.5*N2");

  t->SetChanged(0);
  // Null is stored as an empty text and still counts as a change.
  EXPECT_EQ(t->SetBandCentralFrequency(nullptr), S_OK);
  EXPECT_EQ(std::u16string(t->GetBandCentralFrequency()), u"");
  EXPECT_EQ(t->GetChanged(), 0x10u);
}

TEST(SettingTemplates, ParamStreamThatEndsEarlyChangesNothing) {
  auto t = make<IParamTemplate>(CLSID_ParamTemplate);
  // The comment, centre text and one extension byte get values that differ from the stream's, so a
  // partial read would show in any of them.
  t->SetComment(u"old");
  t->SetBandCentralFrequency(u"25");
  t->GetExtPtr()->bytes[5] = 0x55;
  qx::ComPtr<IMarshaledObject> m = t.query<IMarshaledObject>();
  const Bytes before = streamBytes(m.get());

  const PARAMREC_tag rec{0, 1, 2, 3, 4, 5.0f, 6.0f, 7};
  const Bytes full = paramStream(rec, 0, u"new", Bytes(112, 0xEE), u"100");
  // The centre text "100" takes 4 + 2 × 4 = 12 bytes. Without it the stream of 184 bytes ends at
  // 172, right behind the extension record.
  const size_t afterExt = full.size() - (4 + 2 * 4);
  // Two bytes into the count of the comment: 36 + 12 for "new" + 2 = 50. One cut falls between two
  // parts and the other inside a number.
  const size_t inCommentCount = 36 + (4 + 2 * 4) + 2;
  for (size_t cut : {afterExt, inCommentCount}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(m->ReadStream(qx::test::streamOf(Bytes(full.begin(), full.begin() + static_cast<long>(cut))).get()),
              STG_E_READFAULT);
    // By the first cut the record, texts and extension have all been read, so the template may
    // take nothing over until the last text is in.
    EXPECT_EQ(streamBytes(m.get()), before);
  }

  // A centre-frequency count that the stream cannot hold is refused before anything is allocated.
  Bytes hostile(full.begin(), full.begin() + static_cast<long>(afterExt));
  // The writer appends, so the count lands exactly where the centre text is expected.
  qx::ByteWriter w(hostile);
  w.u32(0xFFFFFFFF);
  w.u16(u'1');
  EXPECT_TRUE(FAILED(m->ReadStream(qx::test::streamOf(hostile).get())));
  EXPECT_EQ(streamBytes(m.get()), before);
}

// A parameter template that answers like a real one but has no extension record to give.
class ParamWithoutExt final : public IParamTemplate {
 public:
  // Made for use on the stack. It holds the real template as a plain pointer without a reference,
  // so that template must outlive it.
  explicit ParamWithoutExt(IParamTemplate* real) : real_(real) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // Answers for the parameter interface, so Assign accepts it as the right kind and gets as far
    // as asking for the extension record.
    if (riid == IID_IUnknown || riid == IID_IStructTemplate || riid == IID_IParamTemplate) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // Only counts and does not delete at zero, because the object is a local variable. The count
  // starts at 1 for that owner.
  ULONG Release() override { return --refs_; }
  LONG GetId() override { return real_->GetId(); }
  HRESULT SetId(LONG id) override { return real_->SetId(id); }
  LONG GetParentId() override { return real_->GetParentId(); }
  HRESULT SetParentId(LONG id) override { return real_->SetParentId(id); }
  LPCWSTR GetName() override { return real_->GetName(); }
  HRESULT SetName(LPCWSTR s) override { return real_->SetName(s); }
  LPCWSTR GetTextCode() override { return real_->GetTextCode(); }
  HRESULT SetTextCode(LPCWSTR s) override { return real_->SetTextCode(s); }
  LPCWSTR GetComment() override { return real_->GetComment(); }
  HRESULT SetComment(LPCWSTR s) override { return real_->SetComment(s); }
  ULONG GetChanged() override { return real_->GetChanged(); }
  HRESULT SetChanged(ULONG bits) override { return real_->SetChanged(bits); }
  PARAMREC_tag* GetPtr() override { return real_->GetPtr(); }
  // The one method that does not forward; everything else gives the real template's data.
  PARAMEXTREC_tag* GetExtPtr() override { return nullptr; }
  LPCWSTR GetBandCentralFrequency() override { return real_->GetBandCentralFrequency(); }
  HRESULT SetBandCentralFrequency(LPCWSTR s) override { return real_->SetBandCentralFrequency(s); }
  ULONG refs() const { return refs_; }

 private:
  IParamTemplate* real_;
  ULONG refs_ = 1;
};

TEST(SettingTemplates, ParamAssignIsAllOrNothing) {
  auto src = make<IParamTemplate>(CLSID_ParamTemplate);
  src->SetName(u"source");
  src->SetBandCentralFrequency(u"12.5");
  src->GetPtr()->band_type_id = 9;
  // The last byte of the extension record, so a copy that stops short would be found.
  src->GetExtPtr()->bytes[111] = 0x77;
  src->SetChanged(CH_PARAM_band_type_id);

  auto dst = make<IParamTemplate>(CLSID_ParamTemplate);
  dst->SetName(u"target");
  qx::ComPtr<IMarshaledObject> m = dst.query<IMarshaledObject>();
  const Bytes before = streamBytes(m.get());
  ParamWithoutExt broken(src.get());
  // The null extension record is reported as E_POINTER. The name and record could be had from this
  // source, yet the unchanged stream shows that none of it was taken over.
  EXPECT_EQ(m->Assign(&broken), E_POINTER);
  EXPECT_EQ(streamBytes(m.get()), before);
  // Back to the initial 1: the failed Assign has released the interface it queried.
  EXPECT_EQ(broken.refs(), 1u);

  EXPECT_EQ(m->Assign(src.get()), S_OK);
  // Equal streams cover the record, bits, texts, extension record and centre text at once.
  EXPECT_EQ(streamBytes(m.get()), streamBytes(src.query<IMarshaledObject>().get()));
  // The bit from the target's own SetName is gone, so the source's word replaces the target's.
  EXPECT_EQ(dst->GetChanged(), CH_PARAM_band_type_id);
}

TEST(SettingTemplates, PhaseStreamByteForByte) {
  auto t = make<IPhaseTemplate>(CLSID_PhaseTemplate);
  *t->GetPtr() = PHASEREC_tag{0, 81, 12, 201, 77};  // a calculated phase of band setting 77
  // A character outside ASCII that is still one UTF-16 unit, so this text takes 4 + 2 × 3 = 10
  // bytes like any other of two characters.
  t->SetName(u"φ1");
  Bytes expected;
  qx::ByteWriter w(expected);
  for (int32_t v : {0, 81, 12, 201, 77}) w.i32(v);
  // Filling the record through GetPtr marks nothing; only SetName has set a bit.
  w.u32(CH_STRUCT_name);
  putText(w, u"φ1");
  putText(w, u"");
  putText(w, u"");
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);
}

TEST(SettingTemplates, RegionWithoutFlagsKeepsItsLevelBytes) {
  auto t = make<IParamRegionTemplate>(CLSID_ParamRegionTemplate);
  PARAMREGIONREC_tag& r = *t->GetPtr();
  r.param_region_id = 4;
  r.param_setting_id = 77;
  r.param_region_type_id = 1;
  r.is_active = 1;
  r.time_delay = 30;
  r.high_alarm_hysteresis = 0.1f;
  r.high_warning_hysteresis = 0.2f;
  r.low_warning_hysteresis = 0.3f;
  r.low_alarm_hysteresis = 0.4f;
  r.high_alarm_level = 11.0f;
  r.high_warning_level = 7.1f;
  r.low_warning_level = -7.1f;
  r.low_alarm_level = -11.0f;
  r.time_interval = 86400;
  r.life_remaning = 1000;
  r.Flags = 0;  // none of the six holds a value; their bytes travel all the same
  r.spare = -1;
  r.alarm_group_id = 3;
  r.alarm_enum_id = 12;
  t->SetTextCode(u"R");
  // Replaces the text code's bit, but "R" is still written.
  t->SetChanged(CH_PARAMREGION_alarm_enum_id | CH_PARAMREGION_time_delay);

  Bytes expected;
  qx::ByteWriter w(expected);
  for (int32_t v : {4, 77, 1, 1, 30}) w.i32(v);
  // The four hysteresis values come first, then the four levels, each group running from high
  // alarm to low alarm. The negative low levels keep their sign.
  for (float f : {0.1f, 0.2f, 0.3f, 0.4f, 11.0f, 7.1f, -7.1f, -11.0f}) w.f32(f);
  for (int32_t v : {86400, 1000, 0, -1, 3, 12}) w.i32(v);
  // 5 + 8 + 6 = 19 members of 4 bytes. The flags word is not at the front here: it follows the
  // life value, at offset 60.
  ASSERT_EQ(expected.size(), 76u);
  // 0x4000 + 0x80, the two bits passed to SetChanged.
  w.u32(0x4080);
  putText(w, u"");
  putText(w, u"");
  putText(w, u"R");
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);
}

TEST(SettingTemplates, MachineEventStreamByteForByte) {
  auto t = make<IMachineEventTemplate>(CLSID_MachineEventTemplate);
  *t->GetPtr() = MACHINEEVENTREC_tag{6, -1, 2, 14};
  t->SetName(u"Start");
  t->SetComment(u"run-up");
  // Leaves one bit, value 0x2, although the name and comment were set as well; both texts are
  // expected all the same.
  t->SetChanged(CH_MACHINEEVENT_agent_id);
  Bytes expected;
  qx::ByteWriter w(expected);
  // The record is 16 bytes, and with the bits and the texts of 16, 18 and 6 bytes the stream has
  // 60.
  for (int32_t v : {6, -1, 2, 14}) w.i32(v);
  w.u32(0x2);
  putText(w, u"Start");
  putText(w, u"run-up");
  putText(w, u"");
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);
}

}  // namespace
