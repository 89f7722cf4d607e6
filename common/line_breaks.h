// Line breaks in a buffer: a line ends at CR LF, at CR, or at a lone LF (files edited with Linux
// tools).
#pragma once

namespace qen::platform {

// The first CR or LF in [p, end), or end.
const char* FindLineBreak(const char* p, const char* end);
// The start of the next line, given the break that FindLineBreak found (end stays end): a CR
// LF counts as one break.
inline const char* AfterLineBreak(const char* brk, const char* end) {
  if (brk == end) return end;
  return (*brk == '\r' && brk + 1 < end && brk[1] == '\n') ? brk + 2 : brk + 1;
}
// Whether every line in [p, end) ends in CR LF, the last one included (true when empty): every
// CR is followed by an LF and every LF follows a CR. One pass over the whole buffer, not a call
// per line.
bool EveryLineEndsInCrLf(const char* p, const char* end);

}  // namespace qen::platform
