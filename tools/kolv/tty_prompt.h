// Asking for a password on the controlling terminal, as curl and ssh do: the
// terminal is opened by name, so the answer is typed there even when
// standard input and output are files or pipes.
#ifndef KOLV_TOOL_TTY_PROMPT_H
#define KOLV_TOOL_TTY_PROMPT_H

#include <string>

#include "secret.h"

namespace kolv_tool {

enum class PromptResult { kAnswered, kNoTerminal, kFailed };

// Shows prompt on the terminal and reads one line into answer with echo
// off (the terminal's settings are restored afterwards, also when the user
// interrupts with Ctrl-C). kNoTerminal when the process has none.
PromptResult prompt_password(const std::string &prompt, Secret *answer);

}  // namespace kolv_tool

#endif
