// The C face of the family's libraries: every call converts its texts, checks what the files
// cannot hold, runs the library's operation and turns what it threw into a status code and a
// message. Nothing thrown leaves this file.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <qen/error.h>
#include <qen/qen.h>
#include <qen/runtime.h>
#include "common/text.h"
#include "common/utf8_text.h"

struct qen_family {
  explicit qen_family(std::string drives) : family(std::move(drives)) {}
  qen::Family family;
  qen::Runtime* const runtime = &family.runtime();
  std::string error;
};

namespace {

using qen::platform::FileSystem;

// A refusal: the input cannot go into the files as it is.
struct Refused {
  std::string reason;
};

// A stored (code page) text from the caller's UTF-8; refused when it cannot be stored.
std::string Stored(const char* utf8, const char* what) {
  if (utf8 == nullptr) throw Refused{std::string(what) + " is NULL"};
  std::string why;
  std::optional<std::string> stored = qen::platform::Utf8ToStored(utf8, &why);
  if (!stored) throw Refused{std::string(what) + ": " + why};
  return *stored;
}

// A name as the libraries take it: a host path (beginning with "/") becomes the Windows path of
// the same file.
std::string Name(qen_family* f, const char* utf8, const char* what) {
  if (utf8 != nullptr && utf8[0] == '/') {
    return f->runtime->platform().fs.WindowsPath(utf8);
  }
  std::string name = Stored(utf8, what);
  if (qen::text::TrimView(name).empty()) throw Refused{std::string("a blank ") + what};
  return name;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

// The databank's own rule, told before anything is done.
std::string Key(const char* utf8) {
  std::string key = Stored(utf8, "key");
  if (auto refusal = qen::databank::Databank::KeyRefusal(key)) {
    throw Refused{qen::platform::StoredToUtf8(*refusal)};
  }
  return key;
}

// A writing operation's refusal as this API reports it.
void Check(const qen::WriteOutcome& outcome) {
  if (outcome.refused()) throw Refused{qen::platform::StoredToUtf8(outcome.reason())};
}

// A text handed out: UTF-8, in memory the caller frees with qen_free.
char* HandOut(std::string_view stored) {
  const std::string utf8 = qen::platform::StoredToUtf8(stored);
  char* out = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, utf8.data(), utf8.size());
  out[utf8.size()] = '\0';
  return out;
}

// What is missing on the way to a file: the file itself, or the folder that should hold it.
std::string Missing(qen_family* f, const std::string& path, const char* what) {
  FileSystem& fs = f->runtime->platform().fs;
  return "no " + std::string(what) + " at " + path + " (" + fs.HostPath(path) + ")";
}

// Runs one call: its status, with the failure's message kept for qen_errmsg.
template <typename Call>
int Run(qen_family* f, Call&& call) {
  if (f == nullptr) return QEN_ERROR;
  f->error.clear();
  try {
    return call();
  } catch (const Refused& refused) {
    f->error = refused.reason + ": nothing was done";
    return QEN_REFUSED;
  } catch (const qen::SystemError& e) {
    std::string host;
    try {
      host = " (" + f->runtime->platform().fs.HostPath(e.path()) + ")";
    } catch (...) {
      // The message without it.
    }
    f->error = e.operation() + " [" + e.path() + "]" + host + ": " + e.reason();
    return QEN_ERROR;
  } catch (const std::bad_alloc&) {
    f->error = "out of memory";
    return QEN_ERROR;
  } catch (const std::exception& e) {
    f->error = e.what();
    return QEN_ERROR;
  } catch (...) {
    f->error = "an unknown failure";
    return QEN_ERROR;
  }
}

int Missed(qen_family* f, std::string message) {
  f->error = std::move(message);
  return QEN_MISSING;
}

}  // namespace

