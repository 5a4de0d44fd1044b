// Texts of the portable collector pages: status memos, counters and device error texts.
#include "devicefixture.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

class DeviceTexts : public PageTest {};

// The time is written and read as UTC, so the memos must show the same hour as given here. The
// fixed 42 seconds show that the memo cuts the time at the minute: 07:05:42 appears as 07:05, not
// 07:06.
FILETIME clockOf(int y, int mo, int d, int h, int mi) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = 42;
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

TEST_F(DeviceTexts, Pcx45StatusMemo) {
  struct Case {
    LONG version, serial;
    ULONG bytes;
    FILETIME clock;
    const char* memo;
  };
  // FileTimeToSystemTime refuses a value with the top bit set, so this clock can't be turned into
  // a date.
  const FILETIME bad{0xFFFFFFFFu, 0xFFFFFFFFu};
  // Free memory is bytes / 1024 with at most one decimal: 58572 / 1024 = 57.199 gives 57.2, 1024
  // gives a plain 1, and 563 / 1024 = 0.5498 gives 0.5.
  const Case cases[] = {
      {3, 1234, 58572, clockOf(2024, 3, 9, 7, 5),
       " PCX-45 Analyzer   Version: 3,   Serial number: 1234\n Device date/time:   2024-03-09   07:05\n"
       " Free memory (KB):   57.2"},
      {2, 7, 1024, clockOf(1999, 12, 31, 23, 59),
       " PCX-45 Analyzer   Version: 2,   Serial number: 7\n Device date/time:   1999-12-31   23:59\n"
       " Free memory (KB):   1"},
      // A clock that is no time leaves the value empty; a half kilobyte rounds down.
      {1, 0, 512 + 51, bad,
       " PCX-45 Analyzer   Version: 1,   Serial number: 0\n Device date/time:   \n Free memory (KB):   0.5"},
  };
  for (const Case& c : cases) {
    PCX45STATUSREC_tag rec{};
    rec.Version = c.version;
    rec.SerialNumber = c.serial;
    rec.FreeMemory = c.bytes;
    rec.DeviceTime = c.clock;
    EXPECT_EQ(Pcx45StatusText(rec), QString::fromUtf8(c.memo));
  }
  EXPECT_EQ(FreeMemoryText(58572), "57.2");
  EXPECT_EQ(FreeMemoryText(1024), "1");
  EXPECT_EQ(FreeMemoryText(0), "0");
}

TEST_F(DeviceTexts, Pcx25StatusMemoAndCounters) {
  PCX25STATUSREC_tag rec{};
  // Copies the nine characters without their terminator; the zero after them comes from the
  // cleared record.
  std::memcpy(rec.DeviceName, "PCX-25 #7", 9);
  rec.Version = 2;
  rec.SerialNumber = 77;
  // The two factors are multiplied and shown as they are, without a division by 1024: 25 * 1024 =
  // 25600.
  rec.FreeMemoryFactor1 = 25;
  rec.FreeMemoryFactor2 = 1024;
  rec.PointCount = 120;
  rec.MeasuredPointCount = 17;
  rec.DeviceTime = clockOf(2023, 1, 2, 3, 4);
  Pcx25StatusTexts t = Pcx25StatusText(rec);
  EXPECT_EQ(t.memo, " PCX-25 #7   Version: 2,   Serial number: 77\n Device date/time:   2023-01-02   03:04\n"
                    " Free memory (KB):   25600");
  EXPECT_EQ(t.points, "120");
  EXPECT_EQ(t.measuredPoints, "17");
  // A name that fills the whole field has no zero after it; large factors do not overflow.
  std::memset(rec.DeviceName, 'N', sizeof rec.DeviceName);
  // The product 10000000000 is above the 32-bit limit of 4294967295, so it has to be formed in a
  // wider type.
  rec.FreeMemoryFactor1 = 100000;
  rec.FreeMemoryFactor2 = 100000;
  rec.DeviceTime = FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu};
  t = Pcx25StatusText(rec);
  // Exactly 32 characters may appear, so the name has to be read by the length of the field and
  // not up to a zero.
  EXPECT_EQ(t.memo, " " + QString(32, u'N') + "   Version: 2,   Serial number: 77\n Device date/time:   \n"
                    " Free memory (KB):   10000000000");
}

TEST_F(DeviceTexts, DeviceErrors) {
  const QString generic = "Error!\n" + qx::toQString(FormatHResultText(E_FAIL, u".").view());
  // Without this check a missing system text would make both sides "Error!\n", and the generic
  // cases below would pass with an empty message.
  ASSERT_FALSE(generic.endsWith("!\n"));
  struct Case {
    DeviceModel model;
    LONG code;
    QString text;
  };
  // Each model has its own code table: "No points with data." is code 15 on one and code 10 on the
  // other.
  const Case cases[] = {
      {DeviceModel::Pcx45, 1, "No connection."},
      {DeviceModel::Pcx45, 15, "No points with data."},
      {DeviceModel::Pcx45, 20, "The number of routes stored in the device exceeds permitted value."},
      {DeviceModel::Pcx25, 10, "No points with data."},
      {DeviceModel::Pcx25, 14, "The number of measurement points in the route exceeds permitted value."},
      // Code 0 and the codes the tables lack never give an empty box.
      {DeviceModel::Pcx45, 0, generic},
      {DeviceModel::Pcx45, 16, generic},
      {DeviceModel::Pcx45, 40, generic},
      {DeviceModel::Pcx25, 11, generic},
      {DeviceModel::Pcx25, 40, generic},
      {DeviceModel::Pcx25, -3, generic},
  };
  // E_FAIL is passed for every case but shows up only where the code has no text of its own.
  for (const Case& c : cases) EXPECT_EQ(DeviceErrorText(c.model, c.code, E_FAIL), c.text) << c.code;
}

TEST_F(DeviceTexts, MachinePathsSplitAtTheLastBackslash) {
  // The separating backslash belongs to neither half, while the leading one stays. A path without
  // a backslash is all name, with an empty parent.
  EXPECT_EQ(SplitMachinePath("\\Plants\\North\\Pump"), std::make_pair(QString("\\Plants\\North"), QString("Pump")));
  EXPECT_EQ(SplitMachinePath("Pump"), std::make_pair(QString(), QString("Pump")));
  EXPECT_EQ(SplitMachinePath("\\North\\x\\y"), std::make_pair(QString("\\North\\x"), QString("y")));
}

TEST_F(DeviceTexts, Sensitivities) {
  // Values are limited to the range -1e10 to 1e10, and blanks around a number are ignored. Text
  // that is no number gives 0, and so does "nan", which many number parsers would accept.
  EXPECT_EQ(SensitivityFromText("1e12"), 1e10f);
  EXPECT_EQ(SensitivityFromText("-1e12"), -1e10f);
  EXPECT_EQ(SensitivityFromText("abc"), 0.0f);
  EXPECT_EQ(SensitivityFromText(" 2.5 "), 2.5f);
  EXPECT_EQ(SensitivityFromText("nan"), 0.0f);
}

}  // namespace
