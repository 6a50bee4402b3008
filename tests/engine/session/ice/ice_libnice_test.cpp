// Our agent against libnice, an independent full ICE agent, over real
// loopback UDP sockets. The test owns our socket: it moves the agent's
// transmits out and the received datagrams in, as the carrier does.
#include <agent.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/session/ice/ice_agent.h"
#include "tests/engine/session/ice/ice_harness.h"

namespace telvo::rtc {
namespace {

using namespace std::chrono_literals;

// A bound loopback UDP socket, closed with the test.
class UdpSocket {
 public:
  // The port stays zero in the bind address, so the kernel picks a free one and getsockname reads
  // it back. That address becomes our host candidate.
  UdpSocket() {
    // Non-blocking, so that `receive` can be called until the queue is empty without stalling the
    // loop.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
    local_ = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&bound)).value();
  }
  ~UdpSocket() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it twice.
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  const SocketAddr& local() const { return local_; }
  int fd() const { return fd_; }

  void send_to(const SocketAddr& to, std::span<const uint8_t> bytes) const {
    sockaddr_storage ss{};
    unsigned len = to.to_sockaddr(ss);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
  }
  // One datagram if one is waiting.
  std::optional<std::pair<SocketAddr, std::vector<uint8_t>>> receive() const {
    std::vector<uint8_t> buf(2048);
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A negative result includes the ordinary case of nothing waiting. An empty datagram gives
    // zero and is still returned, with its sender.
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return std::pair{SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&from)).value(), std::move(buf)};
  }

 private:
  int fd_ = -1;
  SocketAddr local_;
};

// A libnice agent with one stream of one component on 127.0.0.1.
class LibniceAgent {
 public:
  // Sets up the agent on a context of its own, so its timers, socket reads and callbacks run only
  // while this class iterates that context. The signal handler and the receive callback are
  // attached before gathering starts, so that completion is not missed.
  explicit LibniceAgent(bool controlling) {
    context_ = g_main_context_new();
    agent_ = nice_agent_new_full(context_, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_REGULAR_NOMINATION);
    // Leaves plain UDP candidates, and gathering does not wait for a gateway to answer.
    g_object_set(agent_, "controlling-mode", controlling ? TRUE : FALSE, "ice-tcp", FALSE, "upnp", FALSE, nullptr);
    NiceAddress loopback;
    nice_address_init(&loopback);
    nice_address_set_from_string(&loopback, "127.0.0.1");
    // Naming an address explicitly keeps libnice from using the machine's other interfaces.
    nice_agent_add_local_address(agent_, &loopback);
    g_signal_connect_data(agent_, "candidate-gathering-done", reinterpret_cast<GCallback>(&on_gathered), this, nullptr,
                          GConnectFlags{});
    stream_ = nice_agent_add_stream(agent_, 1);
    nice_agent_attach_recv(agent_, stream_, 1, context_, &on_receive, nullptr);
    nice_agent_gather_candidates(agent_, stream_);
    // Each turn may block until a source is ready. The count bounds the number of turns, not the
    // time, and the test checks `gathered` afterwards.
    for (int i = 0; i < 1000 && !gathered_; ++i) g_main_context_iteration(context_, TRUE);
  }
  ~LibniceAgent() {
    nice_agent_remove_stream(agent_, stream_);
    g_object_unref(agent_);
    // Runs what the teardown left pending on the context before the last reference to it goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  // The signal handler holds `this`, so the object has to stay at one address.
  LibniceAgent(const LibniceAgent&) = delete;
  LibniceAgent& operator=(const LibniceAgent&) = delete;

  bool gathered() const { return gathered_; }
  IceCreds credentials() const {
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    nice_agent_get_local_credentials(agent_, stream_, &ufrag, &pwd);
    IceCreds out{ufrag, pwd};
    // libnice hands over both strings, and `IceCreds` has taken its own copies by now.
    g_free(ufrag);
    g_free(pwd);
    return out;
  }
  // Its candidates in SDP text.
  std::vector<std::string> candidate_lines() const {
    std::vector<std::string> out;
    GSList* list = nice_agent_get_local_candidates(agent_, stream_, 1);
    for (GSList* i = list; i != nullptr; i = i->next) {
      gchar* sdp = nice_agent_generate_local_candidate_sdp(agent_, static_cast<NiceCandidate*>(i->data));
      out.emplace_back(sdp);
      g_free(sdp);
    }
    // The caller owns the list and the candidates in it, so both are freed.
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    return out;
  }
  // Returns void because ASSERT_NE leaves the function with a plain return. The caller carries on
  // after such a failure.
  void set_remote(const IceCreds& creds, const std::string& candidate_line) {
    nice_agent_set_remote_credentials(agent_, stream_, creds.ufrag.c_str(), creds.pass.c_str());
    NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(agent_, stream_, candidate_line.c_str());
    ASSERT_NE(c, nullptr) << candidate_line;
    GSList* list = g_slist_append(nullptr, c);
    nice_agent_set_remote_candidates(agent_, stream_, 1, list);
    // libnice makes its own copies of the remote candidates, so ours are freed here.
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
  }
  // Runs whatever is ready and returns without waiting, so our agent gets its turn.
  void iterate() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  // The selected pair's local and remote addresses once it has one.
  std::optional<std::pair<SocketAddr, SocketAddr>> selected() const {
    // These point into the agent's own data and are not freed.
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
    if (!nice_agent_get_selected_pair(agent_, stream_, 1, &local, &remote)) return std::nullopt;
    return std::pair{to_socket_addr(local->addr), to_socket_addr(remote->addr)};
  }
  bool ready() const { return nice_agent_get_component_state(agent_, stream_, 1) == NICE_COMPONENT_STATE_READY; }

 private:
  static SocketAddr to_socket_addr(const NiceAddress& a) {
    sockaddr_storage ss{};
    nice_address_copy_to_sockaddr(&a, reinterpret_cast<sockaddr*>(&ss));
    return SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss)).value();
  }
  static void on_gathered(NiceAgent*, guint, gpointer self) { static_cast<LibniceAgent*>(self)->gathered_ = true; }
  // Payload is ignored; attaching a callback is what makes libnice read its sockets from the
  // context.
  static void on_receive(NiceAgent*, guint, guint, guint, gchar*, gpointer) {}

  GMainContext* context_ = nullptr;
  NiceAgent* agent_ = nullptr;
  guint stream_ = 0;
  bool gathered_ = false;
};

