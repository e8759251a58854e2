// The 2 GiB bound: no table, memo or index file grows past the largest
// length a signed 32-bit position names. The files are sparse, so a file of
// nearly 2 GiB costs a few blocks (on /dev/shm when it exists).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "table/file_io.h"

namespace {

using qbt::Reply;

constexpr int64_t kLargest = INT32_MAX;

// Bytes [offset, offset + count) of a file.
std::vector<uint8_t> bytesAt(const std::string& path, int64_t offset, size_t count) {
  std::vector<uint8_t> out(count);
  int fd = ::open(path.c_str(), O_RDONLY);
  ssize_t got = fd < 0 ? -1 : ::pread(fd, out.data(), count, off_t(offset));
  if (fd >= 0) ::close(fd);
  out.resize(got < 0 ? 0 : size_t(got));
  return out;
}
void putAt(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
  ::close(fd);
}
void setLength(const std::string& path, int64_t length) { ASSERT_EQ(::truncate(path.c_str(), off_t(length)), 0); }
int64_t lengthOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  off_t n = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
  if (fd >= 0) ::close(fd);
  return int64_t(n);
}
std::vector<uint8_t> le32(int64_t n) {
  return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
}

constexpr int kHeader = 65;   // one field
constexpr int kRecord = 100;  // flag + NAME (99)

// A table two records short of the bound: each append fits until the one
// that would pass it, which is refused before anything is written; the
// table still opens, and refuses the same way again. At every level, as the
// fill of an open table at full and normal must stop at the bound too.
TEST(SizeBound, AppendsStopAtTheBound) {
  for (const char* level : {"full", "normal", "off"}) {
    SCOPED_TRACE(level);
    qbt::TempDir dir;
    const std::string table = dir.path("T"), file = dir.path("T.DBF");
    {
      qbt::Harness h;
      h.start();
      ASSERT_EQ(h.q({"33", table, "1", "NAME,C,99", "1"}).text, "1");
    }
    const int64_t count = (kLargest - kHeader - 1) / kRecord - 2;
    setLength(file, kHeader + count * kRecord + 1);
    putAt(file, 4, le32(count));
    putAt(file, kHeader + count * kRecord, {0x1A});

    qbt::Harness h;
    h.setString("gDBDurability", level);
    h.start();
    ASSERT_EQ(h.q({"3", table}).text, "1");
    EXPECT_EQ(h.q({"30", "", "0", "NAME,FIRST"}), qbt::both(0));
    EXPECT_EQ(h.q({"30", "", "0", "NAME,SECOND"}), qbt::both(0));
    EXPECT_EQ(h.q({"30", "", "0", "NAME,THIRD"}), qbt::both(-170));
    EXPECT_EQ(h.q({"19"}).text, std::to_string(count + 2));
    EXPECT_EQ(h.q({"2"}).text, "0");

    const int64_t length = kHeader + (count + 2) * kRecord + 1;
    ASSERT_LE(length, kLargest);
    ASSERT_GT(length + kRecord, kLargest);
    EXPECT_EQ(lengthOf(file), length);
    EXPECT_EQ(bytesAt(file, 4, 4), le32(count + 2));
    std::vector<uint8_t> tail = bytesAt(file, length - 1 - kRecord, size_t(kRecord) + 1);
    EXPECT_EQ(std::string(tail.begin() + 1, tail.begin() + 7), "SECOND");
    EXPECT_EQ(tail.back(), 0x1A);

    h.start();
    ASSERT_EQ(h.q({"3", table}).text, "1");
    EXPECT_EQ(h.q({"19"}).text, std::to_string(count + 2));
    EXPECT_EQ(h.q({"30", "", "0", "NAME,THIRD"}), qbt::both(-170));
    EXPECT_EQ(h.q({"10", std::to_string(count + 2)}).text, "0");
    EXPECT_EQ(h.q({"26", "NAME"}).text, "SECOND");
    EXPECT_EQ(h.q({"2"}).text, "0");
    EXPECT_EQ(lengthOf(file), length);
  }
}

