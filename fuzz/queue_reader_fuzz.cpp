// The queue reader over a queue file the fuzzer writes, with (now and then) a removal journal
// beside it naming swap files: the top entry is read and removed until the queue is empty, and
// each text is split into its source and message.
#include <string>
#include <vector>

#include <qen/error.h>
#include <qen/interface_files.h>
#include "fuzz/fuzz_platform.h"

namespace {

struct NoLocalId : qen::interface_files::LocalIdSource {
  std::string RetrieveLocalId() override { return "10.0.0.7"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  tovik::fuzz::FuzzPlatform& p = tovik::fuzz::FuzzPlatform::Shared();
  p.Clean();
  tovik::fuzz::Input input(bytes, size);
  const uint8_t how = input.Byte();
  const std::string queue = "C:\\q\\a.POF";
  if (how & 1) {
    // A journal that a killed removal may have left, naming files that may exist.
    const std::string journal = input.Text(200);
    p.WriteFile(queue + qen::interface_files::kRemovalJournalSuffix, journal);
    p.WriteFile("C:\\TEMP\\VMR.a.POF.1.5.TMP", input.Text(200));
    if (how & 2) p.WriteFile("C:\\q\\VMR.a.POF.1.7.TMP", "");
  }
  const std::string content = input.Rest();
  p.WriteFile(queue, content);

  qen::databank::Databank data(p.fs(), p.platform().clock, p.platform().env);
  qen::interface_files::InterfaceFiles files(data, p.fs(), p.platform().clock, p.platform().env);
  NoLocalId local_id;
  files.SetLocalIdSource(&local_id);
  try {
    std::string name = queue;
    for (int taken = 0; taken < 1000; ++taken) {
      const qen::interface_files::TopEntry top = files.ReadTopEntry(name);
      if (top.Text.empty() && !top.NextFollows) break;
      files.SplitMessageSource(top.Text);
      std::string text = top.Text;
      qen::interface_files::InterfaceFiles::StripLineBreaks(text);
      files.DeleteTopEntry(name);
    }
  } catch (const qen::SystemError&) {
    // A journal that names a file the file system refuses (a NUL, a folder): reported so.
  }
  return 0;
}