// Runs the whole exchange twice with opposite roles, so each implementation nominates once and
// follows once. Both agents advance in one thread: libnice through its context, ours through the
// socket loop.
TEST(IceAgentLibnice, BothNominateOnLoopbackInEitherRole) {
  for (bool we_control : {true, false}) {
    SCOPED_TRACE(we_control ? "we control" : "libnice controls");
    UdpSocket socket;
    LibniceAgent nice(!we_control);
    ASSERT_TRUE(nice.gathered());
    auto ours = testing::make_agent(we_control ? 5 : 6);
    ours->set_controlling(we_control);
    auto stored = ours->add_local_candidate(Candidate::host(socket.local(), TransportProtocol::udp).value());
    ASSERT_TRUE(stored.has_value());
    ours->set_remote_credentials(nice.credentials());
    std::optional<SocketAddr> nice_address;
    for (const auto& line : nice.candidate_lines()) {
      auto c = Candidate::from_sdp_string(line);
      ASSERT_TRUE(c.has_value()) << line << ": " << c.error();
      // Keeps the last candidate's address, which the final checks expect both sides to have
      // selected.
      nice_address = c->address;
      ours->add_remote_candidate(*c);
    }
    ASSERT_TRUE(nice_address.has_value());
    // libnice's parser expects the full attribute line, while our text starts after the "a=".
    nice.set_remote(ours->local_credentials(), "a=" + stored->to_sdp_string());

    std::optional<IceAgentEvent::NominatedSend> nominated;
    auto start = std::chrono::steady_clock::now();
    // Ends early only when both sides are finished, since one can settle before the other. After
    // ten seconds the assertions below report what is missing.
    while (std::chrono::steady_clock::now() - start < 10s && !(nominated && nice.ready() && nice.selected())) {
      nice.iterate();
      // Waits up to 5 ms for a datagram, which keeps the loop from spinning while libnice still
      // gets regular turns for its timers.
      pollfd pfd{socket.fd(), POLLIN, 0};
      ::poll(&pfd, 1, 5);
      // Read after the wait, so that datagrams and deadlines are judged by the current time.
      Instant now = monotonic_now();
      // Every input is followed by the timeout step, as the session does.
      bool input = false;
      while (auto datagram = socket.receive()) {
        auto message = StunMessage::parse(datagram->second);
        if (message) ours->handle_stun(now, TransportProtocol::udp, datagram->first, socket.local(), *message);
        input = true;
      }
      // Runs after input, when no deadline is set, or when one has passed. With a deadline 20 ms
      // away and no datagram, the step is skipped until a later turn.
      if (OptInstant due = ours->poll_timeout(); input || !due || *due <= now) ours->handle_timeout(now);
      while (auto t = ours->poll_transmit()) socket.send_to(t->destination, t->contents);
      while (auto e = ours->poll_event()) {
        if (auto* n = std::get_if<IceAgentEvent::NominatedSend>(&e->value)) nominated = *n;
      }
    }
    // Stops here if nothing was nominated, because the checks below dereference it.
    ASSERT_TRUE(nominated.has_value());
    EXPECT_EQ(ours->controlling(), we_control);
    ASSERT_NE(ours->nominated_pair(), nullptr);
    EXPECT_EQ(ours->nominated_pair()->state, PairState::Succeeded);
    EXPECT_EQ(nominated->source, socket.local());
    EXPECT_EQ(nominated->destination, *nice_address);
    ASSERT_TRUE(nice.selected().has_value());
    EXPECT_TRUE(nice.ready());
    // The pair is seen from libnice's end, so local and remote are swapped against ours.
    EXPECT_EQ(nice.selected()->first, *nice_address);
    EXPECT_EQ(nice.selected()->second, socket.local());
  }
}

}  // namespace
}  // namespace telvo::rtc
