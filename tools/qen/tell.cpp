/*
 * Puts one entry into another application's interface file, signed with this computer's ID. Tell
 * first settles the file and the ID, and either step may record a missing value in a databank,
 * even when a blank text then writes nothing.
 */
#include "tools/qen/tell.h"

#include "common/text.h"

namespace tovik::cli {

std::string InterfaceFileOf(qen::Runtime& runtime, const std::string& app, bool* recorded) {
  const std::string key = app + " interface";
  std::string path = runtime.data().Query(qen::databank::kRootDatabank, key);
  if (recorded != nullptr) *recorded = path.empty();
  if (path.empty()) {
    // Only the file name uses the trimmed app: Mail gives Mail.interface.POF in the program
    // directory, while the key keeps app as given.
    path =
        runtime.platform().env.ProgramDirectory() + "\\" + qen::text::Trim(app) + ".interface.POF";
    runtime.data().Set(qen::databank::kRootDatabank, key, path);
  }
  return path;
}

std::string EnsureLocalId(qen::Runtime& runtime) {
  std::string id = runtime.status().RetrieveLocalId();
  if (qen::text::Trim(id).empty()) {
    id = runtime.platform().env.HostName();
    if (id.empty()) id = "localhost";
    runtime.data().Set(runtime.status().StatusPath(), "Local ID", id);
  }
  return id;
}

std::string Tell(qen::Runtime& runtime, const std::string& app, const std::string& text,
                 bool* recorded) {
  std::string path = InterfaceFileOf(runtime, app, recorded);
  std::string source = EnsureLocalId(runtime);
  const std::string entry = runtime.files().AddMessageSource(source, text);
  // WriteEntry may change path, so it is returned only after the call.
  if (!entry.empty()) runtime.files().WriteEntry(path, entry);
  return path;
}

}  // namespace tovik::cli
