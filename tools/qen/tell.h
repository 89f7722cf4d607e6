// Speaking to an application of the family from this computer: one entry, with a source line
// naming this computer, in the application's interface file.
#pragma once

#include <string>

#include <qen/runtime.h>

namespace tovik::cli {

// The interface file of an application, found through the root databank under
// app + " interface" as the receiver finds it; when the key is missing, the default file in the
// program directory is recorded there first (as the receiver itself would record it).
// *recorded tells whether it was recorded now.
std::string InterfaceFileOf(qen::Runtime& runtime, const std::string& app,
                            bool* recorded = nullptr);

// This computer's local ID; when the STATUS databank has none, the host's name is recorded as
// it (in the family the shell does this).
std::string EnsureLocalId(qen::Runtime& runtime);

// Writes "SET SOURCE = " + this computer's local ID, CR LF, text into app's interface file.
// Returns the path written to. A blank text writes nothing.
std::string Tell(qen::Runtime& runtime, const std::string& app, const std::string& text,
                 bool* recorded = nullptr);

}  // namespace tovik::cli
