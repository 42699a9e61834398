// tonebits loudness FILE...: integrated loudness, loudness range, maximum
// momentary and short-term loudness, sample and true peak of each file,
// measured in parallel.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include "cli/Cli.h"
#include "cli/OutputGuard.h"
#include "cli/StreamOption.h"
#include "commands/Commands.h"
#include "files/AudioIO.h"
#include "reports/LoudnessReport.h"
#include "reports/Svg.h"

namespace cli {

namespace {

// The help text lists --allow-truncated, which the usage line leaves out.
const char* kHelp =
    "usage: tonebits loudness FILE... [--json] [--plot OUT.svg] [--target LUFS] [--jobs N]\n"
    "                         [--stream N] [--dual-mono]\n"
    "\n"
    "Measures each file as a loudness meter does: integrated loudness (LUFS,\n"
    "gated), loudness range (LU), the largest momentary (400 ms) and short-term\n"
    "(3 s) loudness, sample peak (dBFS) and true peak (dBTP). Silence reads -inf.\n"
    "A NaN or infinite sample is measured as 0, digital silence, as `tonebits\n"
    "meter` meters it; how many there were is told in a warning.\n"
    "\n"
    "Channels are weighed by the layout the file states (a WAVE channel mask, a\n"
    "CAF layout): 1.0 for the fronts, 1.41 for the surrounds, the LFE channel\n"
    "left out, 1.0 for any other channel, heights too, and for channels past the\n"
    "layout's names. A file that states none is taken in the usual order for 1\n"
    "to 8 channels (mono, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1: the fourth of\n"
    "six to eight is LFE); 9 to 1024 channels with no layout are discrete\n"
    "tracks, each weighing 1.0, none left out. A mono file is measured as one\n"
    "channel, weighing 1.0, unless --dual-mono.\n"
    "\n"
    "  --json            one JSON array, an object per file: file,\n"
    "                    integrated_lufs, loudness_range_lu, momentary_max_lufs,\n"
    "                    short_term_max_lufs, sample_peak_dbfs, true_peak_dbtp,\n"
    "                    non_finite_samples\n"
    "                    (null for -inf)\n"
    "  --plot OUT.svg    momentary and short-term loudness over time, with the\n"
    "                    integrated value and the target line\n"
    "  --target LUFS     the plot's target line (default -23)\n"
    "  --dual-mono       measure a mono file as played on two loudspeakers, the\n"
    "                    way broadcast meters take a dual-mono signal: its channel\n"
    "                    weighs 2.0, 3.01 dB louder (files of more channels are\n"
    "                    measured as they are)\n"
    "  --jobs N          files measured at once (default: the number of cores)\n"
    "  --allow-truncated measure what a truncated file holds\n"
    "  --stream N        the audio stream N of each file (see 'tonebits info'); by\n"
    "                    default the first\n";

// An empty error means the file was measured. The code field is the exit status that this file
// alone would give.
struct Outcome {
  FileLoudness result;
  std::string error;
  int code = kOk;
};

// keepCurves holds the loudness curves only when a plot will draw them.
struct Measuring {
  bool allowTruncated = false, keepCurves = false, dualMono = false;
  int stream = -1;
};

// A files::Error keeps its own exit code, and any other std::exception counts as an I/O failure,
// so one bad file never stops the other workers.
Outcome measureOne(const std::string& path, const Measuring& how) {
  Outcome o;
  try {
    o.result = measureFile(path, how.allowTruncated, how.keepCurves, how.stream, how.dualMono);
  } catch (const files::Error& e) {
    o.error = messageOf(e);
    o.code = exitCodeOf(e);
  } catch (const std::exception& e) {
    o.error = messageOf(e);
    o.code = kIo;
  }
  return o;
}

// Each worker takes the next file until none is left; results keep the
// order of the command line.
std::vector<Outcome> measureAll(const std::vector<std::string>& files, unsigned jobs, const Measuring& how) {
  // The outcomes are sized up front so that each worker writes only its own slot. The atomic index
  // hands out every slot exactly once, so no lock is needed.
  std::vector<Outcome> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) outcomes[i] = measureOne(files[i], how);
  };
  std::vector<std::thread> workers;
  // The calling thread works too, so only min(jobs, files) - 1 threads are started. With --jobs 8
  // and 3 files, two threads are started; with 1 job or 1 file, none are.
  for (unsigned j = 1; j < std::min<std::size_t>(jobs, files.size()); ++j) workers.emplace_back(work);
  work();
  // Every worker is joined before the outcomes are returned, so every slot is filled.
  for (auto& t : workers) t.join();
  return outcomes;
}

unsigned jobsFrom(const Args& args) {
  // hardware_concurrency may report 0, so at least one job runs.
  if (!args.has("jobs")) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(parseNumber(args.value("jobs"), "jobs", 1, 1024));
}

void report(const std::vector<Outcome>& outcomes, bool json) {
  if (json) std::printf("[");
  bool first = true;
  for (const Outcome& o : outcomes) {
    // A failed file is reported on stderr and skipped. `first` only becomes false at a printed
    // result, so the JSON never opens with a stray comma.
    if (!o.error.empty()) {
      std::fprintf(stderr, "tonebits loudness: %s\n", o.error.c_str());
      continue;
    }
    // The warning goes to stderr, which keeps the JSON on stdout parseable.
    if (o.result.reading.nonFiniteSamples > 0)
      std::fputs(nonFiniteWarning(o.result.file, o.result.reading.nonFiniteSamples).c_str(), stderr);
    if (json) {
      std::printf("%s\n  %s", first ? "" : ",", loudnessJson(o.result).c_str());
    } else {
      std::printf("%s%s", first ? "" : "\n", loudnessText(o.result).c_str());
    }
    first = false;
  }
  // The brackets close even when every file failed, which leaves an empty array.
  if (json) std::printf("\n]\n");
}

}  // namespace

int runLoudness(int argc, char** argv, int first) {
  Args args(argc, argv, first, withStreamOption({"plot", "jobs", "target"}),
            {"help", "json", "allow-truncated", "dual-mono"});
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  const std::vector<std::string>& files = args.positional();
  if (files.empty()) throw UsageError("loudness takes one or more FILEs");
  // guardOutputs gets the inputs and the plot path before any file is read.
  guardOutputs(files, {args.value("plot")});
  // The target accepts only -70 to 0 LUFS, and it affects nothing but the plot's line.
  const double target = parseNumber(args.value("target", "-23"), "target", -70, 0);
  const unsigned jobs = jobsFrom(args);
  const Measuring how{args.has("allow-truncated"), args.has("plot"), args.has("dual-mono"),
                      parseStreamOption(args)};
  const std::vector<Outcome> outcomes = measureAll(files, jobs, how);
  report(outcomes, args.has("json"));
  if (args.has("plot")) {
    std::vector<FileLoudness> measured;
    // The plot draws only the measured files, so a failed file does not prevent the plot from
    // being written.
    for (const Outcome& o : outcomes)
      if (o.error.empty()) measured.push_back(o.result);
    writeTextFile(args.value("plot"), loudnessSvg(measured, target));
  }
  // The first failing file in command-line order decides the exit code, and only after the report
  // and plot are done.
  for (const Outcome& o : outcomes)
    if (o.code != kOk) return o.code;
  return kOk;
}

}  // namespace cli
