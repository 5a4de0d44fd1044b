// The Nyquist point viewer over the point's real Nyquist data access object and the real
// amplitude-phase control: binding, the band list, the measures of the selected band in the
// control, band selection, the settings images, the event sink; and the page's small routines.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <QLabel>

#include "ZeltDict_DomainObjects/signal.h"
#include "accessfixture.h"
#include "polarviewer.h"
#include "qx/fakes/userprops.h"
#include "qx/qt_app.h"
#include "qx/screenshot.h"
#include "qx/storage.h"
#include "qx/ui/messagebox.h"
#include "qxdatcls/qxdatcls.h"
#include "qxfw/registry.h"
#include "qxfwui/viewerreport.h"
#include "standin.h"

namespace polarview_test {
namespace {

using namespace access_test;
using polarview::TPolarViewer_Point;

// Every band's phase and frequency sources carry these two tags, while the amplitude tag differs
// per band (201 to 203). A band therefore gets a measure only from an inspection that wrote its
// own amplitude.
constexpr DWORD kPhase = 102, kFreq = 103;

// Each test gets a container with a band set below the point and a property storage on the model
// element. The page under test is held in `page`, and every message box is answered and recorded,
// so the size of `details` is the number of reports.
class PolarPage : public AccessObjects {
 protected:
  // Set in the constructor because the base SetUp runs later and must already find the list.
  PolarPage() { firstLibraries_ = {"Zelt_TVO", "QX_PolarDAO", "ZeltDict_Math"}; }
  void SetUp() override {
    AccessObjects::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here before the objects it should have made are used.
    if (IsSkipped() || HasFatalFailure()) return;
    elementProps = qx::fakes::FakeUserPropStorage::create();
    // The page asks the element for its settings storage while binding; without this instance the
    // binding would not succeed.
    container->setInstance(element, elementProps.get());
    bandSet = container->add(point, u"Bands", CLSID_CalcBandsSet);
    // The handler captures the fixture, so TearDown has to replace it before the fixture goes.
    // Answering IDOK keeps a report from blocking the run.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      details.push_back(o.details);
      return IDOK;
    });
    // A value left by an earlier test or run would give the page other view settings than the
    // control's defaults.
    tovik_win32::TRegKey key;
    if (key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true))
      key.DeleteValue(polarview::kViewSettingsValue);
  }
  void TearDown() override {
    // The page goes first, while the container and storages it was bound to still stand and a late
    // report would still be recorded.
    page.reset();
    qx::ui::setMessageBoxAutoAnswer({});
    AccessObjects::TearDown();
  }

  template <class I>
  qx::ComPtr<I> enumOf(REFCLSID clsid, ULONG value) {
    auto e = MakeObject<I>(clsid);
    e->OLE_SetValue(value);
    return e;
  }
  // A relative band below the band set with its amplitude, phase and rotation frequency sources.
  OBJID addBand(const std::u16string& name, DWORD ampKey) {
    // The band's amplitude comes through a link: the band points to a machine object whose tag is
    // the key that inspection() later writes values under.
    OBJID band = container->add(bandSet, name, CLSID_CalcBand);
    OBJID amplitude = container->add(machine, name + u"Amp", GUID_NULL);
    container->setTag(amplitude, ampKey);
    container->setLinkSource(band, amplitude);
    auto props = MakeObject<IZeltDict_BandProp>(CLSID_BandProp);
    props->put_ValueType(enumOf<IEN_VALUE_TYPE>(CLSID_EN_VALUE_TYPE, 1).get());
    props->put_BandType(enumOf<IEN_BAND_TYPES>(CLSID_EN_BAND_TYPES, 2).get());
    auto d = MakeObject<IZeltDict_Description>(CLSID_Description);
    // The visible name differs from the object name on purpose: the list must show "Visible A",
    // which proves that the text comes from the description and not from the container.
    qx::Bstr visible((u"Visible " + name).c_str());
    d->put_VisibleName(visible.get());
    props->put_Description(d.get());
    auto storage = storageOf(band);
    storage->setTemplate(IID_IZeltDict_BandProp, props.get());

    // The rotation frequency is reached in steps: the band's references lead to the rotation, its
    // reference to the frequency object, and the link of that to the tagged source on the machine.
    OBJID rotation = container->add(band, name + u"Rotation", GUID_NULL);
    OBJID freqSource = container->add(machine, name + u"FreqSource", GUID_NULL);
    container->setTag(freqSource, kFreq);
    OBJID freq = container->add(rotation, name + u"Freq", GUID_NULL);
    container->setLinkSource(freq, freqSource);
    auto settings = MakeObject<IParamTemplate>(CLSID_ParamTemplate);
    settings->GetPtr()->unit_type_id = qx::dao::testing::kUnitHz;
    storageOf(freq)->setTemplate(IID_IParamTemplate, settings.get());
    keep.push_back(settings);
    storageOf(rotation)->setReferences({freq});
    // The rotation is the second reference, at index 1, behind a filler object; the order matters
    // here.
    storage->setReferences({container->add(band, name + u"Ref0", GUID_NULL), rotation});
    // The phase is a child of the band with its own class, and like the amplitude it is linked to
    // a tagged source.
    OBJID phase = container->add(band, name + u"Phase", CLSID_CalcPhase);
    OBJID phaseSource = container->add(machine, name + u"PhaseSource", GUID_NULL);
    container->setTag(phaseSource, kPhase);
    container->setLinkSource(phase, phaseSource);
    return band;
  }
  // One machine event with the amplitude and phase on the point and the rotation frequency.
  void inspection(int64_t time, DWORD ampKey, float amp) {
    // The three events share one time, and both point events are linked to the machine event.
    // Amplitude and phase hang on the first point event and the frequency on the second, so a full
    // measure has to be joined through the machine event.
    LONG me = data->machineEvent(kMachineKey, time);
    LONG pe = data->pointEvent(1, kMachineKey, time);
    LONG pt = data->pointEvent(2, kMachineKey, time);
    data->linkMachinePoint(me, pe);
    data->linkMachinePoint(me, pt);
    data->paramValue(ampKey, pe, amp);
    data->paramValue(kPhase, pe, 10.0);
    data->paramValue(kFreq, pt, 25.0);
  }
  // Band A measured twice, band B once, band C never.
  void threeBands() {
    // With the inspections below, the expected measure counts are 2 for A, 1 for B and 0 for C. C
    // still has phase and frequency values at all three times, but no amplitude under 203.
    addBand(u"A", 201);
    addBand(u"B", 202);
    addBand(u"C", 203);
    inspection(kT0, 201, 1.0f);
    inspection(kT0 + kDay, 201, 2.0f);
    inspection(kT0 + 2 * kDay, 202, 3.0f);
    ASSERT_FALSE(data->failed()) << data->lastError();
  }

  // Creates the page through the class table, as a host would, then binds and optionally loads it.
  // With load false the test can examine the binding alone or call LoadData itself.
  TPolarViewer_Point* open(const OBJID& bound, bool load = true) {
    page.reset();
    const tagFactoryData& row = polarview::classTable()[0];
    TUnknown* object = nullptr;
    EXPECT_EQ(row.pfnCreate(nullptr, &object), S_OK);
    EXPECT_EQ(object->Init(), S_OK);
    EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
    // Gives up the reference from creation, so `page` alone keeps the object alive. The raw
    // pointer returned is valid only until `page` is reset, by close(), the next open() or
    // TearDown.
    object->NondelegatingRelease();
    auto* viewer = static_cast<TPolarViewer_Point*>(object);
    EXPECT_EQ(viewer->BindToObject(container.get(), &bound, 0), S_OK) << reports();
    if (load) {
      EXPECT_EQ(viewer->LoadData(), S_OK) << reports();
    }
    return viewer;
  }
  // Unbinds before the last reference goes; `v` must not be used afterwards. By the time this
  // returns, a loaded page has written both its settings images.
  void close(TPolarViewer_Point* v) {
    EXPECT_EQ(v->UnbindFromObject(), S_OK);
    page.reset();
  }
  std::string reports() const {
    std::string out;
    for (const auto& d : details) out += QString::fromStdU16String(d).toStdString() + "\n";
    return out;
  }
  static LONG measures(TPolarViewer_Point* v) { return v->MeasureCount(); }
  static QTreeWidget* list(TPolarViewer_Point* v) { return v->Form()->ListViewBands; }

  qx::ComPtr<IUnknown> page;
  qx::ComPtr<qx::fakes::FakeUserPropStorage> elementProps;
  OBJID bandSet{};
  std::vector<std::u16string> details;
};

