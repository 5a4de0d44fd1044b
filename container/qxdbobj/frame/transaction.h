// An explicit transaction of the container's connection: begun on construction, undone on
// destruction unless committed. Statements made on it (and by other objects of the same thread
// meanwhile) take effect together or not at all.
#pragma once

#include "dbframe.h"

namespace qxdbobj {

class TExplicitTransaction {
 public:
  explicit TExplicitTransaction(IARVConnection* c) {
    ARV::ThrowComError(c->StartTransaction(m_tr.put()), c, IID_IARVConnection);
    auto t3 = m_tr.query<IARVTransaction3>();
    if (!t3) throw ARV::TException(E_NOINTERFACE, u"The connection cannot begin a transaction");
    ARV::ThrowComError(t3->Begin(), t3.get(), IID_IARVTransaction3);
  }
  ~TExplicitTransaction() {
    if (m_tr && !m_done) m_tr->Rollback();
  }
  TExplicitTransaction(const TExplicitTransaction&) = delete;
  TExplicitTransaction& operator=(const TExplicitTransaction&) = delete;

  IARVTransaction* get() const { return m_tr.get(); }
  // A data set of the text on this transaction.
  qx::ComPtr<IARVDataSet> Query(const char16_t* sql) const {
    qx::ComPtr<IARVDataSet> ds;
    ARV::ThrowComError(m_tr->NewQuery(sql, ds.put()), m_tr.get(), IID_IARVTransaction);
    return ds;
  }
  void Commit() {
    ARV::ThrowComError(m_tr->Commit(), m_tr.get(), IID_IARVTransaction);
    m_done = true;
  }

 private:
  qx::ComPtr<IARVTransaction> m_tr;
  bool m_done = false;
};

}  // namespace qxdbobj
