// Waveform and spectrum values. Each waveform or spectrum is one data row holding its samples (or
// lines) as one byte column of little-endian 4-byte floats, and one value row tying that data row
// to a point event and a setting. A waveform also keeps its pulse marks (32-bit integers) whole in
// the data row and per synchronisation record in tsync_data.
#include <bit>
#include <limits>
#include <cstring>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "bulkvalues.h"
#include "frame/transaction.h"
#include "qxdatcls/scalars.h"
#include "qxdbobj/bulkvalues.h"

// Stores waveforms and spectra as blocks of 4-byte elements and reads them back into array
// objects; a flag, m_wave, switches both classes between the two. TBulkValue::Insert writes the
// data row first, since the synchronisation rows and the value row refer to its number, and
// commits them together, while InsertValue adds just a value row. On reading, TBulkValueIterator
// copies the samples out of the main query and runs a second query per waveform for its records.
// The setting stored with a new value comes from Selection(), so it has to be chosen before either
// insert.
static_assert(std::endian::native == std::endian::little, "byte columns are copied as they are in memory");
// The copies and the divisions by 4 below rest on these sizes. The 16 bytes of a record are its
// four 4-byte members without padding.
static_assert(sizeof(FLOAT) == 4 && sizeof(ULONG) == 4 && sizeof(TSYNCRO_tag) == 16);

