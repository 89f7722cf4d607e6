/*
 * Joins the help page from fixed text and two parts that depend on the note about the drives. main
 * prints it and returns before it makes a window or runtime, so the default names are literals
 * here, to be kept in step with the code that applies them.
 */
#include "agent/app/usage.h"

namespace tovik::agent {

// With an empty note the heading reads "(Windows paths):" and the paragraph on the program
// directory is left out; with "C: is /x/drive_c" it reads "(Windows paths; C: is /x/drive_c):" and
// the paragraph appears.
std::string UsageText(const std::string& drives_note) {
  // Neighbouring literals are joined before + applies, so each + needs a std::string on one side;
  // the conditionals supply it. Their parentheses stay because ?: binds more loosely than +.
  // Doubled backslashes print as one: the example shows $'\r\n', which bash turns into CR LF.
  return "Usage: tovik [--help | --version | --autostart on|off]\n"
         "\n"
         "  --autostart on|off   start Tovik when you log on (an entry in ~/.config/autostart),\n"
         "                       or no longer\n"
         "\n"
         "Tovik, the guide agent of the QEN family. It shows one small window whose caption\n"
         "tells its mood, and talks to the other programs only through files.\n"
         "\n"
         "Where its files live (Windows paths" +
         (drives_note.empty() ? std::string() : "; " + drives_note) +
         "):\n"
         "  C:\\FileLoc                   the root databank: it names every other file\n"
         "  \"Tovik interface\"            its inbox (default Tovik.interface.POF in the\n"
         "                               program directory)\n"
         "  \"QENC PO Input\"              the function server's queue, where its answers go\n"
         "  \"Tovik settings\"             settings (default Tovik.cfg in the program directory)\n"
         "  \"Tovik Features\"             features and their actions (default\n"
         "                               Features.Tovik.txt in the program directory)\n"
         "  \"QENC Function Server Databank\"  names the language-understanding handler\n"
         "  \"STATUS\"                     the family's registry (default STATUS in the\n"
         "                               temporary directory: QEN, TEMP or TMP)\n" +
         // Only where the drives are a prefix's, not the system's own.
         (drives_note.empty()
              ? std::string()
              : "The program directory is the executable's folder inside the prefix, or for one\n"
                "that only Z: reaches (a build folder, /usr/bin) C:\\VirtualStore\\<its host\n"
                "path>; an unset TEMP or TMP is C:\\users\\<user>\\Temp. So every prefix is a\n"
                "family of its own.\n") +
         "\n"
         "How to talk to it: append an entry to its inbox, for example with qen:\n"
         "  qen write-entry 'C:\\Tovik\\Tovik.interface.POF' \"SET SOURCE = me\"$'\\r\\n'\"?\"\n"
         "It understands \"!\", \"?\", \"Checks up\", \"Bye\", \"Mouseover, anObject\" and the\n"
         "feature texts of its features databank; it answers in the function server's queue.\n"
         "It ends on \"Bye\", when its window is closed, or on Ctrl+C or SIGTERM; each time it\n"
         "says goodbye to the last sender and registers as not running.\n"
         "\n"
         "It wakes when its inbox or settings change, where the system can tell it (not on a\n"
         "network share); QEN_NOTIFICATIONS=off makes it poll them on its timers instead.\n";
}

}  // namespace tovik::agent
