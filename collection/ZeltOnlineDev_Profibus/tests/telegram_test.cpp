// Request telegrams, answer frames and timing of the FDL master, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "profibus.h"
#include "qx/fakes/fdlstation.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qx::test::FdlStation;

// The optional values come in the order destination segment, destination SAP, source SAP. The
// source segment is no part of the record; it comes from the Station passed to the builder.
TProfibusTelegram record(LONG type, BYTE station, const Bytes& data = {}, BYTE dstSegment = 0, BYTE dstSap = 0,
                         BYTE srcSap = 0) {
  TProfibusTelegram r{};
  r.type = type;
  r.dstAddress = station;
  r.dstSegment = dstSegment;
  r.dstSap = dstSap;
  r.srcSap = srcSap;
  r.length = static_cast<BYTE>(data.size());
  if (!data.empty()) std::memcpy(r.data, data.data(), data.size());
  return r;
}

// Returns the telegram built, or no bytes for a refused request. The length starts at 99, so a
// refusal that failed to set it to 0 would return bytes and fail the emptiness checks.
Bytes build(const profibus::Station& own, const TProfibusTelegram& r, HRESULT expect = S_OK) {
  uint8_t out[profibus::kMaxTelegram];
  size_t n = 99;
  EXPECT_EQ(profibus::buildRequest(own, r, out, &n), expect);
  return Bytes(out, out + n);
}

