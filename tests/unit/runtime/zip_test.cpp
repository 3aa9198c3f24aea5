/*
 * Checks the zip writer from several sides: outside readers must give the source back, the records
 * must match the zip layout field by field, and the packed data must equal a single-call deflate
 * of the same bytes. The layout test walks the archive from its front, deriving each offset from
 * where the part before it ended. Further tests cover sources and targets that fail. The zip64
 * records are also assembled directly from the record functions, since CompressZip would not
 * choose them for a small source.
 */
#include "zip/zip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "temp_dir.hpp"
#include "zip/zip_records.hpp"
#include "zip_readers.hpp"
#include "zip_sample.hpp"

namespace runtime {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;
using namespace zip;

struct Source {
  const char* what;
  std::string content;
};

// The empty source still yields a deflate stream, which holds no content. The 17 extra bytes keep
// the long log off a multiple of 1024, so reading it in whole KiB ends with a short chunk.
std::vector<Source> sources() {
  return {{"empty", ""},
          {"one line", "[2024-02-29 09:05:03] user:alice,from:203.0.113.5:50122\r\n"},
          {"several input chunks", test::sampleLog(200 * 1024 + 17)},
          {"incompressible", test::noise(70 * 1024)}};
}

// Reads a little-endian number of up to four bytes, starting from its highest byte: 50 4b 03 04
// becomes 0x04034b50. at() throws past the end, so an archive that is too short fails the test.
std::uint32_t le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t v = 0;
  // Without the cast, a byte of 0x80 or more could be sign-extended and overwrite the higher bits
  // with ones.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

struct Field {
  std::size_t offset;
  int width;
  std::uint32_t expected;
  const char* what;
};

// Offsets count from the start of the record at base, so the tables below can use the positions
// the zip format gives.
void expectFields(const std::string& zip, std::size_t base, std::initializer_list<Field> fields) {
  for (const Field& f : fields) EXPECT_EQ(le(zip, base + f.offset, f.width), f.expected) << f.what;
}

// Inflates the raw deflate stream at `at`; returns where it ends, or npos if it is not a whole stream.
std::size_t rawInflate(const std::string& zip, std::size_t at, std::string& content) {
  z_stream z{};
  // Negative window bits mean a bare deflate stream without zlib header or checksum, as zip
  // entries store it.
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + at));
  z.avail_in = static_cast<uInt>(zip.size() - at);
  char out[16384];
  int rc = Z_OK;
  // A whole stream ends the loop with Z_STREAM_END. A truncated or damaged one ends it with an
  // error code, which leads to npos.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
    content.append(out, sizeof out - z.avail_out);
  }
  // inflate was offered the rest of the archive but stops consuming at the end of its stream, so
  // this is the first byte of the data descriptor.
  const std::size_t end = at + z.total_in;
  inflateEnd(&z);
  return rc == Z_STREAM_END ? end : std::string::npos;
}

TEST(CompressZip, IndependentReadersGetTheSourceBackUnderItsFullPath) {
  for (const Source& s : sources()) {
    SCOPED_TRACE(s.what);
    TempDir dir;
    const std::string source = dir.file("relaynode.log.2024-02-29");
    writeFile(source, s.content);
    const std::string target = source + ".zip";

    ASSERT_TRUE(CompressZip(source, target));
    const auto entries = test::readWithPython(target);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().name, source);
    // The entry keeps the leading slash of the absolute path.
    EXPECT_EQ(entries->front().name.front(), '/');
    EXPECT_EQ(entries->front().content, s.content);
    EXPECT_TRUE(test::unzipTestPasses(target));
  }
}

