/*
 * Fetches http, https and file URLs with libcurl, one blocking transfer per task on the global
 * dispatch queue. dataTask() only builds a task; resume() registers it with the session and queues
 * run(), which fills a Transfer through curl's callbacks and then calls the completion on the
 * queue's thread, with either data and a response or an error. After that, finished() takes the
 * task off the running list. Cancelling sets an atomic flag that run() reads before it starts and
 * the progress callback reads during the transfer. The session's mutex guards the running list,
 * which the destructor waits on.
 */
#include "platform/foundation/URLSession.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string_view>

namespace platform {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 127 can be as plain char.
std::string lowercaseField(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trimmedField(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The scheme before the first colon, lower case; empty when the text has none.
std::string schemeOf(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    const auto scheme = url.substr(0, colon);
    // A colon further along must not pass for the end of a scheme: "a/b:80" gives none, because of
    // the slash.
    const bool plain = std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
    return plain ? lowercaseField(scheme) : std::string{};
}

// Text without a scheme is refused too, where libcurl would guess one.
bool supportedScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "file";
}

// State of one transfer, kept on run()'s stack. The callbacks run inside curl_easy_perform on the
// same thread, so only the cancelled flag, which other threads may set, needs to be atomic.
struct Transfer {
    std::size_t maximumBodySize = 0;
    bool bodyTooLarge = false;
    const std::atomic<bool>* cancelled = nullptr;
    std::vector<std::uint8_t> body;
    std::map<std::string, std::string> headers;
};

std::size_t receiveBody(char* bytes, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    // The body stays within the maximum, so the subtraction cannot wrap, whereas adding the
    // lengths could. With a maximum of 100 and 90 bytes held, a chunk of 20 exceeds the 10 left
    // and is refused whole.
    if (length > transfer.maximumBodySize - transfer.body.size()) {
        transfer.bodyTooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    transfer.body.insert(transfer.body.end(), bytes, bytes + length);
    return length;
}

// Curl hands over one header line per call, without a terminating NUL. Names are stored in lower
// case, so lookups must use lower case, and a repeated header keeps its last value. The full
// length is returned even for lines that are ignored, since any other count would end the
// transfer.
std::size_t receiveHeader(char* bytes, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::string_view line(bytes, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.headers.clear();  // a new answer, after a redirect or a 100 Continue
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        transfer.headers[lowercaseField(trimmedField(line.substr(0, colon)))] = std::string(trimmedField(line.substr(colon + 1)));
    }
    return size * count;
}

int reportProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& transfer = *static_cast<Transfer*>(context);
    // A non-zero result makes curl stop with CURLE_ABORTED_BY_CALLBACK, which errorCode() reports
    // as cancelled.
    return transfer.cancelled->load() ? 1 : 0;
}

NSInteger errorCode(CURLcode code, const Transfer& transfer) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return NSURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT: return NSURLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return NSURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return NSURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return NSURLErrorTimedOut;
    case CURLE_TOO_MANY_REDIRECTS: return NSURLErrorHTTPTooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED: return NSURLErrorDataLengthExceedsMaximum;
    // Curl gives the same code for any refused write, so the flag set by receiveBody() tells an
    // oversized body from other failures.
    case CURLE_WRITE_ERROR:
        return transfer.bodyTooLarge ? NSURLErrorDataLengthExceedsMaximum : NSURLErrorUnknown;
    case CURLE_ABORTED_BY_CALLBACK: return NSURLErrorCancelled;
    case CURLE_FILE_COULDNT_READ_FILE: return NSURLErrorFileDoesNotExist;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return NSURLErrorSecureConnectionFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return NSURLErrorNetworkConnectionLost;
    default: return NSURLErrorUnknown;
    }
}

// A reason a line or an alert carries as it stands: the transfer library's own
// words (at most CURL_ERROR_SIZE bytes, and they may hold a host from the
// address) shown escaped.
std::string errorText(NSInteger code, CURLcode curlCode, const char* detail) {
    // These two ends are brought about by our own callbacks or limit, so they get a fixed text in
    // place of curl's wording.
    switch (code) {
    case NSURLErrorCancelled: return "cancelled";
    case NSURLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
    default: break;
    }
    return detail[0] != '\0' ? Console::shown(detail) : std::string(curl_easy_strerror(curlCode));
}

void initialiseLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Zero, negative and non-finite values take the default; to curl, 0 would mean no limit. The cap
// of 86400 s gives 86,400,000 ms, which fits a 32-bit long; 2.5 s gives 2500.
long timeoutMilliseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) seconds = URLRequest::defaultTimeoutInterval;
    return static_cast<long>(std::min(seconds, 86400.0) * 1000.0);
}

} // namespace

URLSession::URLSession() {
    // What the transfers use at the end of the process is made first, so that it
    // is destroyed after the session has ended them.
    DispatchQueue::global();
    Console::sink();
}

URLSession::~URLSession() {
    cancelAll();
    // A cancelled transfer ends at its next progress report, within a second or so.
    std::unique_lock lock(mutex_);
    // The wait releases mutex_, which finished() needs to remove a task and signal.
    finishedOne_.wait_for(lock, std::chrono::seconds(10), [this] { return running_.empty(); });
}

URLSession& URLSession::shared() {
    static URLSession session;
    return session;
}

