// The data interface: the parameter block table, DefineParameter's refusals that change nothing,
// the empty block on a first and a second call, the commit and what it hands the controller,
// failures passed on by Commit and Add, the update flag and delete by identifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "data.h"
#include "tvohost.h"

namespace {

using namespace tvo;
using namespace tvotest;

using DataInterface = TrackView;

bool called(const CTV_UIController& ui, const std::string& name) {
  const auto& c = ui.Calls();
  return std::find(c.begin(), c.end(), name) != c.end();
}

TEST_F(DataInterface, ParameterBlockTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    HRESULT answer;
  };
  std::vector<uint8_t> shortBlock = block();
  shortBlock.resize(6);  // magic and version only: the rest reads as zeros
  const Case cases[] = {
      {"zeros", block(), S_OK},
      {"limits in order", block(0x5A5A, 1, true, 1.0f, true, 2.0f, 7, 8), S_OK},
      {"only the first limit", block(0x5A5A, 1, true, 5.0f, false, 2.0f), S_OK},
      {"short stream", shortBlock, S_OK},
      {"wrong magic", block(0x5A5B), E_INVALIDARG},
      {"version 0", block(0x5A5A, 0), E_INVALIDARG},
      {"version 2", block(0x5A5A, 2), E_INVALIDARG},
      {"limits reversed", block(0x5A5A, 1, true, 5.0f, true, 2.0f), E_INVALIDARG},
      {"empty stream", {}, E_INVALIDARG},
  };
  auto param = makeParam(u"P");
  for (const Case& c : cases) {
    qx::ComPtr<IStream> keep;
    EXPECT_EQ(data_->DefineParameter(param.get(), blockVariant(c.bytes, keep)), c.answer) << c.what;
  }
  // The last accepted block is the one kept: the six words from offset 6.
  qx::ComPtr<IStream> keep;
  ASSERT_EQ(data_->DefineParameter(param.get(), blockVariant(block(0x5A5A, 1, true, 1.0f, true, 2.0f, 7, 8), keep)),
            S_OK);
  const uint32_t* words = ui().ParameterBlock();
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 0x3F800000u);  // 1.0f
  EXPECT_EQ(words[2], 1u);
  EXPECT_EQ(words[3], 0x40000000u);  // 2.0f
  EXPECT_EQ(words[4], 7u);
  EXPECT_EQ(words[5], 8u);
}

TEST_F(DataInterface, RefusedDefinitionChangesNothing) {
  load({1, 2});
  IZeltDict_ParamProp* before = ui().ParamProp();
  auto other = makeParam(u"Other");
  VARIANT dispatch{};
  dispatch.vt = VT_DISPATCH;
  dispatch.pdispVal = other.get();
  EXPECT_EQ(data_->DefineParameter(other.get(), dispatch), E_INVALIDARG);
  qx::ComPtr<IStream> keep;
  EXPECT_EQ(data_->DefineParameter(other.get(), blockVariant(block(0x5A5A, 1, true, 5.0f, true, 2.0f), keep)),
            E_INVALIDARG);
  VARIANT empty{};
  empty.vt = VT_UNKNOWN;
  EXPECT_EQ(data_->DefineParameter(nullptr, empty), E_INVALIDARG);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(ui().ParamProp(), before);
  EXPECT_EQ(view_->DataController()->Measures().size(), 2u);
}

TEST_F(DataInterface, EmptyBlockDefinesAndClearsOnlyAnEarlierDefinition) {
  ASSERT_EQ(data_->Add(makeTrack(1).get()), S_OK);  // before any parameter
  auto param = makeParam(u"Amplitude 1x");
  VARIANT empty{};
  empty.vt = VT_UNKNOWN;
  ui().ClearCalls();
  ASSERT_EQ(data_->DefineParameter(param.get(), empty), S_OK);
  EXPECT_EQ(count(), 1);  // the first call keeps the measures
  // The commit hands over the title, the block, the parameter, then rebuilds.
  const std::vector<std::string> expected{"SetChartTitle", "SetParameterBlock", "SetParamProp", "RebuildViews"};
  EXPECT_EQ(ui().Calls(), expected);
  EXPECT_EQ(ui().ChartTitle(), u"Amplitude 1x");
  EXPECT_EQ(ui().ParamProp(), param.get());
  EXPECT_EQ(view_->DataController()->Measures().size(), 1u);
  ASSERT_EQ(data_->DefineParameter(param.get(), empty), S_OK);
  EXPECT_EQ(count(), 0);  // a second definition clears them
  EXPECT_EQ(view_->DataController()->Measures().size(), 0u);
}

