#pragma once
// What a media call asks of the engine session's two dirty flags. The
// caller makes it with both requests raised, the call withdraws what its
// input did not warrant, and the caller then sets the flags still asked for.
namespace telvo::media {

struct DirtyGuard {
  bool output_dirty = true;
  bool timeout_dirty = true;

  // Withdraws both requests: the call changed nothing worth a poll.
  void clear() { output_dirty = timeout_dirty = false; }
};

}  // namespace telvo::media
