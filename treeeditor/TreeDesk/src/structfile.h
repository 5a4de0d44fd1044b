// Structure text files of the container tree: the export of the structure below the selected
// object into a text file and its import back under a selected object. The text itself is written
// and read inside the container (the structure export and import classes of the container support
// library); the tree only chooses the file, checks an import file's header before anything
// changes, and passes the file across through file transfer objects.
#pragma once

#include <string>

#include "qx/comobject.h"
#include "qxcontsup/txtstruct.h"

struct IObjectContainer;

namespace treedesk {

// The newest structure version this editor reads.
inline constexpr LONG kStructVersionMax = 22;
// Sections of an import file read for its header.
inline constexpr DWORD kStructHeaderSections = 512;

// What the header of a structure file says; the defaults stand for a file without it.
struct StructFileHeader {
  LONG version = 1;
  LONG units = 1;      // 1 metric, 2 imperial ("QX-STANDARD(Fps)")
  LONG language = 1049;
};

// Messages of a chosen import file that is no structure text: larger than qx::kStructTextMaxBytes,
// or not UTF-8 text (a binary file).
inline constexpr UINT kStructMsgTooLarge = 15038;
inline constexpr UINT kStructMsgNotText = 15039;

// The whole file as text, read and decoded as the import reads it: UTF-8 (the system's code
// page) of at most qx::kStructTextMaxBytes, read in pieces; a leading "{" is dropped. Failures:
// qx::kTextTooLarge (refused from the file's size, nothing read), qx::kTextNotUtf8 (a binary
// file, an invalid sequence), or the system error of opening or reading it.
HRESULT ReadTextFile(const std::u16string& path, std::u16string& text);

// Parses the header of a structure text through a text decoder (at most its first 512 sections).
HRESULT ParseStructHeader(const std::u16string& text, StructFileHeader& header);

// The decision on a header: 0 import without asking; 1 a box with *msgId and *style decides.
int DecideStructHeader(const StructFileHeader& header, LONG containerUnits, LANGID uiLanguage, UINT* msgId,
                       UINT* style);

// Reads the file, the container's system of units and decides (language 0: the interface
// language of the default resource library). 0 or 1 as above, or a failure: qx::kTextTooLarge or
// qx::kTextNotUtf8 for a file that is no structure text, E_FAIL for one that cannot be read, or
// the container's system of units cannot be read (no globals or no reference data: the header
// cannot be checked, so the import is refused).
HRESULT CheckImportHeader(IObjectContainer* container, const std::u16string& path, UINT* msgId, UINT* style,
                          LANGID uiLanguage = 0);

// The export's file callback: a file transfer object (any server kind) writing the chosen path.
class expFileCreator final : public qx::ComObject<expFileCreator, IStructExportNewFile> {
 public:
  explicit expFileCreator(std::u16string path) : m_path(std::move(path)) {}
  HRESULT NewFile(IFileTransferSync** ppFile) override;
  const std::u16string& Path() const { return m_path; }

 private:
  std::u16string m_path;
};

// Opens a file transfer object on a local path in a mode (1 write, 2 read) and latches it.
HRESULT OpenTransferFile(const std::u16string& path, LONG mode, IFileTransferSync** ppFile);

}  // namespace treedesk
