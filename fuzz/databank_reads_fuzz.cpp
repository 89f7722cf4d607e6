// The databank engine's reads over a databank file the fuzzer writes: Query (with and without
// its caches), lookups by value, serial and line number, the line count. Keys and values are
// taken from the input too, so that they match now and then.
#include <stdexcept>
#include <string>

#include <qen/databank.h>
#include <qen/error.h>
#include "fuzz/fuzz_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  tovik::fuzz::FuzzPlatform& p = tovik::fuzz::FuzzPlatform::Shared();
  tovik::fuzz::Input input(bytes, size);
  const std::string key = input.Text(10);
  const std::string value = input.Text(10);
  const int32_t line = static_cast<int32_t>(input.Byte()) - 3;
  const std::string content = input.Rest();
  const std::string bank = "C:\\q\\bank.txt";
  p.WriteFile(bank, content);

  qen::databank::Databank data(p.fs(), p.platform().clock, p.platform().env);
  try {
    const std::string first = data.Query(bank, key);
    if (data.Query(bank, key) != first) __builtin_trap();  // from the cache now
    data.FindEntry(bank, value);
    data.FindSerial(bank, key, value);
    try {
      data.FindSerialNumber(bank, key, value);
    } catch (const std::out_of_range&) {
      // A serial too large for 32 bits fails so.
    }
    data.QueryByLineNumber(bank, line);
    data.NumberOfLines(bank);
    data.NextFreeSerial(bank, key);
    qen::databank::Databank::KeyOfLine(content);
    qen::databank::Databank::ValueOfLine(content);
  } catch (const qen::SystemError&) {
    // A name the file system refuses: a failure as the engine reports it.
  }
  return 0;
}
