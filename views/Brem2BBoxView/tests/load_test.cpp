// The file reader and the two loading workers over real black-box files.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "bboxfixture.h"

namespace {

using namespace bbox;
using namespace bbox::test;
using namespace std::chrono_literals;

// Counts the reader's notifications so a test can compare them with what its call returned. It
// takes no lock, unlike the sinks of the two workers further down, so it suits notifications that
// do not run beside the test's own reads of the fields.
class ReaderSink : public IBBoxReaderSink {
 public:
  void OnReaderCancelled() override { ++cancelled; }
  // The value is stored before the hook runs, so a hook that cancels the reader still leaves this
  // progress step in the list.
  void OnReaderProgress(LONG value) override {
    progress.push_back(value);
    if (onProgress) onProgress();
  }
  void OnReaderError() override { ++errors; }
  int cancelled = 0, errors = 0;
  std::vector<LONG> progress;
  std::function<void()> onProgress;
};

using BBoxReader = BBoxFiles;

// The interval of the file's common information, whatever its times: the ends of the range give the largest
// interval or none, never an overflow.
TEST(BBoxSampleInterval, AnyTimes) {
  // Splits a 64-bit count of 100 ns units into the two halves of a FILETIME; the first cast keeps
  // the low 32 bits, the shift brings down the high ones.
  const auto at = [](uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; };
  // Five records have four gaps, so 4 * 10'000'000 units (4 s) give 1000 ms. Equal times, a last
  // time before the first and a single record all give 0. The last rows but one treat the times as
  // signed: 0x8000000000000000 is then the earliest and 0x7FFFFFFFFFFFFFFF the latest, so the span
  // is cut to 0xFFFFFFFF one way round and is 0 the other way.
  const struct {
    uint64_t first, last;
    ULONG records, interval;
  } cases[] = {
      {132539328000000000, 132539328000000000 + 4 * 10'000'000, 5, 1000},
      {132539328000000000, 132539328000000000, 5, 0},
      {132539328000000000 + 1, 132539328000000000, 5, 0},
      {0x8000000000000000, 0x7FFFFFFFFFFFFFFF, 2, 0xFFFFFFFF},
      {0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 2, 0},
      {0, 0x7FFFFFFFFFFFFFFF, 1, 0},
  };
  for (const auto& k : cases) {
    TTndFileCommonInfo common{};
    common.firstTime = at(k.first);
    common.lastTime = at(k.last);
    common.recordCount = k.records;
    EXPECT_EQ(SampleInterval(common), k.interval) << k.first << " " << k.last;
  }
}

// Runs the read calls in turn on one good file without holding a session, so the working folder
// has to be empty again at the end. The default specification gives five records 1000 ms apart and
// two tags.
TEST_F(BBoxReader, ReadsEachKindAndKeepsSampleFlags) {
  FileSpec spec;
  const fs::path file = write(qx::test::home() / "m", "BBD-a_20210101_0000_7.zip", spec);
  CBBoxFileReader reader;
  ReaderSink sink;
  reader.SetSink(&sink);
  EXPECT_FALSE(reader.SetFile(nullptr));
  CBBoxFileEntry e = entry(file);
  ASSERT_TRUE(reader.SetFile(&e));

  TTndFileCommonInfo common{};
  ASSERT_EQ(reader.ReadCommonInfo(&common), S_OK);
  EXPECT_EQ(common.recordCount, 5u);
  EXPECT_EQ(SampleInterval(common), 1000u);
  TTndFileMachineInfo machine{};
  ASSERT_EQ(reader.ReadMachineInfo(&machine), S_OK);
  EXPECT_EQ(machine.m_wszMachine.id, 7u);
  EXPECT_EQ(machine.m_wszShop.id, 3u);
  std::vector<TTndFileTagMInfo> tags;
  ASSERT_EQ(reader.ReadTags(&tags), S_OK);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[1].tag, 2);
  EXPECT_EQ(tags[1].engMax, 10.f);
  std::vector<TTndFileTagMInfo> bandTags;
  std::vector<TTndFileBandTagMInfo> bands;
  // The file has plain tags but no band tags; that is a success with an empty list, not a failure.
  ASSERT_EQ(reader.ReadBandTags(&bandTags, &bands), S_OK);
  EXPECT_TRUE(bandTags.empty());
  // Tags in request order, a repeated tag again; flags as stored.
  BBoxTagData data;
  // The four places of the request fill first to fourth, so tag 2 lands in first and third and tag
  // 1 in second and fourth. The range is the file's own first and last time, and both ends count:
  // five samples come back.
  ASSERT_EQ(reader.ReadTagData({2, 1, 2, 1}, common.firstTime, common.lastTime, &data), S_OK);
  ASSERT_EQ(data.first.size(), 5u);
  ASSERT_EQ(data.second.size(), 5u);
  // A stored value is record * 100 + slot, counted from 0: record 3 of tag 2 (slot 1) is 301, and
  // of tag 1 (slot 0) 300. The flag is (record + slot) % 2, so the two tags have opposite flags in
  // the same record and a mix-up of the slots would show.
  EXPECT_EQ(data.first[3].fData, 301);  // tag 2 is the file's second slot
  EXPECT_EQ(data.first[3].fOK, 0);      // (3 + 1) % 2
  EXPECT_EQ(data.second[3].fData, 300);
  EXPECT_EQ(data.second[3].fOK, 1);
  EXPECT_EQ(data.third.size(), 5u);
  EXPECT_EQ(data.fourth[4].fData, 400);
  ITndFileError* error = nullptr;
  EXPECT_EQ(reader.GetError(nullptr), E_INVALIDARG);
  // After calls that succeeded there is no error object to hand out, which is told by S_FALSE and
  // not by a failure code.
  EXPECT_EQ(reader.GetError(&error), S_FALSE);
  EXPECT_FALSE(sink.progress.empty());  // progress never ends a call
  EXPECT_EQ(sink.cancelled + sink.errors, 0);
  EXPECT_TRUE(tempIsEmpty());
}

