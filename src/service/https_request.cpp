#include "service/https_request.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>

#include "common/file_io.h"
#include "service/failure_text.h"

namespace batchtool {
namespace {

void ensure_curl_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Where a reply's body goes while it arrives. The body stops growing at the
// cap: past it the transfer is aborted, so an endless or huge reply costs no
// more memory than the largest one accepted. A reply that is not a success is
// only ever an error text, and gets the smaller cap of the lists.
struct ReplySink {
    CURL* handle = nullptr;
    std::size_t limit = 0;
    std::size_t error_limit = 0;
    std::string body;
    bool too_large = false;
};

size_t append_to_reply(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<ReplySink*>(target);
    const std::size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    const std::size_t limit = is_success_status(status) ? sink->limit : sink->error_limit;
    if (bytes > limit || sink->body.size() > limit - bytes) {
        sink->too_large = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    try {
        // Grow by doubling, but never past the cap, so a reply just under it
        // does not reserve twice its size.
        if (sink->body.capacity() < sink->body.size() + bytes) {
            sink->body.reserve(
                std::min(limit, std::max(sink->body.size() + bytes, 2 * sink->body.capacity())));
        }
        sink->body.append(data, bytes);
    } catch (const std::bad_alloc&) {
        sink->too_large = true;
        return 0;
    }
    return bytes;
}

bool append_header(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

Result<std::string> perform_unredacted(const ServiceConfig& config, const std::string& key,
                                       const HttpsRequest& request, ReplyHead& head) {
    if (config.base_url.empty()) {
        return failure(
            "the voice service address is not set: build the program with "
            "-DVOICE_SERVICE_URL=https://…");
    }
    if (key.find_first_of("\r\n") != std::string::npos) {
        return failure("the API key contains a line break, which cannot be sent in a header");
    }
    CURL* handle = thread_handle();
    if (handle == nullptr) return failure("libcurl could not create a connection handle");
    curl_easy_reset(handle);

    HeaderList headers;
    // "Name:" with nothing after the colon would make libcurl drop the header;
    // "Name;" is its way of sending it empty.
    const std::string key_line =
        key.empty() ? config.key_header + ";" : config.key_header + ": " + key;
    bool headers_ok = append_header(headers, key_line);
    // libcurl waits for "100 Continue" before large bodies; the service gains
    // nothing from that round trip.
    headers_ok = headers_ok && append_header(headers, "Expect:");
    for (const auto& line : request.extra_headers)
        headers_ok = headers_ok && append_header(headers, line);
    if (!headers_ok) return failure("out of memory while preparing the request headers");

    char error_text[CURL_ERROR_SIZE] = {};
    ReplySink sink{.handle = handle,
                   .limit = request.reply_limit,
                   .error_limit = std::min(request.reply_limit, config.list_reply_limit)};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    // The key travels in a header: a redirect must never carry it to another
    // place. Both are libcurl's defaults today; set so a later change of
    // either cannot slip through.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Refuses a reply whose announced length is already over the cap.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.reply_limit));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(config.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (!config.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, config.ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_to_reply);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (request.json_body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.json_body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.json_body->data());
    } else if (request.form != nullptr) {
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, request.form);
    }

    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    head.status = status;
    // libcurl reads both forms of Retry-After (seconds, or a date it turns
    // into seconds from now); 0 when there is none. A "0" is taken as none
    // too, so a busy service that says so still gets a back-off.
    curl_off_t retry_after = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK &&
        retry_after > 0) {
        head.retry_after = std::chrono::seconds(retry_after);
    }
    // Drop the pointers into this frame; the live connection stays cached.
    curl_easy_reset(handle);

    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        const std::size_t limit = is_success_status(status) ? sink.limit : sink.error_limit;
        return failure("reply larger than " + size_text(limit));
    }
    if (code != CURLE_OK) {
        return failure(error_text[0] != '\0' ? std::string(error_text)
                                             : std::string(curl_easy_strerror(code)));
    }
    // Only a success with a body is audio or a list; a redirect, a 204 or an
    // empty body saved as audio would replace a good file with nothing.
    if (!is_success_status(status) || sink.body.empty()) {
        return failure(http_failure_description(status, sink.body));
    }
    return std::move(sink.body);
}

// What the service says goes to the window: it never shows the key, even
// when a service echoes it, and stays one readable line.
Result<std::string> redact_failure(Result<std::string> reply, const std::string& key) {
    if (reply) return reply;
    return failure(service_text_for_display(reply.error(), key));
}

}  // namespace

// One handle per thread: its connection cache survives curl_easy_reset, so a
// thread's consecutive requests share one TLS connection instead of paying a
// handshake each time. Handles are not shareable between threads, hence
// thread_local rather than a member.
CURL* thread_handle() {
    ensure_curl_global_init();
    thread_local EasyHandle handle{curl_easy_init()};
    return handle.get();
}

size_t DescriptorPart::read(char* buffer, size_t size, size_t count, void* self) {
    auto* part = static_cast<DescriptorPart*>(self);
    const curl_off_t left = part->size - part->at;
    const auto wanted = static_cast<size_t>(std::min<curl_off_t>(left, size * count));
    if (wanted == 0) return 0;
    ssize_t got;
    do {
        got = ::pread(part->fd, buffer, wanted, static_cast<off_t>(part->at));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        part->error = errno;
        return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
        part->shrank = true;
        return CURL_READFUNC_ABORT;
    }
    part->at += got;
    return static_cast<size_t>(got);
}

int DescriptorPart::seek(void* self, curl_off_t offset, int origin) {
    auto* part = static_cast<DescriptorPart*>(self);
    if (origin != SEEK_SET || offset < 0 || offset > part->size) return CURL_SEEKFUNC_FAIL;
    part->at = offset;
    return CURL_SEEKFUNC_OK;
}

Result<std::string> perform_request(const ServiceConfig& config, const std::string& key,
                                    const HttpsRequest& request, ReplyHead& head) {
    return redact_failure(perform_unredacted(config, key, request, head), key);
}

Result<std::string> perform_request(const ServiceConfig& config, const std::string& key,
                                    const HttpsRequest& request) {
    ReplyHead head;
    return perform_request(config, key, request, head);
}

}  // namespace batchtool
