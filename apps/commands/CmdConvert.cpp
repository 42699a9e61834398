// tonebits convert IN OUT --type NAME: re-export in one of the export
// sample types, in any container the tool writes.
#include <cstdio>

#include "cli/Cli.h"
#include "cli/OutputGuard.h"
#include "cli/RateOptions.h"
#include "cli/StreamOption.h"
#include "commands/Commands.h"
#include "files/AudioIO.h"

namespace cli {

namespace {
const char* kHelp =
    "usage: tonebits convert IN OUT --type TYPE [--format FORMAT] [--dry-run]\n"
    "                        [--stream N] [--allow-truncated] [--sync] [--quiet]\n"
    "\n"
    "Re-exports IN as OUT in one of the export sample types:\n"
    "  \"16 bit\", \"24 bit\", \"24 bit unpacked (4 bytes)\", \"32 bit float\",\n"
    "  \"64 bit float\"\n"
    "Integer samples pass unchanged when the new width holds them (a wider\n"
    "one is truncated toward zero); float samples pass through the library's\n"
    "conversion rules (clamped, truncated toward zero). The float types are\n"
    "written unclamped: values beyond full scale are kept. FORMAT is wav,\n"
    "rf64, w64, aiff, caf or flac (flac holds no float samples); by default\n"
    "WAVE, or RF64 when the data would pass\n"
    "4 GiB; wav and aiff cannot hold more, and are refused for it (rf64, w64\n"
    "and caf can). Broadcast (bext) and iXML chunks are carried over where the\n"
    "container has them. --dry-run says what would be written and writes\n"
    "nothing. OUT is written whole or not at all; --sync waits until it is on\n"
    "the disk, where otherwise the system writes it back in its own time, as\n"
    "after a copy.\n";

// What one conversion writes: the two paths, the export sample type named by --type, and output
// options derived from the reader and the rate options.
struct Job {
  std::string in, out;
  int type;
  files::OutputOptions options;
};

// Picks the path that transforms least. With no rate conversion, it passes the stored bytes raw
// when both sides store the same form, or integer planes when both sides are integer. Otherwise it
// sends float blocks through the rate writer. Each loop updates progress after every block and
// ends on a zero-frame read.
void convertBlocks(files::PlanarReader& reader, files::RateWriter& rated, bool quiet) {
  Progress progress("converting", reader.frames(), quiet);
  files::PlanarWriter& writer = rated.writer();
  // A negative stored type never takes the byte path.
  if (!rated.converting() && reader.storedType() >= 0 && reader.storedType() == writer.sampleType()) {
    // The same stored form in and out: the bytes pass as they are, which
    // decoding and encoding them again would give bit for bit.
    const unsigned char* frames = nullptr;
    for (std::size_t n; (n = reader.readStored(frames)) > 0; progress.update(reader.position()))
      writer.writeStored(frames, n);
  } else if (reader.integer() && writer.integer() && !rated.converting()) {
    files::IntegerPlanes planes;
    for (std::size_t n; (n = reader.readIntegers(planes)) > 0; progress.update(reader.position()))
      writer.writeIntegers(planes, n);
  } else {
    // Only this path goes through rated.write, where a rate conversion takes place.
    files::PlanarBlock block(reader.channels(), files::kBlockFrames);
    for (std::size_t n; (n = reader.read(block)) > 0; progress.update(reader.position()))
      rated.write(block, n);
  }
  progress.finish();
}

void report(const Job& job, const files::PlanarReader& reader, const files::PlanarWriter& writer) {
  for (const std::string& note : writer.notes()) std::fprintf(stderr, "note: %s\n", note.c_str());
  if (reader.truncated())
    std::fprintf(stderr, "warning: '%s' is truncated; converted what is there\n", job.in.c_str());
}

}  // namespace

// Order matters here. The outputs are guarded and the type is checked against the format before
// the input is opened. The output length is known only once the reader gives its rate and frame
// count.
int runConvert(int argc, char** argv, int first) {
  // RateArgv comes before Args so that --frame-rates FROM TO reaches Args as a single value.
  RateArgv rateArgv(argc, argv);
  Args args(rateArgv.argc(), rateArgv.argv(), first, withRateOptions({"type", "format", "stream"}),
            {"help", "allow-truncated", "quiet", "dry-run", "sync"});
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    std::fputs(kStreamHelp, stdout);
    std::fputs(kRateHelp, stdout);
    return kOk;
  }
  if (args.positional().size() != 2) throw UsageError("convert takes IN and OUT");
  if (!args.has("type")) throw UsageError("convert needs --type");
  Job job{args.positional()[0], args.positional()[1], files::exportTypeFromName(args.value("type")), {}};
  guardOutputs({job.in}, {job.out});
  files::checkExportType(args.value("format"), job.type);
  const int stream = parseStreamOption(args);
  files::PlanarReader reader(job.in, args.has("allow-truncated"), stream);
  noteStream(reader.file(), stream);
  const files::RateOptions rates = parseRateOptions(args);
  job.options =
      files::outputOptions(args.value("format"), rates.outputFrames(reader.sampleRate(), reader.frames()),
                           reader.file().carriedChunks());
  job.options.durability = remadeOutputDurability(args);
  // A dry run returns before any writer exists, so nothing is created.
  if (args.has("dry-run")) return printPlan(job.out, job.options, job.type, reader.channels());

  files::RateWriter writer(job.out, reader.channels(), reader.sampleRate(), job.type, rates, job.options);
  convertBlocks(reader, writer, args.has("quiet"));
  // The output is committed only after every block is written, and report runs only once the
  // commit succeeds.
  writer.commit();
  report(job, reader, writer.writer());
  return kOk;
}

}  // namespace cli
