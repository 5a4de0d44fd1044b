// Collector route points: the part that a portable collector object aggregates turns the
// collector's out-of-route points into points (or multi-channel points with two channel points)
// with one data object each, in real containers of the plant tree classes with an archive on
// SQLite (and on the PostgreSQL test server when one runs). The collector is the stand-in class
// library of qxcontsup's tests, registered under the PCX-25 and PCX-45 class ids.
#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "components/qxcontsupcollector.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxfw/registry.h"
#include "refdata/refdata.h"

namespace qxclass_test {
namespace {

// All collector entries carry this time. No test here compares it, so the value can change without
// touching an expectation.
constexpr LONGLONG kCollectorTime = 0x01DC7A6B00001234LL;
// Direction ids of the test's own rows of the reference data.
constexpr LONG kAxial = 901, kVertical = 902, kSlashed = 903;


// One child as the container reports it. The class is kept beside the name because the tests must
// tell a plain point from a multi-channel one, which the name alone does not show.
struct Made {
  std::u16string name;
  GUID clsid;
};

// Children by name and class.
std::vector<Made> childrenOf(IObjectContainer* c, const OBJID& id) {
  // A failed enumeration returns the same empty list as an object without children, so callers
  // cannot tell the two apart from the result.
  std::vector<Made> out;
  qx::ObjInfoHolder info;
  if (FAILED(c->EnumChildren(&id, F_OBJINFO_CLSID | F_OBJINFO_NAME, info.get()))) return out;
  const auto names = info.names();
  for (DWORD i = 0; i < info->nCount; ++i) out.push_back({names[i], info->aClassId[i]});
  return out;
}

// Folds the children into one string such as "A:Point,B:Multi", so a single comparison checks
// names, classes, count and order at once. The order is that of the enumeration, and a class
// outside the table shows as "?".
std::string describe(IObjectContainer* c, const OBJID& id) {
  std::string out;
  for (const Made& m : childrenOf(c, id)) {
    const char* kind = m.clsid == CLSID_PointNode                ? "Point"
                       : m.clsid == CLSID_MultiChanelPointNode   ? "Multi"
                       : m.clsid == CLSID_RetentionWave          ? "Wave"
                       : m.clsid == CLSID_RetentionSpectrum      ? "Spectrum"
                       : m.clsid == CLSID_RetentionEnvSpectrum   ? "Envelope"
                                                                 : "?";
    out += (out.empty() ? "" : ",") + qx::toUtf8(m.name) + ":" + kind;
  }
  return out;
}

// Fixture with one machine and three direction rows. A test places a collector through
// collector(), calls CreateRoutePoints on the result with machine_ as the parent, then reads the
// tree back with describe() and child() and the rows with column() and dataRows().
class CollectorTest : public ArchiveRowsTest {
 protected:
  // The container learns the object classes when it opens.
  CollectorTest() {
    extraLibraries_ = {"qxcontsupcollector"};
    // The address is handed over, not the value: machine_ is still INVALID_OBJID here and gets its
    // id only in populate().
    kept_ = {&machine_};
  }
  void populate() override {
    add(root(), u"Reference data", CLSID_RefData);
    machine_ = add(root(), u"Pump 1", CLSID_MachineNode);
    ASSERT_EQ(update(machine_), S_OK);
    // The rows are written under the language id that the reference data reports, so the names
    // inserted below belong to the language in use.
    const std::string lang = std::to_string(qxclass::RefDataLanguage());
    // The third value is the name that ends up in channel point names: with 'Axial' the first
    // channel of "B" becomes "B-Axial".
    execute(qx::toUtf16("INSERT INTO tdirection_types VALUES (" + std::to_string(kAxial) + ", " + lang +
                        ", 'Axial', 'A', 'a')"));
    execute(qx::toUtf16("INSERT INTO tdirection_types VALUES (" + std::to_string(kVertical) + ", " + lang +
                        ", 'Vertical', 'V', 'v')"));
    // The C++ escape leaves a single backslash in the stored name. That is the container's path
    // separator, so a channel point named after this direction must be refused.
    execute(qx::toUtf16("INSERT INTO tdirection_types VALUES (" + std::to_string(kSlashed) + ", " + lang +
                        ", 'In\\Out', 'I', 'i')"));
  }
  // Adds a collector of the given class below the root, fills its table through the test interface
  // and returns the route point interface of the same object. The result is null when the object
  // does not give that interface, so callers assert it first. The object name depends on the
  // class, and the PCX-25 test finds the collector again by that name.
  qx::ComPtr<ICollectorRoutePoints> collector(const GUID& clsid, std::vector<SupCollectorEntry> entries) {
    const OBJID id = add(root(), clsid == CLSID_CollectorPCX25 ? u"PCX-25" : u"PCX-45", clsid);
    auto control = openObject<ISupTestCollector>(id, IID_ISupTestCollector);
    if (control) control->SetEntries(entries.data(), static_cast<LONG>(entries.size()));
    return openObject<ICollectorRoutePoints>(id, IID_ICollectorRoutePoints);
  }
  // Finds a direct child by its exact name. A miss is reported as a test failure and gives
  // INVALID_OBJID; the function cannot use ASSERT macros because it returns a value, so the
  // calling test runs on.
  OBJID child(const OBJID& parent, const std::u16string& name) {
    qx::ObjInfoHolder info;
    EXPECT_EQ(c_->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_NAME, info.get()), S_OK);
    const auto names = info.names();
    for (DWORD i = 0; i < info->nCount && info->aObjectId; ++i)
      if (names[i] == name) return info->aObjectId[i];
    ADD_FAILURE() << "no child " << qx::toUtf8(name);
    return INVALID_OBJID;
  }
  LONG direction(const OBJID& point) {
    auto t = retTemplate<IPointTemplate>(point, IID_IPointTemplate);
    // The fallback matches neither a direction id nor the -1 that the case table uses for "no
    // direction", so a missing template cannot pass as a valid answer.
    return t ? t->GetPtr()->direction_type_id : -12345;
  }
  std::string dataRows(const char* table) {
    // The argument is pasted behind FROM, so a caller may add a WHERE clause to the table name.
    return column(qx::toUtf16("SELECT COUNT(*) AS n FROM " + std::string(table)), u"n");
  }

