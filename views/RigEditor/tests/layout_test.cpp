// Names, numbering, the row layout, filter bands and the copy operations of the data objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine.h"

namespace {

using namespace rigeditor;

// Each point is named before it is appended, and appendPoint keeps the names and their order.
// Tests can therefore set up taken names and address the points by index.
qx::ComPtr<CElement> elementWith(std::initializer_list<const char*> names) {
  qx::ComPtr<CElement> e = CElement::create();
  for (const char* n : names) {
    qx::ComPtr<CPoint> p = CPoint::create();
    p->setName(n);
    e->appendPoint(p);
  }
  return e;
}

// The channel count is written straight into the record, which lets the layout tests store counts
// such as 0 and 3. The parameters stay unnamed, since only their number matters to the layout.
qx::ComPtr<CPoint> point(ULONG channels, size_t parameters, ULONG signalType = EN_SIGNAL_WAVE) {
  qx::ComPtr<CPoint> p = CPoint::create();
  p->record().channels = channels;
  p->signal().signalType = signalType;
  for (size_t i = 0; i < parameters; ++i) p->parameters()->append(CParameter::create());
  return p;
}

TEST(RigEditorNames, PointNameValidity) {
  qx::ComPtr<CElement> e = elementWith({"P1", "Bearing"});
  // Checked against an element that already holds P1 and Bearing. A capital N followed by digits
  // alone is refused, while N by itself, N1a and n12 pass. Comparison is case-sensitive, so p1 is
  // free beside P1, and an empty name is refused.
  const struct {
    const char* name;
    bool valid;
  } cases[] = {{"", false},  {"N", true},   {"N1a", true}, {"N12", false}, {"N5", false},
               {"n12", true}, {"P1", false}, {"p1", true},  {"P3", true}};
  for (const auto& c : cases) EXPECT_EQ(e->isValidPointName(c.name), c.valid) << c.name;
  // The second argument is the point to leave out of the duplicate check; without it, a point
  // could not keep its own name.
  EXPECT_TRUE(e->isValidPointName("P1", e->pointAt(0)));  // its own name
}

TEST(RigEditorNames, UniquePointNames) {
  const std::string long63(63, 'b');
  // Trailing digits are cut from the given name and the rest is numbered from 1 until a valid name
  // turns up: P7 gives base P, P1 and P2 are taken, so P3. The result stays within 63 bytes, so 63
  // letters lose one to make room for the digit. A name of digits alone has an empty base and
  // yields just the number.
  const struct {
    std::vector<const char*> existing;
    std::string given;
    std::string expected;
  } cases[] = {
      {{"P1", "P2"}, "P7", "P3"},
      {{}, "Bearing", "Bearing1"},  // the given name itself is never tried
      {{"Bearing1"}, "Bearing", "Bearing2"},
      {{}, long63, std::string(62, 'b') + "1"},
      {{}, "123", "1"},
      {{}, "N5", "N_1"},  // "N" and digits is never valid: such a base takes a separator
  };
  for (const auto& c : cases) {
    qx::ComPtr<CElement> e = CElement::create();
    for (const char* n : c.existing) {
      qx::ComPtr<CPoint> p = CPoint::create();
      p->setName(n);
      e->appendPoint(p);
    }
    EXPECT_EQ(e->uniquePointName(c.given), c.expected) << c.given;
  }
  // A base of Cyrillic letters is shortened at a whole character.
  qx::ComPtr<CElement> e = CElement::create();
  const std::string cyr = std::string(31, 'a') + "\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0"
                          "\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96";  // 31 + 32 bytes
  // The digit leaves 62 bytes for the base, which would cut the last two-byte letter in half. The
  // whole letter goes instead: 31 + 30 + 1 = 62 bytes, one below the limit.
  EXPECT_EQ(e->uniquePointName(cyr), std::string(31, 'a') + std::string(cyr.substr(31, 30)) + "1");
}

TEST(RigEditorNames, ParameterNames) {
  qx::ComPtr<CParameterArray> a = CParameterArray::create();
  for (const char* n : {"Band", "Band1"}) {
    qx::ComPtr<CParameter> p = CParameter::create();
    p->setName(n);
    a->append(p);
  }
  EXPECT_EQ(a->uniqueName("RMS"), "RMS");  // a valid name is kept
  // Only a name that is already taken is renumbered. Band and Band1 share the base Band, and as
  // Band1 exists both lead to Band2.
  EXPECT_EQ(a->uniqueName("Band"), "Band2");
  EXPECT_EQ(a->uniqueName("Band1"), "Band2");
  EXPECT_EQ(a->uniqueName(""), "1");
  EXPECT_FALSE(a->isValidName(""));
  EXPECT_TRUE(a->isValidName("band"));
}

TEST(RigEditorNames, InsertingPointsMovesAndRenamesThem) {
  qx::ComPtr<CElement> target = elementWith({"P1", "P2"});
  qx::ComPtr<CPointArray> src = CPointArray::create();
  qx::ComPtr<CPoint> moved = CPoint::create();
  moved->setName("P7");
  src->append(moved);
  // The point goes in between P1 and P2 and leaves the source array. Its name P7 would have been
  // free here, yet it is renumbered to the first free P name, P3.
  target->insertPoints(*src, 1, true);
  EXPECT_EQ(src->size(), 0u);
  ASSERT_EQ(target->pointCount(), 3u);
  EXPECT_EQ(target->pointAt(1), moved.get());
  EXPECT_EQ(moved->name(), "P3");

  // The second argument is a count that may run past the end: from index 1 only two points remain,
  // so asking for 10 yields 2.
  qx::ComPtr<CElement> copy = target->copyPoints(1, 10);
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->pointCount(), 2u);
  EXPECT_EQ(copy->pointAt(0), moved.get());  // the same objects, not copies
  // The return value is the number of points really removed, again cut to what is there. A count
  // of zero removes nothing, even though index 0 is occupied.
  EXPECT_EQ(target->deletePoints(1, 10), 2);
  EXPECT_EQ(target->deletePoints(0, 0), 0);
  EXPECT_EQ(target->pointCount(), 1u);
}

