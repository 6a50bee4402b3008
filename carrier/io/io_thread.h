#pragma once
// The carrier's I/O thread "remote-peer": waits on the sockets without the
// state lock, then under it reads a bounded batch, demultiplexes, feeds the
// engine and pumps it. It holds only the shared state, never a `Carrier`,
// so the carrier's final release (which joins it) never runs on it.
#include <memory>
#include <thread>
#include <vector>

#include "carrier/carrier_state.h"

namespace telvo::carrier {

// The thread's body: returns once the carrier has closed or the stop flag
// is set. `sockets` are the thread's own copies, primary first.
void run_io_thread(std::vector<HostSocket> sockets, std::shared_ptr<SharedState> shared);

// Starts `run_io_thread` on a thread named "remote-peer"; the system's error
// when the thread cannot start.
std::expected<std::thread, CarrierError> start_io_thread(std::vector<HostSocket> sockets,
                                                         std::shared_ptr<SharedState> shared);

}  // namespace telvo::carrier
