#include "carrier/page/forwarder.h"

#include <pthread.h>

#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "carrier/page/event_frames.h"

namespace telvo::carrier {

namespace {

// The page's words for how a carrier ended: only an orderly close is
// "closed"; engine errors, lost connectivity, socket errors and a channel
// without senders are failures.
std::string_view final_state(std::string_view reason) {
  return reason == "channel closed" || reason == "closed here" ? "closed" : "failed";
}

class Forwarder {
 public:
  Forwarder(std::shared_ptr<Carrier> carrier, uint32_t id, std::shared_ptr<Carriers> carriers, PageChannel page)
      : carrier_(std::move(carrier)), id_(id), carriers_(std::move(carriers)), page_(std::move(page)) {
    if (page_.unread) carrier_->events.watch_page(page_.unread);
  }

  void run() {
    for (;;) {
      auto event = carrier_->recv_event(kEventWait);
      if (event && forward_batch(std::move(*event))) break;
    }
    carriers_->remove_if_same(id_, carrier_.get());
    carrier_.reset();
  }

 private:
  // Handles `first` and every event already queued behind it, up to the batch
  // limit, and delivers them as one message. True once `Closed` was handled.
  bool forward_batch(CarrierEvent first) {
    EventFrames batch;
    bool closed = handle(first, batch);
    while (!closed && batch.size() <= kDeliverAbove) {
      auto next = carrier_->recv_event(Duration::zero());
      if (!next) break;
      closed = handle(*next, batch);
    }
    if (!batch.empty()) deliver(batch);
    return closed;
  }

  // Adds the frames of one event to the batch; true for `Closed`.
  bool handle(const CarrierEvent& event, EventFrames& batch) {
    if (auto* e = std::get_if<event::Candidate>(&event)) {
      batch.push_json({{"candidate", e->candidate}, {"mid", e->mid}, {"t", "candidate"}});
    } else if (std::holds_alternative<event::CandidatesEnd>(event)) {
      batch.push_json({{"end", true}, {"t", "candidate"}});
    } else if (std::holds_alternative<event::Open>(event)) {
      batch.push_json({{"t", "open"}});
    } else if (auto* d = std::get_if<event::Data>(&event)) {
      batch.push_slice(static_cast<uint8_t>(d->lane), d->bytes);
    } else if (auto* b = std::get_if<event::Buffered>(&event)) {
      for (Lane lane : kLanes) {
        const size_t i = lane_index(lane);
        batch.push_json({{"amount", b->amounts[i]}, {"channel", i}, {"t", "buffered"}});
      }
    } else if (auto* p = std::get_if<event::Path>(&event)) {
      carrier_->path_slot.set(p->relay ? Path::Relay : Path::Direct);
    } else if (auto* c = std::get_if<event::Closed>(&event)) {
      batch.push_json({{"state", final_state(c->reason)}, {"t", "state"}});
      return true;
    }
    return false;
  }

  // A page that cannot take the batch is gone: the carrier closes, and its
  // `Closed` comes back through the channel like any other event.
  void deliver(EventFrames& batch) {
    if (!page_.send(batch.take())) carrier_->close();
    if (page_.unread) carrier_->events.page_unread(page_.unread());
  }

  std::shared_ptr<Carrier> carrier_;
  const uint32_t id_;
  std::shared_ptr<Carriers> carriers_;
  PageChannel page_;
};

struct ForwarderStart {
  std::shared_ptr<Carrier> carrier;
  uint32_t id;
  std::shared_ptr<Carriers> carriers;
  PageChannel page;
};

void* forwarder_thread(void* arg) {
  std::unique_ptr<ForwarderStart> start(static_cast<ForwarderStart*>(arg));
  pthread_setname_np(pthread_self(), "remote-carrier");
  forward_events(std::move(start->carrier), start->id, std::move(start->carriers), std::move(start->page));
  return nullptr;
}

}  // namespace

void forward_events(std::shared_ptr<Carrier> carrier, uint32_t id, std::shared_ptr<Carriers> carriers,
                    PageChannel page) {
  Forwarder(std::move(carrier), id, std::move(carriers), std::move(page)).run();
}

std::expected<void, std::string> start_forwarder(std::shared_ptr<Carrier> carrier, uint32_t id,
                                                 std::shared_ptr<Carriers> carriers, PageChannel page) {
  auto start =
      std::make_unique<ForwarderStart>(ForwarderStart{std::move(carrier), id, std::move(carriers), std::move(page)});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, forwarder_thread, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::system_category().message(rc));
  start.release();  // the thread owns it now
  return {};
}

}  // namespace telvo::carrier
