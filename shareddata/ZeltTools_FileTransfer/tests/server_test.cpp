// The in-process server: registration through qxregsvr, creation by CLSID,
// interfaces, and the passive end handed to another thread through a marshalled
// packet.
#include <thread>

#include "fixture.h"
#include "qx/testing.h"

namespace zft::test {
namespace {

using qx::test::readClassesString;

TEST_F(Transfer, RegisteredClassesAnswerTheirInterfaces) {
  // Canonical, because the registered InprocServer32 path is compared with it as text.
  const std::string lib =
      fs::canonical(qx::test::componentPath("ZeltTools_FileTransfer")).string();
  struct Entry {
    const CLSID *clsid;
    const char16_t *name;
    const IID *own;
    const IID *other;
  };
  const Entry entries[] = {{&CLSID_FileTransferSync, u"TFileTransferSync",
                            &IID_IFileTransferSync, &IID_IFileTransferAsync},
                           {&CLSID_FileTransferAsync, u"TFileTransferAsync",
                            &IID_IFileTransferAsync, &IID_IFileTransferSync}};
  for (const Entry &e : entries) {
    const std::u16string key = u"CLSID\\" + qx::guidToString(*e.clsid);
    EXPECT_EQ(readClassesString(key), e.name);
    EXPECT_EQ(qx::toUtf8(readClassesString(key + u"\\InprocServer32")), lib);
    EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"),
              u"Both");
    EXPECT_EQ(readClassesString(key + u"\\ProgID"), u"<missing>");
    qx::ComPtr<IUnknown> unk;
    ASSERT_EQ(CoCreateInstance(*e.clsid, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUnknown, unk.put_void()),
              S_OK);
    qx::ComPtr<IUnknown> own, other;
    EXPECT_EQ(unk->QueryInterface(*e.own, own.put_void()), S_OK);
    // Both refused queries can share other, since a failed QueryInterface leaves no reference in
    // it. As the object has no IMarshal of its own, it is left to the standard marshaler, whose
    // class id the next test finds in the packet.
    EXPECT_EQ(unk->QueryInterface(*e.other, other.put_void()), E_NOINTERFACE);
    EXPECT_EQ(unk->QueryInterface(IID_IMarshal, other.put_void()),
              E_NOINTERFACE);
  }
  // Comes last because it removes the registration the loop needs; SetUp registers the libraries
  // anew for the next test.
  ASSERT_EQ(qx::test::runRegsvr({"-s", "-u", lib}), 0);
  qx::ComPtr<IUnknown> gone;
  EXPECT_EQ(CoCreateInstance(CLSID_FileTransferSync, nullptr,
                             CLSCTX_INPROC_SERVER, IID_IUnknown,
                             gone.put_void()),
            REGDB_E_CLASSNOTREG);
}

// The passive end travels by reference: another thread reads through the
// unmarshalled pointer.
TEST_F(Transfer, SyncEndMarshalledToAnotherThread) {
  const fs::path file = dir_ / "a.bin";
  writeFile(file, patternBytes(70000));
  auto sync = makeSync();
  ASSERT_EQ(sync->Configure(FILETRANSFER_MODE_READ,
                            qx::toUtf16(file.string()).c_str()),
            S_OK);
  qx::ComPtr<IStream> stm;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IFileTransferSync, sync.get(),
                               MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL),
            S_OK);
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  // 40 bytes reach exactly to the end of the second GUID: the interface id at offset 8 and the
  // marshaler's class id at 24, 16 bytes each.
  BYTE head[40] = {};
  ULONG got = 0;
  ASSERT_EQ(stm->Read(head, sizeof head, &got), S_OK);
  EXPECT_EQ(qx::getGuid(head + 8), IID_IFileTransferSync);
  EXPECT_EQ(qx::getGuid(head + 24), qx::kStandardMarshalClsid);
  // Unmarshalling starts at the current position, which reading the header has moved.
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  std::vector<LONG> progress;
  // Joined at once, so the captured locals outlive the thread and progress is complete before it
  // is compared.
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    qx::ComPtr<IFileTransferSync> p;
    EXPECT_EQ(
        CoUnmarshalInterface(stm.get(), IID_IFileTransferSync, p.put_void()),
        S_OK);
    for (int i = 0; p && i < 2; ++i) {
      // Goes in as the size asked for and comes back as the size read, so it is set again for each
      // call.
      ULONG cb = 65536;
      BYTE *data = nullptr;
      LONG pr = 0;
      EXPECT_EQ(p->ReadChunk(&cb, &data, &pr), S_OK);
      CoTaskMemFree(data);
      progress.push_back(pr);
    }
    // The pointer has to be released while COM is still initialised on this thread.
    p.reset();
    CoUninitialize();
  }).join();
  // 65536 of 70000 bytes is 93.6 percent, cut to 93; the second read gets the remaining 4464,
  // fewer than asked, and so carries the last-chunk mark -1.
  EXPECT_EQ(progress, (std::vector<LONG>{93, -1}));
}

} // namespace
} // namespace zft::test
