/*
 * Runs an HTTPS voice service inside the test process, and a bare TLS listener that keeps header
 * lines as they came. A request passes from an httplib worker through handle(), which records it,
 * to either misbehave() or answer(), and voice requests go on to answer_audio(). The test thread
 * steers this through setters that change state under mutex_, and those that can free a held
 * request also wake changed_, on which held requests and handshakes wait. Each server makes its
 * folder and certificate before it listens, and on destruction wakes and joins its thread before
 * it removes what that thread uses.
 */
#include "support/stand_in_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "support/https_plugin.h"

namespace batchtool::testing {
namespace {

using nlohmann::json;

[[noreturn]] void give_up(const std::string& why) {
    // Every test that uses the stand-in would be meaningless without it, so a
    // stand-in that cannot start ends the test program with the reason.
    std::cerr << "stand-in voice service: " << why << std::endl;
    // abort() runs no destructors, so temporary folders made before this point stay on disk.
    std::abort();
}

std::filesystem::path make_temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "stand-in-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) give_up("cannot create a temporary folder");
    return pattern;
}

// Inside single quotes the shell takes each character literally except the quote itself, so a
// quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

void run_openssl(const std::filesystem::path& folder, Certificate certificate) {
    const std::string names = certificate == Certificate::matching_host
                                  ? " -subj /CN=localhost -addext "
                                    "'subjectAltName=DNS:localhost,IP:127.0.0.1'"
                                  : " -subj /CN=elsewhere.invalid -addext "
                                    "'subjectAltName=DNS:elsewhere.invalid'";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " +
                                shell_quote((folder / "key.pem").string()) + " -out " +
                                shell_quote((folder / "cert.pem").string()) + names +
                                " -days 1 >/dev/null 2>&1";
    // The command's output is thrown away, so the exit status is the one sign of failure.
    if (std::system(command.c_str()) != 0) give_up("openssl could not make a certificate");
}

// Making an RSA key takes a good part of a second on a busy machine, so each
// kind of certificate is made once per process and every stand-in gets a copy
// of it in its own folder. The originals go when the process ends.
class CertificateCache {
  public:
    // The folder is empty when no certificate was ever asked for. The error code keeps a failed
    // removal from throwing out of a destructor.
    ~CertificateCache() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    // The lock covers the check and the making, so two threads that ask at once do not both run
    // openssl in one folder. The copying needs no lock, as the originals do not change once made.
    // A failed openssl ends the process, so a half-made folder is not taken for a finished one by
    // a later call.
    void copy_to(const std::filesystem::path& folder, Certificate certificate) {
        std::filesystem::path made;
        {
            std::lock_guard lock(mutex_);
            if (folder_.empty()) folder_ = make_temp_folder();
            made = folder_ / (certificate == Certificate::matching_host ? "matching" : "other");
            if (!std::filesystem::exists(made / "cert.pem")) {
                std::filesystem::create_directory(made);
                run_openssl(made, certificate);
            }
        }
        // copy_file without options fails when the target exists, so the folder must not hold
        // these names yet.
        for (const char* name : {"key.pem", "cert.pem"}) {
            std::error_code ec;
            std::filesystem::copy_file(made / name, folder / name, ec);
            if (ec) give_up("cannot copy the certificate: " + ec.message());
        }
    }

