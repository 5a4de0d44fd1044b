// The layer's COM objects over an engine session.
#include "objects.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/text.h"

namespace qx::arvdb {

namespace {

// Gives COM callers connections, transactions and data sets that run on one engine session. A
// connection's ConnCore carries the session, its lock and the cache of split statements, and the
// transactions and data sets made from it hold the same core. NewQueryEx sorts a text into plain
// SQL, the identity query or a procedure. Values are bound by name, then Open runs the text and
// stands on the first row, which the getters read and Next leaves. Data sets work under the core's
// lock, which a begun transaction keeps until it ends.
#define QX_RESERVED(n) \
  STDMETHODIMP Reserved##n() override { return E_NOTIMPL; }

// Split statement texts a connection keeps at most (all are let go when there would be more),
// and the longest text kept (a longer one is split for its data set alone).
constexpr size_t kParsedTexts = 256;
constexpr size_t kParsedTextMost = 32 * 1024;

constexpr HRESULT kDispTypeMismatch = static_cast<HRESULT>(0x80020005);
constexpr HRESULT kDispOverflow = static_cast<HRESULT>(0x8002000A);

// Only A to Z change; bytes from 0x80 up stay as they are, so UTF-8 sequences survive. A name with
// "É" therefore does not match the same name with "é".
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
std::string paramName(LPCWSTR name) { return lowerAscii(qx::toUtf8(std::u16string_view(name))); }

// ---- live connections (so that dropping a database closes this process's own first) ----

std::mutex g_liveMutex;  // guards g_live
// Weak references, so that the list does not keep a core and its session alive after the
// connection, its transactions and its data sets are gone. An entry must be locked before use and
// skipped when it no longer yields a core.
std::vector<std::weak_ptr<ConnCore>> g_live;

void addLive(const std::shared_ptr<ConnCore>& c) {
  std::lock_guard l(g_liveMutex);
  std::erase_if(g_live, [](const std::weak_ptr<ConnCore>& w) { return w.expired(); });
  g_live.push_back(c);
}

// ---- a result held in memory (the identity query, nothing else) ----

class MemoryStatement final : public Statement {
 public:
  MemoryStatement(std::vector<std::string> names, std::vector<std::vector<Value>> rows)
      : names_(std::move(names)), rows_(std::move(rows)) {}
  bool execute(const std::vector<Value>&, Error&) override {
    row_ = -1;
    return true;
  }
  // row_ is -1 before the first row and the row count after the last. With one row, the first call
  // moves -1 to 0 and returns true, the second sets 1 and returns false, and further calls stay at
  // 1.
  bool next(Error&) override {
    if (row_ + 1 < static_cast<long>(rows_.size())) {
      ++row_;
      return true;
    }
    row_ = static_cast<long>(rows_.size());
    return false;
  }
  void close() override { row_ = -1; }
  bool identity(int64_t&, Error&) override { return false; }
  // The one value of a one-row result, replaced in place (the identity query runs once per row
  // written).
  void setSingleValue(Value v) {
    if (rows_.size() == 1 && rows_[0].size() == 1) rows_[0][0] = std::move(v);
  }
  int columnCount() const override { return static_cast<int>(names_.size()); }
  const std::string& columnName(int c) const override { return names_[static_cast<size_t>(c)]; }
  Kind kind(int c) const override { return at(c).kind; }
  int64_t asInt(int c) const override { return at(c).i; }
  double asReal(int c) const override { return at(c).r; }
  std::string_view asBytes(int c) const override { return at(c).bytes; }

 private:
  const Value& at(int c) const { return rows_[static_cast<size_t>(row_)][static_cast<size_t>(c)]; }
  std::vector<std::string> names_;
  std::vector<std::vector<Value>> rows_;
  long row_ = -1;
};

// "SELECT @@identity [AS] alias": the alias (possibly empty) when the text is that query.
std::optional<std::string> identityAlias(std::string_view s) {
  auto skipWs = [&](size_t i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return i;
  };
  // '@' counts as a word character so that "@@identity" is read as one word. When no word
  // character stands at i, the result is empty and i does not move, which the alias step below
  // uses to refuse "SELECT @@identity, x".
  auto word = [&](size_t& i) {
    size_t b = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '@')) ++i;
    return std::string(s.substr(b, i - b));
  };
  size_t i = skipWs(0);
  if (qx::toUpperUtf8(word(i)) != "SELECT") return std::nullopt;
  i = skipWs(i);
  if (qx::toUpperUtf8(word(i)) != "@@IDENTITY") return std::nullopt;
  i = skipWs(i);
  std::string alias;
  if (i < s.size() && s[i] != ';') {
    size_t save = i;
    // The word after the query is either AS, with the alias to follow, or the alias itself.
    // "SELECT @@identity AS [New id];" gives "New id" from between the brackets, and "SELECT
    // @@identity n" gives "n".
    std::string w = word(i);
    if (qx::toUpperUtf8(w) == "AS") {
      i = skipWs(i);
      if (i < s.size() && (s[i] == '"' || s[i] == '[')) {
        char close = s[i] == '"' ? '"' : ']';
        size_t e = s.find(close, i + 1);
        if (e == std::string_view::npos) return std::nullopt;
        alias = std::string(s.substr(i + 1, e - i - 1));
        i = e + 1;
      } else {
        alias = word(i);
      }
    } else {
      alias = w;
      if (i == save) return std::nullopt;
    }
  }
  i = skipWs(i);
  if (i < s.size() && s[i] == ';') i = skipWs(i + 1);
  if (i != s.size()) return std::nullopt;
  return alias;
}

class Transaction;

// ---- data sets ----