TEST(ProfibusTelegram, RequestsAreSd2WithExtensionsInOrder) {
  const profibus::Station master{125, 0};
  struct Case {
    const char* what;
    profibus::Station own;
    TProfibusTelegram rec;
    Bytes expected;
  };
  // Extensions follow the function code as destination segment, destination SAP, source segment,
  // source SAP. Bit 7 of an address announces them; bit 6 of an extension marks a segment and bit
  // 7 says that another follows. With all four, segment 2 becomes 0xC2 and SAP 3 stays 0x03, then
  // segment 4 becomes 0xC4 and SAP 5 stays 0x05. A lone segment 2 is 0x42.
  const Case cases[] = {
      {"start on channel 1 to station 5", master, record(PROFIBUS_SDA_HIGH, 5, {0x00, 0x80, 0x00, 0x00}, 0, 1),
       {0x68, 0x08, 0x08, 0x68, 0x85, 0x7D, 0x65, 0x01, 0x00, 0x80, 0x00, 0x00, 0xE8, 0x16}},
      {"no extensions, no data", master, record(PROFIBUS_SDN_LOW, 5),
       {0x68, 0x03, 0x03, 0x68, 0x05, 0x7D, 0x64, 0xE6, 0x16}},
      {"all four extensions", profibus::Station{125, 4}, record(PROFIBUS_SRD_LOW, 5, {0xAA}, 2, 3, 5),
       {0x68, 0x08, 0x08, 0x68, 0x85, 0xFD, 0x6C, 0xC2, 0x03, 0xC4, 0x05, 0xAA, 0x26, 0x16}},
      {"destination segment only", master, record(PROFIBUS_SDA_LOW, 5, {}, 2),
       {0x68, 0x04, 0x04, 0x68, 0x85, 0x7D, 0x63, 0x42, 0xA7, 0x16}},
      {"own segment only", profibus::Station{1, 63}, record(PROFIBUS_SRD_HIGH, 2),
       {0x68, 0x04, 0x04, 0x68, 0x02, 0x81, 0x6D, 0x7F, 0x6F, 0x16}},
      {"source SAP only, a SAP above 31", master, record(PROFIBUS_SDN_HIGH, 126, {}, 0, 0, 40),
       {0x68, 0x04, 0x04, 0x68, 0x7E, 0xFD, 0x66, 0x28, 0x09, 0x16}},
  };
  for (const Case& c : cases) {
    Bytes got = build(c.own, c.rec);
    // The checksum is the sum from DA to the last data byte.
    uint8_t sum = 0;
    // Skips the four bytes of start and lengths and stops before the checksum and end byte.
    // Writing the bound as i + 2 keeps it from wrapping when the telegram is empty.
    for (size_t i = 4; i + 2 < got.size(); ++i) sum = static_cast<uint8_t>(sum + got[i]);
    // An empty result would make size() - 2 wrap around; the comparison with the expected bytes
    // below still reports it.
    if (!got.empty()) {
      EXPECT_EQ(got[got.size() - 2], sum) << c.what;
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(ProfibusTelegram, FunctionCodesAndRefusedRequests) {
  const profibus::Station own{125, 0};
  // Pairs of record type and function code byte. The types have a gap from 3 to 5, which the next
  // loop checks as refused along with values outside the range.
  const std::pair<LONG, uint8_t> codes[] = {{0, 0x63}, {1, 0x64}, {2, 0x6C}, {6, 0x65}, {7, 0x66}, {8, 0x6D}};
  for (auto [type, fc] : codes) EXPECT_EQ(build(own, record(type, 5))[6], fc) << type;
  for (LONG type : {-1, 3, 4, 5, 9, 100}) EXPECT_TRUE(build(own, record(type, 5), E_INVALIDARG).empty()) << type;

  // The largest request without extensions: the length byte is 3 + 247 = 250, and the 6 bytes
  // around the counted part make 256 in all. One data byte more is refused.
  TProfibusTelegram big = record(PROFIBUS_SDN_LOW, 5);
  big.length = 247;
  const Bytes full = build(own, big);
  ASSERT_EQ(full.size(), 256u);
  EXPECT_EQ(full[1], 250);
  big.length = 248;
  build(own, big, E_INVALIDARG);
  // 127 is the broadcast address and bit 7 announces extensions: neither is a station.
  build(own, record(PROFIBUS_SDN_LOW, 127), E_INVALIDARG);
  // 128 is 0 with bit 7 set, so putting it into the frame would look like station 0 with
  // extensions.
  build(own, record(PROFIBUS_SDN_LOW, 128), E_INVALIDARG);
  build(profibus::Station{127, 0}, record(PROFIBUS_SDN_LOW, 5), E_INVALIDARG);
  // Extension values travel in 6 bits.
  build(own, record(PROFIBUS_SDN_LOW, 5, {}, 64), E_INVALIDARG);
  // The destination segment, destination SAP and own segment are each tried with a value above 63,
  // the largest that 6 bits hold.
  build(own, record(PROFIBUS_SDN_LOW, 5, {}, 0, 0x80), E_INVALIDARG);
  build(profibus::Station{125, 64}, record(PROFIBUS_SDN_LOW, 5), E_INVALIDARG);
  // The address alone does not decide: the same 125 in segment 1 is another station for a master
  // in segment 0.
  EXPECT_TRUE(profibus::toSelf(own, record(PROFIBUS_SRD_LOW, 125)));
  EXPECT_FALSE(profibus::toSelf(own, record(PROFIBUS_SRD_LOW, 125, {}, 1)));
}

// One row of the table: the answer is judged against the request in req, because SAPs, segment and
// type decide what counts as a fitting reply.
struct AnswerCase {
  const char* what;
  TProfibusTelegram req;
  Bytes answer;
  HRESULT result;
  Bytes data;  // expected answer data
};

// Most damaged frames start as a good one with a single thing changed, so a refusal points to the
// one check that the row is named after.
TEST(ProfibusTelegram, AnswersTable) {
  const profibus::Station own{125, 0};
  const auto srd = record(PROFIBUS_SRD_LOW, 5);
  Bytes badSum = FdlStation::sd1(125, 5, 0x00);
  // Byte 4 of an SD1 frame is its checksum and byte 5 its end byte, 0x16 when intact.
  badSum[4] ^= 1;
  Bytes badEnd = FdlStation::sd1(125, 5, 0x00);
  badEnd[5] = 0x17;
  Bytes longer = FdlStation::sd2(125, 5, 0x08, {1, 2});
  longer.push_back(0x00);
  Bytes shorter = FdlStation::sd2(125, 5, 0x08, {1, 2});
  shorter.pop_back();
  Bytes badLe = FdlStation::sd2(125, 5, 0x08, {1, 2});
  // Both length bytes are 5 for two data bytes (two addresses and the function code are counted
  // too), so a 6 in the repeat contradicts the first.
  badLe[2] = 6;
  Bytes badSecondStart = FdlStation::sd2(125, 5, 0x08, {1, 2});
  badSecondStart[3] = 0x69;
  Bytes sd2Sum = FdlStation::sd2(125, 5, 0x08, {1, 2});
  // The checksum is the last byte but one, whatever the number of data bytes.
  sd2Sum[sd2Sum.size() - 2] ^= 0xFF;
  Bytes sd1Short = FdlStation::sd1(125, 5, 0x00);
  sd1Short.pop_back();
  // The two sides of the limit on answer data: 246 bytes are delivered in full, 247 make the
  // answer bad.
  const Bytes d246(246, 0x5A), d247(247, 0x5A);
  // Each half is a good answer by itself; the row shows that bytes following a complete frame
  // spoil it.
  const Bytes twoFrames = [] {
    Bytes f = FdlStation::sd1(125, 5, 0x00);
    Bytes g = FdlStation::sd1(125, 5, 0x00);
    f.insert(f.end(), g.begin(), g.end());
    return f;
  }();

  // The low four bits of the function code pick the result, so 0x32 gives the same as 2, while bit
  // 6 marks a request and is refused. An answer must mirror the request's extensions: a request to
  // SAP 7 from SAP 9 is answered to 9 from 7. A sender other than the station asked is refused
  // when data come with it but accepted in the SD1 row without data. The single character is an OK
  // for SDA low, "no data" for SRD low and bad for SDN low and SRD high.
  const AnswerCase cases[] = {
      {"SD1 OK", srd, FdlStation::sd1(125, 5, 0x00), PROFIBUS_S_OK_ANSWER, {}},
      {"SD1 UE", srd, FdlStation::sd1(125, 5, 0x01), PROFIBUS_S_UE, {}},
      {"SD1 RR, station-type bits", srd, FdlStation::sd1(125, 5, 0x32), PROFIBUS_S_RR, {}},
      {"SD1 RS", srd, FdlStation::sd1(125, 5, 0x03), PROFIBUS_S_RS, {}},
      {"SD1 NR", srd, FdlStation::sd1(125, 5, 0x09), PROFIBUS_S_NR, {}},
      {"SD1 DL, no data", srd, FdlStation::sd1(125, 5, 0x08), PROFIBUS_S_DL, {}},
      {"FC 4", srd, FdlStation::sd1(125, 5, 0x04), PROFIBUS_E_BAD_ANSWER, {}},
      {"FC 7", srd, FdlStation::sd1(125, 5, 0x07), PROFIBUS_E_BAD_ANSWER, {}},
      {"FC 11", srd, FdlStation::sd1(125, 5, 0x0B), PROFIBUS_E_BAD_ANSWER, {}},
      {"FC 14", srd, FdlStation::sd1(125, 5, 0x0E), PROFIBUS_E_BAD_ANSWER, {}},
      {"a request frame", srd, FdlStation::sd1(125, 5, 0x40 | 0x08), PROFIBUS_E_BAD_ANSWER, {}},
      {"SD1 short", srd, sd1Short, PROFIBUS_E_BAD_ANSWER, {}},
      {"SD1 sum", srd, badSum, PROFIBUS_E_BAD_ANSWER, {}},
      {"SD1 end byte", srd, badEnd, PROFIBUS_E_BAD_ANSWER, {}},
      {"foreign destination", srd, FdlStation::sd1(124, 5, 0x00), PROFIBUS_E_BAD_ANSWER, {}},
      {"destination segment not ours", srd, FdlStation::sd2(125, 5, 0x00, {}, {0x41}), PROFIBUS_E_BAD_ANSWER, {}},
      {"SD2 DL", srd, FdlStation::sd2(125, 5, 0x08, {1, 2, 3}), PROFIBUS_S_DL, {1, 2, 3}},
      {"SD2 DH", srd, FdlStation::sd2(125, 5, 0x0A, {4}), PROFIBUS_S_DH, {4}},
      {"SD2 RDL", srd, FdlStation::sd2(125, 5, 0x0C, {5}), PROFIBUS_S_DH, {5}},
      {"SD2 RDH", srd, FdlStation::sd2(125, 5, 0x0D, {6}), PROFIBUS_S_DH, {6}},
      {"SD2 one byte more", srd, longer, PROFIBUS_E_BAD_ANSWER, {}},
      {"SD2 one byte less", srd, shorter, PROFIBUS_E_BAD_ANSWER, {}},
      {"SD2 lengths differ", srd, badLe, PROFIBUS_E_BAD_ANSWER, {}},
      {"SD2 second start byte", srd, badSecondStart, PROFIBUS_E_BAD_ANSWER, {}},
      {"SD2 sum", srd, sd2Sum, PROFIBUS_E_BAD_ANSWER, {}},
      {"SD2 246 data bytes", srd, FdlStation::sd2(125, 5, 0x08, d246), PROFIBUS_S_DL, d246},
      {"SD2 247 data bytes", srd, FdlStation::sd2(125, 5, 0x08, d247), PROFIBUS_E_BAD_ANSWER, {}},
      {"data from another station", srd, FdlStation::sd2(125, 6, 0x08, {1}), PROFIBUS_E_BAD_ANSWER, {}},
      {"no-data answer from another station", srd, FdlStation::sd1(125, 6, 0x09), PROFIBUS_S_NR, {}},
      {"SAPs mirrored", record(PROFIBUS_SRD_LOW, 5, {}, 0, 7, 9),
       FdlStation::sd2(125, 5, 0x08, {1}, {0x09}, {0x07}), PROFIBUS_S_DL, {1}},
      {"SAPs not mirrored", record(PROFIBUS_SRD_LOW, 5, {}, 0, 7, 9),
       FdlStation::sd2(125, 5, 0x08, {1}, {0x07}, {0x09}), PROFIBUS_E_BAD_ANSWER, {}},
      {"source SAP missing", record(PROFIBUS_SRD_LOW, 5, {}, 0, 7), FdlStation::sd2(125, 5, 0x08, {1}),
       PROFIBUS_E_BAD_ANSWER, {}},
      {"extensions 5 and 40", record(PROFIBUS_SRD_LOW, 5, {}, 5, 40),
       FdlStation::sd2(125, 5, 0x08, {0xEE}, {}, {0xC5, 40}), PROFIBUS_S_DL, {0xEE}},
      {"extensions past the frame", srd, FdlStation::sd2(125, 5, 0x08, {}, {0x81}), PROFIBUS_E_BAD_ANSWER, {}},
      {"SD3", srd, FdlStation::sd3(125, 5, 0x08, {1, 2, 3, 4, 5, 6, 7, 8}), PROFIBUS_S_DL, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"SD3 short", srd, Bytes(13, 0xA2), PROFIBUS_E_BAD_ANSWER, {}},
      {"SD4 to us", srd, FdlStation::sd4(125, 5), PROFIBUS_E_BAD_ANSWER, {}},
      {"SC to SDA", record(PROFIBUS_SDA_LOW, 5), FdlStation::sc(), PROFIBUS_S_OK_ANSWER, {}},
      {"SC to SRD", srd, FdlStation::sc(), PROFIBUS_S_NR, {}},
      {"SC to SDN", record(PROFIBUS_SDN_LOW, 5), FdlStation::sc(), PROFIBUS_E_BAD_ANSWER, {}},
      {"SC to SRD high", record(PROFIBUS_SRD_HIGH, 5), FdlStation::sc(), PROFIBUS_E_BAD_ANSWER, {}},
      {"SC twice", srd, {0xE5, 0xE5}, PROFIBUS_E_BAD_ANSWER, {}},
      {"two frames back to back", srd, twoFrames, PROFIBUS_E_BAD_ANSWER, {}},
      {"unknown start byte", srd, {0x11, 0, 0, 0, 0, 0}, PROFIBUS_E_BAD_ANSWER, {}},
  };
  for (const AnswerCase& c : cases) {
    // The table is const and checkAnswer writes into the record, so each row works on a copy.
    TProfibusTelegram rec = c.req;
    // Starts from an empty record, so a refused answer that left a length behind would fail the
    // comparison with the row's empty data.
    rec.length = 0;
    std::memset(rec.data, 0, sizeof rec.data);
    EXPECT_EQ(profibus::checkAnswer(own, rec, c.answer), c.result) << c.what;
    EXPECT_EQ(Bytes(rec.data, rec.data + rec.length), c.data) << c.what;
  }
}

TEST(ProfibusTelegram, EveryFunctionCodeOfAResponse) {
  const profibus::Station own{125, 0};
  // Indexed by the low four bits of the function code. Codes 10, 12 and 13 share the high-priority
  // data result, and 4 to 7, 11, 14 and 15 are no valid response.
  const HRESULT expected[16] = {PROFIBUS_S_OK_ANSWER, PROFIBUS_S_UE,         PROFIBUS_S_RR,         PROFIBUS_S_RS,
                                PROFIBUS_E_BAD_ANSWER, PROFIBUS_E_BAD_ANSWER, PROFIBUS_E_BAD_ANSWER, PROFIBUS_E_BAD_ANSWER,
                                PROFIBUS_S_DL,         PROFIBUS_S_NR,         PROFIBUS_S_DH,         PROFIBUS_E_BAD_ANSWER,
                                PROFIBUS_S_DH,         PROFIBUS_S_DH,         PROFIBUS_E_BAD_ANSWER, PROFIBUS_E_BAD_ANSWER};
  for (uint8_t fc = 0; fc < 16; ++fc) {
    // Bits 4 and 5 tell the type of station and must not change the result: 0x0A and 0x3A both
    // give the high-priority data result.
    for (uint8_t stationType : {0x00, 0x30}) {
      TProfibusTelegram rec = record(PROFIBUS_SRD_LOW, 5);
      EXPECT_EQ(profibus::checkAnswer(own, rec, FdlStation::sd2(125, 5, fc | stationType, {0x42})), expected[fc])
          << int(fc);
      const bool data = expected[fc] == PROFIBUS_S_DL || expected[fc] == PROFIBUS_S_DH;
      // Each frame carries the byte 0x42, whatever its code. Only the two data results may pass it
      // on; with the others the length stays 0.
      EXPECT_EQ(rec.length, data ? 1 : 0) << int(fc);
      // The same code in a request frame (FCB, FCV) is never an answer.
      rec = record(PROFIBUS_SRD_LOW, 5);
      // Bit 6 is what makes it a request; the station-type bits alone were accepted above.
      EXPECT_EQ(profibus::checkAnswer(own, rec, FdlStation::sd2(125, 5, fc | 0x40 | 0x30, {0x42})),
                PROFIBUS_E_BAD_ANSWER);
    }
  }
}

// Gives the whole length as soon as the bytes received allow it. 0 has two meanings: more bytes
// are needed, as for an empty buffer or 0x68 alone, or the start byte is unknown.
TEST(ProfibusTelegram, FrameLengthsByStartByte) {
  EXPECT_EQ(profibus::frameLength(Bytes{}), 0u);
  EXPECT_EQ(profibus::frameLength(Bytes{0x10}), 6u);
  EXPECT_EQ(profibus::frameLength(Bytes{0x68}), 0u);
  // The length byte leaves out four bytes in front, the checksum and the end byte: 9 + 6 = 15.
  EXPECT_EQ(profibus::frameLength(Bytes{0x68, 9}), 15u);
  EXPECT_EQ(profibus::frameLength(Bytes{0xA2}), 14u);
  EXPECT_EQ(profibus::frameLength(Bytes{0xDC}), 3u);
  EXPECT_EQ(profibus::frameLength(Bytes{0xE5}), 1u);
  EXPECT_EQ(profibus::frameLength(Bytes{0x00}), 0u);
}

TEST(ProfibusTelegram, TimingTable) {
  struct Case {
    DWORD baud, n, t, idle, answer;
  };
  // The idle times fit 33 bit times in whole milliseconds plus 1: at 9600 baud 33000 / 9600 gives
  // 3, so 4. The answer times fit 11 bits per character, cut to whole milliseconds, plus the
  // constant plus 4: 268 * 11000 / 19200 gives 153, and 153 + 5 + 4 = 162. The 1 baud row shows
  // large values: 33001 and 11004.
  for (const Case& c : {Case{19200, 0, 0, 2, 4}, Case{115200, 268, 5, 1, 34}, Case{19200, 268, 5, 2, 162},
                        Case{9600, 0, 100, 4, 104}, Case{1, 1, 0, 33001, 11004}}) {
    const auto t = profibus::timing(c.baud, c.n, c.t);
    EXPECT_EQ(t.idleMs, c.idle) << c.baud;
    EXPECT_EQ(t.answerMs, c.answer) << c.baud;
    EXPECT_EQ(t.totalMs(), c.idle + c.answer);
  }
}

}  // namespace
