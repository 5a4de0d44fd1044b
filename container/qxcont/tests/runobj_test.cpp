// The running-object container: registrations made by creation, starting with dependencies and
// stopping with dependants, disabled and unknown dependencies, cycles refused on setting and
// cycles made later, automatic objects started when the container opens, the saved
// registrations byte for byte (no password ever kept), a run object that calls back from
// another thread during Start, and registrations of deleted objects.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "qx/com.h"
#include "qx/text.h"
#include "runobjects.h"

using qx::ComPtr;

namespace qxtest {
namespace {

// Run objects append a line to a log file on each start and stop, and the tests compare that log
// with the order the container should have followed. The fixture owns the log path, the
// environment variable that names it and the run-object interface of the open container. Helpers
// write dependencies and start types, read them back into plain values and list registrations by
// name. A test usually creates objects, sets dependencies by path, starts or stops one of them and
// then empties the log. The last test needs no container and checks the encoder and decoder of the
// saved registrations directly.
constexpr HRESULT kRunNotRegistered = static_cast<HRESULT>(0x80040002u);

class RunObjectsTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    // The variable is set before the container opens, so even objects started by the opening
    // itself find the log.
    log_ = dir_ / "runlog.txt";
    ::setenv("QXCONTTEST_RUNLOG", log_.c_str(), 1);
    ASSERT_EQ(open(qx::kContainerCreate), S_OK);
    ASSERT_EQ(c_->QueryInterface(IID_IRunObjectContainer, rc_.put_void()), S_OK);
  }
  void TearDown() override {
    // This interface is a reference of its own to the container, so it goes before the base class
    // tears the container down. Tests that call closeAll() themselves reset it first for the same
    // reason.
    rc_.reset();
    ContainerTest::TearDown();
    ::unsetenv("QXCONTTEST_RUNLOG");
  }
  // The lines the run objects wrote, emptied after reading.
  std::vector<std::string> takeLog() {
    // With no log file the stream fails to open and the result is empty, so an empty result means
    // nothing was started or stopped since the last call.
    std::vector<std::string> out;
    std::ifstream f(log_);
    for (std::string line; std::getline(f, line);) out.push_back(line);
    f.close();
    std::filesystem::remove(log_);
    return out;
  }
  HRESULT setDeps(const OBJID& id, const std::vector<std::u16string>& names, DWORD extraMask = 0,
                  DWORD startType = 0) {
    // The names form one block, each ended by a zero, with the string's own terminator as the
    // closing zero. One name of three characters, such as \\B, gives a block of 4 and an
    // nDependChars of 5; no names give 1.
    std::u16string block;
    for (const auto& n : names) block += n + u'\0';
    RUN_OBJECT_PROP_tag p{};
    p.dwStartType = startType;
    p.nDependCount = static_cast<DWORD>(names.size());
    p.nDependChars = static_cast<DWORD>(block.size() + 1);
    p.pszDependNames = block.data();
    // To change the start type in the same call, pass F_ROP_STARTTYPE in extraMask together with
    // startType.
    return rc_->SetRunObjectProp(&id, F_ROP_DEPENDNAMES | extraMask, &p);
  }
  // As the tests below show, 0 starts on request or as a dependency, 1 also starts when the
  // container opens, and 2 refuses to start.
  HRESULT setStartType(const OBJID& id, DWORD type) {
    RUN_OBJECT_PROP_tag p{};
    p.dwStartType = type;
    return rc_->SetRunObjectProp(&id, F_ROP_STARTTYPE, &p);
  }
  struct Props {
    DWORD startType = 0;
    std::vector<std::u16string> deps;
    std::u16string user, domain;
    bool password = false;
  };
  // Copies everything out before freeing it, so callers own no COM memory. The structure starts
  // zeroed and CoTaskMemFree accepts null, so fields that were not filled in need no check.
  Props props(const OBJID& id) {
    RUN_OBJECT_PROP_tag p{};
    Props out;
    EXPECT_EQ(rc_->GetRunObjectProp(&id, 0x3F, &p), S_OK);
    out.startType = p.dwStartType;
    if (p.pszDependNames) out.deps = qx::splitMultiString(p.pszDependNames, p.nDependChars, p.nDependCount);
    if (p.pszUser) out.user = p.pszUser;
    if (p.pszDomain) out.domain = p.pszDomain;
    out.password = p.pszPassword != nullptr;
    CoTaskMemFree(p.pszUser);
    CoTaskMemFree(p.pszDomain);
    CoTaskMemFree(p.pszPassword);
    CoTaskMemFree(p.pszDependNames);
    CoTaskMemFree(p.aDependIds);
    CoTaskMemFree(p.aDependClasses);
    return out;
  }
  // Takes the listing method as a member pointer, so registered, running and stopped objects share
  // one helper. The order of the names is kept, because tests compare it.
  std::vector<std::u16string> listed(HRESULT (IRunObjectContainer::*m)(DWORD, OBJINFO_tag*)) {
    qx::ObjInfoHolder info;
    EXPECT_EQ((rc_.get()->*m)(F_OBJINFO_NAME, info.get()), S_OK);
    return info.names();
  }
  OBJID run(const std::u16string& name, const GUID& clsid = CLSID_ContTestRun) { return add(root(), name, clsid); }

