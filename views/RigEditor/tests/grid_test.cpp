// The machine grid: layout, cell texts, regimes, block selection, column groups, the stored
// layout record and a drawn machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPalette>
#include <QTest>

#include <cstring>
#include <filesystem>

#include "langstrings.h"
#include "machinegrid.h"
#include "qx/oleauto.h"
#include "qx/paths.h"
#include "qx/text.h"
#include "qx/commalocale.h"
#include "qx/qt_app.h"
#include "qx/ui/messagebox.h"

namespace {

using namespace rigeditor;

// Stands in for the grid's owner and keeps what the grid reports, so tests can check it
// afterwards. The object pointers in notified are stored raw, without a reference, so they are
// good only for comparing while the machine that owns them is alive.
struct RecordingHost : MachineGridHost {
  CGridTypeLists lists;
  std::vector<std::pair<ULONG, IDispatch*>> notified;
  int commandUpdates = 0;
  std::string hint;
  LANGID lang = 1033;
  CGridTypeLists& typeLists() override { return lists; }
  LANGID language() const override { return lang; }
  void notify(ULONG state, IDispatch* object) override { notified.emplace_back(state, object); }
  void updateCommands() override { ++commandUpdates; }
  void setHint(const std::string& text) override { hint = text; }
};

// Describe returns the cell's coordinates, so a hint such as "1:34" shows which cell the grid
// asked about. Validate ignores the column: it judges the parameter of the row, and a row with no
// parameter passes.
struct Rules : CMachineGridRules {
  std::string Describe(int row, int column) override {
    return std::to_string(row) + ":" + std::to_string(column);
  }
  // A level that is not set is invalid.
  bool Validate(int row, int) override {
    CParameter* q = nullptr;
    gridWnd()->pointAt(row, nullptr, &q);
    return !q || (q->record().controlMask & E_SET_PP);
  }
};

// Each parameter is made a band with an absolute Hz range, so tests that need a plain parameter or
// another range type change the record themselves. The channel count is stored unchecked, which
// lets a test ask for 0 or 3 channels.
qx::ComPtr<CPoint> makePoint(ULONG channels, size_t parameters, ULONG signalType = EN_SIGNAL_WAVE) {
  qx::ComPtr<CPoint> p = CPoint::create();
  p->record().channels = channels;
  p->signal().signalType = signalType;
  for (size_t i = 0; i < parameters; ++i) {
    qx::ComPtr<CParameter> par = CParameter::create();
    par->record().bandParam = EN_BP_BAND;
    par->record().rangeType = E_BAND_RANGES_ABSOLUTE_HZ;
    p->parameters()->append(par);
  }
  return p;
}

class MachineGrid : public ::testing::Test {
 protected:
  // The automatic IDCANCEL keeps a message box from stopping the run to wait for a user. The list
  // ids matter to the tests: a record that holds unit 1 shows "mm/s", while an id without an
  // entry, such as direction 7, shows "-". The lists are filled before any test attaches the grid.
  void SetUp() override {
    CLangStrings::instance().SetLanguage(1033);
    qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions&) { return IDCANCEL; });
    elements = CElementArray::create();
    CNameIDArray* units = host.lists.list(kUnitTypes);
    units->addItem(1, "mm/s", "");
    units->addItem(2, "mV", "");
    units->addItem(3, "g", "");
    CNameIDArray* dirs = host.lists.list(kDirectionTypes);
    dirs->addItem(1, "V", "");
    dirs->addItem(2, "H", "");
    host.lists.list(kAverageTypes)->addItem(1, "Lin", "");
    host.lists.list(kSyncTypes)->addItem(0, "Off", "");
    host.lists.list(kSpectrumWindows)->addItem(1, "Hann", "");
    host.lists.machineTemplate();
    host.lists.fillOwnLists();
    grid.resize(1400, 600);
  }
  // The result is a borrowed pointer. The local reference ends on return, so the element lives on
  // through the elements array and the pointer must not be used once a test replaces that array.
  CElement* addElement(const char* name, std::vector<qx::ComPtr<CPoint>> points) {
    qx::ComPtr<CElement> e = CElement::create();
    BSTR n = SysAllocString(qx::toUtf16(name).c_str());
    e->put_Name(n);
    SysFreeString(n);
    for (auto& p : points) e->appendPoint(p);
    elements->append(e);
    return e.get();
  }
  // The automatic answer is set through a free function and not kept in the fixture, so it has to
  // be removed here or it would still answer boxes in later tests.
  void TearDown() override { qx::ui::setMessageBoxAutoAnswer({}); }
  // Must be called again after elements is replaced or the host's language changes, because the
  // grid is given the raw array pointer and picks its font at this point.
  void attach() { grid.Attach(elements.get(), &host); }
  QString text(int r, int c) const { return grid.grid().value(r, c); }
  qx::grid::GridModel& m() { return grid.grid(); }

  // The order of these members matters. They are destroyed in reverse, so the grid goes first,
  // while the host and the elements it was attached to still exist.
  RecordingHost host;
  qx::ComPtr<CElementArray> elements;
  CMachineGridWnd grid;
};

