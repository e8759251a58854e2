// Every command the engine answers, in one list: its number, where it runs,
// the arguments it needs (the command number included; fewer reply -7 before
// its handler runs), its handler and its name. The dispatcher's rows and the
// names the quillbox program shows are both made from it. It needs no other
// header, and expanding it names a handler only where a row keeps one, so a
// host that only loads the library can include it.
//
//   X(number, kind, minArguments, handler, name)
//   kind  Fixed    answered by the dispatcher itself (no handler row)
//         Session  run between a session load and store, lastError cleared
//         Global   on host globals, without a session
#pragma once

// clang-format off
#define QBX_COMMANDS(X)                                                           \
  X(0,   Fixed,   1, none,                     "version")                         \
  X(1,   Fixed,   1, none,                     "start session")                   \
  X(2,   Fixed,   1, none,                     "end session")                     \
  X(3,   Session, 2, commandOpenTable,         "open table")                      \
  X(4,   Session, 2, commandCloseTable,        "close table")                     \
  X(5,   Session, 2, commandSelectTable,       "select table")                    \
  X(6,   Session, 1, commandCloseAllTables,    "close all tables")                \
  X(7,   Session, 2, commandOpenIndex,         "open index")                      \
  X(8,   Session, 2, commandCloseIndex,        "close index")                     \
  X(9,   Session, 2, commandSelectIndex,       "select index")                    \
  X(10,  Session, 2, commandGotoRecord,        "go to record")                    \
  X(11,  Session, 1, commandGoTop,             "go to top")                       \
  X(12,  Session, 1, commandGoBottom,          "go to bottom")                    \
  X(13,  Session, 2, commandFindKey,           "find key")                        \
  X(14,  Session, 2, commandSkip,              "skip records")                    \
  X(15,  Session, 3, commandDeleteRecords,     "delete records")                  \
  X(16,  Session, 3, commandRecallRecords,     "recall records")                  \
  X(17,  Session, 3, commandRemoveRecords,     "remove records")                  \
  X(18,  Session, 1, commandPack,              "pack")                            \
  X(19,  Session, 1, commandRecordCount,       "record count")                    \
  X(20,  Session, 2, commandIsDeleted,         "is deleted")                      \
  X(21,  Session, 1, commandCurrentRecord,     "current record number")           \
  /* 22 checks its field argument itself, after the table */                      \
  X(22,  Session, 1, sumField,                 "sum numeric field")               \
  X(23,  Fixed,   1, none,                     "fixed reply")                     \
  X(24,  Session, 2, commandReadMemo,          "read memo")                       \
  X(25,  Session, 3, commandWriteMemo,         "write memo")                      \
  X(26,  Session, 2, commandReadFieldByName,   "read field by name")              \
  X(27,  Session, 2, commandReadFieldByNumber, "read field by number")            \
  X(28,  Session, 2, commandReadRecord,        "read record")                     \
  X(29,  Session, 1, commandTableStructure,    "table structure")                 \
  X(30,  Session, 3, commandWriteRecord,       "write record")                    \
  X(31,  Session, 5, commandCreateIndex,       "create index")                    \
  X(32,  Session, 2, commandRebuildIndex,      "rebuild index")                   \
  X(33,  Session, 5, commandCreateTable,       "create table")                    \
  X(34,  Session, 2, commandCheckIndex,        "check index")                     \
  X(35,  Session, 2, commandSetFilter,         "set filter")                      \
  X(36,  Session, 1, commandCurrentTable,      "current table number")            \
  X(38,  Session, 3, commandScramble,          "scramble text")                   \
  X(39,  Session, 3, commandUnscramble,        "unscramble text")                 \
  X(40,  Session, 3, commandSearchMemo,        "search memo field")               \
  X(41,  Session, 2, convertLineEnds,          "convert line ends")               \
  X(42,  Fixed,   1, none,                     "platform tag")                    \
  X(43,  Session, 2, commandCheckTable,        "check table")                     \
  X(44,  Session, 2, commandKeyExpression,     "key expression")                  \
  X(45,  Session, 2, commandMakeKeyText,       "make key text")                   \
  X(46,  Session, 3, commandKeyFieldNames,     "key field names")                 \
  X(47,  Session, 2, commandKeyOrder,          "key order")                       \
  X(48,  Session, 1, commandLibraryFolder,     "library folder")                  \
  X(49,  Session, 3, commandReadMemoPiece,     "read memo piece")                 \
  X(50,  Session, 1, commandStoredState,       "stored state")                    \
  X(51,  Session, 2, commandAppendRecords,     "append records")                  \
  X(201, Global,  2, commandReadGlobal,        "read global")                     \
  X(202, Global,  3, commandWriteGlobal,       "write global")
// clang-format on