  private:
    std::mutex mutex_;
    std::filesystem::path folder_;
};

// The static is built on the first call, which the language makes thread-safe, and destroyed at
// normal process exit; that is when the cache's folder is removed.
void make_certificate(const std::filesystem::path& folder, Certificate certificate) {
    static CertificateCache cache;
    cache.copy_to(folder, certificate);
}

// Appends the lowest byte first, as WAV headers and samples want it: 22050 is 0x5622, so with four
// bytes it gives 22 56 00 00. `bytes` may be at most 4, since a shift by 32 or more is undefined
// for this type.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// 0.1 s of a 440 Hz tone, mono 16-bit PCM at 22050 Hz.
std::string default_audio() {
    constexpr std::uint32_t rate = 22050;
    // 22050 / 10 is 2205 frames, or 4410 bytes of samples. With the 44 bytes of header the whole
    // reply is 4454 bytes.
    constexpr std::uint32_t frames = rate / 10;
    std::string wav = "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 36 bytes of remaining header and
    // 4410 of samples make 4446.
    put_le(wav, 36 + frames * 2, 4);
    wav += "WAVEfmt ";
    put_le(wav, 16, 4);
    put_le(wav, 1, 2);  // PCM
    put_le(wav, 1, 2);  // mono
    // The format fields must agree with one another: 22050 frames a second, 44100 bytes a second,
    // 2 bytes a frame, 16 bits a sample. A change of rate or sample width has to reach each of
    // them.
    put_le(wav, rate, 4);
    put_le(wav, rate * 2, 4);
    put_le(wav, 2, 2);
    put_le(wav, 16, 2);
    wav += "data";
    put_le(wav, frames * 2, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double sample = 8000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate);
        // The sample goes through int16_t first because converting a negative double straight to
        // an unsigned type is undefined. -8000 becomes 0xE0C0 and is written as C0 E0.
        put_le(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(sample)), 2);
    }
    return wav;
}

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be; hence the step through unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
// An empty prefix matches every text.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Compares IPv4 addresses in dotted form; an endpoint of another family does not match. The port
// is stored in network order and has to be turned round before the comparison.
bool same_endpoint(const sockaddr_storage& address, const std::string& host, int port) {
    if (address.ss_family != AF_INET) return false;
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return text == host && ntohs(in.sin_port) == port;
}

// Shuts down every socket of this process whose local end is `local` and,
// when `remote` is given, whose other end is `remote`. Sockets are found by
// their addresses, not by remembered descriptors, which may have been closed
// and reused since.
void shut_down_sockets(const std::string& local_host, int local_port,
                       const std::string* remote_host, int remote_port) {
    // Walks the process's open descriptors. Tests run client and server in one process, so the
    // local end is what tells them apart: a client's socket has the server's port as its remote
    // end and is left alone. Matches are shut down but not closed, because the descriptor still
    // belongs to the code that opened it and closing it here would close it twice.
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        // atoi turns "." and ".." into 0, so this test skips them together with the standard
        // streams. The directory's own descriptor is in the listing as well.
        if (fd <= 2 || fd == ::dirfd(fds)) continue;
        sockaddr_storage local{}, remote{};
        socklen_t local_size = sizeof local, remote_size = sizeof remote;
        // These calls also act as filters: getsockname fails for descriptors that are not sockets,
        // and getpeername fails for a listening socket, which has no other end.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) continue;
        if (!same_endpoint(local, local_host, local_port)) continue;
        if (remote_host != nullptr && !same_endpoint(remote, *remote_host, remote_port)) continue;
        ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(fds);
}

// httplib 0.11 has no way to drop a connection from a handler, and reading the
// socket out of req.ssl would mean linking OpenSSL directly.
void shut_down_connection(const httplib::Request& req) {
    shut_down_sockets(req.local_addr, req.local_port, &req.remote_addr, req.remote_port);
}

void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

}  // namespace

std::string key_header_name() { return ServiceConfig::from_build().key_header; }

// handle() stores header names in lower case, so the look-up must use lower case too. at() throws
// when the request carried no such header.
std::string sent_key(const RecordedRequest& request) {
    return request.headers.at(lower(key_header_name()));
}

