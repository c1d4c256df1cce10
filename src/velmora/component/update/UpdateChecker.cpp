/*
 * Once armed, a periodic tick decides whether an attempt is due. An attempt downloads the manifest
 * over HTTP with curl, follows redirects itself, converts the body to UTF-8 and parses it as JSON.
 * The version found is published through atomic shared pointers, from which info builds its
 * snapshot without taking a lock. Versions are compared number by number, and a version above the
 * running one is logged as a warning. Failures travel as exceptions from fetch and apply up to
 * check, where they end.
 */
#include "velmora/component/update/UpdateChecker.h"

#include <curl/curl.h>
#include <iconv.h>
#include <spdlog/spdlog.h>

#include <boost/core/demangle.hpp>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "velmora/property/UpdateProperties.h"
#include "velmora/util/AppVersion.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Json.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("UpdateChecker"); }

constexpr int64_t kMillisPerHour = 3'600'000;
// GCC's and clang's 128-bit integer, marked as the extension it is (ISO C++ has none): no interval setting
// overflows the arithmetic.
__extension__ using Wide = __int128;

// Strips spaces and control characters from both ends; the result points into the caller's text.
// The cast to unsigned char matters: where char is signed, bytes from 0x80 up would be negative
// and get stripped as well.
std::string_view trimControl(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// A decimal int32 with an optional sign; anything else counts as 0.
int32_t partValue(std::string_view part) {
    std::string_view digits = part;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        // Checked on each digit, so a long run of digits cannot overflow the 64-bit value. One
        // above INT32_MAX still passes because -2147483648 is valid; without the minus sign the
        // range test below turns it into 0.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return 0;
    return static_cast<int32_t>(value);
}

// Splits a version at its dots, after trimming and dropping one leading lower-case "v". "v1.10.3"
// gives {1, 10, 3}, "1.2-rc1.4" gives {1, 0, 4} as "2-rc1" is no number, and an empty text gives
// {0}, so the result is never empty.
std::vector<int32_t> versionParts(std::string_view text) {
    text = trimControl(text);
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    std::vector<int32_t> parts;
    while (true) {
        const auto dot = text.find('.');
        parts.push_back(partValue(text.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

// The text form of a manifest member: strings as they are, other values as their JSON text; none when absent.
std::optional<std::string> textOf(const Json& manifest, std::string_view name) {
    const Json* member = manifest.find(name);
    if (member == nullptr || member->isNull()) return std::nullopt;
    if (member->isString()) return member->asString();
    if (member->isNumber()) return member->numberText();
    return member->write();
}

bool blank(const std::string& text) { return trimControl(text).empty(); }

// Changes only A to Z, so the result does not depend on the process locale.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// The 3 is the length of "://". Comparing with the separator keeps "http" from matching an "https"
// address, and substr shortens itself when the address is shorter than the prefix.
bool hasScheme(std::string_view url, std::string_view scheme) {
    const std::string lower = lowerAscii(url.substr(0, scheme.size() + 3));
    return lower == std::string(scheme) + "://";
}

// The charset parameter of a Content-Type value, or empty.
std::string charsetOf(const char* contentType) {
    if (contentType == nullptr) return {};
    const std::string lower = lowerAscii(contentType);
    const auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    // The 8 is the length of "charset=". A header of `application/json; Charset="ISO-8859-1"; x=1`
    // ends up as iso-8859-1: cut at the semicolon, trimmed, then unquoted.
    std::string value = lower.substr(at + 8);
    value = value.substr(0, value.find(';'));
    value = std::string(trimControl(value));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// A body without a declared charset is taken as UTF-8 and returned unchanged, as is one declared
// UTF-8.
std::string toUtf8(const std::string& body, const std::string& charset) {
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return body;
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("unsupported charset " + charset);
    // A code point takes at most four bytes in UTF-8; a body of 100 bytes gets room for 416.
    std::string out(body.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(body.data());
    std::size_t inLeft = body.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    // Closed before the result is tested, so that the throw below does not leave the descriptor
    // open.
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("body is not valid " + charset);
    out.resize(out.size() - outLeft);
    return out;
}

// The write callback of curl, called once per received chunk. Returning fewer bytes than were
// handed in makes curl abort the transfer, so a body over 1 MiB ends as an exception in fetch.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    constexpr std::size_t kMaxBody = 1u << 20;  // a manifest is a few hundred bytes
    if (body->size() + size * count > kMaxBody) return 0;
    body->append(data, size * count);
    return size * count;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

UpdateChecker::UpdateChecker(const UpdateProperties& properties, const Clock& clock)
    : properties_(properties), clock_(clock) {}

UpdateChecker::~UpdateChecker() {
    if (client_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(client_));
}

// The task captures a bare this, so it must no longer run once the checker is destroyed.
TaskScheduler::Handle UpdateChecker::arm(TaskScheduler& scheduler) {
    return scheduler.scheduleWithFixedDelay("UpdateChecker.tick", FIRST_TICK, TICK_DELAY, [this] { tick(); });
}

void UpdateChecker::tick() {
    if (!properties_.getEnabled()) return;
    const int64_t now = clock_.nowMillis();
    const int64_t last = lastCheck_.load();
    const Wide interval = static_cast<Wide>(properties_.getIntervalHours()) * kMillisPerHour;
    // A last value of 0 means no attempt since the start, so the first enabled tick goes ahead.
    // With 24 hours the interval is 86,400,000 ms; a shorter one than the tick delay cannot make
    // attempts more frequent than the ticks.
    if (last != 0 && static_cast<Wide>(now) - last < interval) return;
    // Set before the attempt, so that a failed attempt also waits a full interval.
    lastCheck_.store(now);
    check();
}

void UpdateChecker::check() noexcept {
    try {
        try {
            const Answer answer = fetch(properties_.getUrl());
            if (answer.status != 200) {
                logger()->debug("update check: HTTP {} from {}", answer.status,
                                LogText::sanitize(properties_.getUrl()));
                return;
            }
            apply(answer.body);
        } catch (const std::exception& e) {
            // The text can hold remote data, such as the charset name from the response header,
            // hence the sanitizing.
            logger()->debug("update check skipped: {}: {}", boost::core::demangle(typeid(e).name()),
                            LogText::sanitize(e.what()));
        } catch (...) {
            logger()->debug("update check skipped: unknown failure");
        }
    } catch (...) {
        // The log line itself failed; the periodic job carries on.
    }
}

void UpdateChecker::apply(const std::string& body) {
    const Json manifest = Json::parse(body);
    const std::optional<std::string> version = textOf(manifest, "version");
    // Without a usable version the previous result stays in place, including its address and check
    // time.
    if (!version || blank(*version)) return;
    std::optional<std::string> url = textOf(manifest, "url");
    if (url && blank(*url)) url.reset();
    const auto latest = std::make_shared<const std::string>(*version);
    latest_.store(latest);
    // A manifest without an address stores null, so the address of an earlier release is not shown
    // beside the new version.
    latestUrl_.store(url ? std::make_shared<const std::string>(*url) : nullptr);
    checkedAt_.store(std::make_shared<const int64_t>(clock_.nowMillis()));
    const auto announced = announced_.load();
    // Ticks keep finding the same release, so the last announced text is remembered and the
    // warning is not repeated while it stays the same.
    if (isNewer(*latest, AppVersion::SOFTWARE) && (!announced || *announced != *latest)) {
        announced_.store(latest);
        logger()->warn("Node {} is available (this node runs {}): {} \u2014 update with ./update.sh when convenient",
                       LogText::sanitize(*latest), AppVersion::SOFTWARE,
                       LogText::sanitize(url ? *url : properties_.getUrl()));
    }
}

UpdateInfo UpdateChecker::info() const {
    UpdateInfo out;
    out.currentVersion = std::string(AppVersion::SOFTWARE);
    // The local pointer keeps the string alive while it is copied, even if apply publishes a new
    // one meanwhile. Before the first successful check the optional parts keep their defaults.
    if (const auto latest = latest_.load()) {
        out.latestVersion = *latest;
        out.updateAvailable = isNewer(*latest, AppVersion::SOFTWARE);
    }
    if (const auto url = latestUrl_.load()) out.url = *url;
    if (const auto at = checkedAt_.load()) out.checkedAt = *at;
    return out;
}

bool UpdateChecker::updateAvailable() const { return info().updateAvailable; }

// The first differing number decides, and missing parts count as 0: "1.10" is newer than "1.9",
// while "1.2" and "1.2.0" are equal, so neither is newer.
bool UpdateChecker::isNewer(std::string_view candidate, std::string_view current) {
    const std::vector<int32_t> a = versionParts(candidate);
    const std::vector<int32_t> b = versionParts(current);
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t x = i < a.size() ? a[i] : 0;
        const int32_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

// Targets other than http and https are refused. From http both are accepted, from https only
// https.
bool UpdateChecker::redirectAllowed(std::string_view from, std::string_view to) {
    if (!hasScheme(to, "http") && !hasScheme(to, "https")) return false;
    return !(hasScheme(from, "https") && hasScheme(to, "http"));
}

UpdateChecker::Answer UpdateChecker::fetch(const std::string& configuredUrl) {
    // Held for the whole request, because a curl easy handle must not be used by two threads at
    // once.
    const LockGuard lock(clientMutex_);
    if (client_ == nullptr) {
        globalInit();
        client_ = curl_easy_init();
        if (client_ == nullptr) throw std::runtime_error("cannot create the HTTP client");
    }
    CURL* curl = static_cast<CURL*>(client_);
    const std::string userAgent = "velmora-node/" + std::string(AppVersion::SOFTWARE);
    // One deadline for the whole request, redirects included.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(REQUEST_TIMEOUT_MS);
    std::string url = configuredUrl;
    for (int hop = 0;; ++hop) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Also keeps 0 from reaching curl as the timeout, where it would mean no limit. If the
        // first hop took 3,000 of the 10,000 ms, the next gets about 7,000.
        if (left <= 0) throw std::runtime_error("no answer within " + std::to_string(REQUEST_TIMEOUT_MS) + " ms");
        Answer answer;
        // Clears the options of the previous hop, whose write target no longer exists, but keeps
        // open connections for reuse.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        // Keeps curl from using signals for its timeouts, which is needed in a process with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Redirects are followed here, hop by hop, so that an HTTPS address never leads to a plain one.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
        const CURLcode rc = curl_easy_perform(curl);
        if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        const char* next = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
        // curl gives the target as an absolute address, even for a relative Location header. A
        // refused redirect is returned as a plain 3xx answer, which check logs by its status.
        if (answer.status >= 300 && answer.status < 400 && next != nullptr && redirectAllowed(url, next)) {
            // Hop counts the redirects already followed: ten are allowed, so the eleventh request
            // may not redirect again.
            if (hop >= MAX_REDIRECTS) throw std::runtime_error("too many redirects");
            url = next;
            continue;
        }
        const char* contentType = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
        // Other answers are left unconverted, so an error page in an unknown charset still reports
        // its HTTP status.
        if (answer.status == 200) answer.body = toUtf8(answer.body, charsetOf(contentType));
        return answer;
    }
}

}  // namespace velmora
