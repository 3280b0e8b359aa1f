#include "service/https_request.h"

#include <algorithm>

#include "common/file_io.h"
#include "service/failure_text.h"
#include "service/https_transport_loader.h"

namespace batchtool {
namespace {

Result<HttpsTransport*> transport_of(const ServiceConfig& config) {
    return config.transport ? config.transport->transport()
                            : HttpsTransportLoader::beside_program()->transport();
}

Result<std::string> perform_unredacted(const ServiceConfig& config, const std::string& key,
                                       const HttpsRequest& request, ReplyHead& head,
                                       UploadTrouble* upload) {
    if (config.base_url.empty()) {
        return failure(
            "the voice service address is not set: build the program with "
            "-DVOICE_SERVICE_URL=https://…");
    }
    if (key.find_first_of("\r\n") != std::string::npos) {
        return failure("the API key contains a line break, which cannot be sent in a header");
    }
    const Result<HttpsTransport*> transport = transport_of(config);
    if (!transport) return failure(transport.error());

    HttpsExchange exchange{.url = request.url,
                           .json_body = request.json_body,
                           .form = request.form,
                           .ca_file = config.ca_file,
                           .connect_timeout = config.connect_timeout,
                           .timeout = request.timeout,
                           .reply_limit = request.reply_limit,
                           // A reply that is not a success is only ever an error text, and gets
                           // the smaller cap of the lists.
                           .error_limit = std::min(request.reply_limit, config.list_reply_limit)};
    // "Name:" with nothing after the colon would drop the header; "Name;"
    // sends it empty.
    exchange.headers.push_back(key.empty() ? config.key_header + ";"
                                           : config.key_header + ": " + key);
    // Large bodies would otherwise wait for "100 Continue"; the service gains
    // nothing from that round trip.
    exchange.headers.emplace_back("Expect:");
    exchange.headers.insert(exchange.headers.end(), request.extra_headers.begin(),
                            request.extra_headers.end());

    ExchangeOutcome outcome = (*transport)->exchange(exchange);
    head.status = outcome.status;
    head.retry_after = outcome.retry_after;
    if (upload != nullptr)
        *upload = {.error = outcome.upload_error, .shrank = outcome.upload_shrank};

    if (outcome.too_large) {
        const std::size_t limit =
            is_success_status(outcome.status) ? exchange.reply_limit : exchange.error_limit;
        return failure("reply larger than " + size_text(limit));
    }
    if (!outcome.transport_error.empty()) return failure(std::move(outcome.transport_error));
    // Only a success with a body is audio or a list; a redirect, a 204 or an
    // empty body saved as audio would replace a good file with nothing.
    if (!is_success_status(outcome.status) || outcome.body.empty()) {
        return failure(http_failure_description(outcome.status, outcome.body));
    }
    return std::move(outcome.body);
}

// What the service says goes to the window: it never shows the key, even
// when a service echoes it, and stays one readable line.
Result<std::string> redact_failure(Result<std::string> reply, const std::string& key) {
    if (reply) return reply;
    return failure(service_text_for_display(reply.error(), key));
}

}  // namespace

Result<std::string> perform_request(const ServiceConfig& config, const std::string& key,
                                    const HttpsRequest& request, ReplyHead& head,
                                    UploadTrouble* upload) {
    return redact_failure(perform_unredacted(config, key, request, head, upload), key);
}

Result<std::string> perform_request(const ServiceConfig& config, const std::string& key,
                                    const HttpsRequest& request) {
    ReplyHead head;
    return perform_request(config, key, request, head);
}

}  // namespace batchtool