class DataSet final : public ComObject<DataSet, IARVDataSet, IARVDataSet2, IARVDataSetCells, IARVDataSetCells2,
                                       ISupportErrorInfo>,
                      public IARVStoredProcParams,
                      public IARVListParams {
 public:
  enum class Mode { Sql, Identity, Procedure };

  DataSet(Transaction* tx, std::shared_ptr<ConnCore> core, Mode mode, std::string sql,
          const ::arvdb::ProcedureEntry* proc, std::string alias);
  ~DataSet() override {
    // Frees the statement while the lock is held. Left to the members' own destruction, it would
    // be freed after the guard has let go, when another thread may be using the same session.
    LockGuard g(*core_);
    stmt_.reset();
  }

  // The two interfaces outside ComObject bring their own IUnknown methods. Forwarding all three
  // gives the object one identity and one reference count, whichever interface a caller holds.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return ComObject::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return ComObject::AddRef(); }
  ULONG Release() override { return ComObject::Release(); }

  // IARVDataSet
  QX_RESERVED(3)
  STDMETHODIMP Open() override { return run(true); }
  STDMETHODIMP Close() override {
    LockGuard g(*core_);
    if (stmt_) stmt_->close();
    open_ = onRow_ = false;
    return S_OK;
  }
  STDMETHODIMP Execute() override { return run(false); }
  STDMETHODIMP Next() override;
  QX_RESERVED(8)
  STDMETHODIMP EndOfFile() override {
    LockGuard g(*core_);
    // S_OK means that there is no current row, which is also the answer for a data set that was
    // not opened or whose last step failed. A caller loops while it gets S_FALSE.
    return open_ && onRow_ ? S_FALSE : S_OK;
  }
  QX_RESERVED(10)
  QX_RESERVED(11)
  STDMETHODIMP GetAsString(LPCWSTR col, WSTRING_tag* v) override;
  STDMETHODIMP GetAsLONG(LPCWSTR col, LONG* v) override;
  STDMETHODIMP GetAsULONG(LPCWSTR col, ULONG* v) override;
  QX_RESERVED(15)
  QX_RESERVED(16)
  STDMETHODIMP GetAsBool(LPCWSTR col, BOOL* v) override;
  STDMETHODIMP GetAsDateTime(LPCWSTR col, FILETIME* v) override;
  QX_RESERVED(19)
  STDMETHODIMP GetAsFloat(LPCWSTR col, float* v) override;
  STDMETHODIMP GetAsBinary(LPCWSTR col, BYTE_BUFFER_tag* v) override;
  STDMETHODIMP HasValue(LPCWSTR col, BOOL* v) override;
  QX_RESERVED(23)
  STDMETHODIMP SetParamAsString(LPCWSTR name, LPCWSTR value, BOOL isNull) override {
    if (!name) return E_POINTER;
    return bind(name, isNull || !value ? Value{} : Value::ofText(qx::toUtf8(std::u16string_view(value))));
  }
  QX_RESERVED(25)
  STDMETHODIMP SetParamAsLong(LPCWSTR name, LONG value, BOOL isNull) override {
    if (!name) return E_POINTER;
    return bind(name, isNull ? Value{} : Value::ofInt(value));
  }
  QX_RESERVED(27)
  STDMETHODIMP SetParamAsULong(LPCWSTR name, ULONG value, BOOL isNull) override {
    if (!name) return E_POINTER;
    return bind(name, isNull ? Value{} : Value::ofInt(static_cast<int64_t>(value)));
  }
  QX_RESERVED(29)
  QX_RESERVED(30)
  QX_RESERVED(31)
  QX_RESERVED(32)
  QX_RESERVED(33)
  STDMETHODIMP SetParamAsBool(LPCWSTR name, BOOL value, BOOL isNull) override {
    if (!name) return E_POINTER;
    return bind(name, isNull ? Value{} : Value::ofInt(value ? 1 : 0));
  }
  QX_RESERVED(35)
  STDMETHODIMP SetParamAsDateTime(LPCWSTR name, FILETIME value, BOOL isNull) override {
    if (!name) return E_POINTER;
    // The halves are joined into one 64-bit count: high 1 and low 2 give 4294967298. GetAsDateTime
    // splits a column's value the same way, so the two must stay in step.
    int64_t t = static_cast<int64_t>((static_cast<uint64_t>(value.dwHighDateTime) << 32) | value.dwLowDateTime);
    return bind(name, isNull ? Value{} : Value::ofInt(t));
  }
  QX_RESERVED(37)
  QX_RESERVED(38)
  QX_RESERVED(39)
  STDMETHODIMP SetParamAsFloat(LPCWSTR name, float value, BOOL isNull) override {
    if (!name) return E_POINTER;
    return bind(name, isNull ? Value{} : Value::ofReal(static_cast<double>(value)));
  }
  QX_RESERVED(41)
  STDMETHODIMP SetParamAsBinary(LPCWSTR name, const BYTE_BUFFER_tag* value, BOOL isNull) override {
    if (!name) return E_POINTER;
    if (isNull) return bind(name, Value{});
    if (!value || (value->nSize && !value->pData)) return E_POINTER;
    return bind(name, Value::ofBlob(std::string(reinterpret_cast<const char*>(value->pData), value->nSize)));
  }

  // IARVListParams
  STDMETHODIMP SetParamAsLongList(LPCWSTR name, ULONG count, const LONG* values) override {
    if (!name || (count && !values)) return E_POINTER;
    // Count 0 gives an empty list, for which values may be null. run sees the IntList kind and has
    // the statement compiled for a list in that slot.
    std::vector<int64_t> wide(values, values + count);
    return bind(name, Value::ofIntList(wide.data(), wide.size()));
  }

  // IARVDataSet2
  STDMETHODIMP HasRows(BOOL* has) override {
    if (!has) return E_POINTER;
    LockGuard g(*core_);
    *has = open_ && onRow_;
    return S_OK;
  }

  // IARVDataSetCells
  STDMETHODIMP GetCells(ULONG first, ULONG count, ARV_CELL* cells) override;
  // IARVDataSetCells2
  STDMETHODIMP NextCells(ULONG first, ULONG count, ARV_CELL* cells) override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IARVDataSet || riid == IID_IARVDataSet2 || riid == IID_IARVStoredProcParams ||
                   riid == IID_IARVListParams || riid == IID_IARVDataSetCells || riid == IID_IARVDataSetCells2
               ? S_OK
               : S_FALSE;
  }

  // IARVStoredProcParams (SetParamAsLong and SetParamAsDateTime are shared with the data set)
  QX_RESERVED(4)
  QX_RESERVED(5)
  QX_RESERVED(6)
  STDMETHODIMP DeclareLong(LPCWSTR name, LONG dir) override { return declare(name, dir); }
  STDMETHODIMP DeclareFloat(LPCWSTR name, LONG dir) override { return declare(name, dir); }
  QX_RESERVED(9)
  QX_RESERVED(13)
  QX_RESERVED(14)
  STDMETHODIMP DeclareDateTime(LPCWSTR name, LONG dir) override { return declare(name, dir); }
  STDMETHODIMP GetParamAsLong(LPCWSTR name, LONG* v) override;
  QX_RESERVED(17)
  QX_RESERVED(18)
  QX_RESERVED(20)
  QX_RESERVED(21)
  QX_RESERVED(22)
  QX_RESERVED(24)
  QX_RESERVED(28)
  STDMETHODIMP GetParamAsFloat(LPCWSTR name, float* v) override;
  QX_RESERVED(34)
  STDMETHODIMP ExecuteProc() override { return run(false); }

 protected:
  void* queryOther(REFIID riid) override {
    // Each extra interface is offered only where its calls have a use: procedure parameters for a
    // procedure, list parameters for a SQL statement. The identity query gets neither.
    if (riid == IID_IARVStoredProcParams && mode_ == Mode::Procedure)
      return static_cast<IARVStoredProcParams*>(this);
    if (riid == IID_IARVListParams && mode_ == Mode::Sql) return static_cast<IARVListParams*>(this);
    return nullptr;
  }

 private:
  friend class CallImpl;
  HRESULT bind(LPCWSTR name, Value v) {
    // A short ASCII name already bound (a statement run row after row binds the same names) is
    // found without making its lower-case copy.
    char low[32];
    // After the loop, a terminator at name[n] means the whole name is in low. Otherwise it is
    // longer than 32 characters or has a non-ASCII one, and the slower paramName is used. "UserId"
    // leaves n = 6 and "userid" in low.
    size_t n = 0;
    for (; name[n] && n < sizeof low; ++n) {
      const char16_t c = name[n];
      if (c >= 0x80) break;
      low[n] = static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
    }
    LockGuard g(*core_);
    if (mode_ == Mode::Sql) {
      // A statement's marker takes its value straight into its slot.
      const int slot = !name[n] ? parsed_->slotOf(std::string_view(low, n)) : parsed_->slotOf(paramName(name));
      // A name that matches no marker falls through to params_, which a SQL run does not read. The
      // call still returns S_OK; a misspelt name shows only later, when run finds the intended
      // marker unbound.
      if (slot >= 0) {
        slotValues_[static_cast<size_t>(slot)] = std::move(v);
        slotBound_[static_cast<size_t>(slot)] = true;
        return S_OK;
      }
    }
    if (!name[n]) {
      auto it = params_.find(std::string_view(low, n));
      if (it != params_.end()) {
        it->second = std::move(v);
        return S_OK;
      }
    }
    params_[paramName(name)] = std::move(v);
    return S_OK;
  }
  HRESULT declare(LPCWSTR name, LONG dir) {
    if (!name) return E_POINTER;
    if (dir != ARV_PARAM_INPUT && dir != ARV_PARAM_OUTPUT && dir != ARV_PARAM_RETURN && dir != 3)
      return E_INVALIDARG;
    LockGuard g(*core_);
    // Only the return direction has an effect: it sets the key under which CallImpl::setReturn
    // stores its value. Declaring "Result" makes the key "result", and GetParamAsLong then finds
    // it under any case. The other directions are just checked.
    if (dir == ARV_PARAM_RETURN) returnName_ = paramName(name);
    return S_OK;
  }
  HRESULT run(bool open);
  HRESULT runProcedure(bool open, Error& err);
  HRESULT fail(const Error& e) {
    open_ = onRow_ = false;
    return reportError(e, IID_IARVDataSet);
  }
  // The column of the current row, or a failure.
  HRESULT column(LPCWSTR name, int& col);
  // Next and GetCells under the connection lock the caller holds.
  HRESULT nextRow();
  HRESULT readCells(ULONG first, ULONG count, ARV_CELL* cells, REFIID iid);
  // ARVDB_E_NOCOLUMN unless the columns first to first + count - 1 are in the open result.
  HRESULT checkColumns(ULONG first, ULONG count, REFIID iid);
  HRESULT intValue(LPCWSTR col, int64_t lo, int64_t hi, int64_t& out);

  // Holds the transaction, and through its conn_ the connection, as long as the data set lives. A
  // transaction left begun is therefore not rolled back by its destructor until its data sets are
  // released.
  ComPtr<IARVTransaction> txRef_;
  Transaction* tx_;
  std::shared_ptr<ConnCore> core_;
  Mode mode_;
  std::string sql_;
  std::shared_ptr<const ParsedSql> parsed_;  // shared with the connection's other data sets of the text
  const ::arvdb::ProcedureEntry* proc_;
  std::string alias_;
  // Guarded by the connection's lock:
  std::map<std::string, Value, std::less<>> params_;  // bound values by bare lower-case name
  std::map<std::string, Value> outs_;    // a procedure's outputs
  std::string returnName_ = "return";
  std::vector<Value> bound_;  // the values of the running statement, by slot
  // A statement's values by slot as bound, and which slots are (the procedures' and the identity
  // query's names are in params_).
  std::vector<Value> slotValues_;
  std::vector<bool> slotBound_;
  std::unique_ptr<Statement> stmt_;
  // open_ with onRow_ false is an empty result or one read to its end; onRow_ is true only while
  // open_ is. Both go false before each run.
  bool open_ = false;
  bool onRow_ = false;
  std::vector<std::pair<std::u16string, int>> nameCache_;  // column names asked for and where they are
};

