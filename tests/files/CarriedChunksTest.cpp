// Carried chunks keep their bytes: an iXML or bext chunk read from an input
// is written with its own length, in every container that takes it, and
// reads back byte for byte. RIFF and AIFF pad a chunk of odd length with
// one byte that the size field does not count; CAF pads nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/SoundFile.h"
#include "support/ScratchFiles.h"

namespace {

using namespace tonebits::files;
using tbtest::Bytes;
using tbtest::bytesOf;

uint64_t number(const Bytes& b, std::size_t at, unsigned n, bool big) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= uint64_t(b[at + i]) << (8 * (big ? n - 1 - i : i));
  return v;
}

// The bodies of the chunks called id in a written file, walked as a strict
// reader walks them, up to the sample data. Fails the test on a size that
// leaves the walk off a chunk boundary.
std::vector<Bytes> bodiesOf(const Bytes& file, Container c, const std::string& wanted) {
  const bool caf = c == Container::Caf, big = c == Container::Aiff || caf;
  const unsigned header = caf ? 12 : 8;
  std::vector<Bytes> chunks;
  for (std::size_t pos = caf ? 8 : 12; pos + header <= file.size();) {
    const std::string id(file.begin() + pos, file.begin() + pos + 4);
    const uint64_t size = number(file, pos + 4, header - 4, big);
    if (id == "data" || id == "SSND") return chunks;
    EXPECT_LE(pos + header + size, file.size()) << id;
    if (pos + header + size > file.size()) return chunks;
    if (id == wanted) chunks.emplace_back(file.begin() + pos + header, file.begin() + pos + header + size);
    pos += header + size + (caf ? 0 : size & 1);
  }
  ADD_FAILURE() << "no sample data found";
  return chunks;
}

Bytes ixmlOf(std::size_t length) {
  const std::string head = "<?xml version=\"1.0\"?><BWFXML><NOTE>", tail = "</NOTE></BWFXML>";
  std::string text = head + std::string(length - head.size() - tail.size(), 'n') + tail;
  return Bytes(text.begin(), text.end());
}

class CarriedChunks : public ::testing::Test {
 protected:
  std::string path() const { return folder_ / "out"; }

  // Writes 100 frames of mono 16-bit with the chunks carried; gives the notes.
  std::vector<std::string> write(Container c, const tonebits::files::CarriedChunks& carried) {
    OutputOptions options;
    options.container = c;
    options.frames = 100;
    options.carried = carried;
    OutputFile out(path(), 1, 48000, 16, options);
    const Bytes silence(200, 0);
    out.write(silence.data(), 100);
    out.commit();
    return out.notes();
  }

 private:
  const tbtest::ScratchFolder folder_{"chunks"};
};

TEST_F(CarriedChunks, IxmlOfEveryLengthKeepsItsBytesInEveryContainerThatTakesIt) {
  for (const Container c : {Container::Wav, Container::Rf64, Container::Aiff, Container::Caf}) {
    for (const std::size_t length : {312u, 313u, 314u, 315u, 316u}) {
      SCOPED_TRACE(std::string(containerName(c)) + ", " + std::to_string(length) + " bytes");
      tonebits::files::CarriedChunks carried;
      carried.ixml = ixmlOf(length);
      const std::vector<std::string> notes = write(c, carried);
      // RF64's readers take no pad byte: an odd iXML ends in a line end there.
      Bytes expected = carried.ixml;
      if (c == Container::Rf64 && length % 2 != 0) expected.push_back('\n');
      EXPECT_EQ(notes.size(), expected.size() - length);
      EXPECT_EQ(bodiesOf(bytesOf(path()), c, "iXML"), std::vector<Bytes>{expected});
      const InputFile in = InputFile::open(path());
      EXPECT_EQ(in.frames(), 100u);
      EXPECT_EQ(in.carriedChunks().ixml, expected) << "as the layer reads it back";
    }
  }
}

TEST_F(CarriedChunks, BextWithAnOddCodingHistoryKeepsItsBytes) {
  for (const std::size_t history : {0u, 39u, 40u, 41u, 42u}) {
    SCOPED_TRACE(std::to_string(history) + " bytes of coding history");
    tonebits::files::CarriedChunks carried;
    carried.bext.assign(602, 0);
    for (std::size_t i = 0; i < 32; ++i) carried.bext[i] = static_cast<unsigned char>('A' + i % 26);
    carried.bext[346] = 2;  // version
    for (std::size_t i = 0; i < history; ++i)
      carried.bext.push_back(static_cast<unsigned char>("A=PCM,F=48000\r\n"[i % 15]));
    write(Container::Wav, carried);
    EXPECT_EQ(bodiesOf(bytesOf(path()), Container::Wav, "bext"), std::vector<Bytes>{carried.bext});
    EXPECT_EQ(InputFile::open(path()).carriedChunks().bext, carried.bext);
  }
}

}  // namespace