TEST_F(BBoxReader, FailuresAndErrorObjects) {
  CBBoxFileReader reader;
  ReaderSink sink;
  reader.SetSink(&sink);
  // This entry has a well-formed name but no file was written for it, so the failure comes from
  // reading and not from the name.
  CBBoxFileEntry missing = entry(qx::test::home() / "BBD-a_20210101_0000_7.zip");
  reader.SetFile(&missing);
  TTndFileCommonInfo common{};
  EXPECT_LT(reader.ReadCommonInfo(&common), 0);

  CBBoxFileEntry bad = entry(garbage(qx::test::home(), "BBD-b_20210101_0000_7.zip"));
  reader.SetFile(&bad);
  const HRESULT hr = reader.ReadCommonInfo(&common);
  EXPECT_LT(hr, 0);
  qx::ComPtr<ITndFileError> error;
  // An error object is optional after a failure. When there is one, it has to carry the same
  // result as the call returned, and the sink must have heard of exactly one error.
  if (reader.GetError(error.put()) == S_OK) {
    HRESULT carried = S_OK;
    error->GetResult(&carried);
    EXPECT_EQ(carried, hr);
    EXPECT_EQ(sink.errors, 1);
  }
  EXPECT_TRUE(tempIsEmpty());
}

TEST_F(BBoxReader, CancelEndsTheCallAndALateAnswerIsDropped) {
  const fs::path file = write(qx::test::home(), "BBD-a_20210101_0000_7.zip", FileSpec{});
  CBBoxFileReader reader;
  ReaderSink sink;
  reader.SetSink(&sink);
  CBBoxFileEntry e = entry(file);
  reader.SetFile(&e);
  // The cancel arrives while the session reports its progress, before its answer.
  sink.onProgress = [&] { reader.Cancel(false); };
  TTndFileCommonInfo common{};
  EXPECT_EQ(reader.ReadCommonInfo(&common), BBOX_S_STOPPED);
  EXPECT_EQ(sink.cancelled, 1);
  // The structure was zeroed before the call, so a count of 0 shows that the answer of the
  // cancelled session did not reach the caller.
  EXPECT_EQ(common.recordCount, 0u);
  // The next call takes only its own session's answer.
  sink.onProgress = nullptr;
  ASSERT_EQ(reader.ReadCommonInfo(&common), S_OK);
  EXPECT_EQ(common.recordCount, 5u);
  EXPECT_TRUE(tempIsEmpty());
}

