// Reference data tables: the rows of one dictionary of codes, each an id (with a group id and a
// number for grouped dictionaries) and one to three texts. TODRefData holds the table; the four
// classes differ in their columns and interface.
//
// Stream (little-endian): the count to transmit n, then n rows, each its integers (4 bytes per
// integer column) followed by its texts (per text column: L = units with terminator, then the L
// UTF-16 units; an absent cell is written as the empty text).
//
// The rows to transmit (the first count-to-transmit rows) are what is streamed, cloned and
// searched by FindId and FindIdInGroup; GetGroupIds looks at every row.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mbv/marshaled.h"
#include "qxdatcls/refdata.h"

class TODRefData : public TUnknownT<TMarshaledObject, IODRefData> {
 public:
  static constexpr ULONG kMaxColumns = 3;
  static constexpr ULONG kNotFound = 0xFFFFFFFF;

  TODRefData(IUnknown* pUnkOuter, ULONG nIntColumns, ULONG nTextColumns)
      : TUnknownT(pUnkOuter), m_nInt(nIntColumns), m_nText(nTextColumns) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IBaseArray
  HRESULT Alloc(ULONG dwCount) override;
  HRESULT Expand(ULONG dwDelta) override;
  HRESULT Detach(ULONG dwIndex) override;
  ULONG GetCount() override;
  HRESULT SetAutoExpandDelta(ULONG dwDelta) override;
  HRESULT SetCountToTransmit(ULONG dwCount) override;
  // IODRefData
  LONG GetInt(ULONG nColumn, ULONG nRow) override;
  LPCWSTR GetString(ULONG nColumn, ULONG nRow) override;
  HRESULT SetString(ULONG nColumn, ULONG nRow, LPCWSTR pszText) override;

  // IMarshaledObject (GetClassId and Clone are the classes')
  ULONG GetStreamMaxSize() override;
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Assign(IUnknown* pobj) override;

 protected:
  struct Row {
    LONG ints[kMaxColumns] = {};
    std::optional<std::u16string> texts[kMaxColumns];
  };

  // Answers the class's own interface for its IID and its dictionary ids.
  virtual IUnknown* ClassInterface(REFIID riid) = 0;

  // Appends a row; the count to transmit becomes the row count.
  HRESULT AddRow(const LONG* ints, const LPCWSTR* texts);
  ULONG Transmitted() const;
  // Index of the first transmitted row whose integer columns 0..n-1 equal values, or kNotFound.
  ULONG FindRow(const LONG* values, ULONG n) const;
  LONG IntAt(ULONG column, ULONG row) const;
  HRESULT SetInt(ULONG column, ULONG row, LONG value);
  // A Clone: a new object of the class T holding a copy of the transmitted rows, handed out for iid.
  template <class T>
  HRESULT CloneAs(REFIID iid, void** ppobj) const {
    return CloneWith<T>(iid, ppobj, [this](TODRefData& copy) {
      copy.m_rows.assign(m_rows.begin(), m_rows.begin() + Transmitted());
      copy.m_countToTransmit = Transmitted();
      return true;
    });
  }

  std::vector<Row> m_rows;

 private:
  HRESULT AppendRows(ULONG count);

  const ULONG m_nInt;
  const ULONG m_nText;
  ULONG m_countToTransmit = 0;
};

class TODRefDataDesc : public TUnknownT<TODRefData, IODRefDataDesc> {
 public:
  explicit TODRefDataDesc(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter, 1, 1) {}

  ULONG GetCount() override { return TODRefData::GetCount(); }
  LONG GetId(ULONG nRow) override { return IntAt(0, nRow); }
  ULONG FindId(LONG nId) override { return FindRow(&nId, 1); }
  LPCWSTR GetDesc(ULONG nRow) override { return GetString(0, nRow); }
  HRESULT SetDesc(ULONG nRow, LPCWSTR pszText) override { return SetString(0, nRow, pszText); }
  HRESULT Add(LONG nId, LPCWSTR pszDesc) override;

  const CLSID* GetClassId() override;
  HRESULT Clone(REFIID iid, void** ppobj) override;

 protected:
  IUnknown* ClassInterface(REFIID riid) override;
};