namespace qxdbobj {
namespace {

// Same member order as the other value classes. The forms that deliver samples join TWAVE_DATA,
// where the samples are kept; the first and fourth go without that join, so listing events does
// not load the blocks. The aliases data and validity are what readData asks for.
const TValueTexts kWaveValueTexts{
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   wv.wave_data_id AS data_id,   "
    u"wv.comment AS comment FROM tpoint_events pe JOIN twave_values wv ON pe.point_event_id = wv.point_event_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   wd.wave_data_id AS data_id,   "
    u"wd.wave_data AS data,   wd.wave_validity AS validity,   wd.synchro_data AS synchro_data,   wv.comment AS "
    u"comment FROM TPOINT_EVENTS pe INNER JOIN TWAVE_VALUES wv ON   pe.point_event_id = wv.point_event_id INNER JOIN "
    u"TWAVE_DATA wd ON   wv.wave_data_id = wd.wave_data_id",
    u" SELECT   wv.point_event_id AS event_id,   wd.wave_data_id AS data_id,   wd.wave_data AS data,   "
    u"wd.wave_validity AS validity,   wd.synchro_data AS synchro_data FROM TPOINT_EVENTS pe INNER JOIN TWAVE_VALUES "
    u"wv ON   pe.point_event_id = wv.point_event_id %s INNER JOIN TWAVE_DATA wd ON   wv.wave_data_id = "
    u"wd.wave_data_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   me.event_time,   "
    u"me.machine_event_id AS machine_event_id,   wv.wave_data_id AS data_id,   wv.comment FROM TPOINT_EVENTS pe "
    u"INNER JOIN TWAVE_VALUES wv ON   pe.point_event_id = wv.point_event_id %s %s JOIN TMACHINE_POINT_EVENT_LINKS "
    u"mpe ON   wv.point_event_id = mpe.point_event_id %s JOIN TMACHINE_EVENTS me ON   mpe.machine_event_id = "
    u"me.machine_event_id",
    u" SELECT pe.point_event_id AS event_id, pe.point_event_time AS time, wd.wave_data_id AS data_id, me.event_time, "
    u"me.machine_event_id AS machine_event_id, wd.wave_data AS data, wd.wave_validity AS validity, wd.synchro_data "
    u"AS synchro_data, wv.comment AS comment FROM TPOINT_EVENTS pe INNER JOIN TWAVE_VALUES wv ON pe.point_event_id "
    u"= wv.point_event_id INNER JOIN TWAVE_DATA wd ON wv.wave_data_id = wd.wave_data_id %s %s JOIN "
    u"TMACHINE_POINT_EVENT_LINKS mpe ON wv.point_event_id = mpe.point_event_id %s JOIN TMACHINE_EVENTS me ON "
    u"mpe.machine_event_id = me.machine_event_id ",
    u"wd.wave_data_id",
    u"wv.wave_setting_id"};

// Built like the waveform table but without the pulse marks, so the iterator must not look for
// them in a spectrum.
const TValueTexts kSpectrumValueTexts{
    u" SELECT    pe.point_event_id AS event_id,   pe.point_event_time AS time,   sv.spectrum_data_id AS data_id,   "
    u"sv.comment AS comment FROM tpoint_events pe JOIN tspectrum_values sv ON pe.point_event_id = sv.point_event_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   sd.spectrum_data_id AS data_id,   "
    u"sd.spectrum_data AS data,   sd.spectrum_validity AS validity,   sv.comment AS comment FROM TPOINT_EVENTS pe "
    u"INNER JOIN TSPECTRUM_VALUES sv ON   pe.point_event_id = sv.point_event_id INNER JOIN TSPECTRUM_DATA sd ON   "
    u"sv.spectrum_data_id = sd.spectrum_data_id",
    u" SELECT   sv.point_event_id AS event_id,   sd.spectrum_data_id AS data_id,   sd.spectrum_data AS data,   "
    u"sd.spectrum_validity AS validity FROM TPOINT_EVENTS pe INNER JOIN TSPECTRUM_VALUES sv ON   pe.point_event_id = "
    u"sv.point_event_id %s INNER JOIN TSPECTRUM_DATA sd ON   sv.spectrum_data_id = sd.spectrum_data_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   me.event_time,   "
    u"me.machine_event_id AS machine_event_id,   sv.spectrum_data_id AS data_id,   sv.comment FROM TPOINT_EVENTS pe "
    u"INNER JOIN TSPECTRUM_VALUES sv ON   pe.point_event_id = sv.point_event_id %s %s JOIN "
    u"TMACHINE_POINT_EVENT_LINKS mpe ON   sv.point_event_id = mpe.point_event_id %s JOIN TMACHINE_EVENTS me ON   "
    u"mpe.machine_event_id = me.machine_event_id",
    u" SELECT pe.point_event_id AS event_id, pe.point_event_time AS time, me.event_time, me.machine_event_id AS "
    u"machine_event_id, sd.spectrum_data_id AS data_id, sd.spectrum_data AS data, sd.spectrum_validity AS validity, "
    u"sv.comment AS comment FROM TPOINT_EVENTS pe INNER JOIN TSPECTRUM_VALUES sv ON pe.point_event_id = "
    u"sv.point_event_id INNER JOIN TSPECTRUM_DATA sd ON sv.spectrum_data_id = sd.spectrum_data_id %s %s JOIN "
    u"TMACHINE_POINT_EVENT_LINKS mpe ON sv.point_event_id = mpe.point_event_id %s JOIN TMACHINE_EVENTS me ON "
    u"mpe.machine_event_id = me.machine_event_id",
    u"sd.spectrum_data_id",
    u"sv.spectrum_setting_id"};

constexpr const char16_t* kWaveDataInsert =
    u" INSERT INTO twave_data(  wave_data,  wave_validity,  synchro_data ) VALUES ( :p2, :p3, :p4)";
// The markers are the same as in kSpectrumValueInsert, which lets writeValue bind either statement
// with the same calls.
constexpr const char16_t* kWaveValueInsert =
    u" INSERT INTO twave_values(  wave_setting_id,  point_event_id,  wave_data_id,  comment ) VALUES( :p2, :p3, :p4, "
    u":p5 )";
// There is no p5 here; Insert binds p1 to p4, p6 and p7 by name.
constexpr const char16_t* kSyncInsert =
    u" INSERT INTO tsync_data(  sync_data,  time_precision,  rev_number,  point_number,   wave_data_id,   count ) "
    u"VALUES( :p1, :p2, :p3, :p4, :p6, :p7)";
// Every record of the waveform, in the order written.
constexpr const char16_t* kSyncSelect =
    u" SELECT   sd.sync_data AS data,   sd.count AS count,   sd.time_precision AS time_precision,   sd.rev_number AS "
    u"rev_number,   sd.point_number AS point_number,   sd.point_setting_id AS point_db_id FROM  tsync_data sd  WHERE "
    u"sd.wave_data_id = ?p1 ORDER BY sd.sync_data_id";
// The value row is found by the data row's identity, the one Insert returns and the readers report.
constexpr const char16_t* kWaveCommentUpdate = u"UPDATE twave_values SET comment = ?p1 WHERE wave_data_id = ?p2";

// Markers p2 and p3 mean the same as in the waveform statement. Its p4, the marks, is missing here
// and is therefore bound for waveforms only.
constexpr const char16_t* kSpectrumDataInsert =
    u" INSERT INTO tspectrum_data(  spectrum_data,  spectrum_validity ) VALUES( :p2, :p3 )";
constexpr const char16_t* kSpectrumValueInsert =
    u" INSERT INTO tspectrum_values (  spectrum_setting_id,  point_event_id,  spectrum_data_id,  comment ) VALUES ( "
    u":p2, :p3, :p4, :p5 )";
constexpr const char16_t* kSpectrumCommentUpdate =
    u"UPDATE tspectrum_values                     SET comment = ?p1                     WHERE spectrum_data_id = ?p2";

// Frees a byte column's task memory.
class TByteBuffer {
 public:
  TByteBuffer() = default;
  ~TByteBuffer() { clear(); }
  // Two copies would free the same block twice.
  TByteBuffer(const TByteBuffer&) = delete;
  TByteBuffer& operator=(const TByteBuffer&) = delete;
  // Frees what was held before, so the same object can be passed to a getter again without losing
  // the old block.
  BYTE_BUFFER_tag* put() {
    clear();
    return &m_b;
  }
  // Whole 4-byte elements only.
  ULONG elements() const { return m_b.pData ? m_b.nSize / 4 : 0; }
  const BYTE* data() const { return m_b.pData; }

