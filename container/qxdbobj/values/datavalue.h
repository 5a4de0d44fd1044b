// Measured values: the base of the value classes (selection identities, the three trend reads
// built from a filter object) and the base of their iterators (rows handed out in blocks as
// object arrays of data objects).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "arvdb/arvdb.h"
#include "frame/dbframe.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/qxdbobj.h"

namespace qxdbobj {

// The database's zero date-time (30 December 1899 00:00): a time that is not set; reads as 0.
inline constexpr uint64_t kZeroDateTime = 0x014F35A9A90CC000ull;

// The time window (FILETIMEs as 64 bits) and the order that a trend filter object asks for.
struct TTimeOrderFilter {
  bool hasT1 = false, hasT2 = false;
  uint64_t t1 = 0, t2 = 0;
  LONG order = 0;
};
// Fills f from the filter's ITimeTrendFilter and IOrderTrendFilter; what it does not answer stays.
void ReadTimeOrderFilter(IUnknown* filter, TTimeOrderFilter& f);

// What a trend filter object asks for (a null filter gives these defaults).
struct TTrendFilter : TTimeOrderFilter {
  LONG join = 2;
  std::vector<LONG> ids;
  LONG first = 0;  // > 0: a look-up of the first rows only (IID_ILookupTrendFilter)
};
TTrendFilter ReadTrendFilter(IUnknown* filter);

// One bound parameter of a trend read.
struct TTrendParam {
  std::u16string name;
  bool time = false;
  int64_t value = 0;  // a LONG, or a FILETIME as 64 bits
  bool null = false;
};

// The statement of a read, its parameters (lists: the list markers, "x IN (:name)", with their
// values) and the row mode of its iterator.
struct TTrendQuery {
  std::u16string sql;
  std::vector<TTrendParam> params;
  LONG mode = 1;
  std::vector<std::pair<std::u16string, std::vector<LONG>>> lists;
};

// Binds the parameters of a read to its data set; throws ARV::TException on failure.
void BindTrendParams(IARVDataSet* ds, const TTrendQuery& q);

// The statement texts of a value class. The formats hold "%s" marks: the identity select one,
// the joined selects three.
struct TValueTexts {
  const char16_t* records;
  const char16_t* recordsWithData;
  const char16_t* identityFormat;
  const char16_t* joinedRecordsFormat;
  const char16_t* joinedRecordsWithDataFormat;
  const char16_t* dataIdColumn;
  const char16_t* settingColumn;
};

// The selection identities of a value object (0: not restricting).
struct TSelection {
  LONG setting = 0, pointSetting = 0, machine = 0, subMachine = 0;
};

// Builds the read of kind 1, 6 or 2; E_NOTIMPL for another kind and for kind 2 with a join mode
// other than 2.
HRESULT BuildTrendQuery(const TValueTexts& texts, const TSelection& sel, LONG kind, const TTrendFilter& filter,
                        TTrendQuery* out);

// The base of the iterators. Row modes: 1 and 256 (with the inspection columns) are the base's;
// a class serves 6, 2 and 257 through DefineRow/ReadRow.
class TDBDataValueIterator : public TUnknownSupportErrorInfo, public ITrendDataIterator {
 public:
  explicit TDBDataValueIterator(IUnknown* pUnkOuter = nullptr) : TUnknownSupportErrorInfo(pUnkOuter) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pUnkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_pUnkOuter->AddRef(); }
  ULONG Release() override { return m_pUnkOuter->Release(); }

  void SetConnection(IARVConnection* c) { m_connection = c; }
  // Keeps the open data set and the mode and defines the row template; E_NOTIMPL is kept for
  // Next when the mode is not served.
  HRESULT Attach(IARVDataSet* ds, LONG mode);