  std::filesystem::path log_;
  ComPtr<IRunObjectContainer> rc_;
};

TEST_F(RunObjectsTest, CreationRegistersAndStartFollowsDependencies) {
  const OBJID a = run(u"A"), b = run(u"B"), c = run(u"C");
  const OBJID plain = add(root(), u"P");
  EXPECT_NE(flagsOf(a) & F_OBJ_RUNNING, 0u);
  EXPECT_EQ(listed(&IRunObjectContainer::GetRunObjectsInfo), (std::vector<std::u16string>{u"A", u"B", u"C"}));
  EXPECT_EQ(rc_->StartRunObject(&plain), kRunNotRegistered);
  EXPECT_EQ(rc_->StopRunObject(&plain), kRunNotRegistered);

  ASSERT_EQ(setDeps(a, {u"\\\\B"}), S_OK);
  ASSERT_EQ(setDeps(c, {u"\\\\a"}), S_OK);  // names compare without regard to case
  EXPECT_EQ(rc_->StartRunObject(&c), S_OK);
  // C needs A and A needs B, so the walk reaches B first and each object starts only after what it
  // depends on.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"start \\\\B", "start \\\\A", "start \\\\C"}));
  EXPECT_EQ(rc_->StartRunObject(&a), S_FALSE);
  // Running objects are listed in the order they started, B, A, C, whereas the registrations above
  // are listed in the order of creation.
  EXPECT_EQ(listed(&IRunObjectContainer::GetRunningObjectsInfo), (std::vector<std::u16string>{u"B", u"A", u"C"}));
  EXPECT_TRUE(listed(&IRunObjectContainer::GetStoppedObjectsInfo).empty());

  // Stopping B stops its dependants first, transitively.
  EXPECT_EQ(rc_->StopRunObject(&b), S_OK);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"stop \\\\C", "stop \\\\A", "stop \\\\B"}));
  EXPECT_EQ(rc_->IsRunObjectRunning(&a), S_FALSE);

  // An object running at close is stopped by the close.
  EXPECT_EQ(rc_->StartRunObject(&b), S_OK);
  // Drops the start line of B, so that the log read after the close holds only what the close did.
  takeLog();
  rc_.reset();
  closeAll();
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"stop \\\\B"}));
}

