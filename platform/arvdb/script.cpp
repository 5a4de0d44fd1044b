// The script runner. A schema script holds numbered migrations:
//
//   -- migration 1: what it does
//   CREATE TABLE t (id {ID}, name {TEXT} NOT NULL);
//   -- migration 2: ...
//
// The database remembers the last one applied in qx_schema_version; a run applies those above it
// in order, each in one transaction with the version update, so a failing migration leaves
// nothing behind and a rerun changes nothing. Type names in braces are written in the engine's
// own words.
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "objects.h"
#include "qx/text.h"

namespace qx::arvdb {

namespace {

// One statement cut from a migration's body. The text keeps any comments before it and its brace
// tokens, which are replaced only when the statement runs.
struct ScriptStatement {
  std::string text;
  long line = 0;  // 1-based line where it starts
};
struct Migration {
  // Positive, and higher than that of the migration before it in the script; gaps are allowed.
  long number = 0;
  long line = 0;
  std::vector<ScriptStatement> statements;
};

// True when s holds nothing to execute, which includes the empty string. A comment left open runs
// to the end of s and still counts as a comment.
bool blankOrComment(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
    } else if (s.substr(i, 2) == "--") {
      size_t e = s.find('\n', i);
      i = e == std::string_view::npos ? s.size() : e + 1;
    } else if (s.substr(i, 2) == "/*") {
      size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
    } else {
      return false;
    }
  }
  return true;
}

// Splits a migration's body at semicolons outside literals, quoted names and comments.
void splitStatements(std::string_view body, long firstLine, std::vector<ScriptStatement>& out) {
  // Text is gathered in cur until a semicolon. A doubled quote needs no case of its own: the first
  // closes the literal and the second opens it again at once.
  std::string cur;
  long line = firstLine, start = firstLine;
  bool inQuote = false;
  char quote = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // The start follows the current line until cur holds real text, so errors point at the SQL and
    // not at the comments above it. With firstLine 2 and a body of an empty line, a comment line
    // and DROP TABLE t; the start is 4.
    if (cur.empty() || blankOrComment(cur)) start = line;
    if (c == '\n') ++line;
    if (inQuote) {
      cur += c;
      if (c == quote) inQuote = false;
      continue;
    }
    if (c == '\'' || c == '"') {
      inQuote = true;
      quote = c;
    } else if (c == '-' && i + 1 < body.size() && body[i + 1] == '-') {
      // The comment is copied whole, so a quote or semicolon in it has no effect. Stopping just
      // before the newline lets the next pass count that line.
      size_t e = body.find('\n', i);
      if (e == std::string_view::npos) e = body.size();
      cur.append(body.substr(i, e - i));
      i = e - 1;
      continue;
    } else if (c == ';') {
      if (!blankOrComment(cur)) out.push_back({cur, start});
      cur.clear();
      continue;
    }
    cur += c;
  }
  // The last statement of a migration may lack its semicolon.
  if (!blankOrComment(cur)) out.push_back({cur, start});
}

bool parseScript(const std::string& text, std::vector<Migration>& out, Error& err) {
  std::istringstream in(text);
  std::string line;
  long n = 0;
  std::string body;
  long bodyLine = 0;
  // Ends the body gathered so far and gives it to the latest migration. Before the first header
  // there is none, so only blanks and comments are accepted there.
  auto flush = [&]() -> bool {
    if (out.empty()) {
      if (!blankOrComment(body)) {
        err.set(ARVDB_E_STATEMENT, "statements before the first migration header");
        return false;
      }
    } else {
      splitStatements(body, bodyLine, out.back().statements);
    }
    body.clear();
    return true;
  };
  while (std::getline(in, line)) {
    ++n;
    if (line.rfind("-- migration ", 0) == 0) {
      // The old body must go out before the new migration is pushed, since flush writes to
      // out.back().
      if (!flush()) return false;
      // The header prefix is 13 characters long. Text that is not a number gives 0, which the next
      // test refuses.
      long number = std::strtol(line.c_str() + 13, nullptr, 10);
      if (number <= 0 || (!out.empty() && number <= out.back().number)) {
        err.set(ARVDB_E_STATEMENT, "migration numbers must rise (line " + std::to_string(n) + ")");
        return false;
      }
      out.push_back({number, n, {}});
      bodyLine = n + 1;
      continue;
    }
    body += line;
    body += '\n';
  }
  return flush();
}

// The parsed migrations of a script text, kept for the process: a program runs the same installed
// script on every database it opens or makes, and parsing it is most of a run that finds nothing
// to do. Keyed by the whole text, so a changed script is parsed anew; a few texts at most.
std::shared_ptr<const std::vector<Migration>> parsedScript(const std::string& text, Error& err) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const std::vector<Migration>>> parsed;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = parsed.find(text);
    if (it != parsed.end()) return it->second;
  }
  // Parsing runs outside the lock. Two threads may parse the same text at once; emplace keeps the
  // first result and the other caller uses its own equal copy. A text that fails is not stored, so
  // each later call reports the error again.
  auto migrations = std::make_shared<std::vector<Migration>>();
  if (!parseScript(text, *migrations, err)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  // Once eight texts are held, further ones are parsed on every call and nothing is evicted.
  if (parsed.size() < 8) parsed.emplace(text, migrations);
  return migrations;
}