TEST_F(MachineGrid, ColumnsHeadersAndWidths) {
  attach();
  EXPECT_EQ(m().columns(), 42);
  EXPECT_TRUE(m().isColumnHidden(0));
  EXPECT_EQ(text(0, COL_ELEMENT), "Element");
  EXPECT_EQ(text(0, COL_NUMBER), "#");
  EXPECT_EQ(text(0, COL_SWND_1), "Sp.Window");
  EXPECT_EQ(text(0, COL_SWND_3), "Overlap %");
  EXPECT_EQ(text(0, COL_ROTATION), "Run speed");
  EXPECT_EQ(m().spanAt(0, COL_CONTROL_42), (qx::grid::Span{0, COL_CONTROL_41, 1, 2}));
  // These are the head columns of the collapsible groups. An expand state of 2 means expanded and
  // 1 means collapsed, as the later collapse checks show.
  for (int h : {3, 6, 10, 15, 18, 24, 25, 33}) {
    EXPECT_EQ(m().style(0, h).control, kCellHeadButton) << h;
    EXPECT_EQ(m().style(0, h).attribute(UA_EXPAND_STATE).toInt(), 2) << h;
  }
  const std::pair<int, int> widths[] = {{1, 100}, {2, 50}, {6, 120}, {10, 110}, {11, 100},
                                        {15, 100}, {17, 100}, {24, 90}, {25, 120}};
  for (const auto& [c, w] : widths) EXPECT_EQ(m().columnWidth(c), w) << c;
  EXPECT_EQ(m().columnWidth(3), m().defaultColumnWidth());
  // An empty machine shows one empty row.
  EXPECT_EQ(m().rows(), 2);
  // The one span is the header cell over COL_CONTROL_41 and COL_CONTROL_42, so the empty row adds
  // none of its own.
  EXPECT_TRUE(m().spans().size() == 1);
  // Russian: Arial.
  host.lang = 1049;
  attach();
  ASSERT_TRUE(m().baseStyle().font.has_value());
  EXPECT_EQ(m().baseStyle().font->family(), "Arial");
}

// The table holds the row rules. Without parameters one channel takes a single row of 20 pixels,
// and two channels take 20 + 0 + 20 + 0, two rows each with the second of no height. With
// parameters each one takes two rows of 10, so three give six rows, which two channels share three
// and three. An ESPECTRUM signal adds one filter row of 36.
TEST_F(MachineGrid, LayoutSpansAndHeights) {
  struct Case {
    ULONG channels;
    size_t params;
    ULONG signal;
    int rows;                       // block rows with the filter row
    std::vector<int> heights;       // of the block's rows
  } cases[] = {
      {1, 0, EN_SIGNAL_WAVE, 1, {20}},
      {2, 0, EN_SIGNAL_WAVE, 4, {20, 0, 20, 0}},
      {1, 3, EN_SIGNAL_WAVE, 6, {10, 10, 10, 10, 10, 10}},
      {2, 3, EN_SIGNAL_SPECTRUM, 6, {10, 10, 10, 10, 10, 10}},
      {1, 0, EN_SIGNAL_ESPECTRUM, 2, {20, 36}},
      {2, 3, EN_SIGNAL_ESPECTRUM, 7, {10, 10, 10, 10, 10, 10, 36}},
  };
  for (const Case& c : cases) {
    elements = CElementArray::create();
    CElement* e = addElement("E1", {makePoint(c.channels, c.params, c.signal)});
    attach();
    CPoint* p = e->pointAt(0);
    SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.params << " par, signal " << c.signal);
    ASSERT_EQ(m().rows(), 1 + c.rows);
    for (int r = 0; r < c.rows; ++r) EXPECT_EQ(m().rowHeight(1 + r), c.heights[static_cast<size_t>(r)]) << r;
    // The filter row belongs to the element's span but not to the point's. With two channels,
    // three parameters and ESPECTRUM, the element name spans 7 rows, while the number, measurement
    // and rotation cells span 6 and each transducer cell spans 3.
    const int block = c.rows - (c.signal == EN_SIGNAL_ESPECTRUM ? 1 : 0);
    if (c.rows > 1) {
      EXPECT_EQ(m().spanAt(1, COL_ELEMENT)->rows, c.rows);
    }
    if (block > 1) {
      EXPECT_EQ(m().spanAt(1, COL_NUMBER)->rows, block);
      EXPECT_EQ(m().spanAt(1, COL_MEASURE)->rows, block);
      EXPECT_EQ(m().spanAt(1, COL_ROTATION)->rows, block);
      EXPECT_EQ(m().style(1, COL_MEASURE).border[qx::grid::kBottom].isValid(), true);
    }
    if (c.channels == 2) {
      EXPECT_EQ(m().spanAt(1, COL_SENSOR)->rows, block / 2);
      EXPECT_EQ(m().spanAt(p->rows().secondChannel, COL_SENSOR)->row, p->rows().secondChannel);
    }
    if (c.params) {
      for (size_t i = 0; i < c.params; ++i) {
        // Parameter i starts at row 1 + 2 * i, so the three parameters begin at rows 1, 3 and 5.
        EXPECT_EQ(m().spanAt(1 + static_cast<int>(i) * 2, COL_SETPOINT_7)->rows, 2);
      }
    }
    if (c.signal == EN_SIGNAL_ESPECTRUM) {
      const int fr = p->rows().filter;
      // The filter cell runs from column 10 over 32 columns, so it ends at column 41, the last one
      // of the grid.
      EXPECT_EQ(m().spanAt(fr, COL_MEASURE), (qx::grid::Span{fr, COL_MEASURE, 1, 32}));
      EXPECT_EQ(m().style(1, COL_MEASURE).attribute(UA_EXPAND_STATE).toInt(), 2);
    }
  }
  // A collapsed element: one row of 20 pixels; its points keep their numbers.
  elements = CElementArray::create();
  CElement* e1 = addElement("E1", {makePoint(1, 0), makePoint(1, 0)});
  addElement("E2", {makePoint(2, 0)});
  e1->put_Convolute(1);
  attach();
  // One header row, one row for the collapsed E1 and four for the two-channel point of E2. That
  // point is number 3 because the two points hidden in E1 are still counted.
  EXPECT_EQ(m().rows(), 1 + 1 + 4);
  EXPECT_EQ(m().rowHeight(1), 20);
  EXPECT_EQ(text(2, COL_NUMBER), "3");
  EXPECT_EQ(m().style(1, COL_ELEMENT).attribute(UA_EXPAND_STATE).toInt(), 1);
  EXPECT_EQ(m().style(2, COL_ELEMENT).attribute(UA_EXPAND_STATE).toInt(), 2);
}