  STDMETHOD(Next)(LONG nCount, REFIID riid, void** ppv) override;
  STDMETHOD(Skip)(LONG nCount) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Clone)(ITrendDataIterator** ppClone) override;
  STDMETHOD(GetResultState)(LONG* pState) override;

 protected:
  // The columns of a mode the class serves (6, 2, 257 and, unless it says no, 256); false when it
  // does not serve the mode.
  virtual bool DefineRow(LONG mode, IObjectArray* a);
  // Reads the data set's current row into row `row`; a failed getter's code (a NULL is S_FALSE
  // and no failure).
  virtual HRESULT ReadRow(LONG mode, IObjectArray* a, DWORD row);

  // Helpers of the readers.
  static void AddColumn(IObjectArray* a, const CLSID& cls, const IID& itf, const GUID& key);
  // The columns of a measured-value read of mode 6, 257 (with the inspection) or 2 around the
  // class's own data columns, which defineData adds; false (nothing added) for another mode.
  bool DefineValueRow(LONG mode, IObjectArray* a, const std::function<void(IObjectArray*)>& defineData);
  void DefineBase(IObjectArray* a);
  void DefineInspection(IObjectArray* a);
  HRESULT ReadBase(IObjectArray* a, DWORD row);
  HRESULT ReadInspection(IObjectArray* a, DWORD row);
  HRESULT SetLong(IObjectArray* a, DWORD row, const GUID& key, const char16_t* column, LONG initial = 0);
  HRESULT SetTime(IObjectArray* a, DWORD row, const GUID& key, const char16_t* column);
  HRESULT SetFloat(IObjectArray* a, DWORD row, const GUID& key, const char16_t* column);
  HRESULT SetComment(IObjectArray* a, DWORD row, const char16_t* column);

  IARVDataSet* DataSet() const { return m_ds.get(); }
  // The value object's connection (null when none was given).
  IARVConnection* ValueConnection() const { return m_connection; }

 private:
  qx::ComPtr<IARVDataSet> m_ds;
  qx::ComPtr<IObjectArray> m_template;
  IARVConnection* m_connection = nullptr;  // the value object's; no reference of its own
  LONG m_mode = 0;
  bool m_served = false;
};

class TDBDataValue : public TDBConnectableObject, public IDBDataValue {
 public:
  explicit TDBDataValue(IUnknown* pUnkOuter = nullptr) : TDBConnectableObject(pUnkOuter) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pUnkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_pUnkOuter->AddRef(); }
  ULONG Release() override { return m_pUnkOuter->Release(); }

  STDMETHOD(GetSettingId)(LONG* pId) override { return get(m_sel.setting, pId); }
  STDMETHOD(SetSettingId)(LONG nId) override { return m_sel.setting = nId, S_OK; }
  STDMETHOD(GetPointSettingId)(LONG* pId) override { return get(m_sel.pointSetting, pId); }
  STDMETHOD(SetPointSettingId)(LONG nId) override { return m_sel.pointSetting = nId, S_OK; }
  STDMETHOD(GetMachineId)(LONG* pId) override { return get(m_sel.machine, pId); }
  STDMETHOD(SetMachineId)(LONG nId) override { return m_sel.machine = nId, S_OK; }
  STDMETHOD(GetSubMachineId)(LONG* pId) override { return get(m_sel.subMachine, pId); }
  STDMETHOD(SetSubMachineId)(LONG nId) override { return m_sel.subMachine = nId, S_OK; }
  STDMETHOD(OpenIterator)(IUnknown* pFilter, LONG nKind, REFIID riid, void** ppv) override;

  const TSelection& Selection() const { return m_sel; }
  virtual const TValueTexts& Texts() const = 0;

 protected:
  // A new iterator of the class (one reference for the caller).
  virtual TDBDataValueIterator* CreateIterator() = 0;

 private:
  static HRESULT get(LONG v, LONG* p) {
    if (!p) return E_POINTER;
    *p = v;
    return S_OK;
  }
  TSelection m_sel;
};

}  // namespace qxdbobj