// Collects strong references under the lock and cancels after releasing it, so a task whose last
// reference is dropped here is not destroyed with the mutex held. Tasks not yet resumed are not in
// the list and stay untouched.
void URLSession::cancelAll() {
    std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& task : running_)
            if (auto alive = task.lock())
                tasks.push_back(std::move(alive));
    }
    for (const auto& task : tasks)
        task->cancel();
}

void URLSession::started(const std::shared_ptr<URLSessionDataTask>& task) {
    std::lock_guard lock(mutex_);
    running_.push_back(task);
}

// Also sweeps out entries whose task has already been destroyed.
void URLSession::finished(const URLSessionDataTask* task) {
    std::lock_guard lock(mutex_);
    std::erase_if(running_, [task](const auto& held) {
        const auto alive = held.lock();
        return !alive || alive.get() == task;
    });
    finishedOne_.notify_all();
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request, Completion completion) {
    // On the caller's thread, which lives on: the library keeps per-thread state
    // from its set-up that a pool thread would leave behind.
    initialiseLibraryOnce();
    return std::make_shared<URLSessionDataTask>(std::move(request), std::move(completion), this);
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(const std::string& url, Completion completion) {
    URLRequest request;
    request.url = url;
    return dataTask(std::move(request), std::move(completion));
}

URLSessionDataTask::URLSessionDataTask(URLRequest request, URLSession::Completion completion, URLSession* session)
    : request_(std::move(request)), completion_(std::move(completion)), session_(session) {}

void URLSessionDataTask::resume() {
    // A second call does nothing, so a task runs and completes at most once.
    if (resumed_.exchange(true)) return;
    auto self = shared_from_this();
    if (session_) session_->started(self);
    // The block holds the task, so the caller may drop its own reference. Registration comes
    // before queueing, or a quick transfer could finish before it was listed and leave a stale
    // entry. finished() follows run(), so the destructor's wait covers the completion as well.
    DispatchQueue::global().async([self = std::move(self)] {
        self->run();
        if (self->session_) self->session_->finished(self.get());
    });
}

// Only sets the flag: a queued task still calls its completion, with a cancelled error, once its
// turn comes.
void URLSessionDataTask::cancel() { cancelled_ = true; }

void URLSessionDataTask::run() {
    auto complete = [this](std::optional<std::vector<std::uint8_t>> data, std::optional<URLResponse> response,
                           std::optional<NSError> error) {
        if (completion_) completion_(std::move(data), std::move(response), std::move(error));
        completion_ = nullptr;  // lets go of what the completion holds
    };

    if (cancelled_) return complete(std::nullopt, std::nullopt, NSError(NSURLErrorDomain, NSURLErrorCancelled, "cancelled"));
    const std::string scheme = schemeOf(request_.url);
    if (!supportedScheme(scheme)) {
        return complete(std::nullopt, std::nullopt,
                        NSError(NSURLErrorDomain, NSURLErrorUnsupportedURL,
                                "unsupported URL: " + Console::quoted(request_.url, '"')));
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return complete(std::nullopt, std::nullopt, NSError(NSURLErrorDomain, NSURLErrorUnknown, "no transfer handle"));

    Transfer transfer;
    transfer.maximumBodySize = request_.maximumBodySize;
    transfer.cancelled = &cancelled_;
    char detail[CURL_ERROR_SIZE] = {};
    CURL* curl = handle.get();
    const long timeout = timeoutMilliseconds(request_.timeoutInterval);
    curl_easy_setopt(curl, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // A redirect never leads to a local file.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // With no redirects allowed, a 3xx answer is delivered as an ordinary response instead of an
    // error. The clamp below keeps out -1, which curl reads as unlimited.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request_.maximumRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, std::max(request_.maximumRedirects, 0L));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Refuses early when the size is announced; receiveBody() catches the rest. A maximum of 0
    // turns this check off in curl, but receiveBody() still refuses the first byte. The clamp
    // keeps the cast from going negative.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(
        std::min<std::size_t>(request_.maximumBodySize, static_cast<std::size_t>(INT64_MAX))));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receiveBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &receiveHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    // Curl calls no progress function unless this is 0, and cancelling depends on it.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &reportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);

    // Blocks until the transfer ends. An HTTP status such as 404 still counts as CURLE_OK, so it
    // reaches the completion as a response whose statusCode has to be checked.
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        const NSInteger code = errorCode(result, transfer);
        return complete(std::nullopt, std::nullopt, NSError(NSURLErrorDomain, code, errorText(code, result, detail)));
    }

    URLResponse response;
    // The address after any redirects, which also decides below whether the answer is HTTP.
    if (char* effective = nullptr; curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        response.url = effective;
    } else {
        response.url = request_.url;
    }
    response.isHTTP = schemeOf(response.url) != "file";
    if (response.isHTTP) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.statusCode);
        response.headerFields = std::move(transfer.headers);
        if (const auto type = response.headerFields.find("content-type"); type != response.headerFields.end()) {
            // Drops the parameters: "Text/HTML; charset=utf-8" becomes "text/html". Without a
            // semicolon, find() gives npos and the whole value is kept.
            response.mimeType = lowercaseField(trimmedField(std::string_view(type->second).substr(0, type->second.find(';'))));
        }
    }
    complete(std::move(transfer.body), std::move(response), std::nullopt);
}

} // namespace platform