 private:
  // The pointer is reset after freeing, so a later clear, such as the destructor's, finds nothing
  // to free.
  void clear() {
    if (m_b.pData) CoTaskMemFree(m_b.pData);
    m_b = BYTE_BUFFER_tag{0, nullptr};
  }
  BYTE_BUFFER_tag m_b{0, nullptr};
};

// The count is in elements, the buffer size in bytes: 3 elements make 12 bytes. It must not exceed
// kMaxElements or the product would overflow 32 bits; Insert checks that. No elements means an
// empty block, not a database null. The const_cast is there because the buffer structure has no
// const pointer.
void bindBlock(IARVDataSet* ds, const char16_t* name, const void* data, ULONG elements) {
  BYTE_BUFFER_tag b{elements * 4, elements ? static_cast<BYTE*>(const_cast<void*>(data)) : nullptr};
  ARV::ThrowComError(ds->SetParamAsBinary(name, &b, FALSE), ds, IID_IARVDataSet);
}

void bindInt(IARVDataSet* ds, const char16_t* name, LONG v, bool null = false) {
  ARV::ThrowComError(ds->SetParamAsLong(name, v, null), ds, IID_IARVDataSet);
}

// The result code is not looked at; a null pointer tells the caller that the row has no such
// column.
template <class I>
qx::ComPtr<I> rowColumn(IObjectArray* a, DWORD row, const GUID& key) {
  qx::ComPtr<I> m;
  a->GetMember(row, &key, qx::InterfaceId<I>::value, m.put_void());
  return m;
}

// The value's required members: the QueryInterface code when one is missing.
template <class I>
HRESULT requiredMember(IUnknown* data, const GUID& key, qx::ComPtr<I>& out) {
  // The pointer is checked as well as the code, so callers may use out after S_OK without a test
  // of their own.
  HRESULT hr = data->QueryInterface(key, out.put_void());
  if (FAILED(hr)) return hr;
  return out ? S_OK : E_NOINTERFACE;
}

// The most elements a byte column may hold.
constexpr ULONG kMaxElements = std::numeric_limits<ULONG>::max() / 4;

// ---- iterators ----

class TBulkValueIterator final : public TDBDataValueIterator {
 public:
  explicit TBulkValueIterator(bool wave) : TDBDataValueIterator(nullptr), m_wave(wave) {}

