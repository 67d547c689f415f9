/*
 * Implements the same range reads and whole-file downloads twice, once over the library's global
 * client and once over a single libcurl handle. Each operation clears bytes_, does its transfer
 * and records either the size that arrived or an error text. CurlClient routes both operations
 * through perform, after choosing the write callback that fills its buffer or a file.
 */
#include "clients.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "kolv.h"

LibraryClient::LibraryClient(const Target &t)
{
    tavrik_curl_config cfg;
    tavrik_curl_config_init(&cfg);
    cfg.ca_file = t.ca_file.empty() ? nullptr : t.ca_file.c_str();
    engine_ = tavrik_curl_create(&cfg);
    if (!engine_) {
        error_ = "cannot create the curl engine";
        return;
    }
    if (kolv_set_http(tavrik_curl_http(engine_)) != KOLV_OK ||
        kolv_set_server(t.base_url.c_str()) != KOLV_OK ||
        kolv_set_credentials(t.user.empty() ? nullptr : t.user.c_str(),
                             t.user.empty() ? nullptr : t.password.c_str()) != KOLV_OK)
        error_ = kolv_last_error();
}

LibraryClient::~LibraryClient()
{
    // The library must not point at the engine once it is gone.
    kolv_use_fake();
    tavrik_curl_destroy(engine_);
}

bool LibraryClient::range(const std::string &path, long long start, long long end)
{
    bytes_ = 0;
    if (kolv_download_range(("/" + path).c_str(), start, end) != KOLV_OK) {
        error_ = kolv_last_error();
        return false;
    }
    kolv_data(&bytes_);
    return true;
}

bool LibraryClient::download(const std::string &path, const std::string &local)
{
    bytes_ = 0;
    if (kolv_download_to_file(("/" + path).c_str(), local.c_str()) != KOLV_OK) {
        error_ = kolv_last_error();
        return false;
    }
    // The size comes from the file on disk, so a download that left no file is a failure even
    // though the call succeeded.
    struct stat st;
    if (stat(local.c_str(), &st) != 0) {
        error_ = "no " + local + " after the download";
        return false;
    }
    bytes_ = static_cast<size_t>(st.st_size);
    return true;
}

bool LibraryClient::list(const std::string &folder)
{
    if (kolv_list(("/" + folder).c_str(), 1) != KOLV_OK) {
        error_ = kolv_last_error();
        return false;
    }
    return true;
}

CurlClient::CurlClient(const Target &t) : target_(t), curl_(curl_easy_init())
{
    if (!curl_) {
        error_ = "cannot create a curl handle";
        return;
    }
    if (!t.ca_file.empty())
        curl_easy_setopt(curl_, CURLOPT_CAINFO, t.ca_file.c_str());
    if (!t.user.empty()) {
        curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
        curl_easy_setopt(curl_, CURLOPT_USERNAME, t.user.c_str());
        curl_easy_setopt(curl_, CURLOPT_PASSWORD, t.password.c_str());
    }
}

CurlClient::~CurlClient()
{
    curl_easy_cleanup(curl_);
}

size_t CurlClient::to_buffer(char *data, size_t size, size_t n, void *self)
{
    CurlClient *c = static_cast<CurlClient *>(self);
    size_t len = size * n;
    size_t room = c->buffer_.size() - c->bytes_;
    // Bytes beyond the requested window are dropped, but the full length is returned because curl
    // treats a smaller count as a write error.
    memcpy(c->buffer_.data() + c->bytes_, data, len < room ? len : room);
    c->bytes_ += len < room ? len : room;
    return len;
}

size_t CurlClient::to_file(char *data, size_t size, size_t n, void *file)
{
    // fwrite counts items, so the product is bytes; a short write, as on a full disk, makes curl
    // abort the transfer.
    return fwrite(data, size, n, static_cast<FILE *>(file)) * size;
}

bool CurlClient::perform(const std::string &path, const char *range)
{
    std::string url = target_.base_url + path;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    // A null range also clears the one a previous range() left on the handle.
    curl_easy_setopt(curl_, CURLOPT_RANGE, range);
    CURLcode rc = curl_easy_perform(curl_);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    // A ranged request must be answered with 206: a server that ignores the range and sends the
    // whole file with 200 counts as failed.
    if (rc != CURLE_OK || status != (range ? 206 : 200)) {
        error_ = "GET " + url + ": " + (rc != CURLE_OK ? curl_easy_strerror(rc) : "HTTP " + std::to_string(status));
        return false;
    }
    return true;
}

bool CurlClient::range(const std::string &path, long long start, long long end)
{
    bytes_ = 0;
    // end is inclusive, so 0 to 4095 needs 4096 bytes. The buffer must have its size before the
    // transfer, since to_buffer never grows it.
    buffer_.resize(static_cast<size_t>(end - start + 1));
    std::string value = std::to_string(start) + "-" + std::to_string(end);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, to_buffer);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    return perform(path, value.c_str());
}

bool CurlClient::download(const std::string &path, const std::string &local)
{
    bytes_ = 0;
    std::string part = local + ".part";
    FILE *f = fopen(part.c_str(), "wb");
    if (!f) {
        error_ = "cannot create " + part;
        return false;
    }
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, to_file);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, f);
    bool ok = perform(path, nullptr);
    curl_off_t got = 0;
    curl_easy_getinfo(curl_, CURLINFO_SIZE_DOWNLOAD_T, &got);
    bytes_ = static_cast<size_t>(got);
    // fclose runs whether or not the transfer worked, and its result counts because buffered bytes
    // may reach the disk only here. The rename comes after it, so local is replaced only by a
    // complete file.
    ok = fclose(f) == 0 && ok;
    if (ok && rename(part.c_str(), local.c_str()) != 0) {
        error_ = "cannot rename " + part;
        ok = false;
    }
    if (!ok)
        remove(part.c_str());
    return ok;
}
