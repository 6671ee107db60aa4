/* The maker's receiver library as this program binds it: thirteen C calls on opaque 64-bit
 * instance handles, each answering a signed 32-bit code (0 success). Records cross as raw
 * little-endian bytes whose layout both sides keep in their own offset tables. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AMBRELINK_EXPORT __attribute__((visibility("default")))

typedef uint64_t ambrelink_receiver_handle;

/* Codes of this library besides 0: -1 a bad record, text or argument; -3 a control for a
 * token that is not the current playback's; -8 wait_stopped's time-out passed; -9 no instance
 * has that handle; -10 the DLNA instance could not listen (copy_error says why). A command the
 * program refuses answers the program's own code. */

/* Record sizes; every record the program builds or zero-fills starts with (u32 size, u32 1). */
#define AMBRELINK_CAPABILITIES_V1_SIZE 24u
#define AMBRELINK_CONFIG_V1_SIZE 104u
#define AMBRELINK_CALLBACKS_V1_SIZE 80u
#define AMBRELINK_STATUS_V1_SIZE 80u
#define AMBRELINK_PLAYBACK_INFO_V1_SIZE 112u
#define AMBRELINK_VIDEO_METRICS_V1_SIZE 48u
#define AMBRELINK_PLAYBACK_CONTROL_V1_SIZE 40u
#define AMBRELINK_RECORD_VERSION 1u

/* Protocols of the configuration record (offset 32). */
#define AMBRELINK_PROTOCOL_DLNA 1u
#define AMBRELINK_PROTOCOL_AIRPLAY 2u

/* The five callbacks of the callback table (offsets 40..72); `command`, `sample` and `report`
 * point at the records the library lays out. They may run on any library thread, several at
 * once, from create until destroy. */
typedef int32_t (*ambrelink_command_callback)(void* context, const void* command);
typedef int32_t (*ambrelink_operation_result_callback)(void* context, uint64_t operation_id);
typedef int32_t (*ambrelink_cancel_callback)(void* context, uint64_t operation_id);
typedef int32_t (*ambrelink_media_sample_callback)(void* context, const void* sample);
typedef int32_t (*ambrelink_playback_report_callback)(void* context, void* report);

/* Fills a zero-filled capabilities record whose header is set. */
AMBRELINK_EXPORT int32_t ambrelink_receiver_get_capabilities_v1(void* capabilities);

/* Creates one instance from a configuration record; texts, secret and callback table are
 * copied during the call. `out_handle` receives a non-zero handle on success. */
AMBRELINK_EXPORT int32_t ambrelink_receiver_create_v1(const void* config,
                                                      ambrelink_receiver_handle* out_handle);

AMBRELINK_EXPORT int32_t ambrelink_receiver_start_v1(ambrelink_receiver_handle handle);

/* Fill zero-filled records whose headers are set; read only after a 0. */
AMBRELINK_EXPORT int32_t ambrelink_receiver_get_status_v1(ambrelink_receiver_handle handle,
                                                          void* status);
AMBRELINK_EXPORT int32_t ambrelink_receiver_get_playback_info_v1(ambrelink_receiver_handle handle,
                                                                 void* info);
AMBRELINK_EXPORT int32_t ambrelink_receiver_get_video_metrics_v1(ambrelink_receiver_handle handle,
                                                                 void* metrics);

AMBRELINK_EXPORT int32_t ambrelink_receiver_control_playback_v1(ambrelink_receiver_handle handle,
                                                                const void* control);
AMBRELINK_EXPORT int32_t
ambrelink_receiver_request_end_playback_v1(ambrelink_receiver_handle handle);

/* Both answer the size needed including the closing NUL; `buffer` may be null with 0. */
AMBRELINK_EXPORT int32_t ambrelink_receiver_copy_error_v1(ambrelink_receiver_handle handle,
                                                          char* buffer,
                                                          uint32_t capacity);
AMBRELINK_EXPORT int32_t ambrelink_receiver_copy_metadata_json_v1(ambrelink_receiver_handle handle,
                                                                  uint64_t revision,
                                                                  char* buffer,
                                                                  uint32_t capacity,
                                                                  uint64_t* out_revision);

AMBRELINK_EXPORT int32_t ambrelink_receiver_request_stop_v1(ambrelink_receiver_handle handle);
AMBRELINK_EXPORT int32_t ambrelink_receiver_wait_stopped_v1(ambrelink_receiver_handle handle,
                                                            uint32_t timeout_ms);
/* Frees the instance and zeroes `*handle`. */
AMBRELINK_EXPORT int32_t ambrelink_receiver_destroy_v1(ambrelink_receiver_handle* handle);

#ifdef __cplusplus
}
#endif
