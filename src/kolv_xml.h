// Guarded pull parser for the XML answers of WebDAV servers. It reads element
// names and text and nothing else: attributes are checked for syntax and
// dropped, namespaces are not resolved (elements are matched by local name),
// and every document type or markup declaration is refused, so no entity is
// ever expanded beyond the predefined and character references and nothing
// outside the document is ever read.
//
// The caller hands in a complete body and pulls events. The parser never
// copies the document (except to transcode ISO-8859-1) and never allocates
// per element: names point into the document, the open-element stack is a
// fixed array, and the text buffer is reused for every TEXT event.
#ifndef KOLV_XML_H
#define KOLV_XML_H

#include <stddef.h>

#include "kolv_util.h"

namespace kolv {

// Events returned by kolv_xml_next (and KOLV_XML_ERROR by kolv_xml_init).
enum {
    KOLV_XML_START = 1,  // an element started; its local name is in local/local_len
    KOLV_XML_END = 2,    // an element ended; its local name is in local/local_len
    KOLV_XML_TEXT = 3,   // character data inside the root; decoded text in text
    KOLV_XML_EOF = 4,    // the document ended properly after its root element
    KOLV_XML_ERROR = 5   // the document is refused; the message is in err
};

enum {
    // Bounds that keep a hostile server from exhausting stack or memory.
    KOLV_XML_MAX_DEPTH = 64,      // open elements, the root included
    KOLV_XML_MAX_NAME = 256,      // bytes of an element or attribute name
    KOLV_XML_MAX_TEXT = 1048576,  // decoded bytes of one TEXT event
    KOLV_XML_ERR_LEN = 160        // error text, terminator included
};

// Parser state. The caller owns the record and the document bytes; both must
// outlive the parser, because names point into buf. Fields are read-only to
// callers; the ones meant for them are local/local_len, text, bad_utf8, err.
struct kolv_xml {
    const char *buf;  // the document: the caller's bytes, or owned after transcoding
    size_t len;       // length of buf
    size_t pos;       // offset of the next unread byte
    char *owned;      // UTF-8 copy of an ISO-8859-1 document, else null
    int depth;        // open elements, 0 to KOLV_XML_MAX_DEPTH
    const char *qname[KOLV_XML_MAX_DEPTH];  // qualified name of each open element, in buf
    size_t qlen[KOLV_XML_MAX_DEPTH];
    unsigned short qlocal[KOLV_XML_MAX_DEPTH];  // where the local part of each qname starts
    int pending_end;  // an empty-element tag's END is due on the next call
    int root_seen;
    int root_closed;
    const char *local;  // local name of the last START or END, in buf, not NUL-terminated
    size_t local_len;
    kolv_buf text;               // decoded text of the last TEXT event, NUL-terminated, valid UTF-8
    unsigned bad_utf8;           // bytes of text replaced by U+FFFD so far (whole document)
    char err[KOLV_XML_ERR_LEN];  // "<message> at byte <offset>"; non-empty once failed
};

// Prepares x for the document buf of len bytes (null buf: the empty
// document): skips a UTF-8 byte-order mark and the XML declaration, refuses
// UTF-16 and unknown encodings, transcodes ISO-8859-1 into owned.
// Returns 0, or KOLV_XML_ERROR with err set. Call kolv_xml_free in both cases.
int kolv_xml_init(kolv_xml *x, const char *buf, size_t len);

// Returns the next event, KOLV_XML_START to KOLV_XML_ERROR. After ERROR every
// call returns ERROR again (err keeps its text); after EOF every call returns
// EOF. An empty-element tag yields START then END. Whitespace-only runs
// between tags yield no event; text split by a comment, processing
// instruction or CDATA section arrives as several TEXT events.
int kolv_xml_next(kolv_xml *x);

// 1 when the local name of the last START or END equals lower_name (given in
// lower case) with the document's A-Z folded to lower case; prefix ignored,
// lengths must match. So D:HREF and href both match "href".
int kolv_xml_local_is(const kolv_xml *x, const char *lower_name);

// Releases owned and text; the record may then be dropped.
void kolv_xml_free(kolv_xml *x);

}  // namespace kolv

#endif
