#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "service/busy_retry.h"
#include "service/https_transport.h"
#include "service/service_config.h"

namespace batchtool {

// One HTTPS exchange with the voice service, as every request makes it.
struct HttpsRequest {
    std::string url;
    std::chrono::milliseconds timeout;
    std::vector<std::string> extra_headers;
    std::optional<std::string> json_body;  // POST with this body when set
    std::vector<FormPart> form;            // multipart POST when not empty
    std::size_t reply_limit = 0;
};

// Why an upload's file could not be sent, when that is why a request failed.
struct UploadTrouble {
    int error = 0;        // errno of a failed read
    bool shrank = false;  // the file ended before its size
};

// Sends `request` with `key` in the config's key header through the config's
// HTTPS plugin, and gives the reply's body. The certificate is always verified
// and redirects are never followed. Only a 2xx reply with a body is a success;
// a reply over the request's cap fails with "reply larger than N MiB", and a
// plugin that cannot be had fails the request with what is missing. Every
// failure reads as service_text_for_display makes it, the key never in it.
// `head` gets the reply's status and Retry-After; `upload`, when given, why a
// form's file could not be sent.
Result<std::string> perform_request(const ServiceConfig& config, const std::string& key,
                                    const HttpsRequest& request, ReplyHead& head,
                                    UploadTrouble* upload = nullptr);
Result<std::string> perform_request(const ServiceConfig& config, const std::string& key,
                                    const HttpsRequest& request);

}  // namespace batchtool
