#include "tools/qen/tell.h"

#include "platform/text.h"

namespace tovik::qen {

std::string InterfaceFileOf(Runtime& runtime, const std::string& app, bool* recorded) {
  const std::string key = app + " interface";
  std::string path = runtime.data().Query(databank::kRootDatabank, key);
  if (recorded != nullptr) *recorded = path.empty();
  if (path.empty()) {
    path = runtime.platform().env.ProgramDirectory() + "\\" + text::Trim(app) + ".interface.POF";
    runtime.data().Set(databank::kRootDatabank, key, path);
  }
  return path;
}

std::string EnsureLocalId(Runtime& runtime) {
  std::string id = runtime.status().RetrieveLocalId();
  if (text::Trim(id).empty()) {
    id = runtime.platform().env.HostName();
    if (id.empty()) id = "localhost";
    runtime.data().Set(runtime.status().StatusPath(), "Local ID", id);
  }
  return id;
}

std::string Tell(Runtime& runtime, const std::string& app, const std::string& text,
                 bool* recorded) {
  std::string path = InterfaceFileOf(runtime, app, recorded);
  std::string source = EnsureLocalId(runtime);
  const std::string entry = runtime.files().AddMessageSource(source, text);
  if (!entry.empty()) runtime.files().WriteEntry(path, entry);
  return path;
}

}  // namespace tovik::qen