// ---- transactions ----

class Transaction final : public ComObject<Transaction, IARVTransaction, IARVTransaction3, ISupportErrorInfo> {
 public:
  Transaction(IARVConnection* conn, std::shared_ptr<ConnCore> core) : conn_(conn), core_(std::move(core)) {}
  ~Transaction() override {
    // A transaction released without Commit or Rollback is undone here. One that joined another
    // leaves the session's transaction to the one that began it and gives back only its own hold
    // on the lock.
    if (begun_) {
      Error e;
      if (!joined_) {
        core_->session->rollback(e);
        core_->inExplicit = false;
      }
      core_->lock.unlock();
    }
  }

  STDMETHODIMP NewQuery(LPCWSTR sql, IARVDataSet** pp) override { return NewQueryEx(sql, 0, pp); }
  QX_RESERVED(4)
  QX_RESERVED(5)
  QX_RESERVED(6)
  STDMETHODIMP Commit() override { return end(true); }
  QX_RESERVED(8)
  STDMETHODIMP Rollback() override { return end(false); }
  STDMETHODIMP NewQueryEx(LPCWSTR sql, LONG, IARVDataSet** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!sql) return E_POINTER;
    std::string text = qx::toUtf8(std::u16string_view(sql));
    DataSet::Mode mode = DataSet::Mode::Sql;
    const ::arvdb::ProcedureEntry* proc = nullptr;
    std::string alias;
    // The order decides the mode: the identity query is tested first, then the first keyword is
    // looked up among the procedures, and what matches neither is SQL. The mode stays fixed for
    // the data set's life and also decides which interfaces queryOther offers.
    if (auto a = identityAlias(text)) {
      mode = DataSet::Mode::Identity;
      alias = *a;
    } else {
      std::string kw = firstKeyword(text);
      if (!kw.empty() && (proc = findProcedure(kw)) != nullptr) mode = DataSet::Mode::Procedure;
    }
    auto ds = makeObject<DataSet>(this, core_, mode, std::move(text), proc, std::move(alias));
    if (!ds) return E_OUTOFMEMORY;
    *pp = static_cast<IARVDataSet*>(ds.detach());
    return S_OK;
  }

  STDMETHODIMP Begin() override {
    LockGuard g(*core_);
    if (begun_) return reportError(ARVDB_E_STATEMENT, "the transaction is already begun", IID_IARVTransaction3);
    if (core_->closed) return reportError(ARVDB_E_STATEMENT, "the connection is closed", IID_IARVTransaction3);
    // Another thread cannot get here while a transaction is open, since that transaction holds the
    // lock, so inExplicit seen true belongs to this thread. A joined transaction starts nothing in
    // the session, and end leaves commit and rollback to the first.
    if (core_->inExplicit) {
      joined_ = true;  // this thread already has one open: join it
    } else {
      Error e;
      if (!core_->session->begin(e)) return reportError(e, IID_IARVTransaction3);
      core_->inExplicit = true;
      joined_ = false;
    }
    // Taken on top of the guard, which lets go when Begin returns, while this hold remains. Until
    // end or the destructor gives it back, other threads wait at their next guard on this
    // connection.
    core_->lock.lock();  // held until Commit or Rollback
    begun_ = true;
    // An identity from before Begin must not answer an identity query inside the new transaction.
    // With none set, that query gives null until a statement run through this object reports one.
    identity_.reset();
    return S_OK;
  }

  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IARVTransaction || riid == IID_IARVTransaction3 ? S_OK : S_FALSE;
  }

  // Under the connection's lock.
  void setIdentity(int64_t id) { identity_ = id; }
  std::optional<int64_t> identity() const { return identity_; }

 private:
  HRESULT end(bool commit) {
    // Without a begun transaction there is nothing to end: Commit gives S_OK, and Rollback gives
    // S_FALSE because nothing was undone.
    if (!begun_) return commit ? S_OK : S_FALSE;
    // The lock belongs to the thread that called Begin, and only that thread can give it back. A
    // call from another one is turned away with begun_ still true, so the right thread can still
    // end the transaction.
    if (!core_->lock.heldByMe())
      return reportError(E_UNEXPECTED, "the transaction was begun on another thread", IID_IARVTransaction);
    Error e;
    bool ok = true;
    if (!joined_) {
      ok = commit ? core_->session->commit(e) : core_->session->rollback(e);
      // A failed commit is followed by a rollback so that the session is not left inside a
      // transaction while inExplicit says there is none. The rollback's own error goes to ignored,
      // and the caller sees why the commit failed.
      if (!ok && commit) {
        Error ignored;
        core_->session->rollback(ignored);
      }
      core_->inExplicit = false;
    }
    begun_ = false;
    core_->lock.unlock();
    return ok ? S_OK : reportError(e, IID_IARVTransaction);
  }

  ComPtr<IARVConnection> conn_;  // keeps the connection object alive
  std::shared_ptr<ConnCore> core_;
  bool begun_ = false;
  bool joined_ = false;
  std::optional<int64_t> identity_;  // of the last INSERT on this transaction
};

