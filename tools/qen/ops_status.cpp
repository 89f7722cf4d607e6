// qen's rows for the status library.
#include "tools/qen/operation.h"

namespace tovik::cli {

// These rows are thin: each lambda unpacks its arguments by position and hands them to
// rt.status(), which keeps the databank's location between calls. All arguments here are input
// only, so no lambda writes back into a.
void AddStatusOperations(OperationTable& table) {
  using K = ArgKind;
  // One spec is copied into every row that takes an application, so a change here shows in the
  // usage of all of them. The name matters too: PrepareNames rewrites only arguments called NAME
  // or PATH, so an application name passes through untouched.
  const ArgSpec app{"APP", K::kText};

  table.Add({"LocateStatusDatabank",
             "locate-status-databank",
             {},
             "find the STATUS databank through C:\\FileLoc and run its size guard",
             [](qen::Runtime& rt, std::vector<Json>&) -> Json {
               // The path is asked for after the search, so the caller gets the databank just
               // found. If the search throws, no path is returned.
               rt.status().LocateStatusDatabank();
               return rt.status().StatusPath();
             }});
  table.Add({"TrimStatusLog",
             "trim-status-log",
             {{"KEEP_PREVIOUS", K::kBool}},
             "start STATUS.log afresh (keeping the old one as .x when asked); logging on",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               // The flag chooses only what happens to the old log; logging is on afterwards
               // either way.
               rt.status().TrimStatusLog(a[0].get<bool>());
               return nullptr;
             }});
  table.Add({"RegisterApplication",
             "register-application",
             {app},
             "record APP as running, with login date, time and this program's path",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               // This record is what the rows further down read back: login date, login time, path
               // and the running mark.
               rt.status().RegisterApplication(Text(a[0]));
               return nullptr;
             }});
  table.Add({"UnregisterApplication",
             "unregister-application",
             {app},
             "record APP as not running",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               rt.status().UnregisterApplication(Text(a[0]));
               return nullptr;
             }});
  table.Add({"RegisterAdditionalInfo",
             "register-additional-info",
             {app, {"NAME", K::kText}, {"VALUE", K::kText}},
             "record the value NAME of APP",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               // The order is application, name, value. RetrieveAdditionalInfo has to be given the
               // same first two to find the value again.
               rt.status().RegisterAdditionalInfo(Text(a[0]), Text(a[1]), Text(a[2]));
               return nullptr;
             }});
  table.Add({"RetrieveAdditionalInfo",
             "retrieve-additional-info",
             {app, {"NAME", K::kText}},
             "the value NAME of APP",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               return rt.status().RetrieveAdditionalInfo(Text(a[0]), Text(a[1]));
             }});
  // This only asks for the ID and may give a blank one. EnsureLocalId, used by qen tell, is the
  // way that records the host's name when there is none.
  table.Add(
      {"RetrieveLocalId",
       "retrieve-local-id",
       {},
       "this computer's ID in the family",
       [](qen::Runtime& rt, std::vector<Json>&) -> Json { return rt.status().RetrieveLocalId(); }});
  // A stored pulse of 0, or one that is text, comes back as 1000, so a caller can use the answer
  // as an interval without checking for zero.
  table.Add(
      {"RetrievePulse",
       "retrieve-pulse",
       {},
       "the family's pulse (repaired to 1000 when missing, zero or no number)",
       [](qen::Runtime& rt, std::vector<Json>&) -> Json { return rt.status().RetrievePulse(); }});
  table.Add({"RetrieveRunDate",
             "retrieve-run-date",
             {app},
             "APP's last login date",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               return rt.status().RetrieveRunDate(Text(a[0]));
             }});
  table.Add({"RetrieveRunTime",
             "retrieve-run-time",
             {app},
             "APP's last login time",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               return rt.status().RetrieveRunTime(Text(a[0]));
             }});
  table.Add({"RetrieveRunPath",
             "retrieve-run-path",
             {app},
             "APP's registered path",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               return rt.status().RetrieveRunPath(Text(a[0]));
             }});
  table.Add({"IsInstalled",
             "is-installed",
             {app},
             "whether APP has a registered path",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               // The registered path decides, not the running mark, so an application can be
               // installed and not running. The answer is a JSON boolean.
               return rt.status().IsInstalled(Text(a[0]));
             }});
  table.Add({"IsRunning",
             "is-running",
             {app},
             "whether APP is registered as running",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               // The answer comes from the registration, so it depends on applications recording
               // their own start and end.
               return rt.status().IsRunning(Text(a[0]));
             }});
  table.Add({"RunApplication",
             "run-application",
             {app, {"WINDOW_STYLE", K::kInt}},
             "start APP from its registered path (never through a shell)",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               // This starts the program without looking at the running mark and without waiting
               // for it to register; EnsureApplicationRunning below does both.
               rt.status().RunApplication(Text(a[0]), a[1].get<int32_t>());
               return nullptr;
             }});
  table.Add({"EnsureApplicationRunning",
             "ensure-application-running",
             {app, {"WINDOW_STYLE", K::kInt}},
             "start APP unless it runs, and wait until it registers as running",
             [](qen::Runtime& rt, std::vector<Json>& a) -> Json {
               // The wait ends when the started program registers under this same APP, so it suits
               // only programs that register themselves. One already registered as running is not
               // started again.
               rt.status().EnsureApplicationRunning(Text(a[0]), a[1].get<int32_t>());
               return nullptr;
             }});
}

}  // namespace tovik::cli
