// What the interpreter does with values: numbers read from texts, truth,
// comparison, and the nesting of lists.
#pragma once
#include <cstdint>
#include <string>

#include "script_host.h"

namespace qbtool {

// Lists may hold lists this deep and no deeper, so printing, comparing and
// freeing them never runs out of stack.
constexpr int kMaxListDepth = 200;
// How many void items may fill the gap when a list is set past its end: a slip
// in an index must not ask for gigabytes.
constexpr int64_t kMaxListGap = 1000000;

// The number a value stands for: integers and floats as they are, a string
// that holds one number (blanks around it allowed) as that number. False for
// anything else.
bool numberOf(const ScriptValue& v, ScriptValue& out);

// Lists nested in v, counting v itself: 0 for a value that is no list.
int listDepth(const ScriptValue& v);

bool isFileObject(const ScriptValue& v);

// Equality and order as scripts see them: numbers by value (a string that
// holds a number compares as one beside a number), texts case-blind.
bool valuesEqual(const ScriptValue& a, const ScriptValue& b);
// <0, 0, >0; false when the two have no order (lists, objects).
bool valuesOrder(const ScriptValue& a, const ScriptValue& b, int& order);

// The text form of v without a copy when v is a string.
const std::string& textOf(const ScriptValue& v, std::string& scratch);

// The put form, cut to 40 characters: how messages show a value.
std::string describe(const ScriptValue& v);

// Case-blind search: the 0-based place of part in text, or npos.
size_t findCaseBlind(const std::string& text, const std::string& part);

}  // namespace qbtool