TEST_F(RunObjectsTest, DisabledAndUnknownDependencies) {
  const OBJID a = run(u"A"), d = run(u"D"), off = run(u"Off"), e = run(u"E");
  ASSERT_EQ(setStartType(off, 2), S_OK);
  ASSERT_EQ(setDeps(a, {u"\\\\D", u"\\\\Off"}), S_OK);
  // D comes first in the list and starts; Off then refuses, so A fails without being started. D is
  // not rolled back, as the last check of this test shows.
  EXPECT_EQ(rc_->StartRunObject(&a), static_cast<HRESULT>(0x8004042Cu));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"start \\\\D"}));  // nothing after the disabled one
  // Starting a disabled object directly gives a different code from failing because a dependency
  // is disabled.
  EXPECT_EQ(rc_->StartRunObject(&off), static_cast<HRESULT>(0x80040422u));
  // Setting a name that matches no object succeeds; the failure comes only at the start.
  ASSERT_EQ(setDeps(e, {u"\\\\Nowhere"}), S_OK);
  EXPECT_EQ(rc_->StartRunObject(&e), static_cast<HRESULT>(0x80040433u));
  EXPECT_TRUE(takeLog().empty());
  EXPECT_EQ(rc_->IsRunObjectRunning(&d), S_OK);
}

TEST_F(RunObjectsTest, CycleOnSettingChangesNothing) {
  const OBJID a = run(u"A"), b = run(u"B");
  ASSERT_EQ(setDeps(a, {u"\\\\B"}), S_OK);
  // The call also asks for start type 1. The refusal covers the whole call, so the type must still
  // read 0 below, not just the dependencies stay empty.
  EXPECT_EQ(setDeps(b, {u"\\\\A"}, F_ROP_STARTTYPE, 1), static_cast<HRESULT>(0x80040423u));
  EXPECT_EQ(setDeps(b, {u"\\\\B"}), static_cast<HRESULT>(0x80040423u));  // on itself
  const Props p = props(b);
  EXPECT_EQ(p.startType, 0u);
  EXPECT_TRUE(p.deps.empty());
}

TEST_F(RunObjectsTest, CycleMadeLaterEndsTheWalks) {
  const OBJID a = run(u"A"), b = run(u"B");
  ASSERT_EQ(setDeps(a, {u"\\\\B"}), S_OK);
  ASSERT_EQ(setDeps(b, {u"\\\\Z"}), S_OK);  // names no registration yet
  // A renamed to Z: B now depends on A, which depends on B.
  ASSERT_EQ(c_->RenameObject(&a, u"Z", INVALID_GUID), S_OK);
  EXPECT_EQ(props(a).deps, (std::vector<std::u16string>{u"\\\\B"}));
  // Dependencies are kept as names and looked up during the walk, so the rename closes the loop
  // without any call that could refuse it. Both directions must detect it: starting goes Z, B, Z
  // and stopping goes B, Z, B. Neither object is touched before the error.
  EXPECT_EQ(rc_->StartRunObject(&a), static_cast<HRESULT>(0x80040423u));
  EXPECT_EQ(rc_->StopRunObject(&b), static_cast<HRESULT>(0x80040423u));
  EXPECT_TRUE(takeLog().empty());
  EXPECT_EQ(listed(&IRunObjectContainer::GetRunObjectsInfo), (std::vector<std::u16string>{u"Z", u"B"}));
}

TEST_F(RunObjectsTest, AutomaticObjectsStartWhenTheContainerOpens) {
  const OBJID a = run(u"A"), b = run(u"B"), m = run(u"Manual"), off = run(u"Off");
  ASSERT_EQ(setDeps(a, {u"\\\\B"}, F_ROP_STARTTYPE, 1), S_OK);
  ASSERT_EQ(setStartType(off, 2), S_OK);
  rc_.reset();
  closeAll();
  takeLog();
  ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
  // B has start type 0 and starts only because A needs it; Manual and Off leave no line.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"start \\\\B", "start \\\\A"}));
  ASSERT_EQ(c_->QueryInterface(IID_IRunObjectContainer, rc_.put_void()), S_OK);
  EXPECT_EQ(rc_->IsRunObjectRunning(&m), S_FALSE);
  EXPECT_EQ(rc_->IsRunObjectRunning(&b), S_OK);
  EXPECT_EQ(rc_->StartRunObject(&m), S_OK);
  EXPECT_EQ(rc_->RunAllObjects(), S_OK);  // manual, disabled and running ones are left alone
  // The single line comes from the explicit start of Manual; RunAllObjects added none.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"start \\\\Manual"}));
}

