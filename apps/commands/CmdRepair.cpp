// tonebits repair FILE: the header of a WAVE or RF64 take cut short by a
// crash made to state the data present (files/TakeRepair.h).
#include <cstdio>

#include "cli/Cli.h"
#include "commands/Commands.h"
#include "files/TakeRepair.h"

namespace cli {

namespace {

// Printed as it stands by --help.
const char* kHelp =
    "usage: tonebits repair FILE [--dry-run] [--quiet]\n"
    "\n"
    "Restores the header of a WAVE or RF64 recording that its program (this\n"
    "tool or another) left unfinished when it or the machine stopped: the data\n"
    "chunk is taken to run to the end of the file, in whole frames (a part\n"
    "frame at the end is cut off), and the RIFF, data and ds64 sizes are made\n"
    "to say so. A WAVE file past 4 GiB becomes RF64 where a JUNK chunk at its\n"
    "start leaves room. A file whose header already states its data, such as\n"
    "a complete file with chunks after its data, is left as it is.\n"
    "--dry-run says what would change and writes nothing.\n"
    "\n"
    "Exit status: 0 repaired or nothing to repair, 1 bad usage, 2 the file\n"
    "cannot be read or written, 3 not a WAVE or RF64 file with fmt and data\n"
    "chunks, 4 past 4 GiB with no room to become RF64.\n";

}  // namespace

// Hands the file to repairTake, which repairs it or, with --dry-run, only measures it, then prints
// one line. --quiet returns kOk before printing, whether or not anything changed.
int runRepair(int argc, char** argv, int first) {
  Args args(argc, argv, first, {}, {"help", "dry-run", "quiet"});
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  if (args.positional().size() != 1) throw UsageError("repair takes one FILE");
  const std::string& path = args.positional()[0];
  const bool dryRun = args.has("dry-run");
  const files::TakeRepair r = files::repairTake(path, dryRun);
  if (args.has("quiet")) return kOk;
  // A zero sample rate gives 0 seconds instead of dividing by zero.
  const double seconds = r.sampleRate ? double(r.frames()) / r.sampleRate : 0.0;
  if (!r.changed) {
    std::printf("%s: the header states its data: %llu frames (%.3f s); nothing to repair\n", path.c_str(),
                static_cast<unsigned long long>(r.frames()), seconds);
    return kOk;
  }
  // The same line serves both modes; only the verb changes with --dry-run.
  std::printf("%s: %s %s, %u channels at %u Hz, %llu frames (%.3f s)", path.c_str(),
              dryRun ? "would be" : "repaired as", r.rf64 ? "RF64" : "WAVE", r.channels, r.sampleRate,
              static_cast<unsigned long long>(r.frames()), seconds);
  // Printed only when the header held a data size, to set it against what the file actually holds.
  if (r.claimed)
    std::printf("; the header stated %llu data bytes", static_cast<unsigned long long>(*r.claimed));
  // Bytes of a trailing part frame; with 6-byte frames (stereo, 24 bit) it can be 1 to 5.
  if (r.cutBytes)
    std::printf("; %llu bytes of a part frame %s", static_cast<unsigned long long>(r.cutBytes),
                dryRun ? "to cut" : "cut");
  std::printf("\n");
  return kOk;
}

}  // namespace cli
