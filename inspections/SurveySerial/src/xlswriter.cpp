// The spreadsheet export of one machine (libxlsxwriter). The workbook is written to a temporary
// file beside path + ".xlsx" and renamed over it once it was written completely.
#include "xlswriter.h"

#include <sys/stat.h>
#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "hubx/hubx.h"
#include "inspbinary.h"
#include "qx/cnumber.h"
#include "qx/comptr.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qx/sync.h"
#include "qx/text.h"
#include "qx/zip.h"

namespace survey {
namespace {

// A null item and a refused interface both give an empty pointer. The HRESULT is dropped, and
// callers test the pointer.
template <class I>
qx::ComPtr<I> asItem(IUnknown* item) {
  qx::ComPtr<I> p;
  if (item) item->QueryInterface(QX_UUIDOF(I), p.put_void());
  return p;
}

template <size_t N>
std::string utf8Of(const WCHAR (&field)[N]) {
  // Stops at the array's end, so a field filled without a terminator is still read within its
  // bounds.
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return qx::toUtf8(std::u16string_view(field, n));
}

std::string utf8Of(const WCHAR* s) { return s ? qx::toUtf8(s) : std::string(); }

// One point of the machine with its item's interface.
template <class I>
struct Entry {
  // The index in the machine's Points buffer, not PointNum. The sheets use it to get back to the
  // point's record.
  ULONG position;
  qx::ComPtr<I> item;
};

// The entries keep references to the items, but their positions mean something only with the
// machine that classify was given.
struct Classified {
  std::vector<Entry<IInspParam>> params;
  std::vector<Entry<IUnknown>> waves;  // IInspWave or IInspWave2
  // One group for each PointNum and DirCode pair, and one sheet for each group, in key order. A
  // group is created by its first band, so it is never empty.
  std::map<std::pair<USHORT, ULONG>, std::vector<Entry<IInspBand>>> bands;
  // Identifiers found in the waves, each once: waves with {1, 2} and {2} give two entries and so
  // two sheets.
  std::set<USHORT> syncIds;
};

// Parameters, waveforms (either layout) and bands, asked in this order; other items are skipped.
Classified classify(const TInspMachine_struct& m) {
  Classified c;
  const ULONG n = m.Points->GetCount();
  const TInspPoint_struct* pts = m.Points->GetBuffer();
  for (ULONG i = 0; i < n; ++i) {
    if (!pts[i].Item) continue;
    // The first interface that answers decides, so an item offering several is listed once.
    if (auto p = asItem<IInspParam>(pts[i].Item)) {
      c.params.push_back({i, std::move(p)});
      continue;
    }
    // Borrowed from the wave's record, which stays alive through the entry stored in c.waves.
    IInspSyncArray* sync = nullptr;
    if (auto w = asItem<IInspWave>(pts[i].Item)) {
      sync = w->GetData()->Sync;
      c.waves.push_back({i, qx::ComPtr<IUnknown>(w.get())});
    } else if (auto w2 = asItem<IInspWave2>(pts[i].Item)) {
      sync = w2->GetData()->Sync;
      c.waves.push_back({i, qx::ComPtr<IUnknown>(w2.get())});
    } else if (auto b = asItem<IInspBand>(pts[i].Item)) {
      c.bands[{pts[i].PointNum, pts[i].DirCode}].push_back({i, std::move(b)});
      // Bands have no sync records, so they leave before the loop that gathers identifiers.
      continue;
    } else {
      continue;
    }
    const ULONG k = sync ? sync->GetCount() : 0;
    for (ULONG j = 0; j < k; ++j) c.syncIds.insert(sync->GetBuffer()[j].SyncID);
  }
  return c;
}

// A waveform's fields common to both layouts.
struct WaveView {
  ULONG unitTypeCode;
  FLOAT highFreq;
  // Wide enough for both layouts: the first has a 16-bit count, the second a 32-bit one.
  ULONG samples;
  ULONG averageType;
  USHORT averageNumber;
  ULONG averageSyncType;
  FLOAT minValue, maxValue, scale, offset;
  // This pointer, sync and unitType are borrowed from the wave's record, so a view must not
  // outlive the wave.
  IUnknown* values;
  IInspSyncArray* sync;
  const WCHAR* unitType;
};

template <class R>
WaveView viewOf(const R& w) {
  // Filled by position: the order here must follow the members of WaveView.
  return {w.UnitTypeCode, w.HighFreq, w.Samples,  w.AverageType, w.AverageNumber, w.AverageSyncType, w.MinValue,
          w.MaxValue,     w.Scale,    w.Offset,   w.Values,      w.Sync,          w.UnitType};
}

// Meant for the entries of Classified::waves. classify has found one of the two interfaces there,
// so the second query is not tested. The temporary pointers end here, and the caller's reference
// to the wave keeps the data in place.
WaveView viewOf(IUnknown* wave) {
  if (auto w = asItem<IInspWave>(wave)) return viewOf(*w->GetData());
  return viewOf(*asItem<IInspWave2>(wave)->GetData());
}

// Values of neither array type, or none at all, count as 0, just as the wave sheet writes no
// values for them.
ULONG valueCount(IUnknown* values) {
  if (auto f = asItem<IFloatArray>(values)) return f->GetCount();
  if (auto w = asItem<IWordArray>(values)) return w->GetCount();
  return 0;
}

// A null format leaves a cell in the workbook's default look.
struct Styles {
  lxw_format* plain = nullptr;  // centred sheets only
  lxw_format* date = nullptr;
  lxw_format* value = nullptr;
};

// Writes to one sheet; rows and columns count from 1.
class Sheet {
 public:
  // Keeps a reference to the styles, so they must outlive the sheet. Export holds them as members
  // and its sheets are locals of its methods.
  Sheet(lxw_worksheet* ws, const Styles& st) : ws_(ws), st_(st) {}
  // A value that is not a finite number leaves the cell formatted and empty: the sheet's XML has
  // no text for it ("NAN" or "INF" make the workbook unreadable).
  void number(uint32_t row, uint16_t col, double v) { write(row, col, v, st_.plain); }
  void text(uint32_t row, uint16_t col, const std::string& s) {
    worksheet_write_string(ws_, row - 1, col - 1, s.c_str(), st_.plain);
  }
  void value(uint32_t row, uint16_t col, double v) { write(row, col, v, st_.value); }
  void valueFormatOnly(uint32_t row, uint16_t col) { worksheet_write_blank(ws_, row - 1, col - 1, st_.value); }
  // FILETIME -> SYSTEMTIME -> date serial, no time-zone conversion; a time that does not convert
  // leaves the cell formatted and empty.
  void date(uint32_t row, uint16_t col, const FILETIME& t) {
    SYSTEMTIME st{};
    DATE d = 0;
    if (FileTimeToSystemTime(&t, &st) && SystemTimeToVariantTime(&st, &d))
      worksheet_write_number(ws_, row - 1, col - 1, d, st_.date);
    else
      worksheet_write_blank(ws_, row - 1, col - 1, st_.date);
  }
  void widths(std::initializer_list<double> w) {
    // The library's columns count from 0 and are used directly here, unlike in the methods that
    // take a row and a column.
    uint16_t col = 0;
    for (double x : w) {
      worksheet_set_column(ws_, col, col, x, st_.plain);
      ++col;
    }
  }
  void captions(std::initializer_list<const char*> names) {
    // Captions fill row 1, which is why the tables start their data in row 2.
    uint16_t col = 1;
    for (const char* n : names) text(1, col++, n);
  }