TEST_F(RunObjectsTest, AccountIsKeptWithoutPassword) {
  const OBJID a = run(u"A");
  std::u16string user = u"operator", domain = u"plant", secret = u"Secret-Pass-77";
  RUN_OBJECT_PROP_tag p{};
  p.pszUser = user.data();
  p.pszDomain = domain.data();
  p.pszPassword = secret.data();
  // No dependency ids are supplied although the mask has F_ROP_DEPENDIDS; the call must still
  // succeed, and the domain is read back below.
  ASSERT_EQ(rc_->SetRunObjectProp(&a, F_ROP_USER | F_ROP_PASSWORD | F_ROP_DEPENDIDS, &p), S_OK);
  const Props got = props(a);
  EXPECT_EQ(got.user, user);
  EXPECT_EQ(got.domain, domain);
  EXPECT_FALSE(got.password);
  // The object runs under the container's own account.
  EXPECT_EQ(rc_->StartRunObject(&a), S_OK);
  rc_.reset();
  closeAll();
  const std::vector<BYTE> file = readFile(cfg());
  const auto* s = reinterpret_cast<const BYTE*>(secret.data());
  // Searches for the UTF-16 bytes without the terminator, 14 characters or 28 bytes. The same
  // search for the user name must succeed, which proves that text in the file can be found this
  // way.
  EXPECT_EQ(std::search(file.begin(), file.end(), s, s + secret.size() * 2), file.end());
  const auto* u = reinterpret_cast<const BYTE*>(user.data());
  EXPECT_NE(std::search(file.begin(), file.end(), u, u + user.size() * 2), file.end());
}

TEST_F(RunObjectsTest, DependencyIdsAndClasses) {
  const OBJID a = run(u"A"), b = run(u"B");
  ASSERT_EQ(setDeps(a, {u"\\\\B", u"\\\\Gone"}), S_OK);
  RUN_OBJECT_PROP_tag p{};
  ASSERT_EQ(rc_->GetRunObjectProp(&a, F_ROP_DEPENDIDS | F_ROP_DEPENDCLASSES, &p), S_OK);
  EXPECT_EQ(p.nDependCount, 2u);
  // The mask names only ids and classes, yet a domain string comes back as well, so it has to be
  // freed with the two arrays.
  ASSERT_TRUE(p.aDependIds && p.aDependClasses && p.pszDomain);
  EXPECT_EQ(p.aDependIds[0], b);
  // An unresolved name keeps its place, with an invalid id and a zero class, so index 1 means the
  // same dependency in both arrays.
  EXPECT_EQ(p.aDependIds[1], INVALID_OBJID);
  EXPECT_EQ(p.aDependClasses[0], CLSID_ContTestRun);
  EXPECT_EQ(p.aDependClasses[1], GUID{});
  EXPECT_EQ(p.pszDependNames, nullptr);
  CoTaskMemFree(p.pszDomain);
  CoTaskMemFree(p.aDependIds);
  CoTaskMemFree(p.aDependClasses);
}

TEST_F(RunObjectsTest, StartMayCallBackFromAnotherThread) {
  const OBJID cb = run(u"Caller", CLSID_ContTestCallbackRun);
  // A lock held across the object's Start would block the call arriving from the other thread, so
  // this checks that the container can be entered meanwhile.
  EXPECT_EQ(rc_->StartRunObject(&cb), S_OK);
  EXPECT_EQ(rc_->IsRunObjectRunning(&cb), S_OK);
}

TEST_F(RunObjectsTest, RegistrationGoesWithTheDestroyedRecord) {
  const OBJID a = run(u"A"), b = run(u"B");
  const GUID group = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Marked deleted (undoable): still registered.
  ASSERT_EQ(c_->DeleteTree(&a, group), S_OK);
  EXPECT_EQ(listed(&IRunObjectContainer::GetRunObjectsInfo).size(), 2u);
  // Destroyed: gone, and stopped first.
  ASSERT_EQ(rc_->StartRunObject(&b), S_OK);
  takeLog();
  ASSERT_EQ(c_->DeleteTree(&b, INVALID_GUID), S_OK);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"stop \\\\B"}));
  EXPECT_EQ(rc_->StartRunObject(&b), kRunNotRegistered);
  qx::ObjInfoHolder info;
  ASSERT_EQ(rc_->GetRunObjectsInfo(F_OBJINFO_OBJID, info.get()), S_OK);
  // Only the undoably deleted A is left; the id is compared to show that it was B's entry that
  // went.
  ASSERT_EQ(info->nCount, 1u);
  EXPECT_EQ(info->aObjectId[0], a);
}

