/*
 * Runs the checks every command makes before writing. Each named output is compared with each file
 * read and with each earlier output, then checked as a writable place. The remade outputs'
 * durability is picked from --sync.
 */
#include "cli/OutputGuard.h"

#include "cli/Cli.h"
#include "files/AtomicFile.h"

namespace cli {

void guardOutputs(const std::vector<std::string>& reads, const std::vector<std::string>& writes) {
  for (std::size_t k = 0; k < writes.size(); ++k) {
    const std::string& out = writes[k];
    if (out.empty()) continue;
    for (const std::string& in : reads)
      if (!in.empty() && files::sameFile(in, out))
        throw files::Error(
            files::Error::Kind::Invalid,
            "refusing to overwrite the input " + quoted(in) +
                (in == out ? std::string() : " (the output " + quoted(out) + " is the same file)"));
    // Comparing only with earlier outputs checks each pair once and names the two in command-line
    // order.
    for (std::size_t j = 0; j < k; ++j)
      if (!writes[j].empty() && files::sameFile(writes[j], out))
        throw files::Error(files::Error::Kind::Invalid, "refusing to write one file twice: the outputs " +
                                                            quoted(writes[j]) + " and " + quoted(out) +
                                                            " are the same file");
    files::checkOutputPath(out);
  }
}

files::Durability remadeOutputDurability(const Args& args) {
  return args.has("sync") ? files::Durability::Synced : files::Durability::Cached;
}

}  // namespace cli