// ---- a running procedure ----

class CallImpl final : public ::arvdb::ProcedureCall {
 public:
  // Keeps references to the maps and the return name, not copies. Outputs go straight into the
  // data set's outs_, and the object must not outlive the run that made it.
  CallImpl(IARVTransaction* tx, std::map<std::string, Value>& in, std::map<std::string, Value>& out,
           const std::string& returnName)
      : tx_(tx), in_(in), out_(out), returnName_(returnName) {}
  IARVTransaction* transaction() override { return tx_; }
  bool getLong(std::string_view name, LONG& v) override {
    const Value* x = find(name);
    if (!x || (x->kind != Kind::Int && x->kind != Kind::Real)) return false;
    v = static_cast<LONG>(x->kind == Kind::Int ? x->i : static_cast<int64_t>(x->r));
    return true;
  }
  bool getFloat(std::string_view name, float& v) override {
    const Value* x = find(name);
    if (!x || (x->kind != Kind::Int && x->kind != Kind::Real)) return false;
    v = static_cast<float>(x->kind == Kind::Int ? static_cast<double>(x->i) : x->r);
    return true;
  }
  bool getTime(std::string_view name, int64_t& v) override {
    const Value* x = find(name);
    if (!x || x->kind != Kind::Int) return false;
    v = x->i;
    return true;
  }
  void setLong(std::string_view name, LONG v) override { out_[lowerAscii(std::string(name))] = Value::ofInt(v); }
  void setFloat(std::string_view name, float v) override {
    out_[lowerAscii(std::string(name))] = Value::ofReal(static_cast<double>(v));
  }
  void setReturn(LONG v) override { out_[returnName_] = Value::ofInt(v); }
  // Only the text is kept. runProcedure prepares and runs it after the procedure has returned, and
  // only for Open; under Execute or ExecuteProc it is dropped.
  void setRows(std::string_view sql) override { rows_ = std::string(sql); }
  const std::optional<std::string>& rows() const { return rows_; }

 private:
  const Value* find(std::string_view name) {
    auto it = in_.find(lowerAscii(std::string(name)));
    return it == in_.end() ? nullptr : &it->second;
  }
  IARVTransaction* tx_;
  std::map<std::string, Value>& in_;
  std::map<std::string, Value>& out_;
  const std::string& returnName_;
  std::optional<std::string> rows_;
};

DataSet::DataSet(Transaction* tx, std::shared_ptr<ConnCore> core, Mode mode, std::string sql,
                 const ::arvdb::ProcedureEntry* proc, std::string alias)
    : txRef_(static_cast<IARVTransaction*>(tx)), tx_(tx), core_(std::move(core)), mode_(mode), sql_(std::move(sql)),
      proc_(proc), alias_(std::move(alias)) {
  // "name :a, :b": the markers after a procedure's name are its parameters in order.
  if (mode_ == Mode::Procedure || mode_ == Mode::Sql) {
    if (sql_.size() > kParsedTextMost) {
      parsed_ = std::make_shared<const ParsedSql>(parseMarkers(sql_));
    } else {
      LockGuard g(*core_);
      auto known = core_->parsed.find(sql_);
      if (known == core_->parsed.end()) {
        // The 257th text empties the cache before it is added. Data sets already made hold their
        // split text through their own shared pointer, so clearing does not take it from them.
        if (core_->parsed.size() >= kParsedTexts) core_->parsed.clear();
        known = core_->parsed.emplace(sql_, std::make_shared<const ParsedSql>(parseMarkers(sql_))).first;
      }
      parsed_ = known->second;
    }
  } else {
    parsed_ = std::make_shared<const ParsedSql>();
  }
  if (mode_ == Mode::Sql) {
    // One value and one flag for each name in parsed_. The sizes stay right for the data set's
    // life, since run replaces parsed_ only by a copy with the same names.
    slotValues_.resize(parsed_->names.size());
    slotBound_.resize(parsed_->names.size());
  }
}

