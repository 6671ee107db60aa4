/* The stand-in library's test entry, for tests and the harness's test hooks only: one call
 * taking a JSON request and answering JSON, so every knob travels through one symbol.
 *
 * Requests ({"op": ...}):
 *   "reset"                      every knob, count and dump back to its start
 *   "set_capability" level       the level get_capabilities reports (default 65546)
 *   "force" call code delay_ms   `call` ("create", "start", ... the call's name without its
 *                                prefix and version) answers `code` after `delay_ms`;
 *                                code 0 with a delay only delays; "clear": true drops it
 *   "script_copy" call answers   "copy_error" / "copy_metadata_json" answer from the list:
 *                                each {"size", "text" or "hex", "revision"} is used once
 *   "set_airplay_status" state error   what the AirPlay instance reports
 *   "airplay_program" argv      the AirPlay engine's program and the arguments before uxplay's
 *                                own (default ["uxplay"]; a missing program: unavailable)
 *   "http_fault" mode [method path status hold_ms times]   the DLNA renderer answers matching
 *                                requests wrongly: "close" (no answer), "silent" (holds the
 *                                connection), "status" (that status, no body), "garbage"
 *   "dump"                       the last records by field, and their pointees
 *   "callback" instance call ... invokes the program's callback ("command", "operation_result",
 *                                "cancel", "media_sample", "playback_report") of "dlna" or
 *                                "airplay" (the newest such instance) with a record laid out
 *                                from the fields given: command: kind token op_id seek_ms
 *                                volume mute url|url_hex tracks[{id codec rate channels
 *                                config_hex}] wait (poll the result as the renderer does);
 *                                media_sample: track timestamp data|data_hex|size null_data;
 *                                operation_result / cancel: op_id; any: null_context
 *                                null_record. A command counts as the instance's playback.
 *   "replay" instance fixture [fps track stop_at_end]   plays an H.264 byte stream file as a
 *                                realtime session (OPEN_REALTIME, one sample per access unit
 *                                at `fps`, STOP at the end); video metrics give its size and rate
 *   "replay_status" / "replay_stop"   the replay's counts, its rate, the p99 and longest
 *                                media_sample callback in microseconds and the late samples
 *   "counts"                     calls per name, and "request_end_playback.<instance>"
 *   "instances"                  live instances: handle, protocol, state, error, bind, port,
 *                                served_port, child_pid, segment, token, playback_state,
 *                                source
 * Answers {"ok":true,...} or {"ok":false,"error":text}. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the JSON answer, valid only during the call, on the calling thread. */
typedef void (*ambrelink_test_answer_sink)(void* user, const char* answer, uint32_t size);

/* Runs one request and hands its answer to `sink` before returning. Answers 0, or -1 for a
 * null request or sink. Any thread. */
__attribute__((visibility("default"))) int32_t
ambrelink_test_control_v1(const char* request_json, ambrelink_test_answer_sink sink, void* user);

#ifdef __cplusplus
}
#endif
