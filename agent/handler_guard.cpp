/*
 * Stops exceptions from handlers and turns them into stamped lines for the reporter. Run catches,
 * Describe puts the failure into words, and Report compares that text with the last one kept for
 * the same handler, so one handler's repeats never silence another's.
 */
#include "agent/handler_guard.h"

#include <cmath>
#include <exception>
#include <iostream>

#include <qen/error.h>
#include "common/text.h"
#include "platform/date_text.h"

namespace tovik::agent {

namespace {

inline constexpr double kRepeatQuietSeconds = 60.0;

// Rethrowing lets the catch clauses sort the failure by type; a SystemError's text goes out
// without a prefix.
std::string Describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const qen::SystemError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected failure: ") + e.what();
  } catch (...) {
    return "unexpected failure of unknown kind";
  }
}

}  // namespace

HandlerGuard::HandlerGuard(qen::platform::Clock& clock, Reporter reporter)
    : clock_(clock), reporter_(std::move(reporter)) {}

bool HandlerGuard::Run(const std::string& handler, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (...) {
    const std::string failure = Describe(std::current_exception());
    try {
      Report(handler, failure);
    } catch (...) {
      // A report that cannot be made must not end the agent either.
    }
    return false;
  }
}

void HandlerGuard::Report(const std::string& handler, const std::string& failure) {
  const double now = clock_.SecondsSinceMidnight();
  Repeats& repeats = repeats_[handler];
  // The absolute difference lets a report through after midnight: from 86390 to 5 it is 86385, not
  // below 60, whereas the signed value would keep the handler quiet.
  if (repeats.failure == failure && std::fabs(now - repeats.reported_at) < kRepeatQuietSeconds) {
    ++repeats.left_out;
    return;
  }
  const qen::platform::DateTime t = clock_.Now();
  std::string line = qen::text::FormatDate(t) + " " + qen::text::FormatTime(t) + " Tovik " +
                     handler + " failed: " + failure;
  if (repeats.left_out > 0) {
    line += " (" + std::to_string(repeats.left_out) + " more failures of " + handler +
            " like the last one reported were left out)";
  }
  // Stored before the reporter runs, so a reporter that throws still starts the quiet minute.
  repeats = {failure, now, 0};
  reporter_(line);
}

void HandlerGuard::Note(const std::string& text) {
  try {
    reporter_(Stamp() + " Tovik: " + text);
  } catch (...) {
    // As for failures: a note that cannot be made must not end the agent.
  }
}

std::string HandlerGuard::Stamp() {
  const qen::platform::DateTime t = clock_.Now();
  return qen::text::FormatDate(t) + " " + qen::text::FormatTime(t);
}

void ReportToStandardError(const std::string& line) { std::cerr << line << std::endl; }

}  // namespace tovik::agent