 private:
  void write(uint32_t row, uint16_t col, double v, lxw_format* format) {
    if (std::isfinite(v))
      worksheet_write_number(ws_, row - 1, col - 1, v, format);
    else
      worksheet_write_blank(ws_, row - 1, col - 1, format);
  }

  lxw_worksheet* ws_;
  const Styles& st_;
};

class Export {
 public:
  Export(lxw_workbook* wb, const std::u16string& dateFormat) : wb_(wb) {
    const std::string date = qx::toUtf8(dateFormat);
    // Only the date needs a format on the Machine sheet; plain and value stay null in flat_. The
    // workbook owns the formats and frees them when it is closed.
    flat_.date = workbook_add_format(wb);
    format_set_num_format(flat_.date, date.c_str());
    centred_.plain = workbook_add_format(wb);
    format_set_align(centred_.plain, LXW_ALIGN_CENTER);
    centred_.date = workbook_add_format(wb);
    format_set_num_format(centred_.date, date.c_str());
    format_set_align(centred_.date, LXW_ALIGN_CENTER);
    centred_.value = workbook_add_format(wb);
    // Changes only the display: 3.14159 shows as 3.14 while the cell keeps the full number.
    format_set_num_format(centred_.value, "0.00");
    format_set_align(centred_.value, LXW_ALIGN_CENTER);
    if (!flat_.date || !centred_.plain || !centred_.date || !centred_.value) failWith(E_OUTOFMEMORY);
  }