  OBJID machine_ = INVALID_OBJID;
};

// Copies the resource text into a string of its own, because the loader is a temporary that ends
// with this expression.
std::u16string text(UINT id) { return std::u16string(TResLoader().w(id).view()); }

TEST_P(CollectorTest, Pcx25PointWithOneWaveFromTheCollectorsSettingsAndValues) {
  // One entry: one channel, kind 0 for a waveform, direction kVertical and 512 samples. The
  // direction and the 512 must come back below from the template and from the settings rows.
  auto routePoints = collector(CLSID_CollectorPCX25, {{1, 0, kCollectorTime, {kVertical, 0}, 512, 1.5f, 4}});
  ASSERT_TRUE(routePoints);
  // Counted beforehand so that the check at the end is on the difference and does not depend on
  // rows the archive already holds.
  const std::string before = dataRows("twave_data");
  ASSERT_EQ(routePoints->CreateRoutePoints(0, &machine_, u"Out 1"), S_OK);

  const std::u16string wave = text(2003);
  // The name comes from a resource. Without this check a missing text would go into both sides of
  // the comparisons below.
  ASSERT_FALSE(wave.empty());
  EXPECT_EQ(describe(c_.get(), machine_), "Out 1:Point");
  const OBJID point = child(machine_, u"Out 1");
  EXPECT_EQ(describe(c_.get(), point), qx::toUtf8(wave) + ":Wave");
  EXPECT_EQ(direction(point), kVertical);
  // The point's setting row took the direction.
  EXPECT_EQ(column(qx::toUtf16("SELECT direction_type_id FROM tpoint_settings WHERE point_setting_id = " +
                               std::to_string(rowId(point))),
                   u"direction_type_id"),
            std::to_string(kVertical));

  // The wave's settings are the collector's, its identities its own.
  const OBJID data = child(point, wave);
  auto t = retTemplate<IWaveTemplate>(data, IID_IWaveTemplate);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetPtr()->samples, 512);
  // The entry holds no 1000, so this value shows that the template's other settings arrive too,
  // not just the fields given in the entry.
  EXPECT_EQ(t->GetPtr()->high_frequency, 1000.0f);
  // The wave's setting id is the tag of its container object, and its parent id is the row of the
  // point above it. Both must be set for the new object, whatever the collector's template held.
  EXPECT_EQ(t->GetId(), static_cast<LONG>(tagOf(data)));
  EXPECT_EQ(t->GetParentId(), rowId(point));
  EXPECT_EQ(column(qx::toUtf16("SELECT samples FROM twave_settings WHERE wave_setting_id = " +
                               std::to_string(t->GetId())),
                   u"samples"),
            "512");
  // The identities were written into the collector's template before its record was copied.
  auto control = openObject<ISupTestCollector>(child(root(), u"PCX-25"), IID_ISupTestCollector);
  qx::ComPtr<IUnknown> last;
  // Fetches the template the collector handed out last, to compare its id with that of the stored
  // wave.
  ASSERT_EQ(control->LastDataTemplate(last.put()), S_OK);
  qx::ComPtr<IWaveTemplate> given;
  ASSERT_EQ(last->QueryInterface(IID_IWaveTemplate, given.put_void()), S_OK);
  EXPECT_EQ(given->GetId(), t->GetId());
  // One archived record, for this wave.
  EXPECT_EQ(std::stoi(dataRows("twave_data")), std::stoi(before) + 1);
  EXPECT_EQ(dataRows(("twave_values WHERE wave_setting_id = " + std::to_string(t->GetId())).c_str()), "1");

