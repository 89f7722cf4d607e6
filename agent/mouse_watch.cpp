// The mouse-over record (written on a MOUSEOVER message) and the watch on the Mouser tick that
// tells once where the mouse came to rest.
#include <algorithm>
#include <cmath>

#include "agent/agent.h"
#include "agent/agent_state.h"
#include "agent/command_word.h"
#include "agent/texts.h"
#include "common/text.h"

namespace tovik::agent {

namespace {

inline constexpr double kRestSeconds = 1.0;
// After a tick that failed, the watch looks again this much later.
inline constexpr double kRetrySeconds = 1.0;

// A databank value is one line: a type that came with line breaks (a message without a source
// line ends with CR LF) is cut at the first one, so that no message can write further entries
// into the settings databank.
std::string FirstLine(const std::string& value) {
  return value.substr(0, value.find_first_of("\r\n"));
}

}  // namespace

void Agent::RecordMouseOver(const std::string& message) {
  qen::Runtime& rt = state_->runtime;
  const float now = rt.platform().clock.SecondsSinceMidnight();
  rt.data().Set(state_->SettingsDatabank, kMouseTimeKey, qen::text::FormatSingle(now, true));
  rt.data().Set(state_->SettingsDatabank, kMouseTypeKey, FirstLine(AfterFirstComma(message)));
}

void Agent::Mouser_Timer() {
  qen::Runtime& rt = state_->runtime;
  qen::databank::Databank& data = rt.data();
  const std::string& settings = state_->SettingsDatabank;

  std::optional<double>& next_check = state_->next_mouser_check;
  next_check = kRetrySeconds;  // until the tick has ended well

  const std::string stored = data.Query(settings, kMouseTimeKey);
  if (stored.empty()) {
    state_->told_rest.clear();
    next_check.reset();
    return;
  }
  const double reported = qen::text::ReadNumber(stored);
  const double now = rt.platform().clock.SecondsSinceMidnight();
  if (!(std::fabs(now - reported) > kRestSeconds)) {
    // Not above one second on either side yet: it is, once the clock passes reported + 1.
    next_check = std::max(0.0, reported + kRestSeconds - now);
    return;
  }

  // A rest already told whose record could not be removed is not told again on every tick.
  if (stored != state_->told_rest) {
    Reply(kMouseStopped + data.Query(settings, kMouseTypeKey));
    state_->told_rest = stored;
  }
  data.RemoveEntry(settings, kMouseTimeKey);
  state_->told_rest.clear();
  next_check.reset();
}

std::optional<double> Agent::NextMouserCheck() const { return state_->next_mouser_check; }

}  // namespace tovik::agent
