/* The C library on a served adapter: opens the channel given
 * ("socketcand://127.0.0.1:PORT/can0"), sets it up at 100 kbit/s, takes frames
 * until it has seen three 11-bit and three 29-bit ones, sends one frame, and
 * closes. Prints what it saw; exits 0 when all of that worked. */
#include <stdint.h>
#include <stdio.h>

#include "tarvik.h"

int main(int argc, char** argv) {
  tarvik_session* s = NULL;
  int rc = 0;
  int standard = 0;
  int extended = 0;
  int i = 0;
  const uint8_t data[2] = {1, 2};
  if (argc != 2) {
    fprintf(stderr, "usage: capi_remote socketcand://HOST:PORT/BUS\n");
    return 2;
  }
  rc = tarvik_open(argv[1], &s);
  if (rc != TARVIK_OK) {
    fprintf(stderr, "capi_remote: open %s: %s\n", argv[1], tarvik_strerror(rc));
    return 1;
  }
  rc = tarvik_setup(s, 100000, TARVIK_HIGH_SPEED, 0);
  for (i = 0; rc == TARVIK_OK && i < 100 && (standard < 3 || extended < 3); ++i) {
    tarvik_frame f;
    if (tarvik_receive(s, &f, 100) == TARVIK_OK) {
      if (f.flags & TARVIK_FRAME_EXTENDED) {
        ++extended;
      } else {
        ++standard;
      }
    }
  }
  if (rc == TARVIK_OK) {
    rc = tarvik_send(s, 0x1FE, 0, data, 2);
  }
  tarvik_close(s);
  printf("capi_remote: %d 11-bit, %d 29-bit, last call: %s\n", standard, extended,
         tarvik_strerror(rc));
  return standard >= 3 && extended >= 3 && rc == TARVIK_OK ? 0 : 1;
}
