// The INI libraries: GLib's GKeyFile, Qt's QSettings (INI format), inih and iniparser. Each
// reads the whole file into its own structure; a write loads the latest file, changes one key
// and saves the file, as a program sharing the file with others must. A repeated read keeps the
// loaded copy and validates it with one stat() of the file.
#include <glib.h>
#include <ini.h>
#include <iniparser.h>
#include <sys/stat.h>

#include <QSettings>
#include <QString>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "bench/compare_contestants.h"

namespace tovik::bench {

namespace {

// The identity of one version of the file, as a stat-validated copy compares it.
struct Version {
  // The nanoseconds matter: an update of the same length leaves the size alone, and two writes can
  // fall within one second.
  timespec mtime{};
  // No real file has size -1, so a default Version differs from that of any existing file.
  // InihContestant relies on this: it has no null check, and its first repeated read loads because
  // of the mismatch.
  off_t size = -1;
  // Differs when the file was replaced by a rename, even if the size is the same.
  ino_t inode = 0;

  static Version Of(const std::string& host) {
    struct stat st;
    // Throws instead of returning a default Version, which would equal the default version_ of a
    // contestant that has loaded nothing yet.
    if (stat(host.c_str(), &st) != 0) throw std::runtime_error("stat " + host);
    return {st.st_mtim, st.st_size, st.st_ino};
  }
  bool operator==(const Version& o) const {
    return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && size == o.size &&
           inode == o.inode;
  }
};

// --- GKeyFile.

class GKeyFileContestant : public FileContestant {
 public:
  using FileContestant::FileContestant;
  ~GKeyFileContestant() override {
    if (held_ != nullptr) g_key_file_free(held_);
  }
  const char* name() const override { return "GKeyFile"; }

  std::string FreshRead(const std::string& key) override {
    GKeyFile* file = Load();
    // Get returns a copy of its own, so the value outlives the key file freed on the next line.
    std::string value = Get(file, key);
    g_key_file_free(file);
    return value;
  }
  std::string RepeatedRead(const std::string& key) override {
    // Taken before the load. If another write lands between the two, the older version is the one
    // recorded, so the next read sees a mismatch and loads again; a stat after the load could pass
    // an outdated copy as current.
    const Version now = Version::Of(host_);
    if (held_ == nullptr || !(now == version_)) {
      if (held_ != nullptr) g_key_file_free(held_);
      held_ = Load();
      version_ = now;
    }
    return Get(held_, key);
  }
  void UpdateSameLength(const std::string& key, const std::string& value) override {
    GKeyFile* file = Load();
    // Changes the copy in memory; Save writes it out whole. A key that is not there yet is added,
    // which is why the inherited Append can go through this method.
    g_key_file_set_string(file, kGroup, key.c_str(), value.c_str());
    Save(file);
  }
  void Remove(const std::string& key) override {
    GKeyFile* file = Load();
    // The null error argument drops the report of an absent key; the file is then saved with its
    // other entries.
    g_key_file_remove_key(file, kGroup, key.c_str(), nullptr);
    Save(file);
  }

 private:
  // The caller owns the result and ends it with g_key_file_free or by handing it to Save.
  GKeyFile* Load() {
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file, host_.c_str(), G_KEY_FILE_NONE, &error)) {
      // Copied first, as g_error_free releases the text too.
      std::string message = error->message;
      g_error_free(error);
      g_key_file_free(file);
      throw std::runtime_error("GKeyFile load: " + message);
    }
    return file;
  }
  static std::string Get(GKeyFile* file, const std::string& key) {
    // GLib returns a newly allocated string that must go back through g_free, or null for a
    // missing key, which becomes the empty string that the missing-key row expects.
    gchar* value = g_key_file_get_string(file, kGroup, key.c_str(), nullptr);
    if (value == nullptr) return {};
    std::string result = value;
    g_free(value);
    return result;
  }
  // Takes ownership of file and frees it whether or not the save succeeds, so callers must not
  // touch it afterwards.
  void Save(GKeyFile* file) {
    GError* error = nullptr;
    // GLib writes a temporary file and renames it over the host file, so the inode can change with
    // a save.
    const gboolean saved = g_key_file_save_to_file(file, host_.c_str(), &error);
    // Freed before the result is checked, so the throwing path releases it too; error is a
    // separate allocation and can still be read.
    g_key_file_free(file);
    if (!saved) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("GKeyFile save: " + message);
    }
  }

  GKeyFile* held_ = nullptr;
  Version version_;
};

