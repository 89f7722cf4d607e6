#include "tools/upkeep/upkeep.h"

#include <exception>
#include <memory>

#include <qen/databank.h>
#include <qen/interface_files.h>
#include <qen/status_registry.h>
#include "status/status_compactor.h"
#include "status/wait_timer.h"

namespace tovik::upkeep {

namespace {

// The modules of one run of upkeep, wired as every program of the family wires them. The size
// guard is off: upkeep is the program it would start and wait for.
struct Modules {
  explicit Modules(qen::platform::Platform& p, std::ostream& err)
      : data(p.fs, p.clock, p.env), files(data, p.fs, p.clock, p.env), status(data, files, p) {
    status.SetReporter([&err](const std::string& text) { err << "upkeep: " << text << "\n"; });
    status.SetSizeGuardEnabled(false);
    data.InitDatabankAccess();
    files.InitInterfaceAccess();
  }
  qen::databank::Databank data;
  qen::interface_files::InterfaceFiles files;
  qen::status::StatusRegistry status;
};

}  // namespace

int UpkeepProgram::Run(const std::vector<std::string>& args) {
  if (args.empty()) return Maintain(false);
  if (args.size() == 1 && (args[0] == "--quiet" || args[0] == "-q")) return Maintain(true);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    PrintUsage(out_);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--install") return Install();
  err_ << "upkeep: unknown arguments";
  for (const std::string& a : args) err_ << " " << a;
  err_ << "\n";
  PrintUsage(err_);
  return 1;
}

void UpkeepProgram::PrintUsage(std::ostream& to) {
  to << "Usage:\n"
        "  upkeep            shrink the STATUS databank (the size guard starts it this way) and\n"
        "                    say what it did: \"dropped N lines, X -> Y bytes\"\n"
        "  upkeep --quiet    the same, saying nothing (-q)\n"
        "  upkeep --install  record this program under \"Upkeep path\" in the STATUS databank\n"
        "  upkeep --help     this text\n";
}

int UpkeepProgram::Install() {
  try {
    Modules m(platform_, err_);
    m.status.LocateStatusDatabank();
    const std::string path =
        platform_.env.ProgramDirectory() + "\\" + platform_.env.ExecutableName() + ".EXE";
    m.data.Set(m.status.StatusPath(), std::string(qen::status::kUpkeepApp) + " path", path);
    m.status.UnregisterApplication(qen::status::kUpkeepApp);
    out_ << "upkeep: installed as [" << path << "] in the STATUS databank ["
         << m.status.StatusPath() << "]\n";
    return 0;
  } catch (const std::exception& e) {
    err_ << "upkeep: installation failed: " << e.what() << "\n";
    return 1;
  }
}

int UpkeepProgram::Maintain(bool quiet) {
  // Says what it did in one line (quiet: nothing), so a person who ran it knows; started by the
  // size guard, the line goes to whichever program started it.
  std::unique_ptr<Modules> m;
  try {
    m = std::make_unique<Modules>(platform_, err_);
  } catch (const std::exception& e) {
    err_ << "upkeep: " << e.what() << "\n";
    return 1;
  }
  try {
    m->status.RegisterApplication(qen::status::kUpkeepApp);
    qen::status::WaitTimer since(platform_.clock);
    const qen::status::CompactionResult done =
        qen::status::StatusCompactor(m->data, platform_.fs).Compact(m->status.StatusPath());
    if (!quiet) {
      out_ << "upkeep: " << m->status.StatusPath() << ": ";
      if (done.rewritten) {
        out_ << "dropped " << done.lines_dropped << " line" << (done.lines_dropped == 1 ? "" : "s")
             << ", " << done.bytes_before << " -> " << done.bytes_after << " bytes\n";
      } else {
        out_ << "nothing to drop (" << done.bytes_before << " bytes)\n";
      }
    }
    const double left = kMinimumRunSeconds - since.Elapsed();
    if (left > 0) platform_.clock.Sleep(left);
    m->status.UnregisterApplication(qen::status::kUpkeepApp);
    return 0;
  } catch (const std::exception& e) {
    err_ << "upkeep: " << e.what() << "\n";
    // A guard waits for "not running": never leave it waiting for a run that has ended.
    try {
      m->status.UnregisterApplication(qen::status::kUpkeepApp);
    } catch (const std::exception& again) {
      err_ << "upkeep: could not register as not running: " << again.what() << "\n";
    }
    return 1;
  }
}

}  // namespace tovik::upkeep
