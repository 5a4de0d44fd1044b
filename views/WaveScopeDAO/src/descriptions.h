// Where a measured signal comes from, as the signal views show it: the machine description
// (plant, station, shop and machine codes with their short prefixes), the machine element (the
// model the signal's machine part is built from), the signal's icon name and the point's bands
// that can be drawn as frequency marks. Built from the object container around a bound point.
#pragma once

#include <functional>
#include <string>

#include "WaveScopeDO/WaveScopeDO.h"
#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"

namespace wavescope {

// The prefix texts 17401 (plant), 17402 (station), 17403 (shop), 17404 (machine) of the default
// resource library in a language (1049 Russian; any other the English table).
std::u16string PrefixText(DWORD language, UINT id);
// The number of a text code (qxdatcls/textcode.h) a description shows; 0 for a code that is no
// number.
ULONG TextCodeNumber(const char16_t* text);
// The icon name of an icon text: the part after its first comma, or the whole text.
std::u16string IconName(std::u16string_view iconText);

class Descriptions {
 public:
  // container is held without a reference; loadString gives the resource texts (PrefixText of
  // the library's language when not given).
  Descriptions(IObjectContainer* container, const OBJID& point, DWORD language,
               std::function<std::u16string(UINT)> loadString = nullptr);

  // Fills the machine description from the point's ancestors. A point without a Plant,
  // Segment or Machine ancestor fails with the container's code.
  HRESULT BuildMachine();
  // Fills the element description from the model (nearest Model ancestor of the signal).
  HRESULT BuildElement(const OBJID& model);
  // The signal's icon name: its own icon text, else its class's (from classIconText), after
  // the first comma.
  HRESULT ResolveSignalIcon(const OBJID& signal, const std::function<std::u16string(const CLSID&)>& classIconText);
  // The point's bands of value type 1 that are absolute or follow a tachometer, in container
  // order.
  HRESULT BuildBands();

  ISvo_Machine* machine() const { return machine_.get(); }
  IZeltDict_MachineElementProp* element() const { return element_.get(); }
  IZeltCommon_ObjectRefArray* bands() const { return bands_.get(); }
  const std::u16string& signalIcon() const { return signalIcon_; }

 private:
  HRESULT TextCodeOf(const OBJID& id, REFIID templateIid, ULONG* code);

  IObjectContainer* container_;
  OBJID point_;
  DWORD language_;
  std::function<std::u16string(UINT)> loadString_;
  qx::ComPtr<ISvo_Machine> machine_;
  qx::ComPtr<IZeltDict_MachineElementProp> element_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> bands_;
  std::u16string signalIcon_;
};

}  // namespace wavescope