  // The query goes before the transaction it was made from, and both before the base class lets go
  // of its own things.
  void FinalRelease() override {
    m_sync = nullptr;
    m_syncTr = nullptr;
    TDBDataValueIterator::FinalRelease();
  }

 protected:
  const GUID& dataKey() const { return m_wave ? IID_IDbWaveData : IID_IDbSpectrumData; }

  // A waveform row has four value columns, a spectrum row two. readData fills the first two and
  // readSync the rest, under the same keys.
  void defineData(IObjectArray* a) {
    AddColumn(a, CLSID_FloatArray, IID_IFloatArray, dataKey());
    AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbDataValidity);
    if (m_wave) {
      AddColumn(a, CLSID_IntArray, IID_IIntArray, IID_IIntArray);
      AddColumn(a, CLSID_SyncArray, IID_ISyncArray, IID_ISyncArray);
    }
  }

  bool DefineRow(LONG mode, IObjectArray* a) override {
    return DefineValueRow(mode, a, [this](IObjectArray* r) { defineData(r); }) ||
           TDBDataValueIterator::DefineRow(mode, a);
  }

  // The samples straight from the column's bytes into the array's storage, and the validity code.
  HRESULT readData(IObjectArray* a, DWORD row) {
    IARVDataSet* ds = DataSet();
    TByteBuffer bytes;
    // The buffer object frees the column's memory on every way out of the method.
    HRESULT hr = ds->GetAsBinary(u"data", bytes.put());
    if (FAILED(hr)) return hr;
    LONG validity = 0;
    if (FAILED(hr = ds->GetAsLONG(u"validity", &validity))) return hr;
    auto samples = rowColumn<IFloatArray>(a, row, dataKey());
    auto code = rowColumn<IIntScalar>(a, row, IID_IDbDataValidity);
    // The columns come from defineData; if one is missing, the row was laid out for something
    // else.
    if (!samples || !code) return E_FAIL;
    const ULONG n = bytes.elements();
    // The array is sized even for an empty block, so it ends up with 0 elements. A block of 10
    // bytes gives 2 elements, and the last 2 bytes are dropped.
    if (FAILED(hr = samples->Alloc(n))) return hr;
    if (n) std::memcpy(samples->Ary(), bytes.data(), size_t{n} * 4);
    return code->SetValue(static_cast<ULONG>(validity));
  }