TEST(RigEditorNames, InsertedParametersTakeThePointsUnit) {
  qx::ComPtr<CPoint> p = CPoint::create();
  p->signal().unitType = EN_UT_MM_SEC;
  qx::ComPtr<CParameterArray> src = CParameterArray::create();
  for (const char* n : {"Band", "Band"}) {
    qx::ComPtr<CParameter> q = CParameter::create();
    q->setName(n);
    q->record().unitType = EN_UT_MKM;
    src->append(q);
  }
  // Position 5 lies beyond the end of the empty list, and the parameters simply land at the end in
  // their order. Each name is checked against those already inserted, so the first Band is kept
  // and the second becomes Band1. The point's unit replaces the one they brought along.
  p->insertParameters(*src, 5);
  ASSERT_EQ(p->parameterCount(), 2u);
  EXPECT_EQ(p->parameters()->at(0)->record().unitType, EN_UT_MM_SEC);
  EXPECT_EQ(p->parameters()->at(0)->name(), "Band");
  EXPECT_EQ(p->parameters()->at(1)->name(), "Band1");
  EXPECT_EQ(src->size(), 0u);
}

TEST(RigEditorRows, PointLayouts) {
  // Layouts start at row 10. Two channels take at least two rows each, so the second starts at 12;
  // three parameters at two rows each make 6 rows, and the second channel starts halfway, at 13.
  // An envelope spectrum signal adds one filter row after all the others: 10 + 1 = 11 for one
  // channel, 10 + 4 = 14 for two.
  const struct {
    ULONG channels;
    size_t parameters;
    ULONG signal;
    LONG rows;
    LONG second;  // first row of the second channel, 0 for none
    LONG filter;
  } cases[] = {
      {1, 0, EN_SIGNAL_WAVE, 1, 0, 0},     {2, 0, EN_SIGNAL_WAVE, 4, 12, 0},
      {2, 3, EN_SIGNAL_WAVE, 6, 13, 0},    {1, 1, EN_SIGNAL_WAVE, 2, 0, 0},
      {1, 0, EN_SIGNAL_ESPECTRUM, 2, 0, 11}, {2, 0, EN_SIGNAL_ESPECTRUM, 5, 12, 14},
      {0, 0, EN_SIGNAL_WAVE, 1, 0, 0},     {3, 0, EN_SIGNAL_WAVE, 1, 0, 0},  // stored counts the grid does not know
  };
  for (const auto& c : cases) {
    qx::ComPtr<CPoint> p = point(c.channels, c.parameters, c.signal);
    // layout returns the first row after the point, which is where the next point can start.
    EXPECT_EQ(p->layout(10), 10 + c.rows) << c.channels << "/" << c.parameters;
    EXPECT_EQ(p->rows().count, c.rows);
    EXPECT_EQ(p->rows().secondChannel, c.second);
    EXPECT_EQ(p->rows().filter, c.filter);
  }
  qx::ComPtr<CPoint> p = point(2, 3);
  p->layout(10);
  EXPECT_EQ(p->rowsPerParameter(), 2);
  // The point covers rows 10 to 15, and parameter 2 starts at 10 + 2 * 2 = 14. Row 16 is already
  // outside, hence -1 and false below. The channels split at 13, in the middle of parameter 1, so
  // a row's channel and its parameter must be looked up separately.
  EXPECT_EQ(p->rowOfParameter(p->parameters()->at(2)), 14);
  EXPECT_EQ(p->parameterAtRow(15), 2);
  EXPECT_EQ(p->parameterAtRow(16), -1);
  EXPECT_TRUE(p->holdsRow(15));
  EXPECT_FALSE(p->holdsRow(16));
  EXPECT_EQ(p->channelAtRow(12), 0);
  EXPECT_EQ(p->channelAtRow(13), 1);
}

