#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "service/service_config.h"

struct ssl_st;  // OpenSSL's SSL

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace batchtool::testing {

struct RecordedPart {
    std::string name, filename, content_type, content;
};

struct RecordedRequest {
    std::string method, path;                    // path without query
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;                            // raw body (empty for multipart)
    std::vector<RecordedPart> parts;             // multipart parts, in the order received
    std::string connection;  // "addr:port" of the client side: one per TCP connection
};

// The header that carries the API key: the build's VOICE_SERVICE_KEY_HEADER,
// the one name the stand-in accepts a key under and config() hands on.
std::string key_header_name();
// The key a request carried under that header; throws std::out_of_range when
// the request carried none.
std::string sent_key(const RecordedRequest& request);

enum class Misbehaviour {
    none,
    unauthorized,     // 401 with the service's JSON error
    server_error,     // 500 with a JSON error text
    not_json,         // 200 "this is not json"
    missing_member,   // 200 {} for voices, [{"name":"x"}] for models
    wrong_shape,      // 200 {"voices": "none"} for voices, {"models": []} for models
    never_reply,      // hold the request until the server stops
    drop_connection,  // close the socket without a reply
    huge_body,        // 200 with a body of huge_body_size() bytes, streamed
    endless_body,     // 200 whose body never ends, streamed until the client leaves
    no_content,       // 204 without a body
    empty_body,       // 200 with an empty body
    redirect,         // 302 to /moved on this same server (recorded when followed)
    echo_key,         // 401 whose error text repeats the key sent, then a long story
};

// The stand-in's certificate: one that names 127.0.0.1 and localhost, or one
// made for another host, which a verifying client must refuse.
enum class Certificate { matching_host, other_host };

// A real HTTPS server on 127.0.0.1 that answers the voice service's four
// requests, records every request it gets, and misbehaves on demand. Its
// self-signed certificate is made at construction and removed with it.
class StandInService final {
  public:
    explicit StandInService(Certificate certificate = Certificate::matching_host);
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    std::string base_url() const;  // "https://127.0.0.1:PORT"
    std::string ca_file() const;   // the certificate the client must trust
    // base_url, key_header_name(), ca_file, connect 2 s, list 5 s, audio 10 s.
    ServiceConfig config() const;

    // Default "test-key"; a request with another key gets 401 with
    // {"detail":{"status":"invalid_api_key","message":"Invalid API key"}}.
    void set_api_key(std::string key);
    void set_voices(std::vector<std::pair<std::string, std::string>> name_and_id);
    void set_models(std::vector<std::string> model_ids);
    // Body of TTS and STS replies (content type audio/mpeg). The default is a
    // short valid 16-bit WAV, so callers that decode the reply get real audio.
    void set_audio_reply(std::string bytes);
    // Applies to requests whose path starts with the prefix ("" = all).
    void set_misbehaviour(Misbehaviour m, std::string path_prefix = "");
    // Size of the huge_body reply; default 17 MiB, past the lists' cap.
    void set_huge_body_size(std::size_t bytes);
    std::size_t huge_body_size() const;
    // Bytes of body sent by huge_body and endless_body replies so far.
    std::size_t streamed_bytes() const;
    // Waited before every TTS/STS reply.
    void set_reply_delay(std::chrono::milliseconds d);
    // Waited before every voice and model list reply, whatever the key: a
    // service that takes its time over each list.
    void set_list_delay(std::chrono::milliseconds d);
    // While held, each list request whose path starts with `path_prefix`
    // waits, after being recorded, until the hold is lifted with nullopt.
    void hold_lists(std::optional<std::string> path_prefix);

    // At most `n` TTS/STS requests are answered at once (0: no limit); one
    // more is refused at once with 429 and, when given, Retry-After in
    // seconds. The reply delay and the gate count as being answered.
    void set_concurrency_limit(std::size_t n, std::optional<int> retry_after_seconds = 1);
    // The next `count` TTS/STS requests are refused at once with `status`
    // (429 or 503) and, when given, Retry-After in seconds.
    static constexpr std::size_t kAlways = static_cast<std::size_t>(-1);
    void set_busy_replies(std::size_t count, int status = 429,
                          std::optional<int> retry_after_seconds = std::nullopt);
    std::size_t busy_replies_sent() const;  // 429 and 503 replies so far
    std::size_t peak_in_flight() const;     // most TTS/STS requests answered at once
    // Most TTS/STS requests that were at the stand-in at once, those refused
    // as one too many included: what the client sent at once.
    std::size_t peak_sent_at_once() const;
    // A TTS request for `text` waits, after being recorded and counted as
    // answered, until the hold is lifted with nullopt.
    void hold_text(std::optional<std::string> text);
    // Each TTS request for one of `texts` waits in the same way until its
    // text is released; the others already held stay held.
    void hold_texts(std::set<std::string> texts);
    void release_text(const std::string& text);
    // The TTS texts in the order their audio replies were sent.
    std::vector<std::string> replied_texts() const;

    std::vector<RecordedRequest> requests() const;
    std::size_t count(std::string_view method, std::string_view path_prefix) const;
    std::size_t connections_opened() const;  // distinct `connection` values seen
    void clear_requests();
    // True once at least n requests are recorded; false when the limit passes first.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;

    // While gated, each TTS request blocks (after being recorded) until
    // release_one() lets exactly one of them reply. Ungating releases all.
    void set_gated(bool on);
    void release_one();
    std::size_t waiting() const;  // TTS requests blocked at the gate now

    // While held, every new connection waits in its TLS handshake, before the
    // client has sent anything of its request, until the hold is lifted: a
    // service slow to accept a connection. Lifting it lets all of them on.
    void hold_handshakes(bool on);
    std::size_t handshakes_waiting() const;

  private:
    static int on_client_hello(::ssl_st* ssl, int* alert, void* self);
    void handle(const httplib::Request& req, httplib::Response& res, RecordedRequest recorded);
    void answer(const httplib::Request& req, httplib::Response& res);
    void answer_audio(const httplib::Request& req, httplib::Response& res, bool is_tts);
    // Refuses an audio request as busy when a busy reply or the limit says
    // so; `lock` holds mutex_.
    bool refuse_as_busy(httplib::Response& res);
    void misbehave(Misbehaviour m, const httplib::Request& req, httplib::Response& res);
    // Blocks until the server stops or `done` holds; `lock` holds mutex_.
    template <class Done>
    void hold(std::unique_lock<std::mutex>& lock, Done done);

    std::filesystem::path folder_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::string api_key_ = "test-key";
    std::vector<std::pair<std::string, std::string>> voices_;
    std::vector<std::string> models_;
    std::string audio_reply_;
    Misbehaviour misbehaviour_ = Misbehaviour::none;
    std::string misbehaviour_prefix_;
    std::chrono::milliseconds reply_delay_{0};
    std::chrono::milliseconds list_delay_{0};
    std::optional<std::string> held_lists_;
    std::size_t huge_body_size_ = std::size_t{17} << 20;
    std::size_t streamed_bytes_ = 0;
    std::vector<RecordedRequest> requests_;
    std::set<std::string> connections_;
    bool gated_ = false;
    std::size_t releases_ = 0;
    std::size_t waiting_ = 0;
    bool handshakes_held_ = false;
    std::size_t handshakes_waiting_ = 0;
    std::size_t concurrency_limit_ = 0;
    std::optional<int> limit_retry_after_;
    std::size_t busy_left_ = 0;
    int busy_status_ = 429;
    std::optional<int> busy_retry_after_;
    std::size_t busy_sent_ = 0;
    std::size_t in_flight_ = 0;
    std::size_t peak_in_flight_ = 0;
    std::size_t peak_sent_at_once_ = 0;
    std::vector<std::string> replied_texts_;
    std::optional<std::string> held_text_;
    std::set<std::string> held_texts_;
};

// A bare HTTPS listener on 127.0.0.1 that keeps each request's head exactly
// as it was sent: the stand-in's HTTP library drops a header line whose value
// is empty, so only here can "sent empty" be told from "not sent". Every
// request gets 401 with the service's JSON error; bodies are not read.
class RawHeadCatcher final {
  public:
    RawHeadCatcher();
    ~RawHeadCatcher();
    RawHeadCatcher(const RawHeadCatcher&) = delete;
    RawHeadCatcher& operator=(const RawHeadCatcher&) = delete;

    // As StandInService::config(), for this listener.
    ServiceConfig config() const;
    // The header lines of every request so far, in order, each as sent
    // (without the request line and the line ends).
    std::vector<std::vector<std::string>> heads() const;

  private:
    void serve();
    void serve_one(int connection);

    std::filesystem::path folder_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    void* context_ = nullptr;  // SSL_CTX
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> heads_;
};

}  // namespace batchtool::testing
