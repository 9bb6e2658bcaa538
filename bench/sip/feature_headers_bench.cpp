// What the host's added and modified headers cost each outgoing message: the
// rewrite of a REGISTER's text with 0, 5 and 20 table entries (half added, half
// modified). sip_register_bench gives a whole REGISTER's CPU beside it.
#include <benchmark/benchmark.h>

#include <string>

#include "core/sip/feature_headers.h"

namespace {

const std::string kRegister =
    "REGISTER sip:192.0.2.1:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.4:5062;branch=z9hG4bKd7aaac965a2b2327;rport\r\n"
    "Contact: <sip:alice@192.0.2.4:5062>\r\n"
    "Max-Forwards: 70\r\n"
    "To: <sip:alice@example.com>\r\n"
    "From: <sip:alice@example.com>;tag=0adc6a13c7c95598\r\n"
    "Call-ID: 1015a8cd68550115\r\n"
    "CSeq: 14037 REGISTER\r\n"
    "User-Agent: Wrenfoil\r\n"
    "Expires: 3600\r\n"
    "Content-Length: 0\r\n\r\n";

void Rewrite(benchmark::State& state) {
    halvero::sip::FeatureHeaders features;
    const int entries = int(state.range(0));
    for (int i = 0; i < entries; ++i) {
        if (i % 2 == 0)
            features.addHeader("X-Added-" + std::to_string(i), "value " + std::to_string(i));
        else
            features.modifyHeader(i == 1 ? "User-Agent" : "X-Absent-" + std::to_string(i), "v");
    }
    for (auto _ : state) {
        auto out = features.apply(kRegister);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Rewrite)->Arg(0)->Arg(5)->Arg(20);

}  // namespace

BENCHMARK_MAIN();
