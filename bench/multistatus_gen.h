// Multistatus answers shaped like those of a real server (Apache mod_dav's
// layout: the D: prefix, live properties under lp1:/lp2:, lower-case
// percent escapes, a line per element) for a Depth 1 PROPFIND of a music
// folder: the collection's own response, then one per file. Deterministic,
// so every run parses the same bytes.
#ifndef KOLV_BENCH_MULTISTATUS_GEN_H
#define KOLV_BENCH_MULTISTATUS_GEN_H

#include <stddef.h>
#include <stdio.h>

#include <string>

// The answer for the collection dir (an encoded absolute path ending in
// "/", such as "/dav/Music/") holding files files. Each file's response has
// a 200 block with resourcetype, creationdate (ISO 8601), getcontentlength,
// getlastmodified (RFC 1123), getetag, displayname and getcontenttype, and
// a 404 block for iscollection and ishidden. File names mix ASCII with
// accented and non-Latin letters and are percent-encoded in the href.
std::string multistatus_body(const std::string &dir, size_t files);

// The decoded name of file i, as its displayname gives it.
std::string multistatus_file_name(size_t i);

// The same folder in nginx's layout (the dav-ext module: D: prefix, one
// 200 block per file with displayname, getcontentlength, getlastmodified,
// an empty resourcetype and the lock properties), written to out piece by
// piece so that a million files never sit in memory. The bytes written, or
// -1 when a write failed.
long long multistatus_write_nginx(FILE *out, const std::string &dir, size_t files);

#endif