// Binding to the band set and binding to the point itself must both end at the same point.
TEST_P(PolarPage, ThePointIsFoundByClassAndTheModelElementGivesTheSettingsStorage) {
  TPolarViewer_Point* v = open(bandSet, false);
  EXPECT_EQ(v->PointObjid(), point);
  EXPECT_TRUE(v->HasPropertyStorage());
  v = open(point, false);
  EXPECT_EQ(v->PointObjid(), point);
  // A point under no model element has no settings storage: the binding fails and says so.
  OBJID lone = addPoint(machine, u"Lone", kPointKey + 1, 9);
  // The steps of open() are repeated here because open() expects the binding to succeed.
  page.reset();
  const tagFactoryData& row = polarview::classTable()[0];
  TUnknown* object = nullptr;
  ASSERT_EQ(row.pfnCreate(nullptr, &object), S_OK);
  ASSERT_EQ(object->Init(), S_OK);
  object->NondelegatingQueryInterface(IID_IUnknown, page.put_void());
  object->NondelegatingRelease();
  // Cleared so that the single report counted below can come only from this binding.
  details.clear();
  EXPECT_EQ(static_cast<TPolarViewer_Point*>(object)->BindToObject(container.get(), &lone, 0),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(details.size(), 1u);
}

TEST_P(PolarPage, TheBandsAreListedAndTheFirstBandsMeasuresAreCommittedToTheControl) {
  threeBands();
  TPolarViewer_Point* v = open(bandSet);
  ASSERT_TRUE(v->Form());
  ASSERT_TRUE(v->Control()) << reports();
  QTreeWidget* l = list(v);
  ASSERT_EQ(l->topLevelItemCount(), 3);
  EXPECT_EQ(l->topLevelItem(0)->text(0), QStringLiteral("Visible A"));
  EXPECT_EQ(l->topLevelItem(2)->text(0), QStringLiteral("Visible C"));
  EXPECT_EQ(l->headerItem()->text(0), ResString(18051));
  EXPECT_TRUE(v->Form()->Panel1->isVisibleTo(v->Form()));
  EXPECT_TRUE(v->Form()->Panel2->isVisibleTo(v->Form()));
  EXPECT_TRUE(l->topLevelItem(0)->isSelected());
  EXPECT_EQ(l->currentItem(), l->topLevelItem(0));
  EXPECT_EQ(measures(v), 2);
  // Filling the list and selecting its first item must together cause one load, not one for each
  // selection signal.
  EXPECT_EQ(v->LoadCount(), 1);
  EXPECT_TRUE(details.empty()) << reports();

  // Switching to B: the control's parameter is redefined, A's measures go before B's come.
  l->setCurrentItem(l->topLevelItem(1));
  EXPECT_EQ(v->LoadCount(), 2);
  // If A's two measures had stayed, the count would be 3.
  EXPECT_EQ(measures(v), 1);
  EXPECT_FALSE(v->Form()->Label2->isVisibleTo(v->Form()));

  // A click into empty space: the band stays selected and nothing is loaded again.
  l->clearSelection();
  // The page selects B again by itself, and that selection must not count as a new choice, so the
  // load count stays at 2.
  EXPECT_TRUE(l->topLevelItem(1)->isSelected());
  EXPECT_EQ(v->LoadCount(), 2);
  EXPECT_EQ(measures(v), 1);

  // Shown again: the list is read anew and its first band loads.
  EXPECT_EQ(v->LoadData(), S_OK);
  // The counter belongs to the page object and runs on across LoadData calls: A, B, then A again
  // makes 3.
  EXPECT_EQ(v->LoadCount(), 3);
  EXPECT_EQ(measures(v), 2);
  // The list is taken from the form again, so the lines below do not depend on the second LoadData
  // keeping the earlier widget.
  l = list(v);

  // C has no measures: the chart gives way to the no-data text.
  l->setCurrentItem(l->topLevelItem(2));
  // A band without measures still counts as a load. The count of 0 below, rather than -1, shows
  // that the control still exists and is merely hidden.
  EXPECT_EQ(v->LoadCount(), 4);
  EXPECT_EQ(measures(v), 0);
  EXPECT_EQ(v->Form()->Label2->text(), ResString(10500));
  EXPECT_TRUE(v->Form()->Label2->isVisibleTo(v->Form()));
  EXPECT_FALSE(v->Form()->ctrOleContainer->isVisibleTo(v->Form()));
  close(v);
}

// An empty band set is no error for the page: open() expects S_OK from LoadData, although
// LoadBands itself answers E_FAIL.
TEST_P(PolarPage, APointWithoutBandsShowsTheNoDataTextAndMakesNoControl) {
  TPolarViewer_Point* v = open(bandSet);
  ASSERT_TRUE(v->Form());
  EXPECT_FALSE(v->Control());
  EXPECT_EQ(v->Form()->Label3->text(), ResString(18052));
  EXPECT_FALSE(v->Form()->Panel1->isVisibleTo(v->Form()));
  EXPECT_FALSE(v->Form()->Panel2->isVisibleTo(v->Form()));
  EXPECT_EQ(v->LoadBands(), E_FAIL);
  close(v);
}

TEST_P(PolarPage, SettingsSavedByOnePageAreReadByTheNextAndGarbageLeavesTheDefaults) {
  threeBands();
  TPolarViewer_Point* v = open(bandSet);
  ASSERT_TRUE(v->Control());
  close(v);
  // The view settings in the registry, the user settings under keys (2, 0) of the element.
  tovik_win32::TRegKey key;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true));
  DWORD type = 0, size = 0;
  // With no data buffer the call returns only the type and size, which is all that is checked.
  ASSERT_EQ(RegQueryValueExW(key.Handle(), polarview::kViewSettingsValue, nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_GT(size, 0u);
  qx::ComPtr<IByteArray> user;
  ASSERT_EQ(elementProps->GetUserProp(2, 0, CLSID_ByteArray, IID_IByteArray, user.put_void()), S_OK);
  ASSERT_GT(user->GetCount(), 0u);

  v = open(bandSet);
  ASSERT_TRUE(v->Control());
  // Called directly because LoadData succeeds even when the settings cannot be read, as the
  // garbage case below shows; only these results tell whether the saved images are accepted.
  EXPECT_EQ(v->LoadViewSettings(), S_OK);
  EXPECT_EQ(v->LoadUserSettings(), S_OK);
  close(v);

  // Bytes that are no compound file: refused, the page still loads with the control's defaults.
  const BYTE garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Written after the previous page has closed, since closing it could replace the bytes with a
  // good image.
  key.SetValue(polarview::kViewSettingsValue, garbage, sizeof garbage, REG_BINARY);
  auto bytes = MakeObject<IByteArray>(CLSID_ByteArray);
  bytes->Alloc(sizeof garbage);
  std::memcpy(bytes->Ary(), garbage, sizeof garbage);
  elementProps->SetUserProp(2, 0, CLSID_ByteArray, bytes.get());
  v = open(bandSet);
  ASSERT_TRUE(v->Control());
  EXPECT_TRUE(FAILED(v->LoadViewSettings()));
  EXPECT_TRUE(FAILED(v->LoadUserSettings()));
  EXPECT_EQ(measures(v), 2);
}

TEST_P(PolarPage, TheSinkActsOnNoEventOfTheControl) {
  threeBands();
  TPolarViewer_Point* v = open(bandSet);
  ASSERT_TRUE(v->Control());
  // ChangedActiveChart 2, ChangedMeasureSort 3, ChangedDiagramType 4, ChangedFreqUnitType 5.
  for (DISPID id : {2, 3, 4, 5, 1025})
    EXPECT_EQ(v->OnControlEvent(id, nullptr, 0), E_INVALIDARG) << id;
  // This is a second sink beside the page's own. It passes events to the page while it has an
  // owner, hence the same E_INVALIDARG from Invoke.
  auto sink = polarview::TNVOEventHandler::make(v);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_UI4;
  arg.ulVal = 2;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  EXPECT_EQ(static_cast<IDispatch*>(sink.get())->Invoke(4, IID_NULL, 0, 0, &params,
                                                        nullptr, nullptr, nullptr),
            E_INVALIDARG);
  // This sink was never connected to the control, so there is no connection to end.
  EXPECT_EQ(sink->Disconnect(v->ControlUnknown()), CONNECT_E_NOCONNECTION);
  // Once detached, the sink answers S_FALSE without touching the page, so an event arriving after
  // the page has let go cannot reach it. A null owner from the start behaves the same.
  sink->Detach();
  EXPECT_EQ(sink->HandleEvent(4, nullptr, 0), S_FALSE);
  close(v);
  auto orphan = polarview::TNVOEventHandler::make(nullptr);
  EXPECT_EQ(orphan->HandleEvent(2, nullptr, 0), S_FALSE);
}

TEST_P(PolarPage, AControlWhoseEventsCannotBeReachedLeavesTheListWithoutAChart) {
  threeBands();
  ControlStandIn standIn(InitFault::kNoEvents);
  TPolarViewer_Point* v = open(bandSet);
  ASSERT_TRUE(v->Form());
  EXPECT_EQ(details.size(), 1u);  // the failed connection, reported
  // The events are connected before the control is initialised, so a failed connection stops the
  // setup before Init.
  EXPECT_EQ(ControlStandIn::InitCalls(), 0);
  EXPECT_EQ(list(v)->topLevelItemCount(), 3);
  EXPECT_FALSE(v->Control());
  EXPECT_FALSE(v->Form()->ctrOleContainer->HasObject());
  list(v)->setCurrentItem(list(v)->topLevelItem(1));
  // Selecting a band without a control is harmless and loads nothing.
  EXPECT_EQ(v->LoadCount(), 0);
  close(v);
}

TEST_P(PolarPage, AnExceptionWhileLoadingIsReportedAndTheFormGoes) {
  threeBands();
  ControlStandIn standIn(InitFault::kThrows);
  // Opened without loading, since open() would expect S_OK from LoadData.
  TPolarViewer_Point* v = open(bandSet, false);
  details.clear();
  // The exception must not leave LoadData; it comes back as a failing HRESULT, with one report and
  // the form already gone. Unbinding must still succeed afterwards.
  EXPECT_TRUE(FAILED(v->LoadData()));
  EXPECT_EQ(ControlStandIn::InitCalls(), 1);
  EXPECT_EQ(details.size(), 1u);
  EXPECT_FALSE(v->Form());
  EXPECT_FALSE(v->Control());
  close(v);
}

// A parameterised suite runs only when it is instantiated. The derived screenshot suite is a suite
// of its own and needs its own line.
ARV_INSTANTIATE(PolarPage);

// The page as a person sees it: the bands on the left, the control with the first band's measures
// in the Nyquist plane and its measure list below the chart.
class ScreenshotPolarPage : public PolarPage {};

TEST_P(ScreenshotPolarPage, TheFirstBandsLocusInTheNyquistPlane) {
  threeBands();
  TPolarViewer_Point* v = open(bandSet);
  ASSERT_TRUE(v->Control()) << reports();
  QWidget* form = v->Form()->window();
  form->resize(1000, 650);
  form->show();
  // Lets the pending layout and paint events run, so that the picture and the chart's rectangle
  // reflect the new size.
  QCoreApplication::processEvents();
  QWidget* chart = v->Form()->ctrOleContainer;
  ASSERT_TRUE(chart->isVisible());
  const QImage image = qx::test::screenshot(form, QStringLiteral("PolarView_PointPage"));
  const QRect area = qx::test::rectIn(form, chart);
  ASSERT_GT(area.width(), 200);
  // The control fills its panel: its bars, chart and list are drawn there, and the measures'
  // markers stand out in colour against the grey plane.
  const QRect plane(area.left(), area.top() + 60, area.width(), area.height() / 2);
  // The sampled strip skips the top 60 pixels and is half the chart's height: for a height of 500
  // it covers rows 60 to 309. At least six coloured pixels must be found there.
  EXPECT_GT(qx::test::countPixels(image, plane,
                                  [](const QColor& c) {
                                    // The spread between the largest and smallest channel measures
                                    // colour: a grey of (128, 128, 128) gives 0, while (200, 40,
                                    // 40) gives 160 and counts.
                                    return std::max({c.red(), c.green(), c.blue()}) -
                                               std::min({c.red(), c.green(), c.blue()}) >
                                           80;
                                  }),
            5);
  EXPECT_TRUE(qx::test::hasContent(image));
  EXPECT_EQ(measures(v), 2);
  close(v);
}

ARV_INSTANTIATE(ScreenshotPolarPage);

// ---- the page's routines ----

TEST(PolarRoutines, TheParameterBlockIsThirtyOneBytesWithMagicAndVersion) {
  qx::ComPtr<IStream> stream;
  ASSERT_EQ(polarview::MakeParameterStream(stream.put()), S_OK);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 31u);
  BYTE bytes[40] = {};
  ULONG read = 0;
  // The buffer holds 40 bytes, so reading exactly 31 shows both that the stream stands at its
  // start and that nothing follows the block.
  ASSERT_EQ(stream->Read(bytes, sizeof bytes, &read), S_OK);
  ASSERT_EQ(read, 31u);
  // The 28 bytes not listed are zero by the rules of array initialisation, so the comparison
  // covers the whole block.
  const BYTE expected[31] = {0x5A, 0x5A, 0x01};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
}

