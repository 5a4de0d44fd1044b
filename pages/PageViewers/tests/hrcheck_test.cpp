// The points grid's check of failed calls: its texts, the decisions and the default box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "hrcheck.h"
#include "pagefixture.h"
#include "qx/ui/messagebox.h"

namespace hrchecktest {

using pageviewers::EOleException;
using pageviewers::HrCheck;
using pageviewers::HrCheckCondition;
using pageviewers::HrCheckText;
using pageviewers::HrDecision;

// A code without a system text.
constexpr HRESULT kNameTaken = static_cast<HRESULT>(0x80040050u);

// Each test starts in English with a log that collects into logged. No policy is installed, so a
// test that does not call answer gets the default message box.
class HrCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pvtest::setLanguage(1033);
    pageviewers::SetHrCheckLog([this](const std::u16string& t) { logged.push_back(t); });
  }
  void TearDown() override {
    // The installed functions capture this, and the fixture object dies after its test. Empty
    // functions drop them, so a failed call in a later test cannot write into a destroyed fixture.
    pageviewers::SetHrCheckPolicy({});
    pageviewers::SetHrCheckLog({});
    qx::ui::setMessageBoxAutoAnswer({});
  }
  void answer(HrDecision d) {
    // The answer is captured by value because d is gone once this method returns, while the policy
    // runs later, inside HrCheck.
    pageviewers::SetHrCheckPolicy([this, d](const std::u16string& t) {
      decided.push_back(t);
      return d;
    });
  }
  std::vector<std::u16string> logged, decided;
};

TEST_F(HrCheckTest, TextWithTheSystemTextOfTheCodeInTheResourceLanguage) {
  // The text keeps the file name alone: "/src/pages/devicecap.cpp" becomes "devicecap.cpp". The
  // next test has the same cut at a backslash.
  EXPECT_EQ(HrCheckText("grid->Present()", E_FAIL, "/src/pages/devicecap.cpp", 42),
            u"'grid->Present()': Unspecified error @ devicecap.cpp/42");
  pvtest::setLanguage(1049);
  EXPECT_EQ(HrCheckText("grid->Present()", E_NOINTERFACE, "devicecap.cpp", 7),
            u"'grid->Present()': Такой интерфейс не поддерживается @ devicecap.cpp/7");
}

TEST_F(HrCheckTest, TextWithoutASystemTextShowsTheCodeInHexAndDecimal) {
  // The decimal is the code read as a signed 32-bit number: 0x80040050 is 2147745872, less
  // 4294967296 gives -2147221424.
  EXPECT_EQ(HrCheckText("c->CreateObject(...)", kNameTaken, "src\\points.cpp", 120),
            u"(c->CreateObject(...)) Error: 80040050 (-2147221424) @ points.cpp/120");
}

TEST_F(HrCheckTest, SuccessCodesPassUnreported) {
  // With Stop as the answer, a success code that reached the policy would raise here, besides
  // filling decided.
  answer(HrDecision::Stop);
  EXPECT_EQ(HRCHECK(S_FALSE), S_FALSE);
  EXPECT_EQ(HRCHECK(S_OK), S_OK);
  EXPECT_TRUE(HRCHECK_COND(true, "intf != 0"));
  EXPECT_TRUE(decided.empty());
  EXPECT_TRUE(logged.empty());
}

TEST_F(HrCheckTest, TheThreeAnswersOfThePolicy) {
  // GoOn hands the failed code back to the caller, so code after the check must expect a failure.
  answer(HrDecision::GoOn);
  EXPECT_EQ(HrCheck(kNameTaken, "call()", "a.cpp", 1), kNameTaken);

  answer(HrDecision::Stop);
  try {
    HrCheck(E_FAIL, "call()", "a.cpp", 2);
    ADD_FAILURE() << "stopping raises";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), E_FAIL);
    EXPECT_EQ(e.Message(), u"'call()': Unspecified error @ a.cpp/2");
  }

  // Cancel never breaks into a debugger: it stops as Yes does.
  answer(HrDecision::Cancel);
  EXPECT_THROW(HrCheck(E_FAIL, "call()", "a.cpp", 3), EOleException);

  // Every failure went to the log with its technical text and code, whatever the answer.
  EXPECT_EQ(logged, (std::vector<std::u16string>{u"(call()) Error: 80040050 (-2147221424) @ a.cpp/1 [0x80040050]",
                                                 u"'call()': Unspecified error @ a.cpp/2 [0x80004005]",
                                                 u"'call()': Unspecified error @ a.cpp/3 [0x80004005]"}));
  EXPECT_EQ(decided.size(), 3u);
}

TEST_F(HrCheckTest, PointerConditionsFailWithEFail) {
  answer(HrDecision::GoOn);
  // A false condition carries no code of its own, so the check reports E_FAIL; going on returns
  // the condition itself, false.
  EXPECT_FALSE(HrCheckCondition(false, "p==NULL", "a.cpp", 9));
  EXPECT_EQ(decided.back(), u"'p==NULL': Unspecified error @ a.cpp/9");
  answer(HrDecision::Stop);
  try {
    HrCheckCondition(false, "intf != 0", "a.cpp", 10);
    ADD_FAILURE() << "stopping raises";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), E_FAIL);
  }
}

TEST_F(HrCheckTest, TheBoxIsTheDefaultPolicy) {
  std::vector<qx::ui::MessageBoxOptions> boxes;
  int reply = IDNO;
  // reply is captured by reference, so the assignments further down change the answer of the box
  // already installed.
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return reply;
  });
  EXPECT_EQ(HrCheck(E_FAIL, "x()", "b.cpp", 5), E_FAIL);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"HRCHECK: ");
  EXPECT_EQ(boxes[0].text,
            u"'x()': Unspecified error @ b.cpp/5\nPress [Y]es to terminate, [N]o to continue and [C]ancel to Debug");
  EXPECT_EQ(boxes[0].buttons, qx::ui::MessageBoxButtons::YesNoCancel);
  EXPECT_FALSE(boxes[0].systemModal);

  // Only No goes on. Yes and Cancel both raise, and each call shows a box of its own, which makes
  // three in all.
  reply = IDYES;
  EXPECT_THROW(HrCheck(E_FAIL, "x()", "b.cpp", 6), EOleException);
  reply = IDCANCEL;
  EXPECT_THROW(HrCheck(E_FAIL, "x()", "b.cpp", 7), EOleException);
  EXPECT_EQ(boxes.size(), 3u);
}

TEST_F(HrCheckTest, TheRealBoxAnswersNoOffscreen) {
  std::u16string shown;
  QTimer answerer;
  // The box blocks HrCheck in its modal loop, so the answer must come from a timer that fires
  // inside that loop. Ticks before the box is up find no modal widget and return; a later tick
  // reads the texts and clicks No.
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* box = dynamic_cast<qx::ui::MessageBoxDialog*>(QApplication::activeModalWidget());
    if (!box || !box->button(IDNO)) return;
    shown = box->options().caption + u"|" + box->options().text;
    box->button(IDNO)->click();
  });
  answerer.start(5);
  EXPECT_EQ(HrCheck(E_FAIL, "grid->Present()", "c.cpp", 8), E_FAIL);
  EXPECT_EQ(shown, u"HRCHECK: |'grid->Present()': Unspecified error @ c.cpp/8\nPress [Y]es to terminate, [N]o to "
                   u"continue and [C]ancel to Debug");
}

}  // namespace hrchecktest