TEST_F(BBoxReader, AHeldSessionServesTheFilesCallsUntilClosed) {
  const fs::path file = write(qx::test::home(), "BBD-a_20210101_0000_7.zip", FileSpec{});
  FileSpec other;
  // Three records instead of the default five let the record count tell which of the two files
  // answered.
  other.records = 3;
  const fs::path second = write(qx::test::home(), "BBD-b_20210101_0000_7.zip", other);
  CBBoxFileReader reader;
  ReaderSink sink;
  reader.SetSink(&sink);
  CBBoxFileEntry a = entry(file);
  CBBoxFileEntry b = entry(second);
  reader.SetFile(&a);
  // From here the session outlives a call: the reads that follow use the same working copy until
  // another file is set, a cancel comes or holding is turned off.
  reader.HoldSession(true);
  TTndFileCommonInfo common{};
  ASSERT_EQ(reader.ReadCommonInfo(&common), S_OK);
  EXPECT_FALSE(tempIsEmpty());  // the working copy stays for the next call
  BBoxTagData data;
  ASSERT_EQ(reader.ReadTagData({1, 2}, common.firstTime, common.lastTime, &data), S_OK);
  EXPECT_EQ(data.first.size(), 5u);
  EXPECT_EQ(data.second[4].fData, 401);
  // Another file closes the held session and opens its own.
  reader.SetFile(&b);
  ASSERT_EQ(reader.ReadCommonInfo(&common), S_OK);
  EXPECT_EQ(common.recordCount, 3u);
  // A cancel closes the session, and the next call opens the file again.
  sink.onProgress = [&] { reader.Cancel(false); };
  EXPECT_EQ(reader.ReadCommonInfo(&common), BBOX_S_STOPPED);
  // The cancel removes the working copy although holding is still on, so holding does not protect
  // a session from Cancel.
  EXPECT_TRUE(tempIsEmpty());
  sink.onProgress = nullptr;
  // This read opens a held session again. That gives the next line something to close; without it
  // the folder would be empty already and the check would prove nothing.
  ASSERT_EQ(reader.ReadCommonInfo(&common), S_OK);
  reader.HoldSession(false);
  EXPECT_TRUE(tempIsEmpty());
  EXPECT_EQ(sink.cancelled, 1);
  EXPECT_EQ(sink.errors, 0);
}

