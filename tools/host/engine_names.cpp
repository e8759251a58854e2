#include "engine_names.h"

#include "error_list.h"

namespace qbtool {

namespace {

struct Meaning {
  int code;
  const char* text;
};

#define QBX_MEANING_ROW(name, number, meaning) {number, meaning},
constexpr Meaning kMeanings[] = {QBX_ERRORS(QBX_MEANING_ROW)};
#undef QBX_MEANING_ROW

struct Command {
  int number;
  const char* name;
};

constexpr Command kCommands[] = {
    {0, "version"},           {1, "start session"},        {2, "end session"},          {3, "open table"},
    {4, "close table"},       {5, "select table"},         {6, "close all tables"},     {7, "open index"},
    {8, "close index"},       {9, "select index"},         {10, "go to record"},        {11, "go to top"},
    {12, "go to bottom"},     {13, "find key"},            {14, "skip records"},        {15, "delete records"},
    {16, "recall records"},   {17, "remove records"},      {18, "pack"},                {19, "record count"},
    {20, "is deleted"},       {21, "current record number"}, {22, "sum numeric field"}, {23, "fixed reply"},
    {24, "read memo"},        {25, "write memo"},          {26, "read field by name"},  {27, "read field by number"},
    {28, "read record"},      {29, "table structure"},     {30, "write record"},        {31, "create index"},
    {32, "rebuild index"},    {33, "create table"},        {34, "check index"},         {35, "set filter"},
    {36, "current table number"}, {38, "scramble text"},   {39, "unscramble text"},     {40, "search memo field"},
    {41, "convert line ends"}, {42, "platform tag"},       {43, "check table"},         {44, "key expression"},
    {45, "make key text"},    {46, "key field names"},     {47, "key order"},
    {48, "library folder"},      {201, "read global"},
    {202, "write global"},
};

}  // namespace

const char* engineErrorMeaning(int code) {
  for (const Meaning& m : kMeanings)
    if (m.code == code) return m.text;
  return nullptr;
}

const char* engineCommandName(int number) {
  for (const Command& c : kCommands)
    if (c.number == number) return c.name;
  return nullptr;
}

}  // namespace qbtool
