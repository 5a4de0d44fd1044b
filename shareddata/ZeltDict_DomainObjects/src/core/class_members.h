// Late-bound members that a property class implements itself: constants, computed values,
// indexed lists and setters with rules of their own. The dispatch tables of the pattern call
// members of PropertyObject, so these entry points live in a base of it: a table entry names
// a template below with a key of the class's choosing, and the class overrides the virtual of
// that signature and answers by key. A key a class does not know gives
// DISP_E_MEMBERNOTFOUND.
#pragma once

#include "qx/dispatch.h"

namespace zdo {

class ClassMembers {
 public:
  // A constant of the class (SignalType).
  template <LONG V>
  HRESULT xConstLong(LONG* v) {
    if (!v) return E_POINTER;
    *v = V;
    return S_OK;
  }
  template <int K>
  HRESULT xGetReal(FLOAT* v) {
    return memberGetReal(K, v);
  }
  template <int K>
  HRESULT xPutReal(FLOAT v) {
    return memberPutReal(K, v);
  }
  template <int K>
  HRESULT xGetRealAt(LONG i, FLOAT* v) {
    return memberGetRealAt(K, i, v);
  }
  template <int K>
  HRESULT xGetObject(IDispatch** v) {
    return memberGetObject(K, v);
  }
  template <int K>
  HRESULT xPutObject(IDispatch* v) {
    return memberPutObject(K, v);
  }
  template <int K>
  HRESULT xGetObjectAt(LONG i, IDispatch** v) {
    return memberGetObjectAt(K, i, v);
  }
  template <int K>
  HRESULT xPutObjectAt(LONG i, IDispatch* v) {
    return memberPutObjectAt(K, i, v);
  }

 protected:
  ClassMembers() = default;
  ~ClassMembers() = default;

  virtual HRESULT memberGetReal(int, FLOAT*) { return DISP_E_MEMBERNOTFOUND; }
  virtual HRESULT memberPutReal(int, FLOAT) { return DISP_E_MEMBERNOTFOUND; }
  virtual HRESULT memberGetRealAt(int, LONG, FLOAT*) { return DISP_E_MEMBERNOTFOUND; }
  virtual HRESULT memberGetObject(int, IDispatch**) { return DISP_E_MEMBERNOTFOUND; }
  virtual HRESULT memberPutObject(int, IDispatch*) { return DISP_E_MEMBERNOTFOUND; }
  virtual HRESULT memberGetObjectAt(int, LONG, IDispatch**) { return DISP_E_MEMBERNOTFOUND; }
  virtual HRESULT memberPutObjectAt(int, LONG, IDispatch*) { return DISP_E_MEMBERNOTFOUND; }
};

}  // namespace zdo

// ---- Dispatch table entries of class members (inside qx::makeDispTable<zdo::PropertyObject>) ----
#define ZDO_DISP_CONST_LONG(Name, id, value) \
  qx::DispBuilder<zdo::PropertyObject>::get<&zdo::PropertyObject::xConstLong<value>>(u"" #Name, id)
#define ZDO_DISP_MEMBER_REAL(Name, id, key)                                                   \
  qx::DispBuilder<zdo::PropertyObject>::get<&zdo::PropertyObject::xGetReal<key>>(u"" #Name, id), \
      qx::DispBuilder<zdo::PropertyObject>::put<&zdo::PropertyObject::xPutReal<key>>(u"" #Name, id)
#define ZDO_DISP_MEMBER_GET_REAL(Name, id, key) \
  qx::DispBuilder<zdo::PropertyObject>::method<&zdo::PropertyObject::xGetReal<key>>(u"" #Name, id)
#define ZDO_DISP_MEMBER_GET_REAL_AT(Name, id, key) \
  qx::DispBuilder<zdo::PropertyObject>::method<&zdo::PropertyObject::xGetRealAt<key>>(u"" #Name, id)
#define ZDO_DISP_MEMBER_OBJECT(Name, id, key)                                                    \
  qx::DispBuilder<zdo::PropertyObject>::get<&zdo::PropertyObject::xGetObject<key>>(u"" #Name, id), \
      qx::DispBuilder<zdo::PropertyObject>::put<&zdo::PropertyObject::xPutObject<key>>(u"" #Name, id)
#define ZDO_DISP_MEMBER_GET_OBJECT(Name, id, key) \
  qx::DispBuilder<zdo::PropertyObject>::get<&zdo::PropertyObject::xGetObject<key>>(u"" #Name, id)
#define ZDO_DISP_MEMBER_OBJECT_AT(Name, id, key)                                                   \
  qx::DispBuilder<zdo::PropertyObject>::get<&zdo::PropertyObject::xGetObjectAt<key>>(u"" #Name, id), \
      qx::DispBuilder<zdo::PropertyObject>::put<&zdo::PropertyObject::xPutObjectAt<key>>(u"" #Name, id)
