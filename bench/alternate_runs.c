/* alternate_runs ROUNDS IN PROGRAM...: runs each PROGRAM as "PROGRAM IN out_<n>.art" (n its place
 * in the list) once per round, the programs in turn, and prints each one's median wall time, its
 * quartiles and its median over the first program's. Taking turns run by run, where hyperfine
 * runs one command's runs all together, keeps a change in the machine's load from falling on one
 * program alone: on a shared machine the ratios move far less from one try to the next. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static int compare_times(const void* left, const void* right) {
  const double a = *(const double*)left;
  const double b = *(const double*)right;
  return a < b ? -1 : a > b;
}

/* The wall time of one run in ms; negative when it could not be started or failed. */
static double run_once(char* program, char* input, char* output) {
  char* arguments[] = {program, input, output, NULL};
  struct timespec start;
  struct timespec end;
  pid_t child;
  int status = 0;
  clock_gettime(CLOCK_MONOTONIC, &start);
  if (posix_spawn(&child, program, NULL, NULL, arguments, environ) != 0) return -1;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  return (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
}

int main(int argc, char* argv[]) {
  if (argc < 4 || atoi(argv[1]) < 4) {
    fputs("usage: alternate_runs ROUNDS(>=4) IN PROGRAM...\n", stderr);
    return 2;
  }
  const int rounds = atoi(argv[1]);
  const int programs = argc - 3;
  const int warmup = 50;
  double* times = malloc(sizeof(double) * (size_t)rounds * (size_t)programs);
  if (times == NULL) return 1;
  for (int round = -warmup; round < rounds; ++round) {
    for (int p = 0; p < programs; ++p) {
      char output[32];
      snprintf(output, sizeof output, "out_%d.art", p);
      const double ms = run_once(argv[3 + p], argv[2], output);
      if (ms < 0) {
        fprintf(stderr, "%s failed\n", argv[3 + p]);
        return 1;
      }
      if (round >= 0) times[(size_t)p * (size_t)rounds + (size_t)round] = ms;
    }
  }
  double first = 0;
  for (int p = 0; p < programs; ++p) {
    double* own = times + (size_t)p * (size_t)rounds;
    qsort(own, (size_t)rounds, sizeof(double), compare_times);
    const double median = own[rounds / 2];
    if (p == 0) first = median;
    printf("  %-40s median %6.3f ms (quartiles %6.3f, %6.3f)   %5.3f x the first\n", argv[3 + p], median,
           own[rounds / 4], own[rounds * 3 / 4], median / first);
  }
  free(times);
  return 0;
}
