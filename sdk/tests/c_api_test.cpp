// The C API as another program sees it: through the shared library, over a fresh drive prefix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qen/qen.h>
#include "testing/test_platform.h"

namespace {

const char* const kBank = "C:\\fam\\settings.txt";
const char* const kQueue = "C:\\fam\\inbox.POF";

// Each test gets its own prefix and its own family over it, so no test sees another's entries.
// TearDown closes the family before the prefix member is destroyed.
class CApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    family = qen_open(prefix.host_dir().c_str());
    ASSERT_NE(family, nullptr);
    prefix.Write(kBank, "Colour=blue\r\nName=Ann\r\n");
  }
  void TearDown() override { qen_close(family); }

  // A text handed out, as a string, freed.
  static std::string Take(char* text) {
    // The copy must come before the free. Building a std::string from a null pointer is undefined,
    // so a null text becomes "(null)", which a comparison then shows as an ordinary mismatch.
    std::string taken = text == nullptr ? "(null)" : text;
    qen_free(text);
    return taken;
  }

  tovik::testing::TempPrefix prefix;
  qen_family* family = nullptr;
};

TEST_F(CApiTest, WritesThatTheFilesCannotHoldAreRefusedAndWriteNothing) {
  struct Case {
    const char* what;
    const char* databank;
    const char* key;
    const char* value;
  };
  // Written raw, the value "red\r\nEvil=1" would add a second entry; the C API refuses it whole,
  // where the C++ Set keeps "red". The omega is valid UTF-8 but has no byte in the file's code
  // page. The literal "r\xe9" "d" is split because a hex escape takes every hex digit after it;
  // its lone E9 opens a UTF-8 sequence that "d" does not continue.
  const std::vector<Case> cases = {
      {"blank databank name", "  ", "Colour", "red"},
      {"NULL databank name", nullptr, "Colour", "red"},
      {"blank key", kBank, " ", "red"},
      {"key holding =", kBank, "a=b", "red"},
      {"key holding a line break", kBank, "a\nb", "red"},
      {"value holding a line break", kBank, "Colour", "red\r\nEvil=1"},
      {"character outside the code page", kBank, "Colour", "\xce\xa9"},  // Greek capital omega
      {"text that is not UTF-8", kBank, "Colour",
       "r\xe9"
       "d"},
      {"NULL value", kBank, "Colour", nullptr},
  };
  const std::string before = prefix.Read(kBank);
  for (const Case& c : cases) {
    EXPECT_EQ(qen_set(family, c.databank, c.key, c.value), QEN_REFUSED) << c.what;
    EXPECT_NE(std::string(qen_errmsg(family)).find("nothing was done"), std::string::npos)
        << c.what << ": " << qen_errmsg(family);
    // The result code alone would not show a partial write, so the bytes are compared too. The
    // text in before is never refreshed: once a case has written, the cases after it can fail as
    // well, and the first one named is the cause.
    EXPECT_EQ(prefix.Read(kBank), before) << c.what;
  }
  EXPECT_EQ(qen_remove_entry(family, kBank, "a=b"), QEN_REFUSED);
  EXPECT_EQ(prefix.Read(kBank), before);
}

TEST_F(CApiTest, AMissingDatabankAndAMissingKeyAreToldApartFromAValue) {
  char* value = nullptr;
  ASSERT_EQ(qen_query(family, kBank, " colour ", &value), QEN_OK);
  EXPECT_EQ(Take(value), "blue");

  EXPECT_EQ(qen_query(family, kBank, "Size", &value), QEN_MISSING);
  // The pointer still held the address that Take freed, so null here shows that a miss overwrites
  // the out parameter and leaves no stale pointer to free again.
  EXPECT_EQ(value, nullptr);
  EXPECT_NE(std::string(qen_errmsg(family)).find("no key \"Size\""), std::string::npos)
      << qen_errmsg(family);

  EXPECT_EQ(qen_query(family, "C:\\fam\\none.txt", "Colour", &value), QEN_MISSING);
  const std::string missing = qen_errmsg(family);
  EXPECT_NE(missing.find("no databank at C:\\fam\\none.txt"), std::string::npos) << missing;
  EXPECT_NE(missing.find(prefix.Host("C:\\fam\\none.txt")), std::string::npos) << missing;

  // A blank value removes the key, as the family's Set does.
  ASSERT_EQ(qen_set(family, kBank, "Name", ""), QEN_OK);
  EXPECT_EQ(qen_query(family, kBank, "Name", &value), QEN_MISSING);
  EXPECT_STREQ(qen_errmsg(family), "no key \"Name\" in C:\\fam\\settings.txt");
}

