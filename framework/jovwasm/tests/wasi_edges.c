/*
 * wasi_edges.c -- a WASI program of integer, float and conversion edge cases,
 * built for wasm32-wasi by the jovwasm check and run both through the
 * jovwasm package and Node.js's WASI: both must print the same text.
 */
#include <stdio.h>
#include <stdint.h>
#include <math.h>
#include <limits.h>
int main(int argc, char **argv) {
  volatile int32_t a = INT32_MIN, b = -1, z = 3;
  printf("args %d %s\n", argc, argv[0]);
  printf("i32 %d %d %u %d\n", a / z, a % z, (uint32_t)a >> 3, a >> 3);
  volatile int64_t l = INT64_MIN;
  printf("i64 %lld %lld %llu\n", (long long)(l / 7), (long long)(l % 7), (unsigned long long)l >> 5);
  volatile double d = 2.5, e = -0.0, big = 1e300;
  printf("f64 %.17g %.17g %.17g %g %g\n", nearbyint(d), d * 1e-310, big * big, e, sqrt(2.0));
  volatile float f = 16777217.0f;
  printf("f32 %.9g %.9g %.9g\n", (double)f, (double)(f / 3.0f), (double)fminf(-0.0f, 0.0f));
  printf("conv %d %lld %u %d\n", (int)(double)3.99, (long long)-2.5, (unsigned)(double)4e9, (int)(float)-0.7);
  printf("%a %a %.3e\n", 0.1, 1.0/3.0, 123456.789);
  (void)b;
  return 0;
}
