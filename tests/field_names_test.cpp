// Field names in any case: tables of GDAL and the shapefile writers store
// lower-case names. Every lookup by name finds them ASCII case-blind, and
// the stored names keep their bytes.
#include <gtest/gtest.h>

#include <string>

#include "dbf_fixture.h"
#include "harness.h"

using qbt::both;
using qbt::Reply;

namespace {

const std::string CR = "\r";

}  // namespace

TEST(FieldNames, EveryLookupByNameIsCaseBlind) {
  qbt::TempDir dir;
  qbt::Harness h;
  h.start();
  fixture::Table t;
  t.version = 0x83;
  t.fields = {{"name", 'C', 10}, {"Age", 'N', 3}, {"notes", 'M', 10}};
  t.records = {" Ann        25         0", " Bob        40         0"};
  qbt::writeFile(dir.path("L.DBF"), t.bytes());
  std::vector<uint8_t> memo(512, 0);
  memo[0] = 1;
  qbt::writeFile(dir.path("L.DBT"), memo);
  ASSERT_EQ(h.q({"3", dir.path("l")}), both(1));

  // The stored names are shown as stored.
  EXPECT_EQ(h.q({"29"}).text, "3" + CR + "name,C,10,0" + CR + "Age,N,3,0" + CR + "notes,M,10,0" + CR);
  ASSERT_EQ(h.q({"10", "1"}), both(0));
  for (const char* given : {"name", "NAME", "Name", "nAmE  "}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(h.q({"26", given}), (Reply{"Ann", "0"}));
  }
  EXPECT_EQ(h.q({"26", "AGE"}), (Reply{"25", "0"}));
  EXPECT_EQ(h.q({"26", "namex"}), both(-4));
  EXPECT_EQ(h.q({"22", "AGE"}).text, "65");

  // Writes by name, the memo commands, filters and index keys.
  EXPECT_EQ(h.q({"30", "", "2", "NAME,Cy\rage,35"}), both(0));
  EXPECT_EQ(h.q({"26", "Name"}), (Reply{"Cy", "0"}));
  EXPECT_EQ(h.q({"25", "NOTES", "hello"}), both(5));
  EXPECT_EQ(h.q({"24", "Notes"}), (Reply{"hello", "0"}));
  EXPECT_EQ(h.q({"11"}), both(0));
  EXPECT_EQ(h.q({"40", "NOTES", "ell"}), both(0));
  EXPECT_EQ(h.q({"35", "NAME = \"Cy\" .AND. AGE > 30"}), both(0));
  EXPECT_EQ(h.q({"21"}).text, "2");
  EXPECT_EQ(h.q({"35", " "}), both(0));
  ASSERT_EQ(h.q({"31", dir.path("names.ndx"), "UPPER(NAME)", "0", "0"}), both(1));
  std::string key = h.q({"45", "1", "cy"}).text;
  EXPECT_EQ(key, "CY        ");
  EXPECT_EQ(h.q({"13", key}), both(0));
  EXPECT_EQ(h.q({"26", "name"}), (Reply{"Cy", "0"}));
  EXPECT_EQ(h.q({"34", "1"}), both(0));

  // Globals mode writes the global of each field under its stored name;
  // globals are found case-blind as well.
  EXPECT_EQ(h.q({"28", "G"}), both(0));
  EXPECT_EQ(h.globalText("NAME"), "Cy");
  ASSERT_EQ(h.q({"6"}), both(0));
  // The names on disk keep their bytes.
  std::vector<uint8_t> after = qbt::readFile(dir.path("L.DBF"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data() + 32)), "name");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data() + 64)), "Age");
}