class TODRefDataDescShort : public TUnknownT<TODRefData, IODRefDataDescShort> {
 public:
  explicit TODRefDataDescShort(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter, 1, 2) {}

  ULONG GetCount() override { return TODRefData::GetCount(); }
  LONG GetId(ULONG nRow) override { return IntAt(0, nRow); }
  ULONG FindId(LONG nId) override { return FindRow(&nId, 1); }
  LPCWSTR GetDesc(ULONG nRow) override { return GetString(0, nRow); }
  HRESULT SetDesc(ULONG nRow, LPCWSTR pszText) override { return SetString(0, nRow, pszText); }
  LPCWSTR GetShort(ULONG nRow) override { return GetString(1, nRow); }
  HRESULT SetShort(ULONG nRow, LPCWSTR pszText) override { return SetString(1, nRow, pszText); }
  HRESULT Add(LONG nId, LPCWSTR pszDesc, LPCWSTR pszShort) override;

  const CLSID* GetClassId() override;
  HRESULT Clone(REFIID iid, void** ppobj) override;

 protected:
  IUnknown* ClassInterface(REFIID riid) override;
};

class TODRefDataDescShortSymbol : public TUnknownT<TODRefData, IODRefDataDescShortSymbol> {
 public:
  explicit TODRefDataDescShortSymbol(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter, 1, 3) {}

  ULONG GetCount() override { return TODRefData::GetCount(); }
  LONG GetId(ULONG nRow) override { return IntAt(0, nRow); }
  ULONG FindId(LONG nId) override { return FindRow(&nId, 1); }
  LPCWSTR GetDesc(ULONG nRow) override { return GetString(0, nRow); }
  HRESULT SetDesc(ULONG nRow, LPCWSTR pszText) override { return SetString(0, nRow, pszText); }
  LPCWSTR GetShort(ULONG nRow) override { return GetString(1, nRow); }
  HRESULT SetShort(ULONG nRow, LPCWSTR pszText) override { return SetString(1, nRow, pszText); }
  LPCWSTR GetSymbol(ULONG nRow) override { return GetString(2, nRow); }
  HRESULT SetSymbol(ULONG nRow, LPCWSTR pszText) override { return SetString(2, nRow, pszText); }
  HRESULT Add(LONG nId, LPCWSTR pszDesc, LPCWSTR pszShort, LPCWSTR pszSymbol) override;

  const CLSID* GetClassId() override;
  HRESULT Clone(REFIID iid, void** ppobj) override;

 protected:
  IUnknown* ClassInterface(REFIID riid) override;
};

class TODRefDataDescGroup : public TUnknownT<TODRefData, IODRefDataDescGroup> {
 public:
  explicit TODRefDataDescGroup(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter, 3, 2) {}

  ULONG GetCount() override { return TODRefData::GetCount(); }
  LONG GetId(ULONG nRow) override { return IntAt(0, nRow); }
  LONG GetGroup(ULONG nRow) override { return IntAt(1, nRow); }
  HRESULT GetGroupIds(LONG nGroup, IIntArray** ppIds) override;
  ULONG FindIdInGroup(LONG nId, LONG nGroup) override {
    const LONG key[2] = {nId, nGroup};
    return FindRow(key, 2);
  }
  LPCWSTR GetDesc(ULONG nRow) override { return GetString(0, nRow); }
  HRESULT SetDesc(ULONG nRow, LPCWSTR pszText) override { return SetString(0, nRow, pszText); }
  LPCWSTR GetShort(ULONG nRow) override { return GetString(1, nRow); }
  HRESULT SetShort(ULONG nRow, LPCWSTR pszText) override { return SetString(1, nRow, pszText); }
  LONG GetNumber(ULONG nRow) override { return IntAt(2, nRow); }
  HRESULT SetNumber(ULONG nRow, LONG nNumber) override { return SetInt(2, nRow, nNumber); }
  HRESULT Add(LONG nId, LONG nGroup, LPCWSTR pszDesc, LPCWSTR pszShort, LONG nNumber) override;

  const CLSID* GetClassId() override;
  HRESULT Clone(REFIID iid, void** ppobj) override;

 protected:
  IUnknown* ClassInterface(REFIID riid) override;
};
