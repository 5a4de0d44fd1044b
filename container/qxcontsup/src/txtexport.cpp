/*
 * Builds the text of the selected object in memory and then hands it to the target in pieces.
 * SetContainer must come first, then SetObject, then Export. The text is layered: machineRow puts
 * elementRow in front of its own part, and body puts machineRow in front of the plant part, so
 * definitions precede the objects that follow. Failures inside the builders are thrown as log
 * entries; some lower layers are dropped on failure, and what is not caught there ends in Export,
 * which logs it and returns its code.
 */
#include "txtexport.h"

#include <algorithm>

#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxclass/qxclass.h"
#include "qxcont/runobj.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"
#include "txtbind.h"

namespace qxcontsup {

namespace {

constexpr size_t kExportPiece = 8192;

// The plant root is left out on purpose: ancestors uses this test for the objects below the root
// and ends its climb at the root itself.
bool isPlantTreeObject(const GUID& c) {
  return c == CLSID_PlantNode || c == CLSID_StationNode || c == CLSID_SegmentNode || c == CLSID_DivisionNode ||
         c == CLSID_MachineNode;
}

// Copies the text before freeing the COM allocation, then clears the structure so no freed pointer
// stays behind. A null text gives an empty string.
std::u16string takeExportText(WSTRING_tag& w) {
  std::u16string s = w.pszText ? std::u16string(w.pszText) : std::u16string();
  CoTaskMemFree(w.pszText);
  w = {};
  return s;
}

}  // namespace

bool TExpTxtStruct::exportable(const GUID& c) {
  return c == CLSID_ElementRootNode || c == CLSID_ElemModelNode || c == CLSID_MachineRootNode ||
         c == CLSID_MachineModelNode || c == CLSID_PlantRootNode || isPlantTreeObject(c);
}

TExpTxtStruct::~TExpTxtStruct() = default;

// These are raw pointers that own a reference each, taken by bindContainer and SetObject, so they
// are released by hand before the base class finishes.
void TExpTxtStruct::FinalRelease() {
  if (selected_) selected_->Release();
  if (text_) text_->Release();
  if (container_) container_->Release();
  selected_ = nullptr;
  text_ = nullptr;
  container_ = nullptr;
  TUnknownT::FinalRelease();
}

HRESULT TExpTxtStruct::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAgregateableObjectConfig)
    return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
  if (riid == IID_IExportStruct) return ReturnInterface(static_cast<IExportStruct*>(this), ppv);
  if (riid == IID_IEventSource) return ReturnInterface(static_cast<IEventSource*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TExpTxtStruct::SetContainer(IObjectContainer* pContainer) {
  HRESULT hr = bindContainer(pContainer, IID_IObjectContainerText, container_, text_, root_);
  if (FAILED(hr)) return hr;
  // The source's system of units; unknown when the reference tables do not answer.
  units_ = 0;
  // Failures from here on do not fail the call: hr still holds the result of bindContainer, and
  // units_ stays 0, which gives the plain signature in header.
  qx::ComPtr<IObjectContainerGlobals> globals;
  qx::ComPtr<IQX_SystemOfUnits> units;
  LONG system = 0;
  if (SUCCEEDED(container_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) &&
      SUCCEEDED(globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, units.put_void())) && units &&
      SUCCEEDED(units->GetCurrentSystem(&system)))
    units_ = system;
  return hr;
}

HRESULT TExpTxtStruct::SetObject(IUnknownContainerObject* pObject) {
  if (!pObject || !container_) return E_INVALIDARG;
  qx::ComPtr<IUnknownContainerObject> o;
  OBJID id{};
  GUID clsid{};
  const HRESULT hr = selectedObject(pObject, o, id, clsid);
  if (FAILED(hr)) return hr;
  if (!exportable(clsid)) return E_FAIL;
  // Members change only after the checks above have passed, so a rejected object leaves the
  // earlier selection in place. The new reference is already held in o when the old one is
  // released, so selecting the same object again works.
  selectedId_ = id;
  selectedClass_ = clsid;
  if (selected_) selected_->Release();
  selected_ = o.detach();
  return S_OK;
}

// ---- building the text ----

std::u16string TExpTxtStruct::treeText(const OBJID& id, DWORD step) {
  WSTRING_tag w{};
  const HRESULT hr = text_->GetTreeText(&id, &w);
  if (FAILED(hr)) {
    // A failed call may still have left a text behind; CoTaskMemFree accepts null, and raise does
    // not return.
    CoTaskMemFree(w.pszText);
    raise(structmsg::kNoObjectText, hr, step);
  }
  return takeExportText(w);
}

