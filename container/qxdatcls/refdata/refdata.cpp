/*
 * Keeps tables of codes as rows of integer columns and optional text columns, and fills, searches,
 * copies and streams them. TODRefData does this work on m_rows for every column layout, steered by
 * m_nInt and m_nText; the four derived classes add their interface ids, class id, Clone and an Add
 * that passes its arguments to AddRow in column order. Beside the rows stands m_countToTransmit,
 * which limits FindRow, the stream size and the written stream to the leading rows. Operations
 * that change the number of rows or replace the table set it back to the full count, so a smaller
 * value must be set after filling.
 */
#include "refdata/refdata.h"

#include <algorithm>
#include <new>

#include "ZeltValueObjects/MarshalMBV.h"
#include "mbv/streamio.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"

namespace {

// A table is a dictionary of codes; anything near this size is not one, and refusing it keeps a
// bad count from taking all memory.
constexpr ULONG kMaxRows = ULONG{1} << 24;

// Static storage, so the pointer GetString hands out for a missing cell stays valid whatever
// happens to the rows.
constexpr char16_t kEmpty[] = u"";

// The dictionary ids each class answers with its own interface.
constexpr GUID kDescIds[] = {
    {0xEEDDB2C0, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2C2, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2C7, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2C8, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2C9, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2CA, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2CB, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2CC, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2CD, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2CE, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2CF, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2D0, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
};
constexpr GUID kDescShortIds[] = {
    {0x13DBF570, 0xAB5E, 0x11D5, {0x81, 0x0C, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0x13DBF571, 0xAB5E, 0x11D5, {0x81, 0x0C, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2C3, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2C4, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
};
constexpr GUID kDescShortSymbolIds[] = {
    {0xEEDDB2C5, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
    {0xEEDDB2C6, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}},
};
constexpr GUID kDescGroupIds[] = {
    {0x8DFA06B0, 0x9337, 0x441E, {0xAC, 0xA8, 0xCD, 0x6D, 0xBC, 0xA0, 0xB6, 0x4F}},
    {0x988F4554, 0x4939, 0x4F88, {0xB6, 0x4A, 0x42, 0x49, 0x0A, 0xAD, 0xA5, 0x39}},
};

// N is deduced from the array, which lets the id lists of different lengths share one search.
template <size_t N>
bool isOneOf(REFIID riid, const GUID (&ids)[N]) {
  return std::find(std::begin(ids), std::end(ids), riid) != std::end(ids);
}

}  // namespace

// ---- TODRefData ----

HRESULT TODRefData::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The derived class is asked first; null means the id is not one of its own, and the shared
  // interfaces get their turn.
  if (IUnknown* own = ClassInterface(riid)) return ReturnInterface(own, ppv);
  // A request for IID_IBaseArray gets the IODRefData pointer, which holds only while IODRefData
  // derives from IBaseArray.
  if (riid == IID_IBaseArray || riid == IID_IODRefData) return ReturnInterface(static_cast<IODRefData*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// The common growth step of Alloc and Expand. The new rows have no value in their text cells,
// which GetString reads as kEmpty. If memory runs out, the rows and the count to transmit stay as
// they were.
HRESULT TODRefData::AppendRows(ULONG count) {
  // The first test keeps the sum from wrapping where size_t has 32 bits: 10 rows plus a count of
  // 4294967295 would come out as 9 and pass the second test.
  if (count > kMaxRows || m_rows.size() + count > kMaxRows) return E_OUTOFMEMORY;
  try {
    m_rows.resize(m_rows.size() + count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  m_countToTransmit = static_cast<ULONG>(m_rows.size());
  return S_OK;
}

HRESULT TODRefData::Alloc(ULONG dwCount) {
  // Tested before the rows are cleared, so an oversized count leaves the old table in place.
  // Running out of memory later, in AppendRows, leaves an empty table instead.
  if (dwCount > kMaxRows) return E_OUTOFMEMORY;
  m_rows.clear();
  m_countToTransmit = 0;
  return AppendRows(dwCount);
}

HRESULT TODRefData::Expand(ULONG dwDelta) { return AppendRows(dwDelta); }

HRESULT TODRefData::Detach(ULONG dwIndex) {
  if (dwIndex >= m_rows.size()) return E_INVALIDARG;
  // The rows behind the removed one move down by one, so their indexes change and text pointers
  // taken from them earlier must not be used any more.
  m_rows.erase(m_rows.begin() + dwIndex);
  m_countToTransmit = static_cast<ULONG>(m_rows.size());
  return S_OK;
}

ULONG TODRefData::GetCount() { return static_cast<ULONG>(m_rows.size()); }

// The rows grow geometrically whatever the delta: filling a table row by row stays linear.
HRESULT TODRefData::SetAutoExpandDelta(ULONG) { return S_OK; }

HRESULT TODRefData::SetCountToTransmit(ULONG dwCount) {
  // Stored as given, even beyond the table; Transmitted cuts it to the rows present at each use.
  // With 4 rows, a count of 10 yields 4.
  m_countToTransmit = dwCount;
  return S_OK;
}

ULONG TODRefData::Transmitted() const {
  return static_cast<ULONG>(std::min<size_t>(m_countToTransmit, m_rows.size()));
}

LONG TODRefData::IntAt(ULONG column, ULONG row) const {
  // Reading outside the table gives -1, which a caller cannot tell from a stored -1. SetInt
  // reports the same case as E_INVALIDARG.
  if (row >= m_rows.size() || column >= m_nInt) return -1;
  return m_rows[row].ints[column];
}

HRESULT TODRefData::SetInt(ULONG column, ULONG row, LONG value) {
  if (row >= m_rows.size() || column >= m_nInt) return E_INVALIDARG;
  m_rows[row].ints[column] = value;
  return S_OK;
}

LONG TODRefData::GetInt(ULONG nColumn, ULONG nRow) { return IntAt(nColumn, nRow); }

// The pointer belongs to the cell: it holds until the cell is set again or the rows are moved,
// removed or replaced. An unset cell and a position outside the table give the same empty text.
LPCWSTR TODRefData::GetString(ULONG nColumn, ULONG nRow) {
  if (nRow >= m_rows.size() || nColumn >= m_nText) return kEmpty;
  const std::optional<std::u16string>& cell = m_rows[nRow].texts[nColumn];
  return cell ? cell->c_str() : kEmpty;
}

HRESULT TODRefData::SetString(ULONG nColumn, ULONG nRow, LPCWSTR pszText) {
  if (nRow >= m_rows.size() || nColumn >= m_nText) return E_INVALIDARG;
  std::optional<std::u16string>& cell = m_rows[nRow].texts[nColumn];
  // Null unsets the cell, whereas AddRow turns a null text into an empty one that is set.
  // GetString shows no difference between the two.
  if (!pszText) {
    cell.reset();
    return S_OK;
  }
  try {
    // Copied before the cell changes: the text may be the cell's own (SetDesc(r, GetDesc(r))).
    std::u16string text(pszText);
    // Moving the finished copy in allocates nothing, so a failed allocation has already left
    // through the catch with the old cell intact.
    cell = std::move(text);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Reads m_nInt values from ints and m_nText pointers from texts, so the caller's arrays must be at
// least that long. The row is built aside and appended last, so a failure leaves the table
// unchanged.
HRESULT TODRefData::AddRow(const LONG* ints, const LPCWSTR* texts) {
  if (m_rows.size() >= kMaxRows) return E_OUTOFMEMORY;
  try {
    Row row;
    for (ULONG c = 0; c < m_nInt; ++c) row.ints[c] = ints[c];
    for (ULONG c = 0; c < m_nText; ++c) row.texts[c].emplace(texts[c] ? texts[c] : kEmpty);
    m_rows.push_back(std::move(row));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  m_countToTransmit = static_cast<ULONG>(m_rows.size());
  return S_OK;
}

// Compares the first n integer columns of each row to be transmitted, in row order; with
// duplicates the first row wins. n must not exceed the integers a row holds.
ULONG TODRefData::FindRow(const LONG* values, ULONG n) const {
  const ULONG rows = Transmitted();
  for (ULONG r = 0; r < rows; ++r)
    if (std::equal(values, values + n, m_rows[r].ints)) return r;
  return kNotFound;
}

// Must count the same parts as WriteStream. A row with one integer and the text "AB" takes 4 bytes
// for the integer and 10 for the text (length word and three units); with the row count that makes
// 18 on top of the base size.
ULONG TODRefData::GetStreamMaxSize() {
  uint64_t size = uint64_t{TMarshaledObject::GetStreamMaxSize()} + 4;
  const ULONG rows = Transmitted();
  for (ULONG r = 0; r < rows; ++r) {
    size += 4 * uint64_t{m_nInt};
    for (ULONG c = 0; c < m_nText; ++c) {
      const std::optional<std::u16string>& cell = m_rows[r].texts[c];
      size += qxdatcls::wstringSize(cell ? std::u16string_view(*cell) : std::u16string_view());
    }
  }
  // Summed in 64 bits and capped, since a plain cast would wrap a huge size to a small one.
  return size > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(size);
}

HRESULT TODRefData::WriteStream(IStream* pstream) {
  HRESULT hr = TMarshaledObject::WriteStream(pstream);
  if (FAILED(hr)) return hr;
  const ULONG rows = Transmitted();
  if (FAILED(hr = qxdatcls::writeU32(pstream, rows))) return hr;
  std::vector<uint8_t> b;
  for (ULONG r = 0; r < rows; ++r) {
    // One write per row: a row is small, a table may be large.
    b.clear();
    try {
      qx::ByteWriter w(b);
      for (ULONG c = 0; c < m_nInt; ++c) w.i32(m_rows[r].ints[c]);
      for (ULONG c = 0; c < m_nText; ++c) {
        const std::optional<std::u16string>& cell = m_rows[r].texts[c];
        const std::u16string_view text = cell ? std::u16string_view(*cell) : std::u16string_view();
        // The length includes the terminator: "AB" is announced as 3. An unset cell goes out as 1
        // and a lone zero unit, so after reading it is a set, empty text.
        w.u32(static_cast<uint32_t>(text.size() + 1));
        for (char16_t ch : text) w.u16(ch);
        w.u16(0);
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (FAILED(hr = zvo::writeBytes(pstream, b.data(), b.size()))) return hr;
  }
  return S_OK;
}

HRESULT TODRefData::ReadStream(IStream* pstream) {
  HRESULT hr = TMarshaledObject::ReadStream(pstream);
  if (FAILED(hr)) return hr;
  // The smallest row: its integers and an empty L per text column.
  const uint64_t rowMin = 4 * uint64_t{m_nInt} + 4 * uint64_t{m_nText};
  uint32_t n = 0;
  bool known = false;
  // The byte cap is kMaxRows times the smallest row, so it amounts to kMaxRows rows. With one
  // integer and two texts the smallest row has 12 bytes, the last 8 being the two length words.
  if (FAILED(hr = qxdatcls::readArrayCount(pstream, rowMin, uint64_t{kMaxRows} * rowMin, &n, &known))) return hr;
  // The table is replaced only once every row has arrived.
  std::vector<Row> rows;
  try {
    // When the stream cannot tell what remains, the rows grow only as they arrive.
    if (known) rows.reserve(n);
    for (uint32_t r = 0; r < n; ++r) {
      Row row;
      // Sized for the widest layout, while the read below takes only this class's integers; m_nInt
      // must therefore not exceed kMaxColumns.
      uint8_t ints[4 * kMaxColumns];
      if (FAILED(hr = zvo::readBytes(pstream, ints, 4 * uint64_t{m_nInt}))) return hr;
      for (ULONG c = 0; c < m_nInt; ++c) row.ints[c] = static_cast<LONG>(qx::getU32(ints + 4 * c));
      for (ULONG c = 0; c < m_nText; ++c) {
        std::u16string text;
        if (FAILED(hr = qxdatcls::readWString(pstream, &text))) return hr;
        row.texts[c].emplace(std::move(text));
      }
      rows.push_back(std::move(row));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  m_rows.swap(rows);
  // The rows received are the whole table here: a sender with 10 rows and 4 to transmit produces a
  // table of 4, all to be transmitted again.
  m_countToTransmit = n;
  return S_OK;
}

// Copies through the source's interface, cell by cell, so the source need not be a TODRefData. It
// takes all rows the source counts, not just those to transmit, while the columns follow this
// object's layout. The rows are gathered aside and swapped in at the end, so assigning a table to
// itself works and a failed copy keeps the old rows.
HRESULT TODRefData::Assign(IUnknown* pobj) {
  HRESULT hr = TMarshaledObject::Assign(pobj);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IODRefData> src;
  if (FAILED(hr = pobj->QueryInterface(IID_IODRefData, src.put_void()))) return hr;
  if (!src) return E_NOINTERFACE;
  const ULONG count = src->GetCount();
  if (count > kMaxRows) return E_OUTOFMEMORY;
  std::vector<Row> rows;
  try {
    rows.resize(count);
    for (ULONG r = 0; r < count; ++r) {
      for (ULONG c = 0; c < m_nInt; ++c) rows[r].ints[c] = src->GetInt(c, r);
      for (ULONG c = 0; c < m_nText; ++c) {
        LPCWSTR text = src->GetString(c, r);
        rows[r].texts[c].emplace(text ? text : kEmpty);
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  m_rows.swap(rows);
  m_countToTransmit = count;
  return S_OK;
}

// ---- The four classes ----

IUnknown* TODRefDataDesc::ClassInterface(REFIID riid) {
  if (riid == IID_IODRefDataDesc || isOneOf(riid, kDescIds)) return static_cast<IODRefDataDesc*>(this);
  return nullptr;
}

const CLSID* TODRefDataDesc::GetClassId() { return &CLSID_ODRefDataDesc; }

HRESULT TODRefDataDesc::Clone(REFIID iid, void** ppobj) {
  return CloneAs<TODRefDataDesc>(iid, ppobj);
}

// The addresses of the parameters serve as arrays of one element, which fits only a layout of one
// integer and one text column.
HRESULT TODRefDataDesc::Add(LONG nId, LPCWSTR pszDesc) { return AddRow(&nId, &pszDesc); }

IUnknown* TODRefDataDescShort::ClassInterface(REFIID riid) {
  if (riid == IID_IODRefDataDescShort || isOneOf(riid, kDescShortIds)) return static_cast<IODRefDataDescShort*>(this);
  return nullptr;
}

const CLSID* TODRefDataDescShort::GetClassId() { return &CLSID_ODRefDataDescShort; }

HRESULT TODRefDataDescShort::Clone(REFIID iid, void** ppobj) {
  return CloneAs<TODRefDataDescShort>(iid, ppobj);
}

HRESULT TODRefDataDescShort::Add(LONG nId, LPCWSTR pszDesc, LPCWSTR pszShort) {
  // The order here fixes the text column numbers: description 0, short text 1.
  const LPCWSTR texts[] = {pszDesc, pszShort};
  return AddRow(&nId, texts);
}

IUnknown* TODRefDataDescShortSymbol::ClassInterface(REFIID riid) {
  if (riid == IID_IODRefDataDescShortSymbol || isOneOf(riid, kDescShortSymbolIds))
    return static_cast<IODRefDataDescShortSymbol*>(this);
  return nullptr;
}

const CLSID* TODRefDataDescShortSymbol::GetClassId() { return &CLSID_ODRefDataDescShortSymbol; }

HRESULT TODRefDataDescShortSymbol::Clone(REFIID iid, void** ppobj) {
  return CloneAs<TODRefDataDescShortSymbol>(iid, ppobj);
}

HRESULT TODRefDataDescShortSymbol::Add(LONG nId, LPCWSTR pszDesc, LPCWSTR pszShort, LPCWSTR pszSymbol) {
  const LPCWSTR texts[] = {pszDesc, pszShort, pszSymbol};
  return AddRow(&nId, texts);
}

IUnknown* TODRefDataDescGroup::ClassInterface(REFIID riid) {
  if (riid == IID_IODRefDataDescGroup || isOneOf(riid, kDescGroupIds)) return static_cast<IODRefDataDescGroup*>(this);
  return nullptr;
}

const CLSID* TODRefDataDescGroup::GetClassId() { return &CLSID_ODRefDataDescGroup; }

HRESULT TODRefDataDescGroup::Clone(REFIID iid, void** ppobj) {
  return CloneAs<TODRefDataDescGroup>(iid, ppobj);
}

HRESULT TODRefDataDescGroup::Add(LONG nId, LONG nGroup, LPCWSTR pszDesc, LPCWSTR pszShort, LONG nNumber) {
  // GetGroupIds relies on this order, reading the id from column 0 and the group from column 1.
  const LONG ints[] = {nId, nGroup, nNumber};
  const LPCWSTR texts[] = {pszDesc, pszShort};
  return AddRow(ints, texts);
}

// Collects the ids of a group in row order, duplicates included. A group without rows gives an
// empty array and S_OK; on failure *ppIds stays null. The array comes from CoCreateInstance, so
// COM must be initialised on the calling thread. On success the caller owns the reference. Ids are
// added as unsigned values: -1 goes in as 4294967295.
HRESULT TODRefDataDescGroup::GetGroupIds(LONG nGroup, IIntArray** ppIds) {
  if (!ppIds) return E_POINTER;
  *ppIds = nullptr;
  qx::ComPtr<IIntArray> ids;
  HRESULT hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, ids.put_void());
  if (FAILED(hr)) return hr;
  if (!ids) return E_NOINTERFACE;
  // Every row, also those beyond the rows to transmit (FindId searches only those).
  for (size_t r = 0; r < m_rows.size(); ++r)
    if (m_rows[r].ints[1] == nGroup && FAILED(hr = ids->Add(static_cast<ULONG>(m_rows[r].ints[0])))) return hr;
  *ppIds = ids.detach();
  return S_OK;
}