  // Every synchronisation record of the row's waveform, in the order written, and their marks.
  HRESULT readSync(IObjectArray* a, DWORD row) {
    IARVConnection* c = ValueConnection();
    // Without a connection the row is still valid: it keeps its samples, and nothing is put in the
    // two synchronisation columns.
    if (!c) return S_OK;
    IARVDataSet* ds = DataSet();
    LONG dataId = 0;
    // Taken from the main query, which must still stand on this row.
    HRESULT hr = ds->GetAsLONG(u"data_id", &dataId);
    if (FAILED(hr)) return hr;
    // Made at the first waveform row and kept; later rows only bind a new number and open it
    // again. That is why each way out after Open has to close it.
    if (!m_sync) {
      if (FAILED(hr = c->GetSharedReadOnlyTransaction(m_syncTr.put()))) return hr;
      if (FAILED(hr = m_syncTr->NewQuery(kSyncSelect, m_sync.put()))) return hr;
    }
    auto records = rowColumn<ISyncArray>(a, row, IID_ISyncArray);
    auto marks = rowColumn<IIntArray>(a, row, IID_IIntArray);
    if (!records || !marks) return E_FAIL;
    if (FAILED(hr = m_sync->SetParamAsLong(u"p1", dataId, FALSE))) return hr;
    if (FAILED(hr = m_sync->Open())) return hr;
    // Emptied for each row, or the marks of the previous waveform would be added to this one.
    m_marks.clear();
    // S_FALSE means that there is a row to read. A waveform without records skips the loop and
    // gets an array of 0 marks.
    while (m_sync->EndOfFile() == S_FALSE) {
      TSYNCRO_tag r{0, 0, 0, 0};
      TByteBuffer bytes;
      // Add comes last in the chain, so a record enters the array only after all its fields were
      // read.
      if (FAILED(hr = m_sync->GetAsBinary(u"data", bytes.put())) ||
          FAILED(hr = m_sync->GetAsLONG(u"count", &r.count)) ||
          FAILED(hr = m_sync->GetAsLONG(u"time_precision", &r.time_precision)) ||
          FAILED(hr = m_sync->GetAsLONG(u"rev_number", &r.rev_number)) ||
          FAILED(hr = m_sync->GetAsLONG(u"point_number", &r.point_number)) || FAILED(hr = records->Add(&r))) {
        m_sync->Close();
        return hr;
      }
      // Marks are appended in the same order as the records, so the counts divide the joined
      // array: with counts 2 and 3, marks 0 and 1 belong to the first record and marks 2 to 4 to
      // the second.
      m_marks.insert(m_marks.end(), bytes.data(), bytes.data() + size_t{bytes.elements()} * 4);
      if (m_sync->Next() != S_OK) break;
    }
    m_sync->Close();
    // The marks are gathered as bytes, and each piece is a whole number of elements, so this
    // division leaves no remainder.
    const ULONG n = static_cast<ULONG>(m_marks.size() / 4);
    if (FAILED(hr = marks->Alloc(n))) return hr;
    if (n) std::memcpy(marks->Ary(), m_marks.data(), size_t{n} * 4);
    return S_OK;
  }

  // Modes 6 and 257 fill the full row, with 257 adding the machine event. Mode 2 is the short
  // form, whose statement has no time or comment, so it sets the two numbers itself.
  // Synchronisation data is read for waveforms in all three.
  HRESULT ReadRow(LONG mode, IObjectArray* a, DWORD row) override {
    HRESULT hr = S_OK;
    switch (mode) {
      case 6:
      case 257:
        if (FAILED(hr = readData(a, row))) return hr;
        if (FAILED(hr = ReadBase(a, row))) return hr;
        if (m_wave && FAILED(hr = readSync(a, row))) return hr;
        return mode == 257 ? ReadInspection(a, row) : S_OK;
      case 2:
        if (FAILED(hr = SetLong(a, row, IID_IDbEventId, u"event_id"))) return hr;
        if (FAILED(hr = SetLong(a, row, IID_IDbDataId, u"data_id"))) return hr;
        if (FAILED(hr = readData(a, row))) return hr;
        return m_wave ? readSync(a, row) : S_OK;
      default:
        return TDBDataValueIterator::ReadRow(mode, a, row);
    }
  }

 private:
  bool m_wave;
  // The synchronisation select, made once and run for each row.
  qx::ComPtr<IARVTransaction> m_syncTr;
  // Declared after the transaction, so it is also destroyed before it.
  qx::ComPtr<IARVDataSet> m_sync;
  // A member rather than a local, so its storage is reused from row to row.
  std::vector<BYTE> m_marks;
};

// ---- value classes ----

class TBulkValue final : public TDBDataValue {
 public:
  TBulkValue(IUnknown* outer, bool wave) : TDBDataValue(outer), m_wave(wave) {}

  const TValueTexts& Texts() const override { return m_wave ? kWaveValueTexts : kSpectrumValueTexts; }

