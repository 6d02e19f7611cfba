/* The C interface from a plain C program: every function, its usage errors,
 * and the simulated bus as the judge of what was sent and received.
 *
 *   capi_test                     the "sim" channels only
 *   capi_test --driver SERIAL     also opens SERIAL through the platform's
 *                                 adapter driver (under Wine: the simulator's
 *                                 drop-in FTD2XX.dll beside the program)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvik.h"

#if defined(_WIN32)
#include <windows.h>
typedef HANDLE test_thread;
#else
#include <pthread.h>
#include <time.h>
typedef pthread_t test_thread;
#endif

/* Counts failed checks over the whole run; main turns a non-zero count into exit status 1. It is a
   plain int, so CHECK and CHECK_CODE belong on the main thread. The thread functions below store a
   result, which main's thread checks. */
static int failures = 0;

/* A failed check is reported and counted but does not leave the test, so code that follows must
   guard its own pointers, as the "if (t == NULL) return" lines do. */
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

/* Evaluates expr once, so a call with side effects runs once even when it fails. On failure
   expected is evaluated more than once, so pass a constant. It also serves for plain counts, as
   with traffic_for; the error text printed beside a count then means nothing. */
#define CHECK_CODE(expr, expected)                                                             \
  do {                                                                                         \
    int got_ = (expr);                                                                         \
    if (got_ != (expected)) {                                                                  \
      fprintf(stderr, "%s:%d: %s gave %d (%s), expected %d (%s)\n", __FILE__, __LINE__, #expr, \
              got_, tarvik_strerror(got_), (expected), tarvik_strerror(expected));             \
      ++failures;                                                                              \
    }                                                                                          \
  } while (0)

/* Milliseconds from a clock that does not follow changes of the wall clock. Only the difference
   between two readings has a meaning. */
static double now_ms(void) {
#if defined(_WIN32)
  return (double)GetTickCount64();
#else
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
#endif
}

static void sleep_ms(int ms) {
#if defined(_WIN32)
  Sleep((DWORD)ms);
#else
  struct timespec ts;
  /* nanosleep refuses a nanosecond part of a full second or more, hence the split: 1500 ms becomes
     1 s and 500000000 ns. */
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&ts, NULL);
#endif
}

/* Both platform versions keep this contract: 0 means started, anything else failed, and arg must
   stay valid until join_thread returns, since the thread works on the caller's own struct. */
static int start_thread(test_thread* thread, void* (*fn)(void*), void* arg);
static void join_thread(test_thread thread);

#if defined(_WIN32)
/* CreateThread passes a single pointer and wants a different function type, so the pthread-style
   function and its argument travel together in this block. */