TEST(RigEditorRows, MachineLayoutAndNumbering) {
  qx::ComPtr<CElementArray> machine = CElementArray::create();
  EXPECT_EQ(machine->layoutRows(), 1);  // at least one row
  qx::ComPtr<CElement> collapsed = CElement::create();
  // A collapsed element takes one row however many points it holds, and an element without points
  // takes one as well.
  collapsed->put_Convolute(1);
  for (int i = 0; i < 5; ++i) collapsed->appendPoint(point(2, 2));
  qx::ComPtr<CElement> empty = CElement::create();
  qx::ComPtr<CElement> open = CElement::create();
  open->appendPoint(point(1, 0));
  open->appendPoint(point(2, 0));
  for (auto* e : {collapsed.get(), empty.get(), open.get()}) machine->append(qx::ComPtr<CElement>(e));
  // Rows count from 1: one for the collapsed element, one for the empty one, then 1 + 4 for the
  // two open points, 7 in all. The second open point therefore starts at row 4.
  EXPECT_EQ(machine->layoutRows(), 7);
  EXPECT_EQ(collapsed->firstRow, 1);
  EXPECT_EQ(collapsed->lastRow, 1);
  EXPECT_EQ(empty->firstRow, 2);
  EXPECT_EQ(empty->lastRow, 2);
  EXPECT_EQ(open->firstRow, 3);
  EXPECT_EQ(open->lastRow, 7);
  EXPECT_EQ(open->pointAt(1)->rows().first, 4);

  // Numbers run on across elements and do not depend on the rows: the five hidden points take 1 to
  // 5, the empty element takes none, and the open points get 6 and 7.
  machine->numberPoints();
  EXPECT_EQ(collapsed->pointAt(4)->record().number, 5u);
  EXPECT_EQ(open->pointAt(0)->record().number, 6u);
  EXPECT_EQ(open->pointAt(1)->record().number, 7u);
}

TEST(RigEditorRows, FilterBandEdges) {
  // The centre is the arithmetic mean of the edges, not the geometric one. With ratio r between
  // the edges, low = 2 * 1000 / (1 + r) and high = r * low. An octave has r = 2, giving 666.67 and
  // 1333.33; a third has r = 2^(1/3), giving 884.99 and 1115.01. An unknown type such as 7 is
  // treated as an octave.
  const struct {
    ULONG type;
    double low, high;
  } cases[] = {{EN_FILTER_OCTAVE, 666.67, 1333.33}, {EN_FILTER_OCTAVE3, 884.99, 1115.01}, {7, 666.67, 1333.33}};
  for (const auto& c : cases) {
    qx::ComPtr<CPoint> p = CPoint::create();
    p->filter().type = c.type;
    p->filter().centralFrequency = 1000.f;
    double low = 0, high = 0;
    p->filterBand(&low, &high);
    EXPECT_NEAR(low, c.low, 0.005) << c.type;
    EXPECT_NEAR(high, c.high, 0.005) << c.type;
  }
}

