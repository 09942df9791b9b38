/* What both bare programs keep for one fund company add (125001), as the module relays
 * it and the store logs it, and the time stamp the store gives a log entry. */
#ifndef XNL_BENCH_BARE_REQUEST_H
#define XNL_BENCH_BARE_REQUEST_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The fund company's items in the order the module relays them, GBK as the module
 * sends them: 834 is "青岚基金管理有限公司". The key item 9198 comes first. */
static const struct {
  int item;
  const char* value;
} kItems[] = {
    {834, "\xc7\xe0\xe1\xb0\xbb\xf9\xbd\xf0\xb9\xdc\xc0\xed\xd3\xd0\xcf\xde\xb9\xab\xcb\xbe"},
    {9171, "QL"}, {9176, "1"}, {9167, "1"}, {9169, "0"}, {9168, "0"}, {9170, "1"}, {9177, "0"},
    {9175, "1"},
};
/* "登记基金公司参数:基金公司代码." KEY ";基金公司名称." NAME */
static const char kLogHead[] =
    "\xb5\xc7\xbc\xc7\xbb\xf9\xbd\xf0\xb9\xab\xcb\xbe\xb2\xce\xca\xfd"
    ":\xbb\xf9\xbd\xf0\xb9\xab\xcb\xbe\xb4\xfa\xc2\xeb.";
static const char kLogMid[] = ";\xbb\xf9\xbd\xf0\xb9\xab\xcb\xbe\xc3\xfb\xb3\xc6.";
static const char kCategory[] = "30601";

/* The local time with its offset, as the store stamps a log entry:
 * 2026-12-01T10:00:00+08:00. */
static void Stamp(char* out, size_t size) {
  const time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  const size_t n = strftime(out, size, "%Y-%m-%dT%H:%M:%S%z", &local);
  if (n < 5 || n + 2 > size) {
    fputs("bare store: the local time has no offset\n", stderr);
    exit(1);
  }
  memmove(out + n - 1, out + n - 2, 3); /* +0800 -> +08:00 */
  out[n - 2] = ':';
}

#endif