  // Data row, synchronisation rows (waveforms) and value row in one transaction; the data row's
  // identity is returned.
  STDMETHOD(Insert)(LONG nPointEventId, IUnknown* pData, LPCWSTR pszComment, LONG* pValueId) override {
    // pValueId may be null here: it is written only at the end, and a failed call leaves it
    // untouched.
    if (!pData) return E_POINTER;
    QX_DB_METHOD_BEGIN
    qx::ComPtr<IFloatArray> samples;
    HRESULT hr = requiredMember(pData, m_wave ? IID_IDbWaveData : IID_IDbSpectrumData, samples);
    if (FAILED(hr)) return hr;
    qx::ComPtr<IIntArray> marks;
    qx::ComPtr<ISyncArray> sync;
    // Marks and records are optional, so the codes are ignored and a missing one stays null. A
    // spectrum does not even ask for them.
    if (m_wave) {
      pData->QueryInterface(IID_IIntArray, marks.put_void());
      pData->QueryInterface(IID_ISyncArray, sync.put_void());
    }
    qx::ComPtr<IIntScalar> validity;
    if (FAILED(hr = requiredMember(pData, IID_IDbDataValidity, validity))) return hr;

    const ULONG nSamples = samples->GetCount();
    const ULONG nMarks = marks ? marks->GetCount() : 0;
    // The limit is 4294967295 / 4 = 1073741823 elements, the most whose size in bytes still fits
    // 32 bits.
    if (nSamples > kMaxElements || nMarks > kMaxElements) return E_INVALIDARG;
    // The records must share out the marks exactly; otherwise nothing is written.
    const ULONG nRecords = marks && sync ? sync->GetCount() : 0;
    const TSYNCRO_tag* records = nRecords ? sync->Ary() : nullptr;
    // Summed in 64 bits so that large counts cannot wrap round to a total that seems to match.
    uint64_t total = 0;
    for (ULONG i = 0; i < nRecords; ++i) {
      // A negative count would turn into a huge number in the unsigned sum and offset below.
      if (records[i].count < 0) return E_INVALIDARG;
      total += static_cast<uint64_t>(records[i].count);
    }
    // With 5 marks, counts 2 and 3 pass, while 2 and 2 are refused. An empty record array also
    // fails unless there are no marks. This equality keeps the offsets further down inside the
    // marks array.
    if (marks && sync && total != nMarks) return E_INVALIDARG;

    // Everything from here to Commit belongs together; an error thrown in between skips the
    // Commit.
    TExplicitTransaction tr(Connection());
    auto ds = tr.Query(m_wave ? kWaveDataInsert : kSpectrumDataInsert);
    bindBlock(ds.get(), u"p2", nSamples ? samples->Ary() : nullptr, nSamples);
    bindInt(ds.get(), u"p3", static_cast<LONG>(validity->GetValue()));
    if (m_wave) bindBlock(ds.get(), u"p4", nMarks ? marks->Ary() : nullptr, nMarks);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    ds = nullptr;
    // Must be read before the next insert, because the rows that follow store this number.
    const LONG dataId = GetIdentity(tr.get());
    const ULONG* mark = nMarks ? marks->Ary() : nullptr;
    // The offset runs through the marks: counts 2 and 3 bind elements 0 to 1, then 2 to 4, and end
    // at 5. If there are no marks, each count is 0 and an empty block is bound.
    for (ULONG i = 0, offset = 0; i < nRecords; ++i) {
      const TSYNCRO_tag& r = records[i];
      auto s = tr.Query(kSyncInsert);
      bindBlock(s.get(), u"p1", mark ? mark + offset : nullptr, static_cast<ULONG>(r.count));
      bindInt(s.get(), u"p2", r.time_precision);
      bindInt(s.get(), u"p3", r.rev_number);
      bindInt(s.get(), u"p4", r.point_number);
      bindInt(s.get(), u"p6", dataId);
      bindInt(s.get(), u"p7", r.count);
      ARV::ThrowComError(s->Execute(), s.get(), IID_IARVDataSet);
      offset += static_cast<ULONG>(r.count);
    }
    writeValue(tr.get(), nPointEventId, dataId, pszComment);
    tr.Commit();
    // Set after the Commit, so a caller does not receive the number of a data row that was not
    // kept.
    if (pValueId) *pValueId = dataId;
    return S_OK;
    QX_DB_METHOD_END(IID_IDBDataValue)
  }

