// Feeds AFL++'s edge map from GCC's -fsanitize-coverage=trace-pc, since the
// afl-gcc plugin Debian ships does not load into this g++ and clang 14 cannot
// compile std::expected. AFL++'s runtime (afl-compiler-rt.o) still provides
// the fork server, the shared map and the persistent loop.
#include <cstdint>

extern "C" {

extern unsigned char* __afl_area_ptr;
// The runtime's previous-location slot; its persistent loop clears it between inputs.
extern __thread uint32_t __afl_prev_loc[];

// afl-fuzz's default map; the runtime's map before the fork server starts is larger.
constexpr uint32_t kMapMask = (1u << 16) - 1;

// Called at the start of every instrumented basic block. The return address
// names the block; a multiplicative hash spreads nearby addresses over the map.
void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  const auto current = static_cast<uint32_t>((pc * 0x9E3779B97F4A7C15ull) >> 40) & kMapMask;
  unsigned char& hits = __afl_area_ptr[current ^ __afl_prev_loc[0]];
  // A count that wraps skips zero, as in AFL's own instrumentation, so a
  // block hit 256 times still shows as hit.
  hits = static_cast<unsigned char>(hits + 1 + (hits == 255));
  __afl_prev_loc[0] = current >> 1;
}
}
