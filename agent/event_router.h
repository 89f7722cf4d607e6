// The window's events as the agent takes them: every handler runs through the HandlerGuard,
// ticks never overlap (a tick that comes while another tick handler runs is left out, the timer
// fires again), ticks that come inside the waits of start-up run as they come, and an unload
// that comes while start-up still runs is carried out once start-up has finished, so that the
// agent is never registered as running after its goodbye. The window calls these; they never
// throw.
#pragma once

#include "agent/agent.h"
#include "agent/handler_guard.h"

namespace tovik::agent {

class EventRouter {
 public:
  EventRouter(Agent& agent, HandlerGuard& guard) : agent_(agent), guard_(guard) {}

  void Load();
  // Each true when the handler ran, false when the tick was left out.
  bool ReadTime();
  bool Mouser();
  // The window was closed (by the user or by the agent); runs the unload handler once.
  void Unload();

  bool loading() const { return loading_; }
  bool unloaded() const { return unloaded_; }

 private:
  bool Tick(const char* name, void (Agent::*handler)());

  Agent& agent_;
  HandlerGuard& guard_;
  bool loading_ = false;
  bool in_tick_ = false;
  bool unload_pending_ = false;
  bool unloaded_ = false;
};

}  // namespace tovik::agent
