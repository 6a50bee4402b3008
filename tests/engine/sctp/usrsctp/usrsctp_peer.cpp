#include "tests/engine/sctp/usrsctp/usrsctp_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <usrsctp.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <map>

#include "engine/common/fatal.h"

namespace {

// usrsctp stamps what it sends with gettimeofday() and, when a timer fires,
// compares those stamps with the time of day: T3-rtx retransmits only the
// chunks outstanding for at least an RTO, and a HEARTBEAT goes out only
// after an idle interval. Its timers are stepped with the simulated clock,
// so a wall clock that moves only a few ms per simulated minute makes every
// chunk look just sent: nothing is ever retransmitted and the association
// dies of its error counter. Its time of day therefore follows the
// simulated clock too: one reading for the whole process, never going back.
int64_t usrsctp_time_of_day = int64_t{1'700'000'000} * 1'000'000'000;

}  // namespace

// Replaces the C library's for this test program, usrsctp included.
extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) noexcept {
  tv->tv_sec = usrsctp_time_of_day / 1'000'000'000;
  tv->tv_usec = (usrsctp_time_of_day % 1'000'000'000) / 1000;
  return 0;
}

namespace telvo::sctp::testing {
namespace {

// The peers alive now, by their connection address. Each peer has an
// address never used before, so packets that a closed socket still sends
// after its peer is gone go nowhere, even when a new peer object takes the
// old one's memory.
std::map<uintptr_t, UsrsctpPeer*>& live_peers() {
  static std::map<uintptr_t, UsrsctpPeer*> peers;
  return peers;
}

int conn_output(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
  auto it = live_peers().find(reinterpret_cast<uintptr_t>(addr));
  if (it != live_peers().end()) it->second->output(buffer, length);
  return 0;
}

uintptr_t next_address() {
  static uintptr_t address = 0x1000;
  return address += 0x10;
}

// Closes a socket with an ABORT rather than a graceful shutdown.
void close_abortively(struct socket* s) {
  linger l{1, 0};
  usrsctp_setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  usrsctp_close(s);
}

// Sockets linger after close, so every peer binds a port of its own.
uint16_t next_port() {
  static uint16_t port = 5000;
  return port++;
}

int on_receive(struct socket*, union sctp_sockstore, void* data, size_t datalen, struct sctp_rcvinfo rcv, int flags,
               void* ulp_info) {
  auto* peer = static_cast<UsrsctpPeer*>(ulp_info);
  if (data && (flags & MSG_NOTIFICATION)) {
    const auto* n = static_cast<const union sctp_notification*>(data);
    if (datalen >= sizeof(sctp_assoc_change) && n->sn_header.sn_type == SCTP_ASSOC_CHANGE)
      peer->notify(n->sn_assoc_change.sac_state);
    if (datalen >= sizeof(sctp_stream_reset_event) && n->sn_header.sn_type == SCTP_STREAM_RESET_EVENT) {
      const auto& e = n->sn_strreset_event;
      UsrsctpReset reset;
      reset.incoming = (e.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) != 0;
      reset.failed = (e.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) != 0;
      const size_t count = (std::min<size_t>(e.strreset_length, datalen) - sizeof(e)) / sizeof(uint16_t);
      reset.streams.assign(e.strreset_stream_list, e.strreset_stream_list + count);
      peer->notify_reset(std::move(reset));
    }
  } else if (data) {
    peer->data(rcv.rcv_sid, ntohl(rcv.rcv_ppid), (rcv.rcv_flags & SCTP_UNORDERED) != 0,
               static_cast<const uint8_t*>(data), datalen, (flags & MSG_EOR) != 0);
  }
  free(data);
  return 1;
}

// One stack per process, without threads: its timers run only when a test
// steps them.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    usrsctp_init_nothreads(0, &conn_output, nullptr);
    // As WebRTC stacks configure it: no ECN, AUTH, ASCONF or packet drop
    // reports. Heartbeats and retransmissions every few hundred ms so a test
    // sees them soon.
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_auth_enable(0);
    usrsctp_sysctl_set_sctp_asconf_enable(0);
    usrsctp_sysctl_set_sctp_pktdrop_enable(0);
    usrsctp_sysctl_set_sctp_nrsack_enable(0);
    usrsctp_sysctl_set_sctp_heartbeat_interval_default(200);
    usrsctp_sysctl_set_sctp_rto_min_default(100);
    usrsctp_sysctl_set_sctp_rto_initial_default(100);
    // Room for every message a test queues at once, so no send is refused
    // for want of buffer space.
    usrsctp_sysctl_set_sctp_sendspace(8 * 1024 * 1024);
  });
}

sockaddr_conn conn_address(void* owner, uint16_t port) {
  sockaddr_conn a{};
  a.sconn_family = AF_CONN;
  a.sconn_port = htons(port);
  a.sconn_addr = owner;
  return a;
}

}  // namespace

