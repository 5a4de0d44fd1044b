// Reference data and unit lists from the code tables, on both backends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "services_testing.h"

using arvtest::u16;
using arvtest::u8;

namespace {

// One kind and the class that answers it.
struct KindCase {
  const GUID* kind;
  const CLSID* clsid;
  const char* table;  // lower case, as the fixture names its rows
};

const KindCase kKindCases[] = {
    {&REFDATA_ENUM_GROUP_TYPES, &CLSID_DBRefDataDesc, "tenum_group_types"},
    {&REFDATA_SEGMENT_TYPES, &CLSID_DBRefDataDesc, "tsegment_types"},
    {&REFDATA_OUTPUT_TYPES, &CLSID_DBRefDataDesc, "toutput_types"},
    {&REFDATA_SPECTRUM_TYPES, &CLSID_DBRefDataDesc, "tspectrum_types"},
    {&REFDATA_WINDOW_TYPES, &CLSID_DBRefDataDesc, "twindow_types"},
    {&REFDATA_AVERAGE_TYPES, &CLSID_DBRefDataDesc, "taverage_types"},
    {&REFDATA_AVERAGE_SYNC_TYPES, &CLSID_DBRefDataDesc, "taverage_sync_types"},
    {&REFDATA_TRANSDUCER_TYPES, &CLSID_DBRefDataDesc, "ttransducer_types"},
    {&REFDATA_DEVICE_TYPES, &CLSID_DBRefDataDesc, "tdevice_types"},
    {&REFDATA_MODEL_TYPES, &CLSID_DBRefDataDesc, "tmodel_types"},
    {&REFDATA_SUB_MODEL_TYPES, &CLSID_DBRefDataDesc, "tsub_model_types"},
    {&REFDATA_LINK_TYPES, &CLSID_DBRefDataDesc, "tlink_types"},
    {&REFDATA_AGENT_TYPES, &CLSID_DBRefDataDescShort, "tagent_types"},
    {&REFDATA_NOTATION_TYPES, &CLSID_DBRefDataDescShort, "tnotation_types"},
    {&REFDATA_PARAM_REGION_TYPES, &CLSID_DBRefDataDescShort, "tparam_region_types"},
    {&REFDATA_UNIT_GROUP_TYPES, &CLSID_DBRefDataDescShort, nullptr},
    {&REFDATA_ENUM_TYPES, &CLSID_DBRefDataDescGroup, nullptr},
    {&REFDATA_UNIT_TYPE_GROUP_LINKS, &CLSID_DBRefDataDescGroup, nullptr},
    {&REFDATA_DIRECTION_TYPES, &CLSID_DBRefDataDescShortSymbol, nullptr},
    {&REFDATA_UNIT_TYPES, &CLSID_DBRefDataDescShortSymbol, nullptr},
};

// The rows of an answer as "code name/short/symbol" lines, through the class's own interface.
std::vector<std::string> answerRows(IUnknown* a) {
  std::vector<std::string> out;
  auto line = [](LONG id, std::initializer_list<LPCWSTR> texts) {
    std::string s = std::to_string(id);
    for (LPCWSTR t : texts) s += " " + u8(t ? t : u"");
    return s;
  };
  if (qx::ComPtr<IODRefDataDesc> d = qx::ComPtr<IUnknown>(a).query<IODRefDataDesc>()) {
    for (ULONG i = 0; i < d->GetCount(); ++i) out.push_back(line(d->GetId(i), {d->GetDesc(i)}));
  } else if (auto s = qx::ComPtr<IUnknown>(a).query<IODRefDataDescShort>()) {
    for (ULONG i = 0; i < s->GetCount(); ++i) out.push_back(line(s->GetId(i), {s->GetDesc(i), s->GetShort(i)}));
  } else if (auto y = qx::ComPtr<IUnknown>(a).query<IODRefDataDescShortSymbol>()) {
    for (ULONG i = 0; i < y->GetCount(); ++i)
      out.push_back(line(y->GetId(i), {y->GetDesc(i), y->GetShort(i), y->GetSymbol(i)}));
  } else if (auto g = qx::ComPtr<IUnknown>(a).query<IODRefDataDescGroup>()) {
    for (ULONG i = 0; i < g->GetCount(); ++i)
      out.push_back(line(g->GetId(i), {}) + " g" + std::to_string(g->GetGroup(i)) + " " + u8(g->GetDesc(i)) + " " +
                    u8(g->GetShort(i)) + " #" + std::to_string(g->GetNumber(i)));
  }
  return out;
}

// The codes of the rows only.
std::vector<LONG> answerCodes(IUnknown* a) {
  std::vector<LONG> out;
  for (const std::string& r : answerRows(a)) out.push_back(std::stol(r));
  return out;
}

}  // namespace