TEST(CompressZip, RecordsFollowTheStreamedLayoutByteForByte) {
  for (const Source& s : sources()) {
    SCOPED_TRACE(s.what);
    TempDir dir;
    const std::string source = dir.file("relaynode.log.2024-02-29");
    writeFile(source, s.content);
    ASSERT_TRUE(CompressZip(source, source + ".zip"));
    const std::string zip = readFile(source + ".zip").value();
    const auto nameLen = static_cast<std::uint32_t>(source.size());

    // The crc and both sizes are zero here because flag 0x0008 announces that they follow the data
    // in a descriptor.
    expectFields(zip, 0,
                 {{0, 4, 0x04034b50, "local signature"},
                  {4, 2, 20, "version needed"},
                  {6, 2, 0x0008, "flags: data descriptor"},
                  {8, 2, 8, "method: deflate"},
                  {10, 2, 0, "time"},
                  {12, 2, 0, "date"},
                  {14, 4, 0, "crc"},
                  {18, 4, 0, "compressed size"},
                  {22, 4, 0, "size"},
                  {26, 2, nameLen, "name length"},
                  {28, 2, 0, "extra length"}});
    EXPECT_EQ(zip.substr(30, nameLen), source);

    // The local header has 30 fixed bytes before the name, and the extra field is empty.
    const std::size_t dataAt = 30 + nameLen;
    std::string inflated;
    const std::size_t dataEnd = rawInflate(zip, dataAt, inflated);
    ASSERT_NE(dataEnd, std::string::npos);
    EXPECT_EQ(inflated, s.content);
    const std::string data = zip.substr(dataAt, dataEnd - dataAt);
    // A flush between input chunks would add bytes to the stream and show up here, although the
    // content would still inflate correctly.
    EXPECT_EQ(data, test::oneShotDeflate(s.content)) << "not level 5 raw deflate";
    const auto compressed = static_cast<std::uint32_t>(data.size());
    const auto size = static_cast<std::uint32_t>(s.content.size());
    const std::uint32_t crc = test::crcOf(s.content);

    expectFields(zip, dataEnd,
                 {{0, 4, 0x08074b50, "descriptor signature"},
                  {4, 4, crc, "descriptor crc"},
                  {8, 4, compressed, "descriptor compressed size"},
                  {12, 4, size, "descriptor size"}});

    // The descriptor takes 16 bytes: signature, crc and two sizes of four bytes each.
    const std::size_t directoryAt = dataEnd + 16;
    expectFields(zip, directoryAt,
                 {{0, 4, 0x02014b50, "central signature"},
                  {4, 2, 20, "version made by, host 0"},
                  {6, 2, 20, "version needed"},
                  {8, 2, 0x0008, "flags"},
                  {10, 2, 8, "method"},
                  {12, 2, 0, "time"},
                  {14, 2, 0, "date"},
                  {16, 4, crc, "crc"},
                  {20, 4, compressed, "compressed size"},
                  {24, 4, size, "size"},
                  {28, 2, nameLen, "name length"},
                  {30, 2, 0, "extra length"},
                  {32, 2, 0, "comment length"},
                  {34, 2, 0, "disk"},
                  {36, 2, 0, "internal attributes"},
                  {38, 4, 0, "external attributes"},
                  {42, 4, 0, "local header offset"}});
    EXPECT_EQ(zip.substr(directoryAt + 46, nameLen), source);

    // The directory holds a single entry of 46 fixed bytes and the name, with neither extra field
    // nor comment.
    const std::size_t endAt = directoryAt + 46 + nameLen;
    // The end record without a comment is 22 bytes long, and nothing may follow it.
    ASSERT_EQ(zip.size(), endAt + 22);
    expectFields(zip, endAt,
                 {{0, 4, 0x06054b50, "end signature"},
                  {4, 2, 0, "disk"},
                  {6, 2, 0, "directory disk"},
                  {8, 2, 1, "entries on disk"},
                  {10, 2, 1, "entries"},
                  {12, 4, 46 + nameLen, "directory size"},
                  {16, 4, static_cast<std::uint32_t>(directoryAt), "directory offset"},
                  {20, 2, 0, "comment length"}});
  }
}

