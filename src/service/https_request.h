#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "service/busy_retry.h"
#include "service/service_config.h"

namespace batchtool {

// One HTTPS exchange with the voice service, as every request makes it.
struct HttpsRequest {
    std::string url;
    std::chrono::milliseconds timeout;
    std::vector<std::string> extra_headers;
    std::optional<std::string> json_body;  // POST with this body when set
    curl_mime* form = nullptr;             // multipart POST when set (owned by the caller)
    std::size_t reply_limit = 0;
};

// This thread's connection handle; null when libcurl cannot make one.
CURL* thread_handle();

struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using MimeForm = std::unique_ptr<curl_mime, MimeDeleter>;

// A form part read from an open file with pread(): libcurl asks for the bytes
// when the upload reaches them, and again from the start if it rewinds, and
// every time they come from the file the caller opened, at the size it had
// when the request was prepared. Handed to curl_mime_data_cb with `read` and
// `seek`.
struct DescriptorPart {
    int fd = -1;
    curl_off_t size = 0;
    curl_off_t at = 0;
    int error = 0;        // errno of a failed read
    bool shrank = false;  // the file ended before `size`

    static size_t read(char* buffer, size_t size, size_t count, void* self);
    static int seek(void* self, curl_off_t offset, int origin);
};

// Sends `request` on this thread's handle with `key` in the config's key
// header, and gives the reply's body. The certificate is always verified and
// redirects are never followed. Only a 2xx reply with a body is a success;
// a reply over the request's cap fails with "reply larger than N MiB". Every
// failure reads as service_text_for_display makes it, the key never in it.
// `head` gets the reply's status and Retry-After.
Result<std::string> perform_request(const ServiceConfig& config, const std::string& key,
                                    const HttpsRequest& request, ReplyHead& head);
Result<std::string> perform_request(const ServiceConfig& config, const std::string& key,
                                    const HttpsRequest& request);

}  // namespace batchtool
