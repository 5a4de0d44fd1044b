// The structure text import: the objects of a structure text file that the container lacks are
// added under the selected main root (element models, machine models or the plant tree), with
// the transducer models, reference tables and models they need. The file's sections are copied
// into a new text whose paths stand under the target container's roots, and the container
// creates the objects from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "qxbasecf/qxbasecf.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/txtstruct.h"
#include "qxfw/classinfo.h"
#include "qxfw/unknown.h"
#include "structlog.h"

struct IFileTransferSync;

namespace qxcontsup {

// One object section of a structure text file, by line numbers (0-based) of the file text.
struct StructSection {
  std::u16string path;      // "\\root\a\b"
  std::u16string rootName;  // "root"
  std::u16string below;     // "\a\b" (empty for the root's own section)
  std::u16string ownName;   // "b"
  std::u16string topName;   // "a" (empty for the root's own section)
  bool topLevel = false;    // directly under its root
  GUID clsid{};
  GUID id{};
  std::u16string linkTo;
  std::u16string linkRoot;
  size_t first = 0;
  size_t linkLine = static_cast<size_t>(-1);
  size_t last = 0;
};

// The lines and object sections of a structure text (UTF-8, checked). A section line whose name is
// no full path (the file's HEADER) is skipped; an object section without a known class or a valid
// identity fails with its 1-based line number.
struct StructText {
  std::string text;
  // Where each line starts, and after the last one the end of the text: 4 bytes a line (a start
  // and a length of 8 bytes each came to the file's size for lines of 16 bytes).
  std::vector<uint32_t> starts;
  std::vector<StructSection> sections;
  size_t lineCount() const { return starts.empty() ? 0 : starts.size() - 1; }
  // Line i without its line end (LF, CR LF, or CR before the text's end).
  std::string_view line(size_t i) const {
    std::string_view l = std::string_view(text).substr(starts[i], starts[i + 1] - starts[i]);
    if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  }
};
HRESULT parseStructText(std::string text, const mconthelper::TClassInfoList& classes, StructText& out,
                        unsigned* badLine);

struct ImpTxtStructParts : IAgregateableObjectConfig, IImportStruct, IEventSource {};

class TImpTxtStruct final : public TUnknownT<TUnknown, ImpTxtStructParts> {
 public:
  using TUnknownT::TUnknownT;
  ~TImpTxtStruct() override;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  using TUnknown::Init;

  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }
  HRESULT Import(IFileTransferSync* pSource) override;
  HRESULT Advise(IEventHandler* pHandler, DWORD* pdwCookie, DWORD, IUnknown*) override {
    return subscriber_.Advise(pHandler, pdwCookie);
  }
  HRESULT Unadvise(DWORD dwCookie) override { return subscriber_.Unadvise(dwCookie); }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return E_NOTIMPL; }

  // The container's progress while it applies the text, passed to the subscriber (50 + v / 2).
  void containerProgress(DWORD value, IUnknown* pData);

  struct RootInfo {
    OBJID id = INVALID_OBJID;
    GUID rootClass{};
    GUID childClass{};
    std::u16string className, target, source;
    bool found = false;
  };

 private:
  void FinalRelease() override;
  std::string readSource(IFileTransferSync* pSource);
  void makeNodeList();
  using Selection = std::vector<const StructSection*>;
  using Pairs = std::vector<std::pair<GUID, GUID>>;
  Selection ofClassUnder(const GUID& clsid, const std::u16string& rootName) const;
  Selection topLevelUnder(const std::u16string& rootName) const;
  Selection missing(const GUID& clsid, size_t root, const OBJID& under, Pairs* pairs, DWORD step) const;
  Selection linkedFrom(const StructSection& s, size_t root, DWORD step) const;
  bool exists(const OBJID& under, const GUID& clsid, const std::u16string& name, OBJID* found, DWORD step) const;
  void add(size_t root, const Selection& selected, std::string& out) const;
  void checkLinks();
  std::string importElements(Pairs& pairs);
  std::string importMachines(Pairs& pairs);
  std::string importPlantTree(Pairs& pairs);
  HRESULT apply(const std::string& text);
  void dropFile();

  IObjectContainer* container_ = nullptr;
  ITextProperty* textProperty_ = nullptr;
  OBJID containerRoot_ = INVALID_OBJID;
  IUnknownContainerObject* selected_ = nullptr;
  OBJID selectedId_ = INVALID_OBJID;
  GUID selectedClass_{};
  mconthelper::TClassInfoList classes_;
  TStructSubscriber subscriber_;
  RootInfo roots_[5];
  StructText file_;
  // The sections of each (root name, top-level name), in file order.
  std::map<std::pair<std::u16string, std::u16string>, std::vector<size_t>> groups_;
  // The sections of each path, in file order (what a link names).
  std::unordered_map<std::u16string, std::vector<size_t>> byPath_;
};

}  // namespace qxcontsup