  // Writes the sheet every export has. c is null for a machine whose inspection status is not 0,
  // and the sheet then ends after row 6.
  void machine(const TInspection2_struct& s, const TInspMachine_struct& m, const Classified* c) {
    Sheet sh(add("Machine"), flat_);
    sh.widths({16, 20, 40});
    auto row = [&](uint32_t r, const char* caption, double b, const std::string* text) {
      sh.text(r, 1, caption);
      sh.number(r, 2, b);
      if (text) sh.text(r, 3, *text);
    };
    std::string t = utf8Of(s.CompanyName);
    row(1, "CompanyID", s.CompanyID, &t);
    t = utf8Of(s.PlantName);
    row(2, "PlantID", s.PlantID, &t);
    t = utf8Of(s.ShopName);
    row(3, "ShopID", s.ShopID, &t);
    t = utf8Of(m.Name);
    row(4, "MachineID", m.MachineID, &t);
    ULONG regime = 0;
    // A regime that cannot be read is written as 0 with an empty description; it does not stop the
    // export.
    if (FAILED(m.regime->OLE_GetValue(&regime))) regime = 0;
    BSTR desc = nullptr;
    t.clear();
    if (SUCCEEDED(m.regime->OLE_GetDescription(&desc)) && desc) t = qx::toUtf8(desc);
    // Runs whether or not the description was obtained, since SysFreeString accepts null.
    SysFreeString(desc);
    row(5, "regime", regime, &t);
    t = utf8Of(m.InspectionStatus->GetDescription());
    row(6, "InspectionStatusID", m.InspectionStatus->GetValue(), &t);
    if (!c) return;
    sh.text(7, 1, "StartTimeLocal");
    sh.date(7, 2, m.StartTimeLocal);
    sh.text(8, 1, "StopTimeLocal");
    sh.date(8, 2, m.StopTimeLocal);
    row(9, "bias", s.bias, nullptr);
    row(10, "ParametersNum", static_cast<double>(c->params.size()), nullptr);
    row(11, "VibroNum", static_cast<double>(c->waves.size()), nullptr);
  }

  void parameters(const TInspMachine_struct& m, const Classified& c) {
    // No empty sheet is made, and CountSheets leaves it out under the same condition.
    if (c.params.empty()) return;
    Sheet sh(add("Parameters"), centred_);
    sh.widths({9, 9, 9, 9, 9, 11, 20, 9, 9});
    sh.captions({"PointNum", "Dir", "Abbrev", "UnitType", "DirCode", "UnitTypeCode", "Time", "Validity", "Value"});
    uint32_t r = 2;
    for (const auto& e : c.params) {
      const TInspPoint_struct& p = m.Points->GetBuffer()[e.position];
      const TInspParam_struct& rec = *e.item->GetData();
      sh.number(r, 1, p.PointNum);
      sh.text(r, 2, utf8Of(p.Dir));
      sh.text(r, 3, utf8Of(p.Abbrev));
      sh.text(r, 4, utf8Of(rec.UnitType));
      // The codes are unsigned in the record but shown as signed: 0xFFFFFFFF appears as -1.
      sh.number(r, 5, static_cast<int32_t>(p.DirCode));
      sh.number(r, 6, static_cast<int32_t>(rec.UnitTypeCode));
      sh.date(r, 7, p.Time);
      sh.number(r, 8, static_cast<int32_t>(p.Validity));
      sh.value(r, 9, rec.Value);
      ++r;
    }
  }