  // An index beyond the collector's table: the collector's answer, nothing made.
  EXPECT_EQ(routePoints->CreateRoutePoints(1, &machine_, u"Out 2"), S_FALSE);
  EXPECT_EQ(describe(c_.get(), machine_), "Out 1:Point");
}

TEST_P(CollectorTest, Pcx45EntriesOfEachKindAndBothDirectionCases) {
  // The first number is the channel count, the second the kind: 0 waveform, 1 spectrum, 2
  // envelope, 3 unknown. The second entry has two different directions and the third the same one
  // twice, which are the two ways of naming channel points.
  auto routePoints = collector(CLSID_CollectorPCX45, {
                                                         {1, 0, kCollectorTime, {kAxial, 0}, 256, 1, 3},
                                                         {2, 1, kCollectorTime, {kAxial, kVertical}, 400, 2, 3},
                                                         {2, 2, kCollectorTime, {kVertical, kVertical}, 800, 3, 3},
                                                         {1, 3, kCollectorTime, {kAxial, 0}, 100, 4, 3},
                                                     });
  ASSERT_TRUE(routePoints);
  const std::string spectraBefore = dataRows("tspectrum_data");
  const std::string wave = qx::toUtf8(text(2003)), spectrum = qx::toUtf8(text(2001)),
                    envelope = qx::toUtf8(text(2002));
  ASSERT_EQ(routePoints->CreateRoutePoints(0, &machine_, u"A"), S_OK);
  ASSERT_EQ(routePoints->CreateRoutePoints(1, &machine_, u"B"), S_OK);
  ASSERT_EQ(routePoints->CreateRoutePoints(2, &machine_, u"C"), S_OK);
  // An unknown measurement kind makes nothing.
  EXPECT_EQ(routePoints->CreateRoutePoints(3, &machine_, u"D"), E_INVALIDARG);
  EXPECT_EQ(describe(c_.get(), machine_), "A:Point,B:Multi,C:Multi");

  // One object to check, with its path below the machine. A direction of -1 marks a multi-channel
  // point, for which only the children are compared.
  struct Case {
    std::u16string path;
    std::string children;
    LONG direction;
    LONG lines;  // of the channel's data object
  };
  // Different directions name the channels, as in "B-Axial" and "B-Vertical"; equal ones get a
  // number, as in "C-Vertical(1)" and "C-Vertical(2)". The second channel is expected to have one
  // line more than the entry says, 401 for 400, so data objects put under the wrong channel would
  // be noticed.
  const Case cases[] = {
      {u"A", wave + ":Wave", kAxial, 256},
      {u"B", "B-Axial:Point,B-Vertical:Point", -1, 0},
      {u"B\\B-Axial", spectrum + ":Spectrum", kAxial, 400},
      {u"B\\B-Vertical", spectrum + ":Spectrum", kVertical, 401},
      {u"C", "C-Vertical(1):Point,C-Vertical(2):Point", -1, 0},
      {u"C\\C-Vertical(1)", envelope + ":Envelope", kVertical, 800},
      {u"C\\C-Vertical(2)", envelope + ":Envelope", kVertical, 801},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::toUtf8(c.path));
    OBJID id = machine_;
    // Walks the path one name at a time. For "B\B-Axial", nine characters long, it takes "B" from
    // 0 to 1, then "B-Axial" from 2 to 9, and ends with from at 10. The min() turns "not found"
    // into the end of the string, so the last name needs no separator behind it.
    for (size_t from = 0; from <= c.path.size();) {
      const size_t to = std::min(c.path.find(u'\\', from), c.path.size());
      id = child(id, c.path.substr(from, to - from));
      from = to + 1;
    }
    EXPECT_EQ(describe(c_.get(), id), c.children);
    if (c.direction < 0) continue;
    EXPECT_EQ(direction(id), c.direction);
    // The data object is the only child expected. The list is tested for being empty before its
    // first element is taken, as a failed EXPECT above does not end the loop.
    const OBJID data = childrenOf(c_.get(), id).empty() ? INVALID_OBJID : child(id, childrenOf(c_.get(), id)[0].name);
    if (c.path == u"A") {
      auto t = retTemplate<IWaveTemplate>(data, IID_IWaveTemplate);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->GetPtr()->samples, c.lines);
    } else {
      auto t = retTemplate<ISpectrumTemplate>(data, IID_ISpectrumTemplate);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->GetPtr()->lines, c.lines);
      // Spectra and envelopes share one template type and differ by this flag, which may be set
      // only below "C".
      EXPECT_EQ(t->GetPtr()->is_envelope != 0, c.path[0] == u'C');
      EXPECT_EQ(t->GetId(), static_cast<LONG>(tagOf(data)));
      EXPECT_EQ(t->GetParentId(), rowId(id));
    }
  }
  // Four spectra archived.
  EXPECT_EQ(std::stoi(dataRows("tspectrum_data")), std::stoi(spectraBefore) + 4);
}

