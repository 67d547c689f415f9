// What the tool says beyond the library's error text: the next step for
// the failures users meet most (credentials not given, a missing parent
// folder, a web server without WebDAV, https to a plain http port), and
// the JSON error document that --json prints on stdout when a command
// fails.
#ifndef KOLV_TOOL_HINTS_H
#define KOLV_TOOL_HINTS_H

#include <string>

namespace kolv_tool {

// Set once the options are read: whether a user or a token was given, and
// whether failures are to be told on stdout as JSON too.
void set_credentials_given(bool given);
void set_json_failures(bool on);

// After a failed library operation: the hint that names the cause and the
// next step, when one applies, on stderr.
void print_hints(int code);

// With --json: the result document of the failed operation on stdout (op,
// code, http, error), once per run.
void print_failure_document();
// With --json, for a failure of the tool's own (a local file, a usage
// error): {"op":"tool","code":null,"http":0,"error":MESSAGE}, unless a
// failure document was printed already.
void print_local_failure_document(const std::string &message);

}  // namespace kolv_tool

#endif
