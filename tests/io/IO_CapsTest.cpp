#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/HostHooks.h"
#include "support/HostReports.h"
#include "tonebits/io/Aud__IO_Caps.h"

namespace {

using namespace Aud;
using Texts = std::vector<std::string>;

IO_ConnectionTypeInfo::Rep record(eIO_ConnectionClass cc, eIO_ConnectionType type, bool src = false,
                                  bool absolute = true, double lower = 0, double upper = 0) {
  return {true, -12.5, 6.0, absolute, lower, upper, src, String("SRC text"), cc, type};
}
auto info(const IO_ConnectionTypeInfo::Rep& rep) { return IO_CapsFactory::makeConnectionTypeInfo(rep); }
// Gain control, SRC, mixer, analogue, digital, the gains, the class and both texts.
using Summary = std::tuple<bool, bool, bool, bool, bool, double, double, int, WString, WString>;
Summary summary(const IO_ConnectionTypeInfo& i) {
  return {i.supportsGainControl(), i.supportsSRC(),        i.isMixer(),     i.isAnalogue(),
          i.isDigital(),           i.mininumGain(),        i.maximumGain(), i.getConnectionClass(),
          i.getDisplayString(),    i.getSRCDisplayString()};
}

TEST(IO_ConnectionTypeInfo, CopiesShareTheRecordAndAnInvalidOneReportsEveryQueryButType) {
  const IO_ConnectionTypeInfo::Rep rep = record(ccMixer, ctADAT, true);  // the info points at it
  IO_ConnectionTypeInfo copy;
  copy = info(rep);
  EXPECT_EQ(summary(copy),
            Summary(true, true, true, false, false, -12.5, 6.0, ccMixer, L"ADAT", L"SRC text"));

  tbtest::HostReports reports;
  const IO_ConnectionTypeInfo invalid = IO_CapsFactory::makeConnectionTypeInfo(nullptr);
  EXPECT_EQ(invalid.type(), ctNone);
  EXPECT_EQ(reports.take(), Texts{});
  EXPECT_EQ(summary(invalid), Summary(false, false, false, false, false, 0.0, 0.0, 0, L"Invalid", L""));
  EXPECT_FALSE(invalid.supportsSRC({sr48000, fNone}, {sr48000, fNone}));
  EXPECT_EQ(reports.take(), Texts(11, "Method called on invalid IO_ConnectionTypeInfo object"));
}

TEST(IO_ConnectionTypeInfo, SupportsSRCWithinInclusiveBounds) {
  // In Hz: 32000, 44100, 48000, 96000, 48048, 47952.05, 50000, 42336, 24000, 25000, 96000, 96096, none.
  const SampleRate rates[] = {
      {sr32000, fNone},    {sr44100, fNone},        {sr48000, fNone},   {sr96000, fNone}, {sr48000, fx1001},
      {sr48000, fx1_1001}, {sr48000, fx25_24},      {sr44100, fx24_25}, {sr48000, fx1_2}, {sr24000, fx25_24},
      {sr48000, fx2},      {sr48000, fx2 | fx1001}, {srNone, fNone}};
  // Absolute bounds ignore the reference: 44100 to 48000 Hz at 48 or 96 kHz. Relative ones are 43200 to
  // 52800 Hz at 48 kHz, 21600 to 26400 Hz at 24 kHz, and 24000 to 96000 Hz at 48 kHz, inclusive.
  const std::tuple<IO_ConnectionTypeInfo::Rep, SampleRate, const char*> rows[] = {
      {record(ccDigital, ctAES_EBU, true, true, 44100.0, 48000.0), {sr48000, fNone}, "-++--+-------"},
      {record(ccDigital, ctAES_EBU, true, true, 44100.0, 48000.0), {sr96000, fNone}, "-++--+-------"},
      {record(ccDigital, ctSPDIF, true, false, 0.1, 0.1), {sr48000, fNone}, "-++-+++------"},
      {record(ccDigital, ctSPDIF, true, false, 0.1, 0.1), {sr24000, fNone}, "--------++---"},
      {record(ccDigital, ctHDMI, true, false, 0.5, 1.0), {sr48000, fNone}, "+++++++++++--"},
      {record(ccDigital, ctSDI, false, true, 0.0, 1e9), {sr48000, fNone}, "-------------"},
      {record(ccAnalogue, ctAnalogue), {sr48000, fNone}, "+++++++++++++"},
      {record(ccMixer, ctNone), {sr48000, fNone}, "+++++++++++++"},
      {record(ccDigital, ctAES_EBU, true, false, NAN, 0.1), {sr48000, fNone}, "-------------"}};
  for (const auto& [rep, reference, supported] : rows) {
    std::string got;
    for (const SampleRate& rate : rates) got += info(rep).supportsSRC(reference, rate) ? '+' : '-';
    EXPECT_EQ(got, supported) << rep.connectionType << " at " << reference.calcCombinedSampleRate();
  }
}

TEST(IO_DisplayStrings, TypesAndSyncSourcesIncludingUnknownValuesAndSyncSourceValues) {
  const std::pair<int, const wchar_t*> connections[] = {{2, L"Analogue"}, {3, L"AES/EBU"}, {4, L"1394"},
                                                        {5, L"ADAT"},     {6, L"S/PDIF"},  {7, L"SDI"},
                                                        {9, L"HDMI"},     {8, L"Invalid"}};
  const std::pair<int, const wchar_t*> syncs[] = {{1, L"Free Running"}, {2, L"Video"}, {3, L"LTC"},
                                                  {4, L"AES/EBU"},      {0, L""},      {5, L""}};
  tbtest::HostReports reports;
  for (const auto& [ct, text] : connections) EXPECT_EQ(getDisplayString(eIO_ConnectionType(ct)), text) << ct;
  EXPECT_TRUE(reports.take().empty());
  for (const auto& [type, text] : syncs) {
    EXPECT_EQ(getDisplayString(eIO_SyncSourceType(type)), text) << type;
    EXPECT_EQ(reports.take(), *text ? Texts{} : Texts{"Dodgy enum!"}) << type;
  }
  host::setResourceText(2081, L"SDI (embedded)");
  EXPECT_EQ(getDisplayString(ctSDI), L"SDI (embedded)");
  host::setResourceText(2081, L"SDI");

  // clang-format off
  const std::tuple<eIO_SyncSourceType, unsigned, const wchar_t*> rows[] = {
      {ssAES_EBU, 0, L"AES/EBU 1&2"}, {ssAES_EBU, 7, L"AES/EBU 3&4"}, {ssFreeRunning, 2, L"Free Running 3"},
      {ssLTC, 0xFFFFFFFF, L"LTC 0"}, {ssLTC, 0x7FFFFFFF, L"LTC 2147483648"}, {ssNone, 0xFFFFFFFF, L" 0"}};
  // clang-format on
  for (const auto& [type, input, text] : rows)
    EXPECT_EQ(IO_SyncSource(type, input).getDisplayString(), text) << type << " " << input;
  EXPECT_EQ(reports.take(), Texts{"Dodgy enum!"});

  IO_SyncSource source(ssVideo, 3), copy(source);
  EXPECT_EQ(copy, source);
  copy.inputNumber(7);
  copy.type(eIO_SyncSourceType(99));    // any value is taken
  EXPECT_EQ(source.inputNumber(), 3u);  // copies have their own record
  source = copy;
  copy.reset();
  EXPECT_EQ(source.type(), eIO_SyncSourceType(99));
  EXPECT_EQ(source.inputNumber(), 7u);
  EXPECT_EQ(copy, IO_SyncSource());
  EXPECT_FALSE(copy == source);
}

TEST(AudCapsVector, LooksUpByTypeAndGivesAnInvalidInfoForAMissingOne) {
  AudCapsVector<IO_ConnectionTypeInfo, eIO_ConnectionType> caps;
  const IO_ConnectionTypeInfo::Rep reps[] = {record(ccAnalogue, ctAnalogue), record(ccDigital, ct1394),
                                             record(ccMixer, ct1394)};
  for (const auto& rep : reps) caps.push_back(info(rep));
  EXPECT_EQ(caps.find(ct1394), 1u);  // the first of that type
  EXPECT_EQ(caps.find(ctHDMI), caps.size());
  EXPECT_TRUE(caps[ct1394].isDigital());
  EXPECT_EQ(caps[ctHDMI].type(), ctNone);

  AudCapsVector<IO_SyncSourceTypeInfo, eIO_SyncSourceType> sync;
  const IO_SyncSourceTypeInfo::Rep syncReps[] = {{1, ssVideo}, {2, ssAES_EBU}};
  for (const auto& rep : syncReps) sync.push_back(IO_CapsFactory::makeSyncSourceTypeInfo(rep));
  EXPECT_EQ(sync[ssAES_EBU].numInputs(), 2u);
  tbtest::HostReports reports;
  EXPECT_EQ(sync[ssLTC].type(), ssNone);  // an invalid info, whose type alone is not reported
  EXPECT_TRUE(reports.take().empty());
  EXPECT_EQ(sync[ssLTC].numInputs(), 0u);
  EXPECT_EQ(reports.take(), Texts{"Method called on invalid IO_SyncSourceTypeInfo object"});
}

}  // namespace