std::u16string TExpTxtStruct::ownText(const OBJID& id, DWORD step) {
  WSTRING_tag w{};
  const HRESULT hr = text_->GetObjectText(&id, &w);
  if (FAILED(hr)) {
    CoTaskMemFree(w.pszText);
    raise(structmsg::kNoObjectText, hr, step);
  }
  return takeExportText(w);
}

std::u16string TExpTxtStruct::globalBlock(const GUID& clsid, DWORD step) {
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = container_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) raise(structmsg::kBadStructure, hr, step);
  OBJID id = INVALID_OBJID;
  {
    qx::ObjInfoHolder info;
    hr = globals->GetGlobalObjectInfo(clsid, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
    // More than one registered object is an error, but a failed lookup or a count of zero is not:
    // id then stays invalid and the search among the root's children takes over.
    if (SUCCEEDED(hr) && info->nCount > 1) raise(structmsg::kBadStructure, E_FAIL, step);
    // Compared with S_OK rather than tested with SUCCEEDED, so another success code such as
    // S_FALSE also rejects the registered identity.
    if (SUCCEEDED(hr) && info->nCount == 1 && info->aObjectId && container_->CheckObject(&info->aObjectId[0]) == S_OK)
      id = info->aObjectId[0];
  }
  if (!qx::isValidObjid(id)) {
    // A root that keeps no registration (or one left behind by a deleted object): the one
    // object of the class directly under the container's root.
    qx::ObjInfoHolder children;
    hr = container_->EnumChildren(&root_, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get());
    if (FAILED(hr)) raise(structmsg::kBadStructure, hr, step);
    DWORD found = 0;
    for (DWORD i = 0; children->aObjectId && children->aClassId && i < children->nCount; ++i)
      if (children->aClassId[i] == clsid) {
        id = children->aObjectId[i];
        ++found;
      }
    // Zero matches and several matches are both refused, since id would be invalid or an arbitrary
    // choice.
    if (found != 1) raise(structmsg::kBadStructure, E_FAIL, step);
  }
  return treeText(id, step);
}

// Transducer models (left out when they fail), reference tables, then the element models root
// or the selected element model.
std::u16string TExpTxtStruct::elementRow() {
  std::u16string out;
  try {
    out = globalBlock(CLSID_TransducerModelsRootNode, structmsg::kTransducersAndTables);
  } catch (const Event_Log_Entry&) {
    out.clear();
  }
  // Outside the try block, unlike the transducer models: a failure here leaves elementRow. It ends
  // an element export, while machineRow catches it and goes on without the lower row.
  out += globalBlock(CLSID_RefData, structmsg::kTransducersAndTables);
  if (selectedClass_ == CLSID_ElemModelNode) return out + treeText(selectedId_, structmsg::kOneElement);
  return out + globalBlock(CLSID_ElementRootNode, structmsg::kElementRoot);
}

std::u16string TExpTxtStruct::machineRow() {
  std::u16string out;
  try {
    out = elementRow();
  } catch (const Event_Log_Entry&) {
    out.clear();  // the lower row is simply absent
  }
  if (selectedClass_ == CLSID_MachineModelNode) return out + treeText(selectedId_, structmsg::kOneMachineModel);
  return out + globalBlock(CLSID_MachineRootNode, structmsg::kMachineRoot);
}

// The own sections of the selected object's ancestors, from the plant tree root down to its
// parent.
std::u16string TExpTxtStruct::ancestors() {
  std::vector<OBJID> chain;
  OBJID current = selectedId_;
  GUID cls{};
  HRESULT hr = container_->GetObjectClass(&current, &cls);
  if (FAILED(hr)) raise(structmsg::kNoObjectText, hr, structmsg::kAncestors);
  // At the top of each round cls is the class of current. The parent is stored before the root
  // test, so the plant root is part of the chain while the selected object is not. For a machine
  // below a station below a plant, the chain is station, plant, root, and the reversed output is
  // root, plant, station. A parent outside the plant tree raises in the next round.
  for (;;) {
    if (!isPlantTreeObject(cls)) raise(structmsg::kBadStructure, E_INVALIDARG, structmsg::kAncestors);
    OBJID parent = INVALID_OBJID;
    hr = container_->GetParent(&current, &parent);
    if (FAILED(hr)) raise(structmsg::kNoObjectText, hr, structmsg::kAncestors);
    hr = container_->GetObjectClass(&parent, &cls);
    if (FAILED(hr)) raise(structmsg::kNoObjectText, hr, structmsg::kAncestors);
    chain.push_back(parent);
    if (cls == CLSID_PlantRootNode) break;
    current = parent;
  }
  std::u16string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += ownText(*it, structmsg::kAncestors);
  return out;
}

