// The header of a WAVE or RF64 file cut short, made to state the data the
// file holds: what a recording left when its program or machine stopped
// before it could write the final sizes, whichever program wrote it.
//
// Contract:
// - The chunks are walked from the start to the data chunk (with the fmt
//   chunk on the way); a walk broken by a size that a crash left wrong is
//   replaced by a search for the "fmt " and "data" ids in the first MiB.
// - The data chunk's size stands when it fits the file and what follows it
//   is a chain of chunks ending at the file's end (a complete file with,
//   say, a LIST chunk after its data). Otherwise the data runs to the end
//   of the file: its size becomes the whole blocks (frames, for PCM)
//   present, and a part block at the end is cut off.
// - The RIFF size then states the file's length. An RF64 file (or BW64)
//   has its ds64 sizes and sample count rewritten; a WAVE file whose data
//   passes what 32-bit sizes hold becomes RF64 when a JUNK chunk of at
//   least 28 bytes at its start can become the ds64 chunk (Unsupported
//   otherwise).
// - Nothing is written when the header already states the data, nor with
//   dryRun; the file is flushed after a repair.
// - Errors: Io for a file that cannot be read or written; NotAudio for a
//   file that is not RIFF/RF64 WAVE or has no fmt and data chunks to find;
//   Unsupported as above.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tonebits::files {

struct TakeRepair {
  bool changed = false;  // the header was wrong (and, unless dryRun, is mended)
  bool rf64 = false;     // RF64 after the repair
  unsigned channels = 0;
  uint32_t sampleRate = 0;
  unsigned blockAlign = 0;
  uint64_t dataBytes = 0;           // the data chunk after the repair
  std::optional<uint64_t> claimed;  // the data bytes the header stated before
  uint64_t cutBytes = 0;            // a part block cut from the end
  uint64_t frames() const { return blockAlign ? dataBytes / blockAlign : 0; }
};

TakeRepair repairTake(const std::string& path, bool dryRun = false);

}  // namespace tonebits::files