TEST_F(RunObjectsTest, CopiesAreRegisteredToo) {
  const OBJID a = run(u"A");
  const OBJID folder = add(root(), u"Folder");
  OBJID copy;
  ASSERT_EQ(c_->CopyObject(&a, u"A2", &folder, 2, INVALID_GUID, &copy), S_OK);
  EXPECT_NE(flagsOf(copy) & F_OBJ_RUNNING, 0u);
  EXPECT_EQ(listed(&IRunObjectContainer::GetRunObjectsInfo), (std::vector<std::u16string>{u"A", u"A2"}));
  EXPECT_EQ(rc_->StartRunObject(&copy), S_OK);
  // The copy starts under its own path, not that of the object it was copied from.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"start \\\\Folder\\A2"}));
}

// The stream "<InfoArray>", byte for byte; a password of an older store is dropped.
TEST(InfoArray, BytesAndOldPassword) {
  Monitor::tagRunObjectInfo r;
  r.object = OBJID{GUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}, 0x11223344};
  r.name = u"\\A";
  r.startType = 1;
  r.user = u"u";
  r.dependencies = {u"\\B"};
  // Numbers are little-endian. A string is a count of characters including the terminator, then
  // UTF-16 text: \A counts 3 and takes 6 bytes after its count, while an empty string counts 1 and
  // takes 6 bytes in all.
  const std::vector<BYTE> expected = {
      1,    0,    0,    0,                                                                          // count
      4,    3,    2,    1,    6,    5,    8,    7,    9, 10, 11, 12, 13, 14, 15, 16,                 // guid
      0x44, 0x33, 0x22, 0x11,                                                                       // offset
      3,    0,    0,    0,    '\\', 0,    'A',  0,    0, 0,                                         // name
      1,    0,    0,    0,                                                                          // start type
      2,    0,    0,    0,    'u',  0,    0,    0,                                                  // user
      1,    0,    0,    0,    0,    0,                                                              // domain
      1,    0,    0,    0,    0,    0,                                                              // password
      1,    0,    0,    0,                                                                          // dependencies
      3,    0,    0,    0,    '\\', 0,    'B',  0,    0, 0};
  const std::vector<BYTE> bytes = Monitor::encodeInfoArray(std::span(&r, 1));
  EXPECT_EQ(bytes, expected);

  // The password field fills bytes 52 to 57: 4 for the count, 20 for the id, 10 for the name, 4
  // for the start type, 8 for the user and 6 for the domain come before it. Its 6 bytes are
  // replaced by the 10 of a two-letter password, which moves the dependencies on by 4.
  std::vector<BYTE> old(expected.begin(), expected.begin() + 52);
  const BYTE pw[] = {3, 0, 0, 0, 'p', 0, 'w', 0, 0, 0};
  old.insert(old.end(), std::begin(pw), std::end(pw));
  old.insert(old.end(), expected.begin() + 58, expected.end());
  std::vector<Monitor::tagRunObjectInfo> back;
  ASSERT_TRUE(Monitor::decodeInfoArray(old, &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].dependencies, r.dependencies);
  // Encoding what was decoded gives the empty password field again, so the old text does not
  // survive a load and save.
  EXPECT_EQ(Monitor::encodeInfoArray(back), expected);

  // Every proper prefix must be refused, from no bytes at all to 71 of the 72, so a cut in a
  // count, a string or between fields is never taken for a shorter valid list.
  for (size_t cut = 0; cut < expected.size(); ++cut) {
    std::vector<BYTE> shorter(expected.begin(), expected.begin() + cut);
    EXPECT_FALSE(Monitor::decodeInfoArray(shorter, &back)) << cut;
  }
}

}  // namespace
}  // namespace qxtest
