#pragma once

#include <QtPlugin>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace batchtool {

// The HTTPS exchange itself lives in a plugin (src/service/https_plugin), so
// that its TLS library and everything that comes with it is loaded at the
// first request, not at every start. These are the plain values that cross
// into it.

// One part of a multipart form: a text, or the bytes of an open file.
struct FormPart {
    std::string name;
    std::string text;  // the content, when `file` is -1
    // An open descriptor of a regular file, read from its first byte to
    // `file_size` (its size when the request was prepared) every time the
    // upload asks for it; the descriptor's own offset is neither used nor
    // moved.
    int file = -1;
    std::int64_t file_size = 0;
    std::string file_name;     // the part's filename; empty: none
    std::string content_type;  // empty: none
};

// One request as it goes on the wire. The certificate is always verified
// (against `ca_file`, or the system's trusted certificates when it is empty),
// only https is spoken and redirects are never followed.
struct HttpsExchange {
    std::string url;
    std::vector<std::string> headers;      // "Name: value"; "Name;" sends it empty
    std::optional<std::string> json_body;  // POST with this body when set
    std::vector<FormPart> form;            // else a multipart POST when not empty
    std::string ca_file;
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds timeout{0};  // the whole exchange
    // A body is never held past its cap: `reply_limit` for a 2xx reply,
    // `error_limit` for any other.
    std::size_t reply_limit = 0;
    std::size_t error_limit = 0;
};

// What came back, as the transport saw it; the caller words the failures.
struct ExchangeOutcome {
    long status = 0;  // 0: no reply
    std::optional<std::chrono::seconds> retry_after;
    std::string body;
    bool too_large = false;       // the body passed its cap and was cut off
    std::string transport_error;  // empty: the exchange ended with a whole reply
    int upload_error = 0;         // errno of a form file that could not be read
    bool upload_shrank = false;   // a form file ended before its size
};

// The plugin's one object. `exchange` is called from any thread, at the same
// time from several; each thread keeps one connection of its own, so a
// thread's consecutive requests share it.
class HttpsTransport {
  public:
    virtual ~HttpsTransport() = default;
    virtual ExchangeOutcome exchange(const HttpsExchange& request) = 0;
};

}  // namespace batchtool

// Its number goes up with any change of the values above, so that a plugin
// built before is refused rather than called with values it reads otherwise.
#define BATCHTOOL_HTTPS_TRANSPORT_IID "local.veltaris.BatchTool.HttpsTransport/1"
Q_DECLARE_INTERFACE(batchtool::HttpsTransport, BATCHTOOL_HTTPS_TRANSPORT_IID)