TEST(RigEditorCopies, PointFieldsByBits) {
  qx::ComPtr<CPoint> src = point(2, 0);
  src->setName("Src");
  src->record().direction[0] = 9;
  src->record().direction[1] = 10;
  src->transducer(1).modelId = 42;
  src->transducer(1).sensitivity = 100.f;
  src->signal().samples = 2048;
  src->signal().lines = 800;
  src->filter().centralFrequency = 500.f;
  qx::ComPtr<CPoint> dst = CPoint::create();
  // Each bit selects one field, so neighbours in the same record, such as sensitivity and samples,
  // keep their defaults. The bits are also recorded in the target's changed mask.
  dst->copyFields(*src, EN_TR_POINT_DIR | EN_TD_TRANSD_MODELID | EN_CB_SW_LINES);
  EXPECT_EQ(dst->name(), "");
  EXPECT_EQ(dst->record().direction[1], 10u);
  EXPECT_EQ(dst->transducer(1).modelId, 42u);
  EXPECT_EQ(dst->transducer(1).sensitivity, 0.f);
  EXPECT_EQ(dst->signal().lines, 800u);
  EXPECT_EQ(dst->signal().samples, 0u);
  EXPECT_EQ(dst->filter().centralFrequency, 0.f);  // the filter is not copied
  EXPECT_EQ(dst->record().changed, EN_TR_POINT_DIR | EN_TD_TRANSD_MODELID | EN_CB_SW_LINES);

  // A whole copy takes the records and copies of the parameters, not the user data.
  qx::ComPtr<CParameter> band = CParameter::create();
  band->setName("B");
  src->parameters()->append(band);
  const BYTE key[3] = {1, 2, 3};
  src->SetUserData(key, 3);
  qx::ComPtr<CPoint> dup = CPoint::create();
  ASSERT_TRUE(dup->copyFrom(*src));
  EXPECT_EQ(dup->name(), "Src");
  EXPECT_EQ(dup->filter().centralFrequency, 500.f);
  ASSERT_EQ(dup->parameterCount(), 1u);
  // A different object with the same name: later edits to the duplicate's parameter do not reach
  // the source.
  EXPECT_NE(dup->parameters()->at(0), band.get());
  EXPECT_EQ(dup->parameters()->at(0)->name(), "B");
  EXPECT_TRUE(dup->userData().empty());
}

TEST(RigEditorCopies, ParameterCopyMarksWhatDiffers) {
  qx::ComPtr<CParameter> src = CParameter::create();
  src->setName("Peak");
  src->record().rangeType = E_BAND_RANGES_PEAK;
  src->record().highAlarm = 7.f;
  src->record().changed = 0x40000000;
  qx::ComPtr<CParameter> dst = CParameter::create();
  dst->record().changed = 0x1;
  // The resulting mask joins three parts: the bits the source already had, those the target had,
  // and one for each field whose value differed, here the name, the range type and the high alarm.
  dst->copyMarking(*src);
  EXPECT_EQ(dst->name(), "Peak");
  EXPECT_EQ(dst->record().changed,
            0x40000000u | 0x1u | EN_TD_PARAMETER_NAME | EN_TD_PARAMETER_RANGETYPE | EN_TD_PARAMETER_AP);

  qx::ComPtr<CParameter> levels = CParameter::create();
  levels->put_BandParam(EN_BP_PARAM);
  levels->put_LowAlarmLevel(1.f);
  levels->put_HighAlarmLevel(2.f);
  qx::ComPtr<CParameter> target = CParameter::create();
  target->put_BandParam(EN_BP_PARAM);
  target->put_LevelD(4.f);  // E_SET_DL, not copied below
  // A level is copied together with whether it is set. AM arrives set with 1, PP arrives unset,
  // and the high alarm stays 0 because its bit is not asked for. Unlike copyMarking, this marks
  // every requested bit, even where both sides were equal.
  target->copyFields(*levels, EN_TD_PARAMETER_AM | EN_TD_PARAMETER_PP | EN_TD_PARAMETER_BANDTYPE);
  ULONG mask = 0;
  target->ControlMask(&mask);
  EXPECT_EQ(mask, E_SET_AM | E_SET_DL);  // PP copied as unset
  EXPECT_EQ(target->record().lowAlarm, 1.f);
  EXPECT_EQ(target->record().highAlarm, 0.f);
  EXPECT_EQ(target->record().changed, EN_TD_PARAMETER_AM | EN_TD_PARAMETER_PP | EN_TD_PARAMETER_BANDTYPE);
}

