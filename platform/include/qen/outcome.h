// What a writing operation did with its input: written as given, refused (nothing written), or
// written only in part (a value cut at its line break). The files written are the same whether or
// not a caller looks at the outcome; it tells the caller what the family's format could not take.
#pragma once

#include <string>
#include <utility>

namespace qen {

class WriteOutcome {
 public:
  enum class Kind {
    kWritten,  // written as given
    kRefused,  // nothing was written: reason() says why
    kCut,      // written up to where the format ends it: reason() says what was left out
  };

  static WriteOutcome Written(std::string note = {}) {
    return WriteOutcome(Kind::kWritten, std::move(note));
  }
  static WriteOutcome Refused(std::string reason) {
    return WriteOutcome(Kind::kRefused, std::move(reason));
  }
  static WriteOutcome Cut(std::string reason) {
    return WriteOutcome(Kind::kCut, std::move(reason));
  }

  Kind kind() const { return kind_; }
  // Something was written (as given, or cut).
  bool wrote() const { return kind_ != Kind::kRefused; }
  bool refused() const { return kind_ == Kind::kRefused; }
  bool cut() const { return kind_ == Kind::kCut; }
  // For a person: why nothing was written, what was cut, or (written) how the text was adapted
  // to the format; empty when written exactly as given.
  const std::string& reason() const { return reason_; }

 private:
  WriteOutcome(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

}  // namespace qen
