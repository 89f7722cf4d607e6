/*
 * Turns window events into guarded calls on the agent; flags shared by load, tick and unload
 * settle what runs now, later or not at all.
 */
#include "agent/event_router.h"

namespace tovik::agent {

void EventRouter::Load() {
  if (unloaded_) return;
  loading_ = true;
  guard_.Run("Form_Load", [this] { agent_.Form_Load(); });
  // Cleared first, or the deferred Unload below would only be put off again.
  loading_ = false;
  if (unload_pending_) {
    unload_pending_ = false;
    Unload();
  }
}

bool EventRouter::ReadTime() { return Tick("ReadTime_Timer", &Agent::ReadTime_Timer); }

bool EventRouter::Mouser() { return Tick("Mouser_Timer", &Agent::Mouser_Timer); }

bool EventRouter::Tick(const char* name, void (Agent::*handler)()) {
  if (in_tick_ || unloaded_ || unload_pending_) return false;
  in_tick_ = true;
  guard_.Run(name, [this, handler] { (agent_.*handler)(); });
  in_tick_ = false;
  return true;
}

void EventRouter::Unload() {
  if (unloaded_) return;
  if (loading_) {
    unload_pending_ = true;
    return;
  }
  // Set before the handler runs, so a call from inside it returns at once.
  unloaded_ = true;
  guard_.Run("Form_Unload", [this] { agent_.Form_Unload(); });
}

}  // namespace tovik::agent
