/*
 * Builds the bytes of the bext and iXML chunks that stamp written audio with its origin, both from
 * one Stamp. The bext chunk is fixed-width fields in little-endian order; the iXML chunk is one
 * XML text whose SPEED block repeats the same time reference split into high and low 32-bit
 * halves. chunksOf builds both at once for an output.
 */
#include "files/ImportStamp.h"

#include <algorithm>
#include <cstring>

#include "files/XmlText.h"

namespace tonebits::files {

namespace {

// Writes exactly size bytes: text longer than the field is cut, and shorter text is padded with
// zero bytes. For example, an 8-character originator becomes 8 bytes and then 24 zeros. A field
// filled to its size carries no terminating zero.
void field(std::vector<unsigned char>& out, const std::string& text, std::size_t size) {
  const std::size_t n = std::min(text.size(), size);
  out.insert(out.end(), text.begin(), text.begin() + std::ptrdiff_t(n));
  out.insert(out.end(), size - n, 0);
}

// Writes the low bytes of v in little-endian order; bits above 8 × bytes are dropped.
void le(std::vector<unsigned char>& out, uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::string element(const char* name, const std::string& value) {
  return std::string("<") + name + ">" + value + "</" + name + ">";
}

}  // namespace

uint64_t timeReferenceAt(const MediaTimecode& timecode, uint32_t rate) {
  if (timecode.fpsNum == 0) return 0;
  // frames x fpsDen / fpsNum seconds, to the nearest sample, in parts that
  // stay inside 64 bits for a day of frames at any 32-bit frame rate.
  const uint64_t num = timecode.fpsNum;
  const uint64_t q = timecode.frames * timecode.fpsDen;
  // Whole seconds are multiplied by the rate before the remainder is rounded. For example, 30
  // frames at 30000/1001 and 48000 Hz gives q = 30030 and 1 × 48000. The remainder part gives (30
  // × 48000 + 15000) / 30000 = 48, so the result is 48048 samples.
  return q / num * rate + ((q % num) * rate + num / 2) / num;
}

std::vector<unsigned char> bextChunkOf(const Stamp& stamp) {
  const BroadcastInfo& b = stamp.broadcast;
  std::vector<unsigned char> out;
  field(out, b.description, 256);
  field(out, b.originator, 32);
  field(out, b.originatorReference, 32);
  field(out, b.date, 10);
  field(out, b.time, 8);
  // The 64-bit time reference is written as its low 32 bits and then its high 32 bits.
  le(out, b.timeReference & 0xFFFFFFFFu, 4);
  le(out, b.timeReference >> 32, 4);
  le(out, 1, 2);                            // version 1: a UMID field, no loudness values
  // These fields follow the 348 bytes written above, so the chunk is always 602 bytes long.
  out.insert(out.end(), 64 + 10 + 180, 0);  // UMID, loudness, reserved
  return out;
}

std::vector<unsigned char> ixmlChunkOf(const Stamp& stamp) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>";
  x += element("IXML_VERSION", "2.10");
  if (!stamp.broadcast.description.empty()) x += element("NOTE", xmlText(stamp.broadcast.description));
  x += "<SPEED>";
  if (stamp.timecode) {
    const MediaTimecode& tc = *stamp.timecode;
    x += element("TIMECODE_RATE", std::to_string(tc.fpsNum) + "/" + std::to_string(tc.fpsDen));
    x += element("TIMECODE_FLAG", tc.dropFrame ? "DF" : "NDF");
  }
  x += element("TIMESTAMP_SAMPLE_RATE", std::to_string(stamp.rate));
  // Each half is written in decimal. For example, a time reference of 5000000000 gives HI 1 and LO
  // 705032704.
  x += element("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI", std::to_string(stamp.broadcast.timeReference >> 32));
  x += element("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO",
               std::to_string(stamp.broadcast.timeReference & 0xFFFFFFFFu));
  x += "</SPEED>";
  if (!stamp.trackNames.empty()) {
    x += "<TRACK_LIST>" + element("TRACK_COUNT", std::to_string(stamp.trackNames.size()));
    for (std::size_t i = 0; i < stamp.trackNames.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      x += "<TRACK>" + element("CHANNEL_INDEX", n) + element("INTERLEAVE_INDEX", n) +
           element("NAME", xmlText(stamp.trackNames[i])) + "</TRACK>";
    }
    x += "</TRACK_LIST>";
  }
  if (!stamp.user.empty()) x += element("USER", xmlText(stamp.user));
  x += "</BWFXML>\n";
  return {x.begin(), x.end()};
}

CarriedChunks chunksOf(const Stamp& stamp) {
  CarriedChunks c;
  c.bext = bextChunkOf(stamp);
  c.ixml = ixmlChunkOf(stamp);
  return c;
}

}  // namespace tonebits::files
