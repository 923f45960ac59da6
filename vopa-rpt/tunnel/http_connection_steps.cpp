/*
 * Writes the handshake's log lines and gets proxy credentials without holding up the caller. The
 * provider is asked in a job on the scheduler pool; a second job then carries its answer, or the
 * failure, to the executor the caller named.
 */
#include "tunnel/http_connection_steps.h"

#include <memory>
#include <utility>

#include "log/errlog.h"
#include "base/fmt.h"
#include "runtime/scheduler.h"
#include "http/http_log_text.h"
#include "runtime/post_job.h"

namespace vopa {

void http_connection_log(const std::string& text) { errlog(http_connection_log_area).log(0, text); }

void http_connection_log_sending(const netbuf& out) {
  http_connection_log(format("Sending [%1%]", http_log_text(out)));
}

void ask_http_credentials(refc_obj<httpt_auth_engine::i_httpt_password> provider, bool retry,
                          const std::string& target, const executor& back,
                          std::function<void(http_credentials&)> answer) {
  struct answer_job {
    http_credentials credentials;
    std::function<void(http_credentials&)> answer;
    void run() { answer(credentials); }
  };
  struct ask_job {
    refc_obj<httpt_auth_engine::i_httpt_password> provider;
    bool retry;
    executor back;
    std::unique_ptr<answer_job> reply;
    void run() {
      http_credentials& credentials = reply->credentials;
      // A throwing provider becomes a failure in the reply, so answer still gets to run and learns
      // why there are no credentials.
      try {
        provider->get_credentials(retry, credentials.target, credentials.user, credentials.password);
      } catch (const exception& e) {
        credentials.failure = e;
      } catch (...) {
        credentials.failure = exception::function("run");
      }
      try {
        post_job(back, std::move(reply));
      } catch (...) {
      }
    }
  };
  // Built before the pool job is posted, so running out of memory here reaches the caller
  // directly.
  auto reply = std::make_unique<answer_job>();
  reply->credentials.target = target;
  reply->answer = std::move(answer);
  post_job(scheduler_pool(),
           std::make_unique<ask_job>(ask_job{std::move(provider), retry, back, std::move(reply)}));
}

}  // namespace vopa
