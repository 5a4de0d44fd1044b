// Structure text files and the minimal container: the export of a container object's structure
// (with everything it refers to) to a text file, its import under one of the container's three
// main roots, and the reduction of a container to its empty standard roots. The support classes
// (CLSID_ExpTxtStruct, CLSID_ImpTxtStruct, CLSID_QXMinimizeContainer, qxcontsup/qxcontsup.h) are
// made through a container object's GetObjectInterface, which hands them the container and the
// object through IAgregateableObjectConfig. The export and import also answer IEventSource: one
// subscriber, cookie 1; the import sends it its progress in percent as the event type.
#pragma once

#include <cstdint>
#include <string>

#include "qx/unknown.h"

struct IFileTransferSync;

// The export target: its one method creates the new file the user chose and returns a file
// transfer object opened for writing it (one reference for the caller).
struct IStructExportNewFile : IUnknown {
  STDMETHOD(NewFile)(QX_OUT IFileTransferSync** ppFile) PURE;  // method 1

 protected:
  ~IStructExportNewFile() = default;
};
QX_DECLARE_IID(IStructExportNewFile, 0xB9D10525, 0x797B, 0x4DD1, 0x90, 0x57, 0x71, 0xD3, 0xA4, 0xAB, 0x3A, 0x05);

// Writes the structure text file of the selected object through the target.
struct IExportStruct : IUnknown {
  STDMETHOD(Export)(QX_IN IStructExportNewFile* pTarget) PURE;  // method 1

 protected:
  ~IExportStruct() = default;
};
QX_DECLARE_IID(IExportStruct, 0xF0E7091B, 0x9308, 0x467A, 0x9C, 0x0E, 0xA9, 0xC4, 0x19, 0xB8, 0x7E, 0x0F);

// Adds what a structure text file (read through the source) holds under the selected root.
struct IImportStruct : IUnknown {
  STDMETHOD(Import)(QX_IN IFileTransferSync* pSource) PURE;  // method 1

 protected:
  ~IImportStruct() = default;
};
QX_DECLARE_IID(IImportStruct, 0x3B3D74C4, 0x8708, 0x4A50, 0x9A, 0x5E, 0xCF, 0xB5, 0x0D, 0xE1, 0x19, 0xCD);

// Deletes the container's main roots and service objects and creates them anew, empty.
struct IQXMinimizeContainer : IUnknown {
  STDMETHOD(Minimize)() PURE;  // method 1

 protected:
  ~IQXMinimizeContainer() = default;
};
QX_DECLARE_IID(IQXMinimizeContainer, 0xC46C54B6, 0x1DEF, 0x4D5A, 0xBF, 0x29, 0x91, 0xD7, 0xFA, 0x26, 0x54, 0xDF);

// The XML converter of the collector services, one of the minimal container's objects.
DEFINE_GUID(CLSID_XMLConverter, 0xDF222BCA, 0xAE9E, 0x48F6, 0x93, 0xF1, 0x97, 0x51, 0xB6, 0x98, 0x5A, 0x1E);

namespace qx {

// The largest structure text file that is read (bytes). Exports of whole plants stay far below;
// anything larger is refused before it is read whole (qx::kTextTooLarge), as is a file that is
// not UTF-8 text (qx::kTextNotUtf8), by the import and by the editor's check of the file alike.
inline constexpr uint64_t kStructTextMaxBytes = 64ull << 20;
// Makes the decoded bytes of a structure file (qx::BoundedUtf8Reader with the bound above) its
// text: a first "{" is not part of it.
inline void DropStructBrace(std::u16string& decoded) {
  if (!decoded.empty() && decoded[0] == u'{') decoded.erase(decoded.begin());
}

// Event type of the records the export and import write to the selected object's event log.
inline constexpr DWORD kStructEventType = 0x2400;
// The text of an event record is cut to this many characters.
inline constexpr size_t kStructEventTextMax = 2559;
}  // namespace qx