  // A value row for an existing data row.
  STDMETHOD(InsertValue)(LONG nPointEventId, IUnknown*, LONG nDataId, LPCWSTR pszComment) override {
    QX_DB_METHOD_BEGIN
    IARVConnection* c = Connection();
    qx::ComPtr<IARVTransaction> t;
    ARV::ThrowComError(c->StartTransaction(t.put()), c, IID_IARVConnection);
    // The data object passed in is ignored, and the third argument is the number of the data row,
    // where parameter values take a group index. Several value rows can thus share one block of
    // samples.
    writeValue(t.get(), nPointEventId, nDataId, pszComment);
    return S_OK;
    QX_DB_METHOD_END(IID_IDBDataValue)
  }

  // The comment of the value row of the data row nDataId.
  STDMETHOD(Update)(IUnknown*, LONG, LONG nDataId, LPCWSTR pszComment) override {
    // The comment is all that Update can change here, so without one there is nothing to do; the
    // samples stay as inserted.
    if (!pszComment) return S_OK;
    QX_DB_METHOD_BEGIN
    auto ds = WriteQuery(m_wave ? kWaveCommentUpdate : kSpectrumCommentUpdate);
    ARV::ThrowComError(ds->SetParamAsString(u"p1", pszComment, FALSE), ds.get(), IID_IARVDataSet);
    // The condition is on the data row's number, so if several value rows share it they all get
    // the comment.
    bindInt(ds.get(), u"p2", nDataId);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    return S_OK;
    QX_DB_METHOD_END(IID_IDBDataValue)
  }

 protected:
  TDBDataValueIterator* CreateIterator() override { return new (std::nothrow) TBulkValueIterator(m_wave); }

 private:
  // Works in the caller's transaction, so that Insert can commit the value row together with the
  // data row. Errors are thrown to the caller.
  void writeValue(IARVTransaction* t, LONG pointEvent, LONG dataId, LPCWSTR comment) {
    qx::ComPtr<IARVDataSet> ds;
    ARV::ThrowComError(t->NewQuery(m_wave ? kWaveValueInsert : kSpectrumValueInsert, ds.put()), t,
                       IID_IARVTransaction);
    bindInt(ds.get(), u"p2", Selection().setting);
    // A negative point event is stored as null: -1 gives a value row that is tied to no event.
    bindInt(ds.get(), u"p3", pointEvent, pointEvent < 0);
    bindInt(ds.get(), u"p4", dataId);
    ARV::ThrowComError(ds->SetParamAsString(u"p5", comment, comment == nullptr), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
  }

  bool m_wave;
};

// The flag is a template argument so that both create functions keep the common signature. *obj
// becomes null if the allocation fails.
template <bool Wave>
HRESULT createBulkValue(IUnknown* outer, TUnknown** obj) {
  if (!obj) return E_POINTER;
  auto* p = new (std::nothrow) TBulkValue(outer, Wave);
  *obj = p;
  return p ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

const TValueTexts& WaveValueTexts() { return kWaveValueTexts; }
const TValueTexts& SpectrumValueTexts() { return kSpectrumValueTexts; }

HRESULT CreateDBWaveValue(IUnknown* o, TUnknown** p) { return createBulkValue<true>(o, p); }
HRESULT CreateDBSpectrumValue(IUnknown* o, TUnknown** p) { return createBulkValue<false>(o, p); }

}  // namespace qxdbobj
