// Temporary weak stand-ins so every module links while the engine is being built.
// Real definitions override them; this file goes when the engine is complete.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wreturn-type"
#include "command/command.h"
#include "command/errors.h"
#include "command/host_services.h"
#include "command/session.h"
#include "command/utility.h"
#include "expr/expr.h"
#include "expr/query.h"
#include "field/data_commands.h"
#include "field/field.h"
#include "index/index.h"
#include "index/index_commands.h"
#include "table/engine.h"
#include "table/file_io.h"
#include "table/memo.h"
#include "table/record_write.h"
#include "table/records.h"
#include "table/table_file.h"
namespace qbx {
// A weak body gives way only when an object file with the ordinary definition is itself part of
// the link; a library archive member is not pulled in for a symbol already defined here. The match
// is by mangled name, so namespace, name and parameter types must agree. A definition taking
// int16_t size would be a separate overload, and callers using int32_t would go on getting this
// null. The return type is not in the mangled name, so a difference there links silently.
__attribute__((weak)) TextHandle* newTextHandle(int32_t size) { return nullptr; }
// Has nothing to release, since both makers of handles here give null. Replace the three together:
// handles from an allocating newTextHandle would stay allocated while this empty body is linked.
__attribute__((weak)) void freeTextHandle(TextHandle* handle) {}
__attribute__((weak)) TextHandle* textHandleFrom(const char* text) { return nullptr; }
__attribute__((weak)) const char* argText(int i) { return nullptr; }
// False lets a command go on as though its arguments were all there, while argText gives null for
// every index. A command run against these two has to cope with null text.
__attribute__((weak)) bool tooFewArguments(int needed) { return false; }
__attribute__((weak)) void replyNumber(int32_t number) {}
__attribute__((weak)) void replyText(const char* text) {}
__attribute__((weak)) void replyOwned(TextHandle* text) {}
__attribute__((weak)) void setErrorFlag(int32_t number) {}
__attribute__((weak)) void reportStatus(int16_t status) {}
// Leaves buf untouched, without even a NUL, so its contents afterwards are whatever the caller put
// there.
__attribute__((weak)) void numberText(int32_t number, char* buf) {}
// Pattern of the integer bodies: the result of setError is dropped and -1 is returned, so the
// caller sees -1, not -950. *found is not written; a caller that reads it after a failure must
// have set it first.
__attribute__((weak)) int16_t commandNumber(const char* text, bool* found) { setError(-950); return -1; }
__attribute__((weak)) int32_t argLong(const char* text) { setError(-950); return -1; }
__attribute__((weak)) int16_t argShort(const char* text) { setError(-950); return -1; }
__attribute__((weak)) const char* versionText() { return nullptr; }
__attribute__((weak)) const char* bannerText() { return nullptr; }
__attribute__((weak)) void dispatchCommand(CommandFrame* frame) {}
__attribute__((weak)) const ErrorInfo* errorTable() { return nullptr; }
// Null for every code, -950 included, so turning a code into a message needs a branch for "no
// entry".
__attribute__((weak)) const ErrorInfo* findError(int16_t code) { return nullptr; }
__attribute__((weak)) void setHostServices(HostServices* services) {}
__attribute__((weak)) HostServices* hostServices() { return nullptr; }
__attribute__((weak)) TextHandle* readGlobalText(const char* name) { return nullptr; }
__attribute__((weak)) void writeGlobalText(const char* name, const char* text) {}
__attribute__((weak)) void hostFilePath(const char* fileName, char* buffer, int32_t size) {}
__attribute__((weak)) bool newSession() { return false; }
// Returns false without touching `engine`. As storeSession is empty too, changes to the engine
// variables last only as long as the process memory that holds them.
__attribute__((weak)) bool loadSession() { return false; }
__attribute__((weak)) void storeSession() {}
__attribute__((weak)) void freeSession() {}
__attribute__((weak)) void commandStartSession() {}
__attribute__((weak)) void commandEndSession() {}
__attribute__((weak)) void commandCurrentTable() {}
__attribute__((weak)) int16_t scrambleText(char* text, const char* key, int16_t mode) { setError(-950); return -1; }
__attribute__((weak)) void commandScramble() {}
__attribute__((weak)) void commandUnscramble() {}
__attribute__((weak)) void convertLineEnds() {}
__attribute__((weak)) void commandLibraryFolder() {}
__attribute__((weak)) void commandReadGlobal() {}
__attribute__((weak)) void commandWriteGlobal() {}
// *block is not written, so a caller that frees it after a -1 must have set it to null beforehand.
// The error is set at this step only; evaluateExpression returns null and leaves the error alone.
__attribute__((weak)) int16_t compileExpression(const char* text, uint8_t** block) { setError(-950); return -1; }
__attribute__((weak)) void freeExpression(uint8_t* block) {}
__attribute__((weak)) uint8_t* evaluateExpression(const uint8_t* block) { return nullptr; }
__attribute__((weak)) int16_t resultType() { setError(-950); return -1; }
__attribute__((weak)) int32_t resultLength() { setError(-950); return -1; }
// Rejects every record, so a search for the next passing record must also stop at the end of the
// table. filteredSkip neither moves nor reports, and a loop waiting for it to change the position
// would not finish.
__attribute__((weak)) bool recordPassesFilter() { return false; }
__attribute__((weak)) void filteredSkip(int32_t n) {}
// The failure value is nonzero: a plain truth test reads it as "contained". Compare with 0 or -1
// explicitly.
__attribute__((weak)) int16_t containsText(const char* text, const char* piece) { setError(-950); return -1; }
__attribute__((weak)) void dropFilterOfTable(int16_t tableSlot) {}
__attribute__((weak)) void commandSkip() {}
__attribute__((weak)) void commandSetFilter() {}
__attribute__((weak)) void sumField() {}
__attribute__((weak)) void commandSearchMemo() {}
__attribute__((weak)) void commandReadFieldByName() {}
__attribute__((weak)) void commandReadFieldByNumber() {}
__attribute__((weak)) void commandReadRecord() {}
__attribute__((weak)) void commandTableStructure() {}
__attribute__((weak)) void commandWriteRecord() {}
// As a loop bound, -1 gives no passes: with i = 0 the test 0 < -1 fails at once. As an allocation
// size or array index it must be caught first.
__attribute__((weak)) int16_t currentFieldCount() { setError(-950); return -1; }
__attribute__((weak)) int16_t fieldIndexByNumber(int16_t n) { setError(-950); return -1; }
__attribute__((weak)) int16_t fieldIndexByName(const char* name) { setError(-950); return -1; }
__attribute__((weak)) FieldDesc* fieldDescriptor(int16_t i) { return nullptr; }
// Whether char is signed depends on the platform. Where it is unsigned, this result reads as 255
// and a test against -1 fails, so test for the expected type letters instead.
__attribute__((weak)) char fieldType(int16_t i) { setError(-950); return -1; }
__attribute__((weak)) int16_t fieldLength(int16_t i) { setError(-950); return -1; }
__attribute__((weak)) int16_t fieldDecimals(int16_t i) { setError(-950); return -1; }
__attribute__((weak)) uint8_t* fieldData(int16_t i) { return nullptr; }
__attribute__((weak)) char* fieldText(int16_t i) { return nullptr; }
// Unlike the integer bodies, those returning double set no error, and -1.0 is an ordinary number.
// Summing this over three records gives -3.0 with no sign that nothing was read.
__attribute__((weak)) double fieldNumber(int16_t i) { return -1.0; }
__attribute__((weak)) void trimFieldText(char* text, char type) {}
__attribute__((weak)) int16_t putFieldText(int16_t i, const char* text) { setError(-950); return -1; }
__attribute__((weak)) void putFieldValue(int16_t i, char type, const char* text) {}
__attribute__((weak)) double parseNumber(const char* text) { return -1.0; }
__attribute__((weak)) double numberFromText(const char* chars, int16_t count) { return -1.0; }
__attribute__((weak)) int16_t intFromText(const char* chars, int16_t count) { setError(-950); return -1; }
__attribute__((weak)) int32_t longFromText(const char* chars, int16_t count) { setError(-950); return -1; }
__attribute__((weak)) void formatInteger(int32_t value, char* dest, int16_t width) {}
__attribute__((weak)) const char* formatNumber(double value, int16_t width, int16_t decimals) { return nullptr; }
__attribute__((weak)) int16_t dayOfYear(int32_t year, int32_t month, int32_t day) { setError(-950); return -1; }
__attribute__((weak)) int32_t daysBeforeYear(int32_t year) { setError(-950); return -1; }
// *dayNumber keeps its old value, so the return value must be checked before the day number is
// used.
__attribute__((weak)) int16_t dateToDayNumber(const char* text, double* dayNumber) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexOpen(const char* fileName) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexClose(int16_t index) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexFindOpen(const char* fileName) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexSelect(int16_t index) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexInUse() { setError(-950); return -1; }
__attribute__((weak)) int16_t indexOfTable(int16_t index) { setError(-950); return -1; }
__attribute__((weak)) uint8_t* indexEvalKey(int16_t index) { return nullptr; }
// Never reports a leaf, so a descent that loops until it meets one has to stop on the -1 from
// nodeDescend as well.
__attribute__((weak)) bool nodeIsLeaf(int16_t index) { return false; }
__attribute__((weak)) uint8_t* nodeCurrentEntry(int16_t index) { return nullptr; }
__attribute__((weak)) int16_t nodeDescend(int16_t index, int16_t direction) { setError(-950); return -1; }
__attribute__((weak)) int16_t nodePop(int16_t index) { setError(-950); return -1; }
__attribute__((weak)) int16_t nodeWrite(int16_t index) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexDropPath(int16_t index) { setError(-950); return -1; }
// Both order conversions leave the image as it is, so applying one and then the other still gives
// back the same bytes.
__attribute__((weak)) void nodeToFileOrder(uint8_t* image, int16_t index) {}
__attribute__((weak)) void nodeToMemoryOrder(uint8_t* image, int16_t index) {}
// Returns -1 for (a, b) and for (b, a) alike, and also for equal keys, so the result is no
// ordering that a sort or search could use.
__attribute__((weak)) int16_t indexCompareKeys(int16_t index, const uint8_t* a, const uint8_t* b) { setError(-950); return -1; }
__attribute__((weak)) int16_t nodeSearch(int16_t index, const uint8_t* searchKey) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexSeek(int16_t index, const uint8_t* searchKey) { setError(-950); return -1; }
__attribute__((weak)) int32_t nodeMove(int16_t index, int32_t n) { setError(-950); return -1; }
__attribute__((weak)) int32_t indexSkip(int16_t index, int32_t n) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexFirst(int16_t index) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexLast(int16_t index) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexFindEntry(int16_t index, const uint8_t* key, int32_t recordNumber) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexAddKey(int16_t index, const uint8_t* key, int32_t recordNumber) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexDeleteKey(int16_t index, const uint8_t* key, int32_t recordNumber) { setError(-950); return -1; }
__attribute__((weak)) int16_t nodeInsert(int16_t index, const uint8_t* entry) { setError(-950); return -1; }
__attribute__((weak)) int16_t nodeRemove(int16_t index) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexCreate(const char* fileName, const char* expression, int16_t unique, int16_t keep) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexReindex(int16_t index) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexBuild(int16_t index) { setError(-950); return -1; }
// Leaves the items in the order they came in. The merge in sort_runs.h counts on each run being
// sorted, so its output is in key order only with a sorting definition linked.
__attribute__((weak)) void sortItems(uint8_t* items, int32_t count, int16_t itemSize, ItemCompare compare) {}
__attribute__((weak)) int16_t indexOrderTop(bool bottom) { setError(-950); return -1; }
// *ended is not written; set it before the call if it is read after a failure.
__attribute__((weak)) int16_t indexOrderSkip(int32_t n, bool* ended) { setError(-950); return -1; }
__attribute__((weak)) int16_t findKey(const uint8_t* key) { setError(-950); return -1; }
__attribute__((weak)) int16_t indexVerify(int16_t index) { setError(-950); return -1; }
__attribute__((weak)) void commandOpenIndex() {}
__attribute__((weak)) void commandCloseIndex() {}
__attribute__((weak)) void commandSelectIndex() {}
__attribute__((weak)) void commandFindKey() {}
__attribute__((weak)) void commandCreateIndex() {}
__attribute__((weak)) void commandRebuildIndex() {}
__attribute__((weak)) void commandCheckIndex() {}
__attribute__((weak)) void commandKeyExpression() {}
__attribute__((weak)) void commandMakeKeyText() {}
__attribute__((weak)) void commandKeyFieldNames() {}
__attribute__((weak)) uint8_t* allocZeroed(int32_t size) { return nullptr; }
// Does not set *size, whereas the definition in engine.cpp stores 0 when it finds no block.
// Testing the pointer rather than the size works with both.
__attribute__((weak)) uint8_t* largestBuffer(int32_t* size) { return nullptr; }
// Here -1 comes with -950. In engine.cpp, -1 can also mean that needsInit was already clear, and
// then no error is set.
__attribute__((weak)) int16_t initEngine() { setError(-950); return -1; }
__attribute__((weak)) void freeEngineBlocks() {}
__attribute__((weak)) TableEntry* selectedTable() { return nullptr; }
__attribute__((weak)) bool isOpenTable(int16_t slot) { return false; }
// Hands the code back without storing it, so engine.lastError keeps its value. The calls in this
// file go through the same symbol, and a definition linked from elsewhere receives their -950 too.
__attribute__((weak)) int16_t setError(int16_t code) { return code; }
__attribute__((weak)) void upperCase(char* text) {}
__attribute__((weak)) void withDefaultExtension(char* dest, const char* name, const char* extension) {}
__attribute__((weak)) void diskPathWithExtension(char* dest, const char* name, const char* extension) {}
// -1 is also what memoHandle and tempHandle hold when there is no file, so storing this result
// keeps them in their unopened state.
__attribute__((weak)) int16_t fileOpen(const char* path, int16_t mode, char* found) { setError(-950); return -1; }
__attribute__((weak)) int16_t fileClose(int16_t handle) { setError(-950); return -1; }
// A failure is -1, not a short count, so check it before adding it to a running total. The count
// is a signed 16-bit number: one call moves at most 32,767 bytes, and the full sort buffer of
// 65,504 needs at least two.
__attribute__((weak)) int16_t fileRead(int16_t handle, void* buffer, int16_t count) { setError(-950); return -1; }
__attribute__((weak)) int16_t fileWrite(int16_t handle, const void* buffer, int16_t count) { setError(-950); return -1; }
// Has no way to report failure; the next read or write has to show it. fileSetPos does return a
// status.
__attribute__((weak)) void fileSeek(int16_t handle, int32_t offset, int16_t origin) {}
__attribute__((weak)) int16_t fileSetPos(int16_t handle, int16_t mode, int32_t offset) { setError(-950); return -1; }
__attribute__((weak)) int16_t fileSetSize(int16_t handle, int32_t length) { setError(-950); return -1; }
__attribute__((weak)) int32_t fileSize(int16_t handle) { setError(-950); return -1; }
__attribute__((weak)) int16_t fileLock(int16_t handle, int32_t offset, int32_t length, int16_t wait) { setError(-950); return -1; }
__attribute__((weak)) int16_t fileUnlock(int16_t handle, int32_t offset, int32_t length) { setError(-950); return -1; }
__attribute__((weak)) int16_t fileRemove(const char* path) { setError(-950); return -1; }
__attribute__((weak)) int16_t fileCreateTemp(const char* nearPath, char* pathOut) { setError(-950); return -1; }
__attribute__((weak)) void memoFileName(char* dest, const TableEntry& table) {}
__attribute__((weak)) int16_t openMemo(int16_t tableSlot) { setError(-950); return -1; }
// The buffer is left without text or a NUL, so use it only after a result that is not negative.
__attribute__((weak)) int32_t readMemo(int16_t field, int32_t record, char* buffer, int32_t bufferSize) { setError(-950); return -1; }
__attribute__((weak)) int32_t writeMemo(int16_t field, int32_t record, const char* text, int32_t length) { setError(-950); return -1; }
__attribute__((weak)) void commandReadMemo() {}
__attribute__((weak)) void commandWriteMemo() {}
__attribute__((weak)) int16_t writeRecord(int32_t n) { setError(-950); return -1; }
__attribute__((weak)) int16_t deleteRecord(int32_t n) { setError(-950); return -1; }
__attribute__((weak)) int16_t recallRecord(int32_t n) { setError(-950); return -1; }
__attribute__((weak)) int16_t packTable() { setError(-950); return -1; }
__attribute__((weak)) int16_t removeRecords(int32_t first, int32_t last) { setError(-950); return -1; }
__attribute__((weak)) int16_t truncateTable(int32_t count) { setError(-950); return -1; }
__attribute__((weak)) void stampUpdateDate() {}
__attribute__((weak)) void commandDeleteRecords() {}
__attribute__((weak)) void commandRecallRecords() {}
__attribute__((weak)) void commandRemoveRecords() {}
__attribute__((weak)) void commandPack() {}
__attribute__((weak)) int16_t lockTable(int32_t record, int16_t wait) { setError(-950); return -1; }
__attribute__((weak)) int16_t unlockTable(int32_t record) { setError(-950); return -1; }
// Check for -1 before computing an offset. Taking count + 1 as the next record gives 0, and
// recordOffset(t, 0) lies one record before the first: with a header of 97 bytes and records of
// 20, 97 - 20 = 77, inside the header.
__attribute__((weak)) int32_t recordCount() { setError(-950); return -1; }
// TableEntry uses -1 for a position past the end, so the value alone does not tell that state from
// a failure.
__attribute__((weak)) int32_t currentRecordNumber() { setError(-950); return -1; }
__attribute__((weak)) int16_t gotoRecord(int32_t n) { setError(-950); return -1; }
__attribute__((weak)) int16_t goTop() { setError(-950); return -1; }
__attribute__((weak)) int16_t goBottom() { setError(-950); return -1; }
__attribute__((weak)) int16_t skipRecords(int32_t n) { setError(-950); return -1; }
// Nonzero on failure, so a bare truth test takes the record for deleted.
__attribute__((weak)) int16_t isDeleted() { setError(-950); return -1; }
__attribute__((weak)) int16_t readRecordInto(int32_t n, uint8_t* buffer) { setError(-950); return -1; }
__attribute__((weak)) void blankRecord() {}
__attribute__((weak)) void commandGotoRecord() {}
__attribute__((weak)) void commandGoTop() {}
__attribute__((weak)) void commandGoBottom() {}
__attribute__((weak)) void commandRecordCount() {}
__attribute__((weak)) void commandIsDeleted() {}
__attribute__((weak)) void commandCurrentRecord() {}
__attribute__((weak)) int16_t findOpenTable(const char* name) { setError(-950); return -1; }
__attribute__((weak)) int16_t selectTable(int16_t slot) { setError(-950); return -1; }
__attribute__((weak)) int16_t openTable(const char* name) { setError(-950); return -1; }
__attribute__((weak)) int16_t closeTable() { setError(-950); return -1; }
__attribute__((weak)) int16_t closeAllTables() { setError(-950); return -1; }
// Leaves `out` unfilled; descriptors may be read only after a result other than -1.
__attribute__((weak)) int16_t parseFieldList(const char* text, int16_t count, FieldDesc* out) { setError(-950); return -1; }
// The empty command bodies neither reply nor set an error, so the error register does not show
// that a command did nothing.
__attribute__((weak)) void commandOpenTable() {}
__attribute__((weak)) void commandCloseTable() {}
__attribute__((weak)) void commandSelectTable() {}
__attribute__((weak)) void commandCloseAllTables() {}
__attribute__((weak)) void commandCreateTable() {}
__attribute__((weak)) void commandCheckTable() {}
}  // namespace qbx