// The order matters: the certificate files must exist before the server loads them, and the
// callback, limits and routes must be in place before the thread starts to accept. The handshake
// callback and the routes keep `this`, so the object has to stay at its address.
StandInService::StandInService(Certificate certificate)
    : folder_(make_temp_folder()),
      voices_{{"Rachel", "voice-rachel-01"}, {"Adam", "voice-adam-02"}},
      models_{"tts-standard-v1", "sts-standard-v1"},
      audio_reply_(default_audio()) {
    make_certificate(folder_, certificate);
    server_ = std::make_unique<httplib::SSLServer>((folder_ / "cert.pem").c_str(),
                                                   (folder_ / "key.pem").c_str());
    if (!server_->is_valid()) give_up("httplib rejected the certificate");
    SSL_CTX_set_client_hello_cb(server_->ssl_context(), &StandInService::on_client_hello, this);
    // Clients keep their connection for many requests (the benchmark sends 50
    // on one). Each idle connection holds one of httplib's few workers, so
    // the idle time stays at httplib's usual 5 s.
    server_->set_keep_alive_max_count(1000);
    server_->set_keep_alive_timeout(5);
    // httplib writes a reply's head and body separately; with Nagle on, the
    // body waits for the client's delayed ACK, some 40 ms per request.
    server_->set_tcp_nodelay(true);
    // A batch keeps up to eight connections besides the window's own; with
    // httplib's usual eight workers the ninth would wait for an idle one to
    // time out.
    server_->new_task_queue = [] { return new httplib::ThreadPool(16); };

    // One pattern takes every GET path, so that requests for unknown paths are recorded too; the
    // choice by path is made later, in answer().
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, {});
    });
    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& read) {
        RecordedRequest recorded;
        if (req.is_multipart_form_data()) {
            // The first callback runs once at the start of each part, the second for each piece of
            // its content. A long part arrives in several pieces, which is why they are appended
            // to the latest part.
            read(
                [&](const httplib::MultipartFormData& part) {
                    recorded.parts.push_back({part.name, part.filename, part.content_type, {}});
                    return true;
                },
                [&](const char* data, std::size_t size) {
                    if (!recorded.parts.empty()) recorded.parts.back().content.append(data, size);
                    return true;
                });
        } else {
            read([&](const char* data, std::size_t size) {
                recorded.body.append(data, size);
                return true;
            });
        }
        handle(req, res, std::move(recorded));
    });

    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) give_up("cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so the destructor could
    // otherwise miss it and wait for ever.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The steps depend on their order. stopping_ is set under the lock, so a worker about to wait
// cannot miss it, and the wake-up frees requests and handshakes held by a test. Without that the
// join would wait for a worker that nobody releases.
StandInService::~StandInService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    // httplib lets an idle keep-alive connection sit out its whole time-out
    // before its worker ends; closing the server's ends of all connections
    // lets the stop finish at once.
    shut_down_sockets("127.0.0.1", port_, nullptr, 0);
    // Workers use the mutex, the condition and the recorded requests, so the thread must be done
    // before the members go.
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string StandInService::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string StandInService::ca_file() const { return (folder_ / "cert.pem").string(); }

ServiceConfig StandInService::config() const {
    ServiceConfig config;
    config.base_url = base_url();
    config.key_header = key_header_name();
    config.ca_file = ca_file();
    config.connect_timeout = std::chrono::seconds(2);
    config.list_timeout = std::chrono::seconds(5);
    config.audio_timeout = std::chrono::seconds(10);
    config.transport = built_https_plugin();
    return config;
}

void StandInService::set_api_key(std::string key) {
    std::lock_guard lock(mutex_);
    api_key_ = std::move(key);
}

void StandInService::set_voices(std::vector<std::pair<std::string, std::string>> name_and_id) {
    std::lock_guard lock(mutex_);
    voices_ = std::move(name_and_id);
}

void StandInService::set_models(std::vector<std::string> model_ids) {
    std::lock_guard lock(mutex_);
    models_ = std::move(model_ids);
}

void StandInService::set_audio_reply(std::string bytes) {
    std::lock_guard lock(mutex_);
    audio_reply_ = std::move(bytes);
}

// Applies to paths that begin with the prefix; an empty prefix means every path. handle() reads it
// as the request arrives, so a later change does not reach a request already held.
void StandInService::set_misbehaviour(Misbehaviour m, std::string path_prefix) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = m;
    misbehaviour_prefix_ = std::move(path_prefix);
}

void StandInService::set_huge_body_size(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    huge_body_size_ = bytes;
}