TEST_F(MachineGrid, CellTexts) {
  // Numbers are shown with a point under a decimal-comma desktop locale too, as they are read.
  const qx::test::CommaLocale comma;
  qx::ComPtr<CPoint> p = makePoint(2, 2);
  p->setName("Bearing");
  p->record().direction[0] = 1;
  p->record().direction[1] = 7;  // no name
  // The three bytes are the two letters and the closing zero. The label is shared by both
  // channels, so COL_POINT_3 shows "1 V AB" for the first and "1 - AB" for the second, whose
  // direction has no name.
  std::memcpy(p->record().label, "AB", 3);
  SignalRecord& s = p->signal();
  s.samples = 1024;
  s.lines = 200;
  s.overlap = 50;
  s.highFrequency = 1000;
  s.lowFrequency = 2.5f;
  s.unitType = 1;
  s.window = 1;
  s.averageType = 1;
  TransducerRecord& t = p->transducer(0);
  // Model 5 is added to the model array further down with sensor unit 1 and sensitivity unit 2.
  // The units come from there: sensitivity 100 reads "100.00 mm/s / mV" and displacement -12 reads
  // "-12.00 mm/s".
  t.modelId = 5;
  t.sensitivity = 100;
  t.displacement = -12;
  std::strcpy(t.serial, "SN1");
  p->transducer(1).modelId = 9;  // no such model
  std::strcpy(p->transducer(1).serial, "kept?");
  CParameter* band = p->existingParameters()->at(0);
  band->setName("B1");
  ParameterRecord& b = band->record();
  b.rangeType = E_BAND_RANGES_ABSDEVIATION_HZ;
  b.centralFrequency = 10;
  b.harmonic = 2;
  b.lowFrequency = 1;
  b.highFrequency = 3;
  // Four flags are set but the count cell shows "[3]". The low alarm does not apply to a band, so
  // E_SET_AM is left out of the count and its cell stays "-" although lowAlarm is 1. The second
  // entry is a parameter, so its low warning is shown and counted.
  b.controlMask = E_SET_AP | E_SET_PP | E_SET_AM | E_SET_T;
  b.highAlarm = 7.5f;
  b.highWarning = 5;
  b.lowAlarm = 1;
  b.timeInterval = 30;
  ParameterRecord& par = p->existingParameters()->at(1)->record();
  par.bandParam = EN_BP_PARAM;
  par.rangeType = E_BAND_RANGES_PEAK;
  par.controlMask = E_SET_PM;
  par.lowWarning = 0.25f;
  addElement("E1", {p});
  qx::ComPtr<CTransModelArray> models = CTransModelArray::createWithNone();
  ITransModel* added = nullptr;
  models->Add(&added);
  added->put_ModelID(5);
  added->put_SensorUnit(1);
  added->put_SensitivityUnit(2);
  // Add handed out a reference of its own. It is released here, and the model stays alive through
  // the array, which the grid then uses to look up modelId.
  added->Release();
  grid.ActivateModels(models.get(), false);
  attach();
  const int r2 = p->rows().secondChannel;
  const struct {
    int row, column;
    const char* text;
  } cases[] = {
      {1, COL_NUMBER, "1"},        {1, COL_POINT, "Bearing"},      {1, COL_POINT_2, "V"},
      {1, COL_POINT_3, "1 V AB"},  {r2, COL_POINT_3, "1 - AB"},    {1, COL_MEASURE, "Waveform"},
      {1, COL_MEASURE_1, "mm/s"},  {1, COL_MEASURE_2, "1024"},     {1, COL_MEASURE_3, "1000.00"},
      {1, COL_MEASURE_4, "2.50"},  {1, COL_SWND_1, "Hann"},        {1, COL_SWND_2, "200"},
      {1, COL_SWND_3, "50"},       {1, COL_SWND_6, "3"},           {1, COL_SENSOR_1, "100.00 mm/s / mV"},
      {1, COL_SENSOR_2, "-12.00 mm/s"}, {1, COL_SENSOR_3, "SN1"},   {r2, COL_SENSOR_1, "-"},
      {r2, COL_SENSOR_2, "-"},     {r2, COL_SENSOR_3, "-"},        {1, COL_CONTROL, "[2]"},
      {1, COL_CONTROL_1, "B1"},    {1, COL_CONTROL_3, "Rel, Hz"},  {1, COL_CONTROL_41, "10.00"},
      {1, COL_CONTROL_42, "N2"},   {1, COL_CONTROL_5, "1.00"},     {1, COL_CONTROL_6, "3.00"},
      {1, COL_CONTROL_7, "0"},     {1, COL_SETPOINT, "[3]"},       {1, COL_SETPOINT_1, "5.000"},
      {1, COL_SETPOINT_2, "7.500"}, {1, COL_SETPOINT_3, "-"},      {1, COL_SETPOINT_4, "-"},  // a band
      {1, COL_SETPOINT_7, "30"},   {3, COL_CONTROL_3, "-"},        {3, COL_CONTROL_41, "-"},
      {3, COL_CONTROL_5, "-"},     {3, COL_SETPOINT_3, "0.250"},   {3, COL_SETPOINT, "[1]"},
      {1, COL_ROTATION, "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.row, c.column), c.text) << c.row << "," << c.column;
  // Filling the grid changes the data and not only the texts: the serial "kept?" in the point's
  // own record has been overwritten with "-". Code that attaches a machine must expect this write.
  EXPECT_STREQ(p->transducer(1).serial, "-");  // a channel without a model
  EXPECT_EQ(m().style(1, COL_SENSOR).attribute(UA_STATE_ICON).toInt(), 148);
  EXPECT_EQ(m().style(r2, COL_SENSOR).attribute(UA_STATE_ICON).toInt(), 308);
  EXPECT_EQ(m().style(1, COL_MEASURE).attribute(UA_STATE_ICON).toInt(), 137);
  EXPECT_EQ(m().style(1, COL_POINT).control, kCellPointName2);
  EXPECT_EQ(m().style(1, COL_CONTROL_1).control, kCellBandName);
  EXPECT_EQ(m().style(3, COL_CONTROL_1).control, kCellParamName);
  // Cells the signal template does not use show "-".
  host.lists.machineTemplate()->signalTemplate(EN_SIGNAL_WAVE)->SetNotUsed(0x200 | 0x20000 | 0x40000 | 0x200000);
  // Changing the template does not touch cells already filled, so the grid is refilled before the
  // texts are read again. The unused cells also lose their editor and become static.
  grid.Refill();
  for (int c : {COL_MEASURE_2, COL_SWND_2, COL_SWND_3, COL_SWND_6}) EXPECT_EQ(text(1, c), "-") << c;
  EXPECT_EQ(m().style(1, COL_SWND_2).control, qx::grid::kControlStatic);
  // Spectrum averages.
  SignalRecord sr{};
  sr.samples = 1024;
  sr.lines = 200;
  sr.overlap = 100;
  EXPECT_EQ(spectrumAverages(sr), 0);
  sr.overlap = 0;
  sr.lines = 0;
  EXPECT_EQ(spectrumAverages(sr), 0);
  sr.lines = 800;  // more lines than the samples hold
  sr.samples = 100;
  sr.overlap = 90;
  EXPECT_EQ(spectrumAverages(sr), 0);
}

// Only a count of exactly 2 gives the two-channel layout. Three channels are laid out as one, in a
// single row with the one-channel name cell, so the next point starts at row 2. That point has no
// channels at all but still shows its parameter count.
TEST_F(MachineGrid, AThirdChannelIsNeverAskedFor) {
  qx::ComPtr<CPoint> p = makePoint(3, 0);
  addElement("E", {p, makePoint(0, 1)});
  attach();
  EXPECT_EQ(p->rows().count, 1);
  EXPECT_EQ(m().style(1, COL_POINT).control, kCellPointName1);
  EXPECT_EQ(text(1, COL_SENSOR_1), "-");
  EXPECT_EQ(text(2, COL_CONTROL), "[1]");
}

TEST_F(MachineGrid, RegimesColoursAndChoiceCells) {
  addElement("E", {makePoint(1, 1)});
  attach();
  grid.SetCellsColor(ME_COLOR_READONLY_CELL, 0x00112233);
  // The grid takes colours with red in the lowest byte, so 0x00112233 is red 0x33, green 0x22 and
  // blue 0x11.
  const QColor ro(0x33, 0x22, 0x11);
  const struct {
    ULONG regime;
    int column;
    bool readOnly;
    int control;
  } cases[] = {
      {EN_REGIME_VIEW_DISABLE_TR_EDIT, COL_SENSOR, true, qx::grid::kControlStatic},
      {EN_REGIME_VIEW_DISABLE_TR_EDIT, COL_AVERAGE, true, qx::grid::kControlStatic},
      {EN_REGIME_VIEW_ENABLE_TR_EDIT, COL_SENSOR, false, kCellDropList},
      {EN_REGIME_VIEW_ENABLE_TR_EDIT, COL_ROTATION, false, kCellDropList},
      {EN_REGIME_VIEW_ENABLE_TR_EDIT, COL_AVERAGE, true, qx::grid::kControlStatic},
      {EN_REGIME_EDIT, COL_AVERAGE, false, kCellDropList},
      {EN_REGIME_EDIT, COL_POINT_2, false, kCellDropList},
  };
  // The three regimes open up step by step. The first locks everything tested here, the second
  // frees the transducer and rotation cells only, and EN_REGIME_EDIT frees the rest and is the
  // only one with no disabled actions.
  for (const auto& c : cases) {
    grid.SetRegime(c.regime, true);
    EXPECT_EQ(grid.disabledActions(), c.regime == EN_REGIME_EDIT ? 0u : 0xFFFFu);
    const qx::grid::CellStyle s = m().composedStyle(1, c.column);
    EXPECT_EQ(s.interior == ro, c.readOnly) << c.regime << " " << c.column;
    if (c.column != COL_ROTATION || c.regime != EN_REGIME_VIEW_DISABLE_TR_EDIT) {
      EXPECT_EQ(s.control, c.control) << c.regime << " " << c.column;
    }
  }
  grid.SetCellsColor(ME_COLOR_SELECTION, 0x000000FF);
  // Index 7 names no colour, so the value is dropped and reading it back gives 0xFFFFFFFF. The
  // comment background was never set here and still has its default.
  grid.SetCellsColor(7, 0x00ABCDEF);
  EXPECT_EQ(grid.GetCellsColor(ME_COLOR_READONLY_CELL), 0x00112233u);
  EXPECT_EQ(grid.GetCellsColor(ME_COLOR_SELECTION), 0x000000FFu);
  EXPECT_EQ(grid.GetCellsColor(ME_COLOR_COMMENT_WND_BG), 0x0000FFFFu);
  EXPECT_EQ(grid.GetCellsColor(7), 0xFFFFFFFFu);
  EXPECT_EQ(grid.selectionColour, QColor(0xFF, 0, 0));
}

// The clicked column decides how much is taken. The number or point cell takes the whole point,
// columns 3 to 41; a transducer cell takes the rows of its channel; COL_CONTROL_1 or COL_SETPOINT
// takes the two rows of one parameter. COL_AVERAGE heads no block, so its expected rectangle has a
// bottom of -1, which exists() reports as none.
TEST_F(MachineGrid, BlockSelection) {
  CElement* e = addElement("E", {makePoint(2, 3), makePoint(1, 0)});
  attach();
  CPoint* p = e->pointAt(0);  // rows 1-6, second channel at 4, two rows per parameter
  const struct {
    int row, column;
    BlockRect rect;
  } cases[] = {
      {1, COL_NUMBER, {1, 3, 6, 41}},   {1, COL_POINT, {1, 3, 6, 41}},     {4, COL_SENSOR, {4, 6, 6, 9}},
      {1, COL_MEASURE, {1, 10, 6, 23}}, {1, COL_CONTROL, {1, 24, 6, 40}},  {3, COL_CONTROL_1, {3, 25, 4, 40}},
      {5, COL_SETPOINT, {5, 33, 6, 40}}, {1, COL_AVERAGE, {0, 3, -1, -1}}, {7, COL_CONTROL, {7, 24, 7, 40}},
  };
  for (const auto& c : cases) {
    grid.placeCurrent(c.row, c.column);
    grid.SelectBlock(c.row, c.column);
    const BlockRect b = grid.blockSelection();
    EXPECT_EQ(b.exists(), c.rect.exists()) << c.row << "," << c.column;
    if (c.rect.exists()) {
      EXPECT_EQ(std::tie(b.top, b.left, b.bottom, b.right),
                std::tie(c.rect.top, c.rect.left, c.rect.bottom, c.rect.right))
          << c.row << "," << c.column;
    }
  }
  ASSERT_EQ(host.notified.size(), 2u);
  EXPECT_EQ(host.notified[0].first, E_MV_STATE_POINTSELECTED);
  // The host keeps the bare IDispatch pointer, so the cast goes through IPoint to name the same
  // base of the point that the grid passes.
  EXPECT_EQ(host.notified[0].second, static_cast<IDispatch*>(static_cast<IPoint*>(p)));
  // While the current cell is invalid a selection request is refused, and the block left from the
  // loop is dropped as well, without telling the host.
  grid.currentValid = false;
  grid.SelectBlock(1, COL_POINT);
  EXPECT_FALSE(grid.blockSelection().exists());
  EXPECT_EQ(host.notified.size(), 2u);
  grid.currentValid = true;
  grid.SelectBlock(1, COL_MEASURE);
  grid.SelectBlock(-1, -1);
  EXPECT_FALSE(grid.blockSelection().exists());
}

TEST_F(MachineGrid, CurrentCellKeysAndCommit) {
  addElement("E", {makePoint(1, 1)});
  grid.SetRules(std::make_unique<Rules>());
  attach();
  grid.SetRegime(EN_REGIME_EDIT, true);
  grid.show();
  EXPECT_TRUE(grid.setCurrentCell(1, COL_SETPOINT_1));
  EXPECT_EQ(host.hint, "1:34");
  grid.batch = true;
  EXPECT_FALSE(grid.setCurrentCell(1, COL_SETPOINT_2));
  grid.batch = false;
  // A value that fails validation keeps the current cell where it is.
  ASSERT_TRUE(grid.startEdit(1, COL_SETPOINT_1));
  QTest::keyClicks(grid.editor(), "bad");
  EXPECT_FALSE(grid.Commit());
  // The call returns true although the cell did not move. A caller that must know where the
  // current cell is has to read currentColumn, not the result.
  EXPECT_TRUE(grid.setCurrentCell(1, COL_SETPOINT_2));
  EXPECT_EQ(grid.currentColumn(), COL_SETPOINT_1);
  EXPECT_EQ(host.hint, "1:34");
  // The refused value is remembered in currentValid, which holds the current cell in place. It is
  // reset by hand so that Commit passes and the Right key below can move on.
  grid.currentValid = true;
  EXPECT_TRUE(grid.Commit());
  // Swallowed keys (Ctrl+Z undoes, see the command tests), and the navigation kept.
  for (auto [key, mods] : std::vector<std::pair<int, Qt::KeyboardModifiers>>{
           {Qt::Key_C, Qt::ControlModifier}, {Qt::Key_V, Qt::ControlModifier},
           {Qt::Key_Delete, Qt::NoModifier}, {Qt::Key_Delete, Qt::ShiftModifier},
           {Qt::Key_Insert, Qt::ShiftModifier}, {Qt::Key_Backspace, Qt::ControlModifier}}) {
    // The events are built and sent by hand because the test needs to read isAccepted afterwards.
    // An accepted key goes no further, and none of these may open an editor.
    QKeyEvent ev(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(&grid, &ev);
    EXPECT_TRUE(ev.isAccepted()) << key;
    EXPECT_FALSE(grid.isEditing());
  }
  QTest::keyClick(&grid, Qt::Key_Right);
  EXPECT_EQ(grid.currentColumn(), COL_SETPOINT_2);
}

// The mask given to HideGroups or CollapseGroups is the complete new state, not a change: a group
// missing from it is shown or expanded again, and 0 resets them all. Both return E_FAIL until a
// machine is attached.
TEST_F(MachineGrid, Groups) {
  EXPECT_EQ(grid.HideGroups(0), E_FAIL);
  EXPECT_EQ(grid.CollapseGroups(0), E_FAIL);
  addElement("E", {makePoint(1, 2)});
  attach();
  auto hidden = [&](int first, int last) {
    for (int c = first; c <= last; ++c)
      if (!m().isColumnHidden(c)) return false;
    return true;
  };
  auto shown = [&](int first, int last) {
    for (int c = first; c <= last; ++c)
      if (m().isColumnHidden(c)) return false;
    return true;
  };
  // Hiding group 2 clears the inner groups; showing it again leaves them hidden.
  grid.HideGroups(MV_COL_MEASURE | MV_COL_AVERAGE);  // 0x8 ignored
  EXPECT_TRUE(hidden(10, 23));
  EXPECT_FALSE(grid.groupVisible(3));
  grid.showGroup(2, true);
  EXPECT_TRUE(shown(10, 14));
  EXPECT_TRUE(hidden(15, 23));
  grid.HideGroups(0);
  EXPECT_TRUE(shown(10, 23));
  // With 0x20 set, 0x40 and 0x80 are ignored.
  grid.HideGroups(MV_COL_CONTROL | MV_COL_PARAM);
  // The control group contains the parameter and setpoint groups, so columns 24 to 40 all go with
  // it, and group 6 reports itself hidden although its own bit was ignored.
  EXPECT_TRUE(hidden(24, 40));
  EXPECT_FALSE(grid.groupVisible(6));
  // A shown group comes back collapsed; a hidden one stays hidden when expanded.
  grid.HideGroups(0);
  grid.CollapseGroups(MV_COL_SENSOR);
  EXPECT_TRUE(shown(6, 6));
  EXPECT_TRUE(hidden(7, 9));
  grid.HideGroups(MV_COL_SENSOR);
  EXPECT_TRUE(hidden(6, 9));
  grid.CollapseGroups(0);
  EXPECT_TRUE(hidden(6, 9));
  grid.CollapseGroups(MV_COL_SENSOR);
  grid.HideGroups(0);
  EXPECT_TRUE(shown(6, 6));
  EXPECT_TRUE(hidden(7, 9));
  // Collapsing 24: one 20-pixel row per channel; expanding: 10-pixel rows again.
  grid.CollapseGroups(MV_COL_CONTROL);
  EXPECT_EQ(m().rowHeight(1), 20);
  EXPECT_EQ(m().rowHeight(2), 0);
  EXPECT_EQ(m().style(0, 24).attribute(UA_EXPAND_STATE).toInt(), 1);
  grid.CollapseGroups(0);
  EXPECT_EQ(m().rowHeight(2), 10);
  EXPECT_EQ(m().style(0, 24).attribute(UA_EXPAND_STATE).toInt(), 2);
}

TEST_F(MachineGrid, ResizeRemapAndCollapsedBySum) {
  addElement("E", {makePoint(1, 0)});
  attach();
  grid.CollapseGroups(MV_COL_POINT);
  grid.HideGroups(MV_COL_SENSOR);
  // A drag that starts on the last column of a hidden or collapsed group is passed left to the
  // nearest column that can take it. From 9 it skips the hidden transducers and lands on 3, the
  // head of the collapsed point group. Column 7 is hidden too but is not the last of its group, so
  // it comes back unchanged.
  EXPECT_EQ(grid.resizeColumnAt(9), 3);  // transducers hidden, point group collapsed
  EXPECT_EQ(grid.resizeColumnAt(5), 3);
  EXPECT_EQ(grid.resizeColumnAt(7), 7);
  grid.HideGroups(MV_COL_ELEMENT | MV_COL_POINT);
  // Nothing resizable is left of column 1, so the result is -1, which callers must not use as a
  // column.
  EXPECT_EQ(grid.resizeColumnAt(1), -1);
  EXPECT_EQ(grid.resizeColumnAt(5), 2);
  grid.HideGroups(MV_COL_ROTATION | MV_COL_CONTROL | MV_COL_MEASURE | MV_COL_SENSOR);
  EXPECT_EQ(grid.resizeColumnAt(41), 3);  // 40, 32, 24, 23, 17, 14, 9, then 5 of the collapsed point group
  grid.HideGroups(0);
  grid.CollapseGroups(MV_COL_SETPOINT);
  EXPECT_EQ(grid.resizeColumnAt(40), 33);
  EXPECT_EQ(grid.resizeColumnAt(32), 32);
  // The others of a group summing to 0 mark its head collapsed; 19-23 count 18 too.
  grid.CollapseGroups(0);
  for (int c = 19; c <= 23; ++c) grid.SetColumnWidth(c, 0);
  grid.columnResized(23);
  // Columns 19 to 23 are all 0, but 18 still has its width and counts in the sum, so the group is
  // not yet collapsed. For the point group below, 4 and 5 at 0 are enough and the width of head 3
  // is not looked at.
  EXPECT_FALSE(grid.isHeadCollapsed(18));
  grid.SetColumnWidth(18, 0);
  grid.columnResized(19);
  EXPECT_TRUE(grid.isHeadCollapsed(18));
  EXPECT_FALSE(m().isColumnHidden(19));  // nothing hidden
  grid.SetColumnWidth(4, 0);
  grid.SetColumnWidth(5, 0);
  grid.columnResized(5);
  EXPECT_TRUE(grid.isHeadCollapsed(3));
}

qx::ComPtr<IStorage> memoryStorage() {
  ILockBytes* bytes = nullptr;
  // TRUE lets the byte array free its memory with its last reference. The storage holds a
  // reference of its own, so bytes can be released here, and attach takes over the storage's first
  // reference without adding another.
  CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes);
  IStorage* s = nullptr;
  StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &s);
  bytes->Release();
  return qx::ComPtr<IStorage>::attach(s);
}

std::vector<uint8_t> streamBytes(IStorage* s) {
  IStream* st = nullptr;
  if (FAILED(s->OpenStream(reinterpret_cast<const OLECHAR*>(u"GridCfg"), nullptr, STGM_SHARE_EXCLUSIVE, 0, &st)))
    return {};
  // The buffer is larger than the 188-byte record on purpose, so a stream that is too long shows
  // in the returned size. A missing stream gives an empty vector.
  std::vector<uint8_t> out(400);
  ULONG n = 0;
  st->Read(out.data(), 400, &n);
  st->Release();
  out.resize(n);
  return out;
}

void writeStream(IStorage* s, const void* data, ULONG size) {
  // CreateStream is called without STGM_CREATE and would fail on an existing name, so the old
  // stream goes first. On the first write there is nothing to remove and that failure is ignored.
  s->DestroyElement(reinterpret_cast<const OLECHAR*>(u"GridCfg"));
  IStream* st = nullptr;
  s->CreateStream(reinterpret_cast<const OLECHAR*>(u"GridCfg"), STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &st);
  ULONG n = 0;
  st->Write(data, size, &n);
  st->Release();
}

TEST_F(MachineGrid, LayoutRecord) {
  addElement("E", {makePoint(1, 2), makePoint(2, 0)});
  attach();
  grid.CollapseGroups(MV_COL_PARAM);
  grid.HideGroups(MV_COL_SENSOR);
  grid.SetColumnWidth(7, 77);
  grid.setCurrentCell(2, 25);
  qx::ComPtr<IStorage> stg = memoryStorage();
  ASSERT_EQ(SaveConfig(grid, stg.get()), S_OK);
  const std::vector<uint8_t> bytes = streamBytes(stg.get());
  // Three 4-byte fields, 42 widths of 4 bytes, then the current row and column: 12 + 168 + 8 =
  // 188. The row is therefore at offset 180.
  ASSERT_EQ(bytes.size(), 188u);
  // After the four letters comes the version, 257 with its low byte first, and then the mask of
  // collapsed groups, where 0x40 is the parameter group collapsed above.
  const uint8_t head[12] = {'C', 'G', 'E', 'M', 1, 1, 0, 0, 0x40, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data(), head, 12), 0);
  GridCfgRecord r;
  std::memcpy(&r, bytes.data(), 188);
  EXPECT_EQ(r.widths[7], 77);  // hidden: its width kept
  EXPECT_EQ(r.widths[6], 120);
  EXPECT_EQ(r.widths[3], m().defaultColumnWidth());
  EXPECT_EQ(r.currentRow, 2u);
  EXPECT_EQ(r.currentColumn, 25u);
  // Round trip into a fresh grid.
  CMachineGridWnd other;
  other.Attach(elements.get(), &host);
  ASSERT_EQ(LoadConfig(other, stg.get()), S_OK);
  EXPECT_TRUE(other.isHeadCollapsed(25));
  EXPECT_FALSE(other.isHeadCollapsed(24));
  EXPECT_EQ(other.grid().columnWidth(7), 77);
  EXPECT_EQ(other.currentRow(), 2);
  EXPECT_EQ(other.currentColumn(), 25);
  // The measurement group collapsed leaves its inner groups as they were.
  GridCfgRecord c = r;
  c.collapsed = 0x04 | 0x08 | 0x10;
  // Group 18 is collapsed beforehand so that the load can be seen to leave it alone. With 0x04 in
  // the record the bits 0x08 and 0x10 are skipped: 15 stays expanded although its bit is set, and
  // 18 stays collapsed from this call.
  other.CollapseGroups(0x10);
  writeStream(stg.get(), &c, sizeof c);
  ASSERT_EQ(LoadConfig(other, stg.get()), S_OK);
  EXPECT_TRUE(other.isHeadCollapsed(10));
  EXPECT_FALSE(other.isHeadCollapsed(15));
  EXPECT_TRUE(other.isHeadCollapsed(18));
}

