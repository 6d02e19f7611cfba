/* The C interface to a USB CAN adapter, so that other languages can use it.
 *
 * One tarvik session drives one adapter: open it by serial number (or "sim"
 * for a simulated adapter on a simulated bus in this process), set the bus up,
 * send frames once or periodically from the adapter's eight slots, receive
 * what the bus carries with a time-out, close. Every function may be called
 * from any thread; receiving runs beside sending. No C++ type crosses this
 * interface; frames are plain structures of fixed layout.
 *
 * Every function that can fail returns an int: TARVIK_OK (0) or one of the
 * negative TARVIK_E_ codes; each function's comment lists the codes it gives.
 * tarvik_strerror names them.
 *
 *   tarvik_session* t;
 *   tarvik_frame f;
 *   if (tarvik_open("sim", &t) == TARVIK_OK) {
 *     tarvik_setup(t, 500000, TARVIK_HIGH_SPEED, 0);
 *     tarvik_send(t, 0x123, 0, (const uint8_t*)"\x01\x02", 2);
 *     while (tarvik_receive(t, &f, 1000) == TARVIK_OK) printf("%X\n", f.id);
 *     tarvik_close(t);
 *   }
 *
 * Versioned: TARVIK_VERSION is what this header describes, tarvik_version()
 * what the library is. A library serves every header of its major version
 * with a minor version not above its own.
 */
#ifndef TARVIK_H
#define TARVIK_H

/* A C header, read by C++ too. NOLINTBEGIN(modernize-deprecated-headers,modernize-use-using) */
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TARVIK_BUILDING_LIBRARY)
#define TARVIK_API __declspec(dllexport)
#else
#define TARVIK_API __declspec(dllimport)
#endif
#else
#define TARVIK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TARVIK_VERSION_MAJOR 1
#define TARVIK_VERSION_MINOR 1
#define TARVIK_VERSION ((TARVIK_VERSION_MAJOR << 16) | TARVIK_VERSION_MINOR)

/* ---- Results ---- */
#define TARVIK_OK 0
#define TARVIK_E_INVALID_ARGUMENT (-1) /* a null pointer or a value out of its range */
#define TARVIK_E_NOT_FOUND (-2)        /* no adapter with that serial number */
#define TARVIK_E_IN_USE (-3)           /* the adapter is open elsewhere */
#define TARVIK_E_OPEN_FAILED (-4)      /* it could not be opened or prepared */
#define TARVIK_E_NOT_PRESENT (-5)      /* the adapter stopped answering (unplugged); see below */
#define TARVIK_E_WRITE_FAILED (-6)     /* the driver did not take the command */
#define TARVIK_E_CLOSED (-7)           /* the session is being closed */
#define TARVIK_E_TIMEOUT (-8)          /* nothing arrived within the time-out */
#define TARVIK_E_BIT_RATE (-9)         /* not one of the adapter's bit rates */
#define TARVIK_E_NO_DRIVER (-10)       /* the adapter's driver could not be loaded */
#define TARVIK_E_NOT_SIMULATED (-11)   /* a simulator function on a real adapter */
#define TARVIK_E_NO_MEMORY (-12)

/* A session whose adapter stopped answering stays dead: every later call on
 * it gives TARVIK_E_NOT_PRESENT (tarvik_receive once the records received
 * before are taken), also after the adapter is plugged in again. The way back
 * is tarvik_close and a new tarvik_open. */

/* ---- Frames ---- */
#define TARVIK_FRAME_TX 0x01              /* our own frame, reported back as it went out */
#define TARVIK_FRAME_EXTENDED 0x02        /* 29-bit identifier */
#define TARVIK_FRAME_REMOTE 0x04          /* remote frame */
#define TARVIK_FRAME_ERROR 0x08           /* an error report: no identifier, no data */
#define TARVIK_FRAME_NO_ID 0x10           /* a report too short to carry its identifier */
#define TARVIK_FRAME_NO_ADAPTER_TIME 0x20 /* a report without the adapter's time */
#define TARVIK_FRAME_UNACKED 0x40         /* tarvik_sim_traffic: nobody acknowledged it */

/* One received frame or error report; 32 bytes, no padding. */
typedef struct tarvik_frame {
  int64_t host_time_us;     /* microseconds since 1970 UTC when the host read it */
  uint32_t adapter_time_ms; /* the adapter's clock, ms since its midnight (set at setup) */
  uint32_t id;
  uint8_t flags;   /* TARVIK_FRAME_ */
  uint8_t length;  /* the frame's length, 0..8 (what a report claims) */
  uint8_t present; /* how many of its bytes are in data */
  uint8_t reserved;
  uint8_t data[8];
} tarvik_frame;

