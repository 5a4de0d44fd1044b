// The link: request frames byte for byte, chunked replies, the reply checks and statuses, the
// USBIO statuses of the transport's failures and the texts of every error.
#include "fixture.h"
#include "qxframework.h"

namespace drk2x0drv::test {
namespace {

// A link over one simulated collector, open.
class LinkTest : public ::testing::Test {
 protected:
  // The collector is put into the list before takeList(), and open(0) then picks it by its place
  // there. The tests of this fixture so start with an open link and English texts.
  void SetUp() override {
    setLanguage(1033);
    collectors->devices = {&device};
    link.takeList();
    ASSERT_EQ(link.open(0).hr, S_OK);
  }
  void TearDown() override { setLanguage(1033); }

  // The order of these members matters. The list holds a plain pointer to device, and link is
  // built from collectors; since members are destroyed in reverse order, the link goes first, then
  // the fixture's hold on the list, and the device last.
  SimulatedDrk2x0 device;
  std::shared_ptr<SimulatedCollectors> collectors = std::make_shared<SimulatedCollectors>();
  Link link{collectors};
};

// A device list whose one collector is a scripted transport.
class ScriptedList final : public DeviceList {
 public:
  // Points into the transport that the link owns after open(). It is null before the first open()
  // and refers to the newest transport after each later one, so it may be used only while the link
  // keeps that transport.
  qx::SimulatedTransport* script = nullptr;
  size_t count() override { return 1; }
  // The index is ignored, and each call makes a new transport. Its address is noted before the
  // move, because afterwards the unique_ptr here is empty.
  DWORD open(size_t, std::unique_ptr<qx::ByteTransport>* out) override {
    auto t = std::make_unique<qx::SimulatedTransport>();
    script = t.get();
    t->open();
    *out = std::move(t);
    return ERROR_SUCCESS;
  }
};

Bytes bytesOf(const Reply& r) { return Bytes(r.bytes().begin(), r.bytes().end()); }

// Numbers are little-endian: the signature 0x5869 goes out as 69 58, the command follows at offset
// 2, the payload length takes four bytes at offset 4 (94 becomes 5E 00 00 00), and the trailer
// 0x9685 closes the 12 bytes as 85 96.
TEST(Drk2x0Frames, RequestHeadersByteForByte) {
  const auto h0 = requestHeader(0, 0);
  EXPECT_EQ(Bytes(h0.begin(), h0.end()), hexBytes("69 58 00 00 00 00 00 00 00 00 85 96"));
  const auto h3 = requestHeader(3, 6);
  EXPECT_EQ(Bytes(h3.begin(), h3.end()), hexBytes("69 58 03 00 06 00 00 00 00 00 85 96"));
  const auto h1 = requestHeader(1, 94);
  EXPECT_EQ(Bytes(h1.begin(), h1.end()), hexBytes("69 58 01 00 5E 00 00 00 00 00 85 96"));
}

TEST(Drk2x0Frames, PayloadIsATransferOfItsOwnAndACommandWithoutPayloadOneWrite) {
  auto list = std::make_shared<ScriptedList>();
  Link link(list);
  link.takeList();
  ASSERT_EQ(link.open(0).hr, S_OK);
  const Bytes payload = hexBytes("07 00 01 00 00 00");
  // The header is expected as a write of its own and gets no answer; the reply comes only after
  // the six payload bytes. A link that joined the two into one 18-byte write would not match this
  // script.
  list->script->expect(hexBytes("69 58 03 00 06 00 00 00 00 00 85 96"), {});
  list->script->expect(payload, SimulatedDrk2x0::replyFrame(3, 0, {}));
  list->script->expect(hexBytes("69 58 00 00 00 00 00 00 00 00 85 96"),
                       SimulatedDrk2x0::replyFrame(0, 0, hexBytes("01 02 03")));
  // The same Reply serves both exchanges, so the second must replace what the first one left in
  // it.
  Reply reply;
  EXPECT_EQ(link.exchange(3, payload, &reply).hr, S_OK);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(link.exchange(0, {}, &reply).hr, S_OK);
  EXPECT_EQ(bytesOf(reply), hexBytes("01 02 03"));
  EXPECT_TRUE(list->script->scriptDone());
  EXPECT_TRUE(list->script->scriptErrors().empty());
}

TEST_F(LinkTest, ReplyIsReadInChunksOfTheAnnouncedSize) {
  Bytes payload(70000);
  // The cast keeps the low byte of i * 31, so neighbouring bytes differ and a lost or doubled byte
  // shifts the pattern and fails the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
  device.scripted.push_back(SimulatedDrk2x0::replyFrame(0, 0, payload, 32768));
  Reply reply;
  ASSERT_EQ(link.exchange(0, {}, &reply).hr, S_OK);
  EXPECT_EQ(bytesOf(reply), payload);
  // These are the sizes asked for: 12 for the header, two full chunks, then 70000 - 2 * 32768 =
  // 4464. The last read asks only for what is left, not for another full chunk.
  EXPECT_EQ(collectors->reads, (std::vector<size_t>{12, 32768, 32768, 4464}));
}

// Builds a reply header whose defaults pass the signature and trailer checks, so that a test can
// spoil one field at a time. The status is a signed byte: -1 is stored as 0xFF.
Bytes header(uint8_t command, int8_t status, uint32_t length, uint16_t chunk, uint16_t sig = 0x5869,
             uint16_t trailer = 0x9685) {
  Bytes h(12);
  qx::putU16(h.data(), sig);
  h[2] = command;
  h[3] = static_cast<uint8_t>(status);
  qx::putU32(h.data() + 4, length);
  qx::putU16(h.data() + 8, chunk);
  qx::putU16(h.data() + 10, trailer);
  return h;
}

// Appends n bytes whatever length the header announces, which lets a case send fewer bytes than it
// promised.
Bytes withPayload(Bytes h, size_t n) {
  h.resize(h.size() + n, 0x5A);
  return h;
}

// One scripted reply to command 0 and what the caller must see: the result, the thread's error
// text and the payload size. An empty text means that no error object was set.
struct ReplyCase {
  const char* name;
  Bytes reply;
  HRESULT hr;
  const char16_t* text;
  size_t handedOn = 0;  // payload bytes handed to the caller
};

TEST_F(LinkTest, ReplyTable) {
  const char16_t* invalid = u"Invalid data when communicating with device";
  // Chunk size 0 passes only when no payload is announced. In "short chunk" 100 bytes are
  // announced in chunks of 64 and 70 come: the second chunk should bring 36 and brings 6, which is
  // invalid data, whereas no bytes at all is a timeout. Statuses -1 to -3 are the device's own
  // refusals and give kDeviceFailed; the unknown status 5 gives E_FAIL. With status -2 the payload
  // still reaches the caller.
  const ReplyCase cases[] = {
      {"chunk 40000", withPayload(header(0, 0, 100, 40000), 100), E_FAIL, invalid},
      {"chunk 0 with payload", withPayload(header(0, 0, 100, 0), 100), E_FAIL, invalid},
      {"chunk 0 without payload", header(0, 0, 0, 0), S_OK, u""},
      {"status 5", header(0, 5, 0, 0), E_FAIL, u"Unknown device error code"},
      {"status -1", header(0, -1, 0, 0), kDeviceFailed, u"Unknown command or parameters error"},
      {"status -2 with payload", withPayload(header(0, -2, 10, 4), 10), kDeviceFailed,
       u"An error occurred while executing the command", 10},
      {"status -3", header(0, -3, 0, 0), kDeviceFailed, u"Device ROM error"},
      {"silence", {}, E_FAIL, u"USBIO library error: USBIO_TIMEOUT"},
      {"silence after the header", header(0, 0, 100, 64), E_FAIL, u"USBIO library error: USBIO_TIMEOUT"},
      {"short chunk", withPayload(header(0, 0, 100, 64), 70), E_FAIL, invalid},
      {"short header", Bytes{0x69, 0x58, 0, 0, 0}, E_FAIL, invalid},
      {"signature", header(0, 0, 0, 0, 0x5868), E_FAIL, invalid},
      {"trailer", header(0, 0, 0, 0, 0x5869, 0x9686), E_FAIL, invalid},
      {"command", header(1, 0, 0, 0), E_FAIL, invalid},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The link is opened anew for each case, because a reply refused at its header leaves its
    // payload unread, and those bytes would be taken for the header of the next case.
    link.takeList();
    ASSERT_EQ(link.open(0).hr, S_OK);
    device.scripted.push_back(c.reply);
    // Reading the error object also clears it. Without this the successful case, which expects an
    // empty text, could see the error of the case before it.
    lastErrorText();
    Reply reply;
    EXPECT_EQ(link.exchange(0, {}, &reply).hr, c.hr);
    EXPECT_EQ(lastErrorText(), c.text);
    EXPECT_EQ(reply.size, c.handedOn);
  }
}

// A reply with a payload to a caller without a place for it (commands 1, 2, 4): a refusal of the
// device is its own error, else E_POINTER; the payload is read all the same.
TEST_F(LinkTest, ReplyToACallerWithoutABuffer) {
  // The expected text is fetched, not written out, because it comes from errorText for a system
  // code. The assertion below keeps an empty text from matching an error that was never reported.
  const std::u16string pointer = errorText(static_cast<uint32_t>(E_POINTER), 0);
  ASSERT_FALSE(pointer.empty());
  struct Case {
    const char* name;
    Bytes reply;
    HRESULT hr;
    std::u16string text;
  } cases[] = {
      {"payload, status 0", withPayload(header(2, 0, 10, 4), 10), E_POINTER, pointer},
      {"payload, status -1", withPayload(header(2, -1, 10, 4), 10), kDeviceFailed,
       u"Unknown command or parameters error"},
      {"payload, status -2", withPayload(header(2, -2, 10, 4), 10), kDeviceFailed,
       u"An error occurred while executing the command"},
      {"payload, status -3", withPayload(header(2, -3, 40000, 32768), 40000), kDeviceFailed, u"Device ROM error"},
      {"payload, status 5", withPayload(header(2, 5, 10, 4), 10), E_FAIL, u"Unknown device error code"},
      {"no payload, status -2", header(2, -2, 0, 0), kDeviceFailed, u"An error occurred while executing the command"},
      {"no payload", header(2, 0, 0, 0), S_OK, u""},
  };
  // Here the link stays open across the cases, so each exchange has to read its payload to the end
  // even though nobody takes it. Ten bytes of 0x5A left behind would stand where the next header's
  // 69 58 belongs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.scripted.push_back(c.reply);
    lastErrorText();
    EXPECT_EQ(link.exchange(2, {}, nullptr).hr, c.hr);
    EXPECT_EQ(lastErrorText(), c.text);
    // The next exchange starts at a reply header.
    Reply info;
    EXPECT_EQ(link.exchange(0, {}, &info).hr, S_OK);
    EXPECT_EQ(bytesOf(info), device.infoPayload());
  }
}

// 16 MiB is the longest reply: a longer one is refused at its header, before a buffer is
// reserved or a chunk asked for.
TEST_F(LinkTest, ReplyAnnouncingMoreThan16MiBIsRefusedAtItsHeader) {
  Reply reply;
  // A length of exactly kMaxReply is accepted: the link goes on to ask for the first chunk and
  // only then times out. This shows the limit is inclusive without 16 MiB of test data.
  device.scripted.push_back(header(0, 0, kMaxReply, 32768));  // taken; the collector then falls silent
  collectors->reads.clear();
  EXPECT_EQ(link.exchange(0, {}, &reply).hr, E_FAIL);
  EXPECT_EQ(lastErrorText(), u"USBIO library error: USBIO_TIMEOUT");
  EXPECT_EQ(collectors->reads, (std::vector<size_t>{12, 32768}));
  // The first length past the limit and the largest one the 32-bit field can hold.
  for (uint32_t length : {kMaxReply + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    // A full chunk lies ready behind the header, so the single 12-byte read recorded below shows a
    // refusal and not a lack of data.
    device.scripted.push_back(withPayload(header(0, 0, length, 32768), 32768));
    collectors->reads.clear();
    EXPECT_EQ(link.exchange(0, {}, &reply).hr, E_FAIL);
    EXPECT_EQ(lastErrorText(), u"Invalid data when communicating with device");
    EXPECT_EQ(collectors->reads, (std::vector<size_t>{12}));
    EXPECT_TRUE(reply.empty());
    link.takeList();
    ASSERT_EQ(link.open(0).hr, S_OK);  // what was left in the pipe goes with the old link
  }
}

TEST_F(LinkTest, TransportFailuresBecomeUsbioStatuses) {
  collectors->writesTimeOut = true;
  LinkResult r = link.exchange(0, {}, nullptr);
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_EQ(r.usbio, kUsbioTimeout);
  EXPECT_EQ(lastErrorText(), u"USBIO library error: USBIO_TIMEOUT");
  // Must be cleared before the disconnect, or the next exchange could fail with the timeout again
  // instead of reporting the lost device.
  collectors->writesTimeOut = false;

  collectors->last->t.disconnect();
  r = link.exchange(0, {}, nullptr);
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_EQ(r.code, kErrUsbio);
  EXPECT_EQ(r.usbio, kUsbioDeviceGone);
  EXPECT_EQ(lastErrorText(), u"Device connection failed");

  // The list holds one collector, so number 1 is past its end. The failed open also leaves the
  // link closed; it does not fall back to the connection it had.
  r = link.open(1);  // no collector of that number
  EXPECT_EQ(r.usbio, kUsbioDeviceNotFound);
  EXPECT_EQ(lastErrorText(), u"Device not found");
  EXPECT_FALSE(link.isOpen());

  // A Win32 error from the list's open() takes the same way as one from a transfer: it is turned
  // into a USBIO status, and the text names that status.
  collectors->openError = ERROR_BUSY;
  r = link.open(0);
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_EQ(lastErrorText(), u"USBIO library error: USBIO_ERROR_BUSY");
}

// The USB ids the collectors are looked for by: the defaults where the settings are not set, 0 or
// above 0xFFFF (a fresh installation has none of them).
TEST(Drk2x0Settings, UsbIdsFallBackToTheDefaults) {
  // Holds only while neither value exists in the registry, which is why the test deletes both
  // before it ends.
  EXPECT_EQ(collectorUsbIds(), kDefaultUsbIds);
  tovik_win32::TRegKey setup(HKEY_LOCAL_MACHINE, (qx::fw::WorkKeyName() + u"\\Setup").c_str(), KEY_ALL_ACCESS, true);
  ASSERT_TRUE(setup.IsOpen());
  // Each id is judged on its own: in the second row the vendor 0xFFFF, the highest allowed, is
  // kept while the product 0 falls back. The third row would catch a cut to 16 bits, since
  // 0x0001FFFF would then pass as 0xFFFF.
  struct Case {
    DWORD vendor, product;
    UsbIds ids;
  } cases[] = {
      {0x1234, 0x5678, {0x1234, 0x5678}},
      {0xFFFF, 0, {0xFFFF, kDefaultUsbIds.product}},
      {0x10000, 0x0001FFFF, kDefaultUsbIds},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(setup.SetDword(u"DRK2X0UsbVendorId", c.vendor));
    ASSERT_TRUE(setup.SetDword(u"DRK2X0UsbProductId", c.product));
    EXPECT_EQ(collectorUsbIds(), c.ids) << std::hex << c.vendor << " " << c.product;
  }
  // A missing value also affects only itself: with the vendor deleted, the product 0x5678 stays in
  // force.
  ASSERT_TRUE(setup.SetDword(u"DRK2X0UsbProductId", 0x5678));
  ASSERT_TRUE(setup.DeleteValue(u"DRK2X0UsbVendorId"));
  EXPECT_EQ(collectorUsbIds(), (UsbIds{kDefaultUsbIds.vendor, 0x5678}));
  ASSERT_TRUE(setup.DeleteValue(u"DRK2X0UsbProductId"));
  EXPECT_EQ(collectorUsbIds(), kDefaultUsbIds);
}

TEST(Drk2x0Texts, ErrorTextTable) {
  setLanguage(1033);
  // The usbio field matters for the kErrUsbio rows and is 0 in the others. A lost or missing
  // device has a sentence of its own, for which two different statuses may share one text; other
  // statuses give the library prefix and the status name. The Win32 error 12345 has no counterpart
  // and becomes USBIO_STATUS_NOT_MAPPED.
  struct Case {
    uint32_t code, usbio;
    const char16_t* text;
  } cases[] = {
      {kErrUsbio, usbioStatusOf(ERROR_TIMEOUT), u"USBIO library error: USBIO_TIMEOUT"},
      {kErrUsbio, usbioStatusOf(ERROR_DEVICE_NOT_CONNECTED), u"Device connection failed"},
      {kErrUsbio, usbioStatusOf(ERROR_FILE_NOT_FOUND), u"Device not found"},
      {kErrUsbio, 0xE0001104, u"Device not found"},
      {kErrUsbio, usbioStatusOf(ERROR_INVALID_PARAMETER), u"USBIO library error: USBIO_INVALID_PARAM"},
      {kErrUsbio, usbioStatusOf(12345), u"USBIO library error: USBIO_STATUS_NOT_MAPPED"},
      {kErrUsbio, 0xE0001005, u"USBIO library error: USBIO_ALREADY_CONFIGURED"},
      {kErrNoDevices, 0, u"No devices found"},
      {kErrNotConnected, 0, u"Device not connected"},
      {kErrOutOfRoute, 0, u"OUT OF ROUTE"},
      {kErrUnit, 0, u"Incorrect measurement unit"},
      {kErrDirection, 0, u"Incorrect measurement direction"},
      {kErrWindow, 0, u"Incorrect window type"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorText(c.code, c.usbio), c.text) << std::hex << c.code << " " << c.usbio;
  EXPECT_FALSE(errorText(static_cast<uint32_t>(E_INVALIDARG), 0).empty());  // the system's text

  // The sentences and the prefix follow the language, while the USBIO status name stays as it is.
  setLanguage(1049);
  EXPECT_EQ(errorText(kErrUsbio, kUsbioTimeout), u"Ошибка библиотеки USBIO: USBIO_TIMEOUT");
  EXPECT_EQ(errorText(kErrUsbio, kUsbioDeviceGone), u"Потеряна связь с прибором");
  EXPECT_EQ(errorText(kErrOutOfRoute, 0), u"ВНЕ МАРШРУТА");
  // This test has no fixture whose TearDown would put English back, so it does so itself for the
  // tests after it.
  setLanguage(1033);
}

}  // namespace
}  // namespace drk2x0drv::test
