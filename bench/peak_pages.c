/* SPDX-License-Identifier: MIT */
/* The peak resident memory of a command, counted page by page.
 *
 *   peak_pages OUT COMMAND [ARGUMENT...]
 *
 * runs COMMAND and writes to OUT three figures in KiB: the most pages it had
 * resident, the most of them that were anonymous (heap, stacks, static data:
 * what the program itself decides), and what the kernel reports as its
 * high-water mark (VmHWM, the figure /usr/bin/time gives). The kernel keeps its resident counts per CPU
 * and folds them together only now and then, so its mark can be off by up to
 * 31 pages for each CPU the command ran on; that is more than the difference
 * between two builds. This program stops the command before every call that
 * can give pages back (munmap, mremap, brk, madvise) and at its exit, and
 * adds up its resident pages from /proc/PID/smaps_rollup, which walks its
 * page tables. Between two such calls the count can only grow, so the
 * largest of those sums is the peak. The file-backed part (code of the
 * program and the C library) moves by up to 200 KiB from run to run of one
 * build: the kernel maps the cached pages around a page fault in windows
 * aligned in the address space, which is laid out anew for each run. The
 * anonymous part does not move. The exit status is the command's.
 */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

static long field_kib(pid_t pid, const char* file, const char* field) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, file);
  FILE* f = fopen(path, "r");
  if (f == NULL) return -1;
  char line[256];
  long value = -1;
  size_t length = strlen(field);
  while (fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, field, length) == 0) {
      value = strtol(line + length, NULL, 10);
      break;
    }
  }
  fclose(f);
  return value;
}

static void sample(pid_t pid, long* peak, long* anonymous) {
  long rss = field_kib(pid, "smaps_rollup", "Rss:");
  long anon = field_kib(pid, "smaps_rollup", "Anonymous:");
  if (rss > *peak) *peak = rss;
  if (anon > *anonymous) *anonymous = anon;
}

static int gives_pages_back(long call) {
  return call == SYS_munmap || call == SYS_mremap || call == SYS_brk || call == SYS_madvise ||
         call == SYS_exit_group || call == SYS_exit;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: peak_pages OUT COMMAND [ARGUMENT...]\n");
    return 2;
  }
  pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status;
  waitpid(child, &status, 0); /* stopped at the exec */
  ptrace(PTRACE_SETOPTIONS, child, NULL,
         (void*)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
  long peak = 0, anonymous = 0, mark = 0;
  int entering = 1;
  int signal_to_pass = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, child, NULL, (void*)(long)signal_to_pass);
    signal_to_pass = 0;
    if (waitpid(child, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int stop = WSTOPSIG(status);
    if (stop == (SIGTRAP | 0x80)) {
      if (entering) {
        struct user_regs_struct regs;
        ptrace(PTRACE_GETREGS, child, NULL, &regs);
        if (gives_pages_back((long)regs.orig_rax)) sample(child, &peak, &anonymous);
      }
      entering = !entering;
    } else if (stop == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
      sample(child, &peak, &anonymous);
      mark = field_kib(child, "status", "VmHWM:");
    } else if (stop != SIGTRAP) {
      signal_to_pass = stop;
    }
  }
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) return 2;
  fprintf(out, "%ld %ld %ld\n", peak, anonymous, mark);
  fclose(out);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