TEST_F(MachineGrid, LayoutRecordRefusals) {
  addElement("E", {makePoint(1, 0)});
  attach();
  qx::ComPtr<IStorage> stg = memoryStorage();
  EXPECT_EQ(LoadConfig(grid, nullptr), E_FAIL);
  EXPECT_EQ(SaveConfig(grid, nullptr), E_FAIL);
  GridCfgRecord r{};
  r.magic = 0x12345678;  // any magic
  r.version = kGridCfgVersion;
  for (int& w : r.widths) w = 33;
  // Widths are forced into the range from 0 to kMaxColumnWidth instead of refusing the record, so
  // -50 becomes 0.
  r.widths[3] = -50;
  r.widths[4] = 100000;
  r.currentRow = 1;
  r.currentColumn = 999;  // outside the grid: not applied
  writeStream(stg.get(), &r, sizeof r);
  ASSERT_EQ(LoadConfig(grid, stg.get()), S_OK);
  EXPECT_EQ(m().columnWidth(3), 0);
  EXPECT_EQ(m().columnWidth(4), kMaxColumnWidth);
  EXPECT_EQ(m().columnWidth(5), 33);
  EXPECT_NE(grid.currentColumn(), 999);
  // Another version, a short stream: E_FAIL, nothing applied.
  for (int& w : r.widths) w = 44;
  r.version = 258;
  writeStream(stg.get(), &r, sizeof r);
  EXPECT_EQ(LoadConfig(grid, stg.get()), E_FAIL);
  r.version = kGridCfgVersion;
  writeStream(stg.get(), &r, 187);
  EXPECT_EQ(LoadConfig(grid, stg.get()), E_FAIL);
  EXPECT_EQ(m().columnWidth(5), 33);
  // A row in no point (the header, past the last point): S_OK, nothing applied.
  for (uint32_t row : {0u, 2u, 0xFFFFFFFFu}) {
    r.currentRow = row;
    writeStream(stg.get(), &r, sizeof r);
    EXPECT_EQ(LoadConfig(grid, stg.get()), S_OK);
    EXPECT_EQ(m().columnWidth(5), 33);
  }
  // Garbage of every kind never harms.
  for (int seed = 0; seed < 64; ++seed) {
    uint8_t junk[188];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = static_cast<uint8_t>((i * 131 + seed * 17) ^ (seed << 3));
    // The version and a current row of 1 are patched into the noise. Without them the load would
    // stop before it reached the widths, and the limit checked below would never be tried.
    std::memcpy(junk + 4, &kGridCfgVersion, 4);
    std::memset(junk + 180, 0, 4);
    junk[180] = 1;
    writeStream(stg.get(), junk, sizeof junk);
    EXPECT_EQ(LoadConfig(grid, stg.get()), S_OK);
    for (int col = 0; col < 42; ++col) EXPECT_LE(m().columnWidth(col), kMaxColumnWidth);
  }
}

