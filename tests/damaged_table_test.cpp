// Files that are not tables, or damaged ones: each open fails with its code,
// takes no table slot, leaves no file open and leaves the file as it was.
// Meant to run under the address and undefined-behaviour sanitizers too.
#include <dirent.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dbf_fixture.h"
#include "harness.h"
#include "table/engine.h"

using qbt::Reply;
using qbt::TempDir;

namespace {

// Counts the directory entries under /proc/self/fd. The total also takes in "." and ".." and the
// descriptor that opendir itself holds, so it is higher than the real number of open files; this
// extra is the same at every call, and only two counts compared with each other mean anything.
int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The undamaged table the cases start from. A record text is the blank deletion flag, then NAME
// padded to 10 and the 8 digits of BORN: 1 + 10 + 8 = 19 bytes.
fixture::Table sound() {
  fixture::Table t;
  t.fields = {{"NAME", 'C', 10}, {"BORN", 'D', 8}};
  t.records = {" Ann       19960305", " Bob       19800101"};
  return t;
}

// Changes the description before the bytes are built from it, for damage that is easier to state
// as fields and lengths than as single bytes.
std::vector<uint8_t> with(std::function<void(fixture::Table&)> change) {
  fixture::Table t = sound();
  change(t);
  return t.bytes();
}

// Patches the finished bytes, so whatever the change does not touch still describes the sound
// table and contradicts the patched value.
std::vector<uint8_t> edited(std::function<void(std::vector<uint8_t>&)> change) {
  std::vector<uint8_t> b = sound().bytes();
  change(b);
  return b;
}

// Low byte first, as the header stores its lengths: 32768 becomes 00 80. The caller keeps at + 1
// inside the vector.
void putShort(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

void putLong(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A code of 0 means that the open must succeed; other values are the exact reply expected.
struct Damage {
  const char* what;
  std::vector<uint8_t> bytes;
  int code;
};

// Offsets patched below: 0 version, 4 record count, 8 header length, 10 record length, 96 end
// mark. The descriptors start at 32 and 64, so a header length of 65 ends one byte into the
// second. For the last case, 113025455 * 19 = 2147483645 still fits a signed 32-bit number, but
// the 97 header bytes take it past 2147483647.
std::vector<Damage> damages() {
  std::vector<uint8_t> full = sound().bytes();  // header 97, record 19
  std::vector<Damage> d = {
      {"empty file", {}, -200},
      {"one byte", {0x03}, -200},
      {"cut inside the first 10 bytes", {full.begin(), full.begin() + 9}, -200},
      {"exactly the first 10 bytes", {full.begin(), full.begin() + 10}, -200},
      {"cut inside the descriptors", {full.begin(), full.begin() + 50}, -200},
      {"cut before the stated header length", {full.begin(), full.begin() + 96}, -200},
      // dBASE 7's first 48-byte descriptor runs past this header's length.
      {"version 0x04", edited([](auto& b) { b[0] = 0x04; }), -205},
      {"version 0x02 (dBASE II)", edited([](auto& b) { b[0] = 0x02; }), -200},
      {"version 0x05", edited([](auto& b) { b[0] = 0x05; }), -200},
      {"version 0xFF", edited([](auto& b) { b[0] = 0xFF; }), -200},
      // Other dialects open, read only.
      {"version 0x30", edited([](auto& b) { b[0] = 0x30; }), 0},
      {"version 0x8B", edited([](auto& b) { b[0] = 0x8B; }), 0},
      {"version 0xFB", edited([](auto& b) { b[0] = 0xFB; }), 0},
      {"text file", std::vector<uint8_t>(200, 'a'), -200},
      {"header length 32768", edited([](auto& b) { putShort(b, 8, 32768); }), -200},
      {"header length 65535", edited([](auto& b) { putShort(b, 8, 65535); }), -200},
      {"header length 0", edited([](auto& b) { putShort(b, 8, 0); }), -200},
      {"header length 10", edited([](auto& b) { putShort(b, 8, 10); }), -200},
      {"header length 32", edited([](auto& b) { putShort(b, 8, 32); }), -200},
      {"header length ends inside the first descriptor", edited([](auto& b) { putShort(b, 8, 40); }), -205},
      {"header length ends inside the second descriptor", edited([](auto& b) { putShort(b, 8, 65); }), -205},
      {"header length ends at a descriptor, no end mark", edited([](auto& b) { putShort(b, 8, 64); }), -205},
      {"descriptors run past the header length", edited([](auto& b) { putShort(b, 8, 90); }), -205},
      // Another byte where the end mark goes: header and record length agree.
      {"another byte as the end mark", edited([](auto& b) { b[96] = 'X'; }), 0},
      {"another byte as the end mark, the header one longer",
       with([](fixture::Table& t) { t.headerEnd = 0x0A; t.headerLength = 98; }), -205},
      {"record length 0", edited([](auto& b) { putShort(b, 10, 0); }), -205},
      {"fields sum to more than the record length", edited([](auto& b) { putShort(b, 10, 18); }), -205},
      {"a high length byte that does not fill the record", with([](fixture::Table& t) {
         // Read as a high length byte, this 1 would make NAME 256 + 10 = 266 bytes and the record
         // 275, which does not match the stated 30. The table must still open.
         t.fields[0].decimals = 1;
         t.statedRecordLength = 30;
       }), 0},
      // Not damage: a header longer than its descriptors and their end mark.
      {"header padded past the end mark", with([](fixture::Table& t) { t.headerLength = 120; }), 0},
      {"no fields", with([](fixture::Table& t) { t.fields.clear(); t.records = {" ", " "}; }), -200},
      {"field length 0", with([](fixture::Table& t) { t.fields[0].length = 0; }), -200},
      {"date field shorter than 8", with([](fixture::Table& t) { t.fields[1].length = 3; }), -200},
      {"memo field shorter than 10", with([](fixture::Table& t) { t.fields[1] = {"NOTES", 'M', 4}; }), -200},
      {"record length above 32767",
       with([](fixture::Table& t) {
         // 129 * 255 + 1 = 32896 passes 32767; 128 such fields would give 32641 and stay below it.
         t.fields.assign(129, fixture::Field{"F", 'C', 255});
         t.records.clear();
       }),
       -260},
      {"record count -1", edited([](auto& b) { putLong(b, 4, 0xFFFFFFFF); }), -280},
      {"record count -2147483648", edited([](auto& b) { putLong(b, 4, 0x80000000); }), -280},
      {"record count 2147483647", edited([](auto& b) { putLong(b, 4, 0x7FFFFFFF); }), -280},
      {"record count whose length passes 32 bits", edited([](auto& b) { putLong(b, 4, 113025455); }), -280},
  };
  return d;
}

}  // namespace

// One engine serves the whole list, so a slot or descriptor left by one case would show up in the
// cases after it.
TEST(DamagedTable, EveryDamageHasItsCodeAndLeavesNothingBehind) {
  TempDir dir;
  qbt::Harness h;
  h.start();
  // Taken after the start, so that files the engine may hold from then on are not counted as
  // leaks.
  int descriptorsBefore = openDescriptors();
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    qbt::writeFile(dir.path("BAD.DBF"), d.bytes);
    // Read anew for each case, because only the effect of this one open is compared.
    int16_t freeBefore = qbx::engine.tableList->firstFree;
    Reply r = h.q({"3", dir.path("bad")});
    if (d.code == 0) {
      EXPECT_EQ(r, (Reply{"1", "1"}));
      // Closing here frees number 1 for the next case and brings the descriptor count back before
      // it is checked below.
      EXPECT_EQ(h.q({"6"}), (Reply{"0", "0"}));
    } else {
      EXPECT_EQ(r, (Reply{std::to_string(d.code), std::to_string(d.code)}));
      EXPECT_EQ(h.q({"36"}), (Reply{"-240", "-240"}));
      // -1 is the value with no table open.
      EXPECT_EQ(qbx::engine.openTables, -1);
      EXPECT_EQ(qbx::engine.tableList->firstFree, freeBefore);
      // Command 43 takes the same road.
      EXPECT_EQ(h.q({"43", dir.path("bad")}).text, std::to_string(d.code));
    }
    EXPECT_EQ(qbt::readFile(dir.path("BAD.DBF")), d.bytes) << "the file is left as it was";
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
  }
}

TEST(DamagedTable, DamagedOpenBesideOpenTablesChangesNothing) {
  TempDir dir;
  qbt::Harness h;
  h.start();
  qbt::writeFile(dir.path("GOOD.DBF"), sound().bytes());
  // The header ends one byte into the second descriptor, which fails with -205 only after the file
  // has been opened and its start read.
  qbt::writeFile(dir.path("BAD.DBF"), edited([](auto& b) { putShort(b, 8, 65); }));
  ASSERT_EQ(h.q({"3", dir.path("good")}), (Reply{"1", "1"}));
  // Moves off the first record, so that the check of command 21 below can tell a kept position
  // from a reset one.
  ASSERT_EQ(h.q({"10", "2"}), (Reply{"0", "0"}));
  EXPECT_EQ(h.q({"3", dir.path("bad")}), (Reply{"-205", "-205"}));
  EXPECT_EQ(h.q({"36"}), (Reply{"1", "0"})) << "the selection stays";
  EXPECT_EQ(h.q({"21"}), (Reply{"2", "0"}));
  // GOOD2.DBF does not exist yet, so this open fails for want of a file; it is written only
  // afterwards.
  EXPECT_EQ(h.q({"3", dir.path("good2")}), (Reply{"-120", "-120"}));
  qbt::writeFile(dir.path("GOOD2.DBF"), sound().bytes());
  // Number 2 shows that neither failed open used up a table number.
  EXPECT_EQ(h.q({"3", dir.path("good2")}), (Reply{"2", "2"})) << "the next free number";
}
