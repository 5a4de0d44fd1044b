// The spreadsheet export of one machine of an inspection set: a workbook (.xlsx, libxlsxwriter)
// with the sheets Machine, Parameters, one per waveform, one per band group and one per
// synchronisation channel.
#pragma once

#include <cstdint>
#include <string>

#include "SurveySerial/SurveySerial.h"

namespace survey {

// Largest number of values a sheet column holds below its caption.
inline constexpr uint32_t kMaxColumnValues = 1048575;

class CRawXLSWriter {
 public:
  // Builds the number formats: the user locale's short date and time patterns joined by a blank,
  // as format codes, and "0.00". S_OK or the code of the failed locale read.
  HRESULT Begin();
  // Writes path + ".xlsx" for the machine (throws CHResError): E_UNEXPECTED without Begin,
  // E_INVALIDARG for a machine without status, regime or point array or a waveform longer than
  // a column, the file's error when it cannot be written (nothing is left then).
  void ExportMachine(const TInspection2_struct& set, const TInspMachine_struct& machine, const std::string& path);
  // Forgets the formats.
  HRESULT End();
  // Sheets the machine needs: 1 when its status is not 0, else the machine sheet, a parameters
  // sheet if there are parameters, one per waveform, per band group and per synchronisation
  // channel.
  static uint32_t CountSheets(const TInspMachine_struct& machine);

  const std::u16string& dateTimeFormat() const { return dateTimeFormat_; }

 private:
  std::u16string dateTimeFormat_;
  std::u16string valueFormat_;
};

// The Windows date and time pattern as spreadsheet format codes, token by token (quoted text
// kept as text).
std::u16string spreadsheetDateFormat(std::u16string_view pattern);

}  // namespace survey
