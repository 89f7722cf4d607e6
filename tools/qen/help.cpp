/*
 * Writes qen's help texts to a stream the caller supplies. The general help, the help for one
 * operation and the word list are built from the operation table, so a new table entry appears in
 * them with no change here. PrintCommandHelp instead holds fixed texts for a few commands, which
 * have to be kept in step with those commands by hand. No state is kept between calls, so the
 * functions can be called in any order.
 */
#include "tools/qen/help.h"

#include <algorithm>
#include <string>

#include "tools/qen/invocation.h"
#include "tools/qen/qen_commands.h"

namespace tovik::cli {

namespace {

// The operations a person uses every day, shown first and by their command-line spelling.
constexpr const char* kEveryday[] = {"query", "set", "remove-entry"};

// A value of each argument for the examples: what such an argument usually holds.
std::string SampleOf(const ArgSpec& arg) {
  // The argument's name is tried first and its kind only when no name fits. Samples with
  // backslashes or spaces carry single quotes, so that a shell passes them on unchanged when the
  // example is pasted.
  const std::string& n = arg.name;
  if (n == "NAME") return "'C:\\Data\\bank.txt'";
  if (n == "PATH" || n == "FOLDER") return "'C:\\Data'";
  if (n == "TARGET") return "'C:\\Data\\copy.txt'";
  if (n == "KEY") return "colour";
  if (n == "BASE_KEY") return "Item";
  if (n == "VALUE") return "blue";
  if (n == "APP") return "Tovik";
  if (n == "SOURCE") return "10.0.0.7";
  if (n == "TEXT" || n == "MESSAGE") return "'Hello there'";
  // The one name whose sample depends on the kind: a line number for a whole number, a line's text
  // otherwise.
  if (n == "LINE") return arg.kind == ArgKind::kInt ? "1" : "'colour = blue'";
  if (n == "LOG_NAME") return "'C:\\TEMP\\run.log'";
  if (n == "PARAMETER") return "''";
  // Fallback for names without a sample of their own. Both text kinds end in the default.
  switch (arg.kind) {
    case ArgKind::kBool:
      return "yes";
    case ArgKind::kInt:
      return "1";
    default:
      return "text";
  }
}

std::string KindWords(ArgKind kind) {
  switch (kind) {
    case ArgKind::kText:
      return "text";
    case ArgKind::kTextInOut:
      return "text; the operation may change it (batch mode shows it in \"args\")";
    case ArgKind::kInt:
      return "whole number";
    case ArgKind::kBool:
      return "flag: yes or no (true or false)";
  }
  // Reached only by a kind that has no case above; a new kind would show an empty description
  // until it gets one.
  return "";
}

}  // namespace

void PrintHelp(const OperationTable& table, std::ostream& out) {
  out << "qen: the QEN family's files from the command line.\n"
         "\n"
         "Everyday use:\n";
  for (const char* command : kEveryday) {
    // An everyday command that the table does not know is left out silently, so a renamed
    // operation vanishes from this list until kEveryday follows.
    if (const Operation* op = table.FindByCommand(command)) {
      std::string usage = Usage(*op);
      // resize would cut a longer text, hence the max: a usage of 20 characters gets 14 spaces,
      // one of 40 stays whole. With the indent of two, padded summaries start in the same column
      // as those of the fixed lines below.
      usage.resize(std::max<size_t>(usage.size(), 34), ' ');
      out << "  " << usage << op->summary << "\n";
    }
  }
  PrintExtraCommandsHelp(out);
  // Backslashes are escaped twice, once for C++ and once for JSON: four here print as two, which a
  // JSON reader takes as one.
  out << "  qen batch                         operations read from standard input, one JSON\n"
         "                                    array per line, e.g. [\"Query\", \"C:\\\\FileLoc\",\n"
         "                                    \"STATUS\"]; one JSON object out per line:\n"
         "                                    {\"ok\": true, \"result\": R, \"args\": [...]} or\n"
         "                                    {\"ok\": false, \"error\": \"...\"}\n"
         "  qen help OPERATION                one operation: arguments, result, example\n"
         "  qen --version\n"
         "\n"
         "Paths are Windows paths (C:\\FileLoc; quote them in the shell) or Linux paths\n"
         "(/home/u/x.txt); drive C: lives in $QEN_PREFIX/drive_c (default\n"
         "~/.local/share/qen/drive_c). Flags are yes or no (or true or false).\n"
         "Exit status: 0 done; 1 failed, refused, or (query) nothing there; 2 bad usage.\n"
         "\n"
         "Every operation of the libraries (the batch name, then the command line):\n";
  // Lists the whole table in its own order, the everyday operations included. An empty summary
  // adds no line.
  for (const Operation& op : table.all()) {
    out << "  " << op.name << "\n      " << Usage(op);
    if (!op.summary.empty()) out << "\n      " << op.summary;
    out << "\n";
  }
}

void PrintOperationHelp(const Operation& op, std::ostream& out) {
  out << "usage: " << Usage(op) << "\n"
      << "batch: [\"" << op.name << "\"";
  // Argument names are printed without quotes, as placeholders: NAME and KEY give ["Query", NAME,
  // KEY].
  for (const ArgSpec& arg : op.args) out << ", " << arg.name;
  out << "]\n\n" << op.summary << "\n";
  if (!op.args.empty()) {
    out << "\nArguments:\n";
    size_t width = 0;
    // The longest name has to be known before any row is printed. It also keeps the unsigned
    // subtraction below from wrapping round: with NAME and KEY the width is 4, so KEY is followed
    // by 4 - 3 + 2 = 3 spaces.
    for (const ArgSpec& arg : op.args) width = std::max(width, arg.name.size());
    for (const ArgSpec& arg : op.args) {
      out << "  " << arg.name << std::string(width - arg.name.size() + 2, ' ')
          << KindWords(arg.kind) << "\n";
    }
  }
  out << "\nResult: on standard output, a text as it stands, anything else as JSON; nothing when\n"
         "the operation gives no result.\n"
         "Exit status: 0 when it did what was asked; 1 when it failed or its input was refused";
  // Compares the batch name, not the command spelling that kEveryday uses; renaming the operation
  // would drop this clause from its help.
  if (op.name == "Query") out << ",\nor when there is no such key, databank or folder";
  out << "; 2 on bad usage.\n"
         "\nExample:\n  qen "
      << op.command;
  // One sample for each argument, in table order, so the example has the right number of
  // arguments: NAME and KEY end it with 'C:\Data\bank.txt' colour.
  for (const ArgSpec& arg : op.args) out << " " << SampleOf(arg);
  out << "\n";
}

// Matches the word exactly, case included. False means that nothing was written, so the caller can
// still look elsewhere or report an unknown word.
bool PrintCommandHelp(const std::string& command, std::ostream& out) {
  if (command == "list") {
    out << "usage: qen list NAME [--json]\n\n"
           "Every entry of a databank, in the file's order, as key=value lines (keys and values\n"
           "trimmed as a query reads them); with --json, one {\"key\": K, \"value\": V} a line.\n"
           "Exit status: 0 listed (an empty databank lists nothing); 1 no such databank.\n"
           "\nExample:\n  qen list 'C:\\FileLoc'\n";
  } else if (command == "tell") {
    out << "usage: qen tell [--wait [SECONDS]] APP TEXT\n\n"
           "Writes TEXT into APP's interface file (found in the root databank under\n"
           "\"APP interface\"; recorded there, with a warning, when missing), after a source line\n"
           "naming this computer, as the family's programs send messages. With --wait, shows\n"
           "the replies that arrive in the function server's queue within SECONDS (default 5),\n"
           "as the console shows them (and takes them out of the queue, as the console does).\n"
           "Exit status: 0 sent (and, with --wait, answered); 1 failed or no reply; 2 bad usage.\n"
           "\nExample:\n  qen tell --wait Tovik '?'\n";
  } else if (command == "batch") {
    out << "usage: qen batch\n\n"
           "Runs operations read from standard input, one JSON array a line (the operation's\n"
           "name in either spelling, then its arguments), in one process, so that caches and\n"
           "module state carry from line to line. Answers each line with one JSON object:\n"
           "{\"ok\": true, \"result\": R, \"args\": [...]} or {\"ok\": false, \"error\": "
           "\"...\"}.\n"
           "Exit status: 0 when every line succeeded; 1 when any failed (the batch goes on).\n"
           "\nExample:\n  echo '[\"Query\", \"C:\\\\FileLoc\", \"STATUS\"]' | qen batch\n";
  } else {
    // The words console and help, which PrintCommandWords lists, end up here too; RunConsole
    // prints its own help.
    return false;
  }
  return true;
}

void PrintCommandWords(const OperationTable& table, std::ostream& out) {
  // One bare word a line with no heading, the fixed words first and then the table's commands in
  // table order. The list is neither sorted as a whole nor checked for duplicates.
  out << "batch\nconsole\nhelp\nlist\ntell\n";
  for (const Operation& op : table.all()) out << op.command << "\n";
}

}  // namespace tovik::cli
