/* A library that is no GStreamer plug-in, put among the plug-ins of a test's runtime: whoever
 * scans the folder loads it, and it notes down who did, one line per load: the loading
 * process's name and its parent's (the scanner helper runs as a child of the scanning
 * program). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void read_comm(const char* path, char* out, size_t size) {
  FILE* f = fopen(path, "r");
  out[0] = '\0';
  if (f == NULL) {
    return;
  }
  if (fgets(out, (int)size, f) != NULL) {
    out[strcspn(out, "\n")] = '\0';
  }
  fclose(f);
}

__attribute__((constructor)) static void note_load(void) {
  const char* marks = getenv("VELMORA_SCAN_MARKS");
  if (marks == NULL || marks[0] == '\0') {
    return;
  }
  char self[64];
  char parent[64];
  char parent_path[64];
  read_comm("/proc/self/comm", self, sizeof self);
  snprintf(parent_path, sizeof parent_path, "/proc/%d/comm", (int)getppid());
  read_comm(parent_path, parent, sizeof parent);
  FILE* out = fopen(marks, "a");
  if (out != NULL) {
    fprintf(out, "%s\t%s\n", self, parent);
    fclose(out);
  }
}