/* ---- Bus set-up ---- */
#define TARVIK_HIGH_SPEED 0
#define TARVIK_LOW_SPEED 1
#define TARVIK_ONE_WIRE_NORMAL 2
#define TARVIK_ONE_WIRE_HIGH 3
#define TARVIK_ONE_WIRE_WAKE 4

#define TARVIK_FILTER_EXTENDED 0x02 /* tag and mask are 29-bit identifiers */
#define TARVIK_FILTER_REMOTE 0x04   /* the remote flag is set in tag and mask: remote frames only */

/* ---- Sending ---- */
#define TARVIK_SEND_EXTENDED 0x02 /* 29-bit identifier */
#define TARVIK_SEND_REMOTE 0x04   /* remote frame; length is the requested length */
#define TARVIK_SEND_ECHO 0x100    /* report every transmission back (TARVIK_FRAME_TX) */
#define TARVIK_SEND_PERIODIC 0x200
#define TARVIK_SLOT_COUNT 8

/* ---- Counters (tarvik_counter) ---- */
#define TARVIK_COUNT_FRAMES 0        /* frame reports received (queued or dropped) */
#define TARVIK_COUNT_ERRORS 1        /* error reports received */
#define TARVIK_COUNT_DROPPED 2       /* records dropped because the queue was full */
#define TARVIK_COUNT_CORRUPTED 3     /* reports with a wrong check byte */
#define TARVIK_COUNT_BUFFER_ERRORS 4 /* reassembly buffer overflows */
#define TARVIK_COUNT_QUEUED 5        /* records waiting to be received */

typedef struct tarvik_session tarvik_session;

/* The library's version, (major << 16) | minor. */
TARVIK_API uint32_t tarvik_version(void);

/* A short English text for a result code ("unknown error" for others). */
TARVIK_API const char* tarvik_strerror(int code);

/* Writes the serial numbers of the attached adapters into `buffer`, each
 * ended by '\n', the whole ended by '\0' (cut to fit `size`).
 * Returns the number of adapters (>= 0), or
 *   TARVIK_E_INVALID_ARGUMENT  buffer null with size > 0
 *   TARVIK_E_NO_DRIVER         the driver library could not be loaded (Windows) */
TARVIK_API int tarvik_list(char* buffer, size_t size);

/* The longest channel tarvik_open takes, in bytes without the ending '\0'. */
#define TARVIK_CHANNEL_MAX 51

/* Opens a session on `channel`: an adapter's serial number, "sim" (a
 * simulated adapter on the demo's bus with a few nodes sending, which every
 * process of the user on this machine simulating joins, as the window's
 * -Simulate and tarvik-cli --simulate do; with TARVIK_SIM_BUS=private a bus of
 * this process), or "sim:bare" (a bus of this process with only a node that
 * acknowledges), or "socketcand://HOST:PORT/BUS" (an adapter another machine
 * serves in the socketcand protocol, as tarvik-cli serve does: port 29536 and
 * bus can0 when left out; an IPv6 address in brackets). A remote session is
 * driven as a local one: its frames, echoes, slots and filter behave the same,
 * time stamps are taken on arrival here, and remote frames are not carried.
 * Each session on a simulated bus is another adapter on it: two
 * sessions on "sim:bare" talk to each other as two adapters on one bus.
 * The simulated bus runs at the bit rate of the last tarvik_setup (while no
 * other adapter on it is running) unless tarvik_sim_set_bus_bitrate fixed it.
 * Returns TARVIK_OK with *out set, or
 *   TARVIK_E_INVALID_ARGUMENT  channel or out null, channel empty or longer than
 *                              TARVIK_CHANNEL_MAX bytes
 *   TARVIK_E_NOT_FOUND         no such adapter; no server answers at a remote
 *                              channel's address within 5 s
 *   TARVIK_E_OPEN_FAILED       also: the server refused the bus
 *   TARVIK_E_IN_USE            the adapter is open elsewhere
 *   TARVIK_E_OPEN_FAILED       it could not be opened or prepared
 *   TARVIK_E_NO_DRIVER         the driver library could not be loaded (Windows)
 *   TARVIK_E_NO_MEMORY */
TARVIK_API int tarvik_open(const char* channel, tarvik_session** out);

/* Stops the adapter (every slot aborted, off the bus), ends the receive
 * thread, closes the adapter and frees the session. The last frame of
 * tarvik_send/tarvik_send_wait first gets up to 2000 ms to go out, so that
 * the stop does not empty its slot before; with no such frame waiting, a close
 * takes a few milliseconds (the stop's commands go without tarvik_stop's
 * pauses). Threads waiting in tarvik_receive
 * or tarvik_send_wait return TARVIK_E_CLOSED; close waits until every call on
 * the session has returned. Any later call with the same handle, close included,
 * returns TARVIK_E_CLOSED (handles are never reused).
 * Returns TARVIK_OK, or TARVIK_E_INVALID_ARGUMENT for a null session,
 * TARVIK_E_CLOSED for one closed already. */
