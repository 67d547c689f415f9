// Guarded pull parser for the XML answers of WebDAV servers. It reads element
// names and text and nothing else: attributes are checked for syntax and
// dropped, namespaces are not resolved (elements are matched by local name),
// and every document type or markup declaration is refused, so no entity is
// ever expanded beyond the predefined and character references and nothing
// outside the document is ever read.
//
// The caller hands in a complete body (kolv_xml_init) or the body's pieces
// as they arrive (kolv_xml_begin, kolv_xml_feed, kolv_xml_finish) and pulls
// events; a piece may end anywhere, inside a name, a tag, a UTF-8 sequence
// or a character reference, and the events are those of the whole body.
// A whole body is never copied (except to transcode ISO-8859-1) and nothing
// is allocated per element: names point into the document, the open-element
// stack is a fixed array, and the text buffer is reused for every TEXT event.
// Fed in pieces, the parser holds only what an unfinished construct needs:
// the bytes of an unfinished tag (at most KOLV_XML_MAX_TAG), a few bytes of
// an unfinished reference or UTF-8 sequence, the decoded text so far, and
// copies of the open elements' names once their piece is gone.
#ifndef KOLV_XML_H
#define KOLV_XML_H

#include <stddef.h>
#include <stdint.h>

#include "kolv_util.h"

namespace kolv {

// Events returned by kolv_xml_next (and KOLV_XML_ERROR by kolv_xml_init).
enum {
    KOLV_XML_START = 1,  // an element started; its local name is in local/local_len
    KOLV_XML_END = 2,    // an element ended; its local name is in local/local_len
    KOLV_XML_TEXT = 3,   // character data inside the root; decoded text in text
    KOLV_XML_EOF = 4,    // the document ended properly after its root element
    KOLV_XML_ERROR = 5,  // the document is refused; the message is in err
    KOLV_XML_MORE = 6    // fed in pieces: every byte fed so far is read; feed the next
};

enum {
    // Bounds that keep a hostile server from exhausting stack or memory.
    KOLV_XML_MAX_DEPTH = 64,      // open elements, the root included
    KOLV_XML_MAX_NAME = 256,      // bytes of an element or attribute name
    KOLV_XML_MAX_TEXT = 1048576,  // decoded bytes of one TEXT event
    KOLV_XML_MAX_TAG = 1048576,   // bytes of one tag or XML declaration, attributes included
    KOLV_XML_ERR_LEN = 160        // error text, terminator included
};

// Parser state. The caller owns the record and the bytes it hands in: a
// whole document must outlive the parser, a piece must stay until the
// parser asks for the next one (KOLV_XML_MORE). Fields are read-only to
// callers; the ones meant for them are local/local_len, text, bad_utf8, err.
struct kolv_xml {
    const char *buf;       // the bytes being read: the caller's, or held in win
    size_t len;            // length of buf
    size_t pos;            // offset in buf of the next unread byte
    uint64_t base;         // document offset of buf[0]
    kolv_buf win;          // held bytes of an unfinished construct; the UTF-8 form of Latin-1
    int final;             // no byte follows buf
    int latin1;            // the document is ISO-8859-1, read through win
    size_t retry;          // bytes from pos an unfinished tag waits for before it is read again
    int mode;              // markup next, or what a piece ended in (text, CDATA, comment,
                           // PI, a tag waiting for its bytes, the declaration)
    int run_text;          // the text run holds more than whitespace
    int ws_over;           // the whitespace of the run is past the text limit
    uint64_t mark;         // document offset where that construct began
    const char *pend_err;  // a CDATA section's refusal, reported at its end
    int depth;             // open elements, 0 to KOLV_XML_MAX_DEPTH
    const char *qname[KOLV_XML_MAX_DEPTH];  // qualified name of each open element
    size_t qlen[KOLV_XML_MAX_DEPTH];
    unsigned short qlocal[KOLV_XML_MAX_DEPTH];  // where the local part of each qname starts
    unsigned char qheld[KOLV_XML_MAX_DEPTH];    // the name was copied into names
    char *names;      // KOLV_XML_MAX_DEPTH slots of KOLV_XML_MAX_NAME bytes, once needed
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
// UTF-16 and unknown encodings, transcodes ISO-8859-1 into win.
// Returns 0, or KOLV_XML_ERROR with err set. Call kolv_xml_free in both cases.
int kolv_xml_init(kolv_xml *x, const char *buf, size_t len);

// Prepares x for a document that arrives in pieces: kolv_xml_next answers
// KOLV_XML_MORE until a piece is fed, and the declaration's refusals come
// from kolv_xml_next. Call kolv_xml_free afterwards.
void kolv_xml_begin(kolv_xml *x);

// Hands in the next n bytes (n may be 0), after kolv_xml_begin or after
// kolv_xml_next answered KOLV_XML_MORE, never in between. The bytes are read
// in place and must stay valid until kolv_xml_next answers KOLV_XML_MORE
// again; what is still needed then is copied. 0, or KOLV_XML_ERROR with err
// set ("out of memory").
int kolv_xml_feed(kolv_xml *x, const char *piece, size_t n);

// Says that no byte follows the ones fed: the next events end the document.
void kolv_xml_finish(kolv_xml *x);

// Returns the next event, KOLV_XML_START to KOLV_XML_MORE. After ERROR every
// call returns ERROR again (err keeps its text); after EOF every call returns
// EOF. An empty-element tag yields START then END. Whitespace-only runs
// between tags yield no event; text split by a comment, processing
// instruction or CDATA section arrives as several TEXT events. The events
// and errors of a document fed in pieces are those of the whole document.
// local (after START or END) and text stay valid until the next call.
int kolv_xml_next(kolv_xml *x);

// 1 when the local name of the last START or END equals lower_name (given in
// lower case) with the document's A-Z folded to lower case; prefix ignored,
// lengths must match. So D:HREF and href both match "href".
int kolv_xml_local_is(const kolv_xml *x, const char *lower_name);

// Releases what the parser holds; the record may then be dropped.
void kolv_xml_free(kolv_xml *x);

}  // namespace kolv

#endif
