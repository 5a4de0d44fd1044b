// What the collector control's tests share: the value object libraries registered into the
// suite's home, makers of parameters, machines and out-of-route points, and closing a modal
// dialog from inside with a chosen button.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <string>

#include "FieldUnits/dataobjects.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "dialogs.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qx/qt_app.h"
#include "qx/testing.h"

namespace fieldunitsx::test {

// Builds the COM value objects that tests feed to the control and drives its modal dialogs from
// inside. Registration has to run first, because the makers create their objects by class id
// through one factory function and use the result at once. The makers return owning pointers, and
// text goes in and comes out through the two BSTR helpers. For dialogs, a ModalScript in scope
// runs a callback on the opened dialog, which can press buttons by numeric id.
inline void registerValueObjects() {
  qx::test::registerComponents({"ValueObjects", "ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltErrorInfo",
                                "FieldUnitsDO"});
}

// A failed creation is recorded without stopping the test, and the returned pointer is then empty.
template <class I>
qx::ComPtr<I> make(const CLSID& clsid, const IID& iid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void()), S_OK);
  return p;
}

// Used as bstr(x).get() inside a call, the string lives just until that statement ends. Text after
// an embedded null character is dropped.
inline qx::Bstr bstr(const std::u16string& s) { return qx::Bstr(s.c_str()); }

// Takes the length from the BSTR itself, so embedded null characters are kept; a null BSTR counts
// as empty text.
inline std::u16string text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

inline qx::ComPtr<IZeltCommon_ObjectRefArray> array() {
  return make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray, IID_IZeltCommon_ObjectRefArray);
}

// A parameter of a point named `point` of machine `key` / `machine`, with a unit text; no value
// when value is NaN.
inline qx::ComPtr<IZeltDict_Parameter> parameter(ULONG key, const std::u16string& machine, const std::u16string& point,
                                                 double value, const std::u16string& unit = u"mm/s") {
  auto p = make<IZeltDict_Parameter>(CLSID_Parameter, IID_IZeltDict_Parameter);
  auto props = make<IZeltDict_PointProp>(CLSID_PointProp, IID_IZeltDict_PointProp);
  auto desc = make<IZeltDict_Description>(CLSID_Description, IID_IZeltDict_Description);
  desc->put_Name(bstr(point).get());
  props->put_Description(desc.get());
  // The machine travels as an enum in the point's user data: its key is the value and its name the
  // description.
  auto e = make<IIntEnum>(CLSID_IntEnum, IID_IIntEnum);
  e->SetValue(key);
  // SetDescription is given a writable pointer, which the const parameter cannot supply, hence the
  // copy.
  std::u16string m = machine;
  e->SetDescription(m.data());
  qx::ComPtr<IDispatch> ed;
  e->QueryInterface(IID_IDispatch, ed.put_void());
  props->put_UserData(ed.get());
  p->put_Point(props.get());
  auto pp = make<IZeltDict_ParamProp>(CLSID_ParamProp, IID_IZeltDict_ParamProp);
  auto u = make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES);
  u->OLE_SetDescription(bstr(unit).get());
  pp->put_UnitType(u.get());
  p->put_ParamProperties(pp.get());
  // NaN is the one value unequal to itself, so it skips the call. Others are narrowed to float:
  // 2.5 stays exact, 0.1 does not.
  if (value == value) p->put_ParamData(static_cast<FLOAT>(value));
  return p;
}

inline qx::ComPtr<IZeltCommon_ObjectRefArray> machines(std::initializer_list<const char16_t*> names) {
  auto list = array();
  for (const char16_t* n : names) {
    auto m = make<IQXPL_ValueObjects_ContainerObjectID>(CLSID_QXPL_ValueObjects_ContainerObjectID,
                                                        IID_IQXPL_ValueObjects_ContainerObjectID);
    m->SetName(bstr(n).get());
    list->Add(m.get());
  }
  return list;
}

inline qx::ComPtr<IQXPLPortableDevOutRoutePoint> outPoint(ULONG number, const std::u16string& name,
                                                          const std::u16string& machine) {
  auto p = make<IQXPLPortableDevOutRoutePoint>(CLSID_QXPLPortableDevOutRoutePoint, IID_IQXPLPortableDevOutRoutePoint);
  p->SetNumber(number);
  p->SetPointName(bstr(name).get());
  p->SetText(bstr(machine).get());
  return p;
}

// Null and an object of another type give different placeholders, so a failed comparison tells
// which one it met.
inline std::u16string machineName(IUnknown* reference) {
  if (!reference) return u"<none>";
  qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> m;
  if (FAILED(reference->QueryInterface(IID_IQXPL_ValueObjects_ContainerObjectID, m.put_void()))) return u"<?>";
  qx::Bstr n;
  m->GetName(n.put());
  return text(n.get());
}

// Relies on the dialogs using the decimal id as object name, such as "12" for 12. Gives null if no
// descendant has both that name and type T.
template <class T>
T* child(QWidget* w, int id) {
  return w->findChild<T*>(QString::number(id));
}

// Every modal dialog of the scope runs `inside` once it is up (on the dialog's own event loop).
class ModalScript {
 public:
  explicit ModalScript(std::function<void(QDialog*)> inside) {
    SetModalHook([inside](QDialog* d) { QTimer::singleShot(0, d, [inside, d] { inside(d); }); });
  }
  // Removes the hook instead of restoring an earlier one, so two scripts must not be nested.
  ~ModalScript() { SetModalHook(nullptr); }
};

// If the button is missing, the ASSERT leaves this function alone and the dialog stays open.
inline void click(QDialog* d, int id) {
  auto* b = child<QAbstractButton>(d, id);
  ASSERT_TRUE(b) << id;
  b->click();
}

}  // namespace fieldunitsx::test