TEST_F(MachineGrid, StorageFileInTheDataFolder) {
  IStorage* first = nullptr;
  ASSERT_EQ(OpenStorage(&first), S_OK);
  ASSERT_NE(first, nullptr);
  // The output pointer starts as a value that is not null, so the check shows that a failed
  // OpenStorage clears it. The open fails because the first storage still holds the file.
  IStorage* second = reinterpret_cast<IStorage*>(1);
  EXPECT_EQ(OpenStorage(&second), E_FAIL);
  EXPECT_EQ(second, nullptr);
  addElement("E", {makePoint(1, 0)});
  attach();
  EXPECT_EQ(SaveConfig(grid, first), S_OK);
  first->Release();
  EXPECT_TRUE(std::filesystem::exists(qx::dataDir() / "rigeditor.stg"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "rigeditor.stg") &&
               std::filesystem::current_path() != qx::dataDir());
  ASSERT_EQ(OpenStorage(&second), S_OK);  // reopened once released, with the record in it
  EXPECT_EQ(streamBytes(second).size(), 188u);
  EXPECT_EQ(LoadConfig(grid, second), S_OK);
  second->Release();
}

TEST_F(MachineGrid, DrawnMachine) {
  qx::ComPtr<CPoint> p1 = makePoint(2, 0);
  p1->setName("P1");
  addElement("E1", {p1});
  addElement("E2", {makePoint(1, 1)});
  attach();
  grid.SetCellsColor(ME_COLOR_READONLY_CELL, 0x0000C0C0);  // olive-free: RGB(192, 192, 0)
  grid.SetCellsColor(ME_COLOR_SELECTION, 0x00FF0000);
  // With the grid lines off, a grey pixel at a cell's edge can only be the cell's own border.
  grid.setShowGrid(false);
  grid.resize(3000, 400);
  grid.show();
  // The two-channel point of E1 takes rows 1 to 4, so row 5 is the point of E2. The block covers
  // columns 10 to 23, which is why COL_AVERAGE is sampled as selected and COL_CONTROL, at 24, is
  // not.
  grid.SelectBlock(5, COL_MEASURE);
  const QImage img = grid.render();
  auto at = [&](int row, int column, int dx, int dy) {
    return QColor(img.pixel(grid.columnViewportPosition(column) + dx, grid.rowViewportPosition(row) + dy));
  };
  const QColor readOnly(0xC0, 0xC0, 0x00), selected(0x00, 0x00, 0xFF);
  // Element 1's name cell covers its four rows (20 + 0 + 20 + 0 pixels) and ends with a line.
  EXPECT_EQ(grid.rowViewportPosition(3) - grid.rowViewportPosition(1), 20);
  EXPECT_EQ(at(1, COL_ELEMENT, 60, 30), readOnly);
  // The name cell is 40 pixels high, so 39 is its last pixel row and holds the line. The first
  // transducer cell is 20 high, with its line at 19.
  EXPECT_EQ(at(1, COL_ELEMENT, 60, 39), QColor(0x80, 0x80, 0x80));
  // The transducer cells of the two channels are separate cells.
  EXPECT_EQ(at(1, COL_SENSOR, 100, 19), QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(at(3, COL_SENSOR, 100, 5), readOnly);
  // The selected block of element 2's point.
  EXPECT_EQ(at(5, COL_MEASURE_2, 30, 5), selected);
  EXPECT_EQ(at(5, COL_AVERAGE, 60, 5), selected);
  EXPECT_EQ(at(5, COL_CONTROL, 60, 5), readOnly);
  // The header row keeps the button face.
  const QImage head = grid.renderHeader();
  EXPECT_EQ(head.height(), 20);
  EXPECT_EQ(QColor(head.pixel(grid.columnViewportPosition(COL_MEASURE_2) + 30, 5)),
            QApplication::palette().color(QPalette::Button));
}

TEST_F(MachineGrid, IconButtonsSelectTheBlock) {
  addElement("E", {makePoint(2, 3)});  // rows 1-6, second channel at 4, two rows per parameter
  attach();
  grid.SetRegime(EN_REGIME_EDIT, true);
  grid.show();
  // The icon of a cell: its slot 1 (drop-down cells) or its only picture (slot 0).
  auto icon = [&](int row, int column) {
    const QRect cell = grid.visualRect(m().index(row, column));
    const qx::grid::CellStyle s = m().composedStyle(row, column);
    const std::vector<QRect> b = grid.control(s.control)->buttons(cell, s);
    return b.size() > 1 && !b[1].isEmpty() ? b[1] : b.at(0);
  };
  const struct {
    int row, column;
    BlockRect rect;
  } cases[] = {
      {1, COL_POINT, {1, 3, 6, 41}},   {4, COL_SENSOR, {4, 6, 6, 9}},     {1, COL_CONTROL, {1, 24, 6, 40}},
      {3, COL_CONTROL_1, {3, 25, 4, 40}}, {1, COL_MEASURE, {1, 10, 6, 23}},
  };
  for (const auto& c : cases) {
    // Clearing the selection first makes sure that the rectangle read after the click comes from
    // this click and not from the case before.
    grid.SelectBlock(-1, -1);
    const QRect b = icon(c.row, c.column);
    ASSERT_FALSE(b.isEmpty()) << c.column;
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, b.center());
    const BlockRect r = grid.blockSelection();
    EXPECT_EQ(std::tie(r.top, r.left, r.bottom, r.right),
              std::tie(c.rect.top, c.rect.left, c.rect.bottom, c.rect.right))
        << c.column;
  }
  // The pictures are drawn: the point's two-channel icon is not the cell's background.
  grid.SelectBlock(-1, -1);
  const QImage img = grid.render();
  const QRect b = icon(1, COL_POINT);
  EXPECT_EQ(b.size(), QSize(15, 15));
  bool drawn = false;
  // Qt's bottom() and right() are the last pixels inside the rectangle, so the loops include them
  // and cover all 15 by 15 pixels. One black pixel is enough to show that the icon was painted.
  for (int y = b.top(); y <= b.bottom(); ++y)
    for (int x = b.left(); x <= b.right(); ++x) drawn |= QColor(img.pixel(x, y)) == QColor(0, 0, 0);
  EXPECT_TRUE(drawn);
}

}  // namespace
