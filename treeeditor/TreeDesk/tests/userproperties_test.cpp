// Object creation rules read from small structures files through the real text decoder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxfwui/basemodule.h"
#include "userproperties.h"

namespace {

using treedesk::UserProperties;

const char* const kTree = "6E8D5E13-F74A-4D7E-A0B2-198571A56DB4";
// No file of the small-file table names this class, so looking it up there must give no rules; the
// refusal test uses it for text that is first rejected and then accepted.
const char* const kTree2 = "F9DFEA2B-C653-4D94-93C5-AB8DF2994986";
const char* const kA = "AAAAAAAA-0000-0000-0000-000000000001";
const char* const kB = "BBBBBBBB-0000-0000-0000-000000000002";
const char* const kC = "CCCCCCCC-0000-0000-0000-000000000003";

// A text that ClassFromName refuses is recorded as a failed expectation, but the test goes on with
// whatever g then holds; it starts as all zeros.
GUID guidOf(const char* text) {
  GUID g{};
  EXPECT_TRUE(treedesk::ClassFromName(qx::toUtf16(text), g));
  return g;
}

// Nothing is escaped, so s must not contain a quote.
std::string q(const std::string& s) { return "\"" + s + "\""; }
// A sub-header "name"={ lines }.
std::string block(const std::string& name, const std::string& body) {
  // The body goes between the braces unchanged, so it must be empty or end with its own line
  // break; otherwise the closing brace would land on the last entry's line.
  return q(name) + "={\r\n" + body + "}\r\n";
}
// In the lists the GUID is the name and the text carries no meaning, so value(kC) with its empty
// text is a complete entry.
std::string value(const std::string& name, const std::string& text = "") { return q(name) + "=" + q(text) + "\r\n"; }

// Each test writes files into its own folder with write(), reads them through FormStruct and looks
// the outcome up with rules(). Internal errors are collected in boxes_, so a test can also prove
// that none was raised.
class CreationRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::runRegsvr({"-s", qx::test::componentPath("qxutilcls").string()}) == 0; }));
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    dir_ = qx::test::makeTempDir("rules");
    props_ = qx::ComPtr<UserProperties>::attach(new UserProperties());
    // The hook captures this, so TearDown has to clear it before the fixture object goes away.
    qx::fw::SetInternalErrorHook([this](const std::string& trace, bool fatal) { boxes_.push_back({trace, fatal}); });
  }
  void TearDown() override {
    qx::fw::SetInternalErrorHook({});
    // COM objects must be released before CoUninitialize, hence the explicit reset instead of
    // leaving it to the member's destructor.
    props_.reset();
    CoUninitialize();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // Binary mode keeps the \r\n pairs as given. The stream is a temporary, so the file is flushed
    // and closed before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The rules of a tree class, or null when the structures have none for it.
  const TCreateStructList* rules(const char* tree) {
    const GUID g = guidOf(tree);
    // An impossible address that is only compared, never followed: if it is still there after
    // S_FALSE, the call did not write to the out pointer.
    const TCreateStructList* list = reinterpret_cast<const TCreateStructList*>(0x1);
    const HRESULT hr = props_->GetClassStruct(&g, 0, &list);
    if (hr == S_FALSE) {
      EXPECT_EQ(list, reinterpret_cast<const TCreateStructList*>(0x1)) << "S_FALSE leaves the out pointer";
      return nullptr;
    }
    EXPECT_EQ(hr, S_OK);
    return list;
  }

  struct Box {
    std::string trace;
    bool fatal;
  };
  std::filesystem::path dir_;
  qx::ComPtr<UserProperties> props_;
  std::vector<Box> boxes_;
};