// Open and Execute share these steps: close the old result, run by mode, then either close at once
// or step to the first row. After Open the caller already stands on the first row and reads it
// before calling Next. An empty result leaves open_ true and onRow_ false, and the call still
// succeeds.
HRESULT DataSet::run(bool open) {
  LockGuard g(*core_);
  Error err;
  if (core_->closed) return fail(Error{ARVDB_E_STATEMENT, "the connection is closed"});
  // The old result must be closed before the code below overwrites bound_, which the engine may
  // read for as long as a result is open.
  if (stmt_) stmt_->close();
  open_ = onRow_ = false;
  if (mode_ == Mode::Identity) {
    // The identity is kept by the transaction object, so an INSERT run through a different one is
    // not seen. Without one, v stays null and the query still gives its one row.
    auto id = tx_->identity();
    Value v;
    if (id) {
      if (*id > std::numeric_limits<LONG>::max() || *id < std::numeric_limits<LONG>::min()) {
        nameCache_.clear();
        return fail(Error{ARVDB_E_DATAOVERFLOW, "the identity does not fit 32 bits"});
      }
      v = Value::ofInt(*id);
    }
    if (stmt_) {
      // Only ever the one-row result made below: its value is replaced, its column (and the
      // names remembered for it) stay.
      static_cast<MemoryStatement*>(stmt_.get())->setSingleValue(std::move(v));
    } else {
      nameCache_.clear();
      std::vector<std::vector<Value>> rows;
      rows.push_back({std::move(v)});
      stmt_ = std::make_unique<MemoryStatement>(std::vector<std::string>{alias_}, std::move(rows));
    }
  } else if (mode_ == Mode::Procedure) {
    nameCache_.clear();
    HRESULT hr = runProcedure(open, err);
    if (FAILED(hr)) return hr;
    // A procedure that gave no rows text still counts as opened: open_ is true and onRow_ false,
    // so Next returns S_FALSE instead of failing. With rows, the code goes on to the common steps
    // below.
    if (!open || !stmt_) {
      open_ = open;
      return S_OK;
    }
  } else {
    nameCache_.clear();
    // The values go into the slots of the last run (the statement was closed above), reusing
    // their storage.
    std::vector<Value>& values = bound_;
    const size_t count = parsed_->names.size();
    values.resize(count);
    // Stays empty while no slot holds a list, and is compared with listSlot in that form below.
    // With two markers and a list in the second it becomes {false, true}.
    std::vector<bool> lists;
    for (size_t k = 0; k < count; ++k) {
      if (!slotBound_[k])
        return fail(Error{ARVDB_E_PARAMNOTBOUND, "the parameter \"" + parsed_->names[k] + "\" is not bound"});
      if (slotValues_[k].kind == Kind::IntList) {
        lists.resize(count);
        lists[k] = true;
      }
      values[k] = slotValues_[k];
    }
    // A list marker is written into the statement's text: a change of which markers hold lists
    // needs the statement compiled again (the data set's own copy of the split text says which).
    if (lists != parsed_->listSlot) {
      // Copied before it is changed because parsed_ may be shared through the connection's cache;
      // writing into the shared one would change the other data sets of the same text.
      auto own = std::make_shared<ParsedSql>(*parsed_);
      own->listSlot = std::move(lists);
      parsed_ = std::move(own);
      stmt_.reset();
    }
    if (!stmt_) {
      stmt_ = core_->session->prepare(*parsed_, err);
      if (!stmt_) return fail(err);
    }
    // bound_ holds them while the result is read: the engine may read them again.
    if (!stmt_->execute(bound_, err)) return fail(err);
    int64_t id = 0;
    // When a statement reports no identity, the transaction keeps the one it had. err is looked at
    // in either case, since a false return alone does not tell "none" from a failure.
    if (stmt_->identity(id, err)) tx_->setIdentity(id);
    if (err.failed()) return fail(err);
  }
  if (!open) {
    stmt_->close();
    return S_OK;
  }
  if (mode_ == Mode::Identity) stmt_->execute({}, err);
  open_ = true;
  // A false return can mean the end of the result or a failure, so err must be looked at before
  // onRow_ is relied on.
  onRow_ = stmt_->next(err);
  if (err.failed()) return fail(err);
  return S_OK;
}

HRESULT DataSet::runProcedure(bool open, Error& err) {
  // Inputs: the bound values by name; for "name :a, :b" the markers give the values of the
  // procedure's parameters in order.
  std::map<std::string, Value> in(params_.begin(), params_.end());
  // Arguments are matched by position: the value bound as "a" is stored under the procedure's
  // first parameter name and that of "b" under the second. Names bound without a marker are passed
  // on as they are, through the copy made above.
  if (!parsed_->markerSlot.empty()) {
    size_t k = 0;
    for (int slot : parsed_->markerSlot) {
      const std::string& marker = parsed_->names[static_cast<size_t>(slot)];
      auto it = params_.find(marker);
      if (it == params_.end())
        return fail(Error{ARVDB_E_PARAMNOTBOUND, "the parameter \"" + marker + "\" is not bound"});
      if (!proc_->params || !proc_->params[k])
        return fail(Error{ARVDB_E_STATEMENT, std::string("too many arguments for ") + proc_->name});
      in[lowerAscii(proc_->params[k])] = it->second;
      ++k;
    }
  }
  // Cleared before the call, as the old rows are, so that what an earlier run left cannot be read
  // as this one's, even when the procedure fails.
  outs_.clear();
  stmt_.reset();
  CallImpl call(static_cast<IARVTransaction*>(tx_), in, outs_, returnName_);
  HRESULT hr = proc_->fn(call);
  if (FAILED(hr)) {
    open_ = onRow_ = false;
    return hr;  // the failing call left its error object
  }
  if (open && call.rows()) {
    ParsedSql rows = parseMarkers(*call.rows());
    bound_.clear();
    // The rows text can use the procedure's inputs by name. One that was not bound is passed as
    // null, where a SQL data set would refuse to run.
    for (const std::string& n : rows.names) {
      auto it = in.find(n);
      bound_.push_back(it == in.end() ? Value{} : it->second);
    }
    stmt_ = core_->session->prepare(rows, err);
    if (!stmt_ || !stmt_->execute(bound_, err)) {
      stmt_.reset();
      return fail(err);
    }
  }
  return S_OK;
}

HRESULT DataSet::Next() {
  LockGuard g(*core_);
  return nextRow();
}

HRESULT DataSet::nextRow() {
  // Past the end of an open result the answer is S_FALSE each time, without touching the
  // statement. Only a data set that is not open gives an error here.
  if (!open_ || !onRow_) {
    if (open_) return S_FALSE;
    return reportError(ARVDB_E_NOCURRENTROW, "the data set is not open", IID_IARVDataSet);
  }
  Error err;
  onRow_ = stmt_->next(err);
  if (err.failed()) return fail(err);
  return onRow_ ? S_OK : S_FALSE;
}

HRESULT DataSet::column(LPCWSTR name, int& col) {
  if (!open_ || !onRow_ || !stmt_) return reportError(ARVDB_E_NOCURRENTROW, "there is no current row", IID_IARVDataSet);
  // Callers ask for the same few names on every row: remember where each was (compared as far as
  // they agree, without measuring the name first).
  for (const auto& [known, c] : nameCache_) {
    const size_t size = known.size();
    size_t i = 0;
    while (i < size && known[i] == name[i]) ++i;
    // Equal only when both names end together: against a remembered "Name", "Na" stops at i = 2
    // and "Names" has a character left at name[4]. The compare is exact, so "NAME" misses here and
    // gets its own entry after the search below.
    if (i == size && name[i] == 0) {
      col = c;
      return S_OK;
    }
  }
  std::u16string_view n(name);
  std::string u = qx::toUtf8(n);
  int count = stmt_->columnCount();
  for (int c = 0; c < count; ++c) {
    // The first column that matches without regard to case wins when names repeat. Once 64 names
    // are remembered, further ones are searched for on each call.
    if (qx::compareNoCaseUtf8(stmt_->columnName(c), u) == 0) {
      if (nameCache_.size() < 64) nameCache_.emplace_back(std::u16string(n), c);
      col = c;
      return S_OK;
    }
  }
  return reportError(ARVDB_E_NOCOLUMN, "no column \"" + u + "\" in the result", IID_IARVDataSet);
}

