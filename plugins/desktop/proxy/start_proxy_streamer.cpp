/*
 * Creates the plug-in's end of the link and posts a job to the scheduler pool that supervises it,
 * then returns without waiting for that job to finish. Caller and job each hold a reference to the
 * same client, so the supervision keeps its object even if the caller lets go first.
 */
#include "proxy/start_proxy_streamer.h"

#include <memory>

#include "core/log_switches.h"
#include "proxy/encoder_proxy_client.h"
#include "log/errlog.h"
#include "net/socket_registry.h"
#include "runtime/executor.h"
#include "runtime/post_job.h"
#include "runtime/scheduler.h"

namespace desktop {
namespace {

// The supervision task; it holds the client for the life of the stream.
struct supervision_job {
  vopa::refc_obj<encoder_proxy_client> client;
  void run() { client->supervise(); }
};

}  // namespace

vopa::refc_obj<jorm::encoder_ifc> start_proxy_streamer(
    vopa::refc_obj<jorm::encoder_ifc::transport> transport) {
  vopa::init_make_socket();
  if (jorm::log_on(jorm::log_proxy)) vopa::errlog("start_proxy_streamer").log(0, "starting proxy streamer");
  vopa::refc_obj<encoder_proxy_client> client(new encoder_proxy_client(std::move(transport)));
  auto job = std::make_unique<supervision_job>();
  job->client = client;
  vopa::post_job(vopa::scheduler_pool(), std::move(job));
  return client;
}

}  // namespace desktop
