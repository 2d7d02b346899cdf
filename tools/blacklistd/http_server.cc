#include "blacklistd/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <new>

#include "platform/env.h"

namespace deriredi::blacklistd {
namespace {

// What the server keeps per connection: the target of the request being
// read, as the request line carried it.
struct ConnectionState {
  std::string target;
};

// Marks a request whose head has been read (libmicrohttpd calls the handler
// once before it may answer, to keep the connection open afterwards).
int head_seen_marker;

ConnectionState* StateOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
}

std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) return "-";
  const auto* address = reinterpret_cast<const sockaddr_in*>(info->client_addr);
  return FormatIpv4(ntohl(address->sin_addr.s_addr));
}

// Replies to requests the client got wrong end the connection.
bool ClosesConnection(int status) { return status == 400 || status == 405 || status == 414; }

MHD_Result Send(MHD_Connection* connection, const HttpReply& reply) {
  MHD_Response* response =
      MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  if (ClosesConnection(reply.status)) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

// The callbacks libmicrohttpd calls, on its worker threads.
class HttpServer::Glue {
 public:
  // Decides at accept time: beyond the cap a connection is closed at once,
  // so that a flood gets a clear refusal instead of a queue.
  static MHD_Result Admit(void* server, const sockaddr*, socklen_t) {
    const auto* self = static_cast<HttpServer*>(server);
    return self->open_connections_.load() < self->max_connections_ ? MHD_YES : MHD_NO;
  }

  static void Notify(void* server, MHD_Connection*, void** socket_context, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<HttpServer*>(server);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      ++self->open_connections_;
      *socket_context = new (std::nothrow) ConnectionState;
    } else {
      --self->open_connections_;
      delete static_cast<ConnectionState*>(*socket_context);
      *socket_context = nullptr;
    }
  }

  // Called with the raw target before libmicrohttpd decodes it.
  static void* KeepTarget(void*, const char* target, MHD_Connection* connection) {
    ConnectionState* state = StateOf(connection);
    if (state != nullptr) {
      try {
        state->target.assign(target);
      } catch (const std::bad_alloc&) {
        state->target.clear();
      }
    }
    return nullptr;
  }

  static MHD_Result Answer(void* server, MHD_Connection* connection, const char*, const char* method,
                           const char* version, const char*, size_t* upload_size, void** request_context) {
    if (*request_context == nullptr) {
      *request_context = &head_seen_marker;
      return MHD_YES;
    }
    *upload_size = 0;  // a body is never read; the reply refuses it
    const ConnectionState* state = StateOf(connection);
    if (state == nullptr) return MHD_NO;
    HttpReply reply;
    try {
      const HttpRequest request{method, state->target, version, ClientAddress(connection)};
      reply = static_cast<HttpServer*>(server)->handler_(request);
    } catch (...) {
      // Nothing may unwind into libmicrohttpd.
      reply = PlainReply(500, "Internal error.\n");
    }
    return Send(connection, reply);
  }
};

std::unique_ptr<HttpServer> HttpServer::Start(const Settings& settings, Handler handler, Status* status) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(settings.port);
  uint32_t ip = 0;
  if (!ParseIpv4(settings.address, &ip)) {
    *status = Status::Error("not a dotted IPv4 address: " + settings.address);
    return nullptr;
  }
  address.sin_addr.s_addr = htonl(ip);

  std::unique_ptr<HttpServer> server(new HttpServer(std::move(handler), settings.max_connections));
  // libmicrohttpd shares its own limit out among the workers and, once it
  // is reached, stops accepting (connections queue). The cap is enforced
  // by Admit instead; this limit only has to stay out of its way.
  const unsigned library_limit = settings.max_connections * settings.threads + 16 * settings.threads;
  server->daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD, settings.port, &Glue::Admit, server.get(), &Glue::Answer, server.get(),
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
      MHD_OPTION_THREAD_POOL_SIZE, settings.threads,
      MHD_OPTION_CONNECTION_LIMIT, library_limit,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings.max_connections_per_address,
      MHD_OPTION_CONNECTION_TIMEOUT, settings.idle_timeout_seconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxRequestHead,
      MHD_OPTION_NOTIFY_CONNECTION, &Glue::Notify, server.get(),
      MHD_OPTION_URI_LOG_CALLBACK, &Glue::KeepTarget, nullptr,
      MHD_OPTION_END);
  if (server->daemon_ == nullptr) {
    *status = Status::Error("cannot listen on " + settings.address + ":" + std::to_string(settings.port) +
                            " (port in use, or not an address of this host)");
    return nullptr;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_BIND_PORT);
  server->port_ = info != nullptr ? info->port : settings.port;
  return server;
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Stop() {
  if (daemon_ == nullptr) return;
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace deriredi::blacklistd
