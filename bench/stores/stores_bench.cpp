// Costs the user can feel: the password cipher at sign-in and Base64 of stored texts.

#include <benchmark/benchmark.h>

#include <string>

#include "app/stores/crypto.h"
#include "app/shell/halv_utility.h"

namespace {

// Fixed, so both cipher benchmarks work under the same key and their figures can be set side by
// side.
const Des::Key kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// The cipher object is made before the loop, so whatever its constructor does with the key stays
// out of the figure.
void BM_EncryptPassword(benchmark::State& state) {
  const Crypto crypto(kKey);
  const std::string plain(static_cast<std::size_t>(state.range(0)), 'p');
  std::string cipher;
  for (auto _ : state) {
    crypto.Encrypt(plain, cipher);
    benchmark::DoNotOptimize(cipher);
  }
  // Counts plain bytes, not cipher bytes: 1000 passes at 12 make 12000.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncryptPassword)->Arg(12)->Arg(16384);

void BM_DecryptPassword(benchmark::State& state) {
  const Crypto crypto(kKey);
  std::string cipher, plain;
  // Encrypted once ahead of the loop, so only decryption is timed.
  crypto.Encrypt(std::string(static_cast<std::size_t>(state.range(0)), 'p'), cipher);
  for (auto _ : state) {
    crypto.Decrypt(cipher, plain);
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecryptPassword)->Arg(12)->Arg(16384);

void BM_Base64RoundTrip(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'r');
  for (auto _ : state) {
    benchmark::DoNotOptimize(HalvUtility::Base64Decode(HalvUtility::Base64Encode(text)));
  }
  // Each text counts once, though it is both encoded and decoded.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64RoundTrip)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