TEST_F(CApiTest, TextIsUtf8OutsideAndTheCodePageInTheFile) {
  ASSERT_EQ(qen_set(family, kBank, "Caf\xc3\xa9", "5 \xe2\x82\xac"), QEN_OK)  // "Café" "5 €"
      << qen_errmsg(family);
  // In the file é is the one byte E9 and € the one byte 80, so the value's five UTF-8 bytes become
  // three.
  EXPECT_NE(prefix.Read(kBank).find("Caf\xe9=5 \x80\r\n"), std::string::npos);
  char* value = nullptr;
  ASSERT_EQ(qen_query(family, kBank, "CAF\xc3\xa9", &value), QEN_OK);  // "CAFé"
  EXPECT_EQ(Take(value), "5 \xe2\x82\xac");

  char* lines = nullptr;
  ASSERT_EQ(qen_list(family, kBank, &lines), QEN_OK);
  EXPECT_EQ(Take(lines), "Colour=blue\nName=Ann\nCaf\xc3\xa9=5 \xe2\x82\xac\n");
}

TEST_F(CApiTest, AQueueEntryGoesInComesOutAndGoes) {
  char* text = nullptr;
  // Starts at -1 so that the 0 below must come from the call: an absent queue counts as empty,
  // although reading it gives QEN_MISSING.
  long count = -1;
  EXPECT_EQ(qen_read_top_entry(family, kQueue, &text), QEN_MISSING);
  ASSERT_EQ(qen_count_entries(family, kQueue, &count), QEN_OK);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(qen_write_entry(family, kQueue, "first"), QEN_OK) << qen_errmsg(family);
  ASSERT_EQ(qen_write_entry(family, kQueue, "second\n--- not a header"), QEN_OK);
  ASSERT_EQ(qen_count_entries(family, kQueue, &count), QEN_OK);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(qen_read_top_entry(family, kQueue, &text), QEN_OK);
  EXPECT_EQ(Take(text), "first\r\n");
  ASSERT_EQ(qen_delete_top_entry(family, kQueue), QEN_OK);
  ASSERT_EQ(qen_read_top_entry(family, kQueue, &text), QEN_OK);
  // The LF became CRLF and the second line got a blank in front, which keeps it from being taken
  // for an entry header; the count above therefore stays 2.
  EXPECT_EQ(Take(text), "second\r\n --- not a header\r\n");
  ASSERT_EQ(qen_delete_top_entry(family, kQueue), QEN_OK);
  EXPECT_EQ(qen_read_top_entry(family, kQueue, &text), QEN_MISSING);
  EXPECT_EQ(prefix.EntryBodies(kQueue), std::vector<std::string>{});
}

TEST_F(CApiTest, AFailureOfTheSystemIsAnErrorThatNamesTheHostPath) {
  prefix.Write("C:\\fam\\folder\\x.txt", "a=1\r\n");
  // A folder stands at this name, because x.txt was put inside it. The input itself is acceptable,
  // hence QEN_ERROR and not QEN_REFUSED.
  EXPECT_EQ(qen_set(family, "C:\\fam\\folder", "k", "v"), QEN_ERROR);
  const std::string error = qen_errmsg(family);
  EXPECT_NE(error.find(prefix.Host("C:\\fam\\folder")), std::string::npos) << error;
  // The next call that succeeds clears it.
  ASSERT_EQ(qen_set(family, kBank, "k", "v"), QEN_OK);
  EXPECT_STREQ(qen_errmsg(family), "");
}

TEST_F(CApiTest, ARegisteredApplicationIsRunningUntilItUnregisters) {
  EXPECT_EQ(qen_is_running(family, "Sample"), QEN_MISSING);
  ASSERT_EQ(qen_register(family, "Sample"), QEN_OK) << qen_errmsg(family);
  EXPECT_EQ(qen_is_running(family, "Sample"), QEN_OK);
  ASSERT_EQ(qen_unregister(family, "Sample"), QEN_OK);
  EXPECT_EQ(qen_is_running(family, "Sample"), QEN_MISSING);
}

TEST(CApi, VersionAndNullFamiliesAreSafe) {
  EXPECT_STREQ(qen_version(), QEN_VERSION_STRING);
  EXPECT_EQ(std::to_string(QEN_VERSION_MAJOR) + "." + std::to_string(QEN_VERSION_MINOR) + "." +
                std::to_string(QEN_VERSION_PATCH),
            QEN_VERSION_STRING);
  char* value = nullptr;
  EXPECT_EQ(qen_query(nullptr, kBank, "k", &value), QEN_ERROR);
  // There is no family to hold a message, so the text is a fixed one.
  EXPECT_STREQ(qen_errmsg(nullptr), "no family (qen_open failed)");
  qen_close(nullptr);
  qen_free(nullptr);
}

}  // namespace
