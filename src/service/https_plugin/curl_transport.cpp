#include "curl_transport.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "service/failure_text.h"  // is_success_status, defined in the header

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
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using MimeForm = std::unique_ptr<curl_mime, MimeDeleter>;

// One handle per thread: its connection cache survives curl_easy_reset, so a
// thread's consecutive requests share one TLS connection instead of paying a
// handshake each time. Handles are not shareable between threads, hence
// thread_local rather than a member. Null when libcurl cannot make one.
CURL* thread_handle() {
    ensure_curl_global_init();
    thread_local EasyHandle handle{curl_easy_init()};
    return handle.get();
}

// Where a reply's body goes while it arrives. The body stops growing at the
// cap: past it the transfer is aborted, so an endless or huge reply costs no
// more memory than the largest one accepted.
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

// A form part read from an open file with pread(): libcurl asks for the bytes
// when the upload reaches them, and again from the start if it rewinds, and
// every time they come from the file the caller opened, at the size it had
// when the request was prepared.
struct DescriptorPart {
    int fd = -1;
    curl_off_t size = 0;
    curl_off_t at = 0;
    int error = 0;        // errno of a failed read
    bool shrank = false;  // the file ended before `size`

    static size_t read(char* buffer, size_t size, size_t count, void* self) {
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

    static int seek(void* self, curl_off_t offset, int origin) {
        auto* part = static_cast<DescriptorPart*>(self);
        if (origin != SEEK_SET || offset < 0 || offset > part->size) return CURL_SEEKFUNC_FAIL;
        part->at = offset;
        return CURL_SEEKFUNC_OK;
    }
};

bool add_part(curl_mime* form, const FormPart& from, DescriptorPart& source) {
    curl_mimepart* part = curl_mime_addpart(form);
    if (part == nullptr || curl_mime_name(part, from.name.c_str()) != CURLE_OK) return false;
    if (from.file >= 0) {
        source = {.fd = from.file, .size = static_cast<curl_off_t>(from.file_size)};
        if (curl_mime_data_cb(part, source.size, &DescriptorPart::read, &DescriptorPart::seek,
                              nullptr, &source) != CURLE_OK) {
            return false;
        }
    } else if (curl_mime_data(part, from.text.data(), from.text.size()) != CURLE_OK) {
        return false;
    }
    if (!from.file_name.empty() && curl_mime_filename(part, from.file_name.c_str()) != CURLE_OK) {
        return false;
    }
    return from.content_type.empty() || curl_mime_type(part, from.content_type.c_str()) == CURLE_OK;
}

// What an upload is called in its failure: its file's name.
std::string upload_name(const HttpsExchange& request) {
    for (const FormPart& part : request.form) {
        if (!part.file_name.empty()) return part.file_name;
    }
    return "the form";
}

}  // namespace

ExchangeOutcome CurlTransport::exchange(const HttpsExchange& request) {
    ExchangeOutcome outcome;
    CURL* handle = thread_handle();
    if (handle == nullptr) {
        outcome.transport_error = "libcurl could not create a connection handle";
        return outcome;
    }
    curl_easy_reset(handle);

    HeaderList headers;
    bool headers_ok = true;
    for (const auto& line : request.headers)
        headers_ok = headers_ok && append_header(headers, line);
    if (!headers_ok) {
        outcome.transport_error = "out of memory while preparing the request headers";
        return outcome;
    }

    // Each exchange makes its form afresh, so that a request sent again reads
    // its files again from their start: libcurl 7.88 sent a reused form's
    // file part empty. The sources stay where they are while libcurl reads.
    MimeForm form;
    std::vector<DescriptorPart> sources(request.form.size());
    if (!request.form.empty()) {
        form.reset(curl_mime_init(handle));
        if (!form) {
            outcome.transport_error = "out of memory while preparing the upload";
            return outcome;
        }
        for (std::size_t i = 0; i < request.form.size(); ++i) {
            if (!add_part(form.get(), request.form[i], sources[i])) {
                outcome.transport_error = "could not prepare the upload of " + upload_name(request);
                return outcome;
            }
        }
    }

    char error_text[CURL_ERROR_SIZE] = {};
    ReplySink sink{
        .handle = handle, .limit = request.reply_limit, .error_limit = request.error_limit};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    // The key travels in a header: a redirect must never carry it to another
    // place. Both are libcurl's defaults today; set so a later change of
    // either cannot slip through.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // The certificate and the host name are always checked (libcurl's
    // defaults, set so that no later change of them can slip through).
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Refuses a reply whose announced length is already over the cap.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.reply_limit));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (!request.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_to_reply);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (request.json_body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.json_body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.json_body->data());
    } else if (form) {
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
    }

    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    outcome.status = status;
    // libcurl reads both forms of Retry-After (seconds, or a date it turns
    // into seconds from now); 0 when there is none. A "0" is taken as none
    // too, so a busy service that says so still gets a back-off.
    curl_off_t retry_after = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK &&
        retry_after > 0) {
        outcome.retry_after = std::chrono::seconds(retry_after);
    }
    // Drop the pointers into this frame; the live connection stays cached.
    curl_easy_reset(handle);

    outcome.too_large = sink.too_large || code == CURLE_FILESIZE_EXCEEDED;
    if (code != CURLE_OK) {
        outcome.transport_error =
            error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    }
    for (const DescriptorPart& source : sources) {
        if (source.error != 0 && outcome.upload_error == 0) outcome.upload_error = source.error;
        outcome.upload_shrank = outcome.upload_shrank || source.shrank;
    }
    outcome.body = std::move(sink.body);
    return outcome;
}

}  // namespace batchtool