TEST(CompressZip, MissingSourceFailsAndLeavesTheTargetAlone) {
  TempDir dir;
  const std::string earlier = dir.file("relaynode.log.2024-02-29.zip");
  writeFile(earlier, "an earlier archive");
  // The source has to be found missing before the target is opened for writing, or the earlier
  // archive would be truncated.
  EXPECT_FALSE(CompressZip(dir.file("relaynode.log.2024-02-29"), earlier));
  EXPECT_EQ(readFile(earlier), "an earlier archive");

  const std::string absent = dir.file("relaynode.log.2024-02-28.zip");
  EXPECT_FALSE(CompressZip(dir.file("relaynode.log.2024-02-28"), absent));
  EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST(CompressZip, FailsWhenTheTargetCannotBeWrittenCompletely) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("a-directory"));
  // On Linux /dev/full can be opened, but writes to it fail for lack of space. The short source
  // meets that error only when the last buffered bytes go out, the long one while data is still
  // being packed.
  const struct {
    const char* what;
    std::string target;
    std::string content;
  } cases[] = {
      {"directory missing", dir.file("missing/out.zip"), "x\r\n"},
      {"target is a directory", dir.file("a-directory"), "x\r\n"},
      {"disk full at the last flush", "/dev/full", "x\r\n"},
      {"disk full mid-stream", "/dev/full", test::sampleLog(200 * 1024)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = dir.file("relaynode.log.2024-02-29");
    writeFile(source, c.content);
    EXPECT_FALSE(CompressZip(source, c.target));
  }
}

// A busy day's log can pass 4 GiB, which only the zip64 records can describe. The source is sparse, so
// it takes no disk, but deflating and reading it back takes minutes on two cores: run on request only.
TEST(CompressZip, SourcePast4GiBIsArchivedWithZip64) {
  if (std::getenv("RELAYNODE_LARGE_TESTS") == nullptr) GTEST_SKIP() << "set RELAYNODE_LARGE_TESTS=1 to run";
  TempDir dir;
  const std::string source = dir.file("relaynode.log.2024-02-29");
  const std::string tail = "[2024-02-29 23:59:59] last\r\n";
  // 4 GiB plus 1 MiB is 4296015872, above the 4294967295 that a 32-bit size field can hold.
  const std::uint64_t size = (std::uint64_t{4} << 30) + (1 << 20);
  writeFile(source, "");
  // Growing the file leaves a hole that reads as zeros. It stops short by the length of the tail,
  // so the appended line brings the file to exactly the wanted size.
  std::filesystem::resize_file(source, size - tail.size());
  // Append mode is needed, since opening for plain output would truncate the file. The temporary
  // stream closes at the end of the statement, before the archive is made.
  std::ofstream(source, std::ios::binary | std::ios::app) << tail;
  const std::string target = source + ".zip";

  ASSERT_TRUE(CompressZip(source, target));
  // Lists sizes only, as the content would not sensibly fit in a string.
  const auto entries = test::listWithPython(target);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().name, source);
  EXPECT_EQ(entries->front().size, size);
  EXPECT_TRUE(test::unzipTestPasses(target));
}

// The zip64 records, checked on a small entry so the test stays quick; the writer picks them only for
// sources near 4 GiB.
TEST(ZipRecords, Zip64FormIsReadByIndependentReaders) {
  TempDir dir;
  const std::string name = dir.file("relaynode.log.2024-02-29");
  const std::string content = test::sampleLog(100 * 1024);
  const std::string data = test::oneShotDeflate(content);
  // The packed size comes before the source size.
  const ZipEntrySums sums{test::crcOf(content), data.size(), content.size()};

  // The zip64 flag has to agree in all the calls: with it, the descriptor's sizes take eight bytes
  // each instead of four.
  std::string zip = zipLocalHeader(name, true) + data + zipDataDescriptor(sums, true);
  // zip.size() is evaluated before the append, so it is the offset at which the directory begins.
  zip += zipDirectory(name, sums, true, zip.size());
  writeFile(dir.file("zip64.zip"), zip);

  const auto entries = test::readWithPython(dir.file("zip64.zip"));
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().name, name);
  EXPECT_EQ(entries->front().content, content);
  EXPECT_TRUE(test::unzipTestPasses(dir.file("zip64.zip")));
}

}  // namespace
}  // namespace runtime
