/* The guest test programs' exit convention, shared by guest C code and the
   host-side harnesses that run them. crt0.S places two words right after its
   opening jump: when main returns, its result goes to the exit-code word and
   then KARVO_GUEST_DONE_MAGIC to the done word; the program then returns to its loader. */
#ifndef KARVO_GUEST_H
#define KARVO_GUEST_H

#define KARVO_GUEST_LOAD_ADDRESS 0x80010000u    /* .text of every guest program */
#define KARVO_GUEST_DONE_OFFSET 8u              /* from the load address */
#define KARVO_GUEST_EXIT_CODE_OFFSET 12u        /* from the load address */
#define KARVO_GUEST_DONE_MAGIC 0x454E4F44u      /* "DONE" as a little-endian word */
#define KARVO_GUEST_STACK_TOP 0x801FFFF0u       /* used when the loader gives sp = 0 */

#endif