  // Makes one sheet for each wave: its properties stand once in row 2, while the values and the
  // sync identifiers run down their own columns from there. It also collects the sync records in
  // channels_, so it has to run before syncs.
  void waves(const TInspMachine_struct& m, const Classified& c) {
    for (const auto& e : c.waves) {
      const TInspPoint_struct& p = m.Points->GetBuffer()[e.position];
      const WaveView w = viewOf(e.item.get());
      char name[64];
      // Point 3 with direction 2 gives "Wave3-2". A second wave of the same point and direction
      // asks for the same name and gets the numbered one from add.
      std::snprintf(name, sizeof name, "Wave%hd-%d", static_cast<short>(p.PointNum), static_cast<int>(p.DirCode));
      Sheet sh(add(name), centred_);
      sh.widths({9, 9, 9, 9, 9, 11, 20, 9, 9, 15, 15, 15, 15, 15, 15, 15, 15, 15});
      sh.captions({"PointNum", "Dir", "Abbrev", "UnitType", "DirCode", "UnitTypeCode", "Time", "HighFreq", "Samples",
                   "AverageType", "AverageNumber", "AverageSyncType", "MinValue", "MaxValue", "Validity", "Value",
                   "SyncCount", "SyncID"});
      sh.number(2, 1, p.PointNum);
      sh.text(2, 2, utf8Of(p.Dir));
      sh.text(2, 3, utf8Of(p.Abbrev));
      // unitType is a plain pointer here and its array length is lost, hence the explicit limit of
      // 16 units.
      size_t units = 0;
      while (units < 16 && w.unitType[units]) ++units;
      sh.text(2, 4, qx::toUtf8(std::u16string_view(w.unitType, units)));
      sh.number(2, 5, static_cast<int32_t>(p.DirCode));
      sh.number(2, 6, static_cast<int32_t>(w.unitTypeCode));
      sh.date(2, 7, p.Time);
      sh.value(2, 8, w.highFreq);
      sh.number(2, 9, w.samples);
      sh.number(2, 10, static_cast<int32_t>(w.averageType));
      sh.number(2, 11, w.averageNumber);
      sh.number(2, 12, static_cast<int32_t>(w.averageSyncType));
      sh.value(2, 13, w.minValue);
      sh.value(2, 14, w.maxValue);
      sh.number(2, 15, static_cast<int32_t>(p.Validity));
      // Float values are written as they are. Word values are codes, turned into measured values
      // by scale and offset: code 100 with scale 0.5 and offset 1 gives 51. The first value stands
      // in row 2.
      if (auto f = asItem<IFloatArray>(w.values)) {
        const FLOAT* v = f->Ary();
        for (ULONG i = 0, n = f->GetCount(); i < n; ++i) sh.value(i + 2, 16, v[i]);
      } else if (auto codes = asItem<IWordArray>(w.values)) {
        const USHORT* v = codes->Ary();
        for (ULONG i = 0, n = codes->GetCount(); i < n; ++i)
          sh.value(i + 2, 16, static_cast<double>(static_cast<FLOAT>(v[i]) * w.scale + w.offset));
      }
      const ULONG k = w.sync ? w.sync->GetCount() : 0;
      sh.number(2, 17, k);
      for (ULONG j = 0; j < k; ++j) {
        const TInspSyncWave2_struct& rec = w.sync->GetBuffer()[j];
        sh.number(j + 2, 18, rec.SyncID);
        // Holds the address of the record inside the wave's array, not a copy. It stays valid
        // because Classified keeps the wave alive during the export.
        channels_.emplace(rec.SyncID, &rec);  // the first record of an identifier stays
      }
    }
  }

