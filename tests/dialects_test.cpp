// Tables of the other xBase dialects, built byte by byte: Visual FoxPro with
// every type it adds, FoxPro 2, dBASE IV and dBASE 7, and FoxPro's types in
// a dBASE III table. Every reading command reads them; every write refuses
// with -215 and the files stay byte for byte as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

using qbt::both;
using qbt::Reply;

namespace {

using Bytes = std::vector<uint8_t>;
const std::string CR = "\r";

struct Col {
  std::string name;
  char type;
  int length;
  int decimals = 0;
  uint8_t flags = 0;  // Visual FoxPro: 0x01 system, 0x02 may be null
};

void put(Bytes& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
Bytes le(uint64_t v, int width) {
  Bytes b(static_cast<size_t>(width), 0);
  put(b, 0, v, width);
  return b;
}
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes dbl(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return le(bits, 8);
}
// dBASE 7's binary numbers, which sort as bytes: most significant byte
// first, an integer's sign bit flipped; a positive double's sign bit set, a
// negative double's bits inverted.
Bytes int7(int32_t v) { return be32(uint32_t(v) ^ 0x80000000u); }
Bytes dbl7(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  bits = (bits >> 63) ? ~bits : bits | uint64_t(1) << 63;
  Bytes b(8, 0);
  for (int i = 0; i < 8; ++i) b[size_t(i)] = uint8_t(bits >> (56 - 8 * i));
  return b;
}
Bytes text(const std::string& s, size_t width) {
  Bytes b(s.begin(), s.end());
  b.resize(width, ' ');
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A table: the header of the dialect (32-byte descriptors from 32, or
// dBASE 7's 48-byte ones from 68), the records given whole, the end mark.
Bytes table(uint8_t version, const std::vector<Col>& cols, const std::vector<Bytes>& records, bool level7 = false,
            size_t linkArea = 0) {
  size_t first = level7 ? 68 : 32, size = level7 ? 48 : 32;
  size_t headerLength = first + size * cols.size() + 1 + linkArea;
  int recordLength = 1;
  for (const Col& c : cols) recordLength += c.length;
  Bytes h(headerLength, 0);
  h[0] = version;
  h[1] = 124, h[2] = 1, h[3] = 4;
  put(h, 4, records.size(), 4);
  put(h, 8, headerLength, 2);
  put(h, 10, uint64_t(recordLength), 2);
  int offset = 1;
  for (size_t i = 0; i < cols.size(); ++i) {
    uint8_t* d = h.data() + first + size * i;
    std::memcpy(d, cols[i].name.data(), cols[i].name.size());
    size_t typeAt = level7 ? 32 : 11;
    d[typeAt] = uint8_t(cols[i].type);
    d[typeAt + (level7 ? 1 : 5)] = uint8_t(cols[i].length);
    d[typeAt + (level7 ? 2 : 6)] = uint8_t(cols[i].decimals);
    if (!level7) {
      put(h, first + size * i + 12, uint64_t(offset), 4);
      d[18] = cols[i].flags;
    }
    offset += cols[i].length;
  }
  h[first + size * cols.size()] = 0x0D;
  for (const Bytes& r : records) {
    EXPECT_EQ(int(r.size()), recordLength);
    h.insert(h.end(), r.begin(), r.end());
  }
  h.push_back(0x1A);
  return h;
}

// A FoxPro memo file of 64-byte blocks; each memo is (type, bytes), from block 8.
Bytes fpt(const std::vector<std::pair<uint32_t, std::string>>& memos) {
  const size_t block = 64;
  Bytes f(512, 0);
  for (const auto& [type, data] : memos) {
    Bytes m = cat({be32(type), be32(uint32_t(data.size())), Bytes(data.begin(), data.end())});
    m.resize((m.size() + block - 1) / block * block, 0);
    f.insert(f.end(), m.begin(), m.end());
  }
  Bytes next = be32(uint32_t(f.size() / block));
  std::copy(next.begin(), next.end(), f.begin());
  f[6] = 0, f[7] = uint8_t(block);
  return f;
}

// A dBASE IV memo file of 512-byte blocks; each text behind FF FF 08 00.
Bytes dbt4(const std::vector<std::string>& texts) {
  Bytes f(512, 0);
  put(f, 20, 512, 2);
  for (const std::string& t : texts) {
    Bytes m = cat({{0xFF, 0xFF, 0x08, 0x00}, le(8 + t.size(), 4), Bytes(t.begin(), t.end())});
    m.resize((m.size() + 511) / 512 * 512, 0);
    f.insert(f.end(), m.begin(), m.end());
  }
  put(f, 0, f.size() / 512, 4);
  return f;
}

class Dialects : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }
  std::string at(const std::string& name) { return dir.path(name); }
  // Every field of record r by command 26, with its flag when it is not 0.
  std::string fields(int r, const std::vector<std::string>& names) {
    EXPECT_EQ(h.q({"10", std::to_string(r)}), both(0));
    std::string out;
    for (const std::string& n : names) {
      Reply v = h.q({"26", n});
      out += n + "=" + v.text + (v.flag == "0" ? "" : "(" + v.flag + ")") + ";";
    }
    return out;
  }
  // Every command that writes refuses with -215; the files stay as they were.
  void everyWriteRefused(const std::vector<std::string>& files, const std::string& field, int records = 2) {
    std::vector<Bytes> before;
    for (const std::string& f : files) before.push_back(qbt::readFile(at(f)));
    EXPECT_EQ(h.q({"10", "1"}), both(0));
    EXPECT_EQ(h.q({"30", "", "1", field + ",x"}), both(-215));
    EXPECT_EQ(h.q({"30", "", "0", field + ",x"}), both(-215));
    EXPECT_EQ(h.q({"15", "1", "1"}).flag, "-215");
    EXPECT_EQ(h.q({"18"}), both(-215));
    EXPECT_EQ(h.q({"17", "1", "1"}).flag, "-215");
    EXPECT_EQ(h.q({"19"}), both(records)) << "nothing appended or removed";
    EXPECT_EQ(h.q({"6"}), both(0));
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(qbt::readFile(at(files[i])), before[i]) << files[i];
  }
  qbt::TempDir dir;
  qbt::Harness h;
};

}  // namespace

// Visual FoxPro: the link area, 4-byte memo pointers into an .FPT, the null
// flags, and the types I B Y T V Q G.
TEST_F(Dialects, VisualFoxProEveryType) {
  std::vector<Col> cols = {{"NAME", 'C', 8, 0, 0x02}, {"CNT", 'I', 4, 0, 0x02}, {"AMT", 'B', 8, 2},
                           {"PAY", 'Y', 8, 4},       {"STAMP", 'T', 8},      {"NICK", 'V', 6, 0, 0x02},
                           {"RAW", 'Q', 4},          {"NOTES", 'M', 4},      {"PIC", 'G', 4},
                           {"BORN", 'D', 8},         {"OK", 'L', 1},         {"_NullFlags", '0', 1, 0, 0x05}};
  // Bits: NAME null 0; CNT null 1; NICK length 2, null 3; RAW length 4.
  Bytes r1 = cat({{' '}, text("Ann", 8), le(7, 4), dbl(2.5), le(uint64_t(123456), 8),
                  cat({le(2451545, 4), le(4 * 3600000 + 5 * 60000 + 6000 + 789, 4)}), text("Jo", 5), {2},
                  {0xDE, 0xAD, 0x00, 2}, le(8, 4), le(9, 4), text("19960305", 8), {'T'}, {uint8_t(1 << 2 | 1 << 4)}});
  Bytes r2 = cat({{'*'}, text("", 8), le(0, 4), dbl(-1e-5), le(uint64_t(-10002), 8), le(0, 8), text("Full66", 6),
                  {1, 2, 3, 4}, le(10, 4), le(0, 4), text("", 8), {' '}, {uint8_t(1 << 0 | 1 << 1)}});
  qbt::writeFile(at("V.DBF"), table(0x30, cols, {r1, r2}, false, 263));
  qbt::writeFile(at("V.FPT"), fpt({{1, "first memo"}, {2, std::string("\x01\x02\xFF", 3)}, {1, "second memo"}}));
  ASSERT_EQ(h.q({"3", at("v")}), both(1));
  EXPECT_EQ(h.q({"29"}).text, "12" + CR + "NAME,C,8,0" + CR + "CNT,I,4,0,number" + CR + "AMT,B,8,2,number" + CR +
                                  "PAY,Y,8,4,number" + CR + "STAMP,T,8,0,datetime" + CR + "NICK,V,6,0,text" + CR +
                                  "RAW,Q,4,0,binary" + CR + "NOTES,M,4,0,memo" + CR + "PIC,G,4,0,binarymemo" + CR +
                                  "BORN,D,8,0" + CR + "OK,L,1,0" + CR + "_NullFlags,0,1,0,system" + CR);
  std::vector<std::string> names = {"NAME", "CNT", "AMT", "PAY", "STAMP", "NICK", "RAW", "BORN", "OK"};
  EXPECT_EQ(fields(1, names),
            "NAME=Ann;CNT=7;AMT=2.5;PAY=12.3456;STAMP=20000101040506;NICK=Jo;RAW=3q0=;BORN=19960305;OK=T;");
  EXPECT_EQ(fields(2, names), "NAME=(1);CNT=(1);AMT=-1e-05;PAY=-1.0002;STAMP=;NICK=Full66;RAW=AQIDBA==;BORN=        ;OK= ;");
  // Memos: a text, bytes as base64, none.
  ASSERT_EQ(h.q({"10", "1"}), both(0));
  EXPECT_EQ(h.q({"24", "NOTES"}), (Reply{"first memo", "0"}));
  EXPECT_EQ(h.q({"24", "PIC"}), (Reply{"AQL/", "0"}));
  ASSERT_EQ(h.q({"10", "2"}), both(0));
  EXPECT_EQ(h.q({"24", "notes"}), (Reply{"second memo", "0"}));
  EXPECT_EQ(h.q({"24", "PIC"}), (Reply{"", "0"}));
  EXPECT_EQ(h.q({"28", "C"}).text, "2" + CR + "Y" + CR + "NAME,C," + CR + "CNT,I," + CR + "AMT,B,-1e-05" + CR +
                                       "PAY,Y,-1.0002" + CR + "STAMP,T," + CR + "NICK,V,Full66" + CR +
                                       "RAW,Q,AQIDBA==" + CR + "NOTES,M" + CR + "PIC,G" + CR + "BORN,D,        " +
                                       CR + "OK,L, " + CR + "_NullFlags,0,Aw==" + CR);

  // Sums, filters, memo search and an index of its own over the numbers.
  EXPECT_EQ(h.q({"22", "CNT"}).text, "7");
  EXPECT_EQ(h.q({"22", "PAY"}).text, "11.3454");
  EXPECT_EQ(h.q({"35", "AMT < 0 .AND. PAY < 0"}), both(0));
  EXPECT_EQ(h.q({"21"}).text, "2");
  EXPECT_EQ(h.q({"35", "NICK = \"Jo\""}), both(0));
  EXPECT_EQ(h.q({"21"}).text, "1");
  EXPECT_EQ(h.q({"35", " "}), both(0));
  EXPECT_EQ(h.q({"11"}), both(0));
  EXPECT_EQ(h.q({"40", "NOTES", "SECOND"}), both(0));
  EXPECT_EQ(h.q({"21"}).text, "2");
  ASSERT_EQ(h.q({"31", at("amt.ndx"), "AMT", "0", "0"}), both(1));
  EXPECT_EQ(h.q({"11"}), both(0));
  EXPECT_EQ(h.q({"21"}).text, "2") << "-1e-05 comes before 2.5";
  EXPECT_EQ(h.q({"13", "2.5"}), both(0));
  EXPECT_EQ(h.q({"21"}).text, "1");
  EXPECT_EQ(h.q({"34", "1"}), both(0));
  EXPECT_EQ(h.q({"8", "1"}), both(0));
  everyWriteRefused({"V.DBF", "V.FPT"}, "NAME");
  // A memo write refuses too.
  Bytes memo = qbt::readFile(at("V.FPT"));
  ASSERT_EQ(h.q({"3", at("v")}), both(1));
  ASSERT_EQ(h.q({"10", "1"}), both(0));
  EXPECT_EQ(h.q({"25", "NOTES", "new"}), both(-215));
  EXPECT_EQ(h.q({"6"}), both(0));
  EXPECT_EQ(qbt::readFile(at("V.FPT")), memo);
}

// FoxPro 2 (0xF5): an .FPT memo with 10-digit block numbers, F fields.
TEST_F(Dialects, FoxPro2) {
  std::vector<Col> cols = {{"NAME", 'C', 6}, {"RATE", 'F', 8, 3}, {"NOTES", 'M', 10}};
  // A text of 40,000 bytes and 30,000 bytes of a picture, each longer than
  // one read of 24 gives: 49 reads the rest.
  std::string longText;
  for (int i = 0; longText.size() < 40000; ++i) longText += std::to_string(i) + ' ';
  longText.resize(40000);
  const int32_t second = 8 + 1, third = second + (8 + 40000 + 63) / 64;
  qbt::writeFile(at("F.DBF"),
                 table(0xF5, cols,
                       {cat({{' '}, text("Ann", 6), text("   1.250", 8), text("         8", 10)}),
                        cat({{' '}, text("Bob", 6), text("  -2.000", 8), text(std::to_string(second), 10)}),
                        cat({{' '}, text("Cy", 6), text("", 8), text(std::to_string(third), 10)})}));
  qbt::writeFile(at("f.fpt"), fpt({{1, "fox text"}, {1, longText}, {0, std::string(30000, '\0')}}));
  ASSERT_EQ(h.q({"3", at("f")}), both(1));
  EXPECT_EQ(fields(1, {"NAME", "RATE", "NOTES"}), "NAME=Ann;RATE=1.250;NOTES=8;");
  EXPECT_EQ(h.q({"24", "NOTES"}), (Reply{"fox text", "0"}));
  ASSERT_EQ(h.q({"10", "2"}), both(0));
  EXPECT_EQ(h.q({"24", "NOTES"}).text + h.q({"49", "NOTES", "32767"}).text, longText);
  ASSERT_EQ(h.q({"10", "3"}), both(0));
  std::string picture = h.q({"24", "NOTES"}).text;
  EXPECT_EQ(picture.size(), 32767u);
  picture += h.q({"49", "NOTES", "32767"}).text;
  EXPECT_EQ(picture, std::string(40000, 'A')) << "base64 of 30,000 zero bytes, in two pieces";
  EXPECT_EQ(h.q({"49", "NOTES", "40000"}), (Reply{"", "0"}));
  EXPECT_EQ(h.q({"22", "RATE"}).text, "-0.75");
  everyWriteRefused({"F.DBF", "f.fpt"}, "NAME", 3);
}

// dBASE IV (0x8B): its .DBT gives the block size and a length per text.
TEST_F(Dialects, DbaseFour) {
  std::vector<Col> cols = {{"NAME", 'C', 6}, {"NOTES", 'M', 10}, {"BLOB", 'B', 10}};
  qbt::writeFile(at("D4.DBF"), table(0x8B, cols,
                                     {cat({{' '}, text("Ann", 6), text("         1", 10), text("         2", 10)}),
                                      cat({{' '}, text("Bob", 6), text("         3", 10), text("", 10)})}));
  qbt::writeFile(at("D4.DBT"), dbt4({"dBASE IV text", std::string("\0\1", 2), std::string(700, 'l')}));
  ASSERT_EQ(h.q({"3", at("d4")}), both(1));
  EXPECT_EQ(h.q({"29"}).text, "3" + CR + "NAME,C,6,0" + CR + "NOTES,M,10,0,memo" + CR + "BLOB,B,10,0,binarymemo" + CR);
  ASSERT_EQ(h.q({"10", "1"}), both(0));
  EXPECT_EQ(h.q({"24", "NOTES"}), (Reply{"dBASE IV text", "0"}));
  EXPECT_EQ(h.q({"24", "BLOB"}), (Reply{"AAE=", "0"}));
  ASSERT_EQ(h.q({"10", "2"}), both(0));
  EXPECT_EQ(h.q({"24", "NOTES"}), (Reply{std::string(700, 'l'), "0"}));
  everyWriteRefused({"D4.DBF", "D4.DBT"}, "NAME");
}

// dBASE 7 (0x04): 48-byte descriptors after the language driver's name.
TEST_F(Dialects, DbaseSeven) {
  std::vector<Col> cols = {{"NAME", 'C', 6}, {"COUNT", 'I', 4}, {"RATIO", 'O', 8}, {"SEEN", '@', 8}, {"ID", '+', 4}};
  qbt::writeFile(at("D7.DBF"),
                 table(0x04, cols,
                       // The time stamp: milliseconds from day 1, 1 January of year 1.
                       {cat({{' '}, text("Ann", 6), int7(-5), dbl7(0.1), dbl7(738575.0 * 86400000 + 3723000), int7(1)}),
                        cat({{' '}, text("Bob", 6), int7(12), dbl7(-1e100), le(0, 8), int7(2)})},
                       true));
  ASSERT_EQ(h.q({"3", at("d7")}), both(1));
  EXPECT_EQ(fields(1, {"NAME", "COUNT", "RATIO", "SEEN", "ID"}),
            "NAME=Ann;COUNT=-5;RATIO=0.1;SEEN=20230224010203;ID=1;");
  EXPECT_EQ(fields(2, {"NAME", "COUNT", "RATIO", "SEEN", "ID"}), "NAME=Bob;COUNT=12;RATIO=-1e+100;SEEN=;ID=2;");
  EXPECT_EQ(h.q({"22", "COUNT"}).text, "7");
  // The numbers are numbers in expressions, and an index over them sorts.
  EXPECT_EQ(h.q({"35", "RATIO < 0 .AND. COUNT > 10"}), both(0));
  EXPECT_EQ(h.q({"21"}).text, "2");
  EXPECT_EQ(h.q({"35", " "}), both(0));
  ASSERT_EQ(h.q({"31", at("count.ndx"), "COUNT", "0", "0"}), both(1));
  EXPECT_EQ(h.q({"11"}), both(0));
  EXPECT_EQ(h.q({"21"}).text, "1") << "-5 before 12";
  EXPECT_EQ(h.q({"8", "1"}), both(0));
  everyWriteRefused({"D7.DBF"}, "NAME");
}

// FoxPro's currency and date-time in a dBASE III table (version 0x03): read
// as FoxPro reads them, and the table is read only.
TEST_F(Dialects, FoxProTypesInADbaseThreeTable) {
  std::vector<Col> cols = {{"NAME", 'C', 4}, {"PRICE", 'Y', 8, 4}, {"WHEN", 'T', 8}};
  Bytes one = cat({{' '}, text("a", 4), le(10000, 8), cat({le(2451545, 4), le(43200000, 4)})});
  Bytes two = cat({{' '}, text("b", 4), le(8589934591ULL, 8), cat({le(2440588, 4), le(86399000, 4)})});
  Bytes three = cat({{' '}, text("c", 4), le(uint64_t(-10002), 8), le(0, 8)});
  qbt::writeFile(at("Y.DBF"), table(0x03, cols, {one, two, three}));
  ASSERT_EQ(h.q({"3", at("y")}), both(1));
  EXPECT_EQ(fields(1, {"PRICE", "WHEN"}), "PRICE=1.0000;WHEN=20000101120000;");
  EXPECT_EQ(fields(2, {"PRICE", "WHEN"}), "PRICE=858993.4591;WHEN=19700101235959;");
  EXPECT_EQ(fields(3, {"PRICE", "WHEN"}), "PRICE=-1.0002;WHEN=;");
  Bytes file = qbt::readFile(at("Y.DBF"));
  EXPECT_EQ(h.q({"30", "", "1", "NAME,x"}), both(-215));
  EXPECT_EQ(h.q({"6"}), both(0));
  EXPECT_EQ(qbt::readFile(at("Y.DBF")), file);
}