class DbRefData : public dbobjtest::ContainerDbTest {
 protected:
  void SetUp() override {
    ContainerDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    svctest::serveServiceClasses();
    for (const auto& sql : svctest::fixtureStatements("container/qxdbobj/tests/data/refdata.sql"))
      exec(conn_.get(), sql);
    src_ = svctest::serviceSource(name_);
  }
  qx::ComPtr<IDBQueryRefData> make(const CLSID& clsid) {
    return dbobjtest::create(clsid).query<IDBQueryRefData>();
  }
  // One question; the answer (null on failure, with hr set).
  qx::ComPtr<IUnknown> ask(IDBQueryRefData* q, DWORD lang, LONG arg, IUnknown* filter, const GUID& kind,
                           HRESULT* hr = nullptr) {
    qx::ComPtr<IUnknown> a;
    HRESULT r = q->QueryRefData(src_.get(), lang, static_cast<DWORD>(arg), filter, kind, a.put_void());
    if (hr) *hr = r;
    else EXPECT_EQ(r, S_OK) << lastError();
    return a;
  }
  std::vector<LONG> units(IDBQueryRefData* q, LONG mode, std::initializer_list<LONG> groups, bool filtered = true,
                          DWORD lang = 1049) {
    auto filter = svctest::intArray(groups);
    return answerCodes(ask(q, lang, mode, filtered ? filter.get() : nullptr, REFDATA_UNIT_TYPES).get());
  }

  qx::ComPtr<IUnknown> src_;
};

TEST_P(DbRefData, EveryKindInBothLanguages) {
  for (const KindCase& c : kKindCases) {
    auto q = make(*c.clsid);
    ASSERT_TRUE(q);
    for (auto [lang, prefix] : {std::pair{1049u, "ru:"}, std::pair{1033u, "en:"}}) {
      auto rows = answerRows(ask(q.get(), lang, 0, nullptr, *c.kind).get());
      SCOPED_TRACE(c.table ? c.table : "special");
      ASSERT_FALSE(rows.empty());
      if (*c.kind == REFDATA_UNIT_TYPE_GROUP_LINKS) {
        EXPECT_NE(rows[0].find("<noname> <noname> #-1"), std::string::npos) << rows[0];
        continue;
      }
      EXPECT_NE(rows[0].find(prefix), std::string::npos) << rows[0];
      if (c.table) {
        EXPECT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].rfind("1 " + std::string(prefix) + c.table + ":1", 0), 0u) << rows[0];
      }
    }
  }
}

TEST_P(DbRefData, KindsOfAnotherClassAreNotImplemented) {
  HRESULT hr = S_OK;
  EXPECT_FALSE(ask(make(CLSID_DBRefDataDesc).get(), 1049, 0, nullptr, REFDATA_UNIT_TYPES, &hr));
  EXPECT_EQ(hr, E_NOTIMPL);
  EXPECT_FALSE(ask(make(CLSID_DBRefDataDescShortSymbol).get(), 1049, 0, nullptr, REFDATA_ENUM_TYPES, &hr));
  EXPECT_EQ(hr, E_NOTIMPL);
  EXPECT_FALSE(ask(make(CLSID_DBRefDataDescGroup).get(), 1049, 0, nullptr, REFDATA_AGENT_TYPES, &hr));
  EXPECT_EQ(hr, E_NOTIMPL);
}