  // Makes one sheet for each group. Columns 1 to 8 describe the group once in row 2, taken from
  // its key and its first band; columns 9 to 21 get one row for each band.
  void bands(const TInspMachine_struct& m, const Classified& c) {
    for (const auto& [key, group] : c.bands) {
      char name[64];
      std::snprintf(name, sizeof name, "Band%hd-%d", static_cast<short>(key.first), static_cast<int>(key.second));
      Sheet sh(add(name), centred_);
      sh.widths({9, 9, 9, 9, 9, 11, 20, 10, 9, 15, 15, 15, 15, 15, 15, 15, 15, 15, 20, 20, 15});
      sh.captions({"PointNum", "Dir", "Abbrev", "UnitType", "DirCode", "UnitTypeCode", "Time", "BandsCount", "BandID",
                   "BandType", "FreqType", "ValueType", "Fc", "Flow", "Fhigh", "TachoPointNum", "Validity", "Value",
                   "PhaseValue-Degree", "CuttingRelBandsCount", "CuttingRelBands"});
      const TInspPoint_struct& first = m.Points->GetBuffer()[group.front().position];
      const TInspBand_struct& fb = *group.front().item->GetData();
      sh.number(2, 1, key.first);
      sh.text(2, 2, utf8Of(first.Dir));
      sh.text(2, 3, utf8Of(first.Abbrev));
      sh.text(2, 4, utf8Of(fb.UnitType));
      sh.number(2, 5, key.second);
      sh.number(2, 6, fb.UnitTypeCode);
      sh.date(2, 7, first.Time);
      sh.number(2, 8, static_cast<double>(group.size()));
      uint32_t r = 2;
      for (const auto& e : group) {
        const TInspBand_struct& b = *e.item->GetData();
        sh.number(r, 9, b.BandID);
        sh.number(r, 10, b.BandType);
        sh.number(r, 11, b.FreqType);
        sh.number(r, 12, b.ValueType);
        sh.value(r, 13, b.Fc);
        sh.value(r, 14, b.Flow);
        sh.value(r, 15, b.Fhigh);
        sh.number(r, 16, b.TachoPointNum);
        sh.number(r, 17, m.Points->GetBuffer()[e.position].Validity);
        sh.value(r, 18, b.Value);
        // A band without a phase leaves column 19 untouched.
        if (b.Phase) {
          const TInspPhase_tag& ph = *b.Phase->GetData();
          ULONG unit = 0;
          HRESULT hr = ph.Unit ? ph.Unit->OLE_GetValue(&unit) : E_POINTER;
          // A phase whose unit cannot be read ends the whole export, because its value could not
          // be put under the degree caption.
          if (FAILED(hr)) failWith(hr);
          // The factor is 1/pi, so a value in unit 501 is turned from radians into degrees: 1.5708
          // gives about 90. Unit 502 is written unchanged, and another unit gives a formatted,
          // empty cell.
          if (unit == 501)
            sh.value(r, 19, static_cast<double>(ph.Value) * 180 * 0.3183098861837907);
          else if (unit == 502)
            sh.value(r, 19, ph.Value);
          else
            sh.valueFormatOnly(r, 19);
        }
        // A null pointer gives an empty result here, so bands without the array leave columns 20
        // and 21 untouched.
        if (auto cut = asItem<IWordArray>(b.CuttingRelBands)) {
          const ULONG n = cut->GetCount();
          sh.number(r, 20, n);
          std::string list;
          for (ULONG i = 0; i < n; ++i) {
            char num[16];
            // The comma comes before each number but the first, and the numbers are shown as
            // signed 16-bit: 1, 2 and 65535 give "1,2,-1".
            std::snprintf(num, sizeof num, i ? ",%hd" : "%hd", static_cast<short>(cut->Ary()[i]));
            list += num;
          }
          sh.text(r, 21, list);
        }
        ++r;
      }
    }
  }

  // Makes one sheet for each identifier collected by waves, in ascending order. Without that call
  // before it there is nothing to write.
  void syncs(const TInspMachine_struct& m) {
    for (const auto& [id, rec] : channels_) {
      char name[32];
      std::snprintf(name, sizeof name, "Sync%hd", static_cast<short>(id));
      Sheet sh(add(name), centred_);
      sh.widths({10, 20, 10, 10});
      sh.captions({"PointNum", "Time", "Resolution", "Numbers"});
      sh.number(2, 1, rec->PointNum);
      // PointNum serves as a zero-based index into the points here. Outside the range the time
      // cell stays empty.
      if (rec->PointNum < m.Points->GetCount()) sh.date(2, 2, m.Points->GetBuffer()[rec->PointNum].Time);
      sh.number(2, 3, rec->Resolution);
      const ULONG k = rec->Numbers ? rec->Numbers->GetCount() : 0;
      for (ULONG i = 0; i < k; ++i) sh.number(i + 2, 4, rec->Numbers->Ary()[i]);
    }
  }

