/* CPU-bound guest loop for the interpreter tests and benchmark: a sieve and
   a multiply-heavy mix. The same code compiled for the host gives the same
   32-bit result (interp_loop.h). */
#include "interp_loop.h"

int main(void) {
    return (int)interp_loop_checksum(INTERP_LOOP_ROUNDS);
}
