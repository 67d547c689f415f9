// The target lines of a benchmark run, printed as they are reached and kept
// to be repeated at the end, and whether anything failed to run at all.
#ifndef KOLV_BENCH_STREAMING_VERDICTS_H
#define KOLV_BENCH_STREAMING_VERDICTS_H

#include <string>
#include <vector>

// Every target line of the run so far, "PASS  text" or "FAIL  text".
extern std::vector<std::string> g_verdicts;
// Set where a measurement could not be made: the run fails.
extern bool g_errors;

// Prints the target line and keeps it.
void verdict(bool pass, const std::string &text);

// format (printf, up to four doubles) as a string of at most 255 bytes.
std::string fmt(const char *format, double a, double b = 0, double c = 0, double d = 0);

#endif
