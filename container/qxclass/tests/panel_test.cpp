// The panel object: its control list through IPanelObject, the "CONTROLS" stream and the text
// form, in a real container with the real class enumerator.
#include "qx/com.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxclass_testing.h"
#include "qxcont/guids.h"
#include "qxdatcls/paneldata.h"

namespace qxclass_test {
namespace {

// A class no library registers.
constexpr GUID kUnregisteredControl = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// Name slots 0 to 5 and value slots 1 to 8 are all filled, so a field lost or swapped on the way
// through the panel shows up. The values count up from left: 10 gives 10, 11 and so on to 17 in
// slots 1 to 8.
qx::ComPtr<IPanelControlData> makePanelControl(const std::u16string& name, const GUID& clsid, LONG left) {
  qx::ComPtr<IPanelControlData> c;
  EXPECT_EQ(CoCreateInstance(CLSID_PanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IPanelControlData,
                             c.put_void()),
            S_OK);
  c->SetControlClass(&clsid);
  c->SetName(name.c_str(), 0);
  c->SetName(u"Main", 1);
  // This slot holds lines that are already in the text form, each ended by \r\n. The export nests
  // them, indented, inside the DATA braces instead of quoting them as one string.
  c->SetName(u"\"Color\"=dword: 0x5\r\n\"Mode\"=\"x y\"\r\n", 2);
  c->SetName(u"Line 1\\Pump", 3);
  c->SetName(u"Alarms", 4);
  // The quotes inside the caption make the export double them, which the expected section in the
  // export test spells out.
  c->SetName(u"Pump \"A\"", 5);
  for (DWORD i = 1; i <= 8; ++i) c->SetValue(left + static_cast<LONG>(i) - 1, i);
  return c;
}

qx::ComPtr<IEnumPanelControlData> makePanelList(std::initializer_list<IPanelControlData*> items) {
  qx::ComPtr<IEnumPanelControlData> l;
  EXPECT_EQ(CoCreateInstance(CLSID_EnumPanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumPanelControlData,
                             l.put_void()),
            S_OK);
  for (auto* i : items) l->Add(i);
  return l;
}

// One line per control: every field the panel keeps.
std::vector<std::string> panelDescribe(IEnumPanelControlData* list) {
  std::vector<std::string> out;
  // The list keeps a read position, and the panel hands out the same list object each time.
  // Without the rewind, a list that was read before would seem to have fewer controls or none.
  list->Reset();
  for (;;) {
    IPanelControlData* raw = nullptr;
    ULONG got = 0;
    if (list->Next(1, &raw, &got) != S_OK || got == 0) break;
    // Next hands over a reference that the caller owns. attach takes it without adding another, so
    // the record is released at the end of each round.
    auto c = qx::ComPtr<IPanelControlData>::attach(raw);
    char16_t clsid[40] = {};
    // A record without a class prints as the all-zero GUID. The text of a GUID is 38 characters
    // plus the terminator, so 40 is enough room.
    StringFromGUID2(c->GetControlClass() ? *c->GetControlClass() : GUID{}, clsid, 40);
    std::string line = qx::toUtf8(clsid);
    // A null name and an empty one give the same text here, so the comparisons cannot tell them
    // apart.
    for (DWORD i = 0; i <= 5; ++i) line += "|" + qx::toUtf8(c->GetName(i) ? c->GetName(i) : u"");
    for (DWORD i = 1; i <= 8; ++i) line += "|" + std::to_string(c->GetValue(i));
    out.push_back(line);
  }
  // Rewinds again so that the next user of the same list starts at the first control.
  list->Reset();
  return out;
}

std::u16string panelTextOf(ITextProperty* tp) {
  qx::WStringHolder t;
  EXPECT_EQ(tp->GetTextProperty(t.get()), S_OK);
  return t.text();
}

class PanelTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    if (HasFatalFailure()) return;
    panel_ = add(root(), u"Page", CLSID_Panel);
    reopenPanel();
  }
  // ASSERT_TRUE leaves only this function when it fails, not the test that called it. The panel
  // opened is the one panel_ names at that moment.
  void reopenPanel() {
    po_ = openObject<IPanelObject>(panel_, IID_IPanelObject);
    ASSERT_TRUE(po_);
  }
  // Reads the controls back from the files: the panel reference is dropped, the container is
  // closed and opened again, and the list is taken from a freshly opened panel. A test must
  // release its own references to container objects first, because only po_ is released here.
  // Afterwards po_ belongs to the reopened container.
  std::vector<std::string> stored() {
    po_.reset();
    close();
    EXPECT_EQ(open(3), S_OK);
    reopenPanel();
    qx::ComPtr<IEnumPanelControlData> l;
    EXPECT_EQ(po_->GetControls(l.put()), S_OK);
    return l ? panelDescribe(l.get()) : std::vector<std::string>{};
  }

