// SHA-1 against libmd's and OpenSSL's, and Base64 against OpenSSL's EVP codec, on 28 B,
// 1 KB and 1 MB. Each pair is checked to give the same result before it is timed; after
// the runs the ratio ours / theirs (time per byte) is printed for every size. On a busy
// machine, run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true:
// the ratios then compare the fastest repetition of each.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sha1.h>  // libmd

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/base64_additions.h"
#include "codec/base64_transcoder.h"
#include "codec/sha1.h"

namespace {

// Each size must also appear in SIZES below: the ratios look up runs named "<name>/<size>", for
// example "SHA1/ours/1048576", so a size missing from either list prints no ratio.
const std::vector<std::size_t> kSizes = {28, 1024, 1 << 20};

// Seeded with the size, so the agreement check and every benchmark of one size work on the same
// bytes; each byte keeps the low 8 bits of one generator output.
std::vector<std::uint8_t> input(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// The digest buffer must hold 20 bytes, as in checkAgreement and BM_SHA1.
void ours(const std::vector<std::uint8_t>& in, std::uint8_t* digest) {
  codec::SHA1Context context;
  codec::SHA1Init(&context);
  codec::SHA1Update(&context, in.data(), static_cast<std::uint32_t>(in.size()));
  codec::SHA1Final(digest, &context);
}

void libmd(const std::vector<std::uint8_t>& in, std::uint8_t* digest) {
  ::SHA1_CTX context;
  ::SHA1Init(&context);
  ::SHA1Update(&context, in.data(), in.size());
  ::SHA1Final(digest, &context);
}

void openssl(const std::vector<std::uint8_t>& in, std::uint8_t* digest) {
  ::SHA1(in.data(), in.size(), digest);
}

std::string encodeOurs(const std::vector<std::uint8_t>& in) {
  return codec::encodeBase64ForData(in);
}

std::string encodeOpenSSL(const std::vector<std::uint8_t>& in) {
  // Four characters per started 3-byte group, plus one for the terminating NUL that
  // EVP_EncodeBlock writes: 28 bytes make 10 groups, 40 characters, a 41-byte buffer. Resizing to
  // n then drops the NUL.
  std::string text(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), in.data(),
                          static_cast<int>(in.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::vector<std::uint8_t> decodeOurs(const std::string& text) {
  return codec::decodeBase64ForString(text);
}

std::vector<std::uint8_t> decodeOpenSSL(const std::string& text) {
  // Three bytes per 4-character group, with 3 spare: 40 characters give a 33-byte buffer.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding =
      text.size() >= 2 && text[text.size() - 1] == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
  // For 28 bytes: 40 characters decode to n = 30, the text ends in "==", so 2 are dropped, leaving
  // 28.
  bytes.resize(static_cast<std::size_t>(n) - padding);
  return bytes;
}

void fail(const char* what, std::size_t size) {
  std::fprintf(stderr, "%s differs for %zu bytes\n", what, size);
  std::exit(1);
}

// Runs before anything is timed; fail exits the process at the first size and operation that
// differ.
void checkAgreement() {
  for (std::size_t size : kSizes) {
    auto in = input(size);
    std::uint8_t a[20], b[20], c[20];
    ours(in, a);
    libmd(in, b);
    openssl(in, c);
    if (std::memcmp(a, b, 20) != 0 || std::memcmp(a, c, 20) != 0) fail("SHA-1", size);
    std::string text = encodeOurs(in);
    if (text != encodeOpenSSL(in)) fail("Base64 encoding", size);
    // Both decoders read our text, which the line above has shown equals OpenSSL's.
    if (decodeOurs(text) != in || decodeOpenSSL(text) != in) fail("Base64 decoding", size);
  }
}

// The backend is a template argument, so each one is a separate instantiation called directly,
// with no indirect call inside the timed loop.
template <void (*Digest)(const std::vector<std::uint8_t>&, std::uint8_t*)>
void BM_SHA1(benchmark::State& state) {
  auto in = input(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[20];
  for (auto _ : state) {
    Digest(in, digest);
    benchmark::DoNotOptimize(digest);
  }
  // Bytes per iteration times iterations, so the console shows throughput for each size.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <std::string (*Encode)(const std::vector<std::uint8_t>&)>
void BM_Base64Encode(benchmark::State& state) {
  auto in = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Encode(in));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <std::vector<std::uint8_t> (*Decode)(const std::string&)>
void BM_Base64Decode(benchmark::State& state) {
  // The text is built once, before the loop, so only decoding is timed; bytes processed counts the
  // decoded size, not the text's length, so decode and encode throughputs compare per input byte.
  std::string text = encodeOpenSSL(input(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(Decode(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Appended after Name, so each run is named "<name>/<arg>", the key RatioReporter uses.
#define SIZES ->Arg(28)->Arg(1024)->Arg(1 << 20)
BENCHMARK(BM_SHA1<ours>)->Name("SHA1/ours") SIZES;
BENCHMARK(BM_SHA1<libmd>)->Name("SHA1/libmd") SIZES;
BENCHMARK(BM_SHA1<openssl>)->Name("SHA1/openssl") SIZES;
BENCHMARK(BM_Base64Encode<encodeOurs>)->Name("Base64Encode/ours") SIZES;
BENCHMARK(BM_Base64Encode<encodeOpenSSL>)->Name("Base64Encode/openssl") SIZES;
BENCHMARK(BM_Base64Decode<decodeOurs>)->Name("Base64Decode/ours") SIZES;
BENCHMARK(BM_Base64Decode<decodeOpenSSL>)->Name("Base64Decode/openssl") SIZES;

// Collects the time per iteration of every run, the least of its repetitions, so the ratios
// can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The console output is kept; aggregate rows (mean, median and the like) are skipped, and each
  // name keeps the least time any of its repetitions gave: emplace stores the first, later ones
  // replace it only when smaller.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto [entry, added] = times_.emplace(run.benchmark_name(), run.GetAdjustedRealTime());
      if (!added) entry->second = std::min(entry->second, run.GetAdjustedRealTime());
    }
  }

  // Both sides of a pair handle the same bytes per iteration, so the ratio of times per iteration
  // equals the ratio of times per byte; a pair whose runs were filtered out is left out.
  void printRatios() const {
    std::printf("\nratio ours / other (time; below 1 means ours is faster)\n");
    const char* pairs[][2] = {{"SHA1/ours", "SHA1/libmd"},
                              {"SHA1/ours", "SHA1/openssl"},
                              {"Base64Encode/ours", "Base64Encode/openssl"},
                              {"Base64Decode/ours", "Base64Decode/openssl"}};
    for (const auto& pair : pairs) {
      for (std::size_t size : kSizes) {
        auto a = times_.find(std::string(pair[0]) + "/" + std::to_string(size));
        auto b = times_.find(std::string(pair[1]) + "/" + std::to_string(size));
        if (a == times_.end() || b == times_.end()) continue;
        std::printf("%-22s vs %-22s %8zu B: %.2f\n", pair[0], pair[1], size, a->second / b->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// The check comes before Initialize, so a mismatch stops the run even when only some benchmarks
// are selected; the ratios print once every run is reported.
int main(int argc, char** argv) {
  checkAgreement();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
