/* A stand-in for the core library: the host tests script its answers and read
 * back what it was given through the fakecore_* control functions. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

static int g_statuses[64];
static int g_statusLen = 1;
static int g_refuse = 0;
static int g_starts = 0;
static int g_polls = 0;
static int g_stops = 0;
static char *g_document = NULL;
static char *g_checkError = NULL;
static int g_checks = 0;
static int g_frees = 0;

/* Statuses are answered in order; the last one repeats. */
EXPORT void fakecore_script(const int *statuses, int count, int refuse)
{
    if (count < 1) {
        g_statuses[0] = 0;
        count = 1;
    }
    if (count > 64)
        count = 64;
    memcpy(g_statuses, statuses, sizeof(int) * (size_t)count);
    g_statusLen = count;
    g_refuse = refuse;
    g_starts = g_polls = g_stops = g_checks = 0;
    free(g_document);
    g_document = NULL;
}

EXPORT int fakecore_starts(void) { return g_starts; }
EXPORT int fakecore_polls(void) { return g_polls; }
EXPORT int fakecore_stops(void) { return g_stops; }
EXPORT const char *fakecore_document(void) { return g_document ? g_document : ""; }

EXPORT intptr_t singbox_start_config(const char *json)
{
    ++g_starts;
    free(g_document);
    g_document = ::strdup(json ? json : "");
    return g_refuse ? 0 : 1;
}

EXPORT int singbox_status(void *a, void *b)
{
    (void)a;
    (void)b;
    int index = g_polls < g_statusLen ? g_polls : g_statusLen - 1;
    ++g_polls;
    return g_statuses[index];
}

EXPORT void stop(void) { ++g_stops; }

#ifndef FAKECORE_NO_FREE
EXPORT void singbox_free_string(char *s)
{
    ++g_frees;
    free(s);
}
#endif

#ifdef FAKECORE_CHECK
/* The optional check: NULL (accepted) or a copy of the scripted refusal text. */
EXPORT void fakecore_script_check(const char *error)
{
    free(g_checkError);
    g_checkError = error ? ::strdup(error) : NULL;
}
EXPORT int fakecore_checks(void) { return g_checks; }
EXPORT int fakecore_frees(void) { return g_frees; }

EXPORT char *singbox_check_config(const char *json)
{
    ++g_checks;
    free(g_document);
    g_document = ::strdup(json ? json : "");
    return g_checkError ? ::strdup(g_checkError) : NULL;
}
#endif
