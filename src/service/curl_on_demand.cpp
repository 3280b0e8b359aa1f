// libcurl, loaded the first time a request needs it rather than when the
// program starts. Linked the usual way, libcurl brings some 25 libraries with
// it (OpenSSL, GnuTLS, Kerberos, LDAP, SSH, ...) whose loading and
// relocation cost about 5 MiB of resident memory and part of the time before
// the window shows, while a session that sends no request never uses them.
//
// If libcurl cannot be loaded, handle-making calls give null and the rest
// CURLE_FAILED_INIT, which the callers already report as failed requests.
#include <curl/curl.h>

#include <cstdarg>

#include "common/on_demand.h"

namespace {

const batchtool::OnDemandLibrary& libcurl() {
    static const batchtool::OnDemandLibrary library("libcurl.so.4");
    return library;
}

using AnyFunction = void (*)();

}  // namespace

#define BATCHTOOL_CURL_FORWARD(...) BATCHTOOL_FORWARD(libcurl, __VA_ARGS__)
#define BATCHTOOL_CURL_FORWARD_VOID(...) BATCHTOOL_FORWARD_VOID(libcurl, __VA_ARGS__)

BATCHTOOL_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
BATCHTOOL_CURL_FORWARD(CURL*, curl_easy_init, (void), (), nullptr)
BATCHTOOL_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * curl), (curl), CURLE_FAILED_INIT)
BATCHTOOL_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code),
                       "libcurl could not be loaded")
BATCHTOOL_CURL_FORWARD(curl_slist*, curl_slist_append, (curl_slist * list, const char* text),
                       (list, text), nullptr)
BATCHTOOL_CURL_FORWARD(curl_mime*, curl_mime_init, (CURL * curl), (curl), nullptr)
BATCHTOOL_CURL_FORWARD(curl_mimepart*, curl_mime_addpart, (curl_mime * mime), (mime), nullptr)
BATCHTOOL_CURL_FORWARD(CURLcode, curl_mime_name, (curl_mimepart * part, const char* name),
                       (part, name), CURLE_FAILED_INIT)
BATCHTOOL_CURL_FORWARD(CURLcode, curl_mime_data,
                       (curl_mimepart * part, const char* data, size_t size), (part, data, size),
                       CURLE_FAILED_INIT)
BATCHTOOL_CURL_FORWARD(CURLcode, curl_mime_filedata, (curl_mimepart * part, const char* file),
                       (part, file), CURLE_FAILED_INIT)
BATCHTOOL_CURL_FORWARD(CURLcode, curl_mime_data_cb,
                       (curl_mimepart * part, curl_off_t size, curl_read_callback read,
                        curl_seek_callback seek, curl_free_callback free_data, void* arg),
                       (part, size, read, seek, free_data, arg), CURLE_FAILED_INIT)
BATCHTOOL_CURL_FORWARD(CURLcode, curl_mime_filename, (curl_mimepart * part, const char* name),
                       (part, name), CURLE_FAILED_INIT)
BATCHTOOL_CURL_FORWARD(CURLcode, curl_mime_type, (curl_mimepart * part, const char* type),
                       (part, type), CURLE_FAILED_INIT)
BATCHTOOL_CURL_FORWARD(char*, curl_easy_escape, (CURL * curl, const char* text, int length),
                       (curl, text, length), nullptr)

// Calls that release or reset something: without a library nothing was made.
BATCHTOOL_CURL_FORWARD_VOID(curl_global_cleanup, (void), ())
BATCHTOOL_CURL_FORWARD_VOID(curl_easy_cleanup, (CURL * curl), (curl))
BATCHTOOL_CURL_FORWARD_VOID(curl_easy_reset, (CURL * curl), (curl))
BATCHTOOL_CURL_FORWARD_VOID(curl_slist_free_all, (curl_slist * list), (list))
BATCHTOOL_CURL_FORWARD_VOID(curl_mime_free, (curl_mime * mime), (mime))
BATCHTOOL_CURL_FORWARD_VOID(curl_free, (void* pointer), (pointer))

// The option's number tells the type of its one argument (see CURLOPTTYPE_*
// in curl.h): a long, a data pointer, a function pointer, a curl_off_t or a
// pointer to a curl_blob. It is passed on as that type.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
    static const auto real = libcurl().resolve<Setopt>("curl_easy_setopt");
    if (real == nullptr) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(curl, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = real(curl, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = real(curl, option, va_arg(args, AnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = real(curl, option, va_arg(args, curl_off_t));
    } else {
        result = real(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

// Every CURLINFO_* takes one pointer to where the answer goes.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    using Getinfo = CURLcode (*)(CURL*, CURLINFO, ...);
    static const auto real = libcurl().resolve<Getinfo>("curl_easy_getinfo");
    if (real == nullptr) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    const CURLcode result = real(curl, info, va_arg(args, void*));
    va_end(args);
    return result;
}