// --- QSettings.

class QSettingsContestant : public FileContestant {
 public:
  using FileContestant::FileContestant;
  const char* name() const override { return "QSettings"; }

  // A new QSettings object on the file, as a program that reads a setting now and then builds
  // one; QSettings itself re-reads the file when its size or modification time changed.
  std::string FreshRead(const std::string& key) override {
    QSettings settings(Path(), QSettings::IniFormat);
    return Get(settings, key);
  }
  std::string RepeatedRead(const std::string& key) override {
    // Stat first, then read, for the same reason as in GKeyFileContestant.
    const Version now = Version::Of(host_);
    if (!held_ || !(now == version_)) {
      if (!held_) {
        held_ = std::make_unique<QSettings>(Path(), QSettings::IniFormat);
      } else {
        // Makes the object already held pick up the changed file, where the other contestants
        // throw their copy away and load a new one.
        held_->sync();
      }
      version_ = now;
    }
    return Get(*held_, key);
  }
  void UpdateSameLength(const std::string& key, const std::string& value) override {
    QSettings settings(Path(), QSettings::IniFormat);
    // Changes the settings in memory; the Sync that follows puts them in the file before the
    // method returns, as Contestant asks of its writes, instead of leaving that to the destructor.
    settings.setValue(Key(key), QString::fromStdString(value));
    Sync(settings);
  }
  void Remove(const std::string& key) override {
    QSettings settings(Path(), QSettings::IniFormat);
    settings.remove(Key(key));
    Sync(settings);
  }

 private:
  QString Path() const { return QString::fromStdString(host_); }
  static QString Key(const std::string& key) {
    // QSettings separates group and key with a slash: "NoSuchKey" becomes "g/NoSuchKey".
    return QString::fromLatin1(kGroup) + QLatin1Char('/') + QString::fromStdString(key);
  }
  static std::string Get(QSettings& settings, const std::string& key) {
    // A missing key gives an invalid QVariant, whose string is empty.
    return settings.value(Key(key)).toString().toStdString();
  }
  static void Sync(QSettings& settings) {
    settings.sync();
    // sync() returns nothing, so a failed read or write has to be looked up in status().
    if (settings.status() != QSettings::NoError) throw std::runtime_error("QSettings sync");
  }

  std::unique_ptr<QSettings> held_;
  Version version_;
};

// --- inih: a parser only; the program keeps what it needs. It cannot write.

class InihContestant : public FileContestant {
 public:
  using FileContestant::FileContestant;
  const char* name() const override { return "inih"; }
  // Keeps RegisterContestant from registering the write rows; the empty UpdateSameLength and
  // Remove below are there because the interface declares them pure virtual.
  bool can_write() const override { return false; }

  std::string FreshRead(const std::string& key) override {
    // The key pointer borrows the buffer of key, which outlives the parse. The value stays empty
    // when nothing matches.
    Lookup lookup{key.c_str(), {}, false};
    // A negative result means that the parse could not be done, such as a file that does not open.
    // A malformed line gives its positive line number, which is let through.
    if (ini_parse(host_.c_str(), &InihContestant::Find, &lookup) < 0) {
      throw std::runtime_error("inih: cannot open " + host_);
    }
    return lookup.value;
  }
  std::string RepeatedRead(const std::string& key) override {
    const Version now = Version::Of(host_);
    if (!(now == version_)) {
      // Keep does not overwrite entries, so without this the old values would survive a reload.
      held_.clear();
      if (ini_parse(host_.c_str(), &InihContestant::Keep, &held_) < 0) {
        throw std::runtime_error("inih: cannot open " + host_);
      }
      version_ = now;
    }
    auto found = held_.find(key);
    return found == held_.end() ? std::string() : found->second;
  }
  void UpdateSameLength(const std::string&, const std::string&) override {}
  void Remove(const std::string&) override {}