 private:
  // A new sheet named name, or "Sheet <number>" when the name is refused (a duplicate, without
  // case).
  lxw_worksheet* add(const char* name) {
    // Counts every sheet, not only the renamed ones, so the substitute name carries the sheet's
    // place: a third sheet with a refused name becomes "Sheet 3".
    ++number_;
    char fallback[32];
    if (workbook_validate_sheet_name(wb_, name) != LXW_NO_ERROR) {
      std::snprintf(fallback, sizeof fallback, "Sheet %u", number_);
      name = fallback;
    }
    lxw_worksheet* ws = workbook_add_worksheet(wb_, name);
    if (!ws) failWith(E_OUTOFMEMORY);
    return ws;
  }

  lxw_workbook* wb_;
  Styles flat_, centred_;
  unsigned number_ = 0;
  std::map<USHORT, const TInspSyncWave2_struct*> channels_;
};

// Spreadsheet codes of a Windows date and time pattern.
void appendLiteral(std::u16string& out, char16_t c) {
  // Letters and digits could be taken for format codes, so each gets a backslash, as do the quote
  // and the backslash itself. Separators such as a dot or a colon pass as they are.
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'"' || c == u'\\') {
    out += u'\\';
  }
  out += c;
}

}  // namespace

std::u16string spreadsheetDateFormat(std::u16string_view p) {
  std::u16string out;
  size_t i = 0;
  while (i < p.size()) {
    const char16_t c = p[i];
    if (c == u'\'') {  // quoted text; '' is a quote
      size_t j = i + 1;
      if (j < p.size() && p[j] == u'\'') {
        appendLiteral(out, u'\'');
        i = j + 1;
        continue;
      }
      while (j < p.size() && p[j] != u'\'') appendLiteral(out, p[j++]);
      // Steps over the closing quote. If there is none, i passes the end of the pattern and the
      // outer loop stops.
      i = j + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < p.size() && p[i + run] == c) ++run;
    switch (c) {
      // Longer runs are cut to the longest code used here: "ddddd" gives "dddd".
      case u'd': out.append(std::min<size_t>(run, 4), u'd'); break;
      case u'M': out.append(std::min<size_t>(run, 4), u'm'); break;
      // Years have two or four digits only: "y" gives "yy" and "yyy" gives "yyyy".
      case u'y': out.append(run <= 2 ? 2 : 4, u'y'); break;
      case u'h':
      // Both hour letters give the same code. Whether the clock has 12 or 24 hours depends on an
      // AM/PM code elsewhere in the format.
      case u'H': out.append(std::min<size_t>(run, 2), u'h'); break;
      case u'm': out.append(std::min<size_t>(run, 2), u'm'); break;
      case u's': out.append(std::min<size_t>(run, 2), u's'); break;
      case u't': out += run == 1 ? u"A/P" : u"AM/PM"; break;
      case u'g': break;  // the era is not shown
      default:
        for (size_t k = 0; k < run; ++k) appendLiteral(out, c);
    }
    i += run;
  }
  return out;
}

// Must succeed before ExportMachine, which takes an empty dateTimeFormat_ as a sign that it was
// not called. If the locale cannot be read, the format stays as it was.
HRESULT CRawXLSWriter::Begin() {
  char16_t date[256] = {}, time[256] = {};
  if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, date, 256) ||
      !GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, time, 256))
    return HRESULT_FROM_WIN32(GetLastError());
  dateTimeFormat_ = spreadsheetDateFormat(std::u16string(date) + u" " + time);
  valueFormat_ = u"0.00";
  return S_OK;
}

