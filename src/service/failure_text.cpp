#include "service/failure_text.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "common/text.h"

namespace batchtool {
namespace {

using nlohmann::json;

std::string reason_phrase(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return status >= 500 ? "Server Error" : "Request Refused";
    }
}

// The error text of a JSON error reply, looked for where services usually put
// it: "detail" (a text, an object with "message", or a list of objects with
// "msg"), "message", or "error" (a text or an object with "message").
std::optional<std::string> service_error_text(std::string_view body) {
    const json reply = json::parse(body.begin(), body.end(), nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
    const auto text_of = [](const json& value, const char* member) -> std::optional<std::string> {
        if (!value.is_object()) return std::nullopt;
        const auto found = value.find(member);
        if (found == value.end() || !found->is_string() ||
            found->get_ref<const std::string&>().empty())
            return std::nullopt;
        return found->get<std::string>();
    };
    if (auto text = text_of(reply, "detail")) return text;
    if (const auto detail = reply.find("detail"); detail != reply.end()) {
        if (auto text = text_of(*detail, "message")) return text;
        if (detail->is_array() && !detail->empty()) {
            if (auto text = text_of(detail->front(), "msg")) return text;
        }
    }
    if (auto text = text_of(reply, "message")) return text;
    if (auto text = text_of(reply, "error")) return text;
    if (const auto error = reply.find("error"); error != reply.end()) {
        if (auto text = text_of(*error, "message")) return text;
    }
    return std::nullopt;
}

// Error replies larger than this are not worth parsing for a one-line text.
constexpr std::size_t kParsedErrorLimit = 64 * 1024;

}  // namespace

std::string http_failure_description(long status, std::string_view body) {
    const std::string prefix = "HTTP " + std::to_string(status) + ": ";
    if (status >= 300 && status < 400) {
        return prefix + "the service redirected the request elsewhere; redirects are not followed";
    }
    if (status == 204) return prefix + "the service sent no content instead of a reply";
    if (is_success_status(status)) return prefix + "the service sent an empty reply";
    if (status < 200) return prefix + "the service sent no final reply";
    const auto text = body.size() <= kParsedErrorLimit ? service_error_text(body) : std::nullopt;
    return prefix + (text ? *text : reason_phrase(status));
}

std::string service_text_for_display(std::string_view text, std::string_view key) {
    std::string redacted(text);
    // A key of a few characters is only the start of one being typed; hiding
    // every such fragment would garble ordinary words of the text.
    if (key.size() >= kShortestRedactedKey) {
        for (std::size_t at = redacted.find(key); at != std::string::npos;
             at = redacted.find(key, at + std::string_view("\u2026").size())) {
            redacted.replace(at, key.size(), "\u2026");
        }
    }
    std::string line;
    std::size_t pos = 0;
    std::size_t shown = 0;
    while (pos < redacted.size()) {
        if (shown == kLongestServiceText) {
            line += "\u2026";
            break;
        }
        const std::size_t start = pos;
        const auto cp = decode_utf8(redacted, pos);
        if (!cp) {
            line += "\uFFFD";
        } else if (*cp < 0x20 || *cp == 0x7F) {
            line += ' ';  // line breaks and tabs would break the one-line result
        } else {
            line.append(redacted, start, pos - start);
        }
        ++shown;
    }
    return line;
}

}  // namespace batchtool