HRESULT DataSet::GetCells(ULONG first, ULONG count, ARV_CELL* cells) {
  if (!cells && count) return E_POINTER;
  LockGuard g(*core_);
  return readCells(first, count, cells, IID_IARVDataSetCells);
}

HRESULT DataSet::NextCells(ULONG first, ULONG count, ARV_CELL* cells) {
  if (!cells && count) return E_POINTER;
  LockGuard g(*core_);  // one lock for the move and the read
  if (open_ && onRow_ && stmt_) {  // a range past the last column is refused without moving
    if (const HRESULT hr = checkColumns(first, count, IID_IARVDataSetCells2); FAILED(hr)) return hr;
  }
  // Only S_OK reads on; at the end S_FALSE goes back with the cells untouched.
  const HRESULT hr = nextRow();
  if (hr != S_OK) return hr;
  return readCells(first, count, cells, IID_IARVDataSetCells2);
}

HRESULT DataSet::checkColumns(ULONG first, ULONG count, REFIID iid) {
  const auto columns = static_cast<ULONG>(stmt_->columnCount());
  // Written as a subtraction because first + count can wrap: with 5 columns, first 2 and count
  // 4294967295 would add up to 1 and pass, while 5 - 2 leaves 3 and refuses them. The first test
  // keeps the subtraction from going below zero.
  if (first > columns || count > columns - first)
    return reportError(ARVDB_E_NOCOLUMN, "no column " + std::to_string(first + count - 1) + " in the result", iid);
  return S_OK;
}

HRESULT DataSet::readCells(ULONG first, ULONG count, ARV_CELL* cells, REFIID iid) {
  if (!open_ || !onRow_ || !stmt_) return reportError(ARVDB_E_NOCURRENTROW, "there is no current row", iid);
  if (const HRESULT hr = checkColumns(first, count, iid); FAILED(hr)) return hr;
  for (ULONG k = 0; k < count; ++k) {
    Statement::Cell cell;
    ARV_CELL& out = cells[k];
    out = ARV_CELL{};
    const Kind kind = stmt_->cell(static_cast<int>(first + k), cell);
    switch (kind) {
      case Kind::Int:
        out.kind = ARV_CELL_INTEGER;
        out.value = cell.i;
        break;
      case Kind::Real:
        out.kind = ARV_CELL_REAL;
        out.real = cell.r;
        break;
      case Kind::Text:
      case Kind::Blob:
        out.kind = kind == Kind::Text ? ARV_CELL_TEXT : ARV_CELL_BINARY;
        // The address is the one the statement gave; no copy is made, unlike in GetAsString and
        // GetAsBinary. The length counts bytes, for text too.
        out.bytes = cell.bytes.data();
        out.length = static_cast<ULONG>(cell.bytes.size());
        break;
      default:
        out.kind = ARV_CELL_NULL;
        break;
    }
  }
  return S_OK;
}

// Shared by the whole-number getters, which pass their own range. S_FALSE means null and leaves
// out alone, so callers store a value only on S_OK.
HRESULT DataSet::intValue(LPCWSTR name, int64_t lo, int64_t hi, int64_t& out) {
  int col = 0;
  HRESULT hr = column(name, col);
  if (FAILED(hr)) return hr;
  Statement::Cell cell;
  const double& d = cell.r;
  switch (stmt_->cell(col, cell)) {
    case Kind::Null:
      return S_FALSE;
    case Kind::Int:
      out = cell.i;
      break;
    case Kind::Real: {
      // The condition is the negation of "in range" so that NaN, for which both comparisons are
      // false, is refused. A fraction is cut off: 3.9 gives 3. For an unsigned target -0.5 is
      // already below lo and refused.
      if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi)))
        return reportError(kDispOverflow, "the value does not fit", IID_IARVDataSet);
      out = static_cast<int64_t>(d);
      return S_OK;
    }
    default:
      return reportError(kDispTypeMismatch, "the column is not a number", IID_IARVDataSet);
  }
  if (out < lo || out > hi) return reportError(kDispOverflow, "the value does not fit", IID_IARVDataSet);
  return S_OK;
}

HRESULT DataSet::GetAsLONG(LPCWSTR col, LONG* v) {
  if (!col || !v) return E_POINTER;
  LockGuard g(*core_);
  int64_t x = 0;
  HRESULT hr = intValue(col, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), x);
  if (hr == S_OK) *v = static_cast<LONG>(x);
  return hr;
}

HRESULT DataSet::GetAsULONG(LPCWSTR col, ULONG* v) {
  if (!col || !v) return E_POINTER;
  LockGuard g(*core_);
  int64_t x = 0;
  HRESULT hr = intValue(col, 0, std::numeric_limits<ULONG>::max(), x);
  if (hr == S_OK) *v = static_cast<ULONG>(x);
  return hr;
}

HRESULT DataSet::GetAsBool(LPCWSTR col, BOOL* v) {
  if (!col || !v) return E_POINTER;
  LockGuard g(*core_);
  int64_t x = 0;
  HRESULT hr = intValue(col, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), x);
  if (hr == S_OK) *v = x != 0;
  return hr;
}

HRESULT DataSet::GetAsDateTime(LPCWSTR name, FILETIME* v) {
  if (!name || !v) return E_POINTER;
  LockGuard g(*core_);
  int col = 0;
  HRESULT hr = column(name, col);
  if (FAILED(hr)) return hr;
  Statement::Cell cell;
  Kind k = stmt_->cell(col, cell);
  if (k == Kind::Null) return S_FALSE;
  if (k != Kind::Int) return reportError(kDispTypeMismatch, "the column is not a time", IID_IARVDataSet);
  auto t = static_cast<uint64_t>(cell.i);
  v->dwLowDateTime = static_cast<DWORD>(t);
  v->dwHighDateTime = static_cast<DWORD>(t >> 32);
  return S_OK;
}

HRESULT DataSet::GetAsFloat(LPCWSTR name, float* v) {
  if (!name || !v) return E_POINTER;
  LockGuard g(*core_);
  int col = 0;
  HRESULT hr = column(name, col);
  if (FAILED(hr)) return hr;
  Statement::Cell cell;
  double d = 0;
  switch (stmt_->cell(col, cell)) {
    case Kind::Null:
      return S_FALSE;
    case Kind::Int:
      d = static_cast<double>(cell.i);
      break;
    case Kind::Real:
      d = cell.r;
      break;
    default:
      return reportError(kDispTypeMismatch, "the column is not a number", IID_IARVDataSet);
  }
  // Infinity and NaN go through as they are; only a finite value beyond the largest float is
  // refused, such as 1e39.
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
    return reportError(kDispOverflow, "the value does not fit a 4-byte float", IID_IARVDataSet);
  *v = static_cast<float>(d);
  return S_OK;
}

