// The HTTP client on libcurl: the one place of the program that uses it.
//
// One easy handle per client carries every request; it runs inside a multi
// handle of its own, which keeps the connection open between requests
// (unless the service answers "Connection: close") and which another thread
// can wake: Close() sets a flag and wakes the waiting request, which then
// gives up at once. The read time-out is kept here, not by libcurl's
// low-speed check, so that it holds to the millisecond: a request fails
// when nothing has arrived for timeout_ms since the request was sent or
// since the last header line or piece of body (libcurl hands on header
// lines only once they are whole). The connection attempt has the same
// time-out, and a whole exchange an overall limit.
//
// The request is written the way the blacklist service reads it: the URL
// as it stands (backslashes turned into slashes, everything from "#" on
// left out, nothing percent-encoded, the path not normalised), no
// redirection followed, and after the request line the headers Host (with
// the port unless it is the scheme's own), Content-Type, Accept,
// User-Agent and, when the service has set cookies, Cookie. libcurl always
// writes Host right after the request line; the others follow in this
// order. The cookies are kept here (http_client_cookies.h) rather than by
// libcurl's cookie engine, which would write them right after Host.
//
// Thread safety: Get runs one request at a time (request_mutex_); Close may
// be called from any thread, also while a request runs.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "platform/http_client.h"
#include "platform/http_client_cookies.h"
#include "platform/mutex.h"

