/*
 * Performs one blocking GET on a fresh curl handle and collects status and body; the status stays
 * 0 if the transfer fails, even when part of the body has arrived.
 */
#include "http_fetch.h"

#include <curl/curl.h>

Fetched fetch(const std::string &url, const std::map<std::string, std::string> &headers,
              const std::string &user, const std::string &ca_file)
{
    Fetched f;
    CURL *curl = curl_easy_init();
    if (!curl)
        return f;
    curl_slist *lines = nullptr;
    for (const auto &h : headers)
        lines = curl_slist_append(lines, (h.first + ": " + h.second).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
    if (!user.empty()) {
        // With two methods allowed, libcurl first learns from the server's answer which one to
        // use.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, (long)(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        curl_easy_setopt(curl, CURLOPT_USERPWD, user.c_str());
    }
    if (!ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning fewer bytes than given would abort the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char *p, size_t size, size_t n, void *body) {
                         static_cast<std::string *>(body)->append(p, size * n);
                         return size * n;
                     });
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
    curl_slist_free_all(lines);
    curl_easy_cleanup(curl);
    return f;
}
