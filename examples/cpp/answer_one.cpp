// A family program in C++: it reads its greeting from its settings databank, registers as
// running, takes the next message from its interface file and answers it.
//
//   answer_one [SETTINGS]     (default C:\Sample\settings.txt; the drive prefix is the
//                              family's, from QEN_PREFIX)
#include <qen/runtime.h>
#include <qen/version.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const std::string settings = argc > 1 ? argv[1] : "C:\\Sample\\settings.txt";
  const std::string app = "Sample";
  try {
    qen::Family family;
    std::cout << "qen " << qen_version() << "\n";

    const qen::databank::Lookup greeting = family.data().LookUp(settings, "Greeting");
    if (!greeting.found()) std::cout << "no greeting set: saying Hello\n";
    family.status().RegisterApplication(app);

    const std::string message =
        family.messaging().ReceiveMessage(app, qen::messaging::AppType::kInterface);
    if (message.empty()) {
      std::cout << "no message waiting\n";
    } else {
      const std::string reply = (greeting.found() ? greeting.value : "Hello") + ", " + message;
      family.messaging().SendReply(reply);
      std::cout << "answered \"" << message << "\" with \"" << reply << "\"\n";
    }
    family.status().UnregisterApplication(app);
    return 0;
  } catch (const qen::SystemError& e) {
    // The operation, the file's Windows path and what the system said.
    std::cerr << "answer_one: " << e.what() << "\n";
    return 1;
  }
}