TARVIK_API int tarvik_close(tarvik_session* t);

/* Sets the bus up as the window's Init does: bit rate in bits per second
 * (10000, 20000, 33333, 50000, 83333, 100000, 125000, 250000, 500000, 800000,
 * 1000000; 33300 and 83300 are taken too), transceiver (TARVIK_HIGH_SPEED ...
 * TARVIK_ONE_WIRE_WAKE), listen-only (non-zero), and the acceptance filter of
 * tarvik_set_filter (all frames pass if none was set). Takes about 200 ms.
 * Returns TARVIK_OK, or
 *   TARVIK_E_INVALID_ARGUMENT  null session, unknown transceiver
 *   TARVIK_E_BIT_RATE          not one of the bit rates above
 *   TARVIK_E_NOT_PRESENT, TARVIK_E_WRITE_FAILED, TARVIK_E_CLOSED */
TARVIK_API int tarvik_setup(tarvik_session* t, uint32_t bitrate, int transceiver, int listen_only);

/* The adapter's acceptance filter: a frame passes when its identifier bits
 * under `mask` equal those of `tag` (mask 0: every frame passes, of either
 * type; any other mask passes only frames of the filter's type). flags:
 * TARVIK_FILTER_EXTENDED, TARVIK_FILTER_REMOTE. Kept for later set-ups and
 * sent at once.
 * Returns TARVIK_OK, or
 *   TARVIK_E_INVALID_ARGUMENT  null session, tag or mask wider than the type
 *   TARVIK_E_NOT_PRESENT, TARVIK_E_WRITE_FAILED, TARVIK_E_CLOSED */
TARVIK_API int tarvik_set_filter(tarvik_session* t, uint32_t tag, uint32_t mask, unsigned flags);

/* Sends one frame at once from slot 0, as tarvik_send_wait with a time-out
 * of 2000 ms. */
TARVIK_API int tarvik_send(tarvik_session* t, uint32_t id, unsigned flags, const uint8_t* data,
                           unsigned length);

/* Sends one frame at once from slot 0. flags: TARVIK_SEND_EXTENDED,
 * TARVIK_SEND_REMOTE, TARVIK_SEND_ECHO. A slot holds one frame, so a frame is
 * loaded only once the adapter has reported the previous one of
 * tarvik_send/tarvik_send_wait as sent: this call first waits up to
 * timeout_ms for that (0: not at all; negative: without limit), then returns
 * as soon as its frame is loaded, not once it went out. Every frame is loaded
 * with report-back on; without TARVIK_SEND_ECHO that report is the library's
 * own and never reaches tarvik_receive nor TARVIK_COUNT_FRAMES, with it it is
 * received as a TARVIK_FRAME_TX frame. Calls on several threads go one at a
 * time. While the adapter is paused the previous frame stays in its slot and
 * the time-out runs on. tarvik_abort of slot 0, tarvik_stop, tarvik_setup or a
 * tarvik_send_slot into slot 0 empty the slot: a waiting call then loads its
 * frame at once.
 * Returns TARVIK_OK, or
 *   TARVIK_E_INVALID_ARGUMENT  null session, identifier wider than its type,
 *                              length above 8, data null with length > 0
 *   TARVIK_E_TIMEOUT           the previous frame was not reported as sent
 *                              within the time-out (no other node on the bus,
 *                              listen-only, a wrong bit rate, a pause, a busy
 *                              bus); this frame was not sent, and the previous
 *                              one is still waited for by the next call
 *   TARVIK_E_NOT_PRESENT, TARVIK_E_WRITE_FAILED,
 *   TARVIK_E_CLOSED            also at once for a call waiting when the
 *                              adapter goes or the session is closed
 * Since version 1.1. */
TARVIK_API int tarvik_send_wait(tarvik_session* t, uint32_t id, unsigned flags, const uint8_t* data,
                                unsigned length, int timeout_ms);

/* Hands a frame to slot 0..7: with TARVIK_SEND_PERIODIC sent at once and then
 * every period_ms (0: back to back) until aborted, else sent once after
 * period_ms. A slot's new frame replaces what it held, whether it went out or
 * not: the caller paces these. Other flags as for tarvik_send; only
 * TARVIK_SEND_ECHO asks for report-back.
 * Returns TARVIK_OK, or
 *   TARVIK_E_INVALID_ARGUMENT  as tarvik_send, and slot above 7, period above 65535
 *   TARVIK_E_NOT_PRESENT, TARVIK_E_WRITE_FAILED, TARVIK_E_CLOSED */