  // Pump (a registered class) and Gauge (a class nobody registered) stored in the panel: the
  // records given and what they describe.
  struct PumpAndGauge {
    // The records stay in the caller's hands so that a test can change one after SetControls and
    // see whether the panel follows.
    qx::ComPtr<IPanelControlData> pump, gauge;
    std::vector<std::string> want;
  };
  void storePumpAndGauge(PumpAndGauge& out) {
    out.pump = makePanelControl(u"Pump", CLSID_Group, 10);
    out.gauge = makePanelControl(u"Gauge", kUnregisteredControl, 20);
    auto given = makePanelList({out.pump.get(), out.gauge.get()});
    ASSERT_EQ(po_->SetControls(given.get()), S_OK);
    // The expected lines come from the given list and not from the panel, so a field that
    // SetControls drops makes the later comparisons fail.
    out.want = panelDescribe(given.get());
  }

  OBJID panel_ = INVALID_OBJID;
  qx::ComPtr<IPanelObject> po_;
};

// stored() also requires S_OK from GetControls, so an empty panel has to answer with success and
// not with an error.
TEST_F(PanelTest, ANewPanelStoresAnEmptyListAndExportsNoControls) {
  EXPECT_TRUE(stored().empty());
  auto tp = openObject<ITextProperty>(panel_, IID_ITextProperty);
  EXPECT_EQ(panelTextOf(tp.get()).find(u"CONTROLS"), std::u16string::npos);
}

TEST_F(PanelTest, SetControlsCopiesAndStores) {
  PumpAndGauge given;
  ASSERT_NO_FATAL_FAILURE(storePumpAndGauge(given));
  const auto& want = given.want;
  ASSERT_EQ(want.size(), 2u);
  // Copies: a change to the given records afterwards is not the panel's.
  given.pump->SetValue(999, 1);
  qx::ComPtr<IEnumPanelControlData> own;
  ASSERT_EQ(po_->GetControls(own.put()), S_OK);
  EXPECT_EQ(panelDescribe(own.get()), want);
  // The list handed out is the panel's own.
  qx::ComPtr<IEnumPanelControlData> again;
  ASSERT_EQ(po_->GetControls(again.put()), S_OK);
  EXPECT_EQ(own.get(), again.get());
  // Both references go before stored() closes the container; it knows nothing of them.
  own.reset();
  again.reset();
  EXPECT_EQ(stored(), want);
}