TEST_P(CollectorTest, ANameTheContainerRefusesEndsTheCallAndKeepsWhatWasMade) {
  // The first entry is valid in itself, so its refusal can come only from the name passed in. The
  // second has the direction with the separator first, so the very first channel point fails.
  auto routePoints = collector(CLSID_CollectorPCX45, {
                                                         {1, 0, kCollectorTime, {kAxial, 0}, 256, 1, 3},
                                                         {2, 1, kCollectorTime, {kSlashed, kAxial}, 400, 2, 3},
                                                     });
  ASSERT_TRUE(routePoints);
  // A path separator in the caller's name: refused before anything is made.
  const HRESULT refused = routePoints->CreateRoutePoints(0, &machine_, u"In\\Out");
  EXPECT_TRUE(FAILED(refused)) << std::hex << refused;
  EXPECT_EQ(describe(c_.get(), machine_), "");
  // A separator in a direction's name: the multi-channel point stays, no channel point is made.
  EXPECT_EQ(routePoints->CreateRoutePoints(1, &machine_, u"B"), refused);
  EXPECT_EQ(describe(c_.get(), machine_), "B:Multi");
  EXPECT_EQ(describe(c_.get(), child(machine_, u"B")), "");
}

QXCLASS_BACKENDS(CollectorTest);