class Scriptor final : public ComObject<Scriptor, IARVSQLScriptor, ISupportErrorInfo> {
 public:
  Scriptor(IARVConnection* conn, std::shared_ptr<ConnCore> core) : conn_(conn), core_(std::move(core)) {}
  STDMETHODIMP SetHandler(IARVSQLScriptorHandler* h) override {
    handler_ = h;
    return S_OK;
  }
  STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
  STDMETHODIMP ExecuteScriptFile(LPCWSTR path) override {
    if (!path) return E_POINTER;
    return runScript(conn_.get(), core_, path, handler_.get());
  }
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IARVSQLScriptor ? S_OK : S_FALSE; }

 private:
  ComPtr<IARVConnection> conn_;
  std::shared_ptr<ConnCore> core_;
  ComPtr<IARVSQLScriptorHandler> handler_;
};

}  // namespace

// The last migration applied: 0 when the version table is absent or empty (max over no rows is
// NULL, not an Int), and -1 when the query cannot be prepared or executed.
long schemaVersion(Session& s, Error& err) {
  if (!s.tableExists("qx_schema_version", err)) return 0;
  long current = 0;
  auto st = s.prepare(parseMarkers("SELECT max(version) AS v FROM qx_schema_version"), err);
  if (!st || !st->execute({}, err)) return -1;
  if (st->next(err) && st->kind(0) == Kind::Int) current = static_cast<long>(st->asInt(0));
  st->close();
  return current;
}

// Applies the migrations above the stored version, up to maxVersion; a negative maxVersion means
// no limit. With version 2 stored, migrations 1 to 4 and maxVersion 3, only 3 runs. Migrations
// committed before a failure stay applied.
bool applyMigrations(Session& s, const std::string& text, long maxVersion, MigrationFailure& where, Error& err) {
  const auto parsed = parsedScript(text, err);
  if (!parsed) return false;
  const std::vector<Migration>& migrations = *parsed;
  if (!s.exec(s.dialect("CREATE TABLE IF NOT EXISTS qx_schema_version (version {INT} NOT NULL)"), err)) return false;
  long current = schemaVersion(s, err);
  if (current < 0) return false;
  for (const Migration& m : migrations) {
    if (m.number <= current) continue;
    // Stopping here is enough because the parser guarantees rising numbers.
    if (maxVersion >= 0 && m.number > maxVersion) break;
    where.line = m.line;
    if (!s.begin(err)) return false;
    for (const ScriptStatement& st : m.statements) {
      if (!s.exec(s.dialect(st.text), err)) {
        // The rollback gets its own Error so that err keeps the cause of the failure.
        Error ignored;
        s.rollback(ignored);
        where.line = st.line;
        where.statement = st.text;
        return false;
      }
    }
    // The table holds a single row, replaced in the same transaction as the migration's
    // statements, so schema and version change together. If this step fails, where keeps the
    // header's line and no statement.
    bool ok = s.exec("DELETE FROM qx_schema_version", err) &&
              s.exec("INSERT INTO qx_schema_version (version) VALUES (" + std::to_string(m.number) + ")", err) &&
              s.commit(err);
    if (!ok) {
      Error ignored;
      s.rollback(ignored);
      return false;
    }
    current = m.number;
  }
  return true;
}

// Reads the file before taking the connection's lock, then applies every pending migration. Each
// failure goes through tell, which gives the HRESULT to return.
HRESULT runScript(IARVConnection*, const std::shared_ptr<ConnCore>& core, const std::u16string& path,
                  IARVSQLScriptorHandler* handler) {
  std::string file = qx::toUtf8(path);
  auto tell = [&](long line, const std::string& statement, const Error& e) {
    HRESULT hr = reportError(e, IID_IARVSQLScriptor);
    // GetErrorInfo takes the error object away from the thread, so it is put back after the
    // handler has run; otherwise the caller of ExecuteScriptFile would find none.
    if (handler) {
      ComPtr<IErrorInfo> ei;
      GetErrorInfo(0, ei.put());
      std::u16string stmt = qx::toUtf16(statement);
      handler->OnScriptError(path.c_str(), line, stmt.c_str(), ei.get());
      if (ei) SetErrorInfo(0, ei.get());
    }
    return hr;
  };
  std::string text;
  if (!readScript(file, text))
    return tell(0, "", Error{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot read " + file});
  // Held until return, so the closed and inExplicit tests stay true for the run, and a handler
  // told of a later failure is called with the lock held.
  LockGuard g(*core);
  if (core->closed) return tell(0, "", Error{ARVDB_E_STATEMENT, "the connection is closed"});
  if (core->inExplicit)
    return tell(0, "", Error{ARVDB_E_STATEMENT, "a script cannot run inside a begun transaction"});
  MigrationFailure where;
  Error err;
  if (!applyMigrations(*core->session, text, -1, where, err)) return tell(where.line, where.statement, err);
  return S_OK;
}

// False only when the file cannot be opened. An empty file gives an empty text, which parses to no
// migrations and so succeeds.
bool readScript(const std::string& file, std::string& text) {
  std::ifstream f(file, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  text = ss.str();
  return true;
}

HRESULT createScriptor(IARVConnection* conn, std::shared_ptr<ConnCore> core, REFIID riid, void** ppv) {
  auto s = makeObject<Scriptor>(conn, std::move(core));
  if (!s) return E_OUTOFMEMORY;
  // QueryInterface takes the caller's reference, or fails if riid is not supported.
  return s->QueryInterface(riid, ppv);
}

}  // namespace qx::arvdb
