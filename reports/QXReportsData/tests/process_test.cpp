// Copies to a child process of the test binary: the child reads the packets of a report and of a
// request that the parent wrote, and writes back what it read, which must be the same bytes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fixture.h"

namespace qxreportsdata::test {
namespace {

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes packetOf(IUnknown* obj, REFIID iid) { return qx::test::packetOf(obj, iid, MSHCTX_LOCAL); }

const char* const kPackets[] = {"report", "request"};
const IID* const kIids[] = {&IID_IInspRep_Machines, &IID_IInspRep_ReqPrms};

TEST_F(InspRepTest, ReportReachesAChildProcess) {
  auto rep = report(2);
  auto req = make<IInspRep_ReqPrms>(CLSID_InspRep_ReqPrms);
  req->SetDataType(2);
  req->SetComposition(7);
  IUnknown* objects[] = {rep.get(), req.get()};
  const std::string dir = qx::test::makeTempDir().string();
  Bytes sent[2];
  for (int i = 0; i < 2; ++i) {
    sent[i] = packetOf(objects[i], *kIids[i]);
    writeFile(dir + "/" + kPackets[i] + ".in", sent[i]);
  }
  ASSERT_EQ(qx::test::runSelfChild(
                "InspRepChild.ReadsAndWritesBack",
                {{"QX_INSPREP_CHILD_DIR", dir},
                 {"QX_INSPREP_PARENT_HOME", qx::test::home().string()}}),
            0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(readFile(dir + "/" + kPackets[i] + ".out"), sent[i]) << kPackets[i];
}

// Runs only as the child of the test above.
TEST(InspRepChild, ReadsAndWritesBack) {
  const char* dir = std::getenv("QX_INSPREP_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "runs as a child of ReportReachesAChildProcess";
  setenv("QX_HOME", std::getenv("QX_INSPREP_PARENT_HOME"), 1);  // the parent's registrations
  registerValueObjectClasses();
  for (int i = 0; i < 2; ++i) {
    const std::string base = std::string(dir) + "/" + kPackets[i];
    auto in = qx::test::streamOf(readFile(base + ".in"));
    qx::ComPtr<IUnknown> obj;
    ASSERT_EQ(CoUnmarshalInterface(in.get(), *kIids[i], obj.put_void()), S_OK) << kPackets[i];
    writeFile(base + ".out", packetOf(obj.get(), *kIids[i]));
  }
}

}  // namespace
}  // namespace qxreportsdata::test