TEST(PolarRoutines, TheControlSpeaksRussianOrEnglishAndIsToldNothingElse) {
  // The code equals the primary language, the low ten bits: 1049 is 0x0419, giving 0x19 or 25, and
  // both 1033 (0x0409) and 2057 (0x0809) give 9. For 1031 the result is 0 and not its primary
  // language 7, because only the two languages are passed on.
  const std::pair<LANGID, LONG> cases[] = {{1049, 25}, {1033, 9}, {2057, 9}, {1031, 0}, {0, 0}};
  for (auto [language, code] : cases) EXPECT_EQ(polarview::ControlLanguage(language), code) << language;
}

TEST(PolarRoutines, TheClassTableOffersTheLocusPageForCalculatedBandSets) {
  const std::string lib = std::filesystem::canonical(qx::test::componentPath("PolarView")).string();
  // Registers the built library first, so the description read next comes from a real registration
  // and can be compared with the class table's row.
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\{F82FFEB6-F252-490E-9DAC-6F5FEA6E01B0}"),
            u"PolarViewer_Point of Quorvex-Standard");

  // The fixture's open() takes row 0, which relies on this single row.
  ASSERT_EQ(polarview::classTable().size(), 1u);
  const tagFactoryData& row = polarview::classTable()[0];
  EXPECT_EQ(*row.pClsid, CLSID_PolarViewer_Point);
  EXPECT_EQ(std::u16string(row.pszDescription), u"PolarViewer_Point of Quorvex-Standard");
  EXPECT_EQ(std::u16string(row.pszIcon), u",ICON_NYQUIST");
  EXPECT_FALSE(ResIcon(u"ICON_NYQUIST").isNull());  // the image the row and the band list show
  EXPECT_EQ(std::u16string(row.pszThreadingModel), u"Both");
  EXPECT_EQ(row.dwLocaleNameId, 18050u);
  ASSERT_TRUE(row.ppServedClasses && row.ppServedClasses[0]);
  EXPECT_EQ(*row.ppServedClasses[0], CLSID_CalcBandsSet);
  // The served classes and the categories are lists ended by a null pointer; checking the end also
  // proves that no further entry follows.
  EXPECT_FALSE(row.ppServedClasses[1]);
  EXPECT_EQ(row.dwViewerGroupNumber, 2u);
  EXPECT_EQ(row.dwViewerPriority, 700u);
  ASSERT_TRUE(row.ppCategories);
  EXPECT_EQ(*row.ppCategories[0], CATID_ARV_Viewer);
  EXPECT_EQ(*row.ppCategories[1], CATID_MultiObjectViewer);
  EXPECT_EQ(*row.ppCategories[2], CATID_EditObjectViewer);
  EXPECT_FALSE(row.ppCategories[3]);
}

}  // namespace
}  // namespace polarview_test
