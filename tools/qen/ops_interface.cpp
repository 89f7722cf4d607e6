// qen's rows for the interface library: the shared log, queue entries and the message source.
#include <string>
#include <vector>

#include "tools/qen/operation.h"

namespace tovik::cli {

// Each row pairs an operation's batch name and command-line name with its argument specs, help
// text and a lambda. The lambda reads a[0], a[1] and so on by position, so the order of the specs
// and the indexes have to change together. Operations without a result return nullptr, which Json
// holds as null.
void AddInterfaceOperations(OperationTable& table) {
  constexpr ArgKind kText = ArgKind::kText;
  constexpr ArgKind kInOut = ArgKind::kTextInOut;

  table.Add({"WriteLog",
             "write-log",
             {{"LOG_NAME", kText}, {"TEXT", kText}},
             "append a time-stamped line to a log (a file name lands in the program directory)",
             [](qen::Runtime& rt, Args& a) -> Json {
               rt.files().WriteLog(Text(a[0]), Text(a[1]));
               return nullptr;
             }});
  table.Add({"TrimInterfaceLog",
             "trim-interface-log",
             {{"KEEP_PREVIOUS", ArgKind::kBool}},
             "start VMR_use.log afresh (keeping the old one as .x, or not) and switch it on",
             [](qen::Runtime& rt, Args& a) -> Json {
               // get<bool>() throws on a value of another type, so this relies on the kBool spec
               // having the argument checked before the call.
               rt.files().TrimInterfaceLog(a[0].get<bool>());
               return nullptr;
             }});
  table.Add({"InitInterfaceAccess",
             "init-interface-access",
             {},
             "find the interface temporary directory (root databank, QEN, TEMP, TMP)",
             [](qen::Runtime& rt, Args&) -> Json {
               rt.files().InitInterfaceAccess();
               return nullptr;
             }});
  // The answer is state held by rt, so it is filled only after InitInterfaceAccess has run on the
  // same runtime, for example on an earlier line of a batch.
  table.Add({"InterfaceTempDir",
             "interface-temp-dir",
             {},
             "the interface temporary directory as found (empty before initialisation)",
             [](qen::Runtime& rt, Args&) -> Json { return rt.files().InterfaceTempDir(); }});
  table.Add({"ResolveInterfacePath",
             "resolve-interface-path",
             {{"NAME", kText}},
             "the path an interface file name stands for",
             [](qen::Runtime& rt, Args& a) -> Json {
               return rt.files().ResolveInterfacePath(Text(a[0]));
             }});
  table.Add({"WriteEntry",
             "write-entry",
             {{"NAME", kInOut}, {"TEXT", kText}},
             "append an entry to an interface file",
             [](qen::Runtime& rt, Args& a) -> Json {
               // The call works on a local string, because it may rewrite the name and a Json
               // element cannot be passed as a std::string to be changed.
               std::string name = Text(a[0]);
               rt.files().WriteEntry(name, Text(a[1]));
               // Copying the name back lets the caller see the rewritten one. When WriteEntry
               // throws, this step is skipped and a[0] keeps what was passed in.
               a[0] = name;
               return nullptr;
             }});
  table.Add({"ReadEntry",
             "read-entry",
             {{"NAME", kInOut}},
             "the text of the top entry of an interface file (it stays there)",
             [](qen::Runtime& rt, Args& a) -> Json {
               std::string name = Text(a[0]);
               // The text goes back as the result and the name through a[0]. The entry stays in
               // the file, so a second ReadEntry meets it again until DeleteTopEntry has run.
               std::string text = rt.files().ReadEntry(name);
               a[0] = name;
               return text;
             }});
  table.Add({"DeleteTopEntry",
             "delete-top-entry",
             {{"NAME", kInOut}},
             "remove the top entry of an interface file",
             [](qen::Runtime& rt, Args& a) -> Json {
               std::string name = Text(a[0]);
               rt.files().DeleteTopEntry(name);
               a[0] = name;
               return nullptr;
             }});
  table.Add({"NewSwapName",
             "new-swap-name",
             {{"PATH", kText}},
             "a free swap file name for an interface file",
             [](qen::Runtime& rt, Args& a) -> Json { return rt.files().NewSwapName(Text(a[0])); }});
  table.Add({"AddMessageSource",
             "add-message-source",
             {{"SOURCE", kInOut}, {"TEXT", kText}},
             "put the \"SET SOURCE = \" line in front of a text",
             [](qen::Runtime& rt, Args& a) -> Json {
               std::string source = Text(a[0]);
               // With source PC1 and text hello, the message is "SET SOURCE = PC1", CR LF, hello.
               std::string message = rt.files().AddMessageSource(source, Text(a[1]));
               a[0] = source;
               return message;
             }});
  table.Add({"SplitMessageSource",
             "split-message-source",
             {{"MESSAGE", kText}},
             "split a message into its source and its text",
             [](qen::Runtime& rt, Args& a) -> Json {
               qen::interface_files::SourcedMessage m = rt.files().SplitMessageSource(Text(a[0]));
               // A batch caller reads these two keys, so renaming them changes the protocol even
               // if the struct stays the same.
               return Json{{"Source", m.Source}, {"Text", m.Text}};
             }});
  table.Add({"StripLineBreaks",
             "strip-line-breaks",
             {{"TEXT", kInOut}},
             "remove one leading and one trailing CR LF; the result is also trimmed",
             [](qen::Runtime&, Args& a) -> Json {
               std::string text = Text(a[0]);
               // This is a static function, so the runtime goes unnamed here. It gets text as a
               // variable of its own, and both that and the result reach the caller.
               std::string result = qen::interface_files::InterfaceFiles::StripLineBreaks(text);
               a[0] = text;
               return result;
             }});
}

}  // namespace tovik::cli
