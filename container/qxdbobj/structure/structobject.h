// The structure objects: one row of a structure table kept in step with a template.
//
// A class describes its table once (TDbTable: the columns in the table's order, the record field
// or template text each one comes from, its NULL rule on insert and on update, its bit of the
// modification mask and how it is read back); TDBStructObject builds and runs the statements from
// that description. Values are always bound as parameters.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frame/dbframe.h"
#include "qxdatcls/templates.h"

namespace qxdbobj {

enum class ColKind { Long, Float, Bool, Text, Custom };
// How a value is written: as it is, as NULL when negative, (floats) as NULL for -1.0 only, as NULL
// when its bit (aux) of the record's presence word is clear, or as
// NULL when the record's flag at byte offset aux is 0.
enum class NullRule { Never, IfNegative, IfMinusOne, Presence, UnlessFlag };
// Presence: a NULL clears the column's bit of the presence word and keeps the field; a value
// sets the bit and fills the field.
enum class ReadMode { NotRead, Plain, HasValue, Presence, Text, Custom };

struct TTemplateText {
  LPCWSTR (*get)(IStructTemplate* t);
  HRESULT (*set)(IStructTemplate* t, LPCWSTR text);
};
extern const TTemplateText kNameText;
extern const TTemplateText kCodeText;
extern const TTemplateText kCommentText;

struct TDbColumn {
  const char16_t* column;  // as it stands in the statement ("\"offset\"" where quoting is needed)
  const char16_t* param;   // the marker's bare name
  ColKind kind;
  size_t offset;                   // byte offset in the record (numbers)
  const TTemplateText* text;       // texts
  NullRule onInsert;
  NullRule onUpdate;
  ULONG mask;                      // 0: never updated (the key)
  ReadMode read;
  ULONG aux = 0;  // the presence bit, or the flag's offset
};

struct TDbTable {
  const char16_t* table;
  const TDbColumn* columns;  // the key first
  size_t count;
  const size_t* readOrder;   // indexes into columns, in the order ReadFields reads them
  size_t readCount;
  // Markers written ":name" instead of "?name" in the INSERT values after the key and in the
  // whole UPDATE (one table's statements have them so).
  bool colonMarkers;
  size_t presenceOffset = 0;  // byte offset of the record's presence word
};

// Statement texts of a table.
std::u16string InsertText(const TDbTable& t);
std::u16string DeleteText(const TDbTable& t);
std::u16string SelectText(const TDbTable& t);
// The UPDATE of the columns whose bits are set in mask, in the table's order, and those columns;
// an empty text when no column is flagged.
std::u16string UpdateText(const TDbTable& t, ULONG mask, std::vector<const TDbColumn*>* flagged = nullptr);

class TDBStructObject : public TDBConnectableObject, public IDBStructObject {
 public:
  TDBStructObject(IUnknown* pUnkOuter, const IID& templateIid, const TDbTable* table)
      : TDBConnectableObject(pUnkOuter), m_templateIid(templateIid), m_table(table) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pUnkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_pUnkOuter->AddRef(); }
  ULONG Release() override { return m_pUnkOuter->Release(); }

  STDMETHOD(AttachTemplate)(IUnknown* pTemplate) override;
  STDMETHOD(QueryTemplate)(REFIID riid, void** ppv) override;
  STDMETHOD(Insert)() override;
  STDMETHOD(Update)() override;
  STDMETHOD(Delete)() override;
  STDMETHOD(Load)() override;
  STDMETHOD(ReadFields)(IARVDataSet* pDataSet) override;

 protected:
  // The attached template (as the class's template interface); throws E_FAIL without one.
  IStructTemplate* Template() const;
  // The template's record (its GetPtr).
  virtual void* Record() = 0;
  // Custom columns of a class.
  virtual void BindCustom(IARVDataSet*, const TDbColumn&) {}
  virtual void ReadCustom(IARVDataSet*, const TDbColumn&) {}

  void Bind(IARVDataSet* ds, const TDbColumn& c, NullRule rule);
  void ReadColumn(IARVDataSet* ds, const TDbColumn& c);
  // Runs the statements of the operations; classes with more than one statement override these.
  virtual void DoInsert();
  virtual void DoUpdate();
  virtual void DoDelete();
  // Runs after the row's UPDATE (not when no column was flagged).
  virtual void AfterUpdate() {}
  void DoLoad();
  void DoReadFields(IARVDataSet* ds);

  const TDbTable& Table() const { return *m_table; }

 private:
  const IID& m_templateIid;
  const TDbTable* m_table;
  IStructTemplate* m_template = nullptr;  // one reference owned
};

// Text helpers for ReadFields.
std::u16string ReadText(IARVDataSet* ds, const char16_t* column);
LONG ReadLong(IARVDataSet* ds, const char16_t* column, bool hasValueTest);

template <class T>
T* RecordAt(void* rec, size_t offset) {
  return reinterpret_cast<T*>(static_cast<BYTE*>(rec) + offset);
}

}  // namespace qxdbobj