 private:
  struct Lookup {
    const char* key;
    std::string value;
    bool found;
  };
  // Called by inih for each name and value. The found flag makes the first of several equal keys
  // win, and the parse still runs to the end of the file after a match.
  static int Find(void* user, const char* section, const char* name, const char* value) {
    auto* lookup = static_cast<Lookup*>(user);
    if (!lookup->found && std::strcmp(section, kGroup) == 0 &&
        std::strcmp(name, lookup->key) == 0) {
      lookup->value = value;
      lookup->found = true;
    }
    // Nonzero tells inih that the pair was accepted; zero would be reported as an error on that
    // line.
    return 1;
  }
  static int Keep(void* user, const char* section, const char* name, const char* value) {
    if (std::strcmp(section, kGroup) == 0) {
      // The user pointer is held_, so the cast must name exactly its type. try_emplace keeps the
      // first of duplicate keys, which agrees with Find.
      static_cast<std::unordered_map<std::string, std::string>*>(user)->try_emplace(name, value);
    }
    return 1;
  }

  std::unordered_map<std::string, std::string> held_;
  Version version_;
};

// --- iniparser.

class IniparserContestant : public FileContestant {
 public:
  using FileContestant::FileContestant;
  ~IniparserContestant() override {
    if (held_ != nullptr) iniparser_freedict(held_);
  }
  const char* name() const override { return "iniparser"; }

  std::string FreshRead(const std::string& key) override {
    dictionary* d = Load();
    std::string value = Get(d, key);
    iniparser_freedict(d);
    return value;
  }
  std::string RepeatedRead(const std::string& key) override {
    // Stat before load here too, so that a write in between leads to another load.
    const Version now = Version::Of(host_);
    if (held_ == nullptr || !(now == version_)) {
      if (held_ != nullptr) iniparser_freedict(held_);
      held_ = Load();
      version_ = now;
    }
    return Get(held_, key);
  }
  void UpdateSameLength(const std::string& key, const std::string& value) override {
    dictionary* d = Load();
    iniparser_set(d, Entry(key).c_str(), value.c_str());
    Save(d);
  }
  void Remove(const std::string& key) override {
    dictionary* d = Load();
    iniparser_unset(d, Entry(key).c_str());
    Save(d);
  }

 private:
  // iniparser addresses an entry as section:key, so "NoSuchKey" becomes "g:NoSuchKey".
  static std::string Entry(const std::string& key) { return std::string(kGroup) + ":" + key; }
  dictionary* Load() {
    dictionary* d = iniparser_load(host_.c_str());
    if (d == nullptr) throw std::runtime_error("iniparser: cannot load " + host_);
    return d;
  }
  static std::string Get(dictionary* d, const std::string& key) {
    // The pointer belongs to the dictionary, so the text is copied before FreshRead frees it.
    const char* value = iniparser_getstring(d, Entry(key).c_str(), nullptr);
    return value == nullptr ? std::string() : std::string(value);
  }
  void Save(dictionary* d) {
    // Opening with "w" truncates the file in place, so the inode stays and Version has to notice
    // the write by time or size.
    FILE* out = std::fopen(host_.c_str(), "w");
    if (out == nullptr) {
      iniparser_freedict(d);
      throw std::runtime_error("iniparser: cannot write " + host_);
    }
    iniparser_dump_ini(d, out);
    // Closing hands stdio's buffer to the file, so the next stat or load does not meet a partly
    // written one.
    std::fclose(out);
    iniparser_freedict(d);
  }

  dictionary* held_ = nullptr;
  Version version_;
};

}  // namespace

// The constructor writes content to host at once, so the file is there before the first load; this
// holds for all four factories.
std::unique_ptr<Contestant> MakeGKeyFile(const std::string& host, const std::string& content) {
  return std::make_unique<GKeyFileContestant>(host, content);
}
std::unique_ptr<Contestant> MakeQSettings(const std::string& host, const std::string& content) {
  return std::make_unique<QSettingsContestant>(host, content);
}
std::unique_ptr<Contestant> MakeInih(const std::string& host, const std::string& content) {
  return std::make_unique<InihContestant>(host, content);
}
std::unique_ptr<Contestant> MakeIniparser(const std::string& host, const std::string& content) {
  return std::make_unique<IniparserContestant>(host, content);
}

}  // namespace tovik::bench
