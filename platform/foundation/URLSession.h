#pragma once

#include "platform/audio/NSError.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";

// The error codes a transfer can end with (the domain's usual values).
enum URLErrorCode : NSInteger {
    NSURLErrorUnknown = -1,
    NSURLErrorCancelled = -999,
    NSURLErrorBadURL = -1000,
    NSURLErrorTimedOut = -1001,
    NSURLErrorUnsupportedURL = -1002,
    NSURLErrorCannotFindHost = -1003,
    NSURLErrorCannotConnectToHost = -1004,
    NSURLErrorNetworkConnectionLost = -1005,
    NSURLErrorHTTPTooManyRedirects = -1007,
    NSURLErrorResourceUnavailable = -1008,
    NSURLErrorFileDoesNotExist = -1100,
    NSURLErrorDataLengthExceedsMaximum = -1103,
    NSURLErrorSecureConnectionFailed = -1200,
};

struct URLRequest {
    static constexpr double defaultTimeoutInterval = 60.0;
    static constexpr long defaultMaximumRedirects = 10;
    static constexpr std::size_t defaultMaximumBodySize = std::size_t{64} << 20;

    std::string url;                    // http, https or file
    double timeoutInterval = defaultTimeoutInterval;  // seconds for the whole transfer
    long maximumRedirects = defaultMaximumRedirects;  // http and https only; 0 follows none
    std::size_t maximumBodySize = defaultMaximumBodySize;  // a larger body fails the transfer
};

// What the other side answered. A file URL gives a response that is not an HTTP one.
struct URLResponse {
    std::string url;  // after redirects
    bool isHTTP = false;
    long statusCode = 0;  // HTTP only
    std::string mimeType;  // the Content-Type without parameters, lower case; HTTP only
    // Header names in lower case; of a redirected request, the last answer's headers.
    std::map<std::string, std::string> headerFields;
};

class URLSessionDataTask;

// Transfers over libcurl, one easy handle per task, run on the global queue.
// The completion runs there too (never on the main queue) and gets the body,
// the response and the error, each of which may be absent: a transfer that
// failed has an error and no data; an HTTP error status is no error.
//
// The session knows the tasks it has started: cancelAll() ends them, and so
// does the end of the process (the shared session outlives main), which waits
// for their completions rather than for their time-outs.
class URLSession {
public:
    URLSession();
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    using Completion = std::function<void(std::optional<std::vector<std::uint8_t>> data,
                                          std::optional<URLResponse> response,
                                          std::optional<NSError> error)>;

    static URLSession& shared();

    // A task that does nothing until resumed.
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, Completion completion);
    std::shared_ptr<URLSessionDataTask> dataTask(const std::string& url, Completion completion);

    // Cancels every task resumed whose completion has not run yet.
    void cancelAll();

private:
    friend class URLSessionDataTask;
    void started(const std::shared_ptr<URLSessionDataTask>& task);
    void finished(const URLSessionDataTask* task);

    std::mutex mutex_;
    std::condition_variable finishedOne_;
    std::vector<std::weak_ptr<URLSessionDataTask>> running_;
};

class URLSessionDataTask : public std::enable_shared_from_this<URLSessionDataTask> {
public:
    // A task of no session runs on its own: nothing but cancel() ends it early.
    URLSessionDataTask(URLRequest request, URLSession::Completion completion, URLSession* session = nullptr);

    const URLRequest& originalRequest() const { return request_; }

    // Starts the transfer once; later calls do nothing.
    void resume();
    // Ends a running transfer soon with NSURLErrorCancelled; before resume() the
    // completion runs with that error when the task is resumed.
    void cancel();

private:
    void run();

    URLRequest request_;
    URLSession::Completion completion_;
    URLSession* session_;
    std::atomic<bool> resumed_{false};
    std::atomic<bool> cancelled_{false};
};

} // namespace platform