struct win_start {
  void* (*fn)(void*);
  void* arg;
};
static DWORD WINAPI win_trampoline(LPVOID p) {
  /* The new thread owns the heap block: it copies the two pointers out and frees it before running
     the function, which may last long. The function's return value is dropped, so results have to
     go through arg. */
  struct win_start s = *(struct win_start*)p;
  free(p);
  s.fn(s.arg);
  return 0;
}
static int start_thread(test_thread* thread, void* (*fn)(void*), void* arg) {
  /* On the heap because start_thread can return before the new thread has read the block; a local
     variable would be gone by then. */
  struct win_start* s = (struct win_start*)malloc(sizeof *s);
  if (s == NULL) {
    return -1;
  }
  s->fn = fn;
  s->arg = arg;
  *thread = CreateThread(NULL, 0, win_trampoline, s, 0, NULL);
  return *thread != NULL ? 0 : -1;
}
static void join_thread(test_thread thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
#else
static int start_thread(test_thread* thread, void* (*fn)(void*), void* arg) {
  return pthread_create(thread, NULL, fn, arg);
}
static void join_thread(test_thread thread) {
  pthread_join(thread, NULL);
}
#endif

/* The frames the simulated bus carries within `ms`, into out[0..max). */
static int traffic_for(tarvik_session* t, tarvik_frame* out, int max, int ms) {
  /* Polls until max frames are in or the time is up. It returns early once max is reached, so a
     max equal to the expected count makes a quick wait, while a larger max waits out the full time
     and also catches surplus frames. An error from the library is returned at once as a negative
     number, and the count so far is lost. */
  int n = 0;
  double until = now_ms() + ms;
  while (n < max && now_ms() < until) {
    int got = tarvik_sim_traffic(t, out + n, max - n);
    if (got < 0) {
      return got;
    }
    n += got;
    /* Sleeps only when the log was empty, so a burst is drained without delay. */
    if (got == 0) {
      sleep_ms(5);
    }
  }
  return n;
}

/* The first frame the bus carried with this identifier, or NULL. */
static const tarvik_frame* find_id(const tarvik_frame* frames, int n, uint32_t id) {
  int i;
  for (i = 0; i < n; ++i) {
    if (frames[i].id == id) {
      return &frames[i];
    }
  }
  /* Also the result when n is zero or negative, so an error code from traffic_for can be passed in
     as n. */
  return NULL;
}

static void test_version_and_texts(void) {
  int code;
  CHECK(tarvik_version() >> 16 == TARVIK_VERSION_MAJOR);
  /* Same as "library minor >= header minor": with a header minor of 3, a library at 3 gives 4 > 3
     and passes, one at 2 gives 3 > 3 and fails. The major above must match exactly. */
  CHECK((tarvik_version() & 0xFFFFu) + 1u > (unsigned)TARVIK_VERSION_MINOR);
  /* Caller and library share this struct in binary form, so a changed size would break programs
     already compiled against the header. */
  CHECK(sizeof(tarvik_frame) == 32);
  /* Walks the codes downwards one by one, which relies on them having no gaps between TARVIK_OK
     and TARVIK_E_NO_MEMORY. A code added below that one is not covered until the bound moves. */
  for (code = TARVIK_OK; code >= TARVIK_E_NO_MEMORY; --code) {
    CHECK(strcmp(tarvik_strerror(code), "unknown error") != 0);
  }
  CHECK(strcmp(tarvik_strerror(1), "unknown error") == 0);
  CHECK(strcmp(tarvik_strerror(-99), "unknown error") == 0);
}

static void test_usage_errors(void) {
  tarvik_session* t = (tarvik_session*)&failures; /* must be reset to NULL */
  tarvik_frame f;
  uint64_t v = 0;
  char name[80];
  /* A string of 79 characters, meant to be over the limit. The cuts below write at index
     TARVIK_CHANNEL_MAX + 1, so the buffer has to grow if that constant ever exceeds 78. */
  memset(name, 'A', sizeof name - 1);
  name[sizeof name - 1] = '\0';

  CHECK_CODE(tarvik_open(NULL, &t), TARVIK_E_INVALID_ARGUMENT);
  CHECK(t == NULL);
  CHECK_CODE(tarvik_open("sim", NULL), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_open("", &t), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_open(name, &t), TARVIK_E_INVALID_ARGUMENT);
  CHECK(t == NULL);
  /* At the limit the name is looked for; one more byte is refused. */
  name[TARVIK_CHANNEL_MAX] = '\0';
  CHECK_CODE(tarvik_open(name, &t), TARVIK_E_NOT_FOUND);
  /* The earlier terminator must be overwritten first; otherwise the string would still end at the
     limit and the longer name would not be tested. */
  name[TARVIK_CHANNEL_MAX] = 'A';
  name[TARVIK_CHANNEL_MAX + 1] = '\0';
  CHECK_CODE(tarvik_open(name, &t), TARVIK_E_INVALID_ARGUMENT);

  /* In the calls with a NULL session the other arguments are acceptable ones, so the missing
     session is what draws the error. */
  CHECK_CODE(tarvik_close(NULL), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_setup(NULL, 500000, TARVIK_HIGH_SPEED, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_set_filter(NULL, 0, 0, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_send(NULL, 1, 0, NULL, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_send_wait(NULL, 1, 0, NULL, 0, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_send_slot(NULL, 1, 0, 1, 0, NULL, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_abort(NULL, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_pause(NULL, 1), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_stop(NULL), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_receive(NULL, &f, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_receive_many(NULL, &f, 1, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_counter(NULL, TARVIK_COUNT_FRAMES, &v), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_sim_traffic(NULL, &f, 1), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_list(NULL, 5), TARVIK_E_INVALID_ARGUMENT);
}

/* main runs this on an open session before any successful set-up. Each call must be refused, which
   leaves the session and the bus untouched for the tests that follow. */
static void test_argument_errors(tarvik_session* t) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  tarvik_frame f;
  uint64_t v;
  CHECK_CODE(tarvik_setup(t, 123456, TARVIK_HIGH_SPEED, 0), TARVIK_E_BIT_RATE);
  CHECK_CODE(tarvik_setup(t, 0, TARVIK_HIGH_SPEED, 0), TARVIK_E_BIT_RATE);
  CHECK_CODE(tarvik_setup(t, 500000, 5, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_setup(t, 500000, -1, 0), TARVIK_E_INVALID_ARGUMENT);
  /* 0x800 is the first value that does not fit 11 bits, and 0x20000000 on the next line the first
     that does not fit 29. */
  CHECK_CODE(tarvik_send(t, 0x800, 0, data, 1), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_send(t, 0x20000000, TARVIK_SEND_EXTENDED, data, 1), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_send(t, 1, 0, data, 9), TARVIK_E_INVALID_ARGUMENT);
  /* NULL data is wrong only together with a length that needs bytes: a remote frame of length 4
     and an empty frame are both sent with NULL elsewhere in these tests. */
  CHECK_CODE(tarvik_send(t, 1, 0, NULL, 2), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_send(t, 1, 0x8000, data, 1), TARVIK_E_INVALID_ARGUMENT);
  /* A periodic frame needs an interval, and only tarvik_send_slot has an argument for one. */
  CHECK_CODE(tarvik_send(t, 1, TARVIK_SEND_PERIODIC, data, 1), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_send_wait(t, 0x800, 0, data, 1, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_send_wait(t, 1, TARVIK_SEND_PERIODIC, data, 1, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_send_slot(t, 8, 0, 1, 0, data, 1), TARVIK_E_INVALID_ARGUMENT);
  /* 65536 is the first interval that does not fit 16 bits. */
  CHECK_CODE(tarvik_send_slot(t, 1, 65536, 1, TARVIK_SEND_PERIODIC, data, 1),
             TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_abort(t, 8), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_set_filter(t, 0x800, 0x7FF, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_set_filter(t, 0, 0, 0x1), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_receive(t, NULL, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_receive_many(t, &f, 0, 0), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_counter(t, 99, &v), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_counter(t, TARVIK_COUNT_FRAMES, NULL), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_sim_inject(t, 1, TARVIK_SEND_ECHO, data, 1), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_sim_bus_load(t, 3), TARVIK_E_INVALID_ARGUMENT);
  CHECK_CODE(tarvik_sim_traffic(t, NULL, 1), TARVIK_E_INVALID_ARGUMENT);
  /* Nothing of the above reached the bus. */
  CHECK_CODE(traffic_for(t, &f, 1, 100), 0);
}

static void test_send_and_periodic(tarvik_session* t) {
  /* Static to keep it off the stack: 4096 frames of 32 bytes are 128 KiB. */
  static tarvik_frame frames[4096];
  const uint8_t data[3] = {0x11, 0x22, 0x33};
  const uint8_t eight[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  const tarvik_frame* f;
  int n, i, periodic = 0;

  CHECK_CODE(tarvik_send(t, 0x123, 0, data, 3), TARVIK_OK);
  n = traffic_for(t, frames, 1, 2000);
  CHECK(n == 1);
  f = find_id(frames, n, 0x123);
  CHECK(f != NULL);
  if (f != NULL) {
    /* Compares the whole flag word, so an unexpected extra flag such as TARVIK_FRAME_EXTENDED
       fails as well. */
    CHECK(f->flags == (TARVIK_FRAME_TX | TARVIK_FRAME_NO_ADAPTER_TIME));
    CHECK(f->length == 3 && memcmp(f->data, data, 3) == 0);
  }

  CHECK_CODE(
      tarvik_send_slot(t, 3, 10, 0x18FEF100, TARVIK_SEND_EXTENDED | TARVIK_SEND_PERIODIC, eight, 8),
      TARVIK_OK);
  CHECK_CODE(tarvik_send(t, 0x321, TARVIK_SEND_REMOTE, NULL, 4), TARVIK_OK);
  /* Seven frames can hold the remote frame once at most, so at least six are periodic; the check
     on periodic below rests on this. */
  n = traffic_for(t, frames, 7, 3000);
  CHECK(n == 7);
  CHECK_CODE(tarvik_abort(t, 3), TARVIK_OK);
  /* Gives frames already under way time to reach the log. The next call adds them to n, so that
     the call after it can demand exactly none. */
  sleep_ms(30);
  n += traffic_for(t, frames + n, 4096 - n, 50);
  CHECK(traffic_for(t, frames + n, 4096 - n, 100) == 0); /* the slot is empty */
  for (i = 0; i < n; ++i) {
    if (frames[i].id == 0x18FEF100) {
      ++periodic;
      CHECK(frames[i].flags & TARVIK_FRAME_EXTENDED);
      CHECK(frames[i].length == 8 && memcmp(frames[i].data, eight, 8) == 0);
    }
  }
  CHECK(periodic >= 6);
  f = find_id(frames, n, 0x321);
  /* A remote frame carries a length but no bytes, hence length 4 with present 0. */
  CHECK(f != NULL && (f->flags & TARVIK_FRAME_REMOTE) && f->length == 4 && f->present == 0);
}

/* Frames handed over back to back all go out, in order: each waits for the
 * previous one to leave slot 0. Their reports are the library's own. */
static void test_back_to_back(tarvik_session* t) {
  tarvik_frame frames[32], f;
  uint8_t b[2];
  /* The two start values differ, so the comparison at the end cannot pass if the counter call
     writes nothing. */
  uint64_t before = 0, after = 99;
  int i, n;
  CHECK_CODE(tarvik_counter(t, TARVIK_COUNT_FRAMES, &before), TARVIK_OK);
  for (i = 0; i < 20; ++i) {
    b[0] = (uint8_t)i;
    b[1] = 0x5A;
    CHECK_CODE(tarvik_send(t, 0x200 + (uint32_t)i, 0, b, 2), TARVIK_OK);
  }
  /* Room for 32 when 20 are expected: the call waits the full two seconds, and a frame sent twice
     would show up in n. */
  n = traffic_for(t, frames, 32, 2000);
  CHECK(n == 20);
  for (i = 0; i < n; ++i) {
    CHECK(frames[i].id == 0x200 + (uint32_t)i && frames[i].data[0] == i);
    CHECK(frames[i].flags == (TARVIK_FRAME_TX | TARVIK_FRAME_NO_ADAPTER_TIME));
  }
  /* None of the 20 frames asked for an echo, so nothing may arrive here, and the frame counter
     must not move either. */
  CHECK_CODE(tarvik_receive(t, &f, 100), TARVIK_E_TIMEOUT);
  CHECK_CODE(tarvik_counter(t, TARVIK_COUNT_FRAMES, &after), TARVIK_OK);
  CHECK(after == before);
}

struct sender {
  tarvik_session* t;
  int result;
};

static void* send_without_limit(void* arg) {
  struct sender* s = (struct sender*)arg;
  const uint8_t b = 2;
  s->result = tarvik_send_wait(s->t, 0x102, 0, &b, 1, -1);
  return NULL;
}

/* Listen-only: nothing is ever reported as sent, so the next frame waits for
 * its time-out and is not loaded; emptying the slot lets it go; closing ends
 * a wait without limit. */
static void test_send_without_echo(void) {
  tarvik_session* t = NULL;
  test_thread thread;
  struct sender s;
  const uint8_t b = 1;
  CHECK_CODE(tarvik_open("sim:bare", &t), TARVIK_OK);
  if (t == NULL) {
    return;
  }
  CHECK_CODE(tarvik_setup(t, 500000, TARVIK_HIGH_SPEED, 1), TARVIK_OK);
  /* Succeeds because slot 0 is still empty: the call loads the frame and does not wait for it to
     be sent. The frame then keeps the slot occupied for the calls below. */
  CHECK_CODE(tarvik_send(t, 0x100, 0, &b, 1), TARVIK_OK);
  CHECK_CODE(tarvik_send_wait(t, 0x101, 0, &b, 1, 100), TARVIK_E_TIMEOUT);
  CHECK_CODE(tarvik_send_wait(t, 0x101, 0, &b, 1, 0), TARVIK_E_TIMEOUT);
  CHECK_CODE(tarvik_abort(t, 0), TARVIK_OK);
  /* Loads slot 0 again, which gives the thread started next something to wait behind. */
  CHECK_CODE(tarvik_send_wait(t, 0x101, 0, &b, 1, 0), TARVIK_OK);
  s.t = t;
  /* 1 is not a library code, so it stands for "has not returned yet". */
  s.result = 1;
  CHECK(start_thread(&thread, send_without_limit, &s) == 0);
  sleep_ms(100);
  CHECK(s.result == 1); /* still waiting */
  /* Has to come before the join: the thread waits without limit and only the close ends it. */
  CHECK_CODE(tarvik_close(t), TARVIK_OK);
  join_thread(thread);
  CHECK_CODE(s.result, TARVIK_E_CLOSED);
}

/* Two sessions on "sim:bare" are two adapters on one bus: what one sends the
 * other receives, and each sees the bus's log with its own frames marked. */
static void test_two_sessions_one_bus(void) {
  tarvik_session* a = NULL;
  tarvik_session* b = NULL;
  tarvik_frame f, log[8];
  const uint8_t data[3] = {0x01, 0x02, 0x03};
  CHECK_CODE(tarvik_open("sim:bare", &a), TARVIK_OK);
  CHECK_CODE(tarvik_open("sim:bare", &b), TARVIK_OK);
  if (a == NULL || b == NULL) {
    return;
  }
  CHECK_CODE(tarvik_setup(a, 500000, TARVIK_HIGH_SPEED, 0), TARVIK_OK);
  CHECK_CODE(tarvik_setup(b, 500000, TARVIK_HIGH_SPEED, 0), TARVIK_OK);
  CHECK_CODE(tarvik_send_wait(a, 0x321, 0, data, 3, 2000), TARVIK_OK);
  CHECK_CODE(tarvik_receive(b, &f, 2000), TARVIK_OK);
  CHECK(f.id == 0x321 && f.length == 3 && f.data[2] == 0x03 && (f.flags & TARVIK_FRAME_TX) == 0);
  CHECK_CODE(tarvik_receive(a, &f, 100), TARVIK_E_TIMEOUT);
  /* tarvik_sim_traffic is called directly below, without the polling of traffic_for, so the frame
     must be in both logs by then. */
  sleep_ms(50);
  CHECK_CODE(tarvik_sim_traffic(a, log, 8), 1);
  CHECK(log[0].id == 0x321 && (log[0].flags & TARVIK_FRAME_TX) != 0);
  CHECK_CODE(tarvik_sim_traffic(b, log, 8), 1);
  CHECK(log[0].id == 0x321 && (log[0].flags & TARVIK_FRAME_TX) == 0);
  /* One leaves; the other goes on with the bus. */
  CHECK_CODE(tarvik_close(a), TARVIK_OK);
  CHECK_CODE(tarvik_sim_inject(b, 0x55, 0, data, 1), TARVIK_OK);
  CHECK_CODE(tarvik_receive(b, &f, 2000), TARVIK_OK);
  CHECK(f.id == 0x55);
  CHECK_CODE(tarvik_close(b), TARVIK_OK);
}

static void test_receive(tarvik_session* t) {
  tarvik_frame f, many[16];
  const uint8_t data[2] = {0xAB, 0xCD};
  double before;
  int got, i, total;
  uint64_t v = 99;

  before = now_ms();
  CHECK_CODE(tarvik_receive(t, &f, 150), TARVIK_E_TIMEOUT);
  /* Ten milliseconds of slack for coarse clock steps; the wait asked for is 150. */
  CHECK(now_ms() - before >= 140);
  CHECK_CODE(tarvik_receive(t, &f, 0), TARVIK_E_TIMEOUT);

  CHECK_CODE(tarvik_sim_inject(t, 0x1ABCDEF0, TARVIK_SEND_EXTENDED, data, 2), TARVIK_OK);
  CHECK_CODE(tarvik_receive(t, &f, 2000), TARVIK_OK);
  CHECK(f.id == 0x1ABCDEF0);
  CHECK(f.flags == TARVIK_FRAME_EXTENDED);
  CHECK(f.length == 2 && f.present == 2 && f.data[0] == 0xAB && f.data[1] == 0xCD);
  CHECK(f.host_time_us > 1600000000LL * 1000000LL); /* a wall-clock time, after 2020 */

  for (i = 0; i < 10; ++i) {
    uint8_t b = (uint8_t)i;
    CHECK_CODE(tarvik_sim_inject(t, 0x100 + (uint32_t)i, 0, &b, 1), TARVIK_OK);
  }
  total = 0;
  /* One call may bring fewer frames than asked for, so the parts are appended until ten are in. A
     time-out or error ends the loop and shows as a wrong total. */
  while (total < 10 && (got = tarvik_receive_many(t, many + total, 16 - total, 2000)) > 0) {
    total += got;
  }
  CHECK(total == 10);
  for (i = 0; i < total; ++i) {
    CHECK(many[i].id == 0x100 + (uint32_t)i && many[i].data[0] == i);
  }

  /* Our own frame comes back only when asked for. */
  CHECK_CODE(tarvik_send(t, 0x7FF, 0, data, 1), TARVIK_OK);
  /* Sent after the frame without echo, so receiving 0x7FE first shows that 0x7FF was not handed
     back. */
  CHECK_CODE(tarvik_send_slot(t, 1, 0, 0x7FE, TARVIK_SEND_ECHO, data, 1), TARVIK_OK);
  CHECK_CODE(tarvik_receive(t, &f, 2000), TARVIK_OK);
  CHECK(f.id == 0x7FE && (f.flags & TARVIK_FRAME_TX));
  CHECK_CODE(tarvik_receive(t, &f, 100), TARVIK_E_TIMEOUT);

  CHECK_CODE(tarvik_counter(t, TARVIK_COUNT_FRAMES, &v), TARVIK_OK);
  /* One extended frame, ten injected ones and one echo. The counter runs for the whole session, so
     receiving more frames in an earlier test on it changes this number. */
  CHECK(v == 12);
  CHECK_CODE(tarvik_counter(t, TARVIK_COUNT_DROPPED, &v), TARVIK_OK);
  CHECK(v == 0);
  CHECK_CODE(tarvik_counter(t, TARVIK_COUNT_QUEUED, &v), TARVIK_OK);
  CHECK(v == 0);
  traffic_for(t, many, 16, 50); /* forget what the bus carried */
}

static void test_filter(tarvik_session* t) {
  tarvik_frame f;
  int i, got = 0;
  const uint8_t b = 1;
  /* An identifier passes when it equals 0x100 in the mask bits: 0x10A & 0x7F0 is 0x100 and passes,
     0x200 stays 0x200 and does not. The extended 0x10A matches in its bits but is not an 11-bit
     frame. */
  CHECK_CODE(tarvik_set_filter(t, 0x100, 0x7F0, 0), TARVIK_OK);
  for (i = 0; i < 4; ++i) {
    CHECK_CODE(tarvik_sim_inject(t, 0x10A, 0, &b, 1), TARVIK_OK);
    CHECK_CODE(tarvik_sim_inject(t, 0x200, 0, &b, 1), TARVIK_OK);
    CHECK_CODE(tarvik_sim_inject(t, 0x10A, TARVIK_SEND_EXTENDED, &b, 1), TARVIK_OK);
  }
  while (tarvik_receive(t, &f, 300) == TARVIK_OK) {
    CHECK(f.id == 0x10A && !(f.flags & TARVIK_FRAME_EXTENDED));
    ++got;
  }
  CHECK(got == 4);
  /* Kept for the next set-up. */
  CHECK_CODE(tarvik_setup(t, 500000, TARVIK_HIGH_SPEED, 0), TARVIK_OK);
  /* The frame to be refused goes first, so getting 0x101 as the next one proves that the filter
     outlived the set-up. */
  CHECK_CODE(tarvik_sim_inject(t, 0x200, 0, &b, 1), TARVIK_OK);
  CHECK_CODE(tarvik_sim_inject(t, 0x101, 0, &b, 1), TARVIK_OK);
  CHECK_CODE(tarvik_receive(t, &f, 2000), TARVIK_OK);
  CHECK(f.id == 0x101);
  /* With a mask of 0 no identifier bit is compared, which lifts the restriction again. */
  CHECK_CODE(tarvik_set_filter(t, 0, 0, 0), TARVIK_OK);
}

struct reader {
  tarvik_session* t;
  int result;
  int received;
};

static void* read_until_closed(void* arg) {
  struct reader* r = (struct reader*)arg;
  tarvik_frame f[8];
  int got;
  /* Waits without limit, so the loop ends on an error only, or on an empty result; the test
     expects TARVIK_E_CLOSED. */
  while ((got = tarvik_receive_many(r->t, f, 8, -1)) > 0) {
    r->received += got;
  }
  r->result = got;
  return NULL;
}

static void test_close_while_streaming(void) {
  tarvik_session* t = NULL;
  test_thread threads[3];
  struct reader readers[3];
  uint64_t closed_calls = 99;
  int i;
  CHECK_CODE(tarvik_open("sim:bare", &t), TARVIK_OK);
  if (t == NULL) {
    return;
  }
  CHECK_CODE(tarvik_setup(t, 1000000, TARVIK_HIGH_SPEED, 0), TARVIK_OK);
  CHECK_CODE(tarvik_sim_bus_load(t, 8), TARVIK_OK);
  for (i = 0; i < 3; ++i) {
    readers[i].t = t;
    /* Not a library code, so a reader that never finished cannot pass for one that was closed. */
    readers[i].result = 1;
    readers[i].received = 0;
    CHECK(start_thread(&threads[i], read_until_closed, &readers[i]) == 0);
  }
  sleep_ms(300);
  /* Asked while the session is open, since calls on it fail once it is closed. */
  CHECK_CODE(tarvik_sim_closed_handle_calls(t, &closed_calls), TARVIK_OK);
  CHECK(closed_calls == 0);
  CHECK_CODE(tarvik_close(t), TARVIK_OK);
  for (i = 0; i < 3; ++i) {
    join_thread(threads[i]);
    CHECK_CODE(readers[i].result, TARVIK_E_CLOSED);
  }
  /* The readers share one stream, so only their sum says anything. More than 1000 frames in about
     300 ms is over three per millisecond. Read after the joins, when no thread writes these fields
     any more. */
  CHECK(readers[0].received + readers[1].received + readers[2].received > 1000);
  /* The handle is dead, not dangling. */
  {
    tarvik_frame f;
    CHECK_CODE(tarvik_receive(t, &f, 0), TARVIK_E_CLOSED);
    CHECK_CODE(tarvik_send(t, 1, 0, NULL, 0), TARVIK_E_CLOSED);
    CHECK_CODE(tarvik_close(t), TARVIK_E_CLOSED);
  }
}

static void test_unplugged(void) {
  tarvik_session* t = NULL;
  tarvik_frame f;
  const uint8_t b = 1;
  double before;
  CHECK_CODE(tarvik_open("sim:bare", &t), TARVIK_OK);
  if (t == NULL) {
    return;
  }
  CHECK_CODE(tarvik_setup(t, 500000, TARVIK_HIGH_SPEED, 0), TARVIK_OK);
  CHECK_CODE(tarvik_sim_plug(t, 0), TARVIK_OK);
  before = now_ms();
  CHECK_CODE(tarvik_receive(t, &f, 5000), TARVIK_E_NOT_PRESENT);
  /* Well below the 5000 ms allowed, so the call must have noticed the missing adapter and not
     merely run out its time. */
  CHECK(now_ms() - before < 3000);
  CHECK_CODE(tarvik_send(t, 1, 0, &b, 1), TARVIK_E_NOT_PRESENT);
  CHECK_CODE(tarvik_stop(t), TARVIK_E_NOT_PRESENT);
  /* Plugged in again, the session stays dead, and its error says the way back. */
  CHECK_CODE(tarvik_sim_plug(t, 1), TARVIK_OK);
  CHECK_CODE(tarvik_setup(t, 500000, TARVIK_HIGH_SPEED, 0), TARVIK_E_NOT_PRESENT);
  CHECK_CODE(tarvik_receive(t, &f, 0), TARVIK_E_NOT_PRESENT);
  CHECK(strstr(tarvik_strerror(TARVIK_E_NOT_PRESENT), "close it and open it again") != NULL);
  CHECK_CODE(tarvik_close(t), TARVIK_OK);
  CHECK_CODE(tarvik_open("sim:bare", &t), TARVIK_OK);
  if (t != NULL) {
    CHECK_CODE(tarvik_setup(t, 500000, TARVIK_HIGH_SPEED, 0), TARVIK_OK);
    CHECK_CODE(tarvik_send(t, 1, 0, &b, 1), TARVIK_OK);
    CHECK_CODE(tarvik_close(t), TARVIK_OK);
  }
}

static void test_demo(void) {
  tarvik_session* t = NULL;
  tarvik_frame f;
  int i, known = 0;
  CHECK_CODE(tarvik_open("sim", &t), TARVIK_OK);
  if (t == NULL) {
    return;
  }
  CHECK_CODE(tarvik_setup(t, 100000, TARVIK_HIGH_SPEED, 0), TARVIK_OK);
  for (i = 0; i < 20; ++i) {
    CHECK_CODE(tarvik_receive(t, &f, 2000), TARVIK_OK);
    /* Adds 1 for a frame with one of the demo's five identifiers and 0 otherwise, so the total of
       20 requires every frame to match. */
    known +=
        f.id == 0x100 || f.id == 0x1A0 || f.id == 0x3E8 || f.id == 0x18FEF100 || f.id == 0x18FEEE00;
  }
  CHECK(known == 20);
  CHECK_CODE(tarvik_pause(t, 1), TARVIK_OK);
  CHECK_CODE(tarvik_pause(t, 0), TARVIK_OK);
  CHECK_CODE(tarvik_stop(t), TARVIK_OK);
  CHECK_CODE(tarvik_close(t), TARVIK_OK);
}

static void test_driver(const char* serial) {
  tarvik_session* t = NULL;
  tarvik_session* second = NULL;
  tarvik_frame f;
  const uint8_t b = 1;
  char list[256];
  int n = tarvik_list(list, sizeof list);
  CHECK(n >= 1);
  CHECK(strstr(list, serial) != NULL);
  CHECK_CODE(tarvik_open(serial, &t), TARVIK_OK);
  if (t == NULL) {
    return;
  }
  /* An adapter behind the driver belongs to one session at a time, unlike "sim:bare", which two
     sessions may open together. */
  CHECK_CODE(tarvik_open(serial, &second), TARVIK_E_IN_USE);
  CHECK_CODE(tarvik_sim_inject(t, 1, 0, &b, 1), TARVIK_E_NOT_SIMULATED);
  CHECK_CODE(tarvik_sim_traffic(t, &f, 1), TARVIK_E_NOT_SIMULATED);
  /* The drop-in driver runs the demo's bus at 100 kbit/s. */
  CHECK_CODE(tarvik_setup(t, 100000, TARVIK_HIGH_SPEED, 0), TARVIK_OK);
  /* Nothing was injected, so this frame comes from the traffic the driver's bus carries by itself. */
  CHECK_CODE(tarvik_receive(t, &f, 3000), TARVIK_OK);
  CHECK_CODE(tarvik_send(t, 0x1FE, TARVIK_SEND_REMOTE, NULL, 2), TARVIK_OK);
  CHECK_CODE(tarvik_close(t), TARVIK_OK);
}

int main(int argc, char** argv) {
  tarvik_session* t = NULL;
  uint64_t closed_calls = 99;
  test_version_and_texts();
  test_usage_errors();

  /* The tests in this block share one session and depend on their order: argument errors before
     the set-up, and test_receive after the two send tests, because it checks session-wide counts. */
  CHECK_CODE(tarvik_open("sim:bare", &t), TARVIK_OK);
  if (t != NULL) {
    test_argument_errors(t);
    CHECK_CODE(tarvik_setup(t, 500000, TARVIK_HIGH_SPEED, 0), TARVIK_OK);
    test_send_and_periodic(t);
    test_back_to_back(t);
    test_receive(t);
    test_filter(t);
    CHECK_CODE(tarvik_sim_closed_handle_calls(t, &closed_calls), TARVIK_OK);
    CHECK(closed_calls == 0);
    CHECK_CODE(tarvik_close(t), TARVIK_OK);
  }
  test_close_while_streaming();
  test_send_without_echo();
  test_two_sessions_one_bus();
  test_unplugged();
  test_demo();

  /* Any other command line, a wrong one included, takes the else branch and runs without the
     driver test. */
  if (argc == 3 && strcmp(argv[1], "--driver") == 0) {
    test_driver(argv[2]);
  } else {
    tarvik_session* none = NULL;
    CHECK_CODE(tarvik_open("NO-SUCH-ADAPTER", &none), TARVIK_E_NOT_FOUND);
  }

  if (failures != 0) {
    fprintf(stderr, "capi_test: %d checks failed\n", failures);
    return 1;
  }
  printf("capi_test: all checks passed\n");
  return 0;
}
