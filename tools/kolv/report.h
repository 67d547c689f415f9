// How the tool talks back: exit statuses derived from result codes, error
// and warning lines on stderr, and text made safe for a terminal.
#ifndef KOLV_TOOL_REPORT_H
#define KOLV_TOOL_REPORT_H

#include <string>

namespace kolv_tool {

// Exit statuses. 0 is success; 1 is the tool's own failure (usage, local
// files); a library result code c < 0 exits with 1 + -c (2 to 12, capped at
// 19); a media-source handler code c < 0 exits with 20 + -c (21 to 29,
// capped at 39), so the two families never collide.
constexpr int kExitUsage = 1;
int exit_for_code(int code);
int exit_for_tovel(int code);

// Server text shown on a terminal: control bytes (C0, DEL and the C1 range)
// become '?', so a hostile name cannot move the cursor or retitle the
// window. The input is valid UTF-8 (the library guarantees it).
std::string printable(const std::string &s);

// "kolv: WHAT: MESSAGE" on stderr.
void complain(const std::string &what, const std::string &message);

// The what and message of the last complaint, "" before any.
std::string last_complaint();

// The warnings of the last library operation, one "kolv: warning: ..." line
// each, on stderr.
void print_warnings();

// Reports the outcome of a library operation: its warnings and, on failure,
// its error text with the status's reason phrase (and a hint when a write
// was refused for want of --allow-writes, or a certificate was not
// accepted). Returns the exit status for code.
int finish(const std::string &what, int code);

// text with the reason phrase of status after its "HTTP <status>"
// ("HTTP 404 Not Found"); text itself when it has no such mark.
std::string with_reason_phrase(const std::string &text, long status);

// After a failed exchange: which option helps, when one does (a
// certificate that was not accepted), on stderr.
void print_transport_hint();

// The result document of the last library operation, a line on stdout.
void print_result_document();

// A JSON string literal (quotes included) for s.
std::string json_quote(const std::string &s);

}  // namespace kolv_tool

#endif