TEST(RigEditorCopies, UnitsAndThePeakCheck) {
  qx::ComPtr<CParameterArray> a = CParameterArray::create();
  for (ULONG range : {1u, 4u, 2u}) {
    qx::ComPtr<CParameter> p = CParameter::create();
    p->record().rangeType = range;
    a->append(p);
  }
  // With true, range type 4 (Pk-Pk) is skipped. The result tells whether any unit changed: a
  // repeat returns false, while passing false afterwards still finds the skipped band to change.
  EXPECT_TRUE(a->setUnitOfAll(EN_UT_MKM, true));
  EXPECT_EQ(a->at(0)->record().unitType, EN_UT_MKM);
  EXPECT_EQ(a->at(1)->record().unitType, 0u);  // a Pk-Pk band keeps its unit
  EXPECT_EQ(a->at(0)->record().changed, EN_TD_PARAMETER_UNITTYPE);
  EXPECT_FALSE(a->setUnitOfAll(EN_UT_MKM, true));
  EXPECT_TRUE(a->setUnitOfAll(EN_UT_MKM, false));

  // The mask has one bit per range type, 1 << type. Type 2 is present yet may occur again, whereas
  // a second type 4 is refused unless the existing one is passed as the exception.
  EXPECT_TRUE(a->peaksUnique(1u << 2, nullptr));
  EXPECT_FALSE(a->peaksUnique(1u << 4, nullptr));
  EXPECT_TRUE(a->peaksUnique(1u << 4, a->at(1)));  // the Pk-Pk parameter being changed
  EXPECT_TRUE(a->peaksUnique(1u << 5, nullptr));

  // copyRange shares the parameter objects with the source array, while replaceWithCopies drops
  // the old contents and creates new objects.
  qx::ComPtr<CParameterArray> range = a->copyRange(1, 1);
  ASSERT_EQ(range->size(), 1u);
  EXPECT_EQ(range->at(0), a->at(1));
  qx::ComPtr<CParameterArray> copies = CParameterArray::create();
  copies->append(CParameter::create());
  ASSERT_TRUE(copies->replaceWithCopies(*a));
  ASSERT_EQ(copies->size(), 3u);
  EXPECT_NE(copies->at(0), a->at(0));
  EXPECT_EQ(copies->at(1)->record().rangeType, 4u);
}

TEST(RigEditorCopies, ModelsFillANameIdList) {
  qx::ComPtr<CTransModelArray> models = CTransModelArray::createWithNone();
  for (const char16_t* name : {u"AP-1", u"AP-2"}) {
    qx::ComPtr<ITransModel> m;
    // Add hands back a model that is already in the array, so the id and name set afterwards show
    // up in the list.
    models->Add(m.put());
    m->put_ModelID(7);
    qx::Bstr b(name);
    m->put_TypeName(b.get());
  }
  NameIdList list;
  list.addOrReplace(99, "stale");
  // Filling clears the list first, so the stale entry goes. What remains is the "none" entry with
  // id 0xFFFFFFFF and a single entry for id 7, which both models share.
  models->fillList(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.at(0)->id, 0xFFFFFFFFu);
  EXPECT_EQ(list.at(0)->name, "-");
  EXPECT_EQ(list.at(1)->name, "AP-2");  // a later model of the same id replaces the name
}

}  // namespace
