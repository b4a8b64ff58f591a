/* A stand-in for the crash-report library, built by the tests (no such library ships on this
 * platform). Every call appends a line to $CRASHRPT_STUB_LOG (or crashrpt-stub.log in the
 * working folder): the entry point, the time in ms of CLOCK_MONOTONIC, and for InitCrashRpt
 * the fields of the records it was given. IsReadyToExit answers 0 $CRASHRPT_STUB_NOT_READY
 * times before it answers 1. Built once with all ten entry points and once without
 * SendReport. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <wchar.h>

struct AppInfo {
    uint32_t size;
    const char *applicationId;
    const void *reserved;
    const wchar_t *applicationName;
    const wchar_t *companyName;
    uint16_t version[8];
};

struct Hooks {
    uint32_t size;
    void *signalFunction;
    void *setTerminate;
    void *setInvalidParameterHandler;
    void *setPurecallHandler;
};

struct Settings {
    uint32_t size;
    uint32_t field4;
    uint32_t field8;
    uint8_t reserved[44];
    struct Hooks *hooks;
};

static FILE *openLog(void)
{
    const char *path = getenv("CRASHRPT_STUB_LOG");
    return fopen(path && *path ? path : "crashrpt-stub.log", "a");
}

static long long nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void logCall(const char *name)
{
    FILE *log = openLog();
    if (!log)
        return;
    fprintf(log, "%s %lld\n", name, nowMs());
    fclose(log);
}

int GetVersionFromApp(struct AppInfo *info)
{
    (void)info;
    logCall("GetVersionFromApp");
    return 0;
}

int InitCrashRpt(struct AppInfo *info, struct Settings *settings, int flag)
{
    FILE *log = openLog();
    if (log) {
        fprintf(log, "InitCrashRpt %lld appInfoSize=%u id=%s reserved=%d name=%ls company=%ls version0=%u "
                     "settingsSize=%u field4=%u field8=%u hooksSize=%u signal=%d terminate=%d invalid=%d purecall=%d flag=%d\n",
            nowMs(), info->size, info->applicationId, info->reserved != 0, info->applicationName,
            info->companyName, info->version[0], settings->size, settings->field4, settings->field8,
            settings->hooks->size, settings->hooks->signalFunction != 0, settings->hooks->setTerminate != 0,
            settings->hooks->setInvalidParameterHandler != 0, settings->hooks->setPurecallHandler != 0, flag);
        fclose(log);
    }
    return 1;
}

int IsReadyToExit(void)
{
    static int answered = 0;
    const char *notReady = getenv("CRASHRPT_STUB_NOT_READY");
    logCall("IsReadyToExit");
    return answered++ < (notReady ? atoi(notReady) : 0) ? 0 : 1;
}

#ifndef CRASHRPT_STUB_WITHOUT_SENDREPORT
int SendReport(void) { logCall("SendReport"); return 0; }
#endif
int SetCustomInfo(void) { logCall("SetCustomInfo"); return 0; }
int AddUserInfoToReport(void) { logCall("AddUserInfoToReport"); return 0; }
int RemoveUserInfoFromReport(void) { logCall("RemoveUserInfoFromReport"); return 0; }
int AddFileToReport(void) { logCall("AddFileToReport"); return 0; }
int RemoveFileFromReport(void) { logCall("RemoveFileFromReport"); return 0; }
int GetVersionFromFile(void) { logCall("GetVersionFromFile"); return 0; }