extern "C" {

const char* qen_version(void) { return TOVIK_VERSION; }

qen_family* qen_open(const char* prefix) {
  try {
    return new qen_family(prefix == nullptr ? "" : prefix);
  } catch (...) {
    return nullptr;
  }
}

void qen_close(qen_family* family) {
  if (family == nullptr) return;
  try {
    delete family;
  } catch (...) {
    // Nothing to tell a caller that is done with the family.
  }
}

const char* qen_errmsg(qen_family* family) {
  return family == nullptr ? "no family (qen_open failed)" : family->error.c_str();
}

void qen_free(void* text) { std::free(text); }

int qen_query(qen_family* f, const char* databank, const char* key, char** value) {
  return Run(f, [&] {
    if (value == nullptr) throw Refused{"value is NULL"};
    *value = nullptr;
    const std::string name = Name(f, databank, "databank name");
    const std::string k = Key(key);
    const qen::databank::Lookup found = f->runtime->data().LookUp(name, k);
    if (!found.found()) {
      const std::string path = f->runtime->data().ResolveDatabankPath(name);
      if (found.presence == qen::databank::Presence::kNoDatabank) {
        return Missed(f, Missing(f, path, "databank"));
      }
      return Missed(f, "no key \"" + std::string(key) + "\" in " + path);
    }
    *value = HandOut(found.value);
    return QEN_OK;
  });
}

int qen_set(qen_family* f, const char* databank, const char* key, const char* value) {
  return Run(f, [&] {
    const std::string name = Name(f, databank, "databank name");
    const std::string k = Key(key);
    const std::string v = Stored(value, "value");
    // The family's Set keeps the value up to its first line break; a caller of this call
    // learns of it instead of finding part of the value written.
    if (HasLineBreak(v)) throw Refused{"the value holds a line break"};
    Check(f->runtime->data().Set(name, k, v));
    return QEN_OK;
  });
}

int qen_remove_entry(qen_family* f, const char* databank, const char* key) {
  return Run(f, [&] {
    const std::string name = Name(f, databank, "databank name");
    Check(f->runtime->data().RemoveEntry(name, Key(key)));
    return QEN_OK;
  });
}

int qen_list(qen_family* f, const char* databank, char** lines) {
  return Run(f, [&] {
    if (lines == nullptr) throw Refused{"lines is NULL"};
    *lines = nullptr;
    const std::string name = Name(f, databank, "databank name");
    const auto entries = f->runtime->data().ListEntries(name);
    if (!entries) {
      return Missed(f, Missing(f, f->runtime->data().ResolveDatabankPath(name), "databank"));
    }
    std::string listed;
    for (const qen::databank::DatabankEntry& entry : *entries) {
      listed += entry.Key + "=" + entry.Value + "\n";
    }
    *lines = HandOut(listed);
    return QEN_OK;
  });
}

int qen_write_entry(qen_family* f, const char* queue, const char* text) {
  return Run(f, [&] {
    Check(f->runtime->files().WriteEntry(std::string_view(Name(f, queue, "queue name")),
                                         Stored(text, "text")));
    return QEN_OK;
  });
}

int qen_read_top_entry(qen_family* f, const char* queue, char** text) {
  return Run(f, [&] {
    if (text == nullptr) throw Refused{"text is NULL"};
    *text = nullptr;
    std::string name = Name(f, queue, "queue name");
    const qen::interface_files::TopEntry top = f->runtime->files().ReadTopEntry(name);
    if (top.Header.empty() && top.Text.empty()) return Missed(f, "no entry in " + name);
    *text = HandOut(top.Text);
    return QEN_OK;
  });
}

int qen_delete_top_entry(qen_family* f, const char* queue) {
  return Run(f, [&] {
    std::string name = Name(f, queue, "queue name");
    f->runtime->files().DeleteTopEntry(name);
    return QEN_OK;
  });
}

int qen_count_entries(qen_family* f, const char* queue, long* count) {
  return Run(f, [&] {
    if (count == nullptr) throw Refused{"count is NULL"};
    *count = 0;
    *count = static_cast<long>(f->runtime->files().CountEntries(Name(f, queue, "queue name")));
    return QEN_OK;
  });
}

int qen_send_message(qen_family* f, const char* source, const char* target, const char* text) {
  return Run(f, [&] {
    std::string from = source == nullptr ? std::string() : Stored(source, "source");
    const std::string to = Stored(target, "target");
    const std::string message = Stored(text, "text");
    if (HasLineBreak(message)) throw Refused{"a message is one line: the text holds a break"};
    f->runtime->messaging().SendMessage(from, to, message);
    return QEN_OK;
  });
}

int qen_receive_message(qen_family* f, const char* app, int app_type, char** text) {
  return Run(f, [&] {
    if (text == nullptr) throw Refused{"text is NULL"};
    *text = nullptr;
    const std::string application = Stored(app, "application");
    const std::string message = f->runtime->messaging().ReceiveMessage(
        application, static_cast<qen::messaging::AppType>(app_type));
    if (message.empty()) return Missed(f, "no message for " + application);
    *text = HandOut(message);
    return QEN_OK;
  });
}

int qen_send_reply(qen_family* f, const char* text) {
  return Run(f, [&] {
    const std::string reply = Stored(text, "text");
    if (HasLineBreak(reply)) throw Refused{"a reply is one line: the text holds a break"};
    f->runtime->messaging().SendReply(reply);
    return QEN_OK;
  });
}

int qen_register(qen_family* f, const char* app) {
  return Run(f, [&] {
    f->runtime->status().RegisterApplication(Stored(app, "application"));
    return QEN_OK;
  });
}

int qen_unregister(qen_family* f, const char* app) {
  return Run(f, [&] {
    f->runtime->status().UnregisterApplication(Stored(app, "application"));
    return QEN_OK;
  });
}

int qen_is_running(qen_family* f, const char* app) {
  return Run(f, [&] {
    const std::string application = Stored(app, "application");
    if (f->runtime->status().IsRunning(application)) return QEN_OK;
    return Missed(f, application + " is not running");
  });
}

}  // extern "C"