UsrsctpPeer::UsrsctpPeer(bool listen, Instant now) : address_(next_address()), port_(next_port()), listening_(listen), clock_(now) {
  init_once();
  live_peers()[address_] = this;
  usrsctp_register_address(address());
  socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, &on_receive, nullptr, 0, this);
  fatal_unless(socket_ != nullptr, "usrsctp_socket failed");
  usrsctp_set_non_blocking(socket_, 1);
  for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof(event));
  }
  // Data channels close by stream reset: take the peer's requests and send ours.
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_FUTURE_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof(reset));
  const int on = 1;
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof(on));
  const int buffer = 8 * 1024 * 1024;
  usrsctp_setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  usrsctp_setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));

  sockaddr_conn local = conn_address(address(), port_);
  if (usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) fatal(std::string("usrsctp_bind failed: ") + strerror(errno));
  if (listen) fatal_unless(usrsctp_listen(socket_, 1) == 0, "usrsctp_listen failed");
}

UsrsctpPeer::~UsrsctpPeer() {
  if (accepted_) close_abortively(accepted_);
  if (socket_) close_abortively(socket_);
  usrsctp_deregister_address(address());
  live_peers().erase(address_);
}

void UsrsctpPeer::connect(std::optional<uint16_t> remote_port) {
  sockaddr_conn remote = conn_address(address(), remote_port.value_or(port_));
  // Non-blocking: the INIT is queued and the call returns EINPROGRESS.
  usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote));
}

struct ::socket* UsrsctpPeer::association_socket() {
  if (!listening_) return socket_;
  if (!accepted_) accepted_ = usrsctp_accept(socket_, nullptr, nullptr);
  return accepted_;
}

void UsrsctpPeer::set_rto(uint32_t initial_ms, uint32_t min_ms) {
  sctp_rtoinfo rto{};
  rto.srto_assoc_id = SCTP_FUTURE_ASSOC;
  rto.srto_initial = initial_ms;
  rto.srto_min = min_ms;
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RTOINFO, &rto, sizeof(rto));
}

void UsrsctpPeer::shutdown() {
  if (auto* s = association_socket()) usrsctp_shutdown(s, SHUT_WR);
}

void UsrsctpPeer::abort() {
  auto* s = association_socket();
  if (!s) return;
  close_abortively(s);
  (s == socket_ ? socket_ : accepted_) = nullptr;
}

bool UsrsctpPeer::reset_streams(const std::vector<uint16_t>& streams) {
  auto* s = association_socket();
  if (!s) return false;
  std::vector<uint8_t> buffer(sizeof(sctp_reset_streams) + streams.size() * sizeof(uint16_t));
  auto* request = reinterpret_cast<sctp_reset_streams*>(buffer.data());
  request->srs_assoc_id = SCTP_ALL_ASSOC;
  request->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  request->srs_number_streams = static_cast<uint16_t>(streams.size());
  std::memcpy(request->srs_stream_list, streams.data(), streams.size() * sizeof(uint16_t));
  return usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RESET_STREAMS, buffer.data(),
                            static_cast<socklen_t>(buffer.size())) == 0;
}

void UsrsctpPeer::notify(uint16_t assoc_state) {
  if (assoc_state == SCTP_COMM_UP) up_ = true;
  if (assoc_state == SCTP_SHUTDOWN_COMP) shutdown_complete_ = true;
  if (assoc_state == SCTP_COMM_LOST) lost_ = true;
}

void UsrsctpPeer::data(uint16_t stream, uint32_t ppid, bool unordered, const uint8_t* bytes, size_t length,
                       bool end) {
  auto& m = partial_[stream];
  m.stream = stream;
  m.ppid = ppid;
  m.unordered = unordered;
  m.bytes.insert(m.bytes.end(), bytes, bytes + length);
  if (!end) return;
  received_.push_back(std::move(m));
  partial_.erase(stream);
}

void UsrsctpPeer::send(UsrsctpMessage message) { to_send_.push_back(std::move(message)); }

void UsrsctpPeer::push_sends() {
  auto* s = association_socket();
  while (s && up_ && !to_send_.empty()) {
    const auto& m = to_send_.front();
    sctp_sndinfo info{};
    info.snd_sid = m.stream;
    info.snd_ppid = htonl(m.ppid);
    info.snd_flags = m.unordered ? SCTP_UNORDERED : 0;
    const auto sent =
        usrsctp_sendv(s, m.bytes.data(), m.bytes.size(), nullptr, 0, &info, sizeof(info), SCTP_SENDV_SNDINFO, 0);
    if (sent < 0) return;  // the send buffer is full: try again at the next input
    fatal_unless(static_cast<size_t>(sent) == m.bytes.size(), "usrsctp took part of a message");
    to_send_.pop_front();
  }
}

void UsrsctpPeer::step_clock(Instant now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - clock_).count();
  if (elapsed <= 0) return;
  clock_ += std::chrono::milliseconds(elapsed);
  usrsctp_time_of_day += elapsed * 1'000'000;
  usrsctp_handle_timers(static_cast<uint32_t>(elapsed));
}

void UsrsctpPeer::receive(std::vector<uint8_t> bytes, Instant now) {
  step_clock(now);
  usrsctp_conninput(address(), bytes.data(), bytes.size(), 0);
}

std::vector<std::vector<uint8_t>> UsrsctpPeer::finish_input(Instant now) {
  step_clock(now);
  push_sends();
  std::vector<std::vector<uint8_t>> out;
  out.swap(outbox_);
  return out;
}

OptInstant UsrsctpPeer::poll_timeout() const { return clock_ + std::chrono::milliseconds(10); }

}  // namespace telvo::sctp::testing