// The part before and outside a collector.
class CollectorPartTest : public ContainerTest {
 protected:
  CollectorPartTest() { extraLibraries_ = {"qxcontsupcollector"}; }
};

// The part is created on its own, with no collector around it, and configured step by step.
// CreateRoutePoints must give E_FAIL until both a container and a real collector are set; after
// each step the call is repeated to show that the step alone is not enough.
TEST_F(CollectorPartTest, ConfigurationCallsAndAnUnconfiguredPart) {
  qx::ComPtr<ICollectorRoutePoints> part;
  ASSERT_EQ(CoCreateInstance(CLSID_CollectorRoutePoints, nullptr, CLSCTX_INPROC_SERVER, IID_ICollectorRoutePoints,
                             part.put_void()),
            S_OK);
  qx::ComPtr<IAgregateableObjectConfig> config;
  ASSERT_EQ(part->QueryInterface(IID_IAgregateableObjectConfig, config.put_void()), S_OK);
  const OBJID group = add(root(), u"Group", CLSID_Group);
  EXPECT_EQ(part->CreateRoutePoints(0, &group, u"P"), E_FAIL);
  EXPECT_EQ(config->SetContainer(nullptr), E_INVALIDARG);
  EXPECT_EQ(config->SetObject(nullptr), E_INVALIDARG);
  EXPECT_EQ(config->SetReserved(nullptr), E_NOTIMPL);
  EXPECT_EQ(config->SetContainer(c_.get()), S_OK);
  EXPECT_EQ(part->CreateRoutePoints(0, &group, u"P"), E_FAIL);
  // An object of another class is no collector.
  auto other = openObject<IUnknownContainerObject>(group, IID_IUnknownContainerObject);
  // S_FALSE, not an error: the part accepts the call but has no collector afterwards, as the next
  // call shows.
  EXPECT_EQ(config->SetObject(other.get()), S_FALSE);
  EXPECT_EQ(part->CreateRoutePoints(0, &group, u"P"), E_FAIL);
  EXPECT_TRUE(childrenOf(c_.get(), group).empty());
}

TEST_F(CollectorPartTest, AnotherClassAfterACollectorLeavesThePartUnusable) {
  const OBJID pcx = add(root(), u"PCX-25", CLSID_CollectorPCX25);
  auto collector = openObject<IUnknownContainerObject>(pcx, IID_IUnknownContainerObject);
  qx::ComPtr<ICollectorRoutePoints> part;
  ASSERT_EQ(CoCreateInstance(CLSID_CollectorRoutePoints, nullptr, CLSCTX_INPROC_SERVER, IID_ICollectorRoutePoints,
                             part.put_void()),
            S_OK);
  qx::ComPtr<IAgregateableObjectConfig> config;
  ASSERT_EQ(part->QueryInterface(IID_IAgregateableObjectConfig, config.put_void()), S_OK);
  ASSERT_EQ(config->SetContainer(c_.get()), S_OK);
  ASSERT_EQ(config->SetObject(collector.get()), S_OK);
  // An empty table: the collector answers S_FALSE, and nothing is made.
  const OBJID group = add(root(), u"Group", CLSID_Group);
  // The two codes tell the states apart: S_FALSE means the part reached the collector and found no
  // entry, while E_FAIL below means it has no collector to ask.
  EXPECT_EQ(part->CreateRoutePoints(0, &group, u"P"), S_FALSE);
  // Setting an object of another class also drops the collector set before. If the part kept the
  // old one, the next call would still answer S_FALSE.
  EXPECT_EQ(config->SetObject(openObject<IUnknownContainerObject>(group, IID_IUnknownContainerObject).get()), S_FALSE);
  EXPECT_EQ(part->CreateRoutePoints(0, &group, u"P"), E_FAIL);
}

}  // namespace
}  // namespace qxclass_test
