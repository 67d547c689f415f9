/*
 * Keeps the tool's command table and answers questions about it: which entry the typed words name,
 * what help to print, and whether an option fits a command. find_command returns a pointer into
 * the table, and print_command_help and accepts_option work on such an entry. The run functions
 * are only stored and compared here, not called. The table is constant, and lookup, overview and
 * command help all draw on it, so a changed entry changes them together. is_write is the
 * exception: it has its own list of run functions, which must be kept in step with the table.
 */
#include "commands.h"

#include <stdio.h>

namespace kolv_tool {

namespace {

// print_command_help adds this to the help of each command for which is_write is true, so the
// single help texts need not explain the write guard. sync does not get it: its own text says when
// it writes and what --lock-token is for. The 8 comes from the rule in kOverviewTail, 1 + -c, with
// the library code c = -7.
constexpr char kWriteNote[] =
    "Writes nothing unless --allow-writes is given (it arms the library's write\n"
    "guard); without it the library refuses and the tool exits with 8.\n"
    "  --lock-token TOKEN  write to what \"kolv lock\" locked: every writing\n"
    "                      request carries If: (<TOKEN>)\n";

// Added for rm, mv and cp only. These also get kWriteNote, which is printed first, so
// --allow-writes is already explained when the reader comes to this text.
constexpr char kFolderNote[] =
    "With --allow-writes the tool first asks what the paths name, and addresses\n"
    "a folder with its trailing \"/\" whether or not it was given.\n";

// Used twice: by print_command_help for entries with has_settings, and by print_tovel_help for the
// group as a whole. The help texts of the tovel commands can therefore leave out the format of the
// settings. The text has to end in a newline, because the hint printed after it starts with "\n"
// and gets its blank line only that way.
constexpr char kSettingsHelp[] =
    "The media-source settings are a JSON object read from --settings FILE (\"-\"\n"
    "for standard input): \"FullUrl\", or \"ServerUrl\" with \"ServerPort\",\n"
    "\"UseHttps\" and \"Path\" or \"BasePath\"; \"UserName\", \"Password\"; \"ID\".\n"
    "Without --settings they are built from the global options: {\"FullUrl\":\n"
    "the server, \"UserName\": --user, \"Password\": the password}. A settings file\n"
    "names its own server, so with it the tool talks to that server unless\n"
    "--demo is given. Settings are never taken inline on the command line, as\n"
    "they may carry the password.\n"
    "The answer document (or {\"error\": ...}) goes to stdout.\n";

// An entry holds the name, a second name or null, the usage, a one-line summary, the help text,
// the accepted options, two operand counts, has_settings and the run function. The counts agree
// with the usage: mv SRC DST has 2, 2 and du [PATH] has 0, 1. The options are long names with one
// blank between them, without the global ones and, for is_write commands, without --lock-token,
// since accepts_option adds both. That is why lock has an empty string although its usage shows
// --timeout, a global option. print_overview lists the entries in this order.
const Command kCommands[] = {
    {"list", "ls", "[PATH] [-R | --depth 0|1|infinity] [--sort KEY] [--json]",
     "list a folder as a table: type, size, modified, name",
     "Lists the folder PATH (default \"/\", the base path of the server) with a\n"
     "PROPFIND; a file is shown alone, as ls shows one. The table shows the type\n"
     "(dir or file), the size in bytes, the modification time (local time) and\n"
     "the name, folders first; below several levels the path of every item\n"
     "instead of its name, each folder followed by what it holds.\n"
     "  -R, --recursive       the whole tree below PATH, walked by the tool with a\n"
     "                        Depth 1 request per folder (most servers refuse\n"
     "                        Depth infinity)\n"
     "  --depth-limit N       -R stops, with a message and nothing listed, at a\n"
     "                        folder more than N levels below PATH (default 100;\n"
     "                        a folder linking to one above it never ends)\n"
     "  --entry-limit N       ... at more than N entries (default 1000000), or\n"
     "                        N KiB of their names, paths and warnings\n"
     "  --request-limit N     ... at more than N folders to list (default 100000)\n"
     "  --depth 0|1|infinity  the PROPFIND depth (default 1)\n"
     "  --sort KEY            name, size or time: the order within a folder\n"
     "                        (default name; folders always first, smallest\n"
     "                        and oldest next)\n"
     "  --json                print the result document instead of the table; with\n"
     "                        -R or --sort one document of the tool's own, in the\n"
     "                        table's order, with \"recursive\" and all warnings\n",
     "--depth --json --recursive --sort --depth-limit --entry-limit --request-limit", 0, 1, false,
     run_list},
    {"stat", nullptr, "PATH [--json]", "describe one file or folder",
     "Describes PATH with a Depth 0 PROPFIND: path, name, type, size, times,\n"
     "content type, entity tag, href and the hidden flag.\n"
     "  --json  print the result document instead\n",
     "--json", 1, 1, false, run_stat},
    {"cat", "read", "PATH [--range START-END] [-o FILE]",
     "write a file, or a byte range of it, to stdout or a file",
     "Reads PATH with ranged GETs (at most 4 MiB a request) and writes the bytes\n"
     "to stdout, or to FILE with -o. The size comes from a stat first (a folder\n"
     "is refused, a file of 0 bytes needs no read) or from the server's\n"
     "Content-Range; the reads go on until it is reached, and a server that\n"
     "stops short is an error. FILE is written through a temporary file beside\n"
     "it (beside the file a symlink points to) and replaced only once every byte\n"
     "has arrived; a FIFO, a socket, a device or a descriptor (/dev/stdout,\n"
     "/dev/fd/N) is written straight.\n"
     "  --range START-END  only bytes START to END, both included (START- reads\n"
     "                     to the end of the file)\n"
     "  -o, --output FILE  write to FILE instead of stdout (\"-\": stdout); with\n"
     "                     stderr on a terminal, progress is drawn there (-q: none)\n",
     "--range --output", 1, 1, false, run_cat},
    {"get", nullptr, "REMOTE [LOCAL] [-c] [-n] [-r [-j N]] [--json]",
     "download a file, or a whole folder",
     "Downloads REMOTE to LOCAL (default: the last name of REMOTE in the current\n"
     "folder; a folder as LOCAL receives that name; \"-\" writes to stdout). The\n"
     "bytes go to LOCAL.part first, which replaces LOCAL only once the whole file\n"
     "has arrived, and keeps the remote modification time; a FIFO, a socket, a\n"
     "device or a descriptor (/dev/fd/N) as LOCAL is written straight, in ranged\n"
     "reads. A folder is refused without -r. When stderr is a terminal, progress\n"
     "is drawn there: bytes, share, rate, time left.\n"
     "An interrupted get (Ctrl-C) leaves LOCAL.part with its stamp,\n"
     "LOCAL.part.validator: the remote file's strong entity tag, else its\n"
     "modification time, which it was started under.\n"
     "  -c, --continue     download in ranged reads guarded by If-Range with that\n"
     "                     validator, resuming LOCAL.part when its stamp is the\n"
     "                     file's validator now and it is not longer, and keeping\n"
     "                     it when the connection or a local write fails, for the\n"
     "                     next get -c; a file changed meanwhile (another entity\n"
     "                     tag, though of the same size and time) is downloaded\n"
     "                     anew\n"
     "  -o, --output FILE  the same as LOCAL\n"
     "  -n, --no-clobber   keep a LOCAL that exists (default: replace it, as put,\n"
     "                     get -r, put -r and sync do; mv and cp never replace)\n"
     "  -r, --recursive    REMOTE is a folder: get the whole tree below it. A\n"
     "                     LOCAL that does not exist becomes the copy; an existing\n"
     "                     folder receives it under REMOTE's name (as cp -r).\n"
     "                     Every file goes through its own .part and keeps its\n"
     "                     remote time; a summary ends the transfer, and the exit\n"
     "                     status is 0 only when every file arrived. The walk has\n"
     "                     list -R's bounds (--depth-limit, --entry-limit,\n"
     "                     --request-limit)\n"
     "  -j, --jobs N       with -r: N files at once, each on a connection of its\n"
     "                     own (1 to 32, default 4)\n"
     "  --json             print the result document on stdout (after a resumed\n"
     "                     download the tool's own: op, code, bytes, resumed_at)\n",
     "--json --continue --output --no-clobber --recursive --jobs --depth-limit --entry-limit "
     "--request-limit",
     1, 2, false, run_get},
    {"put", nullptr, "LOCAL [REMOTE] [--range START-END] [-n] [-r [-j N]] [--json]",
     "upload a file, a byte range of it, or a whole folder",
     "Uploads the local file LOCAL to REMOTE (default: its name in the base\n"
     "folder; a REMOTE ending in \"/\" or naming an existing folder receives that\n"
     "name).\n"
     "LOCAL \"-\" uploads standard input to REMOTE, which must then name the\n"
     "file: the upload announces its size first, so standard input is read to\n"
     "its end into an unnamed temporary file in $TMPDIR (default /tmp; it needs\n"
     "room for all of it, and vanishes when the tool ends) and sent from there.\n"
     "The file is read piece by piece as it goes out, never held whole; one\n"
     "that changes size meanwhile fails the upload, which is then abandoned\n"
     "before its end.\n"
     "  --range START-END  upload only bytes START to END (both included; START-\n"
     "                     to the end) of LOCAL into the same range of REMOTE, with\n"
     "                     a Content-Range PUT that the library verifies afterwards\n"
     "  -n, --no-clobber   keep a REMOTE that exists (default: replace it, as get,\n"
     "                     get -r, put -r and sync do; mv and cp never replace)\n"
     "  -r, --recursive    LOCAL is a folder: put the whole tree below it (symlinks\n"
     "                     and special files are left out). A REMOTE that does not\n"
     "                     exist becomes the copy; an existing folder receives it\n"
     "                     under LOCAL's name (default REMOTE: the base folder);\n"
     "                     the walk has list -R's bounds (--depth-limit,\n"
     "                     --entry-limit)\n"
     "  -j, --jobs N       with -r: N files at once, each on a connection of its\n"
     "                     own (1 to 32, default 4)\n"
     "  --json             print the result document on stdout\n",
     "--range --json --no-clobber --recursive --jobs --depth-limit --entry-limit --request-limit",
     1, 2, false, run_put},
    {"mkdir", nullptr, "PATH [-p] [--json]", "create a folder",
     "Creates the folder PATH with MKCOL. An existing folder is an error (\"already\n"
     "exists\"), and so is a missing parent (make it first, or give -p).\n"
     "  -p, --parents  make missing parent folders too; an existing folder is\n"
     "                 then no error; a file in the way still is\n"
     "  --json         print the result document\n",
     "--json --parents", 1, 1, false, run_mkdir},
    {"rm", nullptr, "PATH [--json]", "delete a file or folder",
     "Deletes PATH (a folder with everything in it) with DELETE.\n"
     "  --json  print the result document\n",
     "--json", 1, 1, false, run_rm},
    {"mv", nullptr, "SRC DST [--json]", "move or rename",
     "Moves SRC to DST with MOVE; an existing folder DST receives SRC under its\n"
     "own name. An existing target is never overwritten: the tool refuses it\n"
     "before sending anything.\n"
     "  --json  print the result document\n",
     "--json", 2, 2, false, run_mv},
    {"cp", nullptr, "SRC DST [--json]", "copy",
     "Copies SRC to DST with COPY; an existing folder DST receives SRC under its\n"
     "own name. An existing target is never overwritten: the tool refuses it\n"
     "before sending anything.\n"
     "  --json  print the result document\n",
     "--json", 2, 2, false, run_cp},
    {"du", nullptr, "[PATH] [--json]", "count the files, folders and bytes of a tree",
     "Walks the tree below PATH (default \"/\") as list -R does, within its bounds\n"
     "(--depth-limit, --entry-limit, --request-limit), and prints the\n"
     "number of files, of folders and the bytes the files hold. A file counts\n"
     "alone.\n"
     "  --json  {\"op\":\"du\",\"path\",\"files\",\"folders\",\"bytes\",\"unknown_sizes\"}\n",
     "--json --depth-limit --entry-limit --request-limit", 0, 1, false, run_du},
    {"find", nullptr, "PATH [--name GLOB] [--type f|d]", "the paths of a tree that match",
     "Walks the tree below the folder PATH as list -R does, within its bounds\n"
     "(--depth-limit, --entry-limit, --request-limit), and prints the path\n"
     "of every entry that matches, one a line, a folder with a trailing \"/\".\n"
     "  --name GLOB  the last name matches the shell pattern GLOB (*, ?, [...]);\n"
     "               quote it, so that the shell leaves it alone\n"
     "  --type f|d   only files (f) or only folders (d)\n",
     "--name --type --depth-limit --entry-limit --request-limit", 1, 1, false, run_find},
    {"sync", nullptr, "SOURCE TARGET [--dry-run] [--delete] [-j N]",
     "make a folder hold what another holds, one local, one remote",
     "Copies what differs from SOURCE to TARGET: sync LOCAL REMOTE uploads, sync\n"
     "REMOTE LOCAL downloads (the first operand is LOCAL when it names a local\n"
     "folder). A file differs when the other side lacks it, has another size,\n"
     "or (downloading) another modification time, or (uploading) an older one\n"
     "than the local file's: a download keeps the remote time, an upload gets\n"
     "the server's. Nothing changed sends no GET and no PUT, only the listings.\n"
     "Uploading writes only with --allow-writes (and --lock-token TOKEN reaches\n"
     "a locked file); downloading needs neither.\n"
     "Both trees are walked within the bounds of list -R (--depth-limit,\n"
     "--entry-limit, --request-limit).\n"
     "  --dry-run     print each step (get, put, mkdir, delete PATH) on stdout\n"
     "                instead of doing it\n"
     "  --delete      also delete what TARGET holds and SOURCE lacks (default:\n"
     "                keep it)\n"
     "  -j, --jobs N  N files at once, each on a connection of its own (1 to 32,\n"
     "                default 4)\n",
     "--dry-run --delete --jobs --lock-token --depth-limit --entry-limit --request-limit", 2, 2,
     false, run_sync},
    {"quota", nullptr, "[PATH] [--json]", "the storage the server reports free and used",
     "Reads the quota that holds PATH (default \"/\"): the RFC 4331 properties\n"
     "quota-available-bytes and quota-used-bytes. A server that keeps none says\n"
     "nothing of them, and the tool prints \"the server reports no quota\".\n"
     "  --json  {\"op\":\"quota\",\"path\",\"available\",\"used\"}, -1 for one not reported\n",
     "--json", 0, 1, false, run_quota},
    {"propget", nullptr, "PATH [NAME...] [--json]", "read properties of a file or folder",
     "Reads the properties NAME of PATH with a PROPFIND and prints each value on\n"
     "a line of its own, in the order given (without NAME: resourcetype,\n"
     "getcontentlength, getlastmodified, getcontenttype, getetag, creationdate,\n"
     "displayname). A name is {namespace}name, e.g. '{http://example.com/ns}tag'\n"
     "(quoted for the shell), or a bare DAV: name. A property the resource lacks\n"
     "prints an empty line, is named on stderr, and the exit status is 6. A value\n"
     "made of elements only reads as their names, each \"<name/>\".\n"
     "  --json  {\"op\":\"propget\",\"path\",\"properties\":[{\"name\",\"status\",\"value\"}]}\n",
     "--json", 1, 33, false, run_propget},
    {"propset", nullptr, "PATH NAME VALUE [--json]", "set a property",
     "Sets the property NAME ({namespace}name, or a bare DAV: name) of PATH to\n"
     "VALUE with PROPPATCH; the server's answer for that property decides.\n"
     "  --json  print the result document\n",
     "--json", 3, 3, false, run_propset},
    {"propdel", nullptr, "PATH NAME [--json]", "remove a property",
     "Removes the property NAME ({namespace}name, or a bare DAV: name) of PATH\n"
     "with PROPPATCH.\n"
     "  --json  print the result document\n",
     "--json", 2, 2, false, run_propset},
    {"lock", nullptr, "PATH [--timeout SECONDS]", "take a write lock, print its token",
     "Takes an exclusive write lock on PATH and prints the lock token on stdout.\n"
     "Writes to it then need --lock-token TOKEN; \"kolv unlock PATH TOKEN\" ends\n"
     "the lock. A PATH that does not exist becomes an empty file (RFC 4918).\n"
     "  --timeout SECONDS  how long the lock holds (default 3600; 0: as long as the\n"
     "                     server allows); the server may grant another span\n",
     "", 1, 1, false, run_lock},
    {"unlock", nullptr, "PATH TOKEN", "end a write lock",
     "Ends the lock TOKEN (as \"kolv lock\" printed it) on PATH with UNLOCK.\n", "", 2, 2, false,
     run_unlock},
    {"tovel validate", nullptr, "[--settings FILE]",
     "check media-source settings against the server",
     "Runs the media-source handler's validation: one PROPFIND of the base\n"
     "folder proves address, base path and credentials; the answer carries the\n"
     "canonical \"FullUrl\", \"RuntimeType\" and, without an \"ID\", a new one.\n",
     "--settings", 0, 0, true, run_tovel_validate},
    {"tovel list", nullptr, "[FOLDER] [--settings FILE]",
     "the media-source listing document of a folder",
     "Lists FOLDER (a \"path\" of an earlier listing; default the base folder)\n"
     "as the media-source listing document {\"items\": [...]}.\n",
     "--settings", 0, 1, true, run_tovel_list},
    {"tovel stream-url", nullptr, "ENTRY [--settings FILE]",
     "the URL and headers that fetch a listed file",
     "Turns ENTRY, an entry object of \"tovel list\" as JSON or just a path, into\n"
     "{\"url\", \"headers\", \"size\"}: what a player needs to fetch the file from\n"
     "the server directly. The headers carry the credentials.\n",
     "--settings", 1, 1, true, run_tovel_stream_url},
};

// Tells whether a command counts as writing to the server, judged by its run function and not by
// its name: propset and propdel share run_propset, so one comparison covers both. The answer
// decides whether print_command_help shows kWriteNote and whether accepts_option lets --lock-token
// through; it arms and refuses no write itself. A new writing command with its own run function
// has to be added here, or its help lacks the note and --lock-token is refused unless its options
// string names it, as that of sync does.
bool is_write(const Command &c)
{
    // lock and unlock count as writes too. sync, which writes to the server only when uploading,
    // is not in the list, and neither is get, which writes local files.
    return run_put == c.run || run_mkdir == c.run || run_rm == c.run || run_mv == c.run ||
           run_cp == c.run || run_propset == c.run || run_lock == c.run || run_unlock == c.run;
}

// Ends with the heading "Commands:" because print_overview generates the rows below it from
// kCommands; no command is to be listed here by hand.
constexpr char kOverviewHead[] =
    "usage: kolv [global options] <command> [options] [operands]\n"
    "\n"
    "Try or script the WebDAV client library from a shell. Without --server (or\n"
    "KOLV_SERVER) the tool serves itself from a built-in sample media folder\n"
    "(demo mode, which it says on stderr). Options may also follow the command.\n"
    "\n"
    "Commands:\n";

// Starts with the row for help, which is no entry of kCommands and so cannot be generated. Its
// columns are aligned by hand with the rows of print_overview: two blanks, a field of 26 and two
// blanks put the text after 30 characters, so a change of that width has to be made here too. The
// exit statuses follow from the two rules given: the library's code -5 becomes 1 + 5 = 6, not
// found, while the media-source handler's -2 becomes 20 + 2 = 22, its own not found.
constexpr char kOverviewTail[] =
    "  help [COMMAND]              this text, or a command's (also COMMAND --help)\n"
    "\n"
    "Global options:\n"
    "  --server URL            http(s)://host[:port][/base/path] (env KOLV_SERVER)\n"
    "  --user NAME             user name for Basic or Digest authentication (env\n"
    "                          KOLV_USER)\n"
    "  --password-file FILE    the password is the first line of FILE (at most\n"
    "                          4096 bytes; a tab is fine, other control bytes are\n"
    "                          refused); else the env KOLV_PASSWORD, else --netrc,\n"
    "                          else it is asked for on the terminal. Never on the\n"
    "                          command line.\n"
    "  --netrc                 user and password from ~/.netrc, by the server's host\n"
    "  --netrc-file FILE       the same from FILE\n"
    "  --bearer-file FILE      send \"Authorization: Bearer TOKEN\", the token being\n"
    "                          the first line of FILE (env KOLV_BEARER); no --user\n"
    "  --cacert FILE           trust the CA certificates (PEM) in FILE instead of the\n"
    "                          system's, for a private CA or a self-signed server\n"
    "                          (env CURL_CA_BUNDLE, SSL_CERT_FILE)\n"
    "  -k, --insecure          accept any server certificate. WARNING: anyone on the\n"
    "                          network path can then read and change the traffic,\n"
    "                          the password included\n"
    "  --user-agent TEXT       the User-Agent header (default kolv/VERSION)\n"
    "  --header 'Name: value'  an extra request header (repeatable)\n"
    "  --prop-list             PROPFIND with an explicit property list (not allprop),\n"
    "                          the tovel commands' requests too\n"
    "  --timeout SECONDS       limit of each whole HTTP exchange (default none)\n"
    "  --connect-timeout SECONDS  limit of connecting to the server (default 15)\n"
    "  --speed-limit BYTES     fail an exchange whose answer arrives slower than\n"
    "                          BYTES a second over --speed-time (default 1024;\n"
    "                          0: no minimum)\n"
    "  --speed-time SECONDS    the span of --speed-limit, and the longest wait for\n"
    "                          any byte at all (default 30)\n"
    "  -v, --verbose           each request and response head on stderr, with\n"
    "                          credentials and cookies shown as [redacted]\n"
    "  --allow-writes          let the commands that write do so\n"
    "  -q, --quiet             no progress lines and no summaries on stderr\n"
    "  --demo                  use the built-in sample even when a server is set\n"
    "  --version               the tool's and the library's version\n"
    "  -h, --help              help\n"
    "\n"
    "Exit status:\n"
    "  0      success\n"
    "  1      usage error, or a local file or engine failure (stdout included)\n"
    "  2-12   a library result code c as 1 + -c: 2 transport, 3 HTTP status,\n"
    "         4 unreadable answer, 5 refused credentials, 6 not found,\n"
    "         7 conflict, 8 writes not armed, 9 unsafe path, 10 no transport,\n"
    "         11 invalid argument, 12 out of memory\n"
    "  21-29  a media-source handler code c as 20 + -c: 21 refused credentials,\n"
    "         22 not found, 23 rate limited, 24 network, 25 protocol,\n"
    "         26 not supported, 28 settings, 29 answer too large\n";

}  // namespace

// Finds the command that the leading words name and sets used to the number of words this took, so
// the operands begin at words[*used]. {"ls", "/films"} gives the list entry and 1; {"tovel",
// "list", "/films"} gives the "tovel list" entry and 2. Names must match exactly, in case as well,
// and abbreviations are not tried. used is written only on success, so after nullptr it still
// holds what the caller put there. The pointer leads into the constant table: it stays valid while
// the program runs and must not be freed.
const Command *find_command(const std::vector<std::string> &words, size_t *used)
{
    // words[0] below needs at least one word; a command line of options alone leaves none.
    if (words.empty())
        return nullptr;
    std::string one = words[0];
    // Stays empty when there is only one word. "tovel" alone then matches nothing and gives
    // nullptr, as no entry has that plain name.
    std::string two = words.size() > 1 ? one + " " + words[1] : "";
    // The first entry that fits wins, so a name or alias must not occur twice: the later entry
    // could not be reached by it.
    for (const Command &c : kCommands) {
        // The null test has to come first, because comparing a std::string with a null pointer is
        // undefined, and all entries but list and cat have a null alias. The whole word is
        // compared, so "list" finds the list command and not "tovel list". A shell argument quoted
        // as "tovel list" is a single word and matches here too, rightly with a count of 1.
        if (one == c.name || (c.alias && one == c.alias)) {
            *used = 1;
            return &c;
        }
        // The pair is compared with the name only, not with an alias, and the name has to have
        // exactly one blank between its words. An entry named plain "tovel" placed before the
        // two-word ones would match first with a count of 1, and "list" would become its operand.
        if (!two.empty() && two == c.name) {
            *used = 2;
            return &c;
        }
    }
    // The result does not tell an unknown word from an incomplete name such as "tovel"; a caller
    // that treats them differently has to look at the words.
    return nullptr;
}

// Prints the general help to stdout: the head, one row for each table entry, the tail. The rows
// are built from name, usage and summary, so a new entry appears without a change here. Aliases
// are left out; print_command_help names them.
void print_overview()
{
    fputs(kOverviewHead, stdout);
    for (const Command &c : kCommands) {
        // The name and its operands: the usage up to its first option.
        std::string usage = c.usage;
        // The cut is at the first "[-", where the optional options begin; "[PATH]" has no dash and
        // stays. For list the usage "[PATH] [-R | ..." leaves "[PATH] ", so head is "list [PATH]
        // ". unlock has no "[-": find returns npos and substr keeps all of "PATH TOKEN". For
        // "tovel validate" the usage starts with "[--settings", and only the name and a blank
        // remain. Operands therefore have to stand before the options in a usage, or they vanish
        // from the overview.
        std::string head = std::string(c.name) + " " + usage.substr(0, usage.find("[-"));
        // Removes the blank before the cut, or the one after the name when no operand is left. The
        // loop stops at the name's last letter at the latest, so back() does not meet an empty
        // string as long as no name is empty.
        while (head.back() == ' ')
            head.pop_back();
        // The longest head in the table, "propset PATH NAME VALUE", has 23 characters and fits the
        // field of 26. printf does not shorten a longer one: it would push its summary to the
        // right, out of line with the other rows.
        printf("  %-26s  %s\n", head.c_str(), c.summary);
    }
    fputs(kOverviewTail, stdout);
}

// Prints the help of one command in a fixed order: usage, its own text, the alias, the shared
// notes that apply, and last the pointer to the general help. For rm that is usage, text,
// kWriteNote, kFolderNote and pointer; for "tovel list" it is usage, text, kSettingsHelp and
// pointer. Each note brings its own leading "\n" and relies on the text before it ending in a
// newline, so a help text without one would lose the blank line after it.
void print_command_help(const Command &c)
{
    // The table's texts are arguments and not the format, so a percent sign in a usage or help
    // text would be printed as it stands.
    printf("usage: kolv [global options] %s %s\n\n%s", c.name, c.usage, c.help);
    // Only list ("ls") and cat ("read") have an alias; a null pointer must not reach "%s". The
    // line has no "\n" in front and so joins the end of the help text.
    if (c.alias)
        printf("Also called \"%s\".\n", c.alias);
    if (is_write(c))
        printf("\n%s", kWriteNote);
    // Chosen by run function, as in is_write. The other writing commands, such as put and mkdir,
    // do not get this note.
    if (run_rm == c.run || run_mv == c.run || run_cp == c.run)
        printf("\n%s", kFolderNote);
    // Set for the three tovel commands, whose usage shows --settings FILE without saying what the
    // file holds.
    if (c.has_settings)
        printf("\n%s", kSettingsHelp);
    fputs("\nSee \"kolv --help\" for the global options and the exit status.\n", stdout);
}

// Help for the tovel group as a whole, for which find_command has no entry to hand to
// print_command_help. It stands between the general help and that of one command: the group's
// names and summaries, then the settings format once for all of them.
void print_tovel_help()
{
    fputs("usage: kolv [global options] tovel <command> [options] [operands]\n\n"
          "The media-source handler's operations, as a media player calls them:\n",
          stdout);
    // has_settings doubles as the mark of the group, as exactly the three tovel entries set it.
    // Another command that set it would be listed here too, and a tovel command without it would
    // be missing. The field of 18 holds the longest name, "tovel stream-url", with its 16
    // characters.
    for (const Command &c : kCommands)
        if (c.has_settings)
            printf("  %-18s  %s\n", c.name, c.summary);
    printf("\n%s", kSettingsHelp);
    fputs("\nSee \"kolv help tovel COMMAND\" for one of them, \"kolv --help\" for the\n"
          "global options and the exit status.\n",
          stdout);
}

// Decides whether an option that parse_args knew also fits the command. name has to be the long
// form with its dashes, the key under which parse_args files an option: "-o" arrives as
// "--output", while "-o" itself would be refused. An option can thus be known and still be turned
// down: "--sort" with rm parses, but it is not global and the options of rm are just "--json".
bool accepts_option(const Command &c, const std::string &name)
{
    // Global options pass for every command, whether or not its own string names them; for lock
    // this is what admits --timeout. --lock-token is not global, so that reading commands refuse
    // it: rm gets it here through is_write, sync through its options string, and cat not at all.
    if (is_global_option(name) || (name == "--lock-token" && is_write(c)))
        return true;
    // With a blank added at both ends, each name stands between two blanks, the first and the last
    // included. This works only while blanks separate the names: where a string is written as two
    // literals, as for get, the first has to end in a blank, or "--entry-limit" and
    // "--request-limit" would run together and neither would be found.
    std::string list = std::string(" ") + c.options + " ";
    // The blanks around name make only a whole name match. du accepts "--depth-limit" but not
    // "--depth": " --depth " does not occur in its string, whereas a search for the bare "--depth"
    // would hit the start of the longer name. An empty options string has become two blanks, in
    // which no option name is found.
    return list.find(" " + name + " ") != std::string::npos;
}

}  // namespace kolv_tool