// A memo file whose header's next free block is stale (2, while record 2's
// text lies at block 3), grown by another program to just below the bound
// or past it: a text that needs new blocks is refused (-170), never written
// over record 2's; one that fits its own block is still rewritten in place.
TEST(SizeBound, MemoGuardHoldsAtEverySize) {
  for (int64_t memoLength : {kLargest - 300, kLargest + 4096}) {
    SCOPED_TRACE(memoLength);
    qbt::TempDir dir;
    const std::string table = dir.path("T"), memo = dir.path("T.DBT");
    qbt::Harness h;
    h.start();
    ASSERT_EQ(h.q({"33", table, "2", "NAME,C,8,NOTES,M", "1"}).text, "1");
    ASSERT_EQ(h.q({"30", "", "0", "NAME,ONE"}).text, "0");
    ASSERT_EQ(h.q({"25", "NOTES", "first"}).text, "5");
    ASSERT_EQ(h.q({"30", "", "0", "NAME,TWO"}).text, "0");
    ASSERT_EQ(h.q({"25", "NOTES", std::string(600, 'b')}).text, "600");  // blocks 2 and 3
    ASSERT_EQ(h.q({"30", "", "0", "NAME,THREE"}).text, "0");
    ASSERT_EQ(h.q({"25", "NOTES", "third"}).text, "5");  // block 4
    ASSERT_EQ(h.q({"2"}).text, "0");
    putAt(memo, 0, le32(2));
    setLength(memo, memoLength);
    const std::vector<uint8_t> head = bytesAt(memo, 0, 5 * 512);

    h.start();
    ASSERT_EQ(h.q({"3", table}).text, "1");
    EXPECT_EQ(h.q({"10", "1"}).text, "0");
    EXPECT_EQ(h.q({"25", "NOTES", std::string(700, 'x')}), qbt::both(-170));
    EXPECT_EQ(bytesAt(memo, 0, 5 * 512), head);
    EXPECT_EQ(lengthOf(memo), memoLength);
    EXPECT_EQ(h.q({"25", "NOTES", "uno"}).text, "3");
    EXPECT_EQ(h.q({"24", "NOTES"}).text, "uno");
    EXPECT_EQ(h.q({"10", "2"}).text, "0");
    EXPECT_EQ(h.q({"24", "NOTES"}).text, std::string(600, 'b'));
    EXPECT_EQ(h.q({"10", "3"}).text, "0");
    EXPECT_EQ(h.q({"24", "NOTES"}).text, "third");
    EXPECT_EQ(h.q({"2"}).text, "0");
    EXPECT_EQ(lengthOf(memo), memoLength);
  }
}

// An index another program grew to just below the bound: the first key that
// needs a new node is refused with the append it came with, and the table
// and the index stay as they were and match.
TEST(SizeBound, IndexNodePastTheBoundRefusesTheWrite) {
  qbt::TempDir dir;
  const std::string table = dir.path("T"), index = dir.path("NAMES"), ndx = dir.path("NAMES.NDX");
  qbt::Harness h;
  h.start();
  ASSERT_EQ(h.q({"33", table, "1", "NAME,C,8", "1"}).text, "1");
  ASSERT_EQ(h.q({"31", index, "NAME", "0", "0"}).text, "1");
  ASSERT_EQ(h.q({"2"}).text, "0");
  setLength(ndx, kLargest - 100);

  h.start();
  ASSERT_EQ(h.q({"3", table}).text, "1");
  ASSERT_EQ(h.q({"7", index}).text, "1");
  int written = 0;
  Reply refused;
  for (int r = 1; r <= 200; ++r) {
    Reply reply = h.q({"30", "", "0", "NAME,K" + std::to_string(1000 + r)});
    if (reply.text != "0") {
      refused = reply;
      break;
    }
    ++written;
  }
  EXPECT_EQ(refused, qbt::both(-170));
  EXPECT_GT(written, 0);
  EXPECT_EQ(h.q({"19"}).text, std::to_string(written));
  EXPECT_EQ(h.q({"34", "1"}).text, "0");
  EXPECT_EQ(h.q({"2"}).text, "0");
  EXPECT_EQ(lengthOf(ndx), kLargest - 100);
}

// The bound in the file layer, which every index write passes through: a
// write may end exactly at the largest length, not one byte past it.
TEST(SizeBound, LayerRefusesAWritePastTheBound) {
  qbt::TempDir dir;
  const std::string path = dir.path("F.NDX");
  qbt::writeFile(path, std::vector<uint8_t>(512, 0));
  int16_t h = qbx::fileOpen(path.c_str(), qbx::kOpenExisting);
  ASSERT_GT(h, 0);
  const uint8_t two[2] = {7, 7};
  EXPECT_EQ(qbx::fileWriteAt(h, kLargest - 1, two, 2), -1);
  EXPECT_EQ(qbx::fileWriteError(), -170);
  EXPECT_EQ(qbx::fileSize(h), 512);
  EXPECT_EQ(qbx::fileWriteAt(h, kLargest - 1, two, 1), 1);
  EXPECT_EQ(qbx::fileSize(h), kLargest);
  EXPECT_EQ(qbx::fileClose(h), 1);
  EXPECT_EQ(lengthOf(path), kLargest);
}

}  // namespace