TEST_F(DataInterface, UpdateFlagRunsFromAddToCommit) {
  load({10});
  CTV_DOControllerBase* dc = view_->DataController();
  EXPECT_FALSE(dc->UpdateInProgress());
  ASSERT_EQ(data_->Add(makeTrack(11).get()), S_OK);
  EXPECT_TRUE(dc->UpdateInProgress());
  EXPECT_EQ(dc->Measures().size(), 1u);  // not rebuilt before the commit
  EXPECT_EQ(send(tvoMessages().deleteMeasure, 0, 10), 1);  // ignored meanwhile
  EXPECT_EQ(count(), 2);
  ASSERT_EQ(data_->Commit(), S_OK);
  EXPECT_FALSE(dc->UpdateInProgress());
  EXPECT_EQ(dc->Measures().size(), 2u);
  EXPECT_EQ(dc->Measures().at(1)->Position(), 1u);
  ASSERT_EQ(data_->RemoveAt(0), S_OK);
  EXPECT_TRUE(dc->UpdateInProgress());
  ASSERT_EQ(data_->Commit(), S_OK);
  EXPECT_EQ(dc->Measures().size(), 1u);
}

TEST_F(DataInterface, DeleteMeasureByItsId) {
  load({10, 20, 30});
  ui().ClearCalls();
  EXPECT_EQ(send(tvoMessages().deleteMeasure, 0, 20), 0);
  EXPECT_EQ(count(), 2);  // gone from the host's collection too
  EXPECT_TRUE(called(ui(), "RebuildViews"));
  EXPECT_EQ(send(tvoMessages().deleteMeasure, 0, 1), -1);  // an index is no identifier
  EXPECT_EQ(send(tvoMessages().deleteMeasure, 0, 99), -1);
  EXPECT_EQ(count(), 2);
  EXPECT_FALSE(view_->DataController()->UpdateInProgress());
}

TEST_F(DataInterface, FailuresArePassedOn) {
  load({});
  // An element that is no track: the rebuild fails, Commit says so and the flag is cleared.
  auto notATrack = makeParam(u"x");
  ASSERT_EQ(data_->Add(notATrack.query<IDispatch>().get()), S_OK);
  EXPECT_EQ(data_->Commit(), E_NOINTERFACE);
  EXPECT_FALSE(view_->DataController()->UpdateInProgress());
  EXPECT_TRUE(FAILED(data_->RemoveAt(5)));
  EXPECT_EQ(data_->RemoveAt(-1), E_INVALIDARG);
  EXPECT_EQ(data_->Add(nullptr), E_INVALIDARG);
  EXPECT_EQ(data_->Count(nullptr), E_INVALIDARG);
  EXPECT_EQ(data_->GetAt(0, nullptr), E_POINTER);
  qx::ComPtr<IDispatch> element;
  EXPECT_TRUE(FAILED(data_->GetAt(3, element.put())));
  EXPECT_EQ(data_->GetAt(0, element.put()), S_OK);
  EXPECT_EQ(element.get(), notATrack.query<IDispatch>().get());
}

TEST_F(DataInterface, LateBoundDefinitionAndAdd) {
  auto param = makeParam(u"Late");
  qx::ComPtr<IStream> keep;
  VARIANT args[2]{};  // reverse order: the block, then the parameter
  args[0] = blockVariant(block(0x5A5A, 1, false, 0, false, 0, 3, 4), keep);
  args[1].vt = VT_DISPATCH;
  args[1].pdispVal = param.query<IDispatch>().get();
  DISPPARAMS params{args, nullptr, 2, 0};
  EXPECT_EQ(data_->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(ui().ParamProp(), param.get());
  EXPECT_EQ(ui().ParameterBlock()[4], 3u);
  auto track = makeTrack(5);
  VARIANT one{};
  one.vt = VT_DISPATCH;
  one.pdispVal = track.get();
  DISPPARAMS add{&one, nullptr, 1, 0};
  EXPECT_EQ(data_->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &add, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(count(), 1);
}

TEST_F(DataInterface, DataObjectKeptAfterTheControlIsGone) {
  load({1});
  control_ = nullptr;  // the control goes; the host keeps its data interface
  view_ = nullptr;
  EXPECT_EQ(data_->Commit(), S_FALSE);
  EXPECT_EQ(count(), 1);
}

}  // namespace
