// The C++ API as another program of the family uses it, with nothing but <qen/...>: what each
// write did with its input (written, refused, cut) while the files stay as the family writes
// them, and what a read can tell apart.
#include <gtest/gtest.h>

#include <qen/runtime.h>
#include <qen/version.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qen::WriteOutcome;
using Kind = qen::WriteOutcome::Kind;

// A fresh drive folder for each test, so that the family sees nothing else.
class CppApiTest : public ::testing::Test {
 protected:
  // The clock value separates runs and the counter separates calls within a run, so two folders
  // asked for in the same clock tick still differ, ending in -1 and -2.
  static fs::path FreshFolder() {
    static std::atomic<int> count{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path folder = fs::temp_directory_path() /
                      ("qen-cpp-api-" + std::to_string(now) + "-" + std::to_string(++count));
    fs::create_directories(folder);
    return folder;
  }
  void SetUp() override {
    for (const char* folder : {"C:\\Sample", "C:\\fam"}) {
      fs::create_directories(family.platform().fs.HostPath(folder));
    }
  }
  ~CppApiTest() override {
    std::error_code ignored;
    fs::remove_all(drives_, ignored);
  }

  // The bytes of a file as it lies on the disk; nothing when there is none.
  std::optional<std::string> Bytes(const std::string& windows_path) {
    // Binary mode keeps CRLF visible on a platform that would translate it. A file that exists but
    // is empty gives "", not nullopt.
    std::ifstream in(family.platform().fs.HostPath(windows_path), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay above family: members are built in declaration order, and family takes this path in
  // its own initialiser.
  fs::path drives_ = FreshFolder();
  qen::Family family{drives_.string()};
};

constexpr const char* kBank = "C:\\Sample\\settings.txt";

TEST_F(CppApiTest, EachWriteTellsWhatItDidAndWritesWhatTheFamilyWrites) {
  struct Case {
    const char* what;
    std::string name, key, value;
    Kind kind;
    const char* reason_holds;         // a word the reason must hold ("" for none)
    std::optional<std::string> file;  // the databank's bytes afterwards
  };
  // A line break is treated differently by place. In the value "red\r\nEvil = 1" it ends the
  // value, so "red" is written, the kind is kCut and the reason quotes what was kept; in a key it
  // refuses the whole write.
  const std::vector<Case> cases = {
      {"written", kBank, "Colour", "blue", Kind::kWritten, "", "Colour=blue\r\n"},
      {"cut at its line break", kBank, "Colour", "red\r\nEvil = 1", Kind::kCut, "\"red\"",
       "Colour=red\r\n"},
      {"a key with \"=\"", kBank, "a=b", "v", Kind::kRefused, "\"=\"", std::nullopt},
      {"a key with a line break", kBank, "a\nb", "v", Kind::kRefused, "line break", std::nullopt},
      {"a blank key", kBank, "  ", "v", Kind::kRefused, "blank", std::nullopt},
      {"a blank name", " ", "Colour", "v", Kind::kRefused, "blank", std::nullopt},
      {"a folder's name", "C:\\Sample\\", "Colour", "v", Kind::kRefused, "folder", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // Each case starts without the databank; otherwise the bytes of an earlier one would still be
    // there when a refused case expects no file.
    fs::remove(family.platform().fs.HostPath(kBank), ignored);
    const WriteOutcome outcome = family.data().Set(c.name, c.key, c.value);
    EXPECT_EQ(outcome.kind(), c.kind) << outcome.reason();
    // Finding "" succeeds at position 0, so a case with an empty reason_holds leaves its reason
    // unchecked.
    EXPECT_NE(outcome.reason().find(c.reason_holds), std::string::npos) << outcome.reason();
    EXPECT_EQ(outcome.wrote(), c.kind != Kind::kRefused);
    EXPECT_EQ(Bytes(kBank), c.file);
  }
}

TEST_F(CppApiTest, RemovalsAndEntriesTellTheirRefusals) {
  family.data().Set(kBank, "Colour", "blue");
  EXPECT_TRUE(family.data().RemoveEntry(kBank, "a=b").refused());
  EXPECT_EQ(Bytes(kBank), std::optional<std::string>("Colour=blue\r\n"))
      << "a refused removal leaves the file alone";
  EXPECT_EQ(family.data().RemoveEntry(kBank, "Colour").kind(), Kind::kWritten);
  // Here kWritten means that the removal was accepted, not that the file changed: a key that was
  // never there gives the same answer as one that was.
  EXPECT_EQ(family.data().RemoveEntry(kBank, "Never there").kind(), Kind::kWritten);

  const std::string queue = "C:\\Sample\\in.POF";
  EXPECT_TRUE(family.files().WriteEntry(queue, "  ").refused());
  EXPECT_TRUE(family.files().WriteEntry(" ", "text").refused());
  EXPECT_EQ(Bytes(queue), std::nullopt);
  const WriteOutcome guarded = family.files().WriteEntry(queue, "--- not a header");
  EXPECT_EQ(guarded.kind(), Kind::kWritten);
  // A reason does not imply a refusal: here it tells of the blank that was added, while the kind
  // stays kWritten.
  EXPECT_NE(guarded.reason().find("blank in front"), std::string::npos) << guarded.reason();
  EXPECT_EQ(family.files().CountEntries(queue), 1);
  EXPECT_EQ(family.files().ReadEntry(queue), " --- not a header\r\n");
}

TEST_F(CppApiTest, ReadsTellAMissingDatabankFromAMissingKey) {
  using qen::databank::Presence;
  EXPECT_EQ(family.data().LookUp(kBank, "Colour").presence, Presence::kNoDatabank);
  EXPECT_EQ(family.data().ListEntries(kBank), std::nullopt);

  family.data().Set(kBank, "Colour", "blue");
  EXPECT_EQ(family.data().LookUp(kBank, "Colour"),
            (qen::databank::Lookup{Presence::kFound, "blue"}));
  EXPECT_EQ(family.data().LookUp(kBank, "Size").presence, Presence::kNoKey);
  // The format keeps no empty value: one written by another program reads as no key.
  std::ofstream(family.platform().fs.HostPath(kBank), std::ios::app | std::ios::binary)
      << "Empty = \r\n";
  // The unnamed stream closes at the end of its statement, so the appended line is in the file
  // before this lookup, which has to notice a change made without the engine.
  EXPECT_EQ(family.data().LookUp(kBank, "Empty").presence, Presence::kNoKey);
  EXPECT_EQ(family.data().ListEntries(kBank),
            (std::vector<qen::databank::DatabankEntry>{{"Colour", "blue"}}));
}

TEST_F(CppApiTest, FailuresAreSystemErrorsNamingTheFile) {
  // A databank whose folder is a file cannot be written.
  family.data().Set("C:\\Sample\\plain", "k", "v");
  try {
    family.data().Set("C:\\Sample\\plain\\inner.txt", "k", "v");
    // Reached only when Set returns normally. FAIL returns from the test and does not throw, so
    // the handler below cannot mistake it for the expected error.
    FAIL() << "no failure";
  } catch (const qen::SystemError& e) {
    EXPECT_NE(e.path().find("C:\\Sample\\plain"), std::string::npos) << e.what();
    EXPECT_FALSE(e.operation().empty());
  }
}

TEST_F(CppApiTest, MessagesGoToTheFunctionServerUnderTheSendersName) {
  family.data().Set(qen::databank::kRootDatabank, "QENC PO Input", "C:\\fam\\server.POF");
  family.data().Set(qen::databank::kRootDatabank, "Sample interface", "C:\\fam\\Sample.POF");
  family.files().WriteEntry(std::string_view("C:\\fam\\Sample.POF"),
                            "SET SOURCE = 10.0.0.7\r\nhow are you?");
  // The SET SOURCE line is taken off the text and its value is kept as the reply target. SendReply
  // is given no address and uses that target, so the receive has to come first.
  EXPECT_EQ(family.messaging().ReceiveMessage("Sample", qen::messaging::AppType::kInterface),
            "how are you?");
  EXPECT_EQ(family.messaging().ReplyTarget(), "10.0.0.7");
  family.messaging().SendReply("fine");
  EXPECT_NE(family.files().ReadEntry("C:\\fam\\server.POF").find("SENDTO [10.0.0.7] fine"),
            std::string::npos);
}

// Compares the string the library returns with the one compiled in from the header; they would
// differ if the header belonged to another version.
TEST(CppApiVersion, AgreesWithTheHeader) { EXPECT_STREQ(qen_version(), QEN_VERSION_STRING); }

}  // namespace