TARVIK_API int tarvik_send_slot(tarvik_session* t, unsigned slot, uint32_t period_ms, uint32_t id,
                                unsigned flags, const uint8_t* data, unsigned length);

/* Empties slot 0..7.
 * Returns TARVIK_OK, or TARVIK_E_INVALID_ARGUMENT (null session, slot above 7),
 * TARVIK_E_NOT_PRESENT, TARVIK_E_WRITE_FAILED, TARVIK_E_CLOSED. */
TARVIK_API int tarvik_abort(tarvik_session* t, unsigned slot);

/* Pauses every slot (non-zero) or resumes them (0); receiving goes on.
 * Returns TARVIK_OK, or TARVIK_E_INVALID_ARGUMENT, TARVIK_E_NOT_PRESENT,
 * TARVIK_E_WRITE_FAILED, TARVIK_E_CLOSED. */
TARVIK_API int tarvik_pause(tarvik_session* t, int paused);

/* As the window's Stop: every slot aborted and the adapter off the bus until
 * the next tarvik_setup. Takes about 150 ms.
 * Returns TARVIK_OK, or TARVIK_E_INVALID_ARGUMENT, TARVIK_E_NOT_PRESENT,
 * TARVIK_E_WRITE_FAILED, TARVIK_E_CLOSED. */
TARVIK_API int tarvik_stop(tarvik_session* t);

/* Takes the oldest received frame or error report into *out, waiting up to
 * timeout_ms for one (0: not at all; negative: without limit). Received
 * records wait in a queue of 65536; when it is full the newest are dropped
 * and counted (TARVIK_COUNT_DROPPED).
 * Returns TARVIK_OK, or
 *   TARVIK_E_INVALID_ARGUMENT  null session or out
 *   TARVIK_E_TIMEOUT           nothing within the time-out
 *   TARVIK_E_NOT_PRESENT       the adapter is gone and nothing is left
 *   TARVIK_E_CLOSED            the session is being closed */
TARVIK_API int tarvik_receive(tarvik_session* t, tarvik_frame* out, int timeout_ms);

/* As tarvik_receive, but takes up to `max` records at once into out[0..].
 * Returns how many (1..max), or the codes of tarvik_receive
 * (TARVIK_E_INVALID_ARGUMENT also for max < 1). */
TARVIK_API int tarvik_receive_many(tarvik_session* t, tarvik_frame* out, int max, int timeout_ms);

/* One of the TARVIK_COUNT_ counters into *value.
 * Returns TARVIK_OK, or TARVIK_E_INVALID_ARGUMENT (null session or value,
 * unknown counter), TARVIK_E_CLOSED. */
TARVIK_API int tarvik_counter(tarvik_session* t, int which, uint64_t* value);

/* ---- Simulator only: on sessions opened on "sim" or "sim:bare" ----
 * Each returns TARVIK_E_NOT_SIMULATED on a real adapter, and
 * TARVIK_E_INVALID_ARGUMENT for a null session or argument. */

/* Puts a frame on the simulated bus from another node (flags as for
 * tarvik_send; TARVIK_SEND_ECHO and TARVIK_SEND_PERIODIC are refused). */
TARVIK_API int tarvik_sim_inject(tarvik_session* t, uint32_t id, unsigned flags,
                                 const uint8_t* data, unsigned length);

/* Takes up to `max` of the frames the simulated bus has carried since the
 * session opened (or since the last call took them), oldest first:
 * host_time_us is when the frame ended on the simulator's clock, flags have
 * TARVIK_FRAME_TX for this adapter's frames and TARVIK_FRAME_UNACKED for
 * frames nobody acknowledged. The bus keeps the last 100,000.
 * Returns how many (0..max). */
TARVIK_API int tarvik_sim_traffic(tarvik_session* t, tarvik_frame* out, int max);

/* Fixes the simulated bus's bit rate (any rate > 0), so that a set-up at
 * another rate sees only errors; 0 lets the bus follow tarvik_setup again. */
TARVIK_API int tarvik_sim_set_bus_bitrate(tarvik_session* t, uint32_t bitrate);

/* A node that keeps the bus 100 % busy with standard frames of `length` 0 or
 * 8 (the running sequence in the identifier or in data bytes 0..3); a
 * negative length stops it. */
TARVIK_API int tarvik_sim_bus_load(tarvik_session* t, int length);

/* Unplugs (0) or plugs in again (non-zero) the simulated adapter. */
TARVIK_API int tarvik_sim_plug(tarvik_session* t, int plugged);

/* The number of driver calls made on a closed handle so far (must be 0). */
TARVIK_API int tarvik_sim_closed_handle_calls(tarvik_session* t, uint64_t* value);

#ifdef __cplusplus
}
#endif

/* NOLINTEND(modernize-deprecated-headers,modernize-use-using) */
#endif /* TARVIK_H */