HRESULT DataSet::GetAsString(LPCWSTR name, WSTRING_tag* v) {
  if (!name || !v) return E_POINTER;
  LockGuard g(*core_);
  int col = 0;
  HRESULT hr = column(name, col);
  if (FAILED(hr)) return hr;
  std::u16string text;
  Statement::Cell cell;
  switch (stmt_->cell(col, cell)) {
    case Kind::Null:
      return S_FALSE;
    case Kind::Text: {
      std::string_view b = cell.bytes;
      bool ascii = true;
      for (char c : b)
        if (static_cast<unsigned char>(c) >= 0x80) {
          ascii = false;
          break;
        }
      if (ascii) {  // the common case, widened straight into the caller's memory
        auto* p = static_cast<char16_t*>(CoTaskMemAlloc((b.size() + 1) * sizeof(char16_t)));
        if (!p) return E_OUTOFMEMORY;
        for (size_t i = 0; i < b.size(); ++i) p[i] = static_cast<char16_t>(b[i]);
        p[b.size()] = 0;
        // nLength counts the terminator: "abc" gives 4 in a block of 8 bytes, which the caller
        // frees with CoTaskMemFree.
        v->nLength = static_cast<DWORD>(b.size() + 1);
        v->pszText = p;
        return S_OK;
      }
      text = qx::toUtf16(b);
      break;
    }
    case Kind::Int:
      text = qx::toUtf16(std::to_string(cell.i));
      break;
    case Kind::Real: {
      char buf[64];
      // Without a format or precision, to_chars writes the shortest digits that read back as the
      // same double, so 0.1 gives "0.1". It adds no terminator, hence the length taken from r.ptr.
      auto r = std::to_chars(buf, buf + sizeof buf, cell.r);
      text = qx::toUtf16(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
      break;
    }
    default:
      return reportError(kDispTypeMismatch, "the column is not text", IID_IARVDataSet);
  }
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  v->nLength = static_cast<DWORD>(text.size() + 1);
  v->pszText = p;
  return S_OK;
}

HRESULT DataSet::GetAsBinary(LPCWSTR name, BYTE_BUFFER_tag* v) {
  if (!name || !v) return E_POINTER;
  LockGuard g(*core_);
  int col = 0;
  HRESULT hr = column(name, col);
  if (FAILED(hr)) return hr;
  Kind k = stmt_->kind(col);
  if (k == Kind::Null) return S_FALSE;
  if (k != Kind::Blob) return reportError(kDispTypeMismatch, "the column is not binary", IID_IARVDataSet);
  std::string_view b = stmt_->asBytes(col);
  // An empty blob succeeds with size 0 and a null pointer, while a null column gives S_FALSE with
  // v untouched, so a caller can tell the two apart.
  BYTE* p = nullptr;
  if (!b.empty()) {
    p = static_cast<BYTE*>(CoTaskMemAlloc(b.size()));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, b.data(), b.size());
  }
  v->nSize = static_cast<ULONG>(b.size());
  v->pData = p;
  return S_OK;
}

HRESULT DataSet::HasValue(LPCWSTR name, BOOL* v) {
  if (!name || !v) return E_POINTER;
  LockGuard g(*core_);
  int col = 0;
  HRESULT hr = column(name, col);
  if (FAILED(hr)) return hr;
  *v = stmt_->kind(col) != Kind::Null;
  return S_OK;
}

HRESULT DataSet::GetParamAsLong(LPCWSTR name, LONG* v) {
  if (!name || !v) return E_POINTER;
  LockGuard g(*core_);
  // outs_ is filled by the procedure's run and stays until the next one. An output the procedure
  // did not set is reported as unknown, even if it was declared.
  auto it = outs_.find(paramName(name));
  if (it == outs_.end()) return reportError(ARVDB_E_NOCOLUMN, "no output parameter of that name", IID_IARVStoredProcParams);
  if (it->second.kind == Kind::Null) return S_FALSE;
  *v = static_cast<LONG>(it->second.kind == Kind::Int ? it->second.i : static_cast<int64_t>(it->second.r));
  return S_OK;
}

HRESULT DataSet::GetParamAsFloat(LPCWSTR name, float* v) {
  if (!name || !v) return E_POINTER;
  LockGuard g(*core_);
  auto it = outs_.find(paramName(name));
  if (it == outs_.end()) return reportError(ARVDB_E_NOCOLUMN, "no output parameter of that name", IID_IARVStoredProcParams);
  if (it->second.kind == Kind::Null) return S_FALSE;
  *v = static_cast<float>(it->second.kind == Kind::Real ? it->second.r : static_cast<double>(it->second.i));
  return S_OK;
}

// ---- connections ----

class Connection final : public ComObject<Connection, IARVConnection, ISupportErrorInfo>, public IARVServerAdmin {
 public:
  explicit Connection(std::shared_ptr<ConnCore> core) : core_(std::move(core)) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return ComObject::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return ComObject::AddRef(); }
  ULONG Release() override { return ComObject::Release(); }

  STDMETHODIMP GetSharedReadOnlyTransaction(IARVTransaction** pp) override { return StartTransaction(pp); }
  STDMETHODIMP StartTransaction(IARVTransaction** pp) override {
    if (!pp) return E_POINTER;
    // Only the object is made here; the session's transaction starts when the caller calls Begin
    // on it.
    auto t = makeObject<Transaction>(static_cast<IARVConnection*>(this), core_);
    if (!t) return E_OUTOFMEMORY;
    *pp = static_cast<IARVTransaction*>(t.detach());
    return S_OK;
  }
  QX_RESERVED(5)
  QX_RESERVED(6)
  STDMETHODIMP StartTransactionEx(REFCLSID clsid, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_ARVSQLScriptor) return REGDB_E_CLASSNOTREG;
    return createScriptor(static_cast<IARVConnection*>(this), core_, riid, ppv);
  }
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IARVConnection || riid == IID_IARVServerAdmin ? S_OK : S_FALSE;
  }

  // IARVServerAdmin
  STDMETHODIMP DatabaseExists(LPCWSTR db, BOOL* exists) override {
    if (!db || !exists) return E_POINTER;
    Target t;
    Error e;
    if (!target(db, t, e)) return reportError(e, IID_IARVServerAdmin);
    bool x = false;
    if (!core_->engine->databaseExists(t, x, e)) return reportError(e, IID_IARVServerAdmin);
    *exists = x;
    return S_OK;
  }
  STDMETHODIMP DropDatabase(LPCWSTR db) override {
    if (!db) return E_POINTER;
    Target t;
    Error e;
    if (!target(db, t, e)) return reportError(e, IID_IARVServerAdmin);
    // Done before the drop, and only after the name has been accepted. Data sets that still hold a
    // closed core get "the connection is closed" from their next run.
    closeConnectionsTo(core_->engine, t.database);
    if (!core_->engine->dropDatabase(t, e)) return reportError(e, IID_IARVServerAdmin);
    return S_OK;
  }
  STDMETHODIMP BackupDatabase(LPCWSTR db, LPCWSTR file) override {
    if (!db || !file) return E_POINTER;
    Target t;
    Error e;
    if (!target(db, t, e)) return reportError(e, IID_IARVServerAdmin);
    if (!backupDatabase(*core_->engine, core_->postgres, t, qx::toUtf8(std::u16string_view(file)), e))
      return reportError(e, IID_IARVServerAdmin);
    return S_OK;
  }
  STDMETHODIMP RestoreDatabase(LPCWSTR db, LPCWSTR file) override {
    if (!db || !file) return E_POINTER;
    Target t;
    Error e;
    if (!target(db, t, e)) return reportError(e, IID_IARVServerAdmin);
    closeConnectionsTo(core_->engine, t.database);
    if (!restoreDatabase(*core_->engine, core_->postgres, t, qx::toUtf8(std::u16string_view(file)), e))
      return reportError(e, IID_IARVServerAdmin);
    return S_OK;
  }
  STDMETHODIMP FileSizes(LPCWSTR db, ULONGLONG* data, ULONGLONG* log) override {
    if (!db || !data || !log) return E_POINTER;
    Target t;
    Error e;
    if (!target(db, t, e)) return reportError(e, IID_IARVServerAdmin);
    uint64_t d = 0, l = 0;
    if (!core_->engine->fileSizes(t, d, l, e)) return reportError(e, IID_IARVServerAdmin);
    *data = d;
    *log = l;
    return S_OK;
  }

 protected:
  void* queryOther(REFIID riid) override {
    // The administration interface is given out only on a connection to the master database.
    if (riid == IID_IARVServerAdmin && core_->target.master) return static_cast<IARVServerAdmin*>(this);
    return nullptr;
  }

 private:
  // A container database on this connection's server.
  bool target(LPCWSTR db, Target& t, Error& e) {
    std::string name = qx::toUtf8(std::u16string_view(db));
    // master is refused in any case of its letters, so the calls above cannot drop or overwrite it
    // by name.
    if (!validDatabaseName(name) || qx::compareNoCaseUtf8(name, "master") == 0) {
      e.set(E_INVALIDARG, "not a valid database name");
      return false;
    }
    // Starts from this connection's own target, so that its other settings carry over, and changes
    // just the name and the master flag.
    t = core_->target;
    t.master = false;
    t.database = name;
    return true;
  }
  std::shared_ptr<ConnCore> core_;
};

