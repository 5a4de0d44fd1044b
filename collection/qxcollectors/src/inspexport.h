// The files of the inspection export: the private temporary folder of one export, the temporary
// file of one inspection with its transfer to the caller's destination, and the check of the base
// name the caller's callback hands back.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SurveySerial/SurveySerial.h"
#include "qx/comptr.h"
#include "qx/unknown.h"
#include "qxcont/records.h"

struct IEventHandler;
struct IFileTransferSync;
struct IObjectContainer;
struct IObjectSet;
struct IEventLogHelper;
struct IODRefDataDescShortSymbol;

namespace qxcollectors {

// The bytes of one block sent to a destination.
inline constexpr size_t kExportBlock = 8192;
// The longest base name a callback may give, in characters.
inline constexpr size_t kExportBaseNameMax = 63;

// A failed system call's errno as an HRESULT of the Win32 facility (0x8007xxxx); E_FAIL for 0.
inline HRESULT ErrnoResult(int err) { return err ? static_cast<HRESULT>(0x80070000u | (err & 0xFFFF)) : E_FAIL; }
// The folder for temporary files: TMPDIR when set, else /tmp, without trailing separators.
std::string TempRoot();

// A base name that is one path component: not empty, at most kExportBaseNameMax characters,
// without "/", "\" or NUL, and neither "." nor "..".
bool IsExportBaseName(std::u16string_view name);

// The tacho source of a relative band: the object (the rotation frequency parameter) that the
// band's second reference, the model variable of its central frequency, refers to. A band answers
// no reference collection of its own: the references are read as its event handler keeps them.
// E_FAIL while the band has no variable or the variable is not bound.
HRESULT BandTachoSource(IObjectContainer* c, const OBJID& band, OBJID* pSource);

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

// A trend filter set for [from, to], both inclusive; 0 and all ones are open bounds (no time
// member when both are open). Throws XCHECK::TXCheck.
qx::ComPtr<IObjectSet> BuildTimeFilter(LONGLONG from, LONGLONG to);

// The inspection times of the machine in [from, to]: its machine events of group 8 and id 3, in
// the order the storage gives them; latest only: the newest one. Throws XCHECK::TXCheck.
std::vector<LONGLONG> ExportTimesList(IObjectContainer* c, LONGLONG from, LONGLONG to, const OBJID& machine,
                                      bool latestOnly);

// The inspection set of one machine, re-read for one inspection time after another: the set
// header, the machine record and one point record per waveform, band and parameter object below
// the machine, each fed by its loader (loader i feeds point record i).
class InspBuilder {
 public:
  class DataLoader;
  class DataLoader_Wave;
  class DataLoader_Param;
  class DataLoader_Band;

  // log: the owner's event log for the failures of single points and data objects (may be null).
  InspBuilder(IObjectContainer* c, IEventLogHelper* log);
  ~InspBuilder();
  InspBuilder(const InspBuilder&) = delete;
  InspBuilder& operator=(const InspBuilder&) = delete;

  // False when a point or a data object failed (each failure logged); the set header and the
  // machine record throw XCHECK::TXCheck.
  bool Build(const OBJID& machine);
  // Every loader re-reads its data object's archived record of exactly that time (complete
  // records only); both machine times become t. Throws XCHECK::TXCheck.
  void SelectTime(LONGLONG t);
  const TInspection2_struct* Set() const { return &set_; }
  size_t LoaderCount() const { return loaders_.size(); }
  void Reset();

 private:
  void FillSetHeader(const OBJID& machine);
  void AddMachine(const OBJID& machine);
  void LoadPoints(const OBJID& machine);
  void LoadPointData(const OBJID& point, const TInspPoint_struct& header);
  void AddLoader(std::unique_ptr<DataLoader> loader, const TInspPoint_struct& header);
  void BindLoaders();
  TInspMachine_struct* Machine();
  void OpenReferenceData();
  // The short name of a direction or a unit in its directory; empty when there is none.
  std::u16string DirectionName(LONG id) const;
  std::u16string UnitName(LONG id) const;
  template <class F>
  void Guarded(F&& step);

  qx::ComPtr<IObjectContainer> c_;
  IEventLogHelper* log_;
  TInspection2_struct set_{};
  qx::ComPtr<IInspMachineArray> machines_;
  qx::ComPtr<IODRefDataDescShortSymbol> directions_, units_;
  IInspPointArray* points_ = nullptr;  // held by the machine record
  std::vector<std::unique_ptr<DataLoader>> loaders_;
  bool failed_ = false;
  USHORT syncIndex_ = 0;
};

}  // namespace qxcollectors
