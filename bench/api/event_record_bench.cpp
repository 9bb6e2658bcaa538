// What one event costs the core thread: a record built with its texts (a whole SIP
// message for the trace event) and freed by the host.
#include <benchmark/benchmark.h>

#include <string>

#include <halvero/sip_callback_command.h>

static void BM_TraceEventRecord(benchmark::State& state) {
    const std::string message(static_cast<std::size_t>(state.range(0)), 'm');
    for (auto _ : state) {
        auto* record = new SIPCallbackCommand;
        record->eventType = SIP_EVENT_SIP_MESSAGE_RECEIVED;
        record->setSipMessage(message.c_str());
        benchmark::DoNotOptimize(record->sipMessage);
        delete record;
    }
}
BENCHMARK(BM_TraceEventRecord)->Arg(600)->Arg(4000);

static void BM_IncomingCallRecord(benchmark::State& state) {
    for (auto _ : state) {
        auto* record = new SIPCallbackCommand;
        record->eventType = SIP_EVENT_INVITE_INCOMING;
        record->sessionId = 7;
        record->setRemoteParty("bob@example.com");
        record->setLocalParty("alice@example.com");
        record->setAudioCodecName("PCMU");
        record->setVideoCodecName("H264");
        benchmark::DoNotOptimize(record->remoteParty);
        delete record;
    }
}
BENCHMARK(BM_IncomingCallRecord);
