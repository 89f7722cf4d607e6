// qen's rows for the databank library: locations and log, Query and Set, lookups, serial lists,
// flags and deletion.
#include <string>
#include <vector>

#include "tools/qen/operation.h"

namespace tovik::cli {

// Adds the databank rows; each lambda takes its arguments from a by position, calls one databank
// function and wraps the outcome as Json. The lambdas check neither count nor kinds:
// CheckArguments or ArgumentsFromWords has matched a to the row's specs before run is called, so
// a[i] exists and has the kind of the i-th spec. Whoever adds, drops or reorders a spec must
// change the indexes in the same row, or a value reaches the wrong parameter.
void AddDatabankOperations(OperationTable& table) {
  // Short names for the two kinds most rows use; the rows with a boolean or an in/out text spell
  // theirs out.
  constexpr ArgKind kText = ArgKind::kText;
  constexpr ArgKind kInt = ArgKind::kInt;

  // --- Locations, swap files and log.
  table.Add({"InitDatabankAccess",
             "init-databank-access",
             {},
             "find the family's temporary directory (root databank, QEN, TEMP, TMP) and run path",
             [](qen::Runtime& rt, Args&) -> Json {
               rt.data().InitDatabankAccess();
               // nullptr becomes a JSON null, the mark for an operation without a result: a plain
               // call prints nothing for it, and a batch answer carries "result": null.
               return nullptr;
             }});
  table.Add({"ResolveDatabankPath",
             "resolve-databank-path",
             {{"NAME", kText}},
             "the path a databank name stands for",
             [](qen::Runtime& rt, Args& a) -> Json {
               // The returned string turns into Json implicitly. The declared return type of the
               // lambda is what makes that happen, and run relies on it.
               return rt.data().ResolveDatabankPath(Text(a[0]));
             }});
  table.Add({"WriteDatabankLog",
             "write-databank-log",
             {{"TEXT", kText}},
             "append a time-stamped line to Database_IO.log in the program directory",
             [](qen::Runtime& rt, Args& a) -> Json {
               rt.data().WriteDatabankLog(Text(a[0]));
               return nullptr;
             }});
  table.Add({"TrimDatabankLog",
             "trim-databank-log",
             {{"KEEP_PREVIOUS", ArgKind::kBool}},
             "start Database_IO.log afresh (keeping the old one as .x, or not) and switch it on",
             [](qen::Runtime& rt, Args& a) -> Json {
               // There is no helper like Text or Int for booleans, so the value is read directly.
               // On the command line the words yes, true and 1 arrive here as true.
               rt.data().TrimDatabankLog(a[0].get<bool>());
               return nullptr;
             }});
  // The wait named in the summary holds up a batch as well, since its lines are run one after
  // another.
  table.Add({"AllocateSwap",
             "allocate-swap",
             {{"NAME", kText}},
             "the swap file name of a databank, once no such file exists (waits up to 7 s)",
             [](qen::Runtime& rt, Args& a) -> Json { return rt.data().AllocateSwap(Text(a[0])); }});
  table.Add({"DatabankTempDir",
             "databank-temp-dir",
             {},
             "the databank temporary directory as found (empty before initialisation)",
             [](qen::Runtime& rt, Args&) -> Json { return rt.data().DatabankTempDir(); }});
  table.Add({"DatabankRunPath",
             "databank-run-path",
             {},
             "the run path under which bare databank names lie (empty before initialisation)",
             [](qen::Runtime& rt, Args&) -> Json { return rt.data().DatabankRunPath(); }});
  table.Add({"DatabankLogging",
             "databank-logging",
             {},
             "whether the databank engine writes its log",
             [](qen::Runtime& rt, Args&) -> Json { return rt.data().DatabankLogging(); }});

  // --- Format and reading.
  table.Add(
      {"Query",
       "query",
       {{"NAME", kText}, {"KEY", kText}},
       "the value of a key (empty when there is none)",
       [](qen::Runtime& rt, Args& a) -> Json { return rt.data().Query(Text(a[0]), Text(a[1])); }});
  // Of use mainly in a batch, where one Runtime serves all the lines; a plain call builds its own
  // Runtime and ends after one operation.
  table.Add({"ResetDatabankCaches",
             "reset-databank-caches",
             {},
             "empty all five caches of the databank engine",
             [](qen::Runtime& rt, Args&) -> Json {
               rt.data().ResetDatabankCaches();
               return nullptr;
             }});
  table.Add({"InvalidateDatabankCaches",
             "invalidate-databank-caches",
             {{"TEXT", kText}},
             "empty the cache slots of a key or databank",
             [](qen::Runtime& rt, Args& a) -> Json {
               rt.data().InvalidateDatabankCaches(Text(a[0]));
               return nullptr;
             }});
  // Works on the text passed in rather than on a named databank: the function is static, so the
  // runtime parameter stays unnamed. ValueOfLine and SerialFromKey are called the same way.
  table.Add({"KeyOfLine",
             "key-of-line",
             {{"LINE", kText}},
             "the key part of a databank line, trimmed",
             [](qen::Runtime&, Args& a) -> Json {
               return qen::databank::Databank::KeyOfLine(Text(a[0]));
             }});
  table.Add({"ValueOfLine",
             "value-of-line",
             {{"LINE", kText}},
             "the value part of a databank line, trimmed",
             [](qen::Runtime&, Args& a) -> Json {
               return qen::databank::Databank::ValueOfLine(Text(a[0]));
             }});

  // --- Writing.
  table.Add({"Set",
             "set",
             {{"NAME", kText}, {"KEY", kText}, {"VALUE", kText}},
             "give a key a value (a blank value removes the key)",
             [](qen::Runtime& rt, Args& a) -> Json {
               // ArgumentsFromWords accepts an empty word as a text, so a VALUE given as "" on the
               // command line is an empty string by the time it gets here, which by the summary
               // removes the key.
               rt.data().Set(Text(a[0]), Text(a[1]), Text(a[2]));
               return nullptr;
             }});
  table.Add({"RemoveEntry",
             "remove-entry",
             {{"NAME", kText}, {"KEY", kText}},
             "remove every entry of a key",
             [](qen::Runtime& rt, Args& a) -> Json {
               // The lambda returns null whatever the databank held, so the result does not say
               // whether an entry was there to remove.
               rt.data().RemoveEntry(Text(a[0]), Text(a[1]));
               return nullptr;
             }});

  // --- Entry lookups.
  table.Add({"FindEntry",
             "find-entry",
             {{"NAME", kText}, {"TEXT", kText}},
             "the key of the last entry whose value contains the text",
             [](qen::Runtime& rt, Args& a) -> Json {
               return rt.data().FindEntry(Text(a[0]), Text(a[1]));
             }});
  table.Add({"FindSerial",
             "find-serial",
             {{"NAME", kText}, {"BASE_KEY", kText}, {"VALUE", kText}},
             "the key of a serial list that holds a value",
             [](qen::Runtime& rt, Args& a) -> Json {
               return rt.data().FindSerial(Text(a[0]), Text(a[1]), Text(a[2]));
             }});
  // Takes the same three arguments as FindSerial but answers with the number instead of the whole
  // key, so a script need not cut it out with SerialFromKey.
  table.Add({"FindSerialNumber",
             "find-serial-number",
             {{"NAME", kText}, {"BASE_KEY", kText}, {"VALUE", kText}},
             "the serial number under which a serial list holds a value (0: none)",
             [](qen::Runtime& rt, Args& a) -> Json {
               return rt.data().FindSerialNumber(Text(a[0]), Text(a[1]), Text(a[2]));
             }});
  table.Add({"QueryByLineNumber",
             "query-by-line-number",
             {{"NAME", kText}, {"LINE", kInt}},
             "the entry on a line of the file, as {\"Key\", \"Value\"}",
             [](qen::Runtime& rt, Args& a) -> Json {
               // Int cannot overflow, because the argument was held to the signed 32-bit range
               // beforehand. Zero and negative line numbers pass that check and are handed on as
               // they are.
               const qen::databank::DatabankEntry e =
                   rt.data().QueryByLineNumber(Text(a[0]), Int(a[1]));
               // The struct is turned into an object by hand. Pairs that start with a string make
               // the JSON library build an object, not an array. The names are capitalised like
               // the struct's fields, unlike the lower-case "key" and "value" that qen list --json
               // prints.
               return Json{{"Key", e.Key}, {"Value", e.Value}};
             }});
  table.Add(
      {"NumberOfLines",
       "number-of-lines",
       {{"NAME", kText}},
       "the number of lines of a databank file",
       [](qen::Runtime& rt, Args& a) -> Json { return rt.data().NumberOfLines(Text(a[0])); }});

  // --- Serial lists.
  table.Add({"NextFreeSerial",
             "next-free-serial",
             {{"NAME", kText}, {"BASE_KEY", kText}},
             "the lowest serial whose key holds no value",
             [](qen::Runtime& rt, Args& a) -> Json {
               return rt.data().NextFreeSerial(Text(a[0]), Text(a[1]));
             }});
  table.Add({"AppendSerial",
             "append-serial",
             {{"NAME", kText}, {"BASE_KEY", kText}, {"VALUE", kText}},
             "add a value at the end of a serial list",
             [](qen::Runtime& rt, Args& a) -> Json {
               // The row does not return the serial the value went under; FindSerialNumber can be
               // asked for it afterwards.
               rt.data().AppendSerial(Text(a[0]), Text(a[1]), Text(a[2]));
               return nullptr;
             }});
  table.Add({"SimpleAddSerial",
             "simple-add-serial",
             {{"NAME", kText}, {"BASE_KEY", kText}, {"VALUE", kText}, {"SERIAL", kInt}},
             "write a value under a chosen serial of a list",
             [](qen::Runtime& rt, Args& a) -> Json {
               // Here the caller picks the serial, where AppendSerial takes none. The argument
               // check ensures a 32-bit whole number and nothing more, so whether the serial is
               // taken or leaves a gap is not looked at in this row.
               rt.data().SimpleAddSerial(Text(a[0]), Text(a[1]), Text(a[2]), Int(a[3]));
               return nullptr;
             }});
  // Since the last value moves into the freed place, a serial looked up earlier may be out of date
  // after this call. With values under 1, 2 and 3, removing the one under 1 puts the third value
  // there, so a batch should look serials up again.
  table.Add({"RemoveSerial",
             "remove-serial",
             {{"NAME", kText}, {"BASE_KEY", kText}, {"VALUE", kText}},
             "remove a value from a serial list (the last value takes its place)",
             [](qen::Runtime& rt, Args& a) -> Json {
               rt.data().RemoveSerial(Text(a[0]), Text(a[1]), Text(a[2]));
               return nullptr;
             }});
  // The summary says contains, not starts with: a base key of CAR also takes in a key such as
  // OSCAR1. Short base keys can therefore remove more than one list.
  table.Add({"RemoveAllSerials",
             "remove-all-serials",
             {{"NAME", kText}, {"BASE_KEY", kText}},
             "remove every entry whose key contains the base key",
             [](qen::Runtime& rt, Args& a) -> Json {
               rt.data().RemoveAllSerials(Text(a[0]), Text(a[1]));
               return nullptr;
             }});
  table.Add({"SerialFromKey",
             "serial-from-key",
             {{"TEXT", kText}},
             "the serial number in a key (0: none)",
             [](qen::Runtime&, Args& a) -> Json {
               return qen::databank::Databank::SerialFromKey(Text(a[0]));
             }});
  // The one row here with an in/out argument: the folder is input and is also changed by the call.
  table.Add({"FreeNumberedFileName",
             "free-numbered-file-name",
             {{"FOLDER", ArgKind::kTextInOut}},
             "the first free numbered file name in a folder (the folder gains a final \\)",
             [](qen::Runtime& rt, Args& a) -> Json {
               // A separate string is needed because the call changes its argument, and Text
               // returns a temporary copy that would be lost.
               std::string folder = Text(a[0]);
               std::string name = rt.data().FreeNumberedFileName(folder);
               // Written back so that a batch answer shows the changed folder under "args": C:\T
               // comes back as C:\T\. A plain call prints just the returned file name.
               a[0] = folder;
               return name;
             }});

  // --- Flags and deletion.
  table.Add({"CreateDatabank",
             "create-databank",
             {{"NAME", kText}},
             "create a databank with INTERNAL FLAG and TDS, or complete an existing one",
             [](qen::Runtime& rt, Args& a) -> Json {
               rt.data().CreateDatabank(Text(a[0]));
               return nullptr;
             }});
  // Deleting and merely flagging both end in a null result, so a caller who needs to know which
  // one happened has to look at the databank afterwards.
  table.Add({"DeleteDatabank",
             "delete-databank",
             {{"NAME", kText}},
             "delete a databank file (only flag it DELETED! when its Unreal delete is YES)",
             [](qen::Runtime& rt, Args& a) -> Json {
               rt.data().DeleteDatabank(Text(a[0]));
               return nullptr;
             }});
}

}  // namespace tovik::cli