// Records the configuration worker's notifications.
class ConfigSink : public IBBoxConfigSink {
 public:
  // Wakes waitDone, which counts the statuses received so far; the status is added under the lock,
  // so the waiting test cannot miss it.
  void ConfigDone(LONG status) override {
    std::lock_guard lock(m);
    done.push_back(status);
    cv.notify_all();
  }
  void ConfigRead(ULONG fileId, const BBoxRecordConfig& c) override {
    std::lock_guard lock(m);
    readFrom = fileId;
    config = c;
  }
  void ConfigStarted() override {}
  // The hook is copied under the lock and called after it is released. It calls back into the
  // loader, and a notification that needed this mutex meanwhile would block, since the mutex is
  // not recursive.
  void ConfigFileStarted(ULONG fileId) override {
    std::unique_lock lock(m);
    started.push_back(fileId);
    if (onFileStarted) {
      auto f = onFileStarted;
      lock.unlock();
      f();
    }
  }
  void ConfigFileFailed(ULONG fileId, HRESULT hr, ITndFileError*) override {
    std::lock_guard lock(m);
    failed.push_back({fileId, hr});
  }
  // Waits until n requests in total have ended, not n more, so a test passes 1, 2, 3 for
  // successive requests. It returns at once if they ended already and false after 10 s, which
  // turns a hanging worker into a failed test.
  bool waitDone(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return done.size() >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<LONG> done;
  std::vector<ULONG> started;
  std::vector<std::pair<ULONG, HRESULT>> failed;
  // Empty until a configuration has been read, so a test can tell "none read" from any file id.
  std::optional<ULONG> readFrom;
  BBoxRecordConfig config;
  std::function<void()> onFileStarted;
};

using BBoxConfig = BBoxFiles;

TEST_F(BBoxConfig, NewestUnreadableSecondGood) {
  const fs::path dir = qx::test::home() / "m";
  FileSpec spec;
  // Twice the usual step makes this file's interval 2000 against 1000 in the oldest one, so the
  // interval shows which file the configuration came from.
  spec.step = 2 * kStep;
  CBBoxFileEntry older = entry(write(dir, "BBD-a_20050101_0000_7.zip", spec));
  CBBoxFileEntry oldest = entry(write(dir, "BBD-a_20040101_0000_7.zip", FileSpec{}));
  CBBoxFileEntry newest = entry(garbage(dir, "BBD-a_20060101_0000_7.zip"));
  ConfigSink sink;
  CBBoxConfigLoader loader(&sink);
  EXPECT_EQ(loader.RequestConfiguration(nullptr), E_INVALIDARG);
  ASSERT_EQ(loader.Start(), S_OK);
  // The list is deliberately out of order: the loader has to go by the files' times, newest first,
  // and not by their place in the list.
  std::vector<CBBoxFileEntry> files{oldest, newest, older};
  ASSERT_EQ(loader.RequestConfiguration(&files), S_OK);
  ASSERT_TRUE(sink.waitDone(1));
  // The checks below read the sink's fields without its lock, so they have to come after the
  // worker was stopped.
  loader.Stop();
  EXPECT_EQ(sink.done, std::vector<LONG>{0});
  // The oldest file is not started at all: loading ends with the first file that can be read, here
  // the second newest.
  EXPECT_EQ(sink.started, (std::vector<ULONG>{newest.Id(), older.Id()}));
  ASSERT_EQ(sink.failed.size(), 1u);  // reported once
  EXPECT_EQ(sink.failed[0].first, newest.Id());
  EXPECT_LT(sink.failed[0].second, 0);
  EXPECT_EQ(sink.readFrom, older.Id());
  EXPECT_EQ(sink.config.interval, 2000u);
  EXPECT_EQ(sink.config.tags.size(), 2u);
  EXPECT_EQ(sink.config.machine.m_wszMachine.id, 7u);
}

TEST_F(BBoxConfig, NothingReadableEmptyListAndOneSample) {
  const fs::path dir = qx::test::home() / "m";
  CBBoxFileEntry a = entry(garbage(dir, "BBD-a_20060101_0000_7.zip"));
  CBBoxFileEntry b = entry(garbage(dir, "BBD-b_20050101_0000_7.zip"));
  FileSpec one;
  // One record has no gap to measure, so the interval is 0; the configuration still counts as read
  // and the request ends with status 0.
  one.records = 1;
  CBBoxFileEntry single = entry(write(dir, "BBD-c_20040101_0000_7.zip", one));
  ConfigSink sink;
  CBBoxConfigLoader loader(&sink);
  ASSERT_EQ(loader.Start(), S_OK);
  std::vector<CBBoxFileEntry> bad{a, b};
  ASSERT_EQ(loader.RequestConfiguration(&bad), S_OK);
  ASSERT_TRUE(sink.waitDone(1));
  // An empty list is a valid request, unlike a null one. It ends with -1, as does a list in which
  // no file can be read, but reports no failed file.
  std::vector<CBBoxFileEntry> none;
  ASSERT_EQ(loader.RequestConfiguration(&none), S_OK);
  ASSERT_TRUE(sink.waitDone(2));
  std::vector<CBBoxFileEntry> good{single};
  ASSERT_EQ(loader.RequestConfiguration(&good), S_OK);
  ASSERT_TRUE(sink.waitDone(3));
  loader.Stop();
  EXPECT_EQ(sink.done, (std::vector<LONG>{-1, -1, 0}));
  EXPECT_EQ(sink.failed.size(), 2u);
  EXPECT_EQ(sink.readFrom, single.Id());
  EXPECT_EQ(sink.config.interval, 0u);
}

TEST_F(BBoxConfig, CancelDuringLoadingEndsWithStatusOne) {
  const fs::path dir = qx::test::home() / "m";
  CBBoxFileEntry f = entry(write(dir, "BBD-a_20050101_0000_7.zip", FileSpec{}));
  ConfigSink sink;
  CBBoxConfigLoader loader(&sink);
  // The hook is set before the worker starts, so the worker cannot read it while it is being
  // assigned. The cancel then comes from inside the worker's own notification, before the file has
  // been read.
  sink.onFileStarted = [&] { loader.Cancel(); };
  ASSERT_EQ(loader.Start(), S_OK);
  std::vector<CBBoxFileEntry> files{f};
  ASSERT_EQ(loader.RequestConfiguration(&files), S_OK);
  ASSERT_TRUE(sink.waitDone(1));
  loader.Stop();
  EXPECT_EQ(sink.done, std::vector<LONG>{1});
  // A cancelled file is not a failed one: the request ends with status 1, with no failure reported
  // and no configuration delivered.
  EXPECT_TRUE(sink.failed.empty());
  EXPECT_FALSE(sink.readFrom);
}

// Records the data worker's notifications.
class DataSink : public IBBoxDataSink {
 public:
  void DataFileStarted(ULONG fileId) override {
    std::lock_guard lock(m);
    started.push_back(fileId);
  }
  void DataFileFailed(ULONG fileId, HRESULT hr, ITndFileError*) override {
    std::lock_guard lock(m);
    failed[fileId] = hr;
  }
  void DataDone(LONG status) override {
    std::lock_guard lock(m);
    done.push_back(status);
    cv.notify_all();
  }
  void DataStarted() override {}
  // Keeps a copy, so the test can look at the samples after the call has returned. A second
  // delivery for the same file would replace the first, while started would list that file twice.
  void DataReady(ULONG fileId, BBoxTagData& data) override {
    std::lock_guard lock(m);
    ready[fileId] = data;
  }
  bool waitDone(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return done.size() >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<ULONG> started;
  std::map<ULONG, HRESULT> failed;
  std::map<ULONG, BBoxTagData> ready;
  std::vector<LONG> done;
};

using BBoxData = BBoxFiles;

TEST_F(BBoxData, ChecksRescalesAndFailsFilesAlone) {
  const fs::path dir = qx::test::home() / "m";
  BBoxRecordConfig base;
  // The base matches what the default file specification writes: its tags, machine ids and 1000 ms
  // interval. Each file below except the first departs from it in one point, so each result has a
  // single cause.
  base.tags = FileSpec{}.tags;
  base.machine.m_wszCompany.id = 1;
  base.machine.m_wszPlant.id = 2;
  base.machine.m_wszShop.id = 3;
  base.machine.m_wszMachineModel.id = 4;
  base.machine.m_wszMachine.id = 7;
  base.interval = 1000;

  CBBoxFileEntry equal = entry(write(dir, "BBD-a_20050101_0000_7.zip", FileSpec{}));
  FileSpec narrowSpec;
  narrowSpec.tags[1] = tagInfo(2, 0, 1000, 5.f, 10.f);  // rescaled: raw 0..1000 -> 500..1000
  CBBoxFileEntry narrow = entry(write(dir, "BBD-b_20050101_0000_7.zip", narrowSpec));
  FileSpec wideSpec;
  // The base range of tag 2 ends at 10, so a file range up to 20 cannot be expressed in it. The
  // narrower 5..10 above lies inside the base range and is rescaled instead.
  wideSpec.tags[1] = tagInfo(2, 0, 1000, 0.f, 20.f);
  CBBoxFileEntry wide = entry(write(dir, "BBD-c_20050101_0000_7.zip", wideSpec));
  FileSpec otherMachine;
  // The machine id 7 stays the same; a different shop alone is enough to make the configuration
  // differ.
  otherMachine.shop = 9;
  CBBoxFileEntry other = entry(write(dir, "BBD-d_20050101_0000_7.zip", otherMachine));
  FileSpec slower;
  slower.step = 2 * kStep;
  CBBoxFileEntry interval = entry(write(dir, "BBD-e_20050101_0000_7.zip", slower));
  FileSpec noTag;
  // Drops tag 2, the second one requested, so the file has the right machine and interval but
  // lacks a tag.
  noTag.tags.pop_back();
  CBBoxFileEntry missing = entry(write(dir, "BBD-f_20050101_0000_7.zip", noTag));
  FileSpec empty;
  empty.records = 0;
  CBBoxFileEntry noRecords = entry(write(dir, "BBD-g_20050101_0000_7.zip", empty));

  DataSink sink;
  CBBoxDataLoader loader(&sink);
  ASSERT_EQ(loader.Start(), S_OK);
  EXPECT_EQ(loader.AddFile(nullptr), E_INVALIDARG);
  // The files are marked before the request, so one request covers the seven of them and ends
  // once.
  for (const auto* f : {&equal, &narrow, &wide, &other, &interval, &missing, &noRecords})
    ASSERT_EQ(loader.AddFile(f), S_OK);
  ASSERT_EQ(loader.RequestTags(1, 2, base), S_OK);
  ASSERT_TRUE(sink.waitDone(1));
  loader.Stop();
  // The request ends with 0 although five files failed; failures are told per file and do not stop
  // the files after them.
  EXPECT_EQ(sink.done, std::vector<LONG>{0});
  EXPECT_EQ(sink.started.size(), 7u);
  EXPECT_EQ(sink.failed, (std::map<ULONG, HRESULT>{{wide.Id(), BBOX_E_TAG_RANGE},
                                                   {other.Id(), BBOX_E_CONFIG},
                                                   {interval.Id(), BBOX_E_CONFIG},
                                                   {missing.Id(), BBOX_E_TAG_MISSING},
                                                   {noRecords.Id(), BBOX_E_CONFIG}}));  // interval 0
  ASSERT_EQ(sink.ready.size(), 2u);
  const BBoxTagData& same = sink.ready[equal.Id()];
  ASSERT_EQ(same.second.size(), 5u);
  EXPECT_EQ(same.first[2].fData, 200);
  EXPECT_EQ(same.second[2].fData, 201);
  EXPECT_EQ(same.startTimeInvalid, 0);
  const BBoxTagData& scaled = sink.ready[narrow.Id()];
  ASSERT_EQ(scaled.second.size(), 5u);
  // Record 2 of slot 1 is stored as 201. In the file's range that is 5 + 201 * 5 / 1000 = 6.005,
  // and in the base range 0..10 it is 600.5, of which 600 is kept. The flag, (2 + 1) % 2 = 1,
  // passes through the rescaling unchanged.
  EXPECT_EQ(scaled.second[2].fData, 600);  // 201 raw of 5..10 is 6.005, 600.5 raw of the base
  EXPECT_EQ(scaled.second[2].fOK, 1);
}

TEST_F(BBoxData, MarkingDuringARequestReadsJustThatFile) {
  const fs::path dir = qx::test::home() / "m";
  BBoxRecordConfig base;
  base.tags = FileSpec{}.tags;
  base.machine.m_wszCompany.id = 1;
  base.machine.m_wszPlant.id = 2;
  base.machine.m_wszShop.id = 3;
  base.machine.m_wszMachineModel.id = 4;
  base.machine.m_wszMachine.id = 7;
  base.interval = 1000;
  CBBoxFileEntry a = entry(write(dir, "BBD-a_20050101_0000_7.zip", FileSpec{}));
  CBBoxFileEntry b = entry(write(dir, "BBD-b_20050101_0000_7.zip", FileSpec{}));
  CBBoxFileEntry c = entry(write(dir, "BBD-c_20050101_0000_7.zip", FileSpec{}));
  DataSink sink;
  CBBoxDataLoader loader(&sink);
  ASSERT_EQ(loader.Start(), S_OK);
  ASSERT_EQ(loader.AddFile(&a), S_OK);
  ASSERT_EQ(loader.RequestTags(1, 2, base), S_OK);
  // The first file must be finished before it is unmarked; otherwise the test could not tell
  // whether it was read or dropped from the queue.
  ASSERT_TRUE(sink.waitDone(1));
  // Unmarking the processed file and marking another reads only the new one.
  EXPECT_TRUE(loader.RemoveFile(a.Id()));
  EXPECT_FALSE(loader.RemoveFile(a.Id()));
  // The tags asked for earlier stay in force, so adding a file is enough to have it read, with its
  // own final status and no new RequestTags.
  ASSERT_EQ(loader.AddFile(&b), S_OK);
  ASSERT_TRUE(sink.waitDone(2));
  ASSERT_EQ(loader.AddFile(&c), S_OK);
  ASSERT_TRUE(sink.waitDone(3));
  loader.Stop();
  // Each id appears once, so marking a further file does not read the earlier ones again. The
  // count below is 2 because the first file was removed.
  EXPECT_EQ(sink.started, (std::vector<ULONG>{a.Id(), b.Id(), c.Id()}));
  EXPECT_EQ(loader.FileCount(), 2u);
  loader.ClearFiles();
  EXPECT_EQ(loader.FileCount(), 0u);
}

}  // namespace