// Takes the lock itself, and std::mutex cannot be locked twice by one thread, so code that already
// holds mutex_ must read the member directly.
std::size_t StandInService::huge_body_size() const {
    std::lock_guard lock(mutex_);
    return huge_body_size_;
}

// Sums the pieces the sink accepted over all streamed replies, so it shows how much was sent
// before a client gave up.
std::size_t StandInService::streamed_bytes() const {
    std::lock_guard lock(mutex_);
    return streamed_bytes_;
}

void StandInService::set_reply_delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    reply_delay_ = d;
}

void StandInService::set_list_delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    list_delay_ = d;
}

// Holds the voice and model lists whose path begins with the prefix. An empty optional, or a
// prefix that no longer fits, lets the waiting ones go.
void StandInService::hold_lists(std::optional<std::string> path_prefix) {
    {
        std::lock_guard lock(mutex_);
        held_lists_ = std::move(path_prefix);
    }
    changed_.notify_all();
}

// A limit of 0 means none. With a limit of 2, a third voice request that arrives while two are
// being answered gets a 429.
void StandInService::set_concurrency_limit(std::size_t n, std::optional<int> retry_after_seconds) {
    std::lock_guard lock(mutex_);
    concurrency_limit_ = n;
    limit_retry_after_ = retry_after_seconds;
}

// The next `count` voice requests are refused with this status, whatever the concurrency limit
// says. A count of kAlways is not counted down, so the refusals go on until this is called again.
void StandInService::set_busy_replies(std::size_t count, int status,
                                      std::optional<int> retry_after_seconds) {
    std::lock_guard lock(mutex_);
    busy_left_ = count;
    busy_status_ = status;
    busy_retry_after_ = retry_after_seconds;
}

std::size_t StandInService::busy_replies_sent() const {
    std::lock_guard lock(mutex_);
    return busy_sent_;
}

std::size_t StandInService::peak_in_flight() const {
    std::lock_guard lock(mutex_);
    return peak_in_flight_;
}

// Unlike peak_in_flight(), this counts a request refused by the concurrency limit as well. With a
// limit of 2 and three requests at once, that one gives 2 and this gives 3.
std::size_t StandInService::peak_sent_at_once() const {
    std::lock_guard lock(mutex_);
    return std::max(peak_in_flight_, peak_sent_at_once_);
}

// Holds voice requests for exactly this text; an empty optional equals no text and so frees them.
// It works beside hold_texts(): a request goes on only when neither holds its text.
void StandInService::hold_text(std::optional<std::string> text) {
    {
        std::lock_guard lock(mutex_);
        held_text_ = std::move(text);
    }
    changed_.notify_all();
}

void StandInService::hold_texts(std::set<std::string> texts) {
    {
        std::lock_guard lock(mutex_);
        held_texts_ = std::move(texts);
    }
    changed_.notify_all();
}

void StandInService::release_text(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        held_texts_.erase(text);
    }
    changed_.notify_all();
}

// The order is that in which the replies were made ready, which can differ from the order of
// arrival when texts are held.
std::vector<std::string> StandInService::replied_texts() const {
    std::lock_guard lock(mutex_);
    return replied_texts_;
}

std::vector<RecordedRequest> StandInService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t StandInService::count(std::string_view method, std::string_view path_prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) {
            return r.method == method && starts_with(r.path, path_prefix);
        }));
}

// Counts distinct client address and port pairs seen in requests, so a connection that was opened
// but sent no request is not in it.
std::size_t StandInService::connections_opened() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

// The connections are forgotten too, so one that stays open counts again with its next request.
// answer_audio() finds a request's text in this list, so clearing it while a voice request is on
// its way can leave that request without its text.
void StandInService::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    connections_.clear();
}

// Returns false when the time runs out first. The number counts from the last clear_requests(),
// and a request counts once it is recorded, which is before it is answered.
bool StandInService::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

void StandInService::set_gated(bool on) {
    {
        std::lock_guard lock(mutex_);
        gated_ = on;
        // Unspent releases are dropped, or the next time the gate closes they would let requests
        // straight through.
        if (!on) releases_ = 0;
    }
    changed_.notify_all();
}

