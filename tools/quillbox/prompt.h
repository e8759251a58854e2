// The prompt's line editing and history, when the program was built with
// libedit; without it the runner reads plain lines.
#pragma once
#include "script.h"

namespace qbtool {

// Gives the run line editing and loads the history (~/.quillbox_history).
void startLineEditing(RunOptions& run);
// Keeps the last thousand lines typed for the next prompt.
void saveHistory();

}  // namespace qbtool