// ---- the database server object ----

class Database final : public ComObject<Database, IARVDatabase, ISupportErrorInfo> {
 public:
  STDMETHODIMP Connect(LPCWSTR db, LPCWSTR, LPCWSTR, LPCWSTR, LONG, IARVConnection** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!db) return E_POINTER;
    ComPtr<IARVConnection> c;
    std::shared_ptr<ConnCore> core;
    HRESULT hr = openConnection(qx::toUtf8(std::u16string_view(db)), c, core);
    if (FAILED(hr)) return hr;
    *pp = c.detach();
    return S_OK;
  }
  STDMETHODIMP CreateDatabase(LPCWSTR pathBase, LPCWSTR) override {
    if (!pathBase) return E_POINTER;
    std::string p = qx::toUtf8(std::u16string_view(pathBase));
    // Either kind of slash ends the folder part: "data/Shop" is cut at 4 into "data" and "Shop",
    // while "Shop" alone has no folder and skips the comparison below.
    size_t cut = p.find_last_of("/\\");
    std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
    Target t;
    Engine* engine = nullptr;
    bool pg = false;
    Error e;
    if (!resolveTarget(name, t, engine, pg, e) || t.master)
      return reportError(E_INVALIDARG, "not a valid database name", IID_IARVDatabase);
    if (cut != std::string::npos) {
      // A folder given with the name must be the container folder.
      std::error_code ec;
      auto given = std::filesystem::weakly_canonical(p.substr(0, cut), ec);
      auto folder = std::filesystem::weakly_canonical(t.folder, ec);
      if (given != folder)
        return reportError(E_INVALIDARG, "the database must be in the container folder", IID_IARVDatabase);
    }
    if (!engine->createDatabase(t, e)) return reportError(e, IID_IARVDatabase);
    return S_OK;
  }
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IARVDatabase ? S_OK : S_FALSE; }
};

}  // namespace

// Returns hr unchanged so that a caller can report and return in one statement. The text is left
// as the thread's error object, which the COM caller can fetch with GetErrorInfo. If that object
// cannot be made, the code alone still goes back.
HRESULT reportError(HRESULT hr, std::string_view text, REFIID iid) {
  ComPtr<ICreateErrorInfo> cei;
  if (SUCCEEDED(CreateErrorInfo(cei.put()))) {
    std::u16string t = qx::toUtf16(text);
    std::u16string src = u"ARVDatabase";
    cei->SetGUID(iid);
    cei->SetSource(src.data());
    cei->SetDescription(t.data());
    ComPtr<IErrorInfo> ei;
    if (SUCCEEDED(cei->QueryInterface(IID_IErrorInfo, ei.put_void()))) SetErrorInfo(0, ei.get());
  }
  return hr;
}

void closeConnectionsTo(const Engine* engine, const std::string& database) {
  // Collected under the list's mutex but closed after it is released. A connection's lock may be
  // held by another thread for a whole transaction, and waiting for it with the mutex held would
  // also stop new connections from being added.
  std::vector<std::shared_ptr<ConnCore>> hits;
  {
    std::lock_guard l(g_liveMutex);
    for (auto& w : g_live)
      if (auto c = w.lock())
        if (c->engine == engine && !c->target.master && c->target.database == database) hits.push_back(c);
  }
  for (auto& c : hits) {
    LockGuard g(*c);
    // The flag is tested and set under the same lock that run takes before it looks at closed, so
    // a run either finishes before the disconnect or sees the flag.
    if (!c->closed) {
      c->session->disconnect();
      c->closed = true;
    }
  }
}

HRESULT openConnection(std::string_view database, ComPtr<IARVConnection>& conn, std::shared_ptr<ConnCore>& out) {
  auto core = std::make_shared<ConnCore>();
  Error e;
  if (!resolveTarget(database, core->target, core->engine, core->postgres, e)) return reportError(e, IID_IARVDatabase);
  core->session = core->engine->connect(core->target, e);
  if (!core->session) return reportError(e, IID_IARVDatabase);
  // Only a connected core is listed, so closeConnectionsTo finds a session in each entry it still
  // can lock. If the object below cannot be made, the core is freed and its entry just expires.
  addLive(core);
  auto c = makeObject<Connection>(core);
  if (!c) return E_OUTOFMEMORY;
  conn = ComPtr<IARVConnection>::attach(static_cast<IARVConnection*>(c.detach()));
  out = std::move(core);
  return S_OK;
}

HRESULT createDatabase(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto d = makeObject<Database>();
  if (!d) return E_OUTOFMEMORY;
  // d gives up its own reference on return, so the one from QueryInterface is all the caller
  // holds. If the interface is not supported, the object is freed here.
  return d->QueryInterface(riid, ppv);
}

}  // namespace qx::arvdb