TEST_P(DbRefData, AnswersAreKeptPerLanguageAndEnumerationGroup) {
  auto q = make(CLSID_DBRefDataDescGroup);
  auto g8 = answerRows(ask(q.get(), 1049, 8, nullptr, REFDATA_ENUM_TYPES).get());
  ASSERT_EQ(g8.size(), 2u);
  EXPECT_EQ(g8[1], "3 g8 ru:enum:8:3 ru:e3 #-1");  // colour 0xFFFFFFFF
  EXPECT_EQ(answerRows(ask(q.get(), 1049, 0, nullptr, REFDATA_ENUM_TYPES).get()).size(), 3u);

  // Kept: later changes of the table are not seen for a group asked before, but a new group, or
  // a new language, is read.
  exec(conn_.get(), u"DELETE FROM TENUM_TYPES WHERE ENUM_GROUP_ID = 8 AND ENUM_ID = 1");
  EXPECT_EQ(answerRows(ask(q.get(), 1049, 8, nullptr, REFDATA_ENUM_TYPES).get()), g8);
  auto en = answerRows(ask(q.get(), 1033, 8, nullptr, REFDATA_ENUM_TYPES).get());
  ASSERT_EQ(en.size(), 1u);
  EXPECT_EQ(en[0], "3 g8 en:enum:8:3 en:e3 #-1");
  // Argument 0 with a filter object reads group 0 only (none).
  auto any = svctest::intArray({});
  EXPECT_TRUE(answerRows(ask(q.get(), 1049, 0, any.get(), REFDATA_ENUM_TYPES).get()).empty());

  auto d = make(CLSID_DBRefDataDesc);
  auto ru = answerRows(ask(d.get(), 1049, 0, nullptr, REFDATA_LINK_TYPES).get());
  auto enl = answerRows(ask(d.get(), 1033, 0, nullptr, REFDATA_LINK_TYPES).get());
  EXPECT_EQ(ru[0], "1 ru:tlink_types:1");
  EXPECT_EQ(enl[0], "1 en:tlink_types:1");
}