TEST_F(PanelTest, TextExportKeepsTheKeyOrderAndTheClassNameOrItsGuid) {
  PumpAndGauge given;
  ASSERT_NO_FATAL_FAILURE(storePumpAndGauge(given));
  auto tp = openObject<ITextProperty>(panel_, IID_ITextProperty);
  const std::u16string text = panelTextOf(tp.get());
  // The numbers follow from a left of 10: LEFT is 0xA and each later key is one more, up to
  // ACCEPTCHILD at 17, or 0x11. The text stops after Gauge's CLASS line, since what matters there
  // is that a class without a registered name is written as its GUID.
  const std::u16string section =
      u"\"CONTROLS\"={\r\n"
      u"   \"Pump\"={\r\n"
      u"      \"CLASS\"=\"Group\"\r\n"
      u"      \"PARENT\"=\"Main\"\r\n"
      u"      \"LEFT\"=dword: 0xA\r\n"
      u"      \"TOP\"=dword: 0xB\r\n"
      u"      \"WIDTH\"=dword: 0xC\r\n"
      u"      \"HEIGHT\"=dword: 0xD\r\n"
      u"      \"ALIGN\"=dword: 0xE\r\n"
      u"      \"VISIBLE\"=dword: 0xF\r\n"
      u"      \"ENABLE\"=dword: 0x10\r\n"
      u"      \"ACCEPTCHILD\"=dword: 0x11\r\n"
      u"      \"CAPTION\"=\"Pump \"\"A\"\"\"\r\n"
      u"      \"OBJECT\"=\"Line 1\\Pump\"\r\n"
      u"      \"EVENTSRC\"=\"Alarms\"\r\n"
      u"      \"DATA\"={\r\n"
      u"         \"Color\"=dword: 0x5\r\n"
      u"         \"Mode\"=\"x y\"\r\n"
      u"      }\r\n"
      u"   }\r\n"
      u"   \"Gauge\"={\r\n"
      u"      \"CLASS\"=\"{01234567-89AB-CDEF-0123-456789ABCDEF}\"\r\n";
  EXPECT_NE(text.find(section), std::u16string::npos) << qx::toUtf8(text);
}

TEST_F(PanelTest, TextImportRoundTripsIntoAnotherPanel) {
  PumpAndGauge given;
  ASSERT_NO_FATAL_FAILURE(storePumpAndGauge(given));
  const auto& want = given.want;
  auto tp = openObject<ITextProperty>(panel_, IID_ITextProperty);
  const std::u16string text = panelTextOf(tp.get());

  const OBJID other = add(root(), u"Other", CLSID_Panel);
  auto otherText = openObject<ITextProperty>(other, IID_ITextProperty);
  ASSERT_EQ(otherText->SetTextProperty(text.c_str()), S_OK);
  // stored() works on panel_, so pointing it at the second panel makes the comparison read what
  // the import stored there.
  panel_ = other;
  tp.reset();
  otherText.reset();
  EXPECT_EQ(stored(), want);  // the unregistered class came back from its GUID text
}

TEST_F(PanelTest, TextImportDefaultsAndBadInput) {
  auto tp = openObject<ITextProperty>(panel_, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(u"\"CONTROLS\"={\r\n   \"Bare\"={\r\n      \"CLASS\"=\"Group\"\r\n   }\r\n}\r\n"), S_OK);
  char16_t group[40] = {};
  StringFromGUID2(CLSID_Group, group, 40);
  // Only CLASS was given, so the line has the class, the name, five empty names and eight zeros:
  // keys left out of the text become empty or 0.
  const std::vector<std::string> bare = {qx::toUtf8(group) + "|Bare||||||0|0|0|0|0|0|0|0"};
  qx::ComPtr<IEnumPanelControlData> own;
  ASSERT_EQ(po_->GetControls(own.put()), S_OK);
  EXPECT_EQ(panelDescribe(own.get()), bare);

  // A section without controls keeps the list.
  EXPECT_EQ(tp->SetTextProperty(u"\"CONTROLS\"={\r\n   \"X\"=dword: 0x1\r\n}\r\n"), S_OK);
  EXPECT_EQ(panelDescribe(own.get()), bare);

  // A class that is neither a class name nor a GUID ends the import: nothing changes, in memory or
  // stored, even after a good control before it.
  EXPECT_EQ(tp->SetTextProperty(u"\"CONTROLS\"={\r\n   \"Good\"={\r\n      \"CLASS\"=\"Group\"\r\n   }\r\n"
                                u"   \"Bad\"={\r\n      \"CLASS\"=\"NoSuchClass\"\r\n   }\r\n}\r\n"),
            E_INVALIDARG);
  EXPECT_EQ(panelDescribe(own.get()), bare);
  // The list and the text interface are released first, so that stored() reads the panel from the
  // files and shows that the refused import left no trace there either.
  own.reset();
  tp.reset();
  EXPECT_EQ(stored(), bare);
}

}  // namespace
}  // namespace qxclass_test