std::u16string TExpTxtStruct::body() {
  // A reference, not a copy: c follows the temporary change of selectedClass_ below, so the kept
  // class must be back before c is compared again.
  const GUID& c = selectedClass_;
  if (c == CLSID_ElementRootNode || c == CLSID_ElemModelNode) return elementRow();
  if (c == CLSID_MachineRootNode || c == CLSID_MachineModelNode) return machineRow();
  std::u16string lower;
  {
    // The machine models part of a plant tree file is absent when it fails.
    const GUID kept = selectedClass_;
    // machineRow and elementRow choose their last part by selectedClass_. With the machine root
    // set here, both take the branch for the complete root instead of a single model.
    selectedClass_ = CLSID_MachineRootNode;
    try {
      lower = machineRow();
    } catch (const Event_Log_Entry&) {
      lower.clear();
    }
    selectedClass_ = kept;
  }
  if (c == CLSID_PlantRootNode) return lower + globalBlock(CLSID_PlantRootNode, structmsg::kPlantRoot);
  lower += ancestors();
  return lower + treeText(selectedId_, structmsg::kPlantObject);
}

std::u16string TExpTxtStruct::header() {
  qx::ComPtr<ITextEncoder> enc;
  HRESULT hr = CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder, enc.put_void());
  if (FAILED(hr)) raise(structmsg::kNoObjectText, hr, structmsg::kTransducersAndTables);
  enc->AddHeader(u"HEADER");
  // Depends on the units_ value read in SetContainer; 0, the value for an unknown system, gives
  // the plain signature.
  enc->AddValueString(u"SIGNATURE", units_ == 2 ? u"QX-STANDARD(Fps)" : u"QX-STANDARD");
  enc->AddValueDword(u"VER_MAJOR", 22);
  enc->AddValueDword(u"VER_MINOR", 0);
  enc->AddValueDword(u"VER_RELEASE", 0);
  enc->AddValueDword(u"LOCALE_ID", TResLoader().Language());
  WSTRING_tag w{};
  hr = enc->GetText(&w);
  if (FAILED(hr)) raise(structmsg::kNoObjectText, hr, structmsg::kTransducersAndTables);
  return takeExportText(w) + u"\r\n";
}

HRESULT TExpTxtStruct::Export(IStructExportNewFile* pTarget) {
  if (!pTarget) return E_INVALIDARG;
  if (!container_ || !text_ || !selected_) return E_UNEXPECTED;
  std::string bytes;
  try {
    // The complete text exists before the target is asked for a file, so a failure while building
    // it creates none.
    std::u16string b = body();
    bytes = qx::toUtf8(header() + b);
  } catch (const Event_Log_Entry& e) {
    return logAtBoundary(e, container_, selectedId_, selected_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Nothing is written unless the target gives a writer.
  qx::ComPtr<IFileTransferSync> file;
  HRESULT hr = pTarget->NewFile(file.put());
  if (FAILED(hr)) return hr;
  if (!file) return E_POINTER;
  const BYTE brace = '{';
  hr = file->WriteChunk(1, &brace, 0);
  if (FAILED(hr)) return hr;
  const size_t length = bytes.size();
  for (size_t pos = 0; pos < length;) {
    // Pieces are cut by byte count after the conversion to UTF-8, so a character can be split
    // between two chunks and the receiver has to join them before decoding.
    const size_t n = std::min(kExportPiece, length - pos);
    // Progress is the share written before this piece, rounded down, and so stays below 100. For
    // 20000 bytes the pieces are 8192, 8192 and 3616 long, with progress 0, 40 and 81. The wide
    // type keeps the product from overflowing where size_t has 32 bits.
    const auto progress = static_cast<LONG>(static_cast<unsigned long long>(pos) * 100 / length);
    hr = file->WriteChunk(static_cast<ULONG>(n), reinterpret_cast<const BYTE*>(bytes.data() + pos), progress);
    if (FAILED(hr)) return hr;
    pos += n;
  }
  // The empty chunk marks the end of the transfer. After an earlier write error it is not sent, so
  // the target does not get the end mark for a partial file.
  return file->WriteChunk(0, nullptr, FILETRANSFER_LAST_CHUNK);
}

}  // namespace qxcontsup
