/* First-chance notification of native exceptions, one copy per process.
 *
 * Every module that raises records through this library shares its handler list, so a raise in
 * any of them reaches the handlers of all of them. The interface is plain C: the modules link
 * their own static C++ runtimes, and nothing of one runtime may cross into another.
 */
#ifndef QUILLET_FIRST_CHANCE_H
#define QUILLET_FIRST_CHANCE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QUILLET_FC_MAX_PARAMETERS = 4 };

typedef struct quillet_fc_record {
    uint32_t code;
    uint32_t parameter_count;
    uintptr_t parameters[QUILLET_FC_MAX_PARAMETERS];
    /* Return address into the function that raised: a stack capture starts at its frame. */
    const void *raise_site;
} quillet_fc_record;

/* Runs on the raising thread, before anything is unwound. Must not throw. */
typedef void (*quillet_fc_handler)(const quillet_fc_record *record);

typedef struct quillet_fc_source_line {
    const char *file; /* NULL when the address has no line information; valid for the process */
    uint32_t line;
} quillet_fc_source_line;

/* Puts the handler in front of every handler added before it; handlers are never removed.
 * Returns 0, or -1 when the list is full. Lock-free. */
int quillet_fc_add_handler(quillet_fc_handler handler);

/* Calls every handler on this thread, newest first. A raise on this thread while the handlers
 * run (a throw inside a handler) calls none of them again. */
void quillet_fc_dispatch(const quillet_fc_record *record);

/* Stores the return addresses of the calling thread's stack, from the frame of raise_site
 * outward (the whole stack when raise_site is NULL or not on it). Returns how many it stored;
 * a result equal to capacity means the stack may go on: call again with more room. */
size_t quillet_fc_capture(const void *raise_site, uintptr_t *return_addresses, size_t capacity);

/* Names the source file and line of the call that each return address returns from. */
void quillet_fc_lookup(const uintptr_t *return_addresses, size_t count,
                       quillet_fc_source_line *lines);

#ifdef __cplusplus
}
#endif

#endif