// Releases add up: one given before a request arrives lets that request pass without waiting, and
// each lets a single request through.
void StandInService::release_one() {
    {
        std::lock_guard lock(mutex_);
        ++releases_;
    }
    changed_.notify_all();
}

std::size_t StandInService::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void StandInService::hold_handshakes(bool on) {
    {
        std::lock_guard lock(mutex_);
        handshakes_held_ = on;
    }
    changed_.notify_all();
}

std::size_t StandInService::handshakes_waiting() const {
    std::lock_guard lock(mutex_);
    return handshakes_waiting_;
}

template <class Done>
void StandInService::hold(std::unique_lock<std::mutex>& lock, Done done) {
    changed_.wait(lock, [&] { return stopping_ || done(); });
}

// Runs on the server's worker for the connection, inside its handshake.
int StandInService::on_client_hello(SSL* /*ssl*/, int* /*alert*/, void* self) {
    // Waiting here leaves the client with an open TCP connection whose TLS handshake does not go
    // on. Success is returned after a release and on stopping alike.
    auto* service = static_cast<StandInService*>(self);
    std::unique_lock lock(service->mutex_);
    if (service->handshakes_held_) {
        ++service->handshakes_waiting_;
        service->changed_.notify_all();
        service->hold(lock, [service] { return !service->handshakes_held_; });
        --service->handshakes_waiting_;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

void StandInService::handle(const httplib::Request& req, httplib::Response& res,
                            RecordedRequest recorded) {
    recorded.method = req.method;
    recorded.path = req.path;
    // Lower case makes look-ups independent of how the client spells a name, as HTTP header names
    // ignore case.
    for (const auto& [name, value] : req.headers) recorded.headers.emplace(lower(name), value);
    recorded.connection = req.remote_addr + ":" + std::to_string(req.remote_port);

    Misbehaviour misbehaviour = Misbehaviour::none;
    {
        std::unique_lock lock(mutex_);
        // The connection is noted first because the next line moves `recorded` away; from there on
        // the code reads `req`.
        connections_.insert(recorded.connection);
        requests_.push_back(std::move(recorded));
        if (starts_with(req.path, misbehaviour_prefix_)) misbehaviour = misbehaviour_;
        // Wakes wait_for_requests(). The request is recorded before any hold or misbehaviour, so
        // tests can also see requests that get no reply.
        changed_.notify_all();
        const bool list =
            req.method == "GET" && (req.path == "/v1/voices" || req.path == "/v1/models");
        if (list) {
            hold(lock, [&] { return !held_lists_ || !starts_with(req.path, *held_lists_); });
            if (list_delay_.count() > 0) {
                const auto until = std::chrono::steady_clock::now() + list_delay_;
                // Other changes notify changed_ too; the predicate sends the wait back to sleep
                // until the time is up, so only stopping cuts the delay short.
                changed_.wait_until(lock, until, [&] { return stopping_; });
            }
        }
    }

    // The lock has been let go by now. It has to be, since both ways on take it themselves.
    if (misbehaviour != Misbehaviour::none) {
        misbehave(misbehaviour, req, res);
        return;
    }
    answer(req, res);
}

void StandInService::misbehave(Misbehaviour m, const httplib::Request& req,
                               httplib::Response& res) {
    // The two lists have different shapes, an object with "voices" and a bare array of models, so
    // a broken reply has to be broken in its own way for each.
    const bool voices = starts_with(req.path, "/v1/voices");
    switch (m) {
        case Misbehaviour::none:
            break;
        case Misbehaviour::unauthorized:
            reply_json(
                res, 401,
                {{"detail", {{"status", "invalid_api_key"}, {"message", "Invalid API key"}}}});
            break;
        case Misbehaviour::server_error:
            reply_json(res, 500, {{"error", {{"message", "The voice service is overloaded"}}}});
            break;
        case Misbehaviour::not_json:
            res.status = 200;
            res.set_content("this is not json", "application/json");
            break;
        case Misbehaviour::missing_member:
            // Voices get an object without "voices"; other paths get an array whose one entry has
            // a name but no "model_id".
            reply_json(res, 200, voices ? json::object() : json::array({{{"name", "x"}}}));
            break;
        case Misbehaviour::wrong_shape:
            // Here the outer shape or the type is wrong: "voices" is a string instead of an array,
            // and the models come inside an object instead of as a bare array.
            reply_json(res, 200,
                       voices ? json{{"voices", "none"}} : json{{"models", json::array()}});
            break;
        case Misbehaviour::never_reply: {
            std::unique_lock lock(mutex_);
            // The condition is never true, so only stopping ends the wait. The status after it
            // merely lets the handler finish.
            hold(lock, [] { return false; });
            res.status = 503;
            break;
        }
        case Misbehaviour::drop_connection:
            shut_down_connection(req);
            break;
        case Misbehaviour::huge_body:
        case Misbehaviour::endless_body: {
            // The provider runs after this handler has returned, so what it needs is captured by
            // value. An endless reply has no total, and the 0 is not used.
            const bool endless = m == Misbehaviour::endless_body;
            const std::size_t total = endless ? 0 : huge_body_size();
            res.status = 200;
            // Streamed in pieces made on the fly, so the stand-in itself never
            // holds the body. A provider that returns false ends the reply.
            const auto provide = [this, endless, total](std::size_t offset,
                                                        httplib::DataSink& sink) {
                static const std::string piece(64 * 1024, 'x');
                {
                    // The lock is taken only for the check and again for the count. A write to a
                    // slow client can block, and holding the lock through it would stall every
                    // other request.
                    std::lock_guard lock(mutex_);
                    if (stopping_) return false;
                }
                // The last piece is cut to what remains: a total of 100000 bytes goes out as 65536
                // and then 34464.
                const std::size_t n =
                    endless ? piece.size() : std::min(piece.size(), total - offset);
                // A failed write means the client has gone, which ends the reply.
                if (!sink.write(piece.data(), n)) return false;
                std::lock_guard lock(mutex_);
                streamed_bytes_ += n;
                return true;
            };
            // A chunked reply announces no length, so the client learns its size only by reading;
            // the other kind states its total in Content-Length beforehand.
            if (endless) {
                res.set_chunked_content_provider("audio/mpeg", provide);
            } else {
                res.set_content_provider(
                    total, "audio/mpeg",
                    [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        return provide(offset, sink);
                    });
            }
            break;
        }
        case Misbehaviour::no_content:
            res.status = 204;
            break;
        case Misbehaviour::empty_body:
            res.status = 200;
            res.set_content("", "audio/mpeg");
            break;
        case Misbehaviour::redirect:
            res.status = 302;
            // The target is on this same server, so a client that follows the redirect shows up in
            // requests() with the path /moved.
            res.set_header("Location", base_url() + "/moved");
            res.set_content("moved", "text/plain");
            break;
        // The message repeats the key as sent, then adds a line break and 400 dots, so a test can
        // see what a client makes of a key, a second line and great length in an error text.
        case Misbehaviour::echo_key: {
            const std::string story(400, '.');
            reply_json(res, 401,
                       {{"detail", "Invalid API key '" + req.get_header_value(key_header_name()) +
                                       "'\nCheck it in your account" + story}});
            break;
        }
    }
}

void StandInService::answer(const httplib::Request& req, httplib::Response& res) {
    {
        // The key is checked before the path, so a wrong key gets 401 even where the path would
        // get 404. The block ends the lock before answer_audio() takes it again.
        std::lock_guard lock(mutex_);
        if (req.get_header_value(key_header_name()) != api_key_) {
            reply_json(
                res, 401,
                {{"detail", {{"status", "invalid_api_key"}, {"message", "Invalid API key"}}}});
            return;
        }
    }
    if (req.method == "GET" && req.path == "/v1/voices") {
        json voices = json::array();
        {
            std::lock_guard lock(mutex_);
            for (const auto& [name, id] : voices_) {
                voices.push_back({{"voice_id", id}, {"name", name}, {"category", "premade"}});
            }
        }
        reply_json(res, 200, {{"voices", voices}});
    } else if (req.method == "GET" && req.path == "/v1/models") {
        json models = json::array();
        {
            std::lock_guard lock(mutex_);
            for (const auto& id : models_) models.push_back({{"model_id", id}, {"name", id}});
        }
        reply_json(res, 200, models);
    } else if (req.method == "POST" && starts_with(req.path, "/v1/text-to-speech/")) {
        answer_audio(req, res, true);
    } else if (req.method == "POST" && starts_with(req.path, "/v1/speech-to-speech/")) {
        answer_audio(req, res, false);
    } else {
        reply_json(res, 404, {{"detail", "Not Found"}});
    }
}

// The caller must hold mutex_. Returns true when `res` already holds a refusal. Replies ordered
// through set_busy_replies() come first, and the concurrency limit is looked at only when none are
// left.
bool StandInService::refuse_as_busy(httplib::Response& res) {
    std::optional<int> retry_after;
    int status = 0;
    if (busy_left_ > 0) {
        if (busy_left_ != kAlways) --busy_left_;
        status = busy_status_;
        retry_after = busy_retry_after_;
    } else if (concurrency_limit_ > 0 && in_flight_ >= concurrency_limit_) {
        // The refused request is not part of in_flight_, so it is added here: with two in flight,
        // a third makes the peak 3.
        peak_sent_at_once_ = std::max(peak_sent_at_once_, in_flight_ + 1);
        status = 429;
        retry_after = limit_retry_after_;
    } else {
        return false;
    }
    ++busy_sent_;
    if (retry_after) res.set_header("Retry-After", std::to_string(*retry_after));
    const json detail =
        status == 429 ? json{{"status", "too_many_concurrent_requests"},
                             {"message", "Too many concurrent requests"}}
                      : json{{"status", "service_unavailable"}, {"message", "The service is busy"}};
    reply_json(res, status, {{"detail", detail}});
    return true;
}

// Keeps the lock for its whole length except while it waits, so the counters and the reply are
// read and changed in one piece. A refusal comes first, then the gate, the held texts and the
// delay.
void StandInService::answer_audio(const httplib::Request& req, httplib::Response& res,
                                  bool is_tts) {
    std::unique_lock lock(mutex_);
    std::string text;
    if (is_tts) {
        // The body went to the recorded request (httplib's req.body stays
        // empty with a content reader); a connection carries one request at
        // a time, so this one is its latest.
        const std::string connection = req.remote_addr + ":" + std::to_string(req.remote_port);
        // The search runs from the newest request back, because a kept connection has earlier
        // requests in the list as well.
        const auto recorded =
            std::find_if(requests_.rbegin(), requests_.rend(),
                         [&](const RecordedRequest& r) { return r.connection == connection; });
        // With exceptions turned off, a body that is not JSON parses to a value that is no object,
        // so the text stays empty and the request is still answered.
        const json body =
            recorded == requests_.rend() ? json() : json::parse(recorded->body, nullptr, false);
        if (body.is_object() && body.contains("text") && body["text"].is_string())
            text = body["text"].get<std::string>();
    }
    if (refuse_as_busy(res)) return;
    ++in_flight_;
    peak_in_flight_ = std::max(peak_in_flight_, in_flight_);
    // Declared after the lock, so it is destroyed before it and the count goes down while the
    // mutex is still held, on every way out of the function.
    struct Leaving {
        std::size_t& in_flight;
        ~Leaving() { --in_flight; }
    } leaving{in_flight_};
    if (is_tts && gated_) {
        ++waiting_;
        hold(lock, [&] { return !gated_ || releases_ > 0; });
        if (gated_ && releases_ > 0) --releases_;
        --waiting_;
    }
    if (is_tts) {
        hold(lock, [&] { return held_text_ != text && !held_texts_.contains(text); });
    }
    if (reply_delay_.count() > 0) {
        // The request stays in flight during the delay, so a delay makes requests that come close
        // together overlap and count towards the limit.
        const auto until = std::chrono::steady_clock::now() + reply_delay_;
        changed_.wait_until(lock, until, [&] { return stopping_; });
    }
    res.status = 200;
    // The audio is read after the waits, so a change made while a request is held shows in its
    // reply.
    res.set_content(audio_reply_, "audio/mpeg");
    if (is_tts) replied_texts_.push_back(text);
}

// ---- RawHeadCatcher ----------------------------------------------------------

RawHeadCatcher::RawHeadCatcher() : folder_(make_temp_folder()) {
    make_certificate(folder_, Certificate::matching_host);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr ||
        SSL_CTX_use_certificate_chain_file(context, (folder_ / "cert.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, (folder_ / "key.pem").c_str(), SSL_FILETYPE_PEM) !=
            1) {
        give_up("OpenSSL rejected the certificate");
    }
    context_ = context;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // bind takes this as the address's size; getsockname reads it as the room available and
    // overwrites it. The port was left at 0, so the system chooses one and getsockname is how it
    // becomes known.
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        give_up("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RawHeadCatcher::~RawHeadCatcher() {
    // The thread sleeps in poll without a time limit, and a byte in the pipe is what wakes it to
    // end.
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    // The join comes before the closing and freeing: the thread still uses these descriptors and
    // the TLS context until it returns.
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

ServiceConfig RawHeadCatcher::config() const {
    ServiceConfig config;
    config.base_url = "https://127.0.0.1:" + std::to_string(port_);
    config.key_header = key_header_name();
    config.ca_file = (folder_ / "cert.pem").string();
    config.connect_timeout = std::chrono::seconds(2);
    config.list_timeout = std::chrono::seconds(5);
    config.audio_timeout = std::chrono::seconds(10);
    config.transport = built_https_plugin();
    return config;
}

// One entry per complete request head, holding its header lines in the order and spelling
// received, without the request line.
std::vector<std::vector<std::string>> RawHeadCatcher::heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

// Serves one connection at a time; others wait in the listening queue meanwhile. An interrupted
// poll or a failed accept just starts the next round.
void RawHeadCatcher::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Looked at before accepting, so a stop wins over a client that is waiting at the same
        // moment.
        if (fds[1].revents != 0) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        serve_one(connection);
        ::close(connection);
    }
}

void RawHeadCatcher::serve_one(int connection) {
    // A client that stops sending is not waited for beyond a few seconds.
    const timeval limit{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // SSL_set_fd does not take over the descriptor, so serve() still closes it after this returns.
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, connection);
    std::string head;
    if (SSL_accept(ssl) == 1) {
        char buffer[4096];
        // A head can arrive in several reads, and its end may be split between two, so the whole
        // text is searched each time. The size bound ends the loop for a client that sends no
        // blank line.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            // A closed connection, an error or the time-out ends up here; a head that is still
            // incomplete is then neither recorded nor answered.
            if (got <= 0) break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::vector<std::string> lines;
            std::size_t at = head.find("\r\n") + 2;  // past the request line
            // `end` is where the last line's own line break starts, so end + 2 is the start of the
            // blank line. For "GET / HTTP/1.1", "A: 1" and a blank line, end is 20; the loop takes
            // the 4 characters from 16, moves to 22 and stops. Without headers it does not run at
            // all.
            while (at < end + 2) {
                const std::size_t next = head.find("\r\n", at);
                lines.push_back(head.substr(at, next - at));
                at = next + 2;
            }
            {
                // Stored before the reply goes out, so a client that has its answer can count on
                // finding the head in heads().
                std::lock_guard lock(mutex_);
                heads_.push_back(std::move(lines));
            }
            const std::string body =
                R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})";
            // The length is taken from the body, so the two stay in step when the text changes.
            // "Connection: close" tells the client to open a new connection for its next request,
            // as only one head is read from each.
            const std::string reply =
                "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
}

}  // namespace batchtool::testing
