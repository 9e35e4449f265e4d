/*
 * libnorvale_policy_core: the policy engine, driven by JSON documents.
 *
 * Every function that takes input takes one UTF-8 JSON document as a pointer to its bytes and a
 * byte count; every answer is one compact UTF-8 JSON document written into a NorvaleBuffer that the
 * library allocates and the caller frees with norvale_core_free_buffer. A return code of 0 means
 * success with the function's result document; any other code comes with an "error" document
 * ({"schema_version":1,"type":"error","error_code":...,"message":...,"retryable":false}), except
 * when a required pointer is null: then nothing at all is written.
 *
 * An engine is reached through the opaque handle that norvale_core_create makes. Calls on one
 * handle must be made one at a time; the library takes no locks and starts no threads.
 */
#ifndef NORVALE_POLICY_CORE_H
#define NORVALE_POLICY_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(NORVALE_POLICY_CORE_BUILDING)
#define NORVALE_CORE_API __attribute__((visibility("default")))
#else
#define NORVALE_CORE_API
#endif

/*
 * A result document: `length` bytes of JSON at `pointer`, with no terminator, in an allocation of
 * exactly `length` bytes. The caller owns it once the call returns; it stays valid after later calls
 * and after norvale_core_destroy until it is freed. The library never reads what the caller leaves
 * in these fields.
 */
typedef struct NorvaleBuffer {
    uint8_t* pointer;
    size_t length;
} NorvaleBuffer;

/*
 * Creates an engine from a "core_config" document. On 0 stores the handle in *handle and writes the
 * "core_create_result"; otherwise sets *handle to NULL and writes the error. Codes: 1 a null argument
 * or a configuration the engine refuses ("type", "day_reset_time_local"), 2 an unreadable document
 * ("invalid_argument"), 3 a "schema_version" other than 1.
 */
NORVALE_CORE_API int32_t norvale_core_create(const uint8_t* config, size_t config_length, void** handle,
                                             NorvaleBuffer* out);

/* Ends an engine and everything it holds. Returns 1 for a null handle, else 0; writes nothing. */
NORVALE_CORE_API int32_t norvale_core_destroy(void* handle);

/*
 * Installs a policy bundle of either dialect and writes the "policy_replace_result". Every failure,
 * null arguments included, returns 4; the installed policy is unchanged after a failure.
 */
NORVALE_CORE_API int32_t norvale_core_replace_policy(void* handle, const uint8_t* bundle, size_t bundle_length,
                                                     NorvaleBuffer* out);

/* Hands the engine one "event" document and writes its "processing_result". Failures return 5. */
NORVALE_CORE_API int32_t norvale_core_submit_event(void* handle, const uint8_t* event, size_t event_length,
                                                   NorvaleBuffer* out);

/* Runs a timer tick from a "tick_request" document and writes its "processing_result". Failures return 5. */
NORVALE_CORE_API int32_t norvale_core_tick(void* handle, const uint8_t* tick, size_t tick_length,
                                           NorvaleBuffer* out);

/* Answers a "status_query" document with a "status_snapshot". Failures return 7. */
NORVALE_CORE_API int32_t norvale_core_query_status(void* handle, const uint8_t* query, size_t query_length,
                                                   NorvaleBuffer* out);

/*
 * Writes the engine's whole runtime state as a "core_snapshot". Failures return 1, so an error
 * document is never mistaken for a snapshot.
 */
NORVALE_CORE_API int32_t norvale_core_export_snapshot(void* handle, NorvaleBuffer* out);

/*
 * Replaces the engine's runtime state with a "core_snapshot" and writes the "snapshot_import_result".
 * Failures return 6 and leave the state as it was.
 */
NORVALE_CORE_API int32_t norvale_core_import_snapshot(void* handle, const uint8_t* snapshot, size_t snapshot_length,
                                                      NorvaleBuffer* out);

/* Writes the "core_build_info" of this library; needs no handle. Returns 1 for a null buffer pointer. */
NORVALE_CORE_API int32_t norvale_core_build_info(NorvaleBuffer* out);

/* Frees a buffer written by this library, given its pointer and length unchanged. Does nothing for a
 * null pointer or a length of 0. */
NORVALE_CORE_API void norvale_core_free_buffer(uint8_t* pointer, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* NORVALE_POLICY_CORE_H */