TEST_P(DbRefData, UnitGroupLinksOfTheContainersSystem) {
  auto rows = [&](IDBQueryRefData* q) {
    std::vector<std::string> out;
    for (const std::string& r : answerRows(ask(q, 1033, 0, nullptr, REFDATA_UNIT_TYPE_GROUP_LINKS).get()))
      out.push_back(r.substr(0, r.find(" <")));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(rows(make(CLSID_DBRefDataDescGroup).get()),
            (std::vector<std::string>{"101 g12", "101 g21", "102 g12", "102 g22", "103 g23", "201 g13", "202 g13"}));
  auto units = svctest::connectedTo<IQX_SystemOfUnits>(CLSID_DBSystemOfUnits, src_.get());
  ASSERT_EQ(units->SetCurrentSystem(2), S_OK);
  EXPECT_EQ(rows(make(CLSID_DBRefDataDescGroup).get()),
            (std::vector<std::string>{"101 g12", "101 g21", "112 g22", "113 g23", "201 g13", "202 g13"}));
}

// The unit memory: questions for known groups are answered without reading the database (seen
// here by names changed in the table meanwhile).
TEST_P(DbRefData, UnitQuestionsAreAnsweredFromMemoryOnceTheirGroupsAreRead) {
  auto q = make(CLSID_DBRefDataDescShortSymbol);
  auto filter = svctest::intArray({21, 22});
  auto first = answerRows(ask(q.get(), 1049, 0, filter.get(), REFDATA_UNIT_TYPES).get());
  EXPECT_EQ(first, (std::vector<std::string>{"101 ru:unit:101 ru:u101 ru:sym21", "102 ru:unit:102 ru:u102 ru:sym22"}));
  exec(conn_.get(), u"UPDATE TUNIT_TYPES SET UNIT_TYPE_NAME = 'changed'");

  EXPECT_EQ(answerRows(ask(q.get(), 1049, 0, filter.get(), REFDATA_UNIT_TYPES).get()), first);
  EXPECT_EQ(units(q.get(), 0, {22}), (std::vector<LONG>{102}));
  EXPECT_EQ(units(q.get(), 0, {22, 21}), (std::vector<LONG>{102, 101}));  // in the filter's order

  // Group 13 is read (the new names show).
  auto g13 = answerRows(ask(q.get(), 1049, 0, svctest::intArray({13}).get(), REFDATA_UNIT_TYPES).get());
  EXPECT_EQ(g13, (std::vector<std::string>{"201 changed ru:u201 ru:sym13", "202 changed ru:u202 ru:sym13"}));

  // Without groups: every unit of the system is read; groups read before keep their units, and
  // every unit carries its group's symbol.
  auto all = answerRows(ask(q.get(), 1049, 0, nullptr, REFDATA_UNIT_TYPES).get());
  EXPECT_EQ(all, (std::vector<std::string>{
                     "101 changed ru:u101 ru:sym12", "102 changed ru:u102 ru:sym12", "201 changed ru:u201 ru:sym13",
                     "202 changed ru:u202 ru:sym13", "101 changed ru:u101 ru:sym21", "102 changed ru:u102 ru:sym22",
                     "103 changed ru:u103 ru:sym23"}));
  exec(conn_.get(), u"UPDATE TUNIT_TYPES SET UNIT_TYPE_NAME = 'again'");
  // From memory now: groups in ascending order, the units of 21 and 22 as first read.
  auto remembered = answerRows(ask(q.get(), 1049, 0, nullptr, REFDATA_UNIT_TYPES).get());
  EXPECT_EQ(remembered[0], "101 changed ru:u101 ru:sym12");
  EXPECT_EQ(remembered[4], "101 ru:unit:101 ru:u101 ru:sym21");
  EXPECT_EQ(remembered.size(), 7u);
  EXPECT_EQ(units(q.get(), 0, {12, 23}), (std::vector<LONG>{101, 102, 103}));

  // Every system (-1) has its own memory: it reads, and lists the imperial units too.
  EXPECT_EQ(units(q.get(), -1, {22}), (std::vector<LONG>{102, 112}));
  // Another language has its own memory as well.
  auto en = answerRows(ask(q.get(), 1033, 0, svctest::intArray({22}).get(), REFDATA_UNIT_TYPES).get());
  EXPECT_EQ(en, (std::vector<std::string>{"102 again en:u102 en:sym22"}));
}

TEST_P(DbRefData, UnitFiltersThatAreEmptyOrNotArrays) {
  auto q = make(CLSID_DBRefDataDescShortSymbol);
  exec(conn_.get(), u"DROP TABLE TUNIT_TYPES");  // a statement would fail now
  auto empty = svctest::intArray({});
  auto a = ask(q.get(), 1049, 0, empty.get(), REFDATA_UNIT_TYPES);
  ASSERT_TRUE(a);
  EXPECT_TRUE(answerRows(a.get()).empty());
  HRESULT hr = S_OK;
  EXPECT_FALSE(ask(q.get(), 1049, 0, src_.get(), REFDATA_UNIT_TYPES, &hr));
  EXPECT_EQ(hr, E_NOINTERFACE);
  // A failed read is no answer and leaves nothing behind.
  EXPECT_FALSE(ask(q.get(), 1049, 0, svctest::intArray({22}).get(), REFDATA_UNIT_TYPES, &hr));
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(dbobjtest::lastErrorGuid(), IID_IDBQueryRefData);
}

TEST_P(DbRefData, DirectionsPerLanguage) {
  auto q = make(CLSID_DBRefDataDescShortSymbol);
  EXPECT_EQ(answerRows(ask(q.get(), 1049, 0, nullptr, REFDATA_DIRECTION_TYPES).get())[1], "2 ru:dir:2 ru:d2 ru:ds2");
  EXPECT_EQ(answerRows(ask(q.get(), 1033, -1, nullptr, REFDATA_DIRECTION_TYPES).get())[0], "1 en:dir:1 en:d1 en:ds1");
}

// One object asked by several threads at once (a container's report workers and its peers' calls
// share it): every answer is that of the question, the ones read and the ones kept alike.
TEST_P(DbRefData, QuestionsFromSeveralThreadsAtOnce) {
  const struct {
    DWORD lang;
    LONG mode;
    std::initializer_list<LONG> groups;
  } cases[] = {{1049, 0, {22}}, {1033, 0, {21, 22}}, {1049, -1, {22}}, {1033, -1, {13}}, {1049, 0, {13, 23}}};
  // The answers asked one after the other, of an object of their own.
  std::vector<std::vector<LONG>> expected;
  {
    auto alone = make(CLSID_DBRefDataDescShortSymbol);
    for (const auto& c : cases) expected.push_back(units(alone.get(), c.mode, c.groups, true, c.lang));
  }
  EXPECT_EQ(expected[2], (std::vector<LONG>{102, 112}));
  auto q = make(CLSID_DBRefDataDescShortSymbol);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 30; ++i) {
        const size_t k = static_cast<size_t>(t + i) % std::size(cases);
        auto filter = svctest::intArray(cases[k].groups);
        qx::ComPtr<IUnknown> a;
        if (q->QueryRefData(src_.get(), cases[k].lang, static_cast<DWORD>(cases[k].mode), filter.get(),
                            REFDATA_UNIT_TYPES, a.put_void()) != S_OK ||
            !a || answerCodes(a.get()) != expected[k])
          ++wrong;
      }
      CoUninitialize();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

ARV_INSTANTIATE(DbRefData);
