// Checks, as a Windows program, that the libraries of the Windows toolchain
// work together: HTTPS through Schannel with the server's certificate
// verified through a CA file, decoding of compressed audio through
// libsndfile, PortAudio's host APIs, ICU's case mapping and data, the voice
// activity detector, and JSON. run.sh builds it and runs it under Wine. Each
// argument names a check, followed by that check's operands; every check
// prints one "ok" or "FAIL" line, and the exit code is 1 when any failed.
#include <curl/curl.h>
#include <portaudio.h>
#include <sndfile.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uclean.h>
#include <unicode/unistr.h>
#include <webrtc_vad.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

int failures = 0;

void report(bool passed, const std::string& what) {
    std::printf("%s: %s\n", passed ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!passed) ++failures;
}

size_t append_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string error;
};

Reply https_get(const std::string& url, const char* ca_file) {
    Reply reply;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &reply.body);
    if (ca_file != nullptr) curl_easy_setopt(handle.get(), CURLOPT_CAINFO, ca_file);
    reply.code = curl_easy_perform(handle.get());
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    reply.error = error[0] != '\0' ? error : curl_easy_strerror(reply.code);
    return reply;
}

// The server's certificate is taken when CA_FILE vouches for it.
void check_https_trusted(const std::string& url, const char* ca_file, const std::string& body) {
    const Reply reply = https_get(url, ca_file);
    report(reply.code == CURLE_OK && reply.status == 200 && reply.body == body,
           "GET " + url + " trusting the test CA: code " + std::to_string(reply.code) + " (" +
               reply.error + "), status " + std::to_string(reply.status) + ", body \"" +
               reply.body + "\"");
}

// A server is refused when CA_FILE does not vouch for its certificate, and
// when its certificate names another host even though CA_FILE vouches for it:
// the check is real.
void check_https_refused(const std::string& url, const char* ca_file, const std::string& why) {
    const Reply reply = https_get(url, ca_file);
    report(reply.code == CURLE_PEER_FAILED_VERIFICATION,
           "GET " + url + " " + why + " is refused: code " + std::to_string(reply.code) + " (" +
               reply.error + ")");
}

// Without a CA file libcurl leaves the check to Schannel and Windows' trust
// store, which does not hold the test CA. Wine's Schannel does not make that
// check, so the outcome is only noted.
void note_https_without_ca_file(const std::string& url) {
    const Reply reply = https_get(url, nullptr);
    std::printf("note: GET %s without a CA file (Windows' own trust store): code %d (%s)%s\n",
                url.c_str(), static_cast<int>(reply.code), reply.error.c_str(),
                reply.code == CURLE_OK ? ", taken unverified" : "");
    std::fflush(stdout);
}

struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<double> samples;  // the first channel
};

std::optional<Sound> decode(const std::string& path, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = sf_strerror(nullptr);
        return std::nullopt;
    }
    Sound sound{.rate = info.samplerate, .channels = info.channels, .samples = {}};
    std::vector<double> frames(4096 * static_cast<size_t>(info.channels));
    sf_count_t got = 0;
    while ((got = sf_readf_double(file, frames.data(), 4096)) > 0) {
        for (sf_count_t i = 0; i < got; ++i) sound.samples.push_back(frames[i * info.channels]);
    }
    sf_close(file);
    return sound;
}

// The best normalised correlation of the middle half of REFERENCE with
// DECODED shifted by up to MAX_LAG frames either way (encoders add delay).
double best_correlation(const std::vector<double>& reference, const std::vector<double>& decoded,
                        long max_lag) {
    const long n = static_cast<long>(reference.size());
    const long begin = n / 4, end = 3 * n / 4;
    double best = -1;
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        double dot = 0, ref_energy = 0, dec_energy = 0;
        for (long i = begin; i < end; ++i) {
            const long j = i + lag;
            const double d = j >= 0 && j < static_cast<long>(decoded.size()) ? decoded[j] : 0.0;
            dot += reference[i] * d;
            ref_energy += reference[i] * reference[i];
            dec_energy += d * d;
        }
        if (ref_energy > 0 && dec_energy > 0)
            best = std::max(best, dot / std::sqrt(ref_energy * dec_energy));
    }
    return best;
}

// ENCODED (made by Debian's own encoder from REFERENCE, a PCM WAV file) decodes
// to the same rate and channels and, for a lossless format, the same samples;
// for a lossy one, to the same tone within the encoder's delay.
void check_decode(const std::string& encoded, const std::string& reference_path, bool lossless) {
    std::string error;
    const auto reference = decode(reference_path, error);
    if (!reference) {
        report(false, "read " + reference_path + ": " + error);
        return;
    }
    const auto sound = decode(encoded, error);
    if (!sound) {
        report(false, "decode " + encoded + ": " + error);
        return;
    }
    const std::string shape = std::to_string(sound->samples.size()) + " frames at " +
                              std::to_string(sound->rate) + " Hz, " +
                              std::to_string(sound->channels) + " channel(s)";
    const bool same_shape =
        sound->rate == reference->rate && sound->channels == reference->channels;
    if (lossless) {
        report(same_shape && sound->samples == reference->samples,
               "decode " + encoded + " (lossless): " + shape + ", samples " +
                   (sound->samples == reference->samples ? "equal" : "differ"));
        return;
    }
    const long max_lag = 4096;
    const long length_difference =
        static_cast<long>(sound->samples.size()) - static_cast<long>(reference->samples.size());
    const double correlation = best_correlation(reference->samples, sound->samples, max_lag);
    report(same_shape && std::labs(length_difference) <= max_lag && correlation > 0.95,
           "decode " + encoded + " (lossy): " + shape + ", correlation with the original " +
               std::to_string(correlation));
}

