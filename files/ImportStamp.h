// The chunks that stamp written audio with where it came from: a bext chunk
// (description, originator, origination date and time, the time reference)
// and an iXML chunk (the timecode rate and flag, the time reference again,
// and each track's name), laid out as their published formats have them.
//
// The time reference is samples since midnight at the rate of the file the
// chunks go into; timeReferenceAt gives it for a timecode at any rate. Text
// longer than a bext field is cut at the field's size (the fields hold
// ASCII; other bytes pass as they are). iXML text is escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/SoundFile.h"

namespace tonebits::files {

struct Stamp {
  BroadcastInfo broadcast;                // timeReference in samples at rate
  uint32_t rate = 0;                      // of the file stamped
  std::optional<MediaTimecode> timecode;  // its frame rate and flag for iXML
  std::vector<std::string> trackNames;    // one per channel; empty for none
  std::string user;                       // iXML's free text (USER); empty for none
};

// Samples since midnight, at rate, of a timecode's start.
uint64_t timeReferenceAt(const MediaTimecode& timecode, uint32_t rate);

std::vector<unsigned char> bextChunkOf(const Stamp& stamp);
std::vector<unsigned char> ixmlChunkOf(const Stamp& stamp);
// Both, for an output's options.
CarriedChunks chunksOf(const Stamp& stamp);

}  // namespace tonebits::files
