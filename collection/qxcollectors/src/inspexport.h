// The files of the inspection export: the private temporary folder of one export, the temporary
// file of one inspection with its transfer to the caller's destination, and the check of the base
// name the caller's callback hands back.
#pragma once

#include <string>
#include <string_view>

#include "qx/unknown.h"

struct IEventHandler;
struct IFileTransferSync;

namespace qxcollectors {

// The bytes of one block sent to a destination.
inline constexpr size_t kExportBlock = 8192;
// The longest base name a callback may give, in characters.
inline constexpr size_t kExportBaseNameMax = 63;

// A base name that is one path component: not empty, at most kExportBaseNameMax characters,
// without "/", "\" or NUL, and neither "." nor "..".
bool IsExportBaseName(std::u16string_view name);

// The temporary folder of one export: "qxexp-XXXXXX" made by mkdtemp (mode 0700) in $TMPDIR (else
// /tmp); removed with whatever it holds when the holder goes, without following links. Throws
// XCHECK::TXCheck when the folder cannot be made.
class TmpDirHolder {
 public:
  TmpDirHolder();
  ~TmpDirHolder();
  TmpDirHolder(const TmpDirHolder&) = delete;
  TmpDirHolder& operator=(const TmpDirHolder&) = delete;
  // The folder with a trailing "/".
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// One inspection's file in the export's folder: "<folder><base>.<extension>", deleted when the
// object goes.
class InspTmpFile {
 public:
  InspTmpFile(std::u16string_view extension, std::u16string_view baseName, const TmpDirHolder& folder);
  ~InspTmpFile();
  InspTmpFile(const InspTmpFile&) = delete;
  InspTmpFile& operator=(const InspTmpFile&) = delete;
  const std::string& Path() const { return path_; }
  // The path up to the dot of its extension (the formatter adds the extension).
  std::string PathWithoutExtension() const;
  // Sends the file in blocks of kExportBlock bytes with the percentage sent so far (total × 100 /
  // size); the last block carries -1, and an empty file is one empty block with -1. The sink
  // (may be null) hears 0, each percentage and 100 (EvDataChanged: no sender, the percentage as
  // the type, no data). Throws XCHECK::TXCheck on a failed read or write.
  void Transfer(IFileTransferSync* destination, IEventHandler* sink) const;

 private:
  std::string path_;
};

}  // namespace qxcollectors
