/*
 * Builds each PASS or FAIL line once, so the text printed with a two-space indent and the text
 * stored for later match.
 */
#include "verdicts.h"

#include <stdio.h>

std::vector<std::string> g_verdicts;
bool g_errors = false;

void verdict(bool pass, const std::string &text)
{
    std::string line = std::string(pass ? "PASS" : "FAIL") + "  " + text;
    printf("  %s\n", line.c_str());
    g_verdicts.push_back(line);
}

std::string fmt(const char *format, double a, double b, double c, double d)
{
    char buf[256];
    snprintf(buf, sizeof buf, format, a, b, c, d);
    return buf;
}