void check_portaudio() {
    const PaError opened = Pa_Initialize();
    if (opened != paNoError) {
        report(false, std::string("Pa_Initialize: ") + Pa_GetErrorText(opened));
        return;
    }
    bool wasapi = false, mme = false;
    std::string apis;
    for (PaHostApiIndex i = 0; i < Pa_GetHostApiCount(); ++i) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(i);
        wasapi = wasapi || info->type == paWASAPI;
        mme = mme || info->type == paMME;
        apis += std::string(apis.empty() ? "" : ", ") + info->name + " (" +
                std::to_string(info->deviceCount) + " devices)";
    }
    report(wasapi && mme, std::string(Pa_GetVersionText()) + ", host APIs: " + apis);
    Pa_Terminate();
}

void check_icu() {
    UErrorCode status = U_ZERO_ERROR;
    u_init(&status);
    report(U_SUCCESS(status), std::string("ICU's data loads: ") + u_errorName(status));
    // Full case mapping, as the renaming code relies on: dotted capital I
    // becomes two code points, a final capital sigma the final form.
    std::string lowered;
    icu::UnicodeString::fromUTF8("\xC4\xB0STANBUL \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3")
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    report(lowered == "i\xCC\x87stanbul \xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
           "ICU lower-cases to " + lowered);
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> german(
        icu::Collator::createInstance(icu::Locale::getGermany(), status));
    report(U_SUCCESS(status) && german &&
               german->compare(icu::UnicodeString::fromUTF8("\xC3\xA4pfel"),
                               icu::UnicodeString::fromUTF8("Birnen"), status) == UCOL_LESS,
           std::string("ICU's German collation orders \xC3\xA4 before B: ") + u_errorName(status));
}

// The voice activity detector (built by the program's own CMake file from
// the sources npm fetches) takes 20 ms frames at 16 kHz in mode 2.
void check_vad() {
    std::unique_ptr<WebRtcVadInst, decltype(&WebRtcVad_Free)> vad(WebRtcVad_Create(),
                                                                  WebRtcVad_Free);
    const bool ready =
        vad && WebRtcVad_Init(vad.get()) == 0 && WebRtcVad_set_mode(vad.get(), 2) == 0;
    std::vector<int16_t> silence(320, 0), tone(320);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 300 * i / 16000.0));
    const int quiet =
        ready ? WebRtcVad_Process(vad.get(), 16000, silence.data(), silence.size()) : -1;
    const int loud = ready ? WebRtcVad_Process(vad.get(), 16000, tone.data(), tone.size()) : -1;
    report(ready && quiet == 0 && loud >= 0, "voice activity detector: silence " +
                                                 std::to_string(quiet) + ", a tone " +
                                                 std::to_string(loud));
}

void check_json() {
    const auto value = nlohmann::json::parse(R"({"voices":[{"name":"Ren\u00e9e"}]})");
    report(value["voices"][0]["name"] ==
               "Ren\xC3\xA9"
               "e",
           "JSON: " + value.dump());
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::printf("%s\n", curl_version());
    std::vector<std::string> args(argv + 1, argv + argc);
    auto operand = [&](size_t& i) -> std::string {
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "%s: missing operand\n", args[i].c_str());
            std::exit(2);
        }
        return args[++i];
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string check = args[i];
        if (check == "https-trusted") {
            const std::string url = operand(i), ca = operand(i), body = operand(i);
            check_https_trusted(url, ca.c_str(), body);
        } else if (check == "https-refused") {
            const std::string url = operand(i), ca = operand(i), why = operand(i);
            check_https_refused(url, ca.c_str(), why);
        } else if (check == "https-without-ca-file") {
            note_https_without_ca_file(operand(i));
        } else if (check == "decode-lossless" || check == "decode-lossy") {
            const std::string encoded = operand(i), reference = operand(i);
            check_decode(encoded, reference, check == "decode-lossless");
        } else if (check == "portaudio") {
            check_portaudio();
        } else if (check == "icu") {
            check_icu();
        } else if (check == "vad") {
            check_vad();
        } else if (check == "json") {
            check_json();
        } else {
            std::fprintf(stderr, "unknown check %s\n", check.c_str());
            return 2;
        }
    }
    curl_global_cleanup();
    return failures == 0 ? 0 : 1;
}