namespace deriredi {
namespace {

using Clock = std::chrono::steady_clock;

// The header lines of one answer taken at most: a flood of headers is as
// much a fault as a flood of body.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// The fixed headers, in the order they are written after Host.
constexpr const char* kFixedHeaders[] = {"Content-Type: text/html", "Accept: text/html, */*",
                                         "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};

// libcurl's global set-up is not thread-safe; the first client does it,
// under the protection of a function-local static, and it is never undone.
bool CurlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// What one request collects while it runs.
struct Transfer {
  std::string* body = nullptr;
  HttpCookieJar* cookies = nullptr;
  size_t header_bytes = 0;
  bool too_large = false;
  Clock::time_point last_byte{};  // of the headers or the body
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Transfer* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  transfer->last_byte = Clock::now();
  if (transfer->body->size() + bytes > kMaxHttpBodyBytes) {
    transfer->too_large = true;
    return 0;  // makes libcurl end the transfer with an error
  }
  transfer->body->append(data, bytes);
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Transfer* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  transfer->last_byte = Clock::now();
  transfer->header_bytes += bytes;
  if (transfer->header_bytes > kMaxHeaderBytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->cookies->TakeHeaderLine(std::string_view(data, bytes));
  return bytes;
}

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient(int timeout_ms, int exchange_limit_ms)
      : timeout_ms_(std::max(timeout_ms, 1)), exchange_limit_ms_(std::max(exchange_limit_ms, 1)) {
    if (!CurlReady()) return;
    // The handles are guarded like everywhere else; no other thread knows
    // the client yet, so this never waits.
    MutexLock request_guard(request_mutex_);
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (easy_ != nullptr) SetFixedOptions();
  }

  ~CurlHttpClient() override {
    std::string ignored;
    Close(&ignored);
  }

  bool Get(const std::string& url, std::string* body, std::string* error) override {
    MutexLock request_guard(request_mutex_);
    body->clear();
    if (closed_) {
      *error = "the HTTP client is closed";
      return false;
    }
    if (multi_ == nullptr || easy_ == nullptr) {
      *error = "the HTTP client could not be set up";
      return false;
    }
    Transfer transfer;
    transfer.body = body;
    transfer.cookies = &cookies_;
    Prepare(url, &transfer);
    curl_multi_add_handle(multi_, easy_);
    const bool done = Run(&transfer, error);
    curl_multi_remove_handle(multi_, easy_);  // an unfinished transfer's connection is closed here
    if (done && CheckStatus(error)) return true;
    body->clear();
    return false;
  }

  bool Close(std::string*) override {
    if (closed_.exchange(true)) return true;
    WakeRequest();
    MutexLock request_guard(request_mutex_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);  // closes the kept connection
    easy_ = nullptr;
    multi_ = nullptr;
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    return true;
  }

 private:
  void SetFixedOptions() REQUIRES(request_mutex_) {
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    // "/a/../b" stays as written: the path is the operator's, not ours.
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    // The service is reached directly, whatever proxy the environment names.
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms_));
    // An answer that announces a larger body is refused before it is read.
    curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxHttpBodyBytes));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, OnHeader);
  }

  // Wakes a request waiting for the network; it sees closed_ and gives up.
  // Runs without request_mutex_, which the waiting request holds. multi_
  // is read unlocked on purpose: it is set before any other thread knows the
  // client and changed only by Close, after this wake-up, and only the one
  // Close that set closed_ gets here.
  void WakeRequest() NO_THREAD_SAFETY_ANALYSIS {
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }

  // The header list of the next request: the fixed headers, then the
  // cookies the service has set so far.
  void SetHeaders() REQUIRES(request_mutex_) {
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    for (const char* header : kFixedHeaders) headers_ = curl_slist_append(headers_, header);
    if (!cookies_.empty()) headers_ = curl_slist_append(headers_, ("Cookie: " + cookies_.CookieHeaderValue()).c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  }

  void Prepare(const std::string& url, Transfer* transfer) REQUIRES(request_mutex_) {
    std::string target = url;
    std::replace(target.begin(), target.end(), '\\', '/');
    error_buffer_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, target.c_str());  // libcurl keeps its own copy
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, transfer);
    SetHeaders();
  }

  // Drives the transfer until it ends, a time-out or the overall limit
  // passes, or the client is closed. True when libcurl finished it without
  // an error.
  bool Run(Transfer* transfer, std::string* error) REQUIRES(request_mutex_) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(exchange_limit_ms_);
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        *error = "the HTTP transfer failed";
        return false;
      }
      if (running == 0) break;
      if (closed_) {
        *error = "the HTTP client was closed";
        return false;
      }
      long wait_ms = MillisecondsUntil(deadline);
      if (wait_ms <= 0) {
        *error = "the exchange took longer than " + std::to_string(exchange_limit_ms_) + " ms";
        return false;
      }
      Clock::time_point sent;
      if (RequestSent(start, &sent)) {
        const long left = MillisecondsUntil(std::max(sent, transfer->last_byte) + std::chrono::milliseconds(timeout_ms_));
        if (left <= 0) {
          *error = "read timed out after " + std::to_string(timeout_ms_) + " ms";
          return false;
        }
        wait_ms = std::min(wait_ms, left);
      }
      // Returns early for network activity, libcurl's own timers (the
      // connect time-out among them) and Close().
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min(wait_ms, 1000L)), nullptr);
    }
    return Finished(transfer, error);
  }

  static long MillisecondsUntil(Clock::time_point moment) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(moment - Clock::now()).count());
  }

  // When the request went out (libcurl's pre-transfer time, which is also
  // set on a reused connection); false while it is still connecting.
  bool RequestSent(Clock::time_point start, Clock::time_point* sent) REQUIRES(request_mutex_) {
    curl_off_t microseconds = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &microseconds) != CURLE_OK || microseconds <= 0) {
      return false;
    }
    *sent = start + std::chrono::microseconds(microseconds);
    return true;
  }

  bool Finished(const Transfer* transfer, std::string* error) REQUIRES(request_mutex_) {
    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    if (result == CURLE_OK) return true;
    if (transfer->too_large || result == CURLE_FILESIZE_EXCEEDED) {
      *error = "the answer is larger than " + std::to_string(kMaxHttpBodyBytes) + " bytes of body or " +
               std::to_string(kMaxHeaderBytes) + " bytes of headers";
    } else {
      *error = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(result);
    }
    return false;
  }

  // A 2xx status is success; a redirection is not followed and, like every
  // other status, is an error.
  bool CheckStatus(std::string* error) REQUIRES(request_mutex_) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299) return true;
    *error = "HTTP status " + std::to_string(status);
    if (status >= 300 && status <= 399) *error += " (redirection not followed)";
    return false;
  }

  const int timeout_ms_;
  const int exchange_limit_ms_;
  std::atomic<bool> closed_{false};

  // request_mutex_ guards the members below: one request at a time, and
  // Close releases them only once a running request has given up.
  // (Close also wakes multi_ before taking the lock; only Close ever
  // releases it.)
  Mutex request_mutex_;
  CURLM* multi_ GUARDED_BY(request_mutex_) = nullptr;
  CURL* easy_ GUARDED_BY(request_mutex_) = nullptr;
  curl_slist* headers_ GUARDED_BY(request_mutex_) = nullptr;
  HttpCookieJar cookies_ GUARDED_BY(request_mutex_);
  char error_buffer_[CURL_ERROR_SIZE] GUARDED_BY(request_mutex_) = {};
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(int timeout_ms, int exchange_limit_ms) {
  return std::make_unique<CurlHttpClient>(timeout_ms, exchange_limit_ms);
}

}  // namespace deriredi
