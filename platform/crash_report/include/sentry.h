/* The crash reporter's C interface, as the host calls it. Nothing is ever sent: the reporter
 * keeps its scope (environment, user, tags), creates its database folder and, on a fatal
 * signal, writes a crash report (scope, signal, backtrace) into "<database>/reports/". It prints
 * nothing, and the endpoint (DSN) is kept but never written anywhere. */
#ifndef SENTRY_H_STANDIN
#define SENTRY_H_STANDIN

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sentry_options_s sentry_options_t;

/* A value: null, a string or an object of key-value pairs, shared by reference count. */
typedef union sentry_value_u {
  uint64_t _bits;
  double _double;
} sentry_value_t;

sentry_options_t* sentry_options_new(void);
void sentry_options_free(sentry_options_t* options);
void sentry_options_set_dsn(sentry_options_t* options, const char* dsn);
void sentry_options_set_environment(sentry_options_t* options, const char* environment);
void sentry_options_set_database_path(sentry_options_t* options, const char* path);

/* Takes the options; returns 0 on success. A second init closes the first. */
int sentry_init(sentry_options_t* options);
/* Ends crash handling; returns 0. */
int sentry_close(void);

sentry_value_t sentry_value_new_null(void);
sentry_value_t sentry_value_new_object(void);
sentry_value_t sentry_value_new_string(const char* value);
/* Takes the value; returns 0, or 1 when object is not an object. */
int sentry_value_set_by_key(sentry_value_t object, const char* key, sentry_value_t value);
/* A borrowed reference; null when absent. */
sentry_value_t sentry_value_get_by_key(sentry_value_t object, const char* key);
/* The string's text, or "" for any other value. */
const char* sentry_value_as_string(sentry_value_t value);
int sentry_value_is_null(sentry_value_t value);
void sentry_value_incref(sentry_value_t value);
void sentry_value_decref(sentry_value_t value);

/* Takes the user object. */
void sentry_set_user(sentry_value_t user);
void sentry_set_tag(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif
