/* The QEN family's files from C (C99) and from any language with a C foreign-function
 * interface: databanks (key = value files), interface files (entry queues), messages and the
 * status registry, exactly as the family's programs read and write them.
 *
 * A qen_family is one set of the family's drives (on Linux a drive prefix whose drive_c is
 * drive C:). Use one from one thread at a time; two families may be used from two threads.
 * Names are Windows paths ("C:\\FileLoc"), names the family resolves (a databank's name) or,
 * on Linux, host paths beginning with "/".
 *
 * Texts go in and come out in UTF-8. The files hold the family's code page (Windows-1252): a
 * text with a character the code page lacks is QEN_REFUSED and nothing is written. Texts handed
 * out are freed with qen_free. No call throws or aborts on bad input: each returns a status
 * code, and qen_errmsg tells the last failure's reason, with the host path.
 */
#ifndef QEN_QEN_H
#define QEN_QEN_H

#include <qen/export.h>
#include <qen/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
#define QEN_OK 0      /* done */
#define QEN_MISSING 1 /* nothing there: no databank, no such key, no entry, no message */
#define QEN_REFUSED 2 /* not done, nothing written: the input cannot go into the files as is */
#define QEN_ERROR 3   /* the system failed (a file that cannot be read or written, no memory) */

typedef struct qen_family qen_family; /* opaque */

/* NULL prefix: the drive prefix from the environment, as the family's programs use it. NULL
 * when the family cannot be opened (the reason goes to nothing: there is no family to ask). */
QEN_API qen_family* qen_open(const char* prefix);
QEN_API void qen_close(qen_family* family);

/* Databanks. A key is trimmed, matched ignoring letter case; its first entry counts.
 * qen_query: QEN_OK with *value (freed with qen_free); QEN_MISSING when the databank or the key
 * is missing (qen_errmsg says which; a key whose value is blank is missing, as the family's
 * format has it).
 * qen_set: QEN_REFUSED for a blank name or key, a key holding "=" or a line break, and a value
 * holding a line break (the family's Set would cut it there: this call writes nothing instead).
 * A blank value removes the key. */
QEN_API int qen_query(qen_family*, const char* databank, const char* key, char** value);
QEN_API int qen_set(qen_family*, const char* databank, const char* key, const char* value);
QEN_API int qen_remove_entry(qen_family*, const char* databank, const char* key);
/* Every entry of a databank in file order, "key=value" lines each ending in "\n" (keys and
 * values trimmed as qen_query reads them; lines that hold no entry left out). */
QEN_API int qen_list(qen_family*, const char* databank, char** lines);

/* Interface files (queues of entries). qen_write_entry: QEN_REFUSED for a blank text.
 * qen_read_top_entry: QEN_MISSING when there is no entry; the text is the entry's body, its lines
 * ending in CR LF. */
QEN_API int qen_write_entry(qen_family*, const char* queue, const char* text);
QEN_API int qen_read_top_entry(qen_family*, const char* queue, char** text);
QEN_API int qen_delete_top_entry(qen_family*, const char* queue);
/* How many entries a queue holds (0 when it does not exist). */
QEN_API int qen_count_entries(qen_family*, const char* queue, long* count);

/* Messages. qen_send_message: source NULL or "" is this computer. qen_receive_message takes the
 * next message of an application from its interface file (QEN_MISSING: none); qen_send_reply
 * answers the message received last. */
QEN_API int qen_send_message(qen_family*, const char* source, const char* target, const char* text);
QEN_API int qen_receive_message(qen_family*, const char* app, int app_type, char** text);
QEN_API int qen_send_reply(qen_family*, const char* text);

/* The status registry. qen_is_running: QEN_OK when the application is registered as running,
 * QEN_MISSING when it is not. */
QEN_API int qen_register(qen_family*, const char* app);
QEN_API int qen_unregister(qen_family*, const char* app);
QEN_API int qen_is_running(qen_family*, const char* app);

/* The last failure's message ("" when the last call succeeded); valid until the next call on the
 * family. */
QEN_API const char* qen_errmsg(qen_family*);
QEN_API void qen_free(void* text);

#ifdef __cplusplus
}
#endif

#endif /* QEN_QEN_H */
