// The commands that only read: list, stat, cat and get.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "commands.h"
#include "kolv.h"
#include "paths.h"
#include "progress.h"
#include "ranges.h"
#include "report.h"

namespace kolv_tool {

namespace {

// One ranged GET asks for at most this much; the library allows 16 MiB.
constexpr long long kReadChunk = 4 << 20;

std::string local_time(long long ms)
{
    if (ms < 0)
        return "-";
    time_t t = (time_t)(ms / 1000);
    struct tm tm;
    char buf[32];
    if (!localtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm))
        return "-";
    return buf;
}

std::string size_text(int i)
{
    if (kolv_item_is_collection(i) == 1)
        return "-";
    long long n = kolv_item_content_length(i);
    return n < 0 ? "?" : std::to_string(n);
}

void print_table(bool full_paths)
{
    int n = kolv_item_count();
    size_t width = 4;
    for (int i = 0; i < n; i++)
        width = std::max(width, size_text(i).size());
    printf("TYPE  %*s  %-16s  NAME\n", (int)width, "SIZE", "MODIFIED");
    for (int i = 0; i < n; i++) {
        bool dir = kolv_item_is_collection(i) == 1;
        std::string name = full_paths ? kolv_item_path(i) : kolv_item_display_name(i);
        printf("%-4s  %*s  %-16s  %s%s\n", dir ? "dir" : "file", (int)width,
               size_text(i).c_str(), local_time(kolv_item_last_modified(i)).c_str(),
               printable(name).c_str(), dir ? "/" : "");
    }
}

void print_item(int i)
{
    auto line = [](const char *key, const std::string &value) {
        printf("%-13s %s\n", key, printable(value).c_str());
    };
    line("path", kolv_item_path(i));
    line("name", kolv_item_display_name(i));
    line("type", kolv_item_is_collection(i) == 1 ? "folder" : "file");
    line("size", size_text(i));
    line("modified", local_time(kolv_item_last_modified(i)));
    line("created", local_time(kolv_item_creation_date(i)));
    line("content-type", kolv_item_content_type(i));
    line("etag", kolv_item_etag(i));
    line("href", kolv_item_href(i));
    line("hidden", kolv_item_is_hidden(i) == 1 ? "yes" : "no");
}

bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};

// Where cat's bytes go: stdout, or a file opened with the first bytes so that
// a refused read leaves nothing behind.
class Sink {
public:
    explicit Sink(std::string file) : file_(std::move(file)) {}
    bool write(const unsigned char *data, size_t n)
    {
        if (!out_ && !open())
            return false;
        if (n > 0 && fwrite(data, 1, n, out_) != n) {
            complain(name(), strerror(errno));
            return false;
        }
        return true;
    }
    bool close()
    {
        if (!out_ && !open())
            return false;
        int rc = fflush(out_);
        if (!file_.empty()) {
            rc |= fclose(owned_.release());
            out_ = nullptr;
        }
        if (rc != 0)
            complain(name(), "write failed");
        return rc == 0;
    }
    // After a failure: a partial file is removed.
    void discard()
    {
        if (owned_) {
            owned_.reset();
            remove(file_.c_str());
        }
    }

private:
    std::string name() const { return file_.empty() ? "stdout" : file_; }
    bool open()
    {
        if (file_.empty()) {
            out_ = stdout;
            return true;
        }
        owned_.reset(fopen(file_.c_str(), "wb"));
        out_ = owned_.get();
        if (!out_)
            complain(file_, strerror(errno));
        return out_ != nullptr;
    }

    std::string file_;
    std::unique_ptr<FILE, FileCloser> owned_;
    FILE *out_ = nullptr;
};

// A read that starts at the end of the file is answered 416 with the size:
// for a read that did not ask for that start itself, it is the end.
bool at_end_of_file(long long offset, bool explicit_start)
{
    return !explicit_start && kolv_last_http_code() == 416 && kolv_range_total() == offset;
}

}  // namespace

int run_list(const Invocation &in)
{
    std::string path = in.operands.empty() ? "/" : in.operands[0];
    int depth = 1;
    if (in.args.has("--depth")) {
        std::string d = in.args.value("--depth");
        if (d != "0" && d != "1" && d != "infinity") {
            complain("--depth", "give 0, 1 or infinity");
            return kExitUsage;
        }
        depth = d == "infinity" ? -1 : d[0] - '0';
    }
    int rc = kolv_list(path.c_str(), depth);
    if (rc == KOLV_OK) {
        if (in.args.has("--json"))
            print_result_document();
        else
            print_table(depth == -1);
    }
    return finish("list " + path, rc);
}

int run_stat(const Invocation &in)
{
    const std::string &path = in.operands[0];
    int rc = kolv_stat(path.c_str());
    if (rc == KOLV_OK) {
        if (in.args.has("--json"))
            print_result_document();
        else
            print_item(0);
    }
    return finish("stat " + path, rc);
}

int run_cat(const Invocation &in)
{
    const std::string &path = in.operands[0];
    ByteRange range;
    bool explicit_range = in.args.has("--range");
    if (explicit_range && !parse_range(in.args.value("--range"), &range))
        return kExitUsage;
    Sink sink(in.args.value("--output"));
    long long offset = range.start;
    int rc = KOLV_OK;
    for (;;) {
        long long last = offset + kReadChunk - 1;
        if (range.end >= 0)
            last = std::min(last, range.end);
        long long want = last - offset + 1;
        rc = kolv_download_range(path.c_str(), offset, last);
        if (rc != KOLV_OK) {
            if (at_end_of_file(offset, explicit_range && offset == range.start))
                rc = KOLV_OK;
            break;
        }
        size_t n = 0;
        const unsigned char *data = kolv_data(&n);
        if (!sink.write(data, n)) {
            sink.discard();
            return kExitUsage;
        }
        offset += (long long)n;
        bool short_read = (long long)n < want;
        bool range_done = range.end >= 0 && offset > range.end;
        bool file_done = kolv_range_total() >= 0 && offset >= kolv_range_total();
        if (short_read || range_done || file_done)
            break;
    }
    if (rc != KOLV_OK) {
        sink.discard();
        return finish("cat " + path, rc);
    }
    return sink.close() ? finish("cat " + path, rc) : kExitUsage;
}

int run_get(const Invocation &in)
{
    const std::string &remote = in.operands[0];
    std::string name = last_name(remote);
    std::string local = in.operands.size() > 1 ? in.operands[1] : "";
    if (local.empty() || is_directory(local)) {
        if (name.empty() || name == "." || name == "..") {
            complain("get " + remote, "give a local file name");
            return kExitUsage;
        }
        local = local.empty() ? name : local + "/" + name;
    }

    std::unique_ptr<Progress> bar;
    if (isatty(STDERR_FILENO)) {
        long long total = kolv_stat(remote.c_str()) == KOLV_OK ? kolv_item_content_length(0) : -1;
        bar.reset(new Progress(local + ".part", total));
    }
    int rc = kolv_download_to_file(remote.c_str(), local.c_str());
    if (bar) {
        struct stat st;
        bool ok = rc == KOLV_OK && stat(local.c_str(), &st) == 0;
        bar->finish(ok, ok ? (long long)st.st_size : 0);
    }
    if (rc == KOLV_OK && in.args.has("--json"))
        print_result_document();
    return finish("get " + remote, rc);
}

}  // namespace kolv_tool
