// Performance counters: the one counter "\Processor(_Total)\% Processor Time", computed from
// /proc/stat over the interval between a query's last two collections.
#pragma once

#include <windows.h>

using PDH_STATUS = LONG;
using PDH_HQUERY = HANDLE;
using PDH_HCOUNTER = HANDLE;

// Statuses keep their Windows values; the failure codes are negative as a PDH_STATUS.
#define PDH_CSTATUS_VALID_DATA 0x00000000L
#define PDH_CSTATUS_NO_OBJECT ((PDH_STATUS)0xC0000BB8L)
#define PDH_CSTATUS_BAD_COUNTERNAME ((PDH_STATUS)0xC0000BC0L)
#define PDH_INVALID_ARGUMENT ((PDH_STATUS)0xC0000BBDL)
#define PDH_INVALID_HANDLE ((PDH_STATUS)0xC0000BBCL)
#define PDH_INVALID_DATA ((PDH_STATUS)0xC0000BC6L)
#define PDH_NO_DATA ((PDH_STATUS)0x800007D5L)

// The format flag chooses which member of the value's union is filled.
#define PDH_FMT_LONG 0x00000100
#define PDH_FMT_DOUBLE 0x00000200
#define PDH_FMT_LARGE 0x00000400

// CStatus is the counter's own status. Only the union member matching the requested format holds a
// meaningful value.
struct PDH_FMT_COUNTERVALUE {
  DWORD CStatus;
  union {
    LONG longValue;
    double doubleValue;
    LONGLONG largeValue;
    LPCSTR AnsiStringValue;
    LPCWSTR WideStringValue;
  };
};

PDH_STATUS PdhOpenQueryW(LPCWSTR data_source, DWORD_PTR user_data, PDH_HQUERY* query);
PDH_STATUS PdhAddEnglishCounterW(PDH_HQUERY query, LPCWSTR counter_path, DWORD_PTR user_data,
                                 PDH_HCOUNTER* counter);
// The percentage comes from the interval between a query's last two collections, so a value needs
// at least two calls on the same query.
PDH_STATUS PdhCollectQueryData(PDH_HQUERY query);
PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER counter, DWORD format, LPDWORD type,
                                       PDH_FMT_COUNTERVALUE* value);
PDH_STATUS PdhCloseQuery(PDH_HQUERY query);