HRESULT CRawXLSWriter::End() {
  // Makes ExportMachine refuse to run until the next Begin.
  dateTimeFormat_.clear();
  valueFormat_.clear();
  return S_OK;
}

// Repeats the sheet decisions of the export without writing anything, so a change to the sheets
// there must be made here too. With 3 parameters, 2 waves, 2 band groups and 3 sync identifiers it
// gives 1 + 1 + 2 + 2 + 3 = 9.
uint32_t CRawXLSWriter::CountSheets(const TInspMachine_struct& m) {
  if (!m.InspectionStatus || m.InspectionStatus->GetValue() != 0 || !m.Points) return 1;
  const Classified c = classify(m);
  return static_cast<uint32_t>(1 + (c.params.empty() ? 0 : 1) + c.waves.size() + c.bands.size() + c.syncIds.size());
}

void CRawXLSWriter::ExportMachine(const TInspection2_struct& set, const TInspMachine_struct& m,
                                  const std::string& path) {
  // This and the checks that follow run before the temporary file is made, so input refused here
  // touches nothing on disk.
  if (dateTimeFormat_.empty()) failWith(E_UNEXPECTED);
  if (!m.InspectionStatus || !m.regime || !m.Points) failWith(E_INVALIDARG);
  const bool full = m.InspectionStatus->GetValue() == 0;
  Classified c;
  if (full) {
    c = classify(m);
    for (const auto& e : c.waves) {
      const WaveView w = viewOf(e.item.get());
      // Each value takes a row of its own, so every list that fills a column is checked against
      // the limit before the first sheet is made.
      if (valueCount(w.values) > kMaxColumnValues || (w.sync && w.sync->GetCount() > kMaxColumnValues))
        failWith(E_INVALIDARG);
      const ULONG k = w.sync ? w.sync->GetCount() : 0;
      for (ULONG j = 0; j < k; ++j) {
        IIntArray* numbers = w.sync->GetBuffer()[j].Numbers;
        if (numbers && numbers->GetCount() > kMaxColumnValues) failWith(E_INVALIDARG);
      }
    }
  }
  std::printf("Data for machine %d have been converted\n", 1);
  std::fflush(stdout);

  TempBeside tmp(path + ".xlsx");
  // Readable by others, as the native inspection files are (the temporary file is the owner's).
  if (fchmod(tmp.fd.fd, 0644) != 0) failWith(qx::hresultFromErrno(errno));
  tmp.fd.close();  // the workbook is written by name
  // The library prints the sheets' numbers with the C library's printf when it closes the
  // workbook: in the C locale, or a desktop with a decimal comma writes "1,5", which a
  // spreadsheet refuses.
  const qx::CLocaleScope cLocale;
  lxw_workbook* wb = workbook_new(tmp.path.c_str());
  if (!wb) failWith(E_OUTOFMEMORY);
  lxw_error written = LXW_NO_ERROR;
  // The order counts: waves fills the sync records that syncs writes.
  try {
    Export x(wb, dateTimeFormat_);
    x.machine(set, m, full ? &c : nullptr);
    if (full) {
      x.parameters(m, c);
      x.waves(m, c);
      x.bands(m, c);
      x.syncs(m);
    }
  } catch (...) {
    // Closing is also what frees the workbook, so it happens on failure too. Whatever it writes
    // goes to the temporary name, and commit is not reached.
    workbook_close(wb);
    throw;
  }
  // Reset so that a value left by an earlier call is not reported as the reason the workbook could
  // not be created.
  errno = 0;
  written = workbook_close(wb);
  if (written != LXW_NO_ERROR)
    failWith(written == LXW_ERROR_CREATING_XLSX_FILE && errno ? qx::hresultFromErrno(errno) : STG_E_WRITEFAULT);
  // The library writes the parts through temporary files first and takes a part whose writes
  // failed (a full disk) for written: the workbook must read back whole.
  if (FAILED(qx::zip::checkXmlParts(tmp.path))) failWith(STG_E_WRITEFAULT);
  // Comes last, so a file already at the target path is replaced only after the workbook has
  // closed without error and passed the check.
  tmp.commit();
}

}  // namespace survey
