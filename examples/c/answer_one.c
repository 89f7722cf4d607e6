/* A family program in a few lines of C: it reads its greeting from its settings databank,
 * registers as running, takes the next message from its interface file and answers it.
 *
 *   answer_one [SETTINGS]     (default C:\Sample\settings.txt; the drive prefix is the
 *                              family's, from QEN_PREFIX)
 */
#include <qen/qen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const kApp = "Sample";

int main(int argc, char** argv) {
  const char* settings = argc > 1 ? argv[1] : "C:\\Sample\\settings.txt";
  qen_family* family = qen_open(NULL);
  if (family == NULL) {
    fprintf(stderr, "answer_one: the family's drives cannot be opened\n");
    return 1;
  }
  printf("qen %s\n", qen_version());

  char* greeting = NULL;
  if (qen_query(family, settings, "Greeting", &greeting) != QEN_OK) {
    printf("no greeting set (%s): saying Hello\n", qen_errmsg(family));
    greeting = NULL;
  }
  int status = 0;
  if (qen_register(family, kApp) != QEN_OK) {
    fprintf(stderr, "answer_one: register: %s\n", qen_errmsg(family));
    status = 1;
  }

  char* message = NULL;
  int got = qen_receive_message(family, kApp, 0, &message);
  if (got == QEN_OK) {
    const char* hello = greeting != NULL ? greeting : "Hello";
    size_t size = strlen(hello) + strlen(message) + 3;
    char* reply = malloc(size);
    if (reply != NULL) {
      snprintf(reply, size, "%s, %s", hello, message);
      if (qen_send_reply(family, reply) == QEN_OK) {
        printf("answered \"%s\" with \"%s\"\n", message, reply);
      } else {
        fprintf(stderr, "answer_one: reply: %s\n", qen_errmsg(family));
        status = 1;
      }
      free(reply);
    }
  } else if (got == QEN_MISSING) {
    printf("no message waiting\n");
  } else {
    fprintf(stderr, "answer_one: receive: %s\n", qen_errmsg(family));
    status = 1;
  }

  qen_unregister(family, kApp);
  qen_free(message);
  qen_free(greeting);
  qen_close(family);
  return status;
}