TEST_F(CreationRules, SmallFiles) {
  struct Case {
    const char* name;
    // In each inner pair the first list holds the children and the second the exceptions, both in
    // file order.
    std::string text;
    // Expected per tree kTree: object classes with their children and exceptions; null: none.
    std::vector<std::pair<const char*, std::pair<std::vector<const char*>, std::vector<const char*>>>> rules;
    bool hasTree;
  };
  // kA gets the children kB and kC with kC as exception, kB gets the child kC. The texts
  // "anything" and "x" show that only names count.
  const std::string full = block(kTree, block(kA, block("CHILDREN", value(kB, "anything") + value(kC)) +
                                                      block("EXCEPTIONS", value(kC, "x"))) +
                                            block(kB, block("CHILDREN", value(kC))));
  // A value where a sub-header is expected ends that level: X before the tree class hides it
  // altogether, while X between kA and kB keeps kA and loses kB. Inside a list a sub-header does
  // the same, so kB, kC, Z, kA gives kB and kC. A bad name costs only its own entry, and a GUID in
  // braces counts as bad.
  const Case cases[] = {
      {"two classes with both lists", full, {{kA, {{kB, kC}, {kC}}}, {kB, {{kC}, {}}}}, true},
      {"a value first at the top level", value("X") + full, {}, false},
      {"a value ends the tree class's level",
       block(kTree, block(kA, block("CHILDREN", value(kB))) + value("X") + block(kB, block("CHILDREN", value(kC)))),
       {{kA, {{kB}, {}}}},
       true},
      {"a sub-header as third entry ends the list",
       block(kTree, block(kA, block("CHILDREN", value(kB) + value(kC) + block("Z", value(kA)) + value(kA)))),
       {{kA, {{kB, kC}, {}}}},
       true},
      {"comments are not entries",
       "# rules\r\n" + block(kTree, "# first\r\n" + block(kA, block("CHILDREN", "# c\r\n" + value(kB)))),
       {{kA, {{kB}, {}}}},
       true},
      {"a rule without lists keeps them empty", block(kTree, block(kA, "") + block(kB, block("EXCEPTIONS", value(kA)))),
       {{kA, {{}, {}}}, {kB, {{}, {kA}}}},
       true},
      {"names that are not GUIDs skip their entries",
       block(kTree, block("NOT-A-GUID", block("CHILDREN", value(kA))) +
                        block(kA, block("CHILDREN", value("{" + std::string(kB) + "}") + value("junk") + value(kC)))),
       {{kA, {{kC}, {}}}},
       true},
      {"the first of two tree classes wins",
       block(kTree, block(kA, block("CHILDREN", value(kB)))) + block(kTree, block(kB, block("CHILDREN", value(kC)))),
       {{kA, {{kB}, {}}}},
       true},
      {"an object class twice gives two rules", block(kTree, block(kA, "") + block(kA, block("CHILDREN", value(kC)))),
       {{kA, {{}, {}}}, {kA, {{kC}, {}}}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object per case, so that rules of the previous case cannot answer for this one.
    props_ = qx::ComPtr<UserProperties>::attach(new UserProperties());
    props_->FormStruct(write("rules.txt", c.text));
    const TCreateStructList* list = rules(kTree);
    ASSERT_EQ(list != nullptr, c.hasTree);
    if (!list) continue;
    // The sizes must agree before the loop indexes both lists side by side.
    ASSERT_EQ(list->size(), c.rules.size());
    for (size_t i = 0; i < c.rules.size(); ++i) {
      const tagCreateStructElem& e = (*list)[i];
      EXPECT_EQ(e.clsid, guidOf(c.rules[i].first));
      std::vector<GUID> children, exceptions;
      for (const char* g : c.rules[i].second.first) children.push_back(guidOf(g));
      for (const char* g : c.rules[i].second.second) exceptions.push_back(guidOf(g));
      EXPECT_EQ(e.children, children);
      EXPECT_EQ(e.exceptions, exceptions);
    }
    EXPECT_EQ(rules(kTree2), nullptr);
  }
  // Odd shapes of the text are cut short or skipped silently; none of them counts as an internal
  // error.
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(CreationRules, MissingAndRefusedFilesKeepTheRulesReadBefore) {
  EXPECT_EQ(rules(kTree), nullptr) << "before any file";
  props_->FormStruct((dir_ / "absent.txt").string());
  EXPECT_EQ(rules(kTree), nullptr);
  EXPECT_TRUE(boxes_.empty()) << "a missing file is no error";

  const std::string path = write("rules.txt", block(kTree, block(kA, block("CHILDREN", value(kB)))));
  props_->FormStruct(path);
  ASSERT_NE(rules(kTree), nullptr);

  // The file became unreadable: nothing changes, nothing is shown.
  std::filesystem::remove(path);
  props_->FormStruct(path);
  ASSERT_NE(rules(kTree), nullptr);
  EXPECT_TRUE(boxes_.empty());

  // A text the decoder cannot take: one box naming the file, the rules stay.
  const std::string bad = write("bad.txt", block(kTree2, block(kA, "")) + "\xC3\x28\xFF");
  props_->FormStruct(bad);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_FALSE(boxes_[0].fatal);
  EXPECT_NE(boxes_[0].trace.find(bad), std::string::npos) << boxes_[0].trace;
  EXPECT_NE(boxes_[0].trace.find("UserProperties::FormStruct"), std::string::npos);
  ASSERT_NE(rules(kTree), nullptr);
  EXPECT_EQ(rules(kTree2), nullptr);

  // A later good reading replaces every rule.
  props_->FormStruct(write("next.txt", block(kTree2, block(kB, ""))));
  // Rules are replaced as a whole, not merged: kTree came from the earlier file and is gone
  // although the new file does not mention it.
  EXPECT_EQ(rules(kTree), nullptr);
  ASSERT_NE(rules(kTree2), nullptr);
  EXPECT_EQ(rules(kTree2)->size(), 1u);
}

TEST_F(CreationRules, AnswersTheExchangeInterface) {
  qx::ComPtr<IUserPropertiesExchange> exchange;
  ASSERT_EQ(props_->QueryInterface(IID_IUserPropertiesExchange, exchange.put_void()), S_OK);
  const GUID tree = guidOf(kTree);
  // The out pointer is checked before the lookup: no file has been read, yet the answer is
  // E_POINTER and not S_FALSE.
  EXPECT_EQ(exchange->GetClassStruct(&tree, 0, nullptr), E_POINTER);
  const TCreateStructList* list = nullptr;
  EXPECT_EQ(exchange->GetClassStruct(&tree, 0, &list), S_FALSE);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
